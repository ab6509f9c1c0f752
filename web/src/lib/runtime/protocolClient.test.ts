// @vitest-environment node
import { createHash } from 'node:crypto';
import { startRuntimeStandin, type ServedRuntimeStandin } from '../../../../e2e/support/runtime/server.mjs';
import { bytesDigest } from './protocol/canonicalJson';
import {
  CLOUD_URL_MUST_BE_HTTPS,
  DEFAULT_MAX_RESPONSE_BYTES,
  RuntimeProtocolClient,
  isCloudError,
  type CloudError,
  type RuntimeProtocolClientOptions,
} from './protocolClient';

let standin: ServedRuntimeStandin;
let elsewhere: ServedRuntimeStandin;
let tokens = 0;
const credentials = { credential: async () => `token-${++tokens}` };
const fx = () => standin.fixtures;

function client(options: Partial<RuntimeProtocolClientOptions> = {}, provider = credentials) {
  // A path on the base URL is ignored: every request path is absolute.
  return new RuntimeProtocolClient({ baseUrl: `${standin.url}/some/base/path/`, ...options }, provider);
}

async function failure(promise: Promise<unknown>): Promise<CloudError> {
  try {
    await promise;
  } catch (error) {
    if (isCloudError(error)) return error;
    throw error;
  }
  throw new Error('expected a CloudError');
}

const last = () => standin.log[standin.log.length - 1];
const bodyJson = (entry = last()) => JSON.parse(entry.body.toString('utf8'));

function admissionRequest(desktopRequestId: string) {
  const input = fx().egressGateInput();
  return {
    protocolVersion: 1,
    desktopRequestId,
    correlationId: desktopRequestId,
    task: fx().matterTask(),
    payloadHash: input.payload.payloadHash,
    egressDecision: fx().egressDecision(input),
  };
}

async function admittedRun(c = client(), desktopRequestId = `desktop-${Math.random()}`) {
  const admitted = await c.admit(admissionRequest(desktopRequestId));
  return { runId: admitted.runId as string, desktopRequestId };
}

beforeAll(async () => {
  standin = await startRuntimeStandin();
  elsewhere = await startRuntimeStandin();
});
afterAll(async () => {
  await standin.close();
  await elsewhere.close();
});
beforeEach(() => {
  standin.reset();
  elsewhere.reset();
});

describe('construction', () => {
  it.each([
    ['http://localhost', true],
    ['http://localhost:47800', true],
    ['http://127.0.0.1:47800/base', true],
    ['https://cloud.example.com', true],
    ['http://cloud.example.com', false],
    ['http://127.0.0.2', false],
    ['http://localhost.example.com', false],
    ['not a url', false],
  ])('%s accepted: %s', (baseUrl, accepted) => {
    const make = () => new RuntimeProtocolClient({ baseUrl }, credentials);
    if (accepted) expect(make).not.toThrow();
    else expect(make).toThrow(CLOUD_URL_MUST_BE_HTTPS);
  });
});

