// The Matter Intelligence view: the lawyer picks exact immutable inputs of the active matter,
// acquires a signed authorisation, submits the run, follows and controls it, verifies and saves
// the delivered bundle as a proposal, searches its transient concepts and accepts or rejects the
// proposal. The matter record itself never changes. Every operation goes through the Matter
// Intelligence port of the runtime context, on the active matter only.
import { plainFailureText, unableTo } from '../../../lib/plainWords';
import { useCallback, useEffect, useMemo, useState, type FormEvent } from 'react';

import type { CoordinatedRecord } from '../../../lib/runtime/coordinator';
import type { PreparedRun } from '../../../lib/runtime/matterIntelligence';
import { parseInstant } from '../../../lib/runtime/protocol/time';
import { displayDateTime } from '../../../lib/dates';
import {
  useActiveMatter,
  useMatterCommands,
  useMatterProjection,
  useMatterStore,
  useNotifications,
  useRuntimeUI,
} from '../matter/MatterProvider';
import type { MatterIntelligencePort } from '../matter/runtime/matterIntelligencePort';
import {
  buildMatterIntelligenceInspectorModel,
  eventUsage,
  evidenceSlices,
  usePublishInspectorViewModel,
} from '../contracts/inspectorViewModel';
import './matterIntelligence.css';
import type { JsonObject } from '../../../lib/json';
import type { ChronologyInput, GraphNodeInput, IssueInput, PartyInput } from '../../../lib/repository';
import { Field } from '../ui/Field';
import { TechnicalDetails } from '../ui/TechnicalDetails';
import {
  ACTION_LABELS,
  ADDED_LABELS,
  derivedAction,
  partyAction,
  sourceText,
  type DerivedAction,
  type DerivedContext,
} from './derivedItems';

export const DIMENSION_LABELS = Object.freeze([
  'entities',
  'facts',
  'claims',
  'timeline',
  'issues',
  'relationships',
  'document relationships',
  'conflicts',
  'gaps',
  'summaries',
  'health',
  'insights',
  'related documents',
  'semantic concepts',
]);

const UNCONFIGURED_TEXT =
  'Matter analysis is not set up in this copy of Pelmiran. Nothing from this matter leaves this computer.';

const TITLE_FIELDS = [
  'title',
  'label',
  'proposedLabel',
  'statement',
  'description',
  'summaryType',
  'status',
  'concept',
];
const TEXT_FIELDS = ['text', 'detail', 'explanation', 'reason', 'expectedEvidenceType', 'mergeRationale', 'topic'];
const EVENTS_SHOWN = 8;
// setTimeout holds at most a signed 32-bit delay.
const MAX_TIMER_MS = 2_147_483_647;

// The views' locale: under a C locale the web view's default formats have no digit grouping.
const LOCALE = 'en-IN';
const grouped = new Intl.NumberFormat(LOCALE);
const spaced = (value: unknown) => String(value ?? '').replace(/_/g, ' ');
const localTime = (value: unknown) => {
  const ms = parseInstant(value);
  return (ms === null ? null : displayDateTime(ms)) ?? String(value ?? '');
};
const list = (value: unknown): JsonObject[] => (Array.isArray(value) ? (value as JsonObject[]) : []);
const firstPresent = (item: JsonObject, fields: readonly string[]) => {
  for (const field of fields) {
    const value = item?.[field];
    if (value !== undefined && value !== null && value !== '') return String(value);
  }
  return null;
};

/** The page numbers typed: positive whole numbers of the comma-separated parts; none when blank. */
export function parsePages(text: string): number[] | null {
  if (text.trim() === '') return null;
  const pages = text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .map(Number)
    .filter((n) => Number.isInteger(n) && n > 0);
  return pages.length > 0 ? pages : null;
}

export function errorBannerText(error: string): string {
  return plainFailureText(error.replace(/^Error: /, ''));
}

/** An amount in rupees; an amount in any other currency is not shown to the lawyer at all. */
function currency(amount: number, code: string): string {
  if (code !== 'INR') return 'Not stated in rupees';
  return new Intl.NumberFormat(LOCALE, { style: 'currency', currency: 'INR' }).format(amount);
}

const fileVersionId = (file: JsonObject) => String(file.currentVersionId || file.documentVersionId || file.id || 'doc');

/** The run controls a record shows, by its state (a paused run is its cloud state). */
export function runControls(record: JsonObject | null | undefined): string[] {
  if (!record) return [];
  const state = String(record.state ?? '');
  const paused = state === 'paused' || record.cloudState === 'paused';
  const controls: string[] = [];
  if (!paused && ['submitted', 'cloud_running', 'reconciliation_required'].includes(state)) controls.push('Refresh');
  if (!paused && ['submitted', 'cloud_running'].includes(state)) controls.push('Pause');
  if (paused) controls.push('Resume');
  if (state === 'reconciliation_required') controls.push('Retry', 'Reconcile');
  if (!['cancelled', 'failed', 'expired', 'acknowledged'].includes(state)) controls.push('Cancel');
  if (state === 'result_ready') controls.push('Verify and save bundle');
  if (['failed', 'cancelled', 'expired'].includes(state)) controls.push('Restart with new authorization');
  return controls;
}

