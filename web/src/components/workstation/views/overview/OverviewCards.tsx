// The cards of the matter overview and the parts they are built of: the score cards with their
// rings, the chronology, documents, citations, deadlines, drafts, review queue, hearing checklist,
// health audit and registry, and the workflow checklist. They show what the overview passes them;
// only the workflow checklist, the hearing checklist and the audit's corrections send commands,
// through the callbacks given.
import { useState, type ReactNode } from 'react';

import { dateBox, formatDisplayDate, relativeDeadlineLabel } from '../../../../lib/dates';
import { isAnomalousEntry } from '../../../../lib/listOfDates';
import {
  activeTaskOf,
  deriveWorkflowId,
  WORKFLOW_TEMPLATES,
  workflowTemplate,
} from '../../../../lib/workflowTemplates';
import { roundHalfUp, type AuditEntry, type AuditFix } from '../../../../lib/verification-engine';
import { useMatterCommands } from '../../matter/MatterProvider';
import { lowConfidencePages, lowConfidenceSummary } from '../../explorer/recognisedPages';
import { Button } from '../../ui/Button';
import type { PartiesState } from './useOverviewData';
import {
  citationStatus,
  fileBadge,
  fileStatusText,
  firstOf,
  formatFileSize,
  isCompleted,
  isExtracting,
  text,
} from './overviewModel';

type Item = Record<string, unknown>;
export type Answer = { ok: boolean; error?: string };

/** The views a card's buttons lead to; a button to a view not in the table is left out. */
export interface ViewLinks {
  hasEntry: (id: string) => boolean;
  setCurrentView: (view: string) => void;
}

const RING_LENGTH = 125.6;

export function Ring({ value }: { value: number }) {
  const filled = (Math.max(0, Math.min(100, value)) / 100) * RING_LENGTH;
  return (
    <svg className="ws-ring" viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">
      <circle className="ws-ring__track" cx="24" cy="24" r="20" />
      <circle
        className="ws-ring__value"
        cx="24"
        cy="24"
        r="20"
        strokeDasharray={RING_LENGTH}
        strokeDashoffset={RING_LENGTH - filled}
        transform="rotate(-90 24 24)"
      />
    </svg>
  );
}

export function Card({
  title,
  meta,
  children,
  cardRef,
  className = '',
}: {
  title: string;
  meta?: ReactNode;
  children: ReactNode;
  cardRef?: (element: HTMLElement | null) => void;
  className?: string;
}) {
  const id = `ws-overview-${title.replace(/[^a-z]+/gi, '-').toLowerCase()}`;
  return (
    <section ref={cardRef} className={`qx-card ws-overview-card ${className}`} aria-labelledby={id}>
      <header className="ws-overview-card__header">
        <h2 id={id} className="ws-overview-card__title">
          {title}
        </h2>
        {meta !== undefined && <span className="ws-overview-card__meta">{meta}</span>}
      </header>
      {children}
    </section>
  );
}

export function Empty({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className="ws-empty-box ws-overview-empty-box">
      <p className="ws-empty-box__text">{children}</p>
      {action}
    </div>
  );
}

export function ScoreCard({
  label,
  value,
  unit,
  description,
  details = [],
  ring,
  onActivate,
}: {
  label: string;
  value: string;
  unit?: string;
  description: string;
  /** Lines that say why the value is what it is. */
  details?: readonly string[];
  ring?: number;
  onActivate: (() => void) | null;
}) {
  const body = (
    <>
      {ring !== undefined && <Ring value={ring} />}
      <span className="ws-score__text">
        <span className="ws-score__label">{label}</span>
        <span className="ws-score__value">
          {value}
          {unit && <span className="ws-score__unit"> {unit}</span>}
        </span>
        <span className="ws-score__description">{description}</span>
        {details.length > 0 && (
          <span className="ws-score__details">
            {details.map((line) => (
              <span key={line} className="ws-score__detail">
                {line}
              </span>
            ))}
          </span>
        )}
      </span>
    </>
  );
  return onActivate ? (
    <button type="button" className="qx-card ws-score ws-score--action" onClick={onActivate}>
      {body}
    </button>
  ) : (
    <div className="qx-card ws-score">{body}</div>
  );
}

