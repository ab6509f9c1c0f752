// The overview of the active matter on one screen: four score cards, the chronology, the
// documents with the extraction state of their current version, the citations, the case
// workflow, deadlines, the parties, drafts, the document review queue, the hearing checklist, the health
// audit and the registry data. Buttons to views that are not built are left out. The cards are
// in OverviewCards, what is read beside the projection in useOverviewData.

import { useMemo, useRef, useState } from 'react';

import { parseDateValue, sortByDate } from '../../../../lib/dates';
import { storedDaysRemaining } from '../../../../lib/deadlines';
import { countOf, unableTo } from '../../../../lib/plainWords';
import type { AuditEntry, AuditFix } from '../../../../lib/verification-engine';
import { deriveWorkflowId } from '../../../../lib/workflowTemplates';
import { useActiveMatter, useMatterCommands, useMatterProjection, useNotifications } from '../../matter/MatterProvider';
import { MatterDetailsDialog } from '../../dialogs/MatterDetailsDialog';
import { useWorkspace, type ScanEntry } from '../../matter/WorkspaceProvider';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import TodayStrip from '../agenda/TodayStrip';
import {
  AuditCard,
  Card,
  ChronologyCard,
  CitationsCard,
  DeadlinesCard,
  DocumentsCard,
  DraftsCard,
  HearingChecklistCard,
  OverviewSkeleton,
  PartiesCard,
  RegistryCard,
  ReviewQueueCard,
  ScoreCard,
  WorkflowPanel,
  type Answer,
} from './OverviewCards';
import { firstOf, hearingReadiness, isCompleted, isIndexedFile, list, text } from './overviewModel';
import { useFileVersions, useMatterParties, useReviewQueue } from './useOverviewData';
import '../../../../styles/featurePanels.css';
import './overview.css';

export { computeHearingReadiness } from './overviewModel';

type Item = Record<string, unknown>;

const PULSE_MS = 1500;
const DEFAULT_HEALTH = 55;

