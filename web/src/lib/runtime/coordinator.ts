// The one road of every AI task to the cloud run service (the Runtime) and back.
//
// The run outbox record is the state: every operation takes a record, writes each change to the
// outbox first (with the revision it holds, so a second writer is refused) and answers the next
// record as stored. Nothing of a run lives here between calls, so a reloaded page continues a
// run from the record that recovery finds.
//
// Step keys. Each write's idempotency and causation key is the desktop request id, ":", the
// step's key and "@" with the revision the write expects. The store binds a key to one command
// per run, and several steps recur at later revisions of the same run (a second retry for the
// same error, a second pause, a second reconciliation); with the revision in the key a repeated
// call from the same record still replays, and a new occurrence writes.
//
// Failures inside egress, admission, staging and polling are deferred: the record is moved to
// failed (not retryable) or to reconciliation_required with the time of the next attempt, which
// the move carries along (a transition without it would clear it).
import { version as applicationVersion } from '../../../../config/app.json';
import { bytesDigest, digestWithout, pageCanonicalJson, pageDigest } from './protocol/canonicalJson';
import { parseInstant } from './protocol/time';
import type { AcknowledgementReference, AdmissionLookup, CloudError } from './protocolClient';
import {
  TERMINAL_STATES,
  type AssembledContext,
  type ContextAssemblyRequest,
  type CreateRunOutboxInput,
  type InputRevision,
  type RecoveredRunTask,
  type RunOutboxRecord,
  type TransitionRunOutboxInput,
  type UpdateRunOutboxInput,
} from './runOutboxBridge';

type JsonObject = Record<string, unknown>;

/** The application's version, as the build compiled it from its configuration. */
export const DESKTOP_VERSION: string = applicationVersion;
export const KEPT_PROGRESS_EVENTS = 128;

/** The outbox, context source and revision source: the run outbox bridge. */
export interface RunOutbox {
  create(input: CreateRunOutboxInput): Promise<RunOutboxRecord>;
  transition(input: TransitionRunOutboxInput): Promise<RunOutboxRecord>;
  update(input: UpdateRunOutboxInput): Promise<RunOutboxRecord>;
  get(desktopRequestId: string, matterId: string): Promise<RunOutboxRecord>;
  assemble(request: ContextAssemblyRequest): Promise<AssembledContext>;
  current(matterId: string, revisions: InputRevision[]): Promise<InputRevision[]>;
  recoverTask?(matterId: string, taskType: string): Promise<RecoveredRunTask | null>;
  recoverControlled?(matterId: string): Promise<RecoveredRunTask | null>;
}

/** What the coordinator asks of the Runtime: the protocol client's operations. */
export interface RuntimeRunClient {
  negotiate(request: unknown): Promise<JsonObject>;
  evaluateEgress(input: unknown): Promise<JsonObject>;
  admit(request: unknown): Promise<JsonObject>;
  uploadInput(runId: string, bytes: Uint8Array): Promise<JsonObject>;
  resumeStaging?(runId: string): Promise<JsonObject>;
  progress(runId: string, cursor?: string | null): Promise<JsonObject>;
  cancel(runId: string): Promise<JsonObject>;
  pause?(runId: string): Promise<JsonObject>;
  resume?(runId: string): Promise<JsonObject>;
  reconcile(runId: string): Promise<JsonObject>;
  reconcileAdmission(desktopRequestId: string): Promise<AdmissionLookup>;
  download(runId: string, resultId: string): Promise<Uint8Array>;
  acknowledge(runId: string, acknowledgement: AcknowledgementReference): Promise<void>;
}

export interface RedactionGateLike {
  apply(envelope: UploadEnvelope, decision: JsonObject): Promise<Uint8Array>;
}

export interface UploadEnvelope {
  manifest: unknown;
  payload: unknown;
  task?: unknown;
}

export interface RuntimeTask extends JsonObject {
  taskType: string;
  taskVersion: string;
}

export interface ProgressEvent extends JsonObject {
  runId: string;
  sequence: number;
  cursor: string;
  state?: string;
}

export interface ProgressSummary {
  tokens?: { input: number; output: number; total: number };
  cost?: { micros: number; currency: string };
  sourceCount?: number;
  elapsedMs?: number;
}

/** A stored record plus what the coordinator keeps of its progress in memory only. */
export type CoordinatedRecord = RunOutboxRecord & {
  progressEvents?: ProgressEvent[];
  progressSummary?: ProgressSummary;
};

export interface PreparedEgress {
  record: CoordinatedRecord;
  decision: JsonObject;
  input: JsonObject;
  authorisedPayloadBytes: Uint8Array;
}

