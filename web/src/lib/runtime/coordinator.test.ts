// @vitest-environment node
// The coordinator over the in-memory run outbox (the native store's rules) and the stand-in
// Runtime on a random port, through the real bridge and protocol client.
import { createHash } from 'node:crypto';
import { pageDigest as standinDigest } from '../../../../e2e/support/runtime/canonical.mjs';
import {
  redactEnvelope,
  startRuntimeStandin,
  type ServedRuntimeStandin,
} from '../../../../e2e/support/runtime/server.mjs';
import {
  RuntimeTaskCoordinator,
  foldProgressSummary,
  newProgressEvents,
  retryDelayMs,
  type CoordinatedRecord,
  type PreparedEgress,
  type RuntimeRunClient,
  type RuntimeTask,
} from './coordinator';
import { parseInstant } from './protocol/time';
import { RuntimeProtocolClient } from './protocolClient';
import { RedactionGate } from './redactionGate';
import {
  RunOutboxBridge,
  RunOutboxFailure,
  type AssembledContext,
  type ContextAssemblyRequest,
} from './runOutboxBridge';
import { createMemoryRunOutbox, isAllowedTransition, type MemoryRunOutbox } from '../../test/runtime/memoryRunOutbox';
import type { JsonObject } from '../json';

// Each test makes tens of requests to the stand-in; the shared machines can be slow.
vi.setConfig({ testTimeout: 30_000 });

let standin: ServedRuntimeStandin;
let outbox: MemoryRunOutbox;
let bridge: RunOutboxBridge;
let client: RuntimeProtocolClient;
let coordinator: RuntimeTaskCoordinator;
const clock = { ms: 0 };
let counter = 0;

const fx = () => standin.fixtures;
const policy = { sourceDomain: 'matter_record', sensitivity: 'confidential', policyApproved: true };

function make(c: RuntimeRunClient = client, b: ConstructorParameters<typeof RuntimeTaskCoordinator>[0] = bridge) {
  return new RuntimeTaskCoordinator(b, c, new RedactionGate(), '1.2.9', { now: () => clock.ms });
}

beforeAll(async () => {
  standin = await startRuntimeStandin();
});
afterAll(async () => {
  await standin.close();
});
beforeEach(() => {
  standin.reset();
  clock.ms = Date.UTC(2026, 2, 1, 10, 0, 0);
  outbox = createMemoryRunOutbox({ now: () => clock.ms });
  outbox.addMatter('matter-1', 4);
  outbox.addEntity('matter-1', {
    entityType: 'chronology',
    entityId: 'c1',
    text: '14 March 2024: notice served on the respondent.',
  });
  outbox.addEntity('matter-1', {
    entityType: 'chronology',
    entityId: 'c2',
    text: '2 April 2024: reply received, “without prejudice”.',
  });
  bridge = new RunOutboxBridge('/cases/workspace', outbox.invoke);
  client = new RuntimeProtocolClient({ baseUrl: standin.url }, { credential: async () => 'session-token' });
  coordinator = make();
});

// ---- a conformance run at each stage ----

function request(entities = ['c1']): ContextAssemblyRequest {
  counter += 1;
  return {
    protocolVersion: 1,
    runId: `run-${counter}`,
    desktopRequestId: `desk-${counter}`,
    matterId: 'matter-1',
    documents: [],
    entities: entities.map((entityId) => ({ entityType: 'chronology', entityId, revision: 1, policy })),
    limits: { maxItems: 16, minItems: 1, maxBytes: 1_000_000, maxTokens: 100_000 },
  };
}

function conformanceTask(taskVersion = '1') {
  return async (context: AssembledContext): Promise<RuntimeTask> => ({
    protocolVersion: 1,
    taskType: 'runtime.conformance',
    taskVersion,
    matterReference: context.manifest.matterReference,
    inputRevisions: context.manifest.inputRevisions,
    requestedSourceScope: ['matter_record'],
    inputReferences: [
      {
        referenceId: 'conformance-input',
        kind: 'conformance_input',
        digest: standinDigest({ manifest: context.manifest, payload: context.payload }),
      },
    ],
    resourceBudget: fx().matterTask().resourceBudget,
  });
}

function egressInput(record: { payloadHash: string }) {
  return {
    protocolVersion: 1,
    payload: { payloadHash: record.payloadHash, disclosureManifest: [] },
    providerClass: 'managed',
    orgPolicyDigest: fx().label('org policy'),
  };
}

async function created(entities?: string[], taskVersion?: string) {
  const made = await coordinator.create(request(entities), conformanceTask(taskVersion));
  return { ...made, id: made.record.desktopRequestId };
}

// A run script of the stand-in is taken when the run is admitted, so it is set before.
async function prepared(entities?: string[], script?: JsonObject) {
  const run = await created(entities);
  if (script) standin.script(run.id, script);
  const egress = await coordinator.prepareEgress(run.record, egressInput(run.record), run.context, run.task);
  return { ...run, egress, record: egress.record };
}

async function admitted(entities?: string[], script?: JsonObject) {
  const run = await prepared(entities, script);
  return { ...run, record: await coordinator.admit(run.record, run.task, run.egress) };
}

