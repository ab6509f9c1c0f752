// An in-memory stand-in for the native run outbox and context commands, for unit tests and the
// Node benchmark. It answers the host commands the run outbox bridge calls, with the native
// store's rules: strict input members, the transition table and its binding rules, expected
// revisions, one command per idempotency key of a run (a repeat with the same content replays),
// a hash-chained event log, the record's 30 members with the database's UTC text and "Z", and
// failures as native error records. Digests and hashes use the stand-in Runtime's own canonical
// writer, written apart from the page's.
import { createHash } from 'node:crypto';
import { canonicalJson, pageDigest } from '../../../../e2e/support/runtime/canonical.mjs';
import {
  CREATE_MEMBERS,
  TRANSITION_MEMBERS,
  UPDATE_MEMBERS,
  type AssembledContext,
  type ContextAssemblyRequest,
  type InputRevision,
  type RunOutboxRecord,
} from '../../lib/runtime/runOutboxBridge';

type JsonObject = Record<string, unknown>;

export interface NativeErrorRecord {
  version: 1;
  code: string;
  details: Record<string, unknown>;
}

const STATES = [
  'local_created',
  'admission_pending',
  'admitted',
  'staging',
  'submitted',
  'cloud_running',
  'awaiting_approval',
  'result_ready',
  'downloaded',
  'acknowledged',
  'reconciliation_required',
  'failed',
  'cancelled',
  'expired',
];
const TERMINAL = new Set(['acknowledged', 'failed', 'cancelled', 'expired']);
const ALWAYS = ['failed', 'cancelled', 'expired', 'reconciliation_required'];
const FURTHER: Record<string, string[]> = {
  local_created: ['admission_pending'],
  admission_pending: ['admitted'],
  admitted: ['staging'],
  staging: ['submitted'],
  submitted: ['cloud_running', 'awaiting_approval'],
  cloud_running: ['awaiting_approval', 'result_ready'],
  awaiting_approval: ['submitted', 'cloud_running', 'result_ready'],
  result_ready: ['downloaded'],
  downloaded: ['acknowledged'],
  // Back to any working state from admission to the download.
  reconciliation_required: STATES.slice(STATES.indexOf('admission_pending'), STATES.indexOf('downloaded') + 1),
};
// Every target from staging on needs the egress binding stored by admission.
const NEEDS_PERSISTED_BINDING = new Set(STATES.slice(STATES.indexOf('staging'), STATES.indexOf('acknowledged') + 1));

export function isAllowedTransition(from: string, to: string): boolean {
  if (!STATES.includes(from) || !STATES.includes(to) || TERMINAL.has(from)) return false;
  return ALWAYS.includes(to) || (FURTHER[from] ?? []).includes(to);
}

const DIGEST = /^sha256:[0-9a-f]{64}$/;
const JSON_BOUND = 10_000_000;
const EVENT_BOUND = 4096;

function nativeError(code: string, details: Record<string, unknown> = {}): NativeErrorRecord {
  return { version: 1, code, details };
}
const validation = (message: string) => nativeError('VALIDATION_ERROR', { message });

function sha256(text: string): string {
  return 'sha256:' + createHash('sha256').update(text, 'utf8').digest('hex');
}

type MemberType = 'text' | 'integer' | 'boolean' | 'json';
const TYPES: Record<string, MemberType> = {
  expectedRevision: 'integer',
  cloudRevision: 'integer',
  incrementRetry: 'boolean',
  cancellationRequested: 'boolean',
  stale: 'boolean',
  inputRevisions: 'json',
  task: 'json',
  context: 'json',
  payload: 'json',
  negotiationReceipt: 'json',
};
// Members of the two write inputs that are not columns replaced by their value.
const NOT_COLUMNS = new Set([
  ...TRANSITION_MEMBERS.slice(0, 7),
  'incrementRetry',
  'negotiationReceipt',
  'nextAttemptAt',
]);
const REQUIRED_UPDATE = new Set([
  'desktopRequestId',
  'matterId',
  'expectedRevision',
  'correlationId',
  'causationId',
  'idempotencyKey',
  'incrementRetry',
]);
const REQUIRED_TRANSITION = new Set([
  'desktopRequestId',
  'matterId',
  'expectedRevision',
  'target',
  'correlationId',
  'causationId',
  'idempotencyKey',
]);

