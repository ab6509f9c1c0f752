// The page's door to the native run outbox and context commands.
//
// One method per command, each over the timed invoke. Inputs go to the native readers under the
// names those readers take, exactly the members each command knows and nothing else (unset
// members are left out, the readers' "absent"); the three writes read the record back, so every
// write answers the record as stored with its new revision. A native failure keeps its `code` and
// `details` beside its message, so a store refusal (a revision conflict with `currentRevision`,
// an invalid transition with `from` and `to`) reaches the coordinator's caller as the store said.
import { invokeNamedCommand, type NativeCommand } from '../desktopBridge';
import { NativeCommandFailure, isNativeFailureRecord, normalizeNativeError } from '../desktop/nativeFailure';
import type { NativeFailureRecord } from '../desktop/nativeFailure';

export type OutboxInvoke = (command: NativeCommand, args: Record<string, unknown>) => Promise<unknown>;

export type RunOutboxState =
  | 'local_created'
  | 'admission_pending'
  | 'admitted'
  | 'staging'
  | 'submitted'
  | 'cloud_running'
  | 'awaiting_approval'
  | 'result_ready'
  | 'downloaded'
  | 'acknowledged'
  | 'reconciliation_required'
  | 'failed'
  | 'cancelled'
  | 'expired';

export const TERMINAL_STATES: ReadonlySet<string> = new Set(['acknowledged', 'failed', 'cancelled', 'expired']);

export interface ArtifactReference {
  referenceId: string;
  kind: string;
  digest: string;
  mediaType?: string;
}

export interface InputRevision {
  entityType: string;
  entityId: string;
  revision: number;
  versionReference?: ArtifactReference;
}

type Json = unknown;

/** One run as `get_run_outbox` answers it: 30 members, absent values as null. */
export interface RunOutboxRecord {
  desktopRequestId: string;
  matterId: string;
  taskHash: string;
  contextHash: string;
  payloadHash: string;
  inputRevisions: InputRevision[];
  state: RunOutboxState;
  revision: number;
  cloudRunId: string | null;
  cloudState: string | null;
  cloudRevision: number | null;
  progressCursor: string | null;
  stagingReference: string | null;
  stagingHash: string | null;
  resultReference: string | null;
  resultHash: string | null;
  resultRunId: string | null;
  egressDecisionReference: string | null;
  egressDecisionHash: string | null;
  authorisedPayloadHash: string | null;
  retryCount: number;
  nextAttemptAt: string | null;
  cancellationRequested: boolean;
  stale: boolean;
  errorReference: string | null;
  acknowledgementReference: string | null;
  acknowledgementHash: string | null;
  negotiationReceipt: Json;
  createdAt: string;
  updatedAt: string;
}

export interface CreateRunOutboxInput {
  desktopRequestId: string;
  matterId: string;
  taskHash: string;
  contextHash: string;
  payloadHash: string;
  inputRevisions: Json;
  task: Json;
  context: Json;
  payload: Json;
  correlationId: string;
  causationId: string;
  idempotencyKey: string;
}

interface WriteFrame {
  desktopRequestId: string;
  matterId: string;
  expectedRevision: number;
  correlationId: string;
  causationId: string;
  idempotencyKey: string;
}

export interface UpdateRunOutboxInput extends WriteFrame {
  cloudState?: string | null;
  cloudRevision?: number | null;
  progressCursor?: string | null;
  incrementRetry: boolean;
  nextAttemptAt?: string | null;
  errorReference?: string | null;
  resultReference?: string | null;
  resultHash?: string | null;
  resultRunId?: string | null;
  negotiationReceipt?: Json;
}

export interface TransitionRunOutboxInput extends WriteFrame {
  target: string;
  cloudRunId?: string | null;
  cloudState?: string | null;
  cloudRevision?: number | null;
  progressCursor?: string | null;
  stagingReference?: string | null;
  stagingHash?: string | null;
  resultReference?: string | null;
  resultHash?: string | null;
  resultRunId?: string | null;
  egressDecisionReference?: string | null;
  egressDecisionHash?: string | null;
  authorisedPayloadHash?: string | null;
  acknowledgementReference?: string | null;
  acknowledgementHash?: string | null;
  negotiationReceipt?: Json;
  nextAttemptAt?: string | null;
  cancellationRequested?: boolean | null;
  stale?: boolean | null;
  errorReference?: string | null;
}

// The members each native reader knows, in its declaration order.
export const CREATE_MEMBERS = Object.freeze([
  'desktopRequestId',
  'matterId',
  'taskHash',
  'contextHash',
  'payloadHash',
  'inputRevisions',
  'task',
  'context',
  'payload',
  'correlationId',
  'causationId',
  'idempotencyKey',
] as const);

export const UPDATE_MEMBERS = Object.freeze([
  'desktopRequestId',
  'matterId',
  'expectedRevision',
  'correlationId',
  'causationId',
  'idempotencyKey',
  'cloudState',
  'cloudRevision',
  'progressCursor',
  'incrementRetry',
  'nextAttemptAt',
  'errorReference',
  'resultReference',
  'resultHash',
  'resultRunId',
  'negotiationReceipt',
] as const);

export const TRANSITION_MEMBERS = Object.freeze([
  'desktopRequestId',
  'matterId',
  'expectedRevision',
  'target',
  'correlationId',
  'causationId',
  'idempotencyKey',
  'cloudRunId',
  'cloudState',
  'cloudRevision',
  'progressCursor',
  'stagingReference',
  'stagingHash',
  'resultReference',
  'resultHash',
  'resultRunId',
  'egressDecisionReference',
  'egressDecisionHash',
  'authorisedPayloadHash',
  'acknowledgementReference',
  'acknowledgementHash',
  'negotiationReceipt',
  'nextAttemptAt',
  'cancellationRequested',
  'stale',
  'errorReference',
] as const);