async function submitted(entities?: string[], script?: JsonObject) {
  const run = await admitted(entities, script);
  return { ...run, record: await coordinator.stageAndSubmit(run.record, run.egress) };
}

async function pollUntil(record: CoordinatedRecord, state: string, limit = 6) {
  let current = record;
  for (let i = 0; i < limit && current.state !== state; i++) current = await coordinator.poll(current);
  return current;
}

async function ready() {
  const run = await submitted();
  return { ...run, record: await pollUntil(run.record, 'result_ready') };
}

async function downloaded() {
  const run = await ready();
  const { record } = await coordinator.download(run.record);
  return { ...run, record };
}

const keys = (id: string) => outbox.events(id).map((event) => event.idempotencyKey);
const sha256 = (bytes: Uint8Array) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
const requests = (route: RegExp) => standin.log.filter((entry) => route.test(`${entry.method} ${entry.path}`));

// The deferral's errors are recorded, not raised; the tests read them from its calls.
function spyDefer() {
  return vi.spyOn(
    RuntimeTaskCoordinator.prototype as unknown as { defer: (...args: unknown[]) => Promise<unknown> },
    'defer',
  );
}

async function failure(promise: Promise<unknown>): Promise<Error> {
  try {
    await promise;
  } catch (error) {
    return error as Error;
  }
  throw new Error('expected a failure');
}

// ---- the outbox double itself ----

describe('the in-memory outbox keeps the store’s rules', () => {
  it('refuses moves outside the table, stale revisions and a key reused with other content; replays a repeat', async () => {
    expect(isAllowedTransition('submitted', 'result_ready')).toBe(false);
    expect(isAllowedTransition('reconciliation_required', 'reconciliation_required')).toBe(true);
    expect(isAllowedTransition('failed', 'reconciliation_required')).toBe(false);
    expect(isAllowedTransition('submitted', 'paused')).toBe(false);
    const { record, id } = await created();
    const frame = {
      desktopRequestId: id,
      matterId: 'matter-1',
      correlationId: id,
      causationId: 'k',
      idempotencyKey: 'k',
    };
    const refusal = (await failure(
      bridge.transition({ ...frame, expectedRevision: 0, target: 'staging' }),
    )) as RunOutboxFailure;
    expect([refusal.code, refusal.details]).toStrictEqual([
      'INVALID_TRANSITION',
      { from: 'local_created', to: 'staging' },
    ]);
    await bridge.transition({ ...frame, expectedRevision: 0, target: 'admission_pending' });
    expect(outbox.events(id)).toHaveLength(2);
    await bridge.transition({ ...frame, expectedRevision: 0, target: 'admission_pending' });
    expect(outbox.events(id)).toHaveLength(2);
    const conflict = (await failure(
      bridge.transition({ ...frame, expectedRevision: 0, target: 'failed' }),
    )) as RunOutboxFailure;
    expect(conflict.code).toBe('IDEMPOTENCY_CONFLICT');
    const stale = (await failure(
      bridge.update({ ...frame, idempotencyKey: 'k2', causationId: 'k2', expectedRevision: 0, incrementRetry: false }),
    )) as RunOutboxFailure;
    expect([stale.code, stale.details]).toStrictEqual(['REVISION_CONFLICT', { currentRevision: 1 }]);
    expect(record.updatedAt).toBe('2026-03-01 10:00:00Z');
    expect(Object.keys(await bridge.get(id, 'matter-1'))).toHaveLength(30);
  });
});

// ---- the usual road ----