/** The framework's refusal of a malformed argument: a plain text naming the command. */
function decode(
  command: string,
  input: unknown,
  members: readonly string[],
  required: ReadonlySet<string>,
): JsonObject {
  const refuse = (why: string) => {
    throw `invalid args \`input\` for command \`${command}\`: ${why}`;
  };
  if (input === null || typeof input !== 'object' || Array.isArray(input)) refuse('expected an object');
  const record = input as JsonObject;
  for (const key of Object.keys(record)) if (!members.includes(key)) refuse(`unknown field \`${key}\``);
  const out: JsonObject = {};
  for (const member of members) {
    const value = record[member];
    if (value === undefined || (value === null && TYPES[member] !== 'json')) {
      if (required.has(member)) refuse(`missing field \`${member}\``);
      continue;
    }
    if (value === null && !required.has(member)) continue;
    const type = TYPES[member] ?? 'text';
    const ok =
      type === 'json' ||
      (type === 'text' && typeof value === 'string') ||
      (type === 'boolean' && typeof value === 'boolean') ||
      (type === 'integer' && Number.isSafeInteger(value));
    if (!ok) refuse(`invalid type for \`${member}\``);
    out[member] = value;
  }
  return out;
}

interface Row {
  record: RunOutboxRecord;
  task: unknown;
  context: unknown;
  payload: unknown;
  order: number;
}

export interface StoredEvent {
  sequence: number;
  eventId: string;
  outboxRevision: number;
  eventType: string;
  correlationId: string;
  causationId: string;
  idempotencyKey: string;
  commandHash: string;
  classification: string;
  payload: JsonObject;
  previousHash: string | null;
  eventHash: string;
}

export interface MemoryRunOutboxOptions {
  /** The store's clock in milliseconds; `updatedAt` keeps whole seconds, as the database does. */
  now?: () => number;
}

export interface MemoryEntity {
  entityType: string;
  entityId: string;
  text: string;
}

/** The database's UTC text with "Z": "YYYY-MM-DD HH:MM:SSZ". */
export function outboxTime(ms: number): string {
  return new Date(Math.floor(ms / 1000) * 1000).toISOString().slice(0, 19).replace('T', ' ') + 'Z';
}