// The run's states in the lawyer's words: the local record's and the analysis service's.
const STATE_WORDS: Readonly<Record<string, string>> = Object.freeze({
  local_created: 'Prepared on this computer',
  admission_pending: 'Asking to start',
  admitted: 'Accepted to run',
  created: 'Being checked',
  validating: 'Being checked',
  staging: 'Sending the selected passages',
  submitted: 'Waiting to start',
  queued: 'Waiting to start',
  planning: 'Planning the analysis',
  running: 'Analysing',
  cloud_running: 'Analysing',
  awaiting_input: 'Waiting for input',
  awaiting_approval: 'Waiting for approval',
  verifying: 'Checking the results',
  rework_required: 'Reworking the results',
  result_ready: 'Results ready',
  delivered: 'Results ready',
  completed: 'Results ready',
  downloaded: 'Results received',
  acknowledged: 'Finished',
  reconciliation_required: 'Needs recovery',
  paused: 'Paused',
  admission_rejected: 'Refused by the analysis service',
  approval_rejected: 'Approval refused',
  failed: 'Failed',
  cancelled: 'Cancelled',
  expired: 'Expired',
});

/** A run state in plain words; an unknown one with its underscores as spaces, first letter up. */
export function stateWords(state: unknown): string {
  const key = String(state ?? '');
  if (Object.prototype.hasOwnProperty.call(STATE_WORDS, key)) return STATE_WORDS[key];
  const spacedKey = spaced(key).trim();
  return spacedKey ? spacedKey[0].toUpperCase() + spacedKey.slice(1) : '';
}

const stageOf = (event: JsonObject) => String(event?.matterIntelligence?.stage || event?.stage || '');
const hasUsage = (event: JsonObject) =>
  typeof event?.tokenUsage?.total === 'number' ||
  typeof event?.matterIntelligence?.inputTokens === 'number' ||
  typeof event?.matterIntelligence?.outputTokens === 'number';
const hasCost = (event: JsonObject) =>
  typeof event?.cost?.micros === 'number' || typeof event?.matterIntelligence?.costMicros === 'number';

/**
 * The run's accounting as far as it was reported: the latest stage any event named (else the
 * record's state), and the latest token count and cost. Later events often report only a state
 * change, so the last event alone would show a finished run as not begun.
 */
export function runAccounting(record: JsonObject | null) {
  const events = list(record?.progressEvents);
  const latest = (test: (event: JsonObject) => boolean) => [...events].reverse().find(test);
  const staged = latest((event) => stageOf(event) !== '');
  const used = latest(hasUsage);
  const costed = latest(hasCost);
  const state = record?.cloudState === 'paused' ? 'paused' : record?.state;
  return {
    stage: staged ? stateWords(stageOf(staged)) : stateWords(state) || 'Not started',
    tokens: used ? grouped.format(eventUsage(used)?.tokens ?? 0) : 'Not reported yet',
    cost: costed
      ? currency((eventUsage(costed)?.cost ?? 0) / 1_000_000, eventUsage(costed)?.currency ?? '')
      : 'Not reported yet',
    events: events.length,
  };
}

function runTitle(phase: string, record: JsonObject | null): string {
  if (phase === 'recovered') return 'Recovered interrupted run';
  if (phase === 'authorized') return 'Ready to submit';
  if (record?.cloudState === 'paused') return 'Paused';
  const state = record?.state || phase;
  if (state === 'result_ready') return 'Bundle ready for verification';
  if (state === 'reconciliation_required') return 'Recovery required';
  return stateWords(state);
}

/** The concept index's expiry: the first semantic-concepts item's. */
function indexExpiry(delivery: JsonObject | null): string | null {
  const component = list(delivery?.componentArtifacts).find(
    (artifact) => artifact.componentType === 'semantic_concepts',
  );
  const item = list(component?.items)[0];
  const expiresAt = item?.descriptor?.expiresAt ?? item?.expiresAt;
  return typeof expiresAt === 'string' ? expiresAt : null;
}

/** Whether the index has expired: no expiry, or one at or before now; turns true at the expiry. */
function useExpired(expiresAt: string | null): boolean {
  const expires = parseInstant(expiresAt);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (expires === null) return;
    const wait = expires - Date.now();
    if (wait <= 0) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.min(wait, MAX_TIMER_MS));
    return () => clearTimeout(timer);
  }, [expires]);
  return expires === null || expires <= now;
}

// ---- the controller ----

interface ControllerState {
  phase: string;
  prepared: PreparedRun | null;
  record: CoordinatedRecord | null;
  delivery: JsonObject | null;
  saved: JsonObject | null;
  error: string | null;
  busy: boolean;
}

const INITIAL: ControllerState = {
  phase: 'select',
  prepared: null,
  record: null,
  delivery: null,
  saved: null,
  error: null,
  busy: false,
};

export interface Selection {
  documents: string[];
  pages: string;
  priors: string[];
}

function savedReview(saved: JsonObject | null): JsonObject | null {
  if (!saved) return null;
  if (saved.reviewId && saved.artefactVersionId) return saved;
  const data = saved.data;
  return data && data.reviewId && data.artefactVersionId ? data : null;
}

function savedRevision(saved: JsonObject | null): number | null {
  const revision = saved?.revision ?? saved?.data?.revision;
  return typeof revision === 'number' ? revision : null;
}

