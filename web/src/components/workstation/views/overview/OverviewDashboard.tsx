// The overview of the active matter on one screen: four score cards, the chronology, the
// documents with the extraction state of their current version, the citations, the case
// workflow, deadlines, drafts, the document review queue, the hearing checklist, the health
// audit and the registry data. Buttons to views that are not built are left out.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { dateBox, formatDisplayDate, parseDateValue, relativeDeadlineLabel, sortByDate } from '../../../../lib/dates';
import { isAnomalousEntry } from '../../../../lib/listOfDates';
import { activeTaskOf, deriveWorkflowId, WORKFLOW_TEMPLATES, workflowTemplate } from '../../../../lib/workflowTemplates';
import { roundHalfUp } from '../../../../lib/verification-engine';
import { useActiveMatter, useMatterCommands, useMatterProjection, useNotifications } from '../../matter/MatterProvider';
import type { ViewProps } from '../../shell/viewContract';
import { Button } from '../../ui/Button';
import {
  computeHearingReadiness,
  fileBadge,
  fileStatusText,
  firstOf,
  formatFileSize,
  isActiveCitation,
  isCompleted,
  isExtracting,
  isIndexedFile,
  list,
  text,
} from './overviewModel';
import '../../../../styles/featurePanels.css';
import './overview.css';

export { computeHearingReadiness } from './overviewModel';

type Item = Record<string, unknown>;
type Answer = { ok: boolean; error?: string };

const RING_LENGTH = 125.6;
const PULSE_MS = 1500;
const DEFAULT_HEALTH = 55;