describe('a conformance run from create to acknowledged', () => {
  it('records every step under its own key and uploads exactly the authorised bytes', async () => {
    const run = await created();
    const { id } = run;
    expect(run.record.state).toBe('local_created');
    expect(run.record.payloadHash).toBe(
      standinDigest({ manifest: run.context.manifest, payload: run.context.payload }),
    );
    expect(run.record.taskHash).toBe(standinDigest(run.task));
    expect(run.record.contextHash).toBe(run.context.manifest.manifestDigest);

    const egress = await coordinator.prepareEgress(run.record, egressInput(run.record), run.context, run.task);
    expect(egress.record.state).toBe('admission_pending');
    expect(sha256(egress.authorisedPayloadBytes)).toBe(run.record.payloadHash);
    let record = await coordinator.admit(egress.record, run.task, egress);
    expect(record.state).toBe('admitted');
    record = await coordinator.stageAndSubmit(record, egress);
    expect(record.state).toBe('submitted');
    record = await coordinator.poll(record);
    expect(record.state).toBe('cloud_running');
    record = await coordinator.poll(record);
    expect(record.state).toBe('result_ready');
    expect(record.resultReference).toBeTruthy();
    const { bytes, record: done } = await coordinator.download(record);
    expect(coordinator.verify(done)).toBe(true);
    expect(sha256(bytes)).toBe(done.resultHash);
    const acknowledged = await coordinator.acknowledge(done);
    expect(acknowledged.state).toBe('acknowledged');
    expect(await coordinator.acknowledge(acknowledged)).toBe(acknowledged);

    const cloudRunId = acknowledged.cloudRunId!;
    const receiptId = (acknowledged.negotiationReceipt as JsonObject).receiptId;
    expect(keys(id)).toStrictEqual([
      `${id}:create`,
      `${id}:prepare@0`,
      `${id}:negotiation:${receiptId}@1`,
      `${id}:admit:${cloudRunId}@2`,
      `${id}:stage@3`,
      `${id}:submit:input-${cloudRunId}@4`,
      `${id}:remote:1:cloud_running@5`,
      `${id}:remote:2:result_ready@6`,
      `${id}:progress:${acknowledged.cloudRevision}@7`,
      `${id}:download:${acknowledged.resultHash}@8`,
      `${id}:ack:${acknowledged.resultReference}:${acknowledged.resultHash}@9`,
    ]);
    const events = outbox.events(id);
    expect(events.slice(1).every((e) => e.causationId === e.idempotencyKey && e.correlationId === id)).toBe(true);
    expect([events[0].correlationId, events[0].causationId]).toStrictEqual([run.context.manifest.runId, id]);
    expect(outbox.verifyChain(id)).toBe(true);

    const cloudRun = standin.runs.get(cloudRunId)!;
    expect(cloudRun.upload!.inputHash).toBe(acknowledged.authorisedPayloadHash);
    expect(sha256(cloudRun.upload!.bytes)).toBe(acknowledged.payloadHash);
    expect(standin.acknowledgements).toStrictEqual([
      {
        runId: cloudRunId,
        acknowledgement: {
          referenceId: acknowledged.resultReference,
          kind: 'delivery_acknowledgement',
          digest: acknowledged.resultHash,
        },
      },
    ]);
    const negotiation = JSON.parse(requests(/^POST \/v1\/negotiate/)[0].body.toString());
    expect(negotiation).toMatchObject({
      desktopVersion: '1.2.9',
      taskType: 'runtime.conformance',
      taskVersion: '1',
      desktopRequestId: id,
    });
    expect(standin.log.every((entry) => entry.headers.authorization === 'Bearer session-token')).toBe(true);
  });

  it('uploads the gate’s bytes for a redacted egress; such an upload cannot be rebuilt after a restart', async () => {
    const run = await created(['c1', 'c2']);
    const envelope = { manifest: run.context.manifest, payload: run.context.payload };
    const redactions = [{ referenceId: run.context.manifest.items[1].referenceId, reasonCode: 'restricted' }];
    standin.script(run.record.payloadHash, { egress: { outcome: 'allow_with_redaction', redactions, envelope } });
    const egress = await coordinator.prepareEgress(run.record, egressInput(run.record), run.context, run.task);
    const authorised = standinDigest(redactEnvelope(envelope, redactions));
    expect(sha256(egress.authorisedPayloadBytes)).toBe(authorised);
    let record = await coordinator.admit(egress.record, run.task, egress);
    expect(record.authorisedPayloadHash).toBe(authorised);
    record = await coordinator.stageAndSubmit(record, egress);
    expect(standin.runs.get(record.cloudRunId!)!.upload!.inputHash).toBe(authorised);
    expect(JSON.parse(new TextDecoder().decode(egress.authorisedPayloadBytes)).payload.items).toHaveLength(1);

    const again = await admittedRecovered();
    expect((await failure(coordinator.resumeStaging(again))).message).toBe('persisted_staging_payload_mismatch');

    async function admittedRecovered() {
      const second = await created(['c1', 'c2']);
      standin.script(second.record.payloadHash, {
        egress: {
          outcome: 'allow_with_redaction',
          redactions,
          envelope: { manifest: second.context.manifest, payload: second.context.payload },
        },
      });
      const e = await coordinator.prepareEgress(second.record, egressInput(second.record), second.context, second.task);
      await coordinator.admit(e.record, second.task, e);
      return (await coordinator.recoverTask('matter-1', 'runtime.conformance'))!;
    }
  });
});

// ---- restarts ----

describe('resuming after a restart', () => {
  it('an admitted run whose upload never started is staged from the recovered context', async () => {
    const run = await admitted();
    const recovered = (await coordinator.recoverTask('matter-1', 'runtime.conformance'))!;
    expect(recovered.record.desktopRequestId).toBe(run.id);
    expect(recovered.context).toMatchObject({ omissions: [], conflicts: [] });
    const record = await coordinator.resumeStaging(recovered);
    expect(record.state).toBe('submitted');
    expect(standin.runs.get(record.cloudRunId!)!.upload!.inputHash).toBe(record.authorisedPayloadHash);
  });

  it('a run whose upload arrived but whose submission was not recorded is submitted without a second upload', async () => {
    const run = await admitted();
    outbox.setIntercept((command, args) => {
      if (command === 'transition_run_outbox' && (args.input as JsonObject).target === 'submitted') {
        outbox.setIntercept(null);
        throw outbox.nativeError('PERSISTENCE_ERROR');
      }
    });
    expect(((await failure(coordinator.stageAndSubmit(run.record, run.egress))) as RunOutboxFailure).code).toBe(
      'PERSISTENCE_ERROR',
    );
    const recovered = (await coordinator.recoverTask('matter-1', 'runtime.conformance'))!;
    expect(recovered.record.state).toBe('staging');
    const record = await coordinator.resumeStaging(recovered);
    expect(record.state).toBe('submitted');
    expect(requests(/^PUT /)).toHaveLength(1);
  });
});