describe('operations against the stand-in Runtime', { timeout: 60_000 }, () => {
  it('sends every operation with its method, path, content type, body and a fresh token', async () => {
    const c = client();
    const seen: Array<[string, string, string | undefined]> = [];
    const note = () => {
      const entry = last();
      seen.push([entry.method, entry.path, entry.headers['content-type'] as string | undefined]);
      return entry;
    };
    const desktopRequestId = 'desktop/ä ?#1';
    standin.script(desktopRequestId, { runId: 'run/ü ?#1' });

    const request = fx().negotiationRequest({ desktopRequestId });
    const negotiated = await c.negotiate(request);
    expect(bodyJson(note())).toEqual(request);
    expect((negotiated.negotiationReceipt as { desktopRequestId: string }).desktopRequestId).toBe(desktopRequestId);

    const input = fx().egressGateInput();
    const decision = await c.evaluateEgress(input);
    expect(bodyJson(note())).toEqual(input);
    expect(decision.originalPayloadHash).toBe(input.payload.payloadHash);

    const admission = admissionRequest(desktopRequestId);
    const admitted = await c.admit(admission);
    expect(bodyJson(note())).toEqual(admission);
    expect(admitted).toMatchObject({ runId: 'run/ü ?#1', duplicate: false });
    const runId = admitted.runId as string;

    const bytes = new TextEncoder().encode('{"manifest":{},"payload":{"items":[]}}\u0000\u00ff');
    const staged = await c.uploadInput(runId, bytes);
    const upload = note();
    expect(new Uint8Array(upload.body)).toEqual(bytes);
    expect(staged.inputHash).toBe(await bytesDigest(bytes));

    expect(await c.resumeStaging(runId)).toMatchObject({ runId, uploadRequired: false, inputHash: staged.inputHash });
    expect(note().body.toString()).toBe('{}');

    const first = await c.progress(runId);
    note();
    const second = await c.progress(runId, 'cursor 1/2');
    note();
    expect((first.events as unknown[]).length + (second.events as unknown[]).length).toBe(2);

    const reconciled = await c.reconcile(runId);
    expect(note().body.toString()).toBe('{}');
    await c.reconcile(runId, 7);
    expect(bodyJson(note())).toEqual({ expectedRevision: 7 });
    const resultRef = reconciled.deliverableReference as { referenceId: string; digest: string };

    expect(await c.reconcileAdmission(desktopRequestId)).toEqual({
      found: true,
      runId,
      state: 'result_ready',
      revision: expect.any(Number),
    });
    note();

    const result = await c.download(runId, resultRef.referenceId);
    note();
    expect('sha256:' + createHash('sha256').update(result).digest('hex')).toBe(resultRef.digest);

    const acknowledgement = {
      referenceId: resultRef.referenceId,
      kind: 'delivery_acknowledgement' as const,
      digest: resultRef.digest,
    };
    expect(await c.acknowledge(runId, acknowledgement)).toBeUndefined();
    expect(bodyJson(note())).toEqual(acknowledgement);

    for (const op of ['pause', 'resume', 'cancel'] as const) {
      expect(await c[op](runId)).toEqual({ runId, state: expect.any(String) });
      expect(note().body.toString()).toBe('{}');
    }

    const matterSelection = fx().matterSelection();
    const matterReceipt = await c.issueMatterAuthorization(matterSelection);
    expect(bodyJson(note())).toEqual(matterSelection);
    expect(matterReceipt.matterReference).toBe(matterSelection.matterReference);

    const draftingSelection = fx().draftingSelection();
    const draftingReceipt = await c.issueDraftingAuthorization(draftingSelection);
    expect(bodyJson(note())).toEqual(draftingSelection);
    expect(draftingReceipt.matterRevision).toBe(draftingSelection.matterRevision);

    const approvalRequest = fx().approvalRequest();
    const approval = await c.requestControlledDraftApproval(approvalRequest);
    expect(bodyJson(note())).toEqual(approvalRequest);
    expect(approval).toMatchObject({ decision: 'approved', reviewId: approvalRequest.reviewId });

    const item = {
      approvalId: 'approval/1',
      tenantId: 't',
      matterReference: 'matter-1',
      runId,
      stepId: 'step-1',
      runRevision: 3,
      actionDigest: fx().label('action'),
      inputRevisions: [],
      artefactRevisions: [],
      policyDigest: fx().label('policy'),
      expiresAt: fx().at(60_000),
    };
    standin.setApprovals([item]);
    expect(await c.listApprovals()).toEqual([item]);
    note();
    const decided = await c.decideApproval('approval/1', { decision: 'approved', decisionRequestId: 'd-1' });
    expect(bodyJson(note())).toEqual({ decision: 'approved', decisionRequestId: 'd-1' });
    expect(decided).toMatchObject({ approvalId: 'approval/1', outcome: 'approved' });

    const concepts = await c.semanticSearch(runId, '  dowry & cruelty? 498A  ', 5);
    note();
    expect(concepts.length).toBeGreaterThan(0);

    const enc = encodeURIComponent;
    const run = `/v1/runs/${enc(runId)}`;
    expect(seen).toEqual([
      ['POST', '/v1/negotiate', 'application/json'],
      ['POST', '/v1/egress-decisions', 'application/json'],
      ['POST', '/v1/admissions', 'application/json'],
      ['PUT', `${run}/input`, 'application/octet-stream'],
      ['POST', `${run}/input/resume`, 'application/json'],
      ['GET', `${run}/progress`, undefined],
      ['GET', `${run}/progress?cursor=${enc('cursor 1/2')}`, undefined],
      ['POST', `${run}/reconcile`, 'application/json'],
      ['POST', `${run}/reconcile`, 'application/json'],
      ['GET', `/v1/admissions/${enc(desktopRequestId)}`, undefined],
      ['GET', `${run}/results/${enc(resultRef.referenceId)}`, undefined],
      ['POST', `${run}/acknowledge`, 'application/json'],
      ['POST', `${run}/pause`, 'application/json'],
      ['POST', `${run}/resume`, 'application/json'],
      ['POST', `${run}/cancel`, 'application/json'],
      ['POST', '/v1/matter-authorizations', 'application/json'],
      ['POST', '/v1/drafting-authorizations', 'application/json'],
      ['POST', '/v1/controlled-draft-approvals', 'application/json'],
      ['GET', '/v1/approvals', undefined],
      ['POST', `/v1/approvals/${enc('approval/1')}/decision`, 'application/json'],
      // The query goes out untrimmed.
      ['GET', `${run}/matter-concepts?q=${enc('  dowry & cruelty? 498A  ')}&limit=5`, undefined],
    ]);
    expect(runId).toBe('run/ü ?#1');
    // One fresh token per request, never reused.
    const authorizations = standin.log.map((entry) => entry.headers.authorization);
    expect(new Set(authorizations).size).toBe(standin.log.length);
    expect(authorizations.every((a) => /^Bearer token-\d+$/.test(String(a)))).toBe(true);
  });
});