export default function OverviewDashboard({ setCurrentView, hasEntry, onImportFiles }: ViewProps) {
  const projection = useActiveMatter();
  const isLoaded = useMatterProjection((state) => state.isLoaded);
  const matterHealth = useMatterProjection((state) => state.matterHealth);
  const commands = useMatterCommands();
  const { showToast } = useNotifications();
  const workspace = useWorkspace();
  const matterId = projection?.id ?? null;
  const rawFiles = useMemo(() => list(projection?.files), [projection?.files]);
  const versions = useFileVersions(matterId, rawFiles);
  const { reviews, decide } = useReviewQueue(matterId);
  const parties = useMatterParties(matterId, (projection as { revision?: unknown } | null)?.revision);
  const [detailsOpen, setDetailsOpen] = useState(false);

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
  // A document row opens the document in the reader of the evidence view.
  const openFile = (file: Item) => {
    const versionId = text(file.currentVersionId);
    if (workspace.isDesktopMode && versionId) {
      workspace.selectFile({
        id: text(file.id),
        path: text(file.path),
        name: text(file.name),
        extension: text(file.extension),
        size: typeof file.sizeBytes === 'number' ? file.sizeBytes : 0,
        is_dir: false,
        modified: text(file.createdAt),
        fingerprint: '',
        depth: 1,
        documentVersionId: versionId,
      } as ScanEntry);
    }
    setCurrentView('evidence');
  };
  // A doubtful page of a review opens the document at that page, beside its scanned picture.
  const openReviewPage = (review: Item, page: number) => {
    const versionId = text(review.documentVersionId);
    const name = text(review.documentName);
    const dot = name.lastIndexOf('.');
    if (workspace.isDesktopMode && versionId) {
      workspace.selectFile({
        id: text(review.documentId),
        path: '',
        name,
        extension: dot >= 0 ? name.slice(dot + 1).toLowerCase() : '',
        size: 0,
        is_dir: false,
        modified: '',
        fingerprint: '',
        depth: 1,
        documentVersionId: versionId,
        searchPage: page,
      } as ScanEntry);
    }
    setCurrentView('evidence');
  };
  const links = { hasEntry, setCurrentView };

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
  const { score: readiness, missing: readinessGaps } = hearingReadiness({ ...matter, files });
  const indexed = files.filter(isIndexedFile).length;
  const verifiedCitations = citations.filter((citation) => citation.status === 'verified').length;
  const warnings = list(matterHealth?.audit).filter((entry) => entry.status === 'warning').length;
  const health =
    typeof matterHealth?.score === 'number' && Number.isFinite(matterHealth.score)
      ? matterHealth.score
      : DEFAULT_HEALTH;
  const workflowId = deriveWorkflowId(tasks);
  const pending = tasks.filter((task) => !isCompleted(task)).slice(0, 4);

  // `action` names what was tried ("update the task"), for "Unable to <action>: <cause>".
  const run = async (call: () => Promise<Answer>, action: string) => {
    try {
      const answer = await call();
      if (!answer.ok) showToast(unableTo(action, answer.error), 'error');
    } catch (error) {
      showToast(unableTo(action, error), 'error');
    }
  };

  // A correction the audit offers, stored through the command of the record it names.
  const applyFix = async (fix: AuditFix) => {
    const send = (): Promise<Answer> => {
      switch (fix.kind) {
        case 'chronologyDate':
          return commands.updateChronologyEntry(fix.id, { date: fix.date });
        case 'deadlineDate': {
          const position = list(matter.deadlines).findIndex((deadline) => text(deadline.id) === fix.id);
          return commands.updateDeadline(position, { date: fix.date, daysRemaining: storedDaysRemaining(fix.date) });
        }
        case 'billingEntryDate':
          return commands.updateBillingEntryDate(fix.id, fix.date);
        case 'citationEquivalent':
          return commands.setCitationEquivalent(fix.id, fix.equivalent ?? '', fix.changeNote);
      }
    };
    try {
      const answer = await send();
      if (answer.ok) showToast('Corrected', 'success');
      else showToast(unableTo('make the correction', answer.error), 'error');
    } catch (error) {
      showToast(unableTo('make the correction', error), 'error');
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
  const stage =
    firstOf(matter, 'stage') || (list(matter.deadlines).length ? 'Hearing Scheduled' : 'Pre-Trial Evaluation');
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
          {matterId && (
            <Button size="sm" onClick={() => setDetailsOpen(true)}>
              Matter details
            </Button>
          )}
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
      {detailsOpen && matterId && <MatterDetailsDialog matterId={matterId} onClose={() => setDetailsOpen(false)} />}
      <TodayStrip setCurrentView={setCurrentView} hasEntry={hasEntry} />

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
          details={readinessGaps}
          onActivate={readinessAction}
        />
        <ScoreCard
          label="Statutory Health"
          value={`${health}/100`}
          ring={health}
          description={
            warnings > 0
              ? `${countOf(warnings, 'item')} ${warnings === 1 ? 'needs' : 'need'} attention • Click to review`
              : 'All statutory grounding checks optimal'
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
          description={
            citations.length === 0
              ? 'Add statutory citations'
              : `${verifiedCitations} verified, ${citations.length - verifiedCitations} unverified`
          }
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

          <ChronologyCard chronology={chronology} files={files} cardRef={cardRef('chronology')} links={links} />

          <DocumentsCard
            files={files}
            onImportFiles={onImportFiles}
            onOpenFile={hasEntry('evidence') ? openFile : undefined}
          />

          <CitationsCard citations={citations} links={links} />

          <Card title="Case Workflow Checklist" cardRef={cardRef('workflow')}>
            <WorkflowPanel tasks={tasks} activeTaskId={text(matter.activeTaskId)} run={run} />
          </Card>
        </div>

        <aside className="ws-overview__side">
          <DeadlinesCard deadlines={deadlines} links={links} />

          <PartiesCard state={parties} />

          <DraftsCard drafts={drafts} links={links} />

          <ReviewQueueCard reviews={reviews} decide={decide} onOpenPage={openReviewPage} />

          <HearingChecklistCard
            pending={pending}
            nextHearing={nextHearing}
            onComplete={(task) =>
              void run(() => commands.toggleTaskStatus(text(task.id), 'completed'), 'update the task')
            }
          />

          {matterHealth && (
            <AuditCard
              audit={list(matterHealth.audit) as unknown as AuditEntry[]}
              cardRef={cardRef('audit')}
              onFix={applyFix}
            />
          )}

          <RegistryCard matter={matter} client={client} court={court} caseId={caseId} />
        </aside>
      </div>
    </div>
  );
}