// ---- remote states and progress ----

describe('progress', () => {
  it('keeps the newest 128 events and folds the summary; a lower sequence than the stored cloud revision never fails the run', async () => {
    const specs = Array.from({ length: 200 }, (_, i) => ({
      eventType: 'model',
      tokenUsage: { input: i, output: i, total: 2 * i },
      cost: i === 150 ? { micros: 999_999, currency: 'EUR' } : { micros: 10 * i, currency: 'USD' },
      sourceCount: i % 50,
      elapsedMs: 1000 + i,
    }));
    specs[120] = { ...specs[120], tokenUsage: { input: 1, output: 1, total: 100_000 } };
    const run = await admitted(undefined, { progress: [specs] });
    const record = await coordinator.poll(await coordinator.stageAndSubmit(run.record, run.egress));
    expect(record.state).toBe('submitted');
    expect(record.progressCursor).toBe('200');
    expect(record.progressEvents).toHaveLength(128);
    expect(record.progressEvents!.map((e) => e.sequence)).toStrictEqual(Array.from({ length: 128 }, (_, i) => 73 + i));
    expect(record.progressSummary).toStrictEqual({
      tokens: { input: 1, output: 1, total: 100_000 },
      cost: { micros: 1990, currency: 'USD' },
      sourceCount: 49,
      elapsedMs: 1199,
    });
    // One write per new event, none for the cursor the last event already stored.
    expect(outbox.events(run.id)).toHaveLength(6 + 200);
  });

  it('summary: the first currency seen stays the currency', () => {
    const event = (cost: JsonObject) => ({ runId: 'r', sequence: 1, cursor: '1', cost }) as never;
    expect(
      foldProgressSummary({ cost: { micros: 5, currency: 'INR' } }, [
        event({ micros: 9, currency: 'USD' }),
        event({ micros: 7, currency: 'INR' }),
      ]),
    ).toStrictEqual({ cost: { micros: 7, currency: 'INR' } });
  });

  it.each([
    [
      'a repeat with the same content is applied once',
      [[{ state: 'running' }], [{ repeat: 1 }, { state: 'awaiting_approval' }]],
      'awaiting_approval',
      null,
    ],
    [
      'a repeat with other content fails the page',
      [[{ state: 'running' }], [{ repeat: 1, change: { stage: 'other' } }]],
      'failed',
      'progress_event_conflict',
    ],
    [
      'a repeat inside one page with other content fails it',
      [[{ state: 'running' }, { repeat: 1, change: { stage: 'x' } }]],
      'failed',
      'progress_event_conflict',
    ],
    [
      'a cursor that is not its sequence fails the page',
      [[{ state: 'running', cursor: '7' }]],
      'failed',
      'progress_event_order_invalid',
    ],
    [
      'a page cursor below the stored one fails the page',
      [[{ state: 'running' }, {}], { events: [], nextCursor: '1' }],
      'failed',
      'progress_cursor_regression',
    ],
    [
      'a page cursor that is not a number fails the page',
      [{ events: [{ state: 'running' }], nextCursor: 'abc' }],
      'failed',
      'progress_cursor_regression',
    ],
    [
      '"paused" from the Runtime only updates the fields',
      [[{ state: 'running' }], [{ state: 'paused' }]],
      'cloud_running',
      null,
    ],
  ])('%s', async (_name, progress, state, deferredWith) => {
    const run = await admitted(undefined, { progress });
    const deferred = spyDefer();
    let record = await coordinator.stageAndSubmit(run.record, run.egress);
    for (let i = 0; i < progress.length; i++) record = await coordinator.poll(record);
    expect(record.state).toBe(state);
    if (deferredWith) {
      expect(deferred.mock.calls.map((call) => (call[2] as Error).message)).toStrictEqual([deferredWith]);
      expect(record.errorReference).toBe('error:cloud:unknown');
    } else {
      expect(deferred).not.toHaveBeenCalled();
    }
    deferred.mockRestore();
  });

  it('a page of another run, and an event of another run, fail it', async () => {
    const run = await submitted();
    const page = (events: JsonObject[], runId = run.record.cloudRunId) => ({ runId, events, hasMore: false });
    const event = fx().progressEvent({ runId: run.record.cloudRunId, sequence: 1, state: 'running' });
    expect(() => newProgressEvents(run.record, page([event], 'other-run'))).toThrow('progress_run_mismatch');
    expect(() => newProgressEvents(run.record, page([{ ...event, runId: 'other-run' }]))).toThrow(
      'progress_run_mismatch',
    );
    expect(newProgressEvents(run.record, page([event, event]))).toHaveLength(1);
  });

  it('a report of "running" for a result_ready run only updates cloud state and revision', async () => {
    const run = await admitted(undefined, {
      progress: [[{ state: 'running' }], [{ state: 'result_ready' }], [{ state: 'running' }]],
    });
    let record = await pollUntil(await coordinator.stageAndSubmit(run.record, run.egress), 'result_ready');
    const before = outbox.events(run.id).length;
    // The reconciliation stored the Runtime's run revision (4), above the event's sequence (3).
    const revision = record.cloudRevision!;
    record = await coordinator.poll(record);
    expect([record.state, record.cloudState, record.cloudRevision]).toStrictEqual([
      'result_ready',
      'running',
      Math.max(revision, 3),
    ]);
    const last = outbox.events(run.id).slice(before);
    expect(last.map((e) => e.eventType)).toStrictEqual(['outbox.updated']);
  });

  it('"result_ready" without result fields is reconciled at once; still without them it cannot be downloaded', async () => {
    const run = await admitted(undefined, {
      progress: [[{ state: 'running' }, { state: 'result_ready' }]],
      withholdResult: true,
    });
    const record = await coordinator.poll(await coordinator.stageAndSubmit(run.record, run.egress));
    expect(record.state).toBe('result_ready');
    expect(requests(/\/reconcile$/)).toHaveLength(1);
    expect(record.resultReference).toBeNull();
    expect((await failure(coordinator.download(record))).message).toBe('result_not_ready');
  });

  it('a poll failure defers the run; the Runtime reporting "queued" returns it to submitted', async () => {
    const run = await submitted();
    standin.setSwitch('progress', { status: 503, times: 1 });
    let record = await coordinator.poll(run.record);
    expect([record.state, record.errorReference, record.retryCount]).toStrictEqual([
      'reconciliation_required',
      'error:cloud:server',
      1,
    ]);
    clock.ms += 1_000;
    record = await coordinator.retry(record);
    expect([record.state, record.cloudState]).toStrictEqual(['submitted', 'queued']);
  });

  it('poll of a run without a cloud run id asks for reconciliation', async () => {
    const run = await created();
    const record = await coordinator.poll(run.record);
    expect([record.state, record.errorReference]).toStrictEqual(['reconciliation_required', 'error:cloud:missing-run']);
  });
});