export function OverviewSkeleton() {
  return (
    <div className="ws-overview" role="status" aria-busy="true" aria-label="Loading overview">
      <div className="ws-overview__scores">
        {[0, 1, 2, 3].map((row) => (
          <div key={row} className="qx-skeleton ws-overview-skeleton" aria-hidden="true" />
        ))}
      </div>
      {[0, 1, 2].map((row) => (
        <div key={row} className="qx-skeleton ws-overview-skeleton ws-overview-skeleton--wide" aria-hidden="true" />
      ))}
    </div>
  );
}

export function ChronologyCard({
  chronology,
  files,
  cardRef,
  links,
}: {
  chronology: Item[];
  files: Item[];
  cardRef: (element: HTMLElement | null) => void;
  links: ViewLinks;
}) {
  return (
    <Card title="Interactive Chronology & Timeline" cardRef={cardRef}>
      {chronology.length ? (
        <ol className="ws-overview-list ws-overview-timeline">
          {chronology.map((entry, index) => (
            <li key={text(entry.id) || index} className="ws-overview-row">
              <span className="ws-overview-row__date">{formatDisplayDate(text(entry.date))}</span>
              <span className="ws-overview-row__body">
                <span className="ws-overview-row__title">
                  {text(entry.event) || 'Unnamed Event'}
                  {isAnomalousEntry(entry) && (
                    <span className="qx-badge qx-badge--danger ws-anomaly-badge">INTEGRITY ANOMALY</span>
                  )}
                </span>
                {firstOf(entry, 'description', 'details') && (
                  <span className="ws-overview-row__text">{firstOf(entry, 'description', 'details')}</span>
                )}
                {firstOf(entry, 'sourceReference', 'source') && (
                  <span className="ws-overview-row__meta">Source: {firstOf(entry, 'sourceReference', 'source')}</span>
                )}
              </span>
            </li>
          ))}
        </ol>
      ) : files.some(isExtracting) ? (
        <div className="ws-overview-extracting" role="status">
          <span className="qx-spinner qx-spinner--sm" aria-hidden="true">
            <span className="qx-spinner__ring" />
          </span>
          Extracting chronology and timeline events from documents...
        </div>
      ) : (
        <Empty
          action={
            links.hasEntry('evidence') && (
              <Button size="sm" onClick={() => links.setCurrentView('evidence')}>
                Open Timeline Engine
              </Button>
            )
          }
        >
          No chronology has been recorded yet. Add events manually in the Evidence workspace or review source-linked
          extractions from indexed documents.
        </Empty>
      )}
    </Card>
  );
}

export const EXTRACTION_FAILED_HINT =
  'The text of this document could not be read. Check that the file opens on this computer, then import it again.';

