import { installHost, removeHost } from '../../test/host';
import {
  CREATE_MEMBERS,
  RunOutboxBridge,
  RunOutboxFailure,
  TRANSITION_MEMBERS,
  UPDATE_MEMBERS,
  type ContextAssemblyRequest,
} from './runOutboxBridge';

const WORKSPACE = '/cases/workspace';
const RECORD = { desktopRequestId: 'desk-1', matterId: 'matter-1', state: 'local_created', revision: 0 };

afterEach(() => removeHost());

function host(answers: Record<string, unknown> = {}) {
  return installHost((command) => (command in answers ? answers[command] : RECORD));
}

const frame = {
  desktopRequestId: 'desk-1',
  matterId: 'matter-1',
  expectedRevision: 3,
  correlationId: 'desk-1',
  causationId: 'desk-1:stage@3',
  idempotencyKey: 'desk-1:stage@3',
};

describe('arguments per command', () => {
  const request: ContextAssemblyRequest = {
    protocolVersion: 1,
    runId: 'run-1',
    desktopRequestId: 'desk-1',
    matterId: 'matter-1',
    documents: [],
    entities: [],
    limits: { maxItems: 8, minItems: 1, maxBytes: 100_000, maxTokens: 10_000 },
  };
  const revisions = [{ entityType: 'matter', entityId: 'matter-1', revision: 4 }];

  it.each([
    [
      'get',
      (b: RunOutboxBridge) => b.get('desk-1', 'matter-1'),
      'get_run_outbox',
      { desktopRequestId: 'desk-1', matterId: 'matter-1' },
    ],
    [
      'recoverControlled',
      (b: RunOutboxBridge) => b.recoverControlled('matter-1'),
      'recover_controlled_drafting_run',
      { matterId: 'matter-1' },
    ],
    [
      'recoverTask',
      (b: RunOutboxBridge) => b.recoverTask('matter-1', 'runtime.conformance'),
      'recover_runtime_task',
      { matterId: 'matter-1', taskType: 'runtime.conformance' },
    ],
    ['assemble', (b: RunOutboxBridge) => b.assemble(request), 'assemble_local_context', { request }],
    [
      'current',
      (b: RunOutboxBridge) => b.current('matter-1', revisions),
      'resolve_local_input_revisions',
      { matterId: 'matter-1', revisions },
    ],
    [
      'purge',
      (b: RunOutboxBridge) => b.purge('desk-1', 'matter-1'),
      'purge_run_outbox_private',
      { desktopRequestId: 'desk-1', matterId: 'matter-1' },
    ],
  ])('%s', async (_name, call, command, args) => {
    const h = host();
    await call(new RunOutboxBridge(WORKSPACE));
    expect(h.invoke).toHaveBeenCalledTimes(1);
    expect(h.invoke.mock.calls[0][0]).toBe(command);
    expect(h.invoke.mock.calls[0][1]).toStrictEqual({ workspacePath: WORKSPACE, ...args });
  });

  it('creation sends the twelve members, null JSON values included, and reads the run back', async () => {
    const h = host({
      create_run_outbox: { desktopRequestId: 'desk-1', state: 'local_created', revision: 0, replayed: false },
    });
    const input = {
      desktopRequestId: 'desk-1',
      matterId: 'matter-1',
      taskHash: `sha256:${'a'.repeat(64)}`,
      contextHash: `sha256:${'b'.repeat(64)}`,
      payloadHash: `sha256:${'c'.repeat(64)}`,
      inputRevisions: revisions,
      task: { taskType: 'runtime.conformance' },
      context: null,
      payload: { items: [] },
      correlationId: 'run-1',
      causationId: 'desk-1',
      idempotencyKey: 'desk-1:create',
      progressEvents: [],
    };
    const record = await new RunOutboxBridge(WORKSPACE).create(input);
    expect(record).toStrictEqual(RECORD);
    const [create, get] = h.invoke.mock.calls;
    expect(create[0]).toBe('create_run_outbox');
    expect(Object.keys(create[1])).toStrictEqual(['workspacePath', 'input']);
    expect(Object.keys(create[1].input as object)).toStrictEqual([...CREATE_MEMBERS]);
    expect((create[1].input as Record<string, unknown>).context).toBeNull();
    expect(get).toStrictEqual([
      'get_run_outbox',
      { workspacePath: WORKSPACE, desktopRequestId: 'desk-1', matterId: 'matter-1' },
    ]);
  });

  it('an update sends only the set members the reader knows', async () => {
    const h = host();
    await new RunOutboxBridge(WORKSPACE).update({
      ...frame,
      incrementRetry: false,
      cloudState: 'running',
      cloudRevision: null,
      progressCursor: undefined,
      nextAttemptAt: '2026-03-01T10:00:01.000Z',
      // Members of the in-memory record are not the reader's and never leave the page.
      ...({ progressEvents: [], target: 'staging', stale: true } as object),
    });
    const sent = h.invoke.mock.calls[0][1].input as Record<string, unknown>;
    expect(h.invoke.mock.calls[0][0]).toBe('update_run_outbox');
    expect(sent).toStrictEqual({
      ...frame,
      cloudState: 'running',
      incrementRetry: false,
      nextAttemptAt: '2026-03-01T10:00:01.000Z',
    });
    expect(Object.keys(sent).every((key) => (UPDATE_MEMBERS as readonly string[]).includes(key))).toBe(true);
    expect(h.invoke.mock.calls[1][0]).toBe('get_run_outbox');
  });

  it('a transition sends only the set members the reader knows', async () => {
    const h = host();
    await new RunOutboxBridge(WORKSPACE).transition({
      ...frame,
      target: 'admitted',
      cloudRunId: 'cloud-1',
      egressDecisionReference: 'egress:sha256:x',
      stale: false,
      cancellationRequested: null,
      negotiationReceipt: undefined,
      ...({ incrementRetry: false, progressSummary: {} } as object),
    });
    const sent = h.invoke.mock.calls[0][1].input as Record<string, unknown>;
    expect(h.invoke.mock.calls[0][0]).toBe('transition_run_outbox');
    expect(sent).toStrictEqual({
      ...frame,
      target: 'admitted',
      cloudRunId: 'cloud-1',
      egressDecisionReference: 'egress:sha256:x',
      stale: false,
    });
    expect(Object.keys(sent).every((key) => (TRANSITION_MEMBERS as readonly string[]).includes(key))).toBe(true);
  });
});