// ---- failures and retries ----

describe('deferred failures', () => {
  it.each([
    [3, 4_000],
    [7, 60_000],
  ])(
    'retryable failure number %i is due %i ms after its update, and the due time survives the move',
    async (count, delay) => {
      const run = await prepared();
      standin.setSwitch('admit', { status: 500 });
      let record = run.record;
      for (let n = 1; n <= count; n++) {
        const before = record;
        record = await coordinator.admit(record, run.task, run.egress);
        expect(record.state).toBe('reconciliation_required');
        expect(record.retryCount).toBe(n);
        expect(record.errorReference).toBe('error:cloud:server');
        const due = parseInstant(before.updatedAt)! + retryDelayMs(n);
        expect(record.nextAttemptAt).toBe(new Date(due).toISOString());
        expect(outbox.record(run.id)!.nextAttemptAt).toBe(record.nextAttemptAt);
        if (n === count) {
          expect(retryDelayMs(n)).toBe(delay);
          break;
        }
        clock.ms = due;
        record = await coordinator.retry(record);
        expect(record.state).toBe('admission_pending');
        clock.ms += 1_500;
      }
      expect(keys(run.id).filter((key) => key.includes(':reconcile:error:cloud:server@'))).toHaveLength(count);
    },
  );

  it.each([
    [
      'a malformed admission answer fails the run with the client’s reference',
      { extraKey: 'surprise' },
      'failed',
      'error:cloud:invalid_response',
      0,
    ],
    ['a server error leaves it for a retry', { status: 502 }, 'reconciliation_required', 'error:cloud:server', 1],
    ['an unauthorised answer fails it', { status: 401 }, 'failed', 'error:cloud:unauthenticated', 0],
  ])('%s', async (_name, fault, state, reference, retries) => {
    const run = await prepared();
    standin.setSwitch('admit', fault);
    const record = await coordinator.admit(run.record, run.task, run.egress);
    expect([record.state, record.errorReference, record.retryCount]).toStrictEqual([state, reference, retries]);
  });

  it('an incompatible negotiation during admission fails the run with "error:cloud:unknown"', async () => {
    const run = await created(undefined, '2');
    // Negotiated for version 1 at egress (no task given), so admission negotiates version 2 again.
    const egress = await coordinator.prepareEgress(run.record, egressInput(run.record), run.context);
    const stale = fx().negotiationResult(fx().negotiationRequest({ desktopRequestId: run.id, taskVersion: '1' }));
    standin.setSwitch('negotiate', { body: stale });
    const deferred = spyDefer();
    const record = await coordinator.admit(egress.record, run.task, egress);
    expect([record.state, record.errorReference]).toStrictEqual(['failed', 'error:cloud:unknown']);
    expect((deferred.mock.calls[0][2] as Error).message).toBe('incompatible_negotiation');
    deferred.mockRestore();
  });

  it('an egress failure is recorded and raised unchanged', async () => {
    const run = await created();
    standin.setSwitch('egress', { status: 503 });
    const error = await failure(coordinator.prepareEgress(run.record, egressInput(run.record), run.context, run.task));
    expect(error).toMatchObject({ code: 'server', retryable: true });
    expect(outbox.record(run.id)).toMatchObject({
      state: 'reconciliation_required',
      retryCount: 1,
      errorReference: 'error:cloud:server',
    });
  });

  it('an admission whose answer was lost is found again and admitted with its binding', async () => {
    const run = await prepared(undefined, { admissionFailures: [{ status: 503, recorded: true }] });
    let record = await coordinator.admit(run.record, run.task, run.egress);
    expect(record.state).toBe('reconciliation_required');
    clock.ms += 2_000;
    record = await coordinator.retry(record);
    const cloudRunId = [...standin.runs.values()][0].runId;
    expect([record.state, record.cloudRunId]).toStrictEqual(['admission_pending', cloudRunId]);
    const egress = await coordinator.prepareEgress(record, egressInput(record), run.context, run.task);
    record = await coordinator.admit(egress.record, run.task, egress);
    expect([record.state, record.cloudRunId]).toStrictEqual(['admitted', cloudRunId]);
    expect(record.egressDecisionHash).toBe(egress.decision.decisionDigest);
    record = await coordinator.stageAndSubmit(record, egress);
    expect(record.state).toBe('submitted');
    expect(standin.runs.size).toBe(1);
  });

  it('a write from a record another writer moved on is refused as the store reported it', async () => {
    const run = await submitted();
    await coordinator.pause(run.record);
    const calls = standin.log.length;
    const refusal = (await failure(coordinator.cancel(run.record))) as RunOutboxFailure;
    expect(refusal).toBeInstanceOf(RunOutboxFailure);
    expect([refusal.code, refusal.details]).toStrictEqual([
      'REVISION_CONFLICT',
      { currentRevision: run.record.revision + 1 },
    ]);
    expect(standin.log).toHaveLength(calls);
  });
});