export function createMemoryRunOutbox(options: MemoryRunOutboxOptions = {}) {
  const now = options.now ?? (() => Date.now());
  const rows = new Map<string, Row>();
  const events = new Map<string, StoredEvent[]>();
  const matters = new Map<string, number>();
  const entities = new Map<string, MemoryEntity & { matterId: string; revision: number }>();
  const proposals = new Set<string>();
  let order = 0;
  let assembler: ((request: ContextAssemblyRequest) => AssembledContext | Promise<AssembledContext>) | null = null;
  let intercept: ((command: string, args: JsonObject) => void) | null = null;
  const calls: Array<{ command: string; args: JsonObject }> = [];

  const key = (entityType: string, entityId: string) => `${entityType}\u0000${entityId}`;

  function replay(desktopRequestId: string, idempotencyKey: string, commandHash: string) {
    const found = (events.get(desktopRequestId) ?? []).find((event) => event.idempotencyKey === idempotencyKey);
    if (!found) return null;
    if (found.commandHash !== commandHash) throw nativeError('IDEMPOTENCY_CONFLICT');
    const record = rows.get(desktopRequestId)!.record;
    return { desktopRequestId, state: record.state, revision: record.revision, replayed: true };
  }

  function append(
    desktopRequestId: string,
    outboxRevision: number,
    eventType: string,
    input: JsonObject,
    commandHash: string,
    payload: JsonObject,
  ) {
    if (canonicalJson(payload).length > EVENT_BOUND) throw validation('JSON exceeds bound');
    const log = events.get(desktopRequestId) ?? [];
    const sequence = log.length + 1;
    const previousHash = log.length ? log[log.length - 1].eventHash : null;
    const hashed = {
      desktopRequestId,
      sequence,
      outboxRevision,
      eventType,
      correlationId: input.correlationId as string,
      causationId: input.causationId as string,
      idempotencyKey: input.idempotencyKey as string,
      classification: 'confidential-reference',
      payload,
      previousHash,
    };
    log.push({ ...hashed, eventId: `${desktopRequestId}:${sequence}`, commandHash, eventHash: pageDigest(hashed) });
    events.set(desktopRequestId, log);
  }

  function snapshot(desktopRequestId: string, matterId: string, expectedRevision: number): RunOutboxRecord {
    const row = rows.get(desktopRequestId);
    if (!row || row.record.matterId !== matterId) throw nativeError('NOT_FOUND');
    if (row.record.revision !== expectedRevision)
      throw nativeError('REVISION_CONFLICT', { currentRevision: row.record.revision });
    return row.record;
  }

  function touch(row: Row) {
    row.record.updatedAt = outboxTime(now());
    row.order = ++order;
  }

  function fixedHash(input: JsonObject, members: readonly string[]): string {
    return sha256(canonicalJson(members.map((member) => (input[member] === undefined ? null : input[member]))));
  }

  function create(raw: unknown) {
    const input = decode(
      'create_run_outbox',
      raw,
      CREATE_MEMBERS,
      new Set(CREATE_MEMBERS.filter((m) => TYPES[m] !== 'json')),
    );
    for (const member of CREATE_MEMBERS) {
      if (!Object.prototype.hasOwnProperty.call(raw as object, member)) {
        throw `invalid args \`input\` for command \`create_run_outbox\`: missing field \`${member}\``;
      }
    }
    for (const member of ['taskHash', 'contextHash', 'payloadHash']) {
      if (!DIGEST.test(input[member] as string)) throw validation('invalid SHA-256 digest');
    }
    const texts = ['task', 'context', 'payload', 'inputRevisions'].map((member) => {
      const text = canonicalJson(input[member] ?? null);
      if (text.length > JSON_BOUND) throw validation('JSON exceeds bound');
      return text;
    });
    const commandHash = pageDigest({
      desktopRequestId: input.desktopRequestId,
      matterId: input.matterId,
      taskHash: input.taskHash,
      contextHash: input.contextHash,
      payloadHash: input.payloadHash,
      inputRevisions: input.inputRevisions ?? null,
    });
    const desktopRequestId = input.desktopRequestId as string;
    if (rows.has(desktopRequestId)) {
      const replayed = replay(desktopRequestId, input.idempotencyKey as string, commandHash);
      if (replayed) return replayed;
      const existing = rows.get(desktopRequestId)!.record;
      if (
        existing.matterId === input.matterId &&
        existing.taskHash === input.taskHash &&
        existing.contextHash === input.contextHash &&
        existing.payloadHash === input.payloadHash &&
        canonicalJson(existing.inputRevisions) === texts[3]
      ) {
        return { desktopRequestId, state: existing.state, revision: existing.revision, replayed: true };
      }
      throw validation('desktopRequestId digest mismatch');
    }
    if (!matters.has(input.matterId as string)) throw validation('matter ownership denied');
    const at = outboxTime(now());
    const record: RunOutboxRecord = {
      desktopRequestId,
      matterId: input.matterId as string,
      taskHash: input.taskHash as string,
      contextHash: input.contextHash as string,
      payloadHash: input.payloadHash as string,
      inputRevisions: structuredClone(input.inputRevisions ?? null) as InputRevision[],
      state: 'local_created',
      revision: 0,
      cloudRunId: null,
      cloudState: null,
      cloudRevision: null,
      progressCursor: null,
      stagingReference: null,
      stagingHash: null,
      resultReference: null,
      resultHash: null,
      resultRunId: null,
      egressDecisionReference: null,
      egressDecisionHash: null,
      authorisedPayloadHash: null,
      retryCount: 0,
      nextAttemptAt: null,
      cancellationRequested: false,
      stale: false,
      errorReference: null,
      acknowledgementReference: null,
      acknowledgementHash: null,
      negotiationReceipt: null,
      createdAt: at,
      updatedAt: at,
    };
    rows.set(desktopRequestId, {
      record,
      task: structuredClone(input.task ?? null),
      context: structuredClone(input.context ?? null),
      payload: structuredClone(input.payload ?? null),
      order: ++order,
    });
    append(desktopRequestId, 0, 'outbox.created', input, commandHash, {
      taskHash: input.taskHash,
      contextHash: input.contextHash,
      payloadHash: input.payloadHash,
    });
    return { desktopRequestId, state: 'local_created', revision: 0, replayed: false };
  }

  function resultBindingKept(record: RunOutboxRecord, input: JsonObject) {
    if (record.state !== 'downloaded' && record.state !== 'acknowledged') return;
    for (const member of ['resultReference', 'resultHash', 'resultRunId'] as const) {
      const stored = record[member];
      if (stored !== null && input[member] !== undefined && input[member] !== stored) {
        throw validation('result binding cannot be replaced');
      }
    }
  }

  // The steps both writes share: strict members, command hash, replay before anything else, the
  // snapshot with its revision test, the command's own rules, one event, then the row: every
  // given column replaced (absent ones kept), the receipt kept unless given, the due time replaced.
  function write(
    command: string,
    raw: unknown,
    members: readonly string[],
    required: ReadonlySet<string>,
    eventType: string,
    rules: (record: RunOutboxRecord, input: JsonObject) => void,
    payload: (record: RunOutboxRecord, input: JsonObject) => JsonObject,
    change: (next: RunOutboxRecord, input: JsonObject) => void,
  ) {
    const input = decode(command, raw, members, required);
    const commandHash = fixedHash(input, members);
    const desktopRequestId = input.desktopRequestId as string;
    if (rows.has(desktopRequestId)) {
      const replayed = replay(desktopRequestId, input.idempotencyKey as string, commandHash);
      if (replayed) return replayed;
    }
    const record = snapshot(desktopRequestId, input.matterId as string, input.expectedRevision as number);
    rules(record, input);
    append(desktopRequestId, record.revision + 1, eventType, input, commandHash, payload(record, input));
    const row = rows.get(desktopRequestId)!;
    const next = { ...record, revision: record.revision + 1 };
    for (const member of members) {
      if (!NOT_COLUMNS.has(member) && input[member] !== undefined) (next as JsonObject)[member] = input[member];
    }
    if (input.negotiationReceipt !== undefined) next.negotiationReceipt = structuredClone(input.negotiationReceipt);
    next.nextAttemptAt = (input.nextAttemptAt as string | undefined) ?? null;
    change(next, input);
    row.record = next;
    touch(row);
    return { desktopRequestId, state: next.state, revision: next.revision, replayed: false };
  }

  function update(raw: unknown) {
    return write(
      'update_run_outbox',
      raw,
      UPDATE_MEMBERS,
      REQUIRED_UPDATE,
      'outbox.updated',
      (record, input) => {
        if (
          record.cloudRevision !== null &&
          input.cloudRevision !== undefined &&
          (input.cloudRevision as number) < record.cloudRevision
        ) {
          throw validation('cloud revision cannot regress');
        }
        resultBindingKept(record, input);
      },
      (_record, input) => ({
        cloudRevision: input.cloudRevision ?? null,
        progressCursor: input.progressCursor ?? null,
        retryIncremented: input.incrementRetry,
        errorReference: input.errorReference ?? null,
        resultHash: input.resultHash ?? null,
      }),
      (next, input) => {
        if (input.incrementRetry === true) next.retryCount += 1;
      },
    );
  }

  function transitionRules(record: RunOutboxRecord, input: JsonObject) {
    const target = input.target as string;
    if (!isAllowedTransition(record.state, target))
      throw nativeError('INVALID_TRANSITION', { from: record.state, to: target });
    const egress = ['egressDecisionReference', 'egressDecisionHash', 'authorisedPayloadHash'] as const;
    if (target === 'admitted' && (input.cloudRunId === undefined || egress.some((m) => input[m] === undefined))) {
      throw validation('admission requires immutable egress and payload bindings');
    }
    if (NEEDS_PERSISTED_BINDING.has(target) && egress.some((m) => record[m] === null)) {
      throw validation('staging requires persisted egress binding');
    }
    for (const member of egress) {
      if (record[member] !== null && input[member] !== undefined && input[member] !== record[member]) {
        throw validation('immutable egress binding cannot be replaced');
      }
    }
    resultBindingKept(record, input);
    if (
      target === 'acknowledged' &&
      (record.stale ||
        (input.acknowledgementReference ?? null) !== record.resultReference ||
        (input.acknowledgementHash ?? null) !== record.resultHash ||
        record.resultRunId !== record.cloudRunId)
    ) {
      throw validation('acknowledgement is not bound to exact verified result');
    }
    if (target === 'downloaded' && record.resultHash === null && input.resultHash === undefined) {
      throw validation('downloaded result requires verified hash');
    }
    if (input.cloudRunId !== undefined) {
      for (const [id, other] of rows) {
        if (id !== record.desktopRequestId && other.record.cloudRunId === input.cloudRunId)
          throw nativeError('PERSISTENCE_ERROR');
      }
    }
  }

  function transition(raw: unknown) {
    return write(
      'transition_run_outbox',
      raw,
      TRANSITION_MEMBERS,
      REQUIRED_TRANSITION,
      'outbox.transitioned',
      transitionRules,
      (record, input) => ({
        from: record.state,
        to: input.target,
        cloudRunId: input.cloudRunId ?? null,
        resultHash: input.resultHash ?? null,
        errorReference: input.errorReference ?? null,
      }),
      (next, input) => {
        next.state = input.target as RunOutboxRecord['state'];
      },
    );
  }

  function get(args: JsonObject): RunOutboxRecord {
    const row = rows.get(args.desktopRequestId as string);
    if (!row || row.record.matterId !== args.matterId) throw nativeError('NOT_FOUND');
    return structuredClone(row.record);
  }

  function recovered(row: Row) {
    return {
      record: structuredClone(row.record),
      task: structuredClone(row.task),
      context: {
        manifest: structuredClone(row.context),
        payload: structuredClone(row.payload),
        omissions: [],
        conflicts: [],
      },
    };
  }

  function latest(filter: (row: Row) => boolean) {
    const candidates = [...rows.values()].filter(filter);
    candidates.sort((a, b) =>
      a.record.updatedAt < b.record.updatedAt ? 1 : a.record.updatedAt > b.record.updatedAt ? -1 : b.order - a.order,
    );
    return candidates[0] ? recovered(candidates[0]) : null;
  }

  const taskType = (row: Row) =>
    row.task && typeof row.task === 'object' ? (row.task as JsonObject).taskType : undefined;

  function currentRevision(entry: InputRevision, matterId: string): InputRevision {
    if (entry.entityType === 'matter') return { ...entry, revision: matters.get(matterId) ?? entry.revision };
    const entity = entities.get(key(entry.entityType, entry.entityId));
    return entity ? { ...entry, revision: entity.revision } : { ...entry };
  }

  // The context of entity selections, built as the native assembler builds it.
  function defaultAssemble(request: ContextAssemblyRequest): AssembledContext {
    if (!matters.has(request.matterId))
      throw nativeError('NATIVE_COMMAND_FAILED', { message: 'matter ownership denied' });
    const revisions: InputRevision[] = [];
    const candidates = request.entities.map((selection) => {
      const entity = entities.get(key(selection.entityType, selection.entityId));
      if (!entity || entity.matterId !== request.matterId) {
        throw nativeError('NATIVE_COMMAND_FAILED', { message: 'context entity ownership denied' });
      }
      const itemId = `entity:${entity.entityType}:${entity.entityId}@${entity.revision}`;
      revisions.push({ entityType: entity.entityType, entityId: entity.entityId, revision: entity.revision });
      return {
        manifest: {
          digest: pageDigest(entity.text),
          itemId,
          policy: selection.policy,
          referenceId: itemId,
          tokenEstimate: Math.max(1, Math.ceil(Buffer.byteLength(entity.text) / 4)),
        },
        payload: { content: entity.text, itemId },
      };
    });
    candidates.sort((a, b) => (a.manifest.itemId < b.manifest.itemId ? -1 : 1));
    revisions.push({ entityType: 'matter', entityId: request.matterId, revision: matters.get(request.matterId)! });
    revisions.sort((a, b) =>
      a.entityType < b.entityType ? -1 : a.entityType > b.entityType ? 1 : a.entityId < b.entityId ? -1 : 1,
    );
    const payload = { items: candidates.map((c) => c.payload) };
    const manifest: JsonObject = {
      protocolVersion: 1,
      manifestVersion: 1,
      runId: request.runId,
      desktopRequestId: request.desktopRequestId,
      matterReference: request.matterId,
      inputRevisions: revisions,
      items: candidates.map((c) => c.manifest),
      omissions: [],
      conflicts: [],
      payloadDigest: pageDigest(payload),
    };
    manifest.manifestDigest = pageDigest(manifest);
    return { manifest, payload, omissions: [], conflicts: [] } as unknown as AssembledContext;
  }

  async function handle(command: string, args: JsonObject = {}): Promise<unknown> {
    calls.push({ command, args: structuredClone(args) });
    intercept?.(command, args);
    switch (command) {
      case 'create_run_outbox':
        return create(args.input);
      case 'update_run_outbox':
        return update(args.input);
      case 'transition_run_outbox':
        return transition(args.input);
      case 'get_run_outbox':
        return get(args);
      case 'list_run_outbox_events':
        return structuredClone(events.get(args.desktopRequestId as string) ?? []);
      case 'purge_run_outbox_private': {
        const row = rows.get(args.desktopRequestId as string);
        if (!row || row.record.matterId !== args.matterId) throw nativeError('NOT_FOUND');
        if (!TERMINAL.has(row.record.state)) throw validation('private purge requires terminal run');
        row.task = {};
        row.context = {};
        row.payload = {};
        row.record.stagingReference = null;
        touch(row);
        return null;
      }
      case 'recover_runtime_task':
        return latest(
          (row) =>
            row.record.matterId === args.matterId && taskType(row) === args.taskType && !TERMINAL.has(row.record.state),
        );
      case 'recover_controlled_drafting_run':
        return latest(
          (row) =>
            row.record.matterId === args.matterId &&
            typeof taskType(row) === 'string' &&
            /^controlled.drafting\./i.test(taskType(row) as string) &&
            !['failed', 'cancelled', 'expired'].includes(row.record.state) &&
            !proposals.has(row.record.desktopRequestId),
        );
      case 'assemble_local_context':
        return structuredClone(await (assembler ?? defaultAssemble)(args.request as ContextAssemblyRequest));
      case 'resolve_local_input_revisions':
        return (args.revisions as InputRevision[]).map((entry) => currentRevision(entry, args.matterId as string));
      default:
        throw nativeError('NATIVE_COMMAND_FAILED', { message: `unknown command ${command}` });
    }
  }

  return {
    /** Answers a host command as the native side would; failures reject with the native value. */
    handle,
    /** The host invoke form: `(command, args) => Promise`. */
    invoke: (command: string, args: Record<string, unknown>) => handle(command, args),
    calls,
    addMatter(matterId: string, revision = 1) {
      matters.set(matterId, revision);
    },
    addEntity(matterId: string, entity: MemoryEntity, revision = 1) {
      entities.set(key(entity.entityType, entity.entityId), { ...entity, matterId, revision });
    },
    /** Raises an entity's (or the matter's) current revision, as a later edit would. */
    bump(entityType: string, entityId: string) {
      if (entityType === 'matter') matters.set(entityId, (matters.get(entityId) ?? 0) + 1);
      const entity = entities.get(key(entityType, entityId));
      if (entity) entity.revision += 1;
    },
    setAssembler(fn: typeof assembler) {
      assembler = fn;
    },
    /** Runs before every command; throwing from it fails the command as the host would. */
    setIntercept(fn: typeof intercept) {
      intercept = fn;
    },
    addProposal(desktopRequestId: string) {
      proposals.add(desktopRequestId);
    },
    record(desktopRequestId: string): RunOutboxRecord | undefined {
      const row = rows.get(desktopRequestId);
      return row ? structuredClone(row.record) : undefined;
    },
    events(desktopRequestId: string): StoredEvent[] {
      return structuredClone(events.get(desktopRequestId) ?? []);
    },
    /** The chain rule: each event links to the one before and its hash is its content's. */
    verifyChain(desktopRequestId: string): boolean {
      let previous: string | null = null;
      for (const event of events.get(desktopRequestId) ?? []) {
        if (event.previousHash !== previous) return false;
        const { eventId: _id, commandHash: _hash, eventHash, ...hashed } = event;
        void _id;
        void _hash;
        if (pageDigest({ desktopRequestId, ...hashed }) !== eventHash) return false;
        previous = eventHash;
      }
      return true;
    },
    nativeError,
  };
}

export type MemoryRunOutbox = ReturnType<typeof createMemoryRunOutbox>;