// Several answers here are 10 MiB; on a loaded machine they take seconds.
describe('answers the client refuses', { timeout: 60_000 }, () => {
  type Case = [string, string, object, (c: RuntimeProtocolClient) => Promise<unknown>, string, boolean];
  const negotiate = (c: RuntimeProtocolClient) => c.negotiate(fx().negotiationRequest());
  const admit = (c: RuntimeProtocolClient) => c.admit(admissionRequest('desktop-x'));
  const acknowledge = (c: RuntimeProtocolClient) =>
    c.acknowledge('run-x', { referenceId: 'r', kind: 'delivery_acknowledgement', digest: fx().label('r') });
  const cases: Case[] = [
    ['an admission with one extra key', 'admit', { extraKey: 'surprise' }, admit, 'invalid_response', false],
    ['an admission without duplicate', 'admit', { missingKey: 'duplicate' }, admit, 'invalid_response', false],
    [
      '{found: true} without a revision',
      'admissionLookup',
      { body: { found: true, runId: 'r', state: 'queued' } },
      (c) => c.reconcileAdmission('d'),
      'invalid_response',
      false,
    ],
    [
      '{found: "yes"}',
      'admissionLookup',
      { body: { found: 'yes' } },
      (c) => c.reconcileAdmission('d'),
      'invalid_response',
      false,
    ],
    ['a 204 to negotiate', 'negotiate', { noContent: true }, negotiate, 'invalid_response', false],
    ['a 200 with an empty body to acknowledge', 'acknowledge', { body: '' }, acknowledge, 'invalid_response', false],
    [
      'a negotiation result with an extra key',
      'negotiate',
      { extraKey: 'surprise' },
      negotiate,
      'invalid_response',
      false,
    ],
    ['text that is not JSON', 'negotiate', { body: '{"selectedVersion":' }, negotiate, 'invalid_response', false],
    ['401', 'negotiate', { status: 401 }, negotiate, 'unauthenticated', false],
    ['403', 'negotiate', { status: 403 }, negotiate, 'forbidden', false],
    ['404', 'negotiate', { status: 404 }, negotiate, 'not_found', false],
    ['409', 'negotiate', { status: 409 }, negotiate, 'conflict', true],
    ['429', 'negotiate', { status: 429 }, negotiate, 'invalid_response', false],
    ['500', 'negotiate', { status: 500 }, negotiate, 'server', true],
    ['503', 'negotiate', { status: 503 }, negotiate, 'server', true],
    [
      'a 10 MiB + 1 answer with its length',
      'admit',
      { padTo: DEFAULT_MAX_RESPONSE_BYTES + 1 },
      admit,
      'body_too_large',
      false,
    ],
    [
      'a 10 MiB + 1 answer without a length',
      'admit',
      { padTo: DEFAULT_MAX_RESPONSE_BYTES + 1, chunked: true },
      admit,
      'body_too_large',
      false,
    ],
    ['a body cut off before its length', 'admit', { cutBody: true }, admit, 'offline', true],
    [
      'approvals whose action digest is not a digest',
      'approvals',
      {
        body: [
          {
            approvalId: 'a',
            tenantId: 't',
            matterReference: 'm',
            runId: 'r',
            stepId: 's',
            runRevision: 1,
            actionDigest: 'sha256:XYZ',
            inputRevisions: [],
            artefactRevisions: [],
            policyDigest: 'p',
            expiresAt: 'x',
          },
        ],
      },
      (c) => c.listApprovals(),
      'invalid_response',
      false,
    ],
    [
      'approvals whose run revision is a text',
      'approvals',
      {
        body: [
          {
            approvalId: 'a',
            tenantId: 't',
            matterReference: 'm',
            runId: 'r',
            stepId: 's',
            runRevision: '1',
            actionDigest: 'sha256:' + '0'.repeat(64),
            inputRevisions: [],
            artefactRevisions: [],
            policyDigest: 'p',
            expiresAt: 'x',
          },
        ],
      },
      (c) => c.listApprovals(),
      'invalid_response',
      false,
    ],
    [
      'search results holding null',
      'semanticSearch',
      { body: [{ a: 1 }, null] },
      (c) => c.semanticSearch('run-x', 'q'),
      'invalid_response',
      false,
    ],
    [
      'an approval receipt whose digest is wrong',
      'approvalRequest',
      { wrongDigest: true },
      (c) => c.requestControlledDraftApproval(fx().approvalRequest()),
      'invalid_response',
      false,
    ],
    [
      'an approval receipt with a missing key',
      'approvalRequest',
      { missingKey: 'role' },
      (c) => c.requestControlledDraftApproval(fx().approvalRequest()),
      'invalid_response',
      false,
    ],
    [
      'a matter authorisation that is not a receipt',
      'matterAuthorization',
      { body: { receiptVersion: 1 } },
      (c) => c.issueMatterAuthorization({}),
      'invalid_response',
      false,
    ],
    [
      'a download of 10 MiB + 1',
      'result',
      { body: 'x'.repeat(DEFAULT_MAX_RESPONSE_BYTES + 1) },
      (c) => c.download('run-x', 'result-x'),
      'body_too_large',
      false,
    ],
  ];
  it.each(cases)('%s', async (_name, route, fault, call, code, retryable) => {
    standin.setSwitch(route, fault);
    const error = await failure(call(client()));
    expect(error).toEqual({ code, retryable, errorReference: `error:cloud:${code}` });
  });

  it('takes exactly 10 MiB, and {found: false, runId} as just {found: false}', async () => {
    const c = client();
    standin.setSwitch('admit', { padTo: DEFAULT_MAX_RESPONSE_BYTES });
    expect(await c.admit(admissionRequest('desktop-y'))).toMatchObject({ duplicate: false });
    standin.setSwitch('admit', { padTo: DEFAULT_MAX_RESPONSE_BYTES, chunked: true });
    expect(await c.admit(admissionRequest('desktop-y'))).toMatchObject({ duplicate: true });
    standin.setSwitch('admissionLookup', { body: { found: false, runId: 'r' } });
    expect(await c.reconcileAdmission('d')).toEqual({ found: false });
  });

  it('completes an acknowledgement on a 204 or on any JSON body', async () => {
    const c = client();
    const { runId } = await admittedRun(c);
    const ack = { referenceId: 'r', kind: 'delivery_acknowledgement' as const, digest: fx().label('r') };
    await expect(c.acknowledge(runId, ack)).resolves.toBeUndefined();
    standin.setSwitch('acknowledge', { body: 'null' });
    await expect(c.acknowledge(runId, ack)).resolves.toBeUndefined();
  });
});