// ---- cancel, reconcile, pause, resume ----

describe('cancel and reconcile', () => {
  it('a run never admitted is cancelled without any Runtime call', async () => {
    const run = await created();
    const record = await coordinator.cancel(run.record);
    expect([record.state, record.cancellationRequested]).toStrictEqual(['cancelled', true]);
    expect(standin.log).toHaveLength(0);
  });

  it('a run awaiting admission is cancelled offline, through reconciliation_required', async () => {
    const run = await prepared();
    const calls = standin.log.length;
    const record = await coordinator.cancel(run.record);
    expect(record.state).toBe('cancelled');
    expect(keys(run.id).slice(-2)).toStrictEqual([`${run.id}:cancel-request@2`, `${run.id}:cancelled-offline@3`]);
    expect(standin.log).toHaveLength(calls);
  });

  it('a submitted run is cancelled with the Runtime; a failed cancel is reconciled', async () => {
    const run = await submitted();
    expect((await coordinator.cancel(run.record)).state).toBe('cancelled');
    expect(standin.runs.get(run.record.cloudRunId!)!.state).toBe('cancelled');
    const other = await submitted();
    standin.setSwitch('cancel', { status: 503 });
    const record = await coordinator.cancel(other.record);
    expect([record.state, record.cloudState, record.cancellationRequested]).toStrictEqual([
      'submitted',
      'queued',
      true,
    ]);
  });

  it('without a cloud run id: nothing known and a cancellation requested ends in cancelled', async () => {
    const run = await prepared();
    // The move to cancelled is lost (the page closed between the two writes).
    outbox.setIntercept((command, args) => {
      if (command === 'transition_run_outbox' && (args.input as JsonObject).target === 'cancelled') {
        outbox.setIntercept(null);
        throw outbox.nativeError('PERSISTENCE_ERROR');
      }
    });
    await failure(coordinator.cancel(run.record));
    const stored = await bridge.get(run.id, 'matter-1');
    expect([stored.state, stored.cancellationRequested]).toStrictEqual(['reconciliation_required', true]);
    expect((await coordinator.reconcile(stored)).state).toBe('cancelled');
  });

  it('without a cloud run id: nothing known and no cancellation returns the run to admission', async () => {
    const run = await prepared();
    standin.setSwitch('admit', { status: 500 });
    const deferred = await coordinator.admit(run.record, run.task, run.egress);
    const record = await coordinator.reconcile(deferred);
    expect(record.state).toBe('admission_pending');
    // A record outside reconciliation_required is answered unchanged.
    expect(await coordinator.reconcile(record)).toBe(record);
  });
});

describe('pause and resume', () => {
  it('are updates of the cloud state, repeatable, with the kept events carried over', async () => {
    const run = await submitted(undefined, {
      progress: [[{ state: 'running', tokenUsage: { input: 1, output: 2, total: 3 } }]],
    });
    let record = await coordinator.poll(run.record);
    expect(record.state).toBe('cloud_running');
    const kept = { progressEvents: record.progressEvents, progressSummary: record.progressSummary };
    for (let round = 0; round < 2; round++) {
      record = await coordinator.pause(record);
      expect([record.state, record.cloudState]).toStrictEqual(['cloud_running', 'paused']);
      expect(standin.runs.get(record.cloudRunId!)!.state).toBe('paused');
      expect((await failure(coordinator.pause(record))).message).toBe('run_not_pausable');
      record = await coordinator.resume(record);
      expect([record.state, record.cloudState]).toStrictEqual(['cloud_running', 'queued']);
      expect((await failure(coordinator.resume(record))).message).toBe('run_not_resumable');
      expect({ progressEvents: record.progressEvents, progressSummary: record.progressSummary }).toStrictEqual(kept);
    }
    const pauses = keys(run.id).filter((key) => key.includes(':pause:') || key.includes(':resume:'));
    expect(pauses).toHaveLength(4);
    expect(new Set(pauses).size).toBe(4);
  });

  it('a repeated pause from the same record replays in the store', async () => {
    const run = await submitted();
    const first = await coordinator.pause(run.record);
    const events = outbox.events(run.id).length;
    const again = await coordinator.pause(run.record);
    expect(again.revision).toBe(first.revision);
    expect(outbox.events(run.id)).toHaveLength(events);
  });
});