describe('failures', () => {
  // The timed invoke logs every failure; these are expected.
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [{ version: 1, code: 'REVISION_CONFLICT', details: { currentRevision: 5 } }, 'REVISION_CONFLICT'],
    [{ version: 1, code: 'INVALID_TRANSITION', details: { from: 'failed', to: 'staging' } }, 'INVALID_TRANSITION'],
    [
      { version: 1, code: 'VALIDATION_ERROR', details: { message: 'staging requires persisted egress binding' } },
      'staging requires persisted egress binding',
    ],
    [{ version: 1, code: 'IDEMPOTENCY_CONFLICT', details: {} }, 'IDEMPOTENCY_CONFLICT'],
  ])('a store refusal keeps its code and details beside the message (%o)', async (failure, message) => {
    installHost(() => {
      throw failure;
    });
    const error = await new RunOutboxBridge(WORKSPACE)
      .transition({ ...frame, target: 'staging' })
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RunOutboxFailure);
    const refusal = error as RunOutboxFailure;
    expect(refusal.message).toBe(message);
    expect(refusal.code).toBe(failure.code);
    expect(refusal.details).toStrictEqual(failure.details);
    expect(refusal.failure).toStrictEqual(failure);
    expect(refusal.command).toBe('transition_run_outbox');
  });

  it('a framework refusal (a text) becomes an error with that text; no read follows a failed write', async () => {
    const h = installHost(() => {
      throw 'invalid args `input` for command `update_run_outbox`: unknown field `x`';
    });
    const error = await new RunOutboxBridge(WORKSPACE)
      .update({ ...frame, incrementRetry: false })
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect(error).not.toBeInstanceOf(RunOutboxFailure);
    expect((error as Error).message).toMatch(/unknown field/);
    expect(h.invoke).toHaveBeenCalledTimes(1);
  });

  it('outside the desktop host the timed invoke refuses', async () => {
    await expect(new RunOutboxBridge(WORKSPACE).get('desk-1', 'matter-1')).rejects.toThrow(
      'Desktop features are not available in the browser.',
    );
  });
});