function Ring({ value }: { value: number }) {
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

function Card({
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

function Empty({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className="ws-empty-box ws-overview-empty-box">
      <p className="ws-empty-box__text">{children}</p>
      {action}
    </div>
  );
}

function ScoreCard({
  label,
  value,
  unit,
  description,
  ring,
  onActivate,
}: {
  label: string;
  value: string;
  unit?: string;
  description: string;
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

function OverviewSkeleton() {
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

/** The extraction state of each file's current version, read once per matter or file change. */
function useFileVersions(matterId: string | null, files: Item[]) {
  const { documents } = useMatterCommands();
  const [states, setStates] = useState<Record<string, Item>>({});
  const key = `${matterId}|${files.map((file) => `${text(file.id)}:${text(file.currentVersionId)}`).join(',')}`;
  const filesRef = useRef(files);
  filesRef.current = files;
  useEffect(() => {
    let live = true;
    setStates({});
    for (const file of filesRef.current) {
      const id = text(file.id);
      if (!id) continue;
      documents
        .listVersions(id)
        .then((versions) => {
          const all = list(versions);
          const current = all.find((version) => version.id === file.currentVersionId) ?? all[all.length - 1];
          if (live && current) setStates((held) => ({ ...held, [id]: current }));
        })
        // Without the version list a file shows no status rather than a guessed one.
        .catch(() => undefined);
    }
    return () => {
      live = false;
    };
  }, [key, documents]);
  return states;
}

function useReviewQueue(matterId: string | null) {
  const { documents } = useMatterCommands();
  const { showToast } = useNotifications();
  const [reviews, setReviews] = useState<Item[]>([]);
  const read = useCallback(async () => {
    try {
      const answer = list(await documents.listDocumentReviews());
      setReviews(answer.filter((review) => review.status === 'open'));
    } catch (error) {
      setReviews([]);
      showToast(`Document reviews could not be loaded: ${error instanceof Error ? error.message : String(error)}`, 'error');
    }
  }, [documents, showToast]);
  useEffect(() => {
    if (matterId) void read();
    else setReviews([]);
  }, [matterId, read]);
  const decide = async (versionId: string, decision: 'resolved' | 'dismissed') => {
    try {
      await documents.resolveDocumentReview(versionId, decision);
    } catch (error) {
      showToast(error instanceof Error && error.message ? error.message : 'Failed to update document review', 'error');
    }
    await read();
  };
  return { reviews, decide };
}

export default function OverviewDashboard({ setCurrentView, hasEntry, onImportFiles }: ViewProps) {
  const projection = useActiveMatter();
  const isLoaded = useMatterProjection((state) => state.isLoaded);
  const matterHealth = useMatterProjection((state) => state.matterHealth);
  const commands = useMatterCommands();
  const { showToast } = useNotifications();
  const matterId = projection?.id ?? null;
  const rawFiles = useMemo(() => list(projection?.files), [projection?.files]);
  const versions = useFileVersions(matterId, rawFiles);
  const { reviews, decide } = useReviewQueue(matterId);

  const cards = useRef(new Map<string, HTMLElement>());
  const cardRef = (name: string) => (element: HTMLElement | null) => {
    if (element) cards.current.set(name, element);
    else cards.current.delete(name);
  };
  const scrollTo = (name: string) => {
    const element = cards.current.get(name);
    if (!element) return;
    element.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
    element.classList.add('ws-highlight-pulse');
    window.setTimeout(() => element.classList.remove('ws-highlight-pulse'), PULSE_MS);
  };
  const view = (id: string) => (hasEntry(id) ? () => setCurrentView(id) : null);

  if (!isLoaded || !projection) return <OverviewSkeleton />;
  const matter = projection as unknown as Item;

  // Each file with the extraction state of its current version (when the host told it).
  const files = rawFiles.map((file) => {
    const version = versions[text(file.id)];
    return version ? { ...file, extractionState: version.extractionState, sizeBytes: version.sizeBytes } : file;
  });
  const chronology = list(matter.chronology);
  const citations = list(matter.citations);
  const drafts = list(matter.draftVersions);
  const tasks = list(matter.workflowTasks);
  const anomalies = list(matter.anomalies);
  const deadlines = sortByDate(
    list(matter.deadlines).filter((deadline) => parseDateValue(text(deadline.date)) !== null),
    (deadline) => text(deadline.date),
  );
  const readiness = computeHearingReadiness({ ...matter, files });
  const indexed = files.filter(isIndexedFile).length;
  const activeCitations = citations.filter(isActiveCitation).length;
  const warnings = list(matterHealth?.audit).filter((entry) => entry.status === 'warning').length;
  const health = typeof matterHealth?.score === 'number' && Number.isFinite(matterHealth.score) ? matterHealth.score : DEFAULT_HEALTH;
  const workflowId = deriveWorkflowId(tasks);
  const pending = tasks.filter((task) => !isCompleted(task)).slice(0, 4);

  const run = async (call: () => Promise<Answer>, fallback: string) => {
    try {
      const answer = await call();
      if (!answer.ok) showToast(answer.error || fallback, 'error');
    } catch (error) {
      showToast(error instanceof Error && error.message ? error.message : fallback, 'error');
    }
  };

  const readinessAction = workflowId
    ? chronology.length === 0
      ? () => scrollTo('chronology')
      : view('intelligence')
    : () => scrollTo('workflow');
  const category = firstOf(matter, 'type', 'category') || 'General Legal Practice';
  const court = firstOf(matter, 'court', 'forum');
  const client = firstOf(matter, 'client', 'clientName');
  const caseId = firstOf(matter, 'cnr', 'caseNumber', 'firNumber');
  const stage = firstOf(matter, 'stage') || (list(matter.deadlines).length ? 'Hearing Scheduled' : 'Pre-Trial Evaluation');
  const nextHearing = deadlines[0];

  return (
    <div className="ws-overview">
      <header className="ws-overview__header">
        <div>
          <h1 className="ws-overview__title">{text(matter.name) || 'Untitled Matter'}</h1>
          <div className="ws-overview__badges">
            <span className="qx-badge qx-badge--info">{category}</span>
            <span className="qx-badge">{court || 'Court / Tribunal Not Specified'}</span>
            <span className="qx-badge qx-badge--warning">{stage}</span>
            {client && <span className="qx-badge">Client: {client}</span>}
            {caseId && <span className="qx-badge">{caseId}</span>}
          </div>
        </div>
        <div className="ws-overview__actions">
          {hasEntry('drafting') && (
            <Button size="sm" onClick={() => setCurrentView('drafting')}>
              Drafting Canvas
            </Button>
          )}
          {hasEntry('research') && (
            <Button size="sm" onClick={() => setCurrentView('research')}>
              Legal Citations
            </Button>
          )}
          {hasEntry('evidence') && (
            <Button size="sm" onClick={() => setCurrentView('evidence')}>
              Review Evidence
            </Button>
          )}
          <Button size="sm" variant="primary" onClick={onImportFiles}>
            Import Documents
          </Button>
        </div>
      </header>

      <div className="ws-overview__scores">
        <ScoreCard
          label="Hearing Readiness"
          value={`${readiness}%`}
          ring={readiness}
          description={
            readiness >= 75
              ? 'High hearing preparedness'
              : readiness > 0
                ? 'Click to view checklist & steps'
                : 'Click to select workflow & evaluate'
          }
          onActivate={readinessAction}
        />
        <ScoreCard
          label="Statutory Health"
          value={`${health}/100`}
          ring={health}
          description={
            warnings > 0 ? `${warnings} item(s) need attention • Click to review` : 'All statutory grounding checks optimal'
          }
          onActivate={() => scrollTo('audit')}
        />
        <ScoreCard
          label="Evidentiary Vault"
          value={String(files.length)}
          unit={files.length === 1 ? 'file' : 'files'}
          description={indexed > 0 ? `${indexed} indexed in custody` : 'Ready for evidence ingestion'}
          onActivate={view('evidence')}
        />
        <ScoreCard
          label="Legal Precedents"
          value={String(citations.length)}
          unit={citations.length === 1 ? 'citation' : 'citations'}
          description={activeCitations > 0 ? `${activeCitations} active authorities` : 'Add statutory citations'}
          onActivate={view('research')}
        />
      </div>

      <div className="ws-overview__columns">
        <div className="ws-overview__main">
          {anomalies.length > 0 && (
            <Card title="Evidentiary Integrity & Act Transitions" className="ws-card--danger">
              <ul className="ws-overview-list">
                {anomalies.map((anomaly, index) => (
                  <li key={index}>
                    {text(anomaly.title)}: {text(anomaly.desc ?? anomaly.description)}
                  </li>
                ))}
              </ul>
            </Card>
          )}

          <Card title="Interactive Chronology & Timeline" cardRef={cardRef('chronology')}>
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
                  hasEntry('evidence') && (
                    <Button size="sm" onClick={() => setCurrentView('evidence')}>
                      Open Timeline Engine
                    </Button>
                  )
                }
              >
                No chronology has been recorded yet. Add events manually in the Evidence workspace or review
                source-linked extractions from indexed documents.
              </Empty>
            )}
          </Card>

          <Card
            title="Case Documents & Evidentiary Vault"
            meta={`${files.length} ${files.length === 1 ? 'document' : 'documents'}`}
          >
            {files.length ? (
              <ul className="ws-overview-list">
                {files.map((file, index) => {
                  const path = text(file.path);
                  const name = text(file.name) || path.split(/[\\/]/).filter(Boolean).pop() || 'Case Document';
                  const status = fileStatusText(file.extractionState);
                  return (
                    <li key={text(file.id) || index} className="ws-overview-row ws-overview-file">
                      <span className="ws-file-badge">{fileBadge(file)}</span>
                      <span className="ws-overview-row__body">
                        <span className="ws-overview-row__title">{name}</span>
                        <span className="ws-overview-row__meta">
                          {[formatFileSize(file.sizeBytes ?? file.size), text(file.createdAt) && formatDisplayDate(text(file.createdAt))]
                            .filter(Boolean)
                            .join(' • ')}
                        </span>
                      </span>
                      {status && (
                        <span className={`qx-badge ${status === 'Indexed & Verified' ? 'qx-badge--success' : 'qx-badge--info'}`}>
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
                No documents uploaded to this matter yet. Ingest charge sheets, FIRs, witness statements, or digital
                evidence to enable AI statutory verification.
              </Empty>
            )}
          </Card>

          <Card title="Statutory Provisions & Precedents" meta={`${citations.length} tracked`}>
            {citations.length ? (
              <ul className="ws-overview-list">
                {citations.map((citation, index) => {
                  const status = text(citation.status);
                  const year = firstOf(citation, 'year');
                  return (
                    <li key={text(citation.id) || index} className="ws-overview-row">
                      <span className="ws-overview-row__body">
                        <span className="ws-overview-row__title">
                          {firstOf(citation, 'title', 'section', 'name', 'citation') || 'Statutory Authority'}
                          <span
                            className={`qx-badge ${status === 'repealed' || status === 'overruled' ? 'qx-badge--danger' : 'qx-badge--success'}`}
                          >
                            {status === 'repealed' ? 'Repealed Act' : status === 'overruled' ? 'Overruled' : 'Valid Authority'}
                          </span>
                        </span>
                        <span className="ws-overview-row__meta">
                          {[firstOf(citation, 'act'), firstOf(citation, 'court'), year && `(${year})`].filter(Boolean).join(' ')}
                        </span>
                        {firstOf(citation, 'keyRatio', 'description', 'notes') && (
                          <span className="ws-overview-row__text">{firstOf(citation, 'keyRatio', 'description', 'notes')}</span>
                        )}
                        {firstOf(citation, 'equivalent') && (
                          <span className="ws-overview-row__meta">Transition Equivalent: {firstOf(citation, 'equivalent')}</span>
                        )}
                      </span>
                    </li>
                  );
                })}
              </ul>
            ) : (
              <Empty
                action={
                  hasEntry('research') && (
                    <Button size="sm" onClick={() => setCurrentView('research')}>
                      Search Legal Citator
                    </Button>
                  )
                }
              >
                No statutory provisions or case precedents pinned to this matter. Add citations from the Indian Legal
                Code or Research Pinboard.
              </Empty>
            )}
          </Card>

          <Card title="Case Workflow Checklist" cardRef={cardRef('workflow')}>
            <WorkflowPanel tasks={tasks} activeTaskId={text(matter.activeTaskId)} run={run} />
          </Card>
        </div>

        <aside className="ws-overview__side">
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
                        <span className="ws-overview-row__meta">{firstOf(deadline, 'court', 'forum', 'type') || 'Listing'}</span>
                      </span>
                      {relative && <span className={`ws-relative ws-relative--${relative.urgency}`}>{relative.label}</span>}
                    </li>
                  );
                })}
              </ul>
            ) : (
              <Empty
                action={
                  hasEntry('calendar') && (
                    <Button size="sm" onClick={() => setCurrentView('calendar')}>
                      Schedule Court Date
                    </Button>
                  )
                }
              >
                No court dates or limitation periods recorded.
              </Empty>
            )}
          </Card>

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
                  hasEntry('drafting') && (
                    <Button size="sm" onClick={() => setCurrentView('drafting')}>
                      Start New Draft
                    </Button>
                  )
                }
              >
                No saved draft versions in this matter.
              </Empty>
            )}
          </Card>

          <Card title="Document Review Queue" meta={`${reviews.length} open`}>
            {reviews.length ? (
              <ul className="ws-overview-list">
                {reviews.map((review) => {
                  const versionId = text(review.documentVersionId);
                  return (
                    <li key={versionId} className="ws-overview-row">
                      <span className="ws-overview-row__body">
                        <span className="ws-overview-row__title">{text(review.documentName)}</span>
                        <span className="ws-overview-row__meta">{text(review.reason).replace(/_/g, ' ')}</span>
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

          <Card
            title="Hearing Checklist"
            meta={nextHearing ? `Next: ${formatDisplayDate(text(nextHearing.date))}` : 'No date scheduled'}
          >
            {pending.length ? (
              <ul className="ws-overview-list">
                {pending.map((task) => (
                  <li key={text(task.id)} className="ws-overview-check">
                    <label>
                      <input
                        type="checkbox"
                        checked={false}
                        onChange={() =>
                          void run(() => commands.toggleTaskStatus(text(task.id), 'completed'), 'Failed to toggle task status')
                        }
                      />
                      <span>{text(task.title)}</span>
                    </label>
                  </li>
                ))}
              </ul>
            ) : (
              <p className="ws-overview-note">No pending workflow tasks.</p>
            )}
          </Card>

          {matterHealth && (
            <Card title="Matter Health Audit Log" cardRef={cardRef('audit')}>
              <ul className="ws-overview-list ws-audit">
                {list(matterHealth.audit).map((entry, index) => (
                  <li key={index} className={`ws-audit__entry ws-audit__entry--${text(entry.status)}`}>
                    <span aria-hidden="true">{entry.status === 'success' ? '✓' : entry.status === 'warning' ? '⚠' : '•'}</span>{' '}
                    {text(entry.message)}
                  </li>
                ))}
              </ul>
            </Card>
          )}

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
        </aside>
      </div>
    </div>
  );
}

function WorkflowPanel({
  tasks,
  activeTaskId,
  run,
}: {
  tasks: Item[];
  activeTaskId: string;
  run: (call: () => Promise<Answer>, fallback: string) => Promise<void>;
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
              onClick={() => void run(() => commands.selectWorkflowTemplate(template.id), 'Failed to select workflow template')}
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
  const focus = (task: Item) => void run(() => commands.setActiveTask(text(task.id)), 'Failed to set active task');
  return (
    <div className="ws-workflow">
      <div className="ws-workflow__head">
        <h3 className="ws-workflow__title">{workflowTemplate(workflowId)?.name ?? 'Active Workflow'}</h3>
        <Button size="sm" variant="ghost" onClick={() => void run(() => commands.selectWorkflowTemplate(), 'Failed to reset workflow')}>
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
                  <li key={text(task.id)} className={`ws-workflow__task${isActive ? ' ws-workflow__task--active' : ''}`}>
                    <button
                      type="button"
                      className={`ws-task-status ws-task-status--${status || 'pending'}`}
                      aria-label={`${text(task.title)}: ${status || 'pending'}`}
                      onClick={() => void run(() => commands.toggleTaskStatus(text(task.id)), 'Failed to toggle task status')}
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