// ---- result ----

describe('result', () => {
  it('bytes that do not match their digest are never used', async () => {
    const run = await ready();
    standin.setSwitch('result', { wrongDigest: true });
    expect((await failure(coordinator.download(run.record))).message).toBe('result_hash_mismatch');
    expect(outbox.record(run.id)).toMatchObject({
      state: 'reconciliation_required',
      errorReference: 'error:result:hash-mismatch',
    });
  });

  it('changed inputs: the first download stores stale and verify refuses; the next download raises', async () => {
    const run = await ready();
    outbox.bump('chronology', 'c1');
    const { record } = await coordinator.download(run.record);
    expect([record.state, record.stale]).toStrictEqual(['downloaded', true]);
    expect(coordinator.verify(record)).toBe(false);
    expect((await failure(coordinator.download(record))).message).toBe('result_stale');
    expect((await failure(coordinator.acknowledge(record))).message).toBe('acknowledgement_not_verified');
  });

  it('an acknowledgement whose answer is lost while the Runtime reports "completed" still acknowledges', async () => {
    const run = await downloaded();
    standin.setSwitch('acknowledge', { lostAnswer: 503 });
    const record = await coordinator.acknowledge(run.record);
    expect([record.state, record.cloudState]).toStrictEqual(['acknowledged', 'completed']);
  });

  it('an acknowledgement that fails while the Runtime has not completed leaves the run downloaded', async () => {
    const run = await downloaded();
    standin.setSwitch('acknowledge', { status: 503 });
    const record = await coordinator.acknowledge(run.record);
    expect([record.state, record.cloudState]).toStrictEqual(['downloaded', 'result_ready']);
  });
});

// ---- every error text ----