export interface CoordinatorOptions {
  /** The clock, in milliseconds since the epoch; tests move it. */
  now?: () => number;
}

// ---- tables ----

const STATE_OF_CLOUD: Readonly<Record<string, string>> = Object.freeze({
  created: 'admission_pending',
  validating: 'admission_pending',
  staging: 'staging',
  queued: 'submitted',
  // The store has no "paused": a paused run is a cloud state on a submitted or running record.
  planning: 'cloud_running',
  running: 'cloud_running',
  awaiting_input: 'cloud_running',
  awaiting_approval: 'awaiting_approval',
  verifying: 'cloud_running',
  rework_required: 'cloud_running',
  result_ready: 'result_ready',
  delivered: 'result_ready',
  completed: 'result_ready',
  admission_rejected: 'failed',
  approval_rejected: 'failed',
  failed: 'failed',
  cancelled: 'cancelled',
  expired: 'expired',
});

const RANK: Readonly<Record<string, number>> = Object.freeze({
  local_created: 0,
  admission_pending: 1,
  admitted: 2,
  staging: 3,
  submitted: 4,
  cloud_running: 5,
  awaiting_approval: 5,
  paused: 5,
  result_ready: 6,
  downloaded: 7,
  acknowledged: 8,
  failed: 99,
  cancelled: 99,
  expired: 99,
  reconciliation_required: -1,
});

/** The local state a cloud run state maps to, or undefined (unknown, or "paused"). */
export function localStateOf(cloudState: unknown): string | undefined {
  if (typeof cloudState !== 'string' || !Object.prototype.hasOwnProperty.call(STATE_OF_CLOUD, cloudState))
    return undefined;
  return STATE_OF_CLOUD[cloudState];
}

const TASK_IN_ENVELOPE: ReadonlySet<string> = new Set([
  'copilot.propose_runtime_task',
  'legal.research',
  'citation.verify_research_result',
  'matter.intelligence.analyze',
]);

const CITATION_CAPABILITIES = Object.freeze([
  'legal_source.resolve_citation@1',
  'legal_source.verification_evidence@1',
]);

const RETRY_BASE_MS = 1_000;
const RETRY_CAP_MS = 60_000;

/** Delay before retryable failure number n: 1, 2, 4 … 32 s, then 60 s. */
export function retryDelayMs(n: number): number {
  return Math.min(RETRY_CAP_MS, RETRY_BASE_MS * 2 ** Math.min(Math.max(n, 1) - 1, 6));
}

// ---- helpers ----

const encoder = new TextEncoder();

function fail(code: string): never {
  throw new Error(code);
}

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function own(value: JsonObject, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(value, key) ? value[key] : undefined;
}

/** The error as a CloudError: its own code and reference when it carries them, else unknown. */
export function reduceToCloudError(error: unknown): CloudError {
  if (isObject(error) || error instanceof Error) {
    const record = error as unknown as JsonObject;
    if (typeof record.code === 'string' && typeof record.errorReference === 'string') {
      return {
        code: record.code as CloudError['code'],
        retryable: record.retryable === true,
        errorReference: record.errorReference,
      };
    }
  }
  return { code: 'invalid_response', retryable: false, errorReference: 'error:cloud:unknown' };
}

/** The upload envelope: manifest and payload, and the task for the task types that carry it. */
export function uploadEnvelope(context: { manifest: unknown; payload: unknown }, task?: unknown): UploadEnvelope {
  const envelope: UploadEnvelope = { manifest: context.manifest, payload: context.payload };
  const taskType = isObject(task) ? task.taskType : undefined;
  if (typeof taskType === 'string' && (TASK_IN_ENVELOPE.has(taskType) || taskType.startsWith('controlled_drafting.'))) {
    envelope.task = task;
  }
  return envelope;
}

/** The canonical UTF-8 bytes of the envelope and their digest (the run's payload hash). */
async function envelopeBytes(envelope: UploadEnvelope): Promise<{ bytes: Uint8Array; digest: string }> {
  const bytes = encoder.encode(pageCanonicalJson(envelope));
  return { bytes, digest: await bytesDigest(bytes) };
}

function sameSet(a: unknown, b: readonly string[]): boolean {
  if (!Array.isArray(a)) return false;
  const left = new Set(a);
  const right = new Set(b);
  return left.size === right.size && [...left].every((value) => right.has(value as string));
}

/** A progress cursor as a number: null when it is not a decimal integer text. */
function cursorNumber(cursor: unknown): number | null {
  if (typeof cursor !== 'string' || !/^[0-9]+$/.test(cursor)) return null;
  const value = Number(cursor);
  return Number.isSafeInteger(value) ? value : null;
}