describe('transport failures', () => {
  it('a credential provider that throws is offline, retryable, and nothing is sent', async () => {
    const error = await failure(
      client({}, { credential: () => Promise.reject(new Error('signed out')) }).negotiate({}),
    );
    expect(error).toEqual({ code: 'offline', retryable: true, errorReference: 'error:cloud:offline' });
    expect(standin.log).toHaveLength(0);
  });

  it('a credential provider that never answers times out', async () => {
    const error = await failure(
      client({ timeoutMs: 200 }, { credential: () => new Promise<string>(() => undefined) }).negotiate({}),
    );
    expect(error.code).toBe('timeout');
  });

  it('nothing listening is offline', async () => {
    const closed = await startRuntimeStandin();
    const url = closed.url;
    await closed.close();
    const error = await failure(new RuntimeProtocolClient({ baseUrl: url }, credentials).negotiate({}));
    expect(error).toMatchObject({ code: 'offline', retryable: true });
  });

  it.each([
    ['a response head that comes too late', { delayHeadMs: 2000 }],
    ['a body that stalls after the head', { stallBody: true }],
  ])('%s times out within the limit, retryable', async (_name, fault) => {
    standin.setSwitch('negotiate', fault);
    const error = await failure(client({ timeoutMs: 300 }).negotiate(fx().negotiationRequest()));
    expect(error).toEqual({ code: 'timeout', retryable: true, errorReference: 'error:cloud:timeout' });
  });

  it('a download whose body stalls times out too', async () => {
    const c = client({ timeoutMs: 300 });
    const { runId } = await admittedRun(c);
    standin.setSwitch('result', { stallBody: true });
    expect((await failure(c.download(runId, `result-${runId}`))).code).toBe('timeout');
  });

  it('never follows a redirect: the token does not reach the other address', async () => {
    standin.setSwitch('negotiate', { redirect: `${elsewhere.url}/v1/negotiate` });
    const error = await failure(client().negotiate(fx().negotiationRequest()));
    expect(error).toEqual({
      code: 'invalid_response',
      retryable: false,
      errorReference: 'error:cloud:invalid_response',
    });
    expect(standin.log).toHaveLength(1);
    expect(elsewhere.log).toHaveLength(0);
  });
});