describe('error texts', () => {
  const withoutOptional = (drop: Array<keyof RuntimeRunClient>) => {
    const c = Object.create(client) as RuntimeRunClient;
    for (const name of drop) Object.defineProperty(c, name, { value: undefined });
    return c;
  };
  const bridgeWithout = (drop: Array<'recoverTask' | 'recoverControlled'>) => {
    const b = Object.create(bridge);
    for (const name of drop) Object.defineProperty(b, name, { value: undefined });
    return b;
  };
  async function withContext(change: (context: JsonObject) => void) {
    const original = await bridge.assemble(request());
    const context = structuredClone(original) as JsonObject;
    change(context);
    outbox.setAssembler(() => context as AssembledContext);
    return {
      req: { ...request(), runId: context.manifest.runId, desktopRequestId: context.manifest.desktopRequestId },
    };
  }

  const raised: Array<[string, () => Promise<unknown>]> = [
    [
      'context_digest_mismatch',
      async () => {
        const { req } = await withContext((c) => (c.payload.items[0].content += ' changed'));
        return coordinator.create(req, conformanceTask());
      },
    ],
    [
      'assembled_context_binding_mismatch',
      async () => {
        const req = request();
        outbox.setAssembler(async (r) => {
          outbox.setAssembler(null);
          return (await outbox.handle('assemble_local_context', {
            request: { ...r, runId: 'another-run' },
          })) as AssembledContext;
        });
        return coordinator.create(req, conformanceTask());
      },
    ],
    [
      'conformance_input_must_bind_envelope',
      () =>
        coordinator.create(request(), async (context) => ({
          ...(await conformanceTask()(context)),
          inputReferences: [],
        })),
    ],
    [
      'outbox_context_binding_mismatch',
      async () => {
        const a = await created();
        const b = await created();
        return coordinator.prepareEgress(a.record, egressInput(a.record), b.context, b.task);
      },
    ],
    [
      'egress_payload_mismatch',
      async () => {
        const run = await created();
        return coordinator.prepareEgress(
          run.record,
          egressInput({ payloadHash: fx().label('other') }),
          run.context,
          run.task,
        );
      },
    ],
    [
      'egress_decision_original_mismatch',
      async () => {
        const run = await created();
        standin.setSwitch('egress', { body: fx().egressDecision(egressInput({ payloadHash: fx().label('other') })) });
        return coordinator.prepareEgress(run.record, egressInput(run.record), run.context, run.task);
      },
    ],
    [
      'egress_not_authorised',
      async () => {
        const run = await created();
        standin.script(run.record.payloadHash, { egress: { outcome: 'deny' } });
        return coordinator.prepareEgress(run.record, egressInput(run.record), run.context, run.task);
      },
    ],
    [
      'redaction_hash_mismatch',
      async () => {
        const run = await created();
        standin.script(run.record.payloadHash, {
          egress: { outcome: 'allow', authorisedPayloadHash: fx().label('other') },
        });
        return coordinator.prepareEgress(run.record, egressInput(run.record), run.context, run.task);
      },
    ],
    [
      'authorised_payload_mismatch',
      async () => {
        const run = await prepared();
        const tampered: PreparedEgress = { ...run.egress, authorisedPayloadBytes: new TextEncoder().encode('{}') };
        return coordinator.admit(run.record, run.task, tampered);
      },
    ],
    [
      'negotiation_receipt_missing',
      async () => {
        const run = await prepared();
        const forgetful = Object.create(bridge);
        forgetful.update = async (input: never) => ({ ...(await bridge.update(input)), negotiationReceipt: null });
        const deferred = spyDefer();
        await make(client, forgetful).admit({ ...run.record, negotiationReceipt: null }, run.task, run.egress);
        const messages = deferred.mock.calls.map((call) => (call[2] as Error).message);
        deferred.mockRestore();
        throw new Error(messages[0]);
      },
    ],
    ['run_not_admitted', async () => coordinator.stageAndSubmit((await created()).record, (await prepared()).egress)],
    [
      'staging_resume_not_permitted',
      async () => {
        const run = await created();
        return coordinator.resumeStaging({ record: run.record, context: run.context, task: run.task });
      },
    ],
    [
      'staging_recovery_unavailable',
      async () => {
        await admitted();
        const recovered = (await coordinator.recoverTask('matter-1', 'runtime.conformance'))!;
        return make(withoutOptional(['resumeStaging'])).resumeStaging(recovered);
      },
    ],
    ['run_not_pausable', async () => coordinator.pause((await created()).record)],
    ['run_pause_unsupported', async () => make(withoutOptional(['pause'])).pause((await submitted()).record)],
    ['run_not_resumable', async () => coordinator.resume((await submitted()).record)],
    [
      'run_resume_unsupported',
      async () => {
        const paused = await coordinator.pause((await submitted()).record);
        return make(withoutOptional(['resume'])).resume(paused);
      },
    ],
    ['run_retry_not_permitted', async () => coordinator.retry((await submitted()).record)],
    [
      'run_retry_not_due',
      async () => {
        const run = await submitted();
        standin.setSwitch('progress', { status: 503 });
        return coordinator.retry(await coordinator.poll(run.record));
      },
    ],
    ['result_not_ready', async () => coordinator.download((await submitted()).record)],
    ['acknowledgement_not_verified', async () => coordinator.acknowledge((await ready()).record)],
    [
      'runtime_task_recovery_unavailable',
      () => make(client, bridgeWithout(['recoverTask'])).recoverTask('matter-1', 'runtime.conformance'),
    ],
    [
      'controlled_drafting_recovery_unavailable',
      () => make(client, bridgeWithout(['recoverControlled'])).recoverControlled('matter-1'),
    ],
  ];

  it.each(raised)('%s', async (text, run) => {
    expect((await failure(run())).message).toBe(text);
  });

  // Failures of admission, staging and polling are recorded, not raised: the text is the deferral's.
  const deferredTexts: Array<[string, () => Promise<unknown>]> = [
    [
      'incompatible_negotiation',
      async () => {
        const run = await prepared();
        standin.setSwitch('negotiate', {
          body: fx().negotiationResult(fx().negotiationRequest({ desktopRequestId: 'another-run' })),
        });
        return coordinator.admit({ ...run.record, negotiationReceipt: null }, run.task, run.egress);
      },
    ],
    [
      'staging_hash_mismatch',
      async () => {
        const run = await admitted();
        standin.setSwitch('upload', { wrongDigest: true });
        return coordinator.stageAndSubmit(run.record, run.egress);
      },
    ],
    [
      'staging_run_mismatch',
      async () => {
        await admitted();
        standin.setSwitch('resumeStaging', {
          body: { runId: 'another-run', state: 'queued', uploadRequired: false, cloudRevision: 1 },
        });
        return coordinator.resumeStaging((await coordinator.recoverTask('matter-1', 'runtime.conformance'))!);
      },
    ],
    [
      'staging_recovery_mismatch',
      async () => {
        const run = await admitted();
        standin.setSwitch('resumeStaging', {
          body: { runId: run.record.cloudRunId, state: 'staging', uploadRequired: false, cloudRevision: 1 },
        });
        return coordinator.resumeStaging((await coordinator.recoverTask('matter-1', 'runtime.conformance'))!);
      },
    ],
    [
      'progress_run_mismatch',
      async () => {
        const run = await submitted();
        standin.setSwitch('progress', { body: { runId: 'another-run', events: [], hasMore: false } });
        return coordinator.poll(run.record);
      },
    ],
  ];

  it.each(deferredTexts)('%s (recorded)', async (text, run) => {
    const deferred = spyDefer();
    try {
      const record = (await run()) as CoordinatedRecord;
      expect(deferred.mock.calls.map((call) => (call[2] as Error).message)).toStrictEqual([text]);
      expect([record.state, record.errorReference]).toStrictEqual(['failed', 'error:cloud:unknown']);
    } finally {
      deferred.mockRestore();
    }
  });
});