function storedCursor(record: RunOutboxRecord): number {
  return cursorNumber(record.progressCursor) ?? 0;
}

function keep<T>(value: T | null | undefined): T | undefined {
  return value === null ? undefined : value;
}

/** The in-memory progress of `from` on a freshly read record. */
function carry(fresh: RunOutboxRecord, from: CoordinatedRecord): CoordinatedRecord {
  const next: CoordinatedRecord = { ...fresh };
  if (from.progressEvents !== undefined) next.progressEvents = from.progressEvents;
  if (from.progressSummary !== undefined) next.progressSummary = from.progressSummary;
  return next;
}

function eventKey(event: ProgressEvent): string {
  return `${event.runId}\u0000${event.sequence}`;
}

/** The newest kept events with the new ones merged in, by sequence. */
export function mergeProgressEvents(kept: readonly ProgressEvent[], added: readonly ProgressEvent[]): ProgressEvent[] {
  const byKey = new Map<string, ProgressEvent>();
  for (const event of kept) byKey.set(eventKey(event), event);
  for (const event of added) byKey.set(eventKey(event), event);
  const merged = [...byKey.values()].sort((a, b) => a.sequence - b.sequence);
  return merged.slice(Math.max(0, merged.length - KEPT_PROGRESS_EVENTS));
}