export interface DocumentSelection {
  documentVersionId: string;
  sourceHash: string;
  startPage: number;
  endPage: number;
  policy: Record<string, unknown>;
  spanOrdinals?: number[] | null;
  anchorIds?: string[] | null;
  extractionGenerationId?: string | null;
  extractionCompletionDigest?: string | null;
}

export interface EntitySelection {
  entityType: string;
  entityId: string;
  revision: number;
  policy: Record<string, unknown>;
}

export interface ContextAssemblyRequest {
  protocolVersion: 1;
  runId: string;
  desktopRequestId: string;
  matterId: string;
  documents: DocumentSelection[];
  entities: EntitySelection[];
  limits: { maxItems: number; minItems: number; maxBytes: number; maxTokens: number };
}

export interface ContextManifestItem {
  itemId: string;
  referenceId: string;
  digest: string;
  tokenEstimate: number;
  policy: Record<string, unknown>;
}

export interface ContextManifest {
  protocolVersion: 1;
  manifestVersion: 1;
  runId: string;
  desktopRequestId: string;
  matterReference: string;
  inputRevisions: InputRevision[];
  items: ContextManifestItem[];
  omissions: Array<{ itemId: string; reason: string }>;
  conflicts: Array<{ conflictId: string; itemIds: string[]; reason: string }>;
  payloadDigest: string;
  manifestDigest: string;
}

export interface ContextPayload {
  items: Array<{ itemId: string; content: string }>;
}

export interface AssembledContext {
  manifest: ContextManifest;
  payload: ContextPayload;
  omissions: ContextManifest['omissions'];
  conflicts: ContextManifest['conflicts'];
}

export interface RecoveredRunTask {
  record: RunOutboxRecord;
  task: Json;
  context: AssembledContext;
}

/** A native command failure with the store's own code and details kept beside the message. */
export class RunOutboxFailure extends NativeCommandFailure {
  readonly command: string;
  readonly code: string;
  readonly details: Record<string, unknown>;

  constructor(command: string, failure: NativeFailureRecord) {
    super(failure);
    this.name = 'RunOutboxFailure';
    this.command = command;
    this.code = failure.code;
    this.details = failure.details;
  }
}

export function isRunOutboxFailure(value: unknown): value is RunOutboxFailure {
  return value instanceof RunOutboxFailure;
}

/** Exactly the named members that are set; null and undefined are the readers' "absent". */
function pickSet(input: object, members: readonly string[], keepNull: boolean): Record<string, unknown> {
  const source = input as Record<string, unknown>;
  const picked: Record<string, unknown> = {};
  for (const member of members) {
    if (!Object.prototype.hasOwnProperty.call(source, member)) continue;
    const value = source[member];
    if (value === undefined || (value === null && !keepNull)) continue;
    picked[member] = value;
  }
  return picked;
}

export class RunOutboxBridge {
  readonly workspacePath: string;
  private readonly invoke: OutboxInvoke;

  constructor(workspacePath: string, invoke: OutboxInvoke = (command, args) => invokeNamedCommand(command, args)) {
    this.workspacePath = workspacePath;
    this.invoke = invoke;
  }

  private async call<T>(command: NativeCommand, args: Record<string, unknown>): Promise<T> {
    try {
      return (await this.invoke(command, { workspacePath: this.workspacePath, ...args })) as T;
    } catch (failure) {
      if (isNativeFailureRecord(failure)) throw new RunOutboxFailure(command, failure);
      throw normalizeNativeError(failure);
    }
  }

  async create(input: CreateRunOutboxInput): Promise<RunOutboxRecord> {
    // Every creation member is required and its JSON values may be null, so only undefined goes.
    await this.call('create_run_outbox', { input: pickSet(input, CREATE_MEMBERS, true) });
    return this.get(input.desktopRequestId, input.matterId);
  }

  async transition(input: TransitionRunOutboxInput): Promise<RunOutboxRecord> {
    await this.call('transition_run_outbox', { input: pickSet(input, TRANSITION_MEMBERS, false) });
    return this.get(input.desktopRequestId, input.matterId);
  }

  async update(input: UpdateRunOutboxInput): Promise<RunOutboxRecord> {
    await this.call('update_run_outbox', { input: pickSet(input, UPDATE_MEMBERS, false) });
    return this.get(input.desktopRequestId, input.matterId);
  }

  get(desktopRequestId: string, matterId: string): Promise<RunOutboxRecord> {
    return this.call('get_run_outbox', { desktopRequestId, matterId });
  }

  /** Drops a finished run's task, context and payload, keeping its hashes and event log. */
  async purge(desktopRequestId: string, matterId: string): Promise<void> {
    await this.call('purge_run_outbox_private', { desktopRequestId, matterId });
  }

  recoverControlled(matterId: string): Promise<RecoveredRunTask | null> {
    return this.call('recover_controlled_drafting_run', { matterId });
  }

  recoverTask(matterId: string, taskType: string): Promise<RecoveredRunTask | null> {
    return this.call('recover_runtime_task', { matterId, taskType });
  }

  assemble(request: ContextAssemblyRequest): Promise<AssembledContext> {
    return this.call('assemble_local_context', { request });
  }

  current(matterId: string, revisions: InputRevision[]): Promise<InputRevision[]> {
    return this.call('resolve_local_input_revisions', { matterId, revisions });
  }
}