export function useMatterIntelligenceController(port: MatterIntelligencePort | null, matter: JsonObject | null) {
  const store = useMatterStore();
  const { showToast } = useNotifications();
  const profile = useMatterProjection((state) => state.userProfile);
  const [state, setState] = useState<ControllerState>(INITIAL);
  const matterId = matter?.id ?? null;
  const update = (change: Partial<ControllerState>) => setState((current) => ({ ...current, ...change }));

  useEffect(() => {
    setState(INITIAL);
    if (!port || !matterId) return;
    let current = true;
    port.recover(matterId).then(
      (run) => {
        if (current && run) setState({ ...INITIAL, phase: 'recovered', prepared: run, record: run.record });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [port, matterId]);

  const guard = useCallback(
    async <T,>(operation: () => Promise<T>): Promise<T> => {
      update({ busy: true, error: null });
      try {
        return await operation();
      } catch (error) {
        const message = plainFailureText(error);
        update({ error: message });
        showToast(message, 'error');
        throw error;
      } finally {
        update({ busy: false });
      }
    },
    [showToast],
  );

  const need = () => {
    if (!port || !matterId) throw new Error('runtime_matter_unauthorized');
    return { port, matterId };
  };
  const matterRevision = () => {
    const held = store.getState().matters.find((m) => m.id === matterId)?.revision;
    return typeof held === 'number' ? held : typeof matter?.revision === 'number' ? matter.revision : 0;
  };

  const prepare = (selection: Selection, priorRecords: JsonObject[]) =>
    guard(async () => {
      const { port, matterId } = need();
      const prepared = await port.prepare({
        matterId,
        matterRevision: typeof matter?.revision === 'number' ? matter.revision : 0,
        documentVersionIds: selection.documents,
        pages: parsePages(selection.pages),
        priors: priorRecords as never,
      });
      update({ phase: 'authorized', prepared, record: prepared.record });
    });

  const submit = () =>
    guard(async () => {
      const { port, matterId } = need();
      const record = await port.submit(matterId, state.prepared as PreparedRun);
      update({ phase: 'running', record });
    });

  const control = (name: 'pause' | 'resume' | 'cancel' | 'retry' | 'reconcile' | 'refresh') =>
    guard(async () => {
      const { port, matterId } = need();
      const record = state.record as CoordinatedRecord;
      const operation =
        name === 'refresh' ? (record.state === 'reconciliation_required' ? 'reconcile' : 'progress') : name;
      const answer = await port[operation](matterId, record);
      update({ phase: answer.state, record: answer });
    });

  const verifyAndSave = () =>
    guard(async () => {
      const { port, matterId } = need();
      const answer = await port.downloadAndPersist({
        matterId,
        matterRevision: matterRevision(),
        prepared: state.prepared as PreparedRun,
        record: state.record as CoordinatedRecord,
        reviewerId: profile?.id ?? null,
      });
      const revision = savedRevision(answer.saved);
      if (revision !== null) store.getState().setMatterRevision(matterId, revision);
      update({ phase: 'pending_review', record: answer.record, delivery: answer.delivery, saved: answer.saved });
      showToast('Verified bundle saved as an immutable proposal pending review.', 'success');
    });

  const decide = (decision: 'approved' | 'rejected') =>
    guard(async () => {
      const review = savedReview(state.saved);
      if (!review) throw new Error('matter_intelligence_review_unavailable');
      const { port, matterId } = need();
      const answer = (await port.decide({
        matterId,
        matterRevision: matterRevision(),
        reviewId: review.reviewId,
        artefactVersionId: review.artefactVersionId,
        decision,
        decidedBy: profile?.id || profile?.email || 'reviewer',
      })) as JsonObject | null;
      if (typeof answer?.revision === 'number') store.getState().setMatterRevision(matterId, answer.revision);
      update({ phase: decision });
      showToast(`Matter Intelligence proposal ${decision}. Canonical matter data was not changed.`, 'success');
    });

  const restart = () => setState(INITIAL);

  return { state, prepare, submit, control, verifyAndSave, decide, restart };
}

// ---- the page ----

function Header({ matter }: { matter: JsonObject }) {
  return (
    <header className="ws-mi__header">
      <div>
        <p className="ws-mi__kicker">Suggestions for your review</p>
        <h1 className="ws-mi__title">Matter Intelligence</h1>
        <p className="ws-mi__lede">
          Derive reviewable understanding from explicit immutable evidence without changing the matter record.
        </p>
      </div>
      <div className="ws-mi__custody" aria-label="Local custody">
        <span className="ws-mi__kicker">Local custody</span>
        <strong>{matter.name || 'Untitled Matter'}</strong>
        <span>Revision {typeof matter.revision === 'number' ? matter.revision : 0}</span>
      </div>
    </header>
  );
}

function Disclosure({ config }: { config: MatterIntelligencePort['config'] }) {
  const { policy, resourceBudget } = config;
  const rows: Array<[string, string]> = [
    ['Output', 'Proposal only; no canonical mutation'],
    ['Dimensions', DIMENSION_LABELS.join(', ')],
    ['Confidence floor', String(policy.minimumConfidence)],
    [
      'Maximum cost',
      currency(Number(resourceBudget.maxCostMicros ?? 0) / 1_000_000, String(resourceBudget.currency ?? '')),
    ],
    ['Token ceiling', grouped.format(Number(resourceBudget.maxModelTotalTokens ?? 0))],
    ['Semantic TTL', `${String(policy.transientIndexTtlSeconds)}s`],
  ];
  return (
    <details className="qx-disclosure ws-mi__disclosure">
      <summary>Task policy and resource disclosure</summary>
      <dl className="ws-mi__facts">
        {rows.map(([term, value]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </details>
  );
}

// Why a version has no text to analyse, in the lawyer's words.
const UNAVAILABLE_WORDS: Readonly<Record<string, [string, string]>> = Object.freeze({
  needs_ocr: ['needs OCR', 'It is a scan or image with no text layer. Run text recognition (OCR) on it first.'],
  unsupported: ['no readable text', 'Pelmiran cannot read text from this kind of file.'],
  extraction_incomplete: ['text not ready', 'Its text is still being extracted, or the extraction did not finish.'],
});

export function unavailableWords(reason: string): [string, string] {
  return UNAVAILABLE_WORDS[reason] ?? ['not available', plainFailureText(reason)];
}

type Availability =
  | { status: 'checking' }
  | { status: 'known'; ready: Set<string>; unavailable: Map<string, string> }
  // The check itself failed: every version is offered, and preparing names any it omits.
  | { status: 'unknown' };

/**
 * Which of the files' versions have extracted text, asked again whenever the versions change or
 * a document's job (extraction, text recognition) ends.
 */
function useAvailability(port: MatterIntelligencePort, matterId: string, files: JsonObject[]): Availability {
  const versions = files.map(fileVersionId);
  const key = versions.join('\u0000');
  const working = files.filter((file) => file.jobProgress).length;
  const [availability, setAvailability] = useState<Availability>({ status: 'checking' });
  useEffect(() => {
    const ids = key === '' ? [] : key.split('\u0000');
    if (ids.length === 0) {
      setAvailability({ status: 'known', ready: new Set(), unavailable: new Map() });
      return;
    }
    let current = true;
    setAvailability({ status: 'checking' });
    Promise.resolve()
      .then(() => port.availability(matterId, ids))
      .then(
        (answer) => {
          if (!current) return;
          setAvailability({
            status: 'known',
            ready: new Set(answer.ready),
            unavailable: new Map(answer.unavailable.map((entry) => [entry.documentVersionId, entry.reason])),
          });
        },
        () => {
          if (current) setAvailability({ status: 'unknown' });
        },
      );
    return () => {
      current = false;
    };
  }, [port, matterId, key, working]);
  return availability;
}

function SelectionPanel({
  matter,
  port,
  busy,
  onPrepare,
}: {
  matter: JsonObject;
  port: MatterIntelligencePort;
  busy: boolean;
  onPrepare: (selection: Selection, priors: JsonObject[]) => void;
}) {
  const { config } = port;
  const allFiles = list(matter.files);
  const availability = useAvailability(port, String(matter.id), allFiles);
  const files =
    availability.status === 'known'
      ? allFiles.filter((file) => availability.ready.has(fileVersionId(file)))
      : availability.status === 'unknown'
        ? allFiles
        : [];
  const unavailable =
    availability.status === 'known'
      ? allFiles.flatMap((file) => {
          const reason = availability.unavailable.get(fileVersionId(file));
          return reason ? [{ file, reason }] : [];
        })
      : [];
  const priors = list(matter.reviewedPriorResults);
  const [documents, setDocuments] = useState<string[]>([]);
  const [pages, setPages] = useState('');
  const [chosenPriors, setChosenPriors] = useState<string[]>([]);
  const toggle = (values: string[], value: string) =>
    values.includes(value) ? values.filter((v) => v !== value) : [...values, value];
  const offered = new Set(files.map(fileVersionId));
  const chosen = documents.filter((version) => offered.has(version));
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const records = priors.filter((prior) => chosenPriors.includes(String(prior.reference?.referenceId)));
    onPrepare({ documents: chosen, pages, priors: chosenPriors }, records);
  };
  return (
    <section className="qx-panel ws-mi__panel" aria-labelledby="ws-mi-select-title">
      <div className="qx-panel__header">
        <p className="ws-mi__kicker">Immutable inputs</p>
        <h2 className="qx-panel__title" id="ws-mi-select-title">
          Select the record to analyse
        </h2>
        <span className="qx-badge qx-badge--info">Version pinned</span>
      </div>
      {/* The pattern is a hint for the keyboard; parts that are not page numbers are dropped, not refused. */}
      <form className="qx-panel__body" onSubmit={submit} noValidate>
        <fieldset className="ws-mi__group">
          <legend>Document versions and spans</legend>
          {availability.status === 'checking' ? (
            <p className="ws-mi__empty" role="status">
              Checking which documents have extracted text…
            </p>
          ) : files.length === 0 ? (
            <p className="ws-mi__empty">No extracted document versions are available.</p>
          ) : (
            files.map((file) => {
              const version = fileVersionId(file);
              return (
                <label key={version} className="ws-mi__choice">
                  <input
                    type="checkbox"
                    checked={documents.includes(version)}
                    onChange={() => setDocuments((d) => toggle(d, version))}
                  />
                  <span>
                    <strong>{file.name || 'Document'}</strong>
                    <small>{version} · immutable extracted spans</small>
                  </span>
                </label>
              );
            })
          )}
          {unavailable.length > 0 && (
            <div className="ws-mi__unavailable">
              <h3>Not offered for analysis</h3>
              <ul>
                {unavailable.map(({ file, reason }) => {
                  const [status, why] = unavailableWords(reason);
                  return (
                    <li key={fileVersionId(file)}>
                      <strong>{file.name || 'Document'}</strong> <span className="qx-badge">{status}</span>
                      <small>{why}</small>
                    </li>
                  );
                })}
              </ul>
            </div>
          )}
        </fieldset>
        <Field
          id="ws-mi-pages"
          label="Pages (optional, comma-separated)"
          hint="Enter positive page numbers separated by commas."
        >
          {(control) => (
            <input
              {...control}
              className="qx-input"
              placeholder="1, 2, 7"
              inputMode="numeric"
              pattern="[0-9,\s]*"
              value={pages}
              onChange={(event) => setPages(event.target.value)}
            />
          )}
        </Field>
        <fieldset className="ws-mi__group">
          <legend>Reviewed prior results</legend>
          {priors.length === 0 ? (
            <p className="ws-mi__empty">No reviewed Research or Citation results selected. This is optional.</p>
          ) : (
            priors.map((prior) => {
              const id = String(prior.reference?.referenceId ?? '');
              return (
                <label key={id} className="ws-mi__choice">
                  <input
                    type="checkbox"
                    disabled={prior.reviewStatus !== 'approved'}
                    checked={chosenPriors.includes(id)}
                    onChange={() => setChosenPriors((p) => toggle(p, id))}
                  />
                  <span>
                    <strong>{spaced(prior.reference?.kind)}</strong>
                    <small>
                      {String(prior.reviewStatus ?? '')} · {id}
                    </small>
                  </span>
                </label>
              );
            })
          )}
        </fieldset>
        <Disclosure config={config} />
        <button type="submit" className="qx-button qx-button--primary" disabled={busy || chosen.length === 0}>
          {busy ? 'Acquiring authorization...' : 'Review selection and acquire signed authorization'}
        </button>
      </form>
    </section>
  );
}

function RunPanel({
  controller,
  files,
}: {
  controller: ReturnType<typeof useMatterIntelligenceController>;
  files: JsonObject[];
}) {
  const { state } = controller;
  // The lawyer knows a document by its file name; the version id is a technical detail.
  const names = new Map(files.map((file) => [fileVersionId(file), String(file.name || 'Document')]));
  const nameOf = (version: unknown) => names.get(String(version)) ?? 'Document';
  const { phase, prepared, record, busy } = state;
  const task = prepared?.task as JsonObject | undefined;
  const spans = list(task?.selectedDocumentSpans);
  const omissions = list(task?.documentOmissions);
  const events = list(record?.progressEvents);
  const accounting = runAccounting(record);
  const act = (run: () => Promise<unknown>) => () => void run().catch(() => undefined);
  const handlers: Record<string, () => void> = {
    Refresh: act(() => controller.control('refresh')),
    Pause: act(() => controller.control('pause')),
    Resume: act(() => controller.control('resume')),
    Retry: act(() => controller.control('retry')),
    Reconcile: act(() => controller.control('reconcile')),
    Cancel: act(() => controller.control('cancel')),
    'Verify and save bundle': act(controller.verifyAndSave),
    'Restart with new authorization': controller.restart,
  };
  return (
    <section className="qx-panel ws-mi__panel" aria-labelledby="ws-mi-run-title">
      <div className="qx-panel__header">
        <p className="ws-mi__kicker">Runtime execution</p>
        <h2 className="qx-panel__title" id="ws-mi-run-title">
          {runTitle(phase, record)}
        </h2>
        <span className="qx-badge" role="status" aria-live="polite">
          {stateWords(record?.cloudState || record?.state)}
        </span>
      </div>
      <div className="qx-panel__body">
        {task && (
          <>
            <ul className="ws-mi__summary">
              <li>{spans.length} immutable spans</li>
              <li>{list(task.priorResultReferences).length} reviewed priors</li>
              <li>{localTime(task.authorizationReceipt?.expiresAt)} authorization expiry</li>
            </ul>
            <TechnicalDetails>
              <p>Signing key: {String(task.authorizationReceipt?.signingKeyId ?? '')}</p>
            </TechnicalDetails>
            <details className="qx-disclosure">
              <summary>Review exact authorized spans and omissions</summary>
              <ul className="ws-mi__spans">
                {spans.map((span) => (
                  <li key={String(span.anchorId)}>
                    <strong>{nameOf(span.documentVersionId)}</strong>
                    <span>
                      pages {span.pageStart}-{span.pageEnd}; paragraphs {span.paragraphStart}-{span.paragraphEnd};{' '}
                      {span.offsetUnit === 'utf8_byte' ? 'bytes' : String(span.offsetUnit)} {span.startOffset}-
                      {span.endOffset}
                    </span>
                    <TechnicalDetails>
                      <p>Version: {String(span.documentVersionId)}</p>
                      <p>Passage: {String(span.anchorId)}</p>
                      <p>Extraction: {String(span.extractionGenerationId)}</p>
                    </TechnicalDetails>
                  </li>
                ))}
              </ul>
              {omissions.length > 0 && (
                <>
                  <h3>Omitted documents</h3>
                  <ul>
                    {omissions.map((omission) => (
                      <li key={String(omission.documentVersionId)}>
                        {nameOf(omission.documentVersionId)}: {unavailableWords(String(omission.reason))[0]}
                      </li>
                    ))}
                  </ul>
                </>
              )}
            </details>
          </>
        )}
        {phase === 'authorized' && (
          <div className="ws-mi__authorized">
            <strong>Authorization verified</strong>
            <p>
              Submitting discloses only the listed restricted spans, reviewed priors, task binding, and authorization
              receipt under the displayed policy.
            </p>
            <button
              type="button"
              className="qx-button qx-button--primary"
              disabled={busy}
              onClick={act(controller.submit)}
            >
              Submit to Runtime
            </button>
          </div>
        )}
        {record && (
          <>
            <dl className="ws-mi__accounting">
              <div>
                <dt>Stage</dt>
                <dd>{accounting.stage}</dd>
              </div>
              <div>
                <dt>Tokens</dt>
                <dd>{accounting.tokens}</dd>
              </div>
              <div>
                <dt>Cost</dt>
                <dd>{accounting.cost}</dd>
              </div>
              <div>
                <dt>Events</dt>
                <dd>{accounting.events}</dd>
              </div>
            </dl>
            <div className="ws-mi__controls">
              {runControls(record).map((name) => (
                <button
                  key={name}
                  type="button"
                  className={
                    name === 'Verify and save bundle'
                      ? 'qx-button qx-button--primary'
                      : 'qx-button qx-button--secondary'
                  }
                  disabled={busy}
                  onClick={handlers[name]}
                >
                  {name}
                </button>
              ))}
            </div>
            <h3>Safe Runtime events</h3>
            <ol className="ws-mi__events">
              {events.slice(-EVENTS_SHOWN).map((event) => {
                const hashes = Array.isArray(event.hashes)
                  ? event.hashes.length
                  : event.hashes
                    ? Object.keys(event.hashes).length
                    : 0;
                return (
                  <li key={`${String(event.sequence)}:${String(event.cursor)}`}>
                    <strong>
                      {event.stage
                        ? stateWords(event.stage)
                        : event.state
                          ? stateWords(event.state)
                          : stateWords(event.eventType || 'checkpoint')}
                    </strong>{' '}
                    <span>{event.timestamp ? localTime(event.timestamp) : `#${String(event.sequence)}`}</span>{' '}
                    <small>
                      · {hashes} integrity {hashes === 1 ? 'hash' : 'hashes'}
                    </small>
                  </li>
                );
              })}
            </ol>
          </>
        )}
      </div>
    </section>
  );
}

function SearchPanel({
  port,
  matterId,
  record,
  delivery,
}: {
  port: MatterIntelligencePort;
  matterId: string;
  record: JsonObject | null;
  delivery: JsonObject;
}) {
  const expiresAt = indexExpiry(delivery);
  const expired = useExpired(expiresAt);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<JsonObject[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [searched, setSearched] = useState(false);
  const search = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const answer = await port.search(matterId, String(record?.cloudRunId ?? ''), delivery, query);
      setResults(answer.results);
      setSearched(true);
    } catch (failure) {
      setResults([]);
      setError(unableTo('search the analysis', failure));
    } finally {
      setBusy(false);
    }
  };
  const help = expiresAt ? `${expired ? 'Expired' : 'Expires'} ${localTime(expiresAt)}` : 'No transient index';
  return (
    <form className="ws-mi__search" onSubmit={search} aria-label="Search transient semantic concepts">
      <h3>Search transient semantic concepts</h3>
      <div className="ws-mi__search-row">
        <input
          className="qx-input"
          aria-label="Search transient semantic concepts"
          placeholder={expired ? 'Index expired' : 'Search concepts'}
          disabled={expired}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        <button
          type="submit"
          className="qx-button qx-button--secondary"
          disabled={expired || busy || query.trim() === ''}
        >
          {busy ? 'Searching...' : 'Search'}
        </button>
      </div>
      <p className="qx-field__message">{help}; no local embeddings are stored.</p>
      {error && (
        <p className="qx-field__message qx-field__message--error" role="alert">
          {errorBannerText(error)}
        </p>
      )}
      <p className="qx-visually-hidden" aria-live="polite">
        {busy ? 'Searching semantic concepts' : searched ? `${results.length} semantic search results` : ''}
      </p>
      {results.length > 0 && (
        <section aria-label="Semantic search results">
          <h4>Semantic search results</h4>
          <ul className="ws-mi__results">
            {results.map((result, index) => (
              <li key={`${String(result.itemId)}:${index}`}>
                <pre>{JSON.stringify(result, null, 2)}</pre>
              </li>
            ))}
          </ul>
        </section>
      )}
    </form>
  );
}

function ItemCard({ type, item, children }: { type: string; item: JsonObject; children?: React.ReactNode }) {
  const confidence = item.confidence;
  const title = firstPresent(item, TITLE_FIELDS) ?? spaced(type);
  const detail = firstPresent(item, TEXT_FIELDS);
  const quote = evidenceSlices(item)[0]?.exactQuote;
  const provenance = item.provenance;
  const joined = (values: unknown) => (list(values).length > 0 ? list(values).join(', ') : 'None');
  return (
    <article className="qx-card ws-mi__card">
      <header>
        <span className="ws-mi__kicker">{spaced(type)}</span>
        {confidence && typeof confidence.score === 'number' && (
          <span className="qx-badge">
            {Math.round(confidence.score * 100)}% {String(confidence.band ?? '')}
          </span>
        )}
      </header>
      <h4>{title}</h4>
      {detail && <p>{detail}</p>}
      {typeof quote === 'string' && <blockquote>{quote}</blockquote>}
      {provenance && (
        <details className="qx-disclosure">
          <summary>Evidence and provenance</summary>
          <dl className="ws-mi__facts">
            <div>
              <dt>Source anchors</dt>
              <dd>{joined(provenance.sourceAnchorIds)}</dd>
            </div>
            <div>
              <dt>Extraction generations</dt>
              <dd>{joined(provenance.extractionGenerationIds)}</dd>
            </div>
            <div>
              <dt>Verified prior results</dt>
              <dd>{joined(provenance.verifiedPriorResultIds)}</dd>
            </div>
            <div>
              <dt>Derivation stage</dt>
              <dd>{String(provenance.derivationStageId ?? '')}</dd>
            </div>
          </dl>
          {list(provenance.evidenceSlices).map((slice, index) => (
            <figure key={index}>
              <blockquote>{String(slice.exactQuote ?? '')}</blockquote>
              <figcaption>
                <cite>
                  {String(slice.anchorId)}, offsets {slice.relativeStart}-{slice.relativeEnd}
                </cite>
              </figcaption>
            </figure>
          ))}
        </details>
      )}
      {children}
    </article>
  );
}

interface Taken {
  issues: ReadonlySet<string>;
  parties: ReadonlySet<string>;
  graph: ReadonlySet<string>;
}
const NOTHING_TAKEN: Taken = { issues: new Set(), parties: new Set(), graph: new Set() };

/**
 * Taking an accepted proposal's items into the matter. An item counts as taken while the matter
 * holds the record made from it: the chronology from the store, issues and graph entities as
 * read from the workspace when the proposal is accepted and as each add succeeds.
 */
function useTakeIntoMatter(active: boolean) {
  const commands = useMatterCommands();
  const { showToast } = useNotifications();
  const chronology = useMatterProjection((state) => state.chronology);
  const [taken, setTaken] = useState<Taken>(NOTHING_TAKEN);
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    if (!active) return;
    let current = true;
    commands.listDerivedRecords().then(
      (stored) => {
        if (current)
          setTaken({
            issues: new Set(stored.issues),
            parties: new Set(stored.parties),
            graph: new Set(stored.graphNodes),
          });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [active, commands]);
  const inChronology = useMemo(() => new Set(chronology.map((entry) => String(entry.id ?? ''))), [chronology]);
  const isTaken = (action: DerivedAction) =>
    action.target === 'chronology' ? inChronology.has(action.recordId) : taken[action.target].has(action.recordId);

  const take = async (action: DerivedAction, position: number) => {
    setPending((current) => new Set(current).add(action.recordId));
    const record = action.record as Record<string, unknown>;
    // New graph entities are laid on a ring; the graph view fits whatever it shows.
    const angle = (position % 12) * (Math.PI / 6);
    const answer =
      action.target === 'chronology'
        ? await commands.addDerivedChronologyEntry(record as unknown as ChronologyInput)
        : action.target === 'issues'
          ? await commands.addMatterIssue(record as unknown as IssueInput)
          : action.target === 'parties'
            ? await commands.addMatterParty(record as unknown as PartyInput)
            : await commands.addGraphEntity({
                ...(record as unknown as GraphNodeInput),
                x: Math.round(260 * Math.cos(angle)),
                y: Math.round(260 * Math.sin(angle)),
              });
    setPending((current) => {
      const next = new Set(current);
      next.delete(action.recordId);
      return next;
    });
    if (!answer.ok) {
      showToast(answer.error, 'error');
      return;
    }
    if (action.target !== 'chronology') {
      const target = action.target;
      setTaken((current) => ({ ...current, [target]: new Set(current[target]).add(action.recordId) }));
    }
    showToast(`${ADDED_LABELS[action.target]}, with its source.`, 'success');
  };
  return { isTaken, isPending: (action: DerivedAction) => pending.has(action.recordId), take };
}

/** An item's source, then each thing it can become in the matter: the action, or its mark. */
function TakeIntoMatter({
  actions,
  intake,
  position,
}: {
  actions: readonly DerivedAction[];
  intake: ReturnType<typeof useTakeIntoMatter>;
  position: number;
}) {
  return (
    <div className="ws-mi__take">
      <p className="ws-mi__take-source">
        <span>Source: </span>
        {sourceText(actions[0].source)}
      </p>
      <div className="ws-mi__take-actions">
        {actions.map((action) =>
          intake.isTaken(action) ? (
            <p key={action.target} className="ws-mi__take-done" role="status">
              <span aria-hidden="true">✓ </span>
              {ADDED_LABELS[action.target]}
            </p>
          ) : (
            <button
              key={action.target}
              type="button"
              className="qx-button qx-button--secondary"
              disabled={intake.isPending(action)}
              onClick={() => void intake.take(action, position)}
            >
              {intake.isPending(action) ? 'Adding…' : ACTION_LABELS[action.target]}
            </button>
          ),
        )}
      </div>
    </div>
  );
}

function ReviewPanel({
  controller,
  port,
  matter,
}: {
  controller: ReturnType<typeof useMatterIntelligenceController>;
  port: MatterIntelligencePort;
  matter: JsonObject;
}) {
  const matterId = String(matter.id);
  const { delivery, phase, busy, record, prepared } = controller.state;
  const approved = phase === 'approved';
  const intake = useTakeIntoMatter(approved);
  const artifacts = list(delivery?.componentArtifacts);
  const total = artifacts.reduce((sum, artifact) => sum + list(artifact.items).length, 0);
  const bundle: JsonObject = delivery?.bundle ?? {};
  const decided = phase === 'approved' || phase === 'rejected';
  const decide = (decision: 'approved' | 'rejected') => () => void controller.decide(decision).catch(() => undefined);
  const context: DerivedContext = {
    bundleDigest: String(bundle.bundleDigest ?? ''),
    spans: list((prepared?.task as JsonObject | undefined)?.selectedDocumentSpans),
    files: list(matter.files),
  };
  let position = 0;
  return (
    <section className="qx-panel ws-mi__panel" aria-labelledby="ws-mi-review-title">
      <div className="qx-panel__header">
        <p className="ws-mi__kicker">Verified immutable bundle</p>
        <h2 className="qx-panel__title" id="ws-mi-review-title">
          Proposal review
        </h2>
        <p className="qx-panel__description">
          {total} derived items · confidence {Math.round(Number(bundle.confidence?.score ?? 0) * 100)}% · canonical
          matter remains unchanged
        </p>
        <span className="qx-badge qx-badge--success">Signed receipt verified</span>
      </div>
      <div className="qx-panel__body">
        <SearchPanel port={port} matterId={matterId} record={record} delivery={delivery as JsonObject} />
        <div className="ws-mi__grid">
          {artifacts
            .filter((artifact) => artifact.componentType !== 'semantic_concepts')
            .flatMap((artifact) =>
              list(artifact.items).map((item) => {
                const type = String(artifact.componentType);
                // A party is offered to the matter's parties beside its place in the graph.
                const actions = approved
                  ? [partyAction(type, item, context), derivedAction(type, item, context)].filter(
                      (action): action is DerivedAction => action !== null,
                    )
                  : [];
                const at = actions.length > 0 ? position++ : 0;
                return (
                  <ItemCard key={`${String(artifact.componentId)}:${String(item.itemId)}`} type={type} item={item}>
                    {actions.length > 0 && <TakeIntoMatter actions={actions} intake={intake} position={at} />}
                  </ItemCard>
                );
              }),
            )}
        </div>
        <div className="ws-mi__review">
          <p>Review decisions persist against this immutable artefact version only.</p>
          <div className="ws-mi__controls">
            <button
              type="button"
              className="qx-button qx-button--danger"
              disabled={busy || decided}
              onClick={decide('rejected')}
            >
              Reject proposal
            </button>
            <button
              type="button"
              className="qx-button qx-button--primary"
              disabled={busy || decided}
              onClick={decide('approved')}
            >
              Accept reviewed proposal
            </button>
          </div>
          {decided && <p role="status">Review {phase}; no canonical entity or timeline mutation occurred.</p>}
          {approved && (
            <p>
              Take what you need into the matter: each dated event, issue, party and contradiction below can be added to
              the chronology, the issues or the graph, and keeps the passage it came from.
            </p>
          )}
        </div>
        <TechnicalDetails>
          <dl className="ws-mi__facts">
            <div>
              <dt>Bundle digest</dt>
              <dd>{String(bundle.bundleDigest ?? '')}</dd>
            </div>
            <div>
              <dt>Run</dt>
              <dd>{String(bundle.receipt?.runId ?? '')}</dd>
            </div>
            <div>
              <dt>Issuer</dt>
              <dd>{String(bundle.receipt?.issuer ?? '')}</dd>
            </div>
            <div>
              <dt>Signing key</dt>
              <dd>{String(bundle.receipt?.signingKeyId ?? '')}</dd>
            </div>
            <div>
              <dt>Execution manifest</dt>
              <dd>{String(bundle.executionManifestDigest ?? '')}</dd>
            </div>
          </dl>
        </TechnicalDetails>
      </div>
    </section>
  );
}

export function MatterIntelligenceView({
  controller,
  port,
  matter,
  disabledReason,
}: {
  controller: ReturnType<typeof useMatterIntelligenceController>;
  port: MatterIntelligencePort | null;
  matter: JsonObject | null;
  disabledReason: string | null;
}) {
  if (!matter) {
    return (
      <div className="ws-mi ws-mi--empty">
        <h1>Select a matter</h1>
        <p>Matter Intelligence is always bound to one active matter.</p>
      </div>
    );
  }
  if (!port || !port.config) {
    // Services built without a configuration leave no port and no disabled reason.
    const reason = port || !disabledReason ? UNCONFIGURED_TEXT : plainFailureText(disabledReason);
    return (
      <div className="ws-mi ws-mi--closed">
        <p className="ws-mi__kicker">Not available</p>
        <h1>Matter Intelligence unavailable</h1>
        <p>{reason}</p>
      </div>
    );
  }
  const { state } = controller;
  return (
    <div className="ws-mi">
      <Header matter={matter} />
      {state.error && (
        <div className="ws-mi__error" role="alert">
          {errorBannerText(state.error)}
        </div>
      )}
      {state.phase === 'select' ? (
        <SelectionPanel
          matter={matter}
          port={port}
          busy={state.busy}
          onPrepare={(selection, priors) => void controller.prepare(selection, priors).catch(() => undefined)}
        />
      ) : (
        <RunPanel controller={controller} files={list(matter.files)} />
      )}
      {state.delivery && <ReviewPanel controller={controller} port={port} matter={matter} />}
    </div>
  );
}

export default function MatterIntelligenceWorkspace() {
  const runtime = useRuntimeUI();
  const matter = useActiveMatter() as JsonObject | null;
  const port = runtime.matterIntelligence;
  const controller = useMatterIntelligenceController(port, matter);
  const { phase, prepared, record, delivery } = controller.state;
  const model = useMemo(() => {
    const base = buildMatterIntelligenceInspectorModel({ phase, task: prepared?.task, record, delivery });
    if (!record) return base;
    // The inspector reads the run as the run panel does: in words, with the latest reported usage.
    const events = list(record.progressEvents);
    const used = [...events].reverse().find(hasUsage);
    return {
      ...base,
      status: stateWords(record.cloudState === 'paused' ? 'paused' : record.state),
      stage: runAccounting(record).stage,
      usage: used ? eventUsage(used) : base.usage,
    };
  }, [phase, prepared, record, delivery]);
  usePublishInspectorViewModel('intelligence', model);
  return (
    <div className="ws-mi-host">
      <MatterIntelligenceView
        controller={controller}
        port={port}
        matter={matter}
        disabledReason={runtime.diagnostics.matterIntelligence.disabledReason}
      />
    </div>
  );
}