function nonNegativeInteger(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** Folds events into the summary: the largest usage, cost (first currency), sources and time. */
export function foldProgressSummary(
  summary: ProgressSummary | undefined,
  events: readonly ProgressEvent[],
): ProgressSummary {
  const next: ProgressSummary = { ...summary };
  for (const event of events) {
    const tokens = event.tokenUsage;
    if (
      isObject(tokens) &&
      nonNegativeInteger(tokens.total) &&
      (next.tokens === undefined || tokens.total > next.tokens.total)
    ) {
      next.tokens = { input: tokens.input as number, output: tokens.output as number, total: tokens.total };
    }
    const cost = event.cost;
    if (isObject(cost) && nonNegativeInteger(cost.micros) && typeof cost.currency === 'string') {
      if (next.cost === undefined) next.cost = { micros: cost.micros, currency: cost.currency };
      else if (cost.currency === next.cost.currency && cost.micros > next.cost.micros) {
        next.cost = { micros: cost.micros, currency: cost.currency };
      }
    }
    if (
      nonNegativeInteger(event.sourceCount) &&
      (next.sourceCount === undefined || event.sourceCount > next.sourceCount)
    ) {
      next.sourceCount = event.sourceCount;
    }
    if (nonNegativeInteger(event.elapsedMs) && (next.elapsedMs === undefined || event.elapsedMs > next.elapsedMs)) {
      next.elapsedMs = event.elapsedMs;
    }
  }
  return next;
}

/**
 * The new events of a progress page, in sequence order, after the page's checks: the page is
 * this run's, every event's cursor reads as its sequence, and a sequence seen twice (in the page
 * or among the kept events) carries the same content.
 */
export function newProgressEvents(record: CoordinatedRecord, page: JsonObject): ProgressEvent[] {
  const runId = record.cloudRunId;
  if (page.runId !== runId || !Array.isArray(page.events)) fail('progress_run_mismatch');
  // Canonical texts are written only for a sequence seen twice, the rare case.
  const seen = new Map<number, JsonObject>();
  for (const event of record.progressEvents ?? []) {
    if (event.runId === runId) seen.set(event.sequence, event);
  }
  const keptSequences = new Set(seen.keys());
  const fresh = new Map<number, ProgressEvent>();
  for (const value of page.events as unknown[]) {
    if (!isObject(value)) fail('progress_event_order_invalid');
    // An event of another run would move this one.
    if (value.runId !== runId) fail('progress_run_mismatch');
    const sequence = value.sequence;
    if (
      typeof sequence !== 'number' ||
      !Number.isSafeInteger(sequence) ||
      sequence < 1 ||
      cursorNumber(value.cursor) !== sequence
    ) {
      fail('progress_event_order_invalid');
    }
    const prior = seen.get(sequence);
    if (prior !== undefined && prior !== value && pageCanonicalJson(prior) !== pageCanonicalJson(value)) {
      fail('progress_event_conflict');
    }
    seen.set(sequence, value);
    if (!keptSequences.has(sequence)) fresh.set(sequence, value as ProgressEvent);
  }
  const cursor = storedCursor(record);
  return [...fresh.values()].filter((event) => event.sequence > cursor).sort((a, b) => a.sequence - b.sequence);
}

interface RemoteState {
  target: string | undefined;
  cloudState?: string;
  cloudRevision?: number;
  progressCursor?: string;
  resultReference?: string;
  resultHash?: string;
  resultRunId?: string;
}

// ---- the coordinator ----

export class RuntimeTaskCoordinator {
  private readonly outbox: RunOutbox;
  private readonly client: RuntimeRunClient;
  private readonly gate: RedactionGateLike;
  private readonly desktopVersion: string;
  private readonly now: () => number;

  constructor(
    bridge: RunOutbox,
    client: RuntimeRunClient,
    gate: RedactionGateLike,
    desktopVersion: string = DESKTOP_VERSION,
    options: CoordinatorOptions = {},
  ) {
    this.outbox = bridge;
    this.client = client;
    this.gate = gate;
    this.desktopVersion = desktopVersion;
    this.now = options.now ?? (() => Date.now());
  }

  // ---- writes ----

  private frame(record: RunOutboxRecord, key: string) {
    const step = `${record.desktopRequestId}:${key}@${record.revision}`;
    return {
      desktopRequestId: record.desktopRequestId,
      matterId: record.matterId,
      expectedRevision: record.revision,
      correlationId: record.desktopRequestId,
      causationId: step,
      idempotencyKey: step,
    };
  }

  private async move(
    record: CoordinatedRecord,
    target: string,
    key: string,
    fields: Partial<TransitionRunOutboxInput> = {},
  ): Promise<CoordinatedRecord> {
    const fresh = await this.outbox.transition({ ...fields, ...this.frame(record, key), target });
    return carry(fresh, record);
  }

  private async note(
    record: CoordinatedRecord,
    key: string,
    fields: Partial<UpdateRunOutboxInput> = {},
    incrementRetry = false,
  ): Promise<CoordinatedRecord> {
    const fresh = await this.outbox.update({ ...fields, ...this.frame(record, key), incrementRetry });
    return carry(fresh, record);
  }

  /** Records a failure: failed when it cannot be retried, else a retry due after the back-off. */
  private async defer(record: CoordinatedRecord, phase: string, error: unknown): Promise<CoordinatedRecord> {
    const cloud = reduceToCloudError(error);
    const errorReference = cloud.errorReference;
    if (!cloud.retryable) return this.move(record, 'failed', `${phase}:non-retryable`, { errorReference });
    const n = record.retryCount + 1;
    const base = parseInstant(record.updatedAt) ?? this.now();
    const nextAttemptAt = new Date(base + retryDelayMs(n)).toISOString();
    let current = await this.note(record, `${phase}:retry:${n}`, { nextAttemptAt, errorReference }, true);
    if (current.state !== 'reconciliation_required') {
      // The move carries the due time: a transition without one would clear it.
      current = await this.move(current, 'reconciliation_required', `reconcile:${errorReference}`, {
        errorReference,
        nextAttemptAt,
      });
    }
    return current;
  }

  // ---- context ----

  private async checkIntegrity(context: AssembledContext): Promise<void> {
    const manifest = context.manifest as unknown as JsonObject;
    if ((await pageDigest(context.payload)) !== manifest.payloadDigest) fail('context_digest_mismatch');
    if ((await digestWithout(manifest, ['manifestDigest'])) !== manifest.manifestDigest)
      fail('context_digest_mismatch');
  }

  async create(
    request: ContextAssemblyRequest,
    task: RuntimeTask | ((context: AssembledContext) => Promise<RuntimeTask>),
  ): Promise<{ record: CoordinatedRecord; context: AssembledContext; task: RuntimeTask }> {
    const context = await this.outbox.assemble(request);
    if (!isObject(context) || !isObject(context.manifest) || !isObject(context.payload))
      fail('context_digest_mismatch');
    await this.checkIntegrity(context);
    const manifest = context.manifest;
    if (
      manifest.runId !== request.runId ||
      manifest.desktopRequestId !== request.desktopRequestId ||
      manifest.matterReference !== request.matterId
    ) {
      fail('assembled_context_binding_mismatch');
    }
    const built = typeof task === 'function' ? await task(context) : task;
    const { digest: payloadHash } = await envelopeBytes(uploadEnvelope(context, built));
    if (built.taskType === 'runtime.conformance') {
      const references = Array.isArray(built.inputReferences) ? (built.inputReferences as unknown[]) : [];
      const bound = references.filter((reference) => isObject(reference) && reference.kind === 'conformance_input');
      if (bound.length !== 1 || (bound[0] as JsonObject).digest !== payloadHash)
        fail('conformance_input_must_bind_envelope');
    }
    const record = await this.outbox.create({
      desktopRequestId: request.desktopRequestId,
      matterId: request.matterId,
      taskHash: await pageDigest(built),
      contextHash: manifest.manifestDigest,
      payloadHash,
      inputRevisions: manifest.inputRevisions,
      task: built,
      context: manifest,
      payload: context.payload,
      correlationId: request.runId,
      causationId: request.desktopRequestId,
      idempotencyKey: `${request.desktopRequestId}:create`,
    });
    return { record, context, task: built };
  }

  // ---- negotiation and egress ----

  private async negotiate(record: RunOutboxRecord, taskType: string, taskVersion: string): Promise<JsonObject> {
    const capabilities = taskType === 'citation.verify_research_result' ? [...CITATION_CAPABILITIES] : [];
    const result = await this.client.negotiate({
      supportedVersions: [1],
      supportedWorkflowVersions: { [taskType]: [taskVersion] },
      contextManifestVersions: [1],
      toolCapabilities: capabilities,
      requiredToolCapabilities: capabilities,
      taskType,
      taskVersion,
      artefactFormats: ['application/json'],
      desktopVersion: this.desktopVersion,
      acceptedDeprecatedFeatures: [],
      desktopRequestId: record.desktopRequestId,
    });
    const receipt = result.negotiationReceipt;
    const workflows = result.selectedWorkflowVersions;
    if (
      result.selectedVersion !== 1 ||
      !isObject(workflows) ||
      own(workflows, taskType) !== taskVersion ||
      result.contextManifestVersion !== 1 ||
      result.artefactFormat !== 'application/json' ||
      !sameSet(result.enabledToolCapabilities, capabilities) ||
      !isObject(receipt) ||
      receipt.desktopRequestId !== record.desktopRequestId ||
      receipt.capabilityDigest !== result.capabilityDigest ||
      !sameSet(receipt.requiredToolCapabilities, capabilities)
    ) {
      fail('incompatible_negotiation');
    }
    return receipt;
  }

  private storeReceipt(record: CoordinatedRecord, receipt: JsonObject): Promise<CoordinatedRecord> {
    return this.note(record, `negotiation:${String(receipt.receiptId)}`, { negotiationReceipt: receipt });
  }

  async prepareEgress(
    record: CoordinatedRecord,
    input: JsonObject,
    context: AssembledContext,
    task?: RuntimeTask,
  ): Promise<PreparedEgress> {
    if (!isObject(context) || !isObject(context.manifest) || !isObject(context.payload))
      fail('outbox_context_binding_mismatch');
    // The integrity check also binds the payload to the manifest's payload digest.
    await this.checkIntegrity(context);
    const manifest = context.manifest;
    const envelope = uploadEnvelope(context, task);
    const { bytes: envelopeText, digest: envelopeDigest } = await envelopeBytes(envelope);
    if (
      manifest.desktopRequestId !== record.desktopRequestId ||
      manifest.matterReference !== record.matterId ||
      manifest.manifestDigest !== record.contextHash ||
      envelopeDigest !== record.payloadHash ||
      (task !== undefined && (await pageDigest(task)) !== record.taskHash)
    ) {
      fail('outbox_context_binding_mismatch');
    }
    const payload = isObject(input?.payload) ? input.payload : {};
    if (payload.payloadHash !== record.payloadHash) fail('egress_payload_mismatch');

    let current = record;
    if (current.state === 'local_created') current = await this.move(current, 'admission_pending', 'prepare');

    try {
      const receipt = await this.negotiate(current, task?.taskType ?? 'runtime.conformance', task?.taskVersion ?? '1');
      const stored = current.negotiationReceipt;
      if (!isObject(stored) || stored.receiptDigest !== receipt.receiptDigest)
        current = await this.storeReceipt(current, receipt);

      const decision = await this.client.evaluateEgress(input);
      if (decision.originalPayloadHash !== record.payloadHash) fail('egress_decision_original_mismatch');
      if (decision.outcome !== 'allow' && decision.outcome !== 'allow_with_redaction') fail('egress_not_authorised');
      const authorisedPayloadBytes =
        decision.outcome === 'allow_with_redaction' ? await this.gate.apply(envelope, decision) : envelopeText;
      const authorised =
        authorisedPayloadBytes === envelopeText ? envelopeDigest : await bytesDigest(authorisedPayloadBytes);
      if (authorised !== decision.authorisedPayloadHash) fail('redaction_hash_mismatch');
      if (decision.outcome === 'allow' && decision.authorisedPayloadHash !== record.payloadHash) {
        fail('egress_decision_payload_mismatch');
      }
      return { record: current, decision, input, authorisedPayloadBytes };
    } catch (error) {
      await this.defer(current, 'egress', error);
      throw error;
    }
  }

  // ---- admission and staging ----

  async admit(record: CoordinatedRecord, task: RuntimeTask, prepared: PreparedEgress): Promise<CoordinatedRecord> {
    if (record.state === 'reconciliation_required') return this.reconcile(record);
    const decision = prepared.decision;
    if ((await bytesDigest(prepared.authorisedPayloadBytes)) !== decision.authorisedPayloadHash) {
      fail('authorised_payload_mismatch');
    }
    let current = record;
    let answer: JsonObject;
    let receipt: JsonObject;
    try {
      const stored = current.negotiationReceipt;
      if (!isObject(stored) || stored.taskType !== task.taskType || stored.taskVersion !== task.taskVersion) {
        const negotiated = await this.negotiate(current, task.taskType, task.taskVersion);
        current = await this.storeReceipt(current, negotiated);
      }
      if (!isObject(current.negotiationReceipt)) fail('negotiation_receipt_missing');
      receipt = current.negotiationReceipt;
      answer = await this.client.admit({
        protocolVersion: 1,
        desktopRequestId: current.desktopRequestId,
        correlationId: current.desktopRequestId,
        task,
        payloadHash: decision.authorisedPayloadHash,
        egressDecision: decision,
        capabilityDigest: receipt.capabilityDigest,
        negotiationReceipt: receipt,
      });
    } catch (error) {
      return this.defer(current, 'admit', error);
    }
    const runId = String(answer.runId);
    return this.move(current, 'admitted', `admit:${runId}`, {
      cloudRunId: runId,
      cloudState: answer.state as string,
      egressDecisionReference: `egress:${String(decision.decisionDigest)}`,
      egressDecisionHash: decision.decisionDigest as string,
      authorisedPayloadHash: decision.authorisedPayloadHash as string,
    });
  }

  private submitted(record: CoordinatedRecord, answer: JsonObject): Promise<CoordinatedRecord> {
    return this.move(record, 'submitted', `submit:${String(answer.inputReference)}`, {
      stagingReference: answer.inputReference as string,
      stagingHash: answer.inputHash as string,
      cloudState: answer.state as string,
      cloudRevision: answer.cloudRevision as number,
    });
  }

  async stageAndSubmit(record: CoordinatedRecord, prepared: PreparedEgress): Promise<CoordinatedRecord> {
    if ((record.state !== 'admitted' && record.state !== 'staging') || !record.cloudRunId) fail('run_not_admitted');
    const bytes = prepared.authorisedPayloadBytes;
    if ((await bytesDigest(bytes)) !== record.authorisedPayloadHash) fail('authorised_payload_mismatch');
    let current = record;
    if (current.state === 'admitted') current = await this.move(current, 'staging', 'stage');
    let answer: JsonObject;
    try {
      answer = await this.client.uploadInput(current.cloudRunId as string, bytes);
      if (answer.inputHash !== current.authorisedPayloadHash) fail('staging_hash_mismatch');
    } catch (error) {
      return this.defer(current, 'submit', error);
    }
    return this.submitted(current, answer);
  }

  async resumeStaging(recovered: {
    record: CoordinatedRecord;
    context: AssembledContext;
    task?: unknown;
  }): Promise<CoordinatedRecord> {
    const record = recovered.record;
    if (!record.cloudRunId || !['admitted', 'staging', 'reconciliation_required'].includes(record.state)) {
      fail('staging_resume_not_permitted');
    }
    if (!record.authorisedPayloadHash || typeof this.client.resumeStaging !== 'function')
      fail('staging_recovery_unavailable');
    // A redacted upload cannot be rebuilt from the stored context: it ends here.
    const { bytes, digest } = await envelopeBytes(uploadEnvelope(recovered.context, recovered.task ?? undefined));
    if (digest !== record.authorisedPayloadHash) fail('persisted_staging_payload_mismatch');
    let current = record;
    if (current.state === 'admitted') current = await this.move(current, 'staging', 'stage');
    const runId = current.cloudRunId as string;
    let answer: JsonObject;
    try {
      answer = await this.client.resumeStaging(runId);
      if (answer.runId !== runId) fail('staging_run_mismatch');
      if (answer.uploadRequired === true) answer = await this.client.uploadInput(runId, bytes);
      if (
        answer.runId !== runId ||
        answer.state !== 'queued' ||
        typeof answer.inputReference !== 'string' ||
        answer.inputHash !== current.authorisedPayloadHash
      ) {
        fail('staging_recovery_mismatch');
      }
    } catch (error) {
      return this.defer(current, 'submit', error);
    }
    return this.submitted(current, answer);
  }

  // ---- the Runtime's view of the run ----

  /**
   * Writes a state the Runtime reported. The local state never goes backwards and a finished run
   * never moves again: such a state only updates the fields. From reconciliation_required any
   * mapped state is entered.
   */
  private async applyRemote(record: CoordinatedRecord, remote: RemoteState): Promise<CoordinatedRecord> {
    const fields = {
      cloudState: remote.cloudState,
      cloudRevision: remote.cloudRevision,
      progressCursor: remote.progressCursor,
      resultReference: remote.resultReference,
      resultHash: remote.resultHash,
      resultRunId: remote.resultRunId,
    };
    const target = remote.target;
    const current = record.state;
    const fieldsOnly =
      target === undefined ||
      target === current ||
      TERMINAL_STATES.has(current) ||
      (current !== 'reconciliation_required' && RANK[target] < RANK[current]);
    if (fieldsOnly) {
      // The store refuses a cloud revision below the stored one on an update; the Runtime's
      // event sequences and its run revisions need not be one counter, so a lower one is left
      // out rather than failing the run.
      const cloudRevision =
        fields.cloudRevision !== undefined &&
        record.cloudRevision !== null &&
        fields.cloudRevision < record.cloudRevision
          ? undefined
          : fields.cloudRevision;
      const key = `progress:${remote.cloudRevision ?? remote.progressCursor ?? remote.cloudState}`;
      return this.note(record, key, { ...fields, cloudRevision });
    }
    return this.move(record, target, `remote:${remote.cloudRevision}:${target}`, fields);
  }

  async poll(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    if (!record.cloudRunId) {
      return this.move(record, 'reconciliation_required', 'reconcile:error:cloud:missing-run', {
        errorReference: 'error:cloud:missing-run',
      });
    }
    let current = record;
    try {
      const page = await this.client.progress(record.cloudRunId, keep(record.progressCursor));
      const added = newProgressEvents(record, page);
      for (const event of added) {
        current = await this.applyRemote(current, {
          target: localStateOf(event.state),
          cloudState: typeof event.state === 'string' ? event.state : undefined,
          progressCursor: event.cursor,
          cloudRevision: event.sequence,
        });
      }
      const nextCursor = typeof page.nextCursor === 'string' ? page.nextCursor : added[added.length - 1]?.cursor;
      if (nextCursor !== undefined && nextCursor !== current.progressCursor) {
        const value = cursorNumber(nextCursor);
        if (value === null || value < storedCursor(current)) fail('progress_cursor_regression');
        current = await this.note(current, `cursor:${nextCursor}`, { progressCursor: nextCursor });
      }
      current = {
        ...current,
        progressEvents: mergeProgressEvents(record.progressEvents ?? [], added),
        progressSummary: foldProgressSummary(record.progressSummary, added),
      };
      if (current.state === 'result_ready' && (!current.resultReference || !current.resultHash)) {
        current = await this.reconcile(current);
      }
      return current;
    } catch (error) {
      return this.defer(current, 'poll', error);
    }
  }

  async reconcile(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    if (!record.cloudRunId) {
      const found = await this.client.reconcileAdmission(record.desktopRequestId);
      if (!found.found) {
        if (record.state !== 'reconciliation_required') return record;
        return record.cancellationRequested
          ? this.move(record, 'cancelled', 'cancel-confirmed-absent')
          : this.move(record, 'admission_pending', 'admission-absent');
      }
      let target = localStateOf(found.state);
      if (target === undefined || target === 'staging') target = 'admitted';
      // Admission binds the egress decision to the run, and this record holds none (it never
      // saw the admission answer): the run goes back to admission, where `admit` sends the
      // request again and the Runtime's duplicate answer admits it with the binding.
      if (target === 'admitted') target = 'admission_pending';
      return this.move(record, target, `admission-found:${String(found.runId)}`, {
        cloudRunId: found.runId,
        cloudState: found.state,
        cloudRevision: found.revision,
      });
    }
    const answer = await this.client.reconcile(record.cloudRunId);
    const references = Array.isArray(answer.resultReferences) ? answer.resultReferences : [];
    const reference = isObject(answer.deliverableReference)
      ? answer.deliverableReference
      : isObject(references[0])
        ? (references[0] as JsonObject)
        : undefined;
    return this.applyRemote(record, {
      target: localStateOf(answer.state),
      cloudState: answer.state as string,
      cloudRevision: answer.revision as number,
      progressCursor: keep(record.progressCursor),
      ...(reference
        ? {
            resultReference: reference.referenceId as string,
            resultHash: reference.digest as string,
            resultRunId: record.cloudRunId,
          }
        : {}),
    });
  }

  async cancel(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    if (record.state === 'local_created' && !record.cloudRunId) {
      return this.move(record, 'cancelled', 'cancelled-before-admission', { cancellationRequested: true });
    }
    let current = record;
    if (current.state !== 'reconciliation_required') {
      current = await this.move(current, 'reconciliation_required', 'cancel-request', { cancellationRequested: true });
    }
    if (!current.cloudRunId)
      return this.move(current, 'cancelled', 'cancelled-offline', { cancellationRequested: true });
    try {
      await this.client.cancel(current.cloudRunId);
    } catch {
      return this.reconcile(current);
    }
    return this.move(current, 'cancelled', 'cancelled');
  }

  async pause(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    if (
      !record.cloudRunId ||
      (record.state !== 'submitted' && record.state !== 'cloud_running') ||
      record.cloudState === 'paused'
    ) {
      fail('run_not_pausable');
    }
    if (typeof this.client.pause !== 'function') fail('run_pause_unsupported');
    await this.client.pause(record.cloudRunId);
    // The store keeps no "paused" state: a paused run is its cloud state, the local state kept.
    return this.note(record, `pause:${record.cloudRunId}`, { cloudState: 'paused' });
  }

  async resume(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    if (!record.cloudRunId || record.cloudState !== 'paused') fail('run_not_resumable');
    if (typeof this.client.resume !== 'function') fail('run_resume_unsupported');
    await this.client.resume(record.cloudRunId);
    return this.note(record, `resume:${record.cloudRunId}`, { cloudState: 'queued' });
  }

  async retry(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    if (record.state !== 'reconciliation_required') fail('run_retry_not_permitted');
    const due = record.nextAttemptAt === null ? null : parseInstant(record.nextAttemptAt);
    if (due !== null && due > this.now()) fail('run_retry_not_due');
    return this.reconcile(record);
  }

  // ---- result ----

  async download(record: CoordinatedRecord): Promise<{ bytes: Uint8Array; record: CoordinatedRecord }> {
    if (
      !['result_ready', 'downloaded', 'acknowledged'].includes(record.state) ||
      !record.cloudRunId ||
      !record.resultReference ||
      !record.resultHash ||
      record.resultRunId !== record.cloudRunId
    ) {
      fail('result_not_ready');
    }
    const bytes = await this.client.download(record.cloudRunId, record.resultReference);
    const digest = await bytesDigest(bytes);
    if (digest !== record.resultHash) {
      // A finished run cannot move again; the bytes are refused all the same.
      if (!TERMINAL_STATES.has(record.state)) {
        await this.move(record, 'reconciliation_required', 'reconcile:error:result:hash-mismatch', {
          errorReference: 'error:result:hash-mismatch',
        });
      }
      fail('result_hash_mismatch');
    }
    const current = await this.outbox.current(record.matterId, record.inputRevisions);
    const stale = (await pageDigest(current)) !== (await pageDigest(record.inputRevisions));
    if (record.state !== 'result_ready') {
      if (stale) fail('result_stale');
      return { bytes, record };
    }
    return {
      bytes,
      record: await this.move(record, 'downloaded', `download:${digest}`, { resultHash: digest, stale }),
    };
  }

  verify(record: CoordinatedRecord): boolean {
    return (
      record.state === 'downloaded' &&
      Boolean(record.resultHash) &&
      !record.stale &&
      record.resultRunId === record.cloudRunId
    );
  }

  async acknowledge(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    if (
      record.state === 'acknowledged' &&
      record.acknowledgementReference === record.resultReference &&
      record.acknowledgementHash === record.resultHash &&
      record.resultRunId === record.cloudRunId
    ) {
      return record;
    }
    if (!this.verify(record) || !record.cloudRunId || !record.resultReference || !record.resultHash) {
      fail('acknowledgement_not_verified');
    }
    let current = record;
    try {
      await this.client.acknowledge(record.cloudRunId, {
        referenceId: record.resultReference,
        kind: 'delivery_acknowledgement',
        digest: record.resultHash,
      });
    } catch {
      current = await this.reconcile(record);
      if (current.cloudState !== 'completed') return current;
    }
    return this.move(current, 'acknowledged', `ack:${record.resultReference}:${record.resultHash}`, {
      acknowledgementReference: record.resultReference,
      acknowledgementHash: record.resultHash,
    });
  }

  // ---- recovery ----

  recoverTask(matterId: string, taskType: string): Promise<RecoveredRunTask | null> {
    if (typeof this.outbox.recoverTask !== 'function')
      return Promise.reject(new Error('runtime_task_recovery_unavailable'));
    return this.outbox.recoverTask(matterId, taskType);
  }

  recoverControlled(matterId: string): Promise<RecoveredRunTask | null> {
    if (typeof this.outbox.recoverControlled !== 'function') {
      return Promise.reject(new Error('controlled_drafting_recovery_unavailable'));
    }
    return this.outbox.recoverControlled(matterId);
  }
}