export function DocumentsCard({
  files,
  onImportFiles,
  onOpenFile,
}: {
  files: Item[];
  onImportFiles: () => void;
  /** Opens a document in the reader. */
  onOpenFile?: (file: Item) => void;
}) {
  return (
    <Card
      title="Case Documents & Evidentiary Vault"
      meta={`${files.length} ${files.length === 1 ? 'document' : 'documents'}`}
    >
      {files.length ? (
        <ul className="ws-overview-list">
          {files.map((file, index) => {
            const path = text(file.path);
            const name = text(file.name) || path.split(/[\\/]/).filter(Boolean).pop() || 'Case Document';
            const status = text(file.jobProgress) || fileStatusText(file.extractionState);
            return (
              <li key={text(file.id) || index} className="ws-overview-row ws-overview-file">
                <span className="ws-file-badge">{fileBadge(file)}</span>
                <span className="ws-overview-row__body">
                  {onOpenFile ? (
                    <button
                      type="button"
                      className="ws-overview-row__title ws-overview-row__open"
                      onClick={() => onOpenFile(file)}
                    >
                      {name}
                    </button>
                  ) : (
                    <span className="ws-overview-row__title">{name}</span>
                  )}
                  <span className="ws-overview-row__meta">
                    {[
                      // No size until the version record answers, never a made-up one.
                      typeof file.sizeBytes === 'number' && formatFileSize(file.sizeBytes),
                      text(file.createdAt) && formatDisplayDate(text(file.createdAt)),
                    ]
                      .filter(Boolean)
                      .join(' • ')}
                  </span>
                  {file.extractionState === 'failed' && (
                    <span className="ws-overview-row__meta ws-overview-row__hint">{EXTRACTION_FAILED_HINT}</span>
                  )}
                </span>
                {status && (
                  <span
                    className={`qx-badge ${
                      status === 'Indexed & Verified'
                        ? 'qx-badge--success'
                        : file.extractionState === 'failed'
                          ? 'qx-badge--danger'
                          : 'qx-badge--info'
                    }`}
                  >
                    {status}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      ) : (
        <Empty
          action={
            <Button size="sm" onClick={onImportFiles}>
              Import Case Files
            </Button>
          }
        >
          No documents uploaded to this matter yet. Ingest charge sheets, FIRs, witness statements, or digital evidence
          to enable AI statutory verification.
        </Empty>
      )}
    </Card>
  );
}

export function CitationsCard({ citations, links }: { citations: Item[]; links: ViewLinks }) {
  return (
    <Card title="Statutory Provisions & Precedents" meta={`${citations.length} tracked`}>
      {citations.length ? (
        <ul className="ws-overview-list">
          {citations.map((citation, index) => {
            const status = citation.status;
            const year = firstOf(citation, 'year');
            return (
              <li key={text(citation.id) || index} className="ws-overview-row">
                <span className="ws-overview-row__body">
                  <span className="ws-overview-row__title">
                    {firstOf(citation, 'title', 'section', 'name', 'citation') || 'Statutory Authority'}
                    <span className={`qx-badge qx-badge--${citationStatus(status).tone}`}>
                      {citationStatus(status).label}
                    </span>
                  </span>
                  <span className="ws-overview-row__meta">
                    {[firstOf(citation, 'act'), firstOf(citation, 'court'), year && `(${year})`]
                      .filter(Boolean)
                      .join(' ')}
                  </span>
                  {firstOf(citation, 'keyRatio', 'description', 'notes') && (
                    <span className="ws-overview-row__text">
                      {firstOf(citation, 'keyRatio', 'description', 'notes')}
                    </span>
                  )}
                  {firstOf(citation, 'equivalent') && (
                    <span className="ws-overview-row__meta">
                      Transition Equivalent: {firstOf(citation, 'equivalent')}
                    </span>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
      ) : (
        <Empty
          action={
            links.hasEntry('research') && (
              <Button size="sm" onClick={() => links.setCurrentView('research')}>
                Search Legal Citator
              </Button>
            )
          }
        >
          No statutory provisions or case precedents pinned to this matter. Add citations from the Indian Legal Code or
          Research Pinboard.
        </Empty>
      )}
    </Card>
  );
}

export function DeadlinesCard({ deadlines, links }: { deadlines: Item[]; links: ViewLinks }) {
  return (
    <Card title="Court Calendar & Deadlines" meta={`${deadlines.length} scheduled`}>
      {deadlines.length ? (
        <ul className="ws-overview-list">
          {deadlines.map((deadline, index) => {
            const box = dateBox(text(deadline.date));
            const relative = relativeDeadlineLabel(text(deadline.date));
            return (
              <li key={text(deadline.id) || index} className="ws-overview-row">
                <span className="ws-date-box" aria-hidden="true">
                  <span className="ws-date-box__day">{box.day}</span>
                  <span className="ws-date-box__month">{box.month}</span>
                </span>
                <span className="ws-overview-row__body">
                  <span className="ws-overview-row__title">{firstOf(deadline, 'label') || 'Court Hearing'}</span>
                  <span className="ws-overview-row__meta">
                    {firstOf(deadline, 'court', 'forum', 'type') || 'Listing'}
                  </span>
                </span>
                {relative && <span className={`ws-relative ws-relative--${relative.urgency}`}>{relative.label}</span>}
              </li>
            );
          })}
        </ul>
      ) : (
        <Empty
          action={
            links.hasEntry('calendar') && (
              <Button size="sm" onClick={() => links.setCurrentView('calendar')}>
                Schedule Court Date
              </Button>
            )
          }
        >
          No court dates or limitation periods recorded.
        </Empty>
      )}
    </Card>
  );
}

/** The matter's parties with their roles; a party taken from an analysis shows where it was named. */
export function PartiesCard({ state }: { state: PartiesState }) {
  return (
    <Card
      title="Parties"
      meta={state.status === 'ready' && state.parties.length ? String(state.parties.length) : undefined}
    >
      {state.status === 'loading' ? (
        <p className="ws-overview-card__status" role="status">
          Loading the parties…
        </p>
      ) : state.status === 'failed' ? (
        <p className="ws-overview-card__status" role="alert">
          The parties could not be read: {state.error}
        </p>
      ) : state.parties.length ? (
        <ul className="ws-overview-list" aria-label="Parties">
          {state.parties.map((party, index) => (
            <li key={text(party.id) || index} className="ws-overview-row">
              <span className="ws-overview-row__body">
                <span className="ws-overview-row__title">{text(party.name)}</span>
                <span className="ws-overview-row__meta">
                  {[text(party.role) || 'Other', text(party.contactInfo)].filter(Boolean).join(' • ')}
                </span>
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <Empty>
          No parties recorded yet. Parties named in an accepted analysis can be added from Matter Intelligence.
        </Empty>
      )}
    </Card>
  );
}

export function DraftsCard({ drafts, links }: { drafts: Item[]; links: ViewLinks }) {
  return (
    <Card title="Drafting Canvas & Pleadings">
      {drafts.length ? (
        <ul className="ws-overview-list">
          {drafts.slice(0, 3).map((draft, index) => {
            const metadata = (draft.metadata && typeof draft.metadata === 'object' ? draft.metadata : {}) as Item;
            return (
              <li key={text(draft.id) || index} className="ws-overview-row">
                <span className="ws-overview-row__body">
                  <span className="ws-overview-row__title">{text(draft.title) || 'Legal Pleading Draft'}</span>
                  <span className="ws-overview-row__meta">
                    {[
                      firstOf(metadata, 'legalDocumentType') || firstOf(draft, 'documentType') || 'Pleading',
                      `Rev ${firstOf(draft, 'versionNumber')}`,
                      formatDisplayDate(firstOf(draft, 'updatedAt', 'savedAt', 'createdAt')),
                    ].join(' • ')}
                  </span>
                </span>
              </li>
            );
          })}
        </ul>
      ) : (
        <Empty
          action={
            links.hasEntry('drafting') && (
              <Button size="sm" onClick={() => links.setCurrentView('drafting')}>
                Start New Draft
              </Button>
            )
          }
        >
          No saved draft versions in this matter.
        </Empty>
      )}
    </Card>
  );
}

export function ReviewQueueCard({
  reviews,
  decide,
  onOpenPage,
}: {
  reviews: Item[];
  decide: (versionId: string, decision: 'resolved' | 'dismissed') => Promise<void>;
  /** Opens the document at one of its pages (to check a doubtful reading against the scan). */
  onOpenPage?: (review: Item, page: number) => void;
}) {
  return (
    <Card title="Document Review Queue" meta={`${reviews.length} open`}>
      {reviews.length ? (
        <ul className="ws-overview-list">
          {reviews.map((review) => {
            const versionId = text(review.documentVersionId);
            // The pages the engine read least surely come first: they are what to check.
            const low = lowConfidencePages(review.lowConfidencePages);
            return (
              <li key={versionId} className="ws-overview-row">
                <span className="ws-overview-row__body">
                  <span className="ws-overview-row__title">{text(review.documentName)}</span>
                  <span className="ws-overview-row__meta">
                    {low.length ? lowConfidenceSummary(low.length) : text(review.reason).replace(/_/g, ' ')}
                  </span>
                  {low.length > 0 && (
                    <span className="ws-review-pages" role="group" aria-label="Pages to check first">
                      {low.map(({ page, confidence }) =>
                        onOpenPage ? (
                          <button
                            key={page}
                            type="button"
                            className="ws-review-page"
                            onClick={() => onOpenPage(review, page)}
                          >
                            Page {page} · {confidence} %
                          </button>
                        ) : (
                          <span key={page} className="ws-review-page">
                            Page {page} · {confidence} %
                          </span>
                        ),
                      )}
                    </span>
                  )}
                </span>
                <span className="ws-overview-row__actions">
                  <Button size="sm" onClick={() => void decide(versionId, 'resolved')}>
                    Reviewed
                  </Button>
                  <Button size="sm" variant="ghost" onClick={() => void decide(versionId, 'dismissed')}>
                    Dismiss
                  </Button>
                </span>
              </li>
            );
          })}
        </ul>
      ) : (
        <p className="ws-overview-note">No extraction reviews are pending.</p>
      )}
    </Card>
  );
}

export function HearingChecklistCard({
  pending,
  nextHearing,
  onComplete,
}: {
  pending: Item[];
  nextHearing: Item | undefined;
  onComplete: (task: Item) => void;
}) {
  return (
    <Card
      title="Hearing Checklist"
      meta={nextHearing ? `Next: ${formatDisplayDate(text(nextHearing.date))}` : 'No date scheduled'}
    >
      {pending.length ? (
        <ul className="ws-overview-list">
          {pending.map((task) => (
            <li key={text(task.id)} className="ws-overview-check">
              <label>
                <input type="checkbox" checked={false} onChange={() => onComplete(task)} />
                <span>{text(task.title)}</span>
              </label>
            </li>
          ))}
        </ul>
      ) : (
        <p className="ws-overview-note">No pending workflow tasks.</p>
      )}
    </Card>
  );
}

/** An entry of the audit with a correction offers it as a button; the overview stores it. */
export function AuditCard({
  audit,
  cardRef,
  onFix,
}: {
  audit: AuditEntry[];
  cardRef: (element: HTMLElement | null) => void;
  onFix: (fix: AuditFix) => Promise<void>;
}) {
  const [fixing, setFixing] = useState<AuditFix | null>(null);
  const fix = async (chosen: AuditFix) => {
    setFixing(chosen);
    try {
      await onFix(chosen);
    } finally {
      setFixing(null);
    }
  };
  return (
    <Card title="Matter Health Audit Log" cardRef={cardRef}>
      <ul className="ws-overview-list ws-audit">
        {audit.map((entry, index) => (
          <li key={index} className={`ws-audit__entry ws-audit__entry--${text(entry.status)}`}>
            <span aria-hidden="true">{entry.status === 'success' ? '✓' : entry.status === 'warning' ? '⚠' : '•'}</span>{' '}
            {text(entry.message)}
            {entry.fix && (
              <>
                {' '}
                <Button
                  size="sm"
                  variant="secondary"
                  disabled={fixing !== null}
                  aria-busy={fixing === entry.fix || undefined}
                  onClick={() => void fix(entry.fix!)}
                >
                  {entry.fix.label}
                </Button>
              </>
            )}
          </li>
        ))}
      </ul>
    </Card>
  );
}

export function RegistryCard({
  matter,
  client,
  court,
  caseId,
}: {
  matter: Item;
  client: string;
  court: string;
  caseId: string;
}) {
  return (
    <Card title="Matter Registry & Forum">
      <dl className="ws-registry">
        <dt>Client</dt>
        <dd>{client || 'Direct Representation'}</dd>
        <dt>Forum / Court</dt>
        <dd>{court || 'N/A'}</dd>
        <dt>Presiding Bench</dt>
        <dd>{firstOf(matter, 'judge', 'bench') || 'Not Assigned'}</dd>
        <dt>Opposing Counsel</dt>
        <dd>{firstOf(matter, 'opposingCounsel', 'oppositeParty') || 'Not Recorded'}</dd>
        <dt>Category</dt>
        <dd>{firstOf(matter, 'type', 'category') || 'General'}</dd>
        {caseId && (
          <>
            <dt>Case / FIR ID</dt>
            <dd>{caseId}</dd>
          </>
        )}
        <dt>Opened</dt>
        <dd>{text(matter.createdAt) ? formatDisplayDate(text(matter.createdAt)) : 'Not recorded'}</dd>
      </dl>
    </Card>
  );
}

export function WorkflowPanel({
  tasks,
  activeTaskId,
  run,
}: {
  tasks: Item[];
  activeTaskId: string;
  run: (call: () => Promise<Answer>, action: string) => Promise<void>;
}) {
  const commands = useMatterCommands();
  const workflowId = deriveWorkflowId(tasks);
  if (!workflowId) {
    return (
      <div className="ws-workflow ws-workflow--choose">
        <h3 className="ws-workflow__title">Select Case Workflow</h3>
        <p className="ws-overview-note">Choose a structured template to organize checklists and track progress.</p>
        <div className="ws-workflow__templates">
          {WORKFLOW_TEMPLATES.map((template) => (
            <button
              key={template.id}
              type="button"
              className="qx-card ws-workflow__template"
              onClick={() => void run(() => commands.selectWorkflowTemplate(template.id), 'choose the workflow')}
            >
              <span className="ws-workflow__template-name">{template.name}</span>
              <span className="ws-workflow__template-text">{template.description}</span>
            </button>
          ))}
        </div>
      </div>
    );
  }
  const completed = tasks.filter(isCompleted).length;
  const percent = tasks.length ? roundHalfUp((100 * completed) / tasks.length) : 0;
  const active = tasks.find((task) => text(task.id) === activeTaskId && activeTaskId !== '') ?? activeTaskOf(tasks);
  const phases: string[] = [];
  for (const task of tasks) if (!phases.includes(text(task.phase))) phases.push(text(task.phase));
  const focus = (task: Item) => void run(() => commands.setActiveTask(text(task.id)), 'set the active task');
  return (
    <div className="ws-workflow">
      <div className="ws-workflow__head">
        <h3 className="ws-workflow__title">{workflowTemplate(workflowId)?.name ?? 'Active Workflow'}</h3>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => void run(() => commands.selectWorkflowTemplate(), 'reset the workflow')}
        >
          Reset
        </Button>
      </div>
      <div className="ws-workflow__progress">
        <span>
          {completed}/{tasks.length} Tasks ({percent}%)
        </span>
        <span className="ws-progress" aria-hidden="true">
          <span className="ws-progress__bar" style={{ width: `${percent}%` }} />
        </span>
      </div>
      {phases.map((phase) => (
        <section key={phase} className="ws-workflow__phase" aria-label={phase}>
          <h4 className="ws-workflow__phase-title">{phase}</h4>
          <ul className="ws-overview-list">
            {tasks
              .filter((task) => text(task.phase) === phase)
              .map((task) => {
                const status = text(task.status);
                const isActive = active === task;
                return (
                  <li
                    key={text(task.id)}
                    className={`ws-workflow__task${isActive ? ' ws-workflow__task--active' : ''}`}
                  >
                    <button
                      type="button"
                      className={`ws-task-status ws-task-status--${status || 'pending'}`}
                      aria-label={`${text(task.title)}: ${status || 'pending'}`}
                      onClick={() => void run(() => commands.toggleTaskStatus(text(task.id)), 'update the task')}
                    >
                      {status === 'completed' ? '✓' : status === 'in-progress' ? '•' : ''}
                    </button>
                    <button type="button" className="ws-workflow__task-body" onClick={() => focus(task)}>
                      <span className="ws-workflow__task-title">{text(task.title)}</span>
                      <span className="ws-workflow__task-text">{text(task.description)}</span>
                    </button>
                    <Button size="sm" variant={isActive ? 'primary' : 'ghost'} onClick={() => focus(task)}>
                      {isActive ? 'Active Case Focus' : 'Set as Active Focus'}
                    </Button>
                  </li>
                );
              })}
          </ul>
        </section>
      ))}
    </div>
  );
}