describe('outgoing checks send nothing', () => {
  it.each([
    ['an egress input that fails its schema', (c: RuntimeProtocolClient) => c.evaluateEgress({ protocolVersion: 1 })],
    [
      'an approval request that expired',
      (c: RuntimeProtocolClient) =>
        c.requestControlledDraftApproval(fx().approvalRequest({ expiresAt: fx().at(-1000) })),
    ],
    [
      'an approval request expiring on 30 February',
      (c: RuntimeProtocolClient) =>
        c.requestControlledDraftApproval(fx().approvalRequest({ expiresAt: '2999-02-30T10:00:00Z' })),
    ],
    [
      'an approval request with a bad result digest',
      (c: RuntimeProtocolClient) =>
        c.requestControlledDraftApproval(fx().approvalRequest({ resultDigest: 'sha256:abc' })),
    ],
    ['a search query of 4,097 characters', (c: RuntimeProtocolClient) => c.semanticSearch('run-x', 'q'.repeat(4097))],
    ['a blank search query', (c: RuntimeProtocolClient) => c.semanticSearch('run-x', ' \t\n ')],
    ['a search limit of 0', (c: RuntimeProtocolClient) => c.semanticSearch('run-x', 'q', 0)],
    ['a search limit of 101', (c: RuntimeProtocolClient) => c.semanticSearch('run-x', 'q', 101)],
    ['a search limit of 2.5', (c: RuntimeProtocolClient) => c.semanticSearch('run-x', 'q', 2.5)],
  ])('%s', async (_name, call) => {
    const error = await failure(call(client()));
    expect(error).toEqual({
      code: 'invalid_response',
      retryable: false,
      errorReference: 'error:cloud:invalid_response',
    });
    expect(standin.log).toHaveLength(0);
  });

  it('a query of 4,096 characters, astral ones counted once, is sent', async () => {
    const c = client();
    const { runId } = await admittedRun(c);
    await expect(c.semanticSearch(runId, '\u{1F600}'.repeat(4096), 100)).resolves.toEqual(expect.any(Array));
  });
});

describe('the stand-in for the page', () => {
  it('answers CORS preflights for the protocol', async () => {
    const response = await fetch(`${standin.url}/v1/runs/r/input`, {
      method: 'OPTIONS',
      headers: {
        origin: 'pelmiran://localhost',
        'access-control-request-method': 'PUT',
        'access-control-request-headers': 'authorization, content-type',
      },
    });
    expect(response.status).toBe(204);
    expect(response.headers.get('access-control-allow-origin')).toBe('pelmiran://localhost');
    expect(response.headers.get('access-control-allow-methods')).toBe('GET, POST, PUT');
    expect(response.headers.get('access-control-allow-headers')).toBe('authorization, content-type');
    const answer = await fetch(`${standin.url}/v1/admissions/x`, { headers: { origin: 'pelmiran://localhost' } });
    expect(answer.headers.get('access-control-expose-headers')).toBe('Content-Length');
  });
});
