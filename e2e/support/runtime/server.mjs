// The stand-in Runtime: the cloud run service of the runtime protocol, for tests.
//
// `createRuntimeStandin()` answers "/v1/…" (the protocol) and "/__standin/runtime/…" (control:
// scripts, switches, the request log, the trust lists); the cloud stand-in mounts its `handle`
// (e2e/support/standin/runtime_routes.mjs, which hands over the body it has read), and
// `startRuntimeStandin()` serves it alone on a random port of 127.0.0.1 for Vitest.
//
// Run model: negotiation, the egress decision ("allow", or "allow_with_redaction" when a script
// asks), admission (one run per desktop request id), upload (the body's SHA-256 recorded),
// progress pages scripted per run, reconciliation, admission lookup, results, acknowledgement,
// cancel, pause and resume; Matter Intelligence and drafting authorisations signed over the
// received selection; controlled-draft approvals signed with the approval key; runtime approvals;
// semantic search. Every request is logged with its method, path, headers and body bytes.
//
// Run scripts (`script(desktopRequestId | null, {...})`): runId, admissionState, progress pages
// (lists of event specs, or {events, nextCursor}; a spec {repeat: n, change?} sends event n
// again), reconcileState, withholdResult (a ready run reconciled without its result), result,
// resultId, admissionFailures ([{status, recorded}], one per admission request; a recorded one
// admits the run and then answers the status).
//
// Fault switches, per route (`setSwitch(route, fault)`; `times` limits how many requests it hits):
//   status            answer this status (429, 5xx, 3xx …) with a small JSON body
//   delayHeadMs       wait before the response head
//   stallBody         send the head and part of the body, then nothing more
//   cutBody           send the head with the full Content-Length, part of the body, then close
//   padTo, chunked    pad the JSON answer with spaces to exactly padTo bytes; chunked sends no
//                     Content-Length (an oversize answer is padTo: limit + 1)
//   extraKey, missingKey   one extra or one missing top-level key in the JSON answer
//   redirect          a 302 to this address (another origin)
//   untrustedSigner   receipts signed by a key outside every trust list
//   wrongDigest       a wrong digest: result bytes that differ from their reference, a receipt
//                     digest or an upload's inputHash that does not match
//   body              this exact body (a string, or JSON) instead of the answer; noContent: 204
//   lostAnswer        run the route (its effects stay) and answer this status instead
// Matter Intelligence: 'matterAuthorization' {futureIssuedAt: ms, reorderDimensions}; and
// 'matterDelivery' {itemCountOffByOne, reorderComponentReceipts, untrustedComponent,
// expiredDescriptor}, read when a run's delivery is first built.
// Controlled drafting: 'draftingResult' (read when a drafting run's result is first built)
// {placeholder: a "[insert …]" placeholder in the first clause and its statement;
// statementMismatch: the first clause's text no longer its statement; forbiddenText: this text
// added to the first clause and its statement, to meet a pattern of the configured policy;
// tamperedTerminalSignature: the terminal receipt carries another signature, its own digest made
// again}; 'approvalRequest' {otherMatter: the receipt names another matter; authorAsApprover: the
// approver is the draft's author}; 'approvalDecision' {otherApproval: the answer echoes another
// approval, and the decision is not applied}.
//
// Drafting runs: the result is generated from the admitted task, one clause per uploaded span
// quoting it; its redline inserts at the end of the base's editable text when the stand-in knows
// the base (`knowDraftBase(html)`, or POST "/__standin/runtime/drafting-bases" {html}), else at 0.
// A script with `runtimeApproval: true` (or {stepId}) passes through "awaiting_approval": the run
// lists one runtime approval and its progress stops until a decision for it arrives; approving
// lets it finish, rejecting cancels it.
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import { bytesDigest, canonicalJson, pageDigest } from './canonical.mjs';
import { createFixtures } from './fixtures.mjs';
import { editableText } from './editable_text.mjs';
import { createKeyring } from './keys.mjs';

export const ROUTES = Object.freeze([
  'negotiate',
  'egress',
  'admit',
  'upload',
  'resumeStaging',
  'progress',
  'cancel',
  'pause',
  'resume',
  'reconcile',
  'admissionLookup',
  'result',
  'acknowledge',
  'matterAuthorization',
  'draftingAuthorization',
  'approvalRequest',
  'approvals',
  'approvalDecision',
  'semanticSearch',
  // Not routes: the Matter Intelligence delivery and the drafting result the result route serves.
  'matterDelivery',
  'draftingResult',
]);

const MAX_REQUEST_BYTES = 64 * 1024 * 1024;

const ROUTE_TABLE = [
  ['POST', /^\/v1\/negotiate$/, 'negotiate'],
  ['POST', /^\/v1\/egress-decisions$/, 'egress'],
  ['POST', /^\/v1\/admissions$/, 'admit'],
  ['GET', /^\/v1\/admissions\/([^/]+)$/, 'admissionLookup'],
  ['PUT', /^\/v1\/runs\/([^/]+)\/input$/, 'upload'],
  ['POST', /^\/v1\/runs\/([^/]+)\/input\/resume$/, 'resumeStaging'],
  ['GET', /^\/v1\/runs\/([^/]+)\/progress$/, 'progress'],
  ['POST', /^\/v1\/runs\/([^/]+)\/cancel$/, 'cancel'],
  ['POST', /^\/v1\/runs\/([^/]+)\/pause$/, 'pause'],
  ['POST', /^\/v1\/runs\/([^/]+)\/resume$/, 'resume'],
  ['POST', /^\/v1\/runs\/([^/]+)\/reconcile$/, 'reconcile'],
  ['GET', /^\/v1\/runs\/([^/]+)\/results\/([^/]+)$/, 'result'],
  ['POST', /^\/v1\/runs\/([^/]+)\/acknowledge$/, 'acknowledge'],
  ['POST', /^\/v1\/matter-authorizations$/, 'matterAuthorization'],
  ['POST', /^\/v1\/drafting-authorizations$/, 'draftingAuthorization'],
  ['POST', /^\/v1\/controlled-draft-approvals$/, 'approvalRequest'],
  ['GET', /^\/v1\/approvals$/, 'approvals'],
  ['POST', /^\/v1\/approvals\/([^/]+)\/decision$/, 'approvalDecision'],
  ['GET', /^\/v1\/runs\/([^/]+)\/matter-concepts$/, 'semanticSearch'],
];

// The default run: one progress page that starts it, one that finishes it.
const DEFAULT_PROGRESS = [[{ state: 'running' }], [{ state: 'result_ready' }]];
// A run that waits for one runtime approval on its way.
const APPROVAL_PROGRESS = [
  [{ state: 'running' }],
  [{ state: 'awaiting_approval' }],
  [{ state: 'running' }, { state: 'result_ready' }],
];

class HttpAnswer {
  constructor(status, body) {
    this.status = status;
    this.body = body;
  }
}
const answer = (status, body) => new HttpAnswer(status, body);
const refuse = (status, code) => answer(status, { error: code });

function decodeSegment(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

export function createRuntimeStandin(options = {}) {
  const keyring = options.keyring ?? createKeyring();
  const now = options.now ?? (() => Date.now());
  const fixtures = createFixtures({ keyring, now });
  const at = fixtures.at;
  let state;
  const openSockets = new Set();

  function reset() {
    state = {
      log: [],
      switches: new Map(),
      scripts: new Map(),
      defaultScript: null,
      runs: new Map(),
      admissions: new Map(),
      approvals: [],
      draftBases: new Map(),
      approvalRequests: [],
      acknowledgements: [],
      admissionFailures: new Map(),
    };
  }
  reset();

  function record(req, body, url) {
    const headers = {};
    for (const [name, value] of Object.entries(req.headers)) headers[name] = value;
    state.log.push({ method: req.method, path: url.pathname + url.search, headers, body, receivedAt: now() });
  }

  // A switch applies to its route until cleared, or to the next `times` requests.
  function takeFault(route) {
    const fault = state.switches.get(route);
    if (!fault) return null;
    if (fault.times !== undefined) {
      if (fault.times <= 0) return null;
      fault.times -= 1;
    }
    return fault;
  }

  function scriptFor(desktopRequestId) {
    return state.scripts.get(desktopRequestId) ?? state.defaultScript ?? {};
  }

  function runOf(runId) {
    const current = state.runs.get(runId);
    if (!current) throw refuse(404, 'run_not_found');
    return current;
  }

  function parseJson(body) {
    try {
      return JSON.parse(body.toString('utf8'));
    } catch {
      throw refuse(400, 'invalid_json');
    }
  }

  function keyFor(fault, fallback) {
    return fault?.untrustedSigner ? keyring.keys.untrusted : fallback;
  }

  // The uploaded span texts by anchor: the payload items of the upload envelope.
  function uploadedQuotes(run) {
    const quotes = {};
    try {
      const envelope = JSON.parse(run.upload?.bytes?.toString('utf8') ?? '{}');
      for (const item of envelope?.payload?.items ?? [])
        if (typeof item?.content === 'string') quotes[item.itemId] = item.content;
    } catch {
      // No readable upload: the items quote their own generated text.
    }
    return quotes;
  }

  // A Matter Intelligence delivery for the admitted task: fourteen components built from the
  // uploaded spans, their evidence quoting the span texts exactly. The "matterDelivery" switch
  // (taken when the result is first built) bends it: itemCountOffByOne, reorderComponentReceipts,
  // untrustedComponent, expiredDescriptor.
  function matterDeliveryFor(run) {
    const task = run.request.task;
    const fault = takeFault('matterDelivery') ?? {};
    const untrusted = keyring.keys.untrusted;
    const delivery = fixtures.matterDelivery(task, {
      runId: run.runId,
      quotes: uploadedQuotes(run),
      itemsPerComponent: run.script?.itemsPerComponent ?? 2,
      ...(fault.expiredDescriptor ? { descriptorExpiresAt: at(-1000) } : {}),
      componentKey: (index) => (fault.untrustedComponent && index === 0 ? untrusted : undefined),
      hooks: {
        artifact: (artifact, index) => {
          if (fault.itemCountOffByOne && index === 1) artifact.itemCount += 1;
        },
        bundleReceipt: (receipt) => {
          if (fault.reorderComponentReceipts) {
            const [first, second, ...rest] = receipt.componentReceiptDigests;
            receipt.componentReceiptDigests = [second, first, ...rest];
          }
        },
      },
    });
    return delivery;
  }

  // A drafting result for the admitted task, bent by the 'draftingResult' switch.
  function draftingResultFor(run) {
    const task = run.request.task;
    const fault = takeFault('draftingResult') ?? {};
    const firstClause = (r, change) => {
      const clause = r.sections[0].clauses[0];
      const assertion = r.assertions.find((a) => a.assertionId === clause.assertionIds[0]);
      change(clause, assertion);
    };
    return fixtures.draftingResult(task, {
      runId: run.runId,
      redlineOffset: 0,
      quotes: uploadedQuotes(run),
      baseEditableText: state.draftBases.get(task.baseVersion?.editableTextDigest),
      hooks: {
        result: (r) => {
          if (fault.placeholder) {
            firstClause(r, (clause, assertion) => {
              clause.text += ' Served on [insert date of service].';
              assertion.statement = clause.text;
            });
          }
          if (fault.forbiddenText) {
            firstClause(r, (clause, assertion) => {
              clause.text += ` ${fault.forbiddenText}`;
              assertion.statement = clause.text;
            });
          }
          if (fault.statementMismatch)
            firstClause(r, (_clause, assertion) => void (assertion.statement += ' And more besides.'));
        },
        final: (r) => {
          if (!fault.tamperedTerminalSignature) return;
          r.terminalReceipt.signature = r.subjectReceipt.signature;
          const { receiptDigest: _old, ...rest } = r.terminalReceipt;
          void _old;
          r.terminalReceipt.receiptDigest = pageDigest(rest);
        },
      },
    });
  }

  // The run's one runtime approval, listed when the run reaches "awaiting_approval".
  function openApproval(run) {
    const task = run.request?.task ?? {};
    const step = typeof run.script.runtimeApproval === 'object' ? run.script.runtimeApproval : {};
    const item = {
      approvalId: `approval-${run.runId}`,
      tenantId: task.tenantId ?? 'standin-tenant',
      matterReference: task.matterReference ?? 'matter-1',
      runId: run.runId,
      stepId: step.stepId ?? 'draft-model-call',
      runRevision: run.revision,
      actionDigest: fixtures.label(`runtime action ${run.runId} ${run.revision}`),
      inputRevisions: task.inputRevisions ?? [],
      artefactRevisions: [],
      policyDigest: task.policy?.policyDigest ?? fixtures.label('runtime approval policy'),
      expiresAt: at(15 * 60_000),
    };
    run.approval = { item, decided: false };
    state.approvals = [...state.approvals.filter((a) => a.runId !== run.runId), item];
  }

  function resultOf(run) {
    if (run.result) return run.result;
    const script = run.script;
    let bytes;
    if (typeof script.result === 'function') bytes = script.result(run);
    else if (script.result?.base64 !== undefined) bytes = Buffer.from(script.result.base64, 'base64');
    else if (script.result?.text !== undefined) bytes = Buffer.from(script.result.text, 'utf8');
    else if (script.result?.json !== undefined) bytes = Buffer.from(canonicalJson(script.result.json), 'utf8');
    else if (run.request?.task?.taskType === 'matter.intelligence.analyze')
      bytes = Buffer.from(canonicalJson(matterDeliveryFor(run)), 'utf8');
    // A drafting run's result is generated from the admitted task; its one redline inserts at
    // the start of the base, which fits whatever the base's text is.
    else if (String(run.request?.task?.taskType ?? '').startsWith('controlled_drafting.')) {
      bytes = Buffer.from(canonicalJson(draftingResultFor(run)), 'utf8');
    } else
      bytes = Buffer.from(
        canonicalJson({ runId: run.runId, desktopRequestId: run.desktopRequestId, result: 'stand-in result' }),
        'utf8',
      );
    if (typeof bytes === 'string') bytes = Buffer.from(bytes, 'utf8');
    run.result = {
      resultId: script.resultId ?? `result-${run.runId}`,
      bytes: Buffer.from(bytes),
      digest: bytesDigest(bytes),
      mediaType: script.result?.mediaType ?? 'application/json',
    };
    return run.result;
  }

  function resultReference(run) {
    const result = resultOf(run);
    return { referenceId: result.resultId, kind: 'result', digest: result.digest, mediaType: result.mediaType };
  }

  // An event spec is the event's fields ({state, cursor, tokenUsage, …}); {repeat: n} sends
  // event n again as it was, {repeat: n, change: {…}} sends it again with other content.
  function nextEvent(run, spec) {
    if (spec.repeat !== undefined) {
      const sent = run.sent.get(spec.repeat);
      if (!sent) throw new Error(`no event ${spec.repeat} to repeat`);
      return spec.change ? { ...sent, ...spec.change } : sent;
    }
    run.sequence += 1;
    if (spec.state) {
      run.state = spec.state;
      run.revision += 1;
    }
    const references = spec.state === 'result_ready' ? [resultReference(run)] : [];
    const event = fixtures.progressEvent({ runId: run.runId, sequence: run.sequence, references, ...spec });
    run.sent.set(run.sequence, event);
    if (spec.state === 'awaiting_approval' && run.script.runtimeApproval) openApproval(run);
    return event;
  }

  // ---- protocol routes ----

  const handlers = {
    negotiate({ body, fault }) {
      const request = parseJson(body);
      if (typeof request?.desktopRequestId !== 'string' || typeof request?.taskType !== 'string') {
        throw refuse(400, 'invalid_negotiation_request');
      }
      const result = fixtures.negotiationResult(
        { ...request, taskVersion: String(request.taskVersion ?? '1') },
        { key: keyFor(fault, keyring.keys.runtime) },
      );
      if (fault?.wrongDigest) result.negotiationReceipt.receiptDigest = fixtures.label('wrong');
      return result;
    },

    egress({ body }) {
      const input = parseJson(body);
      if (typeof input?.payload?.payloadHash !== 'string') throw refuse(400, 'invalid_egress_input');
      // The gate input names no request, so its script is keyed by the payload hash.
      const script = state.scripts.get(input.payload.payloadHash) ?? state.defaultScript ?? {};
      const egress = script.egress ?? {};
      let authorisedPayloadHash = egress.authorisedPayloadHash;
      if (egress.outcome === 'allow_with_redaction' && !authorisedPayloadHash && egress.envelope) {
        authorisedPayloadHash = pageDigest(redactEnvelope(egress.envelope, egress.redactions ?? []));
      }
      return fixtures.egressDecision(input, {
        outcome: egress.outcome ?? 'allow',
        redactions: egress.redactions ?? [],
        authorisedPayloadHash,
      });
    },

    admit({ body }) {
      const request = parseJson(body);
      const desktopRequestId = request?.desktopRequestId;
      if (typeof desktopRequestId !== 'string' || !desktopRequestId) throw refuse(400, 'invalid_admission_request');
      const script = scriptFor(desktopRequestId);
      // Scripted admission failures, one per request: the run is admitted first when `recorded`,
      // so a later admission lookup finds it although the answer was lost.
      const failures = state.admissionFailures.get(desktopRequestId) ?? [...(script.admissionFailures ?? [])];
      state.admissionFailures.set(desktopRequestId, failures);
      const failure = failures.shift();
      if (failure && !failure.recorded) throw refuse(failure.status ?? 500, 'stand-in admission failure');
      const existing = state.admissions.get(desktopRequestId);
      if (existing) {
        if (failure) throw refuse(failure.status ?? 500, 'stand-in admission failure');
        const run = state.runs.get(existing);
        return { runId: run.runId, state: run.state, duplicate: true, resourceDecision: resourceDecision(request) };
      }
      const run = {
        runId: script.runId ?? `run-${randomUUID()}`,
        desktopRequestId,
        script,
        state: script.admissionState ?? 'staging',
        revision: 1,
        sequence: 0,
        pageIndex: 0,
        request,
        upload: null,
        result: null,
        sent: new Map(),
      };
      state.runs.set(run.runId, run);
      state.admissions.set(desktopRequestId, run.runId);
      if (failure) throw refuse(failure.status ?? 500, 'stand-in admission failure');
      return { runId: run.runId, state: run.state, duplicate: false, resourceDecision: resourceDecision(request) };
    },

    admissionLookup({ params }) {
      const runId = state.admissions.get(params[0]);
      if (!runId) return { found: false };
      const run = state.runs.get(runId);
      return { found: true, runId, state: run.state, revision: run.revision };
    },

    upload({ params, body, fault }) {
      const run = runOf(params[0]);
      const inputHash = bytesDigest(body);
      run.upload = { bytes: body, inputHash, inputReference: `input-${run.runId}` };
      run.state = 'queued';
      run.revision += 1;
      return {
        runId: run.runId,
        state: run.state,
        inputReference: run.upload.inputReference,
        inputHash: fault?.wrongDigest ? fixtures.label('wrong input') : inputHash,
        cloudRevision: run.revision,
      };
    },

    resumeStaging({ params }) {
      const run = runOf(params[0]);
      const answerBody = {
        runId: run.runId,
        state: run.upload ? 'queued' : 'staging',
        uploadRequired: !run.upload,
        cloudRevision: run.revision,
      };
      if (run.upload) {
        answerBody.inputReference = run.upload.inputReference;
        answerBody.inputHash = run.upload.inputHash;
      }
      return answerBody;
    },

    progress({ params, url }) {
      const run = runOf(params[0]);
      const pages = run.script.progress ?? (run.script.runtimeApproval ? APPROVAL_PROGRESS : DEFAULT_PROGRESS);
      const cursor = url.searchParams.get('cursor');
      // Waiting for its runtime approval: nothing happens until it is decided.
      if (run.approval && !run.approval.decided && run.state === 'awaiting_approval') {
        const page = fixtures.progressPage({ runId: run.runId, events: [], hasMore: true });
        if (cursor !== null) page.nextCursor = cursor;
        return page;
      }
      // A page is a list of event specs, or {events, nextCursor} to script the page's cursor.
      const scripted = run.pageIndex < pages.length ? pages[run.pageIndex] : [];
      const specs = Array.isArray(scripted) ? scripted : (scripted.events ?? []);
      run.pageIndex += 1;
      const events = specs.map((spec) => nextEvent(run, spec));
      const page = fixtures.progressPage({
        runId: run.runId,
        events,
        hasMore: run.pageIndex < pages.length,
      });
      if (!Array.isArray(scripted) && scripted.nextCursor !== undefined) page.nextCursor = scripted.nextCursor;
      else if (events.length === 0 && cursor !== null) page.nextCursor = cursor;
      return page;
    },

    cancel({ params }) {
      const run = runOf(params[0]);
      run.state = 'cancelled';
      run.revision += 1;
      return { runId: run.runId, state: run.state };
    },

    pause({ params }) {
      const run = runOf(params[0]);
      run.state = 'paused';
      run.revision += 1;
      return { runId: run.runId, state: run.state };
    },

    resume({ params }) {
      const run = runOf(params[0]);
      run.state = 'queued';
      run.revision += 1;
      return { runId: run.runId, state: run.state };
    },

    reconcile({ params }) {
      const run = runOf(params[0]);
      // `withholdResult`: a ready run whose reconciliation names no result yet.
      const ready = ['result_ready', 'delivered', 'completed'].includes(run.state) && !run.script.withholdResult;
      const dto = fixtures.reconciliation({
        runId: run.runId,
        state: run.script.reconcileState ?? run.state,
        revision: run.revision,
        resultReferences: ready ? [resultReference(run)] : [],
        ...(ready ? { deliverableReference: resultReference(run) } : {}),
        ...(run.sequence > 0 ? { progressCursor: String(run.sequence) } : {}),
      });
      return dto;
    },

    result({ params, fault }) {
      const run = runOf(params[0]);
      const result = resultOf(run);
      if (params[1] !== result.resultId) throw refuse(404, 'result_not_found');
      const bytes = fault?.wrongDigest ? Buffer.concat([result.bytes, Buffer.from(' ')]) : result.bytes;
      return { raw: bytes, contentType: result.mediaType };
    },

    acknowledge({ params, body }) {
      const run = runOf(params[0]);
      const acknowledgement = parseJson(body);
      state.acknowledgements.push({ runId: run.runId, acknowledgement });
      run.acknowledged = acknowledgement;
      run.state = 'completed';
      run.revision += 1;
      return answer(204, null);
    },

    matterAuthorization({ body, fault }) {
      const selection = parseJson(body);
      const receipt = fixtures.matterAuthorizationReceipt(selection, {
        key: keyFor(fault, keyring.keys.runtime),
        ...(fault?.futureIssuedAt ? { issuedAt: at(fault.futureIssuedAt) } : {}),
        hook: (r) => {
          if (fault?.reorderDimensions) r.permittedDimensions = [...r.permittedDimensions].reverse();
        },
      });
      if (fault?.wrongDigest) receipt.receiptDigest = fixtures.label('wrong');
      return receipt;
    },

    draftingAuthorization({ body, fault }) {
      const selection = parseJson(body);
      const receipt = fixtures.draftingAuthorizationReceipt(selection, { key: keyFor(fault, keyring.keys.runtime) });
      if (fault?.wrongDigest) receipt.receiptDigest = fixtures.label('wrong');
      return receipt;
    },

    approvalRequest({ body, fault }) {
      const request = parseJson(body);
      state.approvalRequests.push(request);
      return approvalReceiptFor(request, {
        key: keyFor(fault, keyring.keys.approval),
        ...(fault?.otherMatter ? { matterReference: `${request.matterReference}-other` } : {}),
        ...(fault?.authorAsApprover ? { principalId: request.draftAuthorPrincipalId } : {}),
        ...(fault?.wrongDigest ? { receiptDigest: fixtures.label('wrong') } : {}),
      });
    },

    approvals() {
      return state.approvals;
    },

    approvalDecision({ params, body, fault }) {
      const decision = parseJson(body);
      const item = state.approvals.find((a) => a.approvalId === params[0]);
      if (!item) throw refuse(404, 'approval_not_found');
      // A decision is bound to the action and the run revision it was shown with.
      if (decision.actionDigest !== undefined && decision.actionDigest !== item.actionDigest)
        throw refuse(409, 'approval_action_mismatch');
      if (decision.expectedRunRevision !== undefined && decision.expectedRunRevision !== item.runRevision) {
        throw refuse(409, 'approval_run_revision_mismatch');
      }
      const rejected = decision.decision === 'reject' || decision.decision === 'rejected';
      if (!fault?.otherApproval) {
        state.approvals = state.approvals.filter((a) => a !== item);
        const run = state.runs.get(item.runId);
        if (run?.approval) {
          run.approval.decided = true;
          if (rejected) {
            run.state = 'cancelled';
            run.revision += 1;
          }
        }
      }
      return {
        protocolVersion: 1,
        decisionRequestId: decision.decisionRequestId ?? randomUUID(),
        approvalId: fault?.otherApproval ? `${item.approvalId}-other` : item.approvalId,
        runId: item.runId,
        stepId: item.stepId,
        approver: decision.approver ?? 'standin-principal',
        expiresAt: item.expiresAt,
        decision: decision.decision ?? 'approved',
        policyDigest: item.policyDigest,
        actionDigest: item.actionDigest,
        inputRevisions: item.inputRevisions,
        artefactRevisions: item.artefactRevisions,
        recordId: `approval-record-${randomUUID()}`,
        outcome: rejected ? 'rejected' : 'approved',
        decidedAt: at(),
      };
    },

    semanticSearch({ params, url }) {
      const run = runOf(params[0]);
      const query = (url.searchParams.get('q') ?? '').trim().toLowerCase();
      const limit = Number(url.searchParams.get('limit') ?? '20');
      if (run.request?.task?.taskType === 'matter.intelligence.analyze') {
        // The run's own transient concepts, those whose concept or labels hold the query first.
        const delivery = JSON.parse(resultOf(run).bytes.toString('utf8'));
        const concepts = delivery.componentArtifacts?.find((a) => a.componentType === 'semantic_concepts')?.items?.[0];
        const holds = (r) =>
          r.concept.toLowerCase().includes(query) || r.labels.some((l) => l.toLowerCase().includes(query));
        const all = concepts?.results ?? [];
        const results = [...all.filter(holds), ...all.filter((r) => !holds(r))];
        return results
          .slice(0, limit)
          .map((r, i) => ({ indexId: r.indexId, itemId: r.itemId, concept: r.concept, score: 1 - i / 10 }));
      }
      return Array.from({ length: Math.min(limit, 3) }, (_, i) => ({
        conceptId: `concept-${i}`,
        concept: query,
        score: 1 - i / 10,
      }));
    },
  };

  // The approval authority's receipt for a request: signed with the approval key, the approver a
  // reviewer who is not the draft's author unless `principalId` says otherwise. `receiptDigest`
  // and other members given replace the signed ones afterwards (a receipt that no longer binds).
  function approvalReceiptFor(request, { key = keyring.keys.approval, principalId, receiptDigest, ...members } = {}) {
    const reviewer = request.draftAuthorPrincipalId === 'standin-reviewer' ? 'standin-reviewer-2' : 'standin-reviewer';
    const receipt = fixtures.approvalReceipt(request, {
      key,
      principalId: principalId ?? reviewer,
      hook: (r) => void Object.assign(r, members),
    });
    if (receiptDigest !== undefined) receipt.receiptDigest = receiptDigest;
    return receipt;
  }

  function resourceDecision(request) {
    const budget = request?.task?.resourceBudget ?? {};
    const envelope = {};
    for (const key of [
      'maxUploadBytes',
      'maxDocumentCount',
      'maxPageCount',
      'maxTransientIndexBytes',
      'maxModelInputTokens',
      'maxModelOutputTokens',
      'maxModelTotalTokens',
      'maxCostMicros',
      'maxToolCalls',
      'maxWebQueries',
      'maxCrawlDepth',
      'maxWorkerDurationSeconds',
      'maxParallelism',
      'maxResultBytes',
    ]) {
      envelope[key] = Number.isSafeInteger(budget[key]) ? budget[key] : 0;
    }
    envelope.currency = typeof budget.currency === 'string' ? budget.currency : 'USD';
    return {
      decisionVersion: '1',
      outcome: 'admit',
      effectiveEnvelope: envelope,
      exceededDimensions: [],
      reasonCodes: [],
      queuePriority: 0,
      policyDigest: fixtures.label('resource policy'),
    };
  }

  // ---- control routes ----

  function control(method, name, body, url) {
    if (method === 'POST' && name === 'reset') {
      reset();
      return {};
    }
    if (method === 'GET' && name === 'trust') return keyring.trust();
    if (method === 'GET' && name === 'log') {
      return state.log.map((entry) => ({
        method: entry.method,
        path: entry.path,
        headers: entry.headers,
        bodyBase64: entry.body.toString('base64'),
        bodySha256: bytesDigest(entry.body),
      }));
    }
    if (method === 'POST' && name === 'switches') {
      for (const [route, fault] of Object.entries(parseJson(body))) api.setSwitch(route, fault);
      return {};
    }
    if (method === 'POST' && name === 'scripts') {
      const { desktopRequestId, ...script } = parseJson(body);
      api.script(desktopRequestId ?? null, script);
      return {};
    }
    if (method === 'POST' && name === 'approvals') {
      state.approvals = parseJson(body);
      return {};
    }
    if (method === 'POST' && name === 'drafting-bases') {
      api.knowDraftBase(parseJson(body).html);
      return {};
    }
    if (method === 'GET' && name === 'runs') {
      return [...state.runs.values()].map((r) => ({
        runId: r.runId,
        desktopRequestId: r.desktopRequestId,
        state: r.state,
        revision: r.revision,
        inputHash: r.upload?.inputHash ?? null,
        acknowledged: r.acknowledged ?? null,
      }));
    }
    void url;
    throw refuse(404, 'unknown_control');
  }

  // ---- HTTP ----

  function cors(req, res) {
    res.setHeader('access-control-allow-origin', req.headers.origin ?? '*');
    res.setHeader('access-control-expose-headers', 'Content-Length');
    res.setHeader('vary', 'Origin');
  }

  function readRequestBody(req) {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let size = 0;
      req.on('data', (chunk) => {
        size += chunk.length;
        if (size > MAX_REQUEST_BYTES) {
          reject(refuse(413, 'request_too_large'));
          req.destroy();
          return;
        }
        chunks.push(chunk);
      });
      req.on('end', () => resolve(Buffer.concat(chunks)));
      req.on('error', reject);
    });
  }

  function jsonBytes(value, fault) {
    let body = value;
    if (fault && (fault.extraKey || fault.missingKey) && body && typeof body === 'object' && !Array.isArray(body)) {
      body = { ...body };
      if (fault.extraKey) body[fault.extraKey] = 'stand-in extra';
      if (fault.missingKey) delete body[fault.missingKey];
    }
    let text = JSON.stringify(body);
    if (fault?.padTo !== undefined) {
      const size = Buffer.byteLength(text);
      if (fault.padTo > size) text += ' '.repeat(fault.padTo - size);
    }
    return Buffer.from(text, 'utf8');
  }

  function send(res, status, bytes, contentType, fault) {
    const chunked = Boolean(fault?.chunked);
    res.statusCode = status;
    if (bytes !== null) res.setHeader('content-type', contentType);
    if (bytes !== null && !chunked) res.setHeader('content-length', String(bytes.length));
    if (bytes === null) {
      res.end();
      return;
    }
    if (fault?.stallBody || fault?.cutBody) {
      res.flushHeaders();
      const part = bytes.subarray(0, Math.max(1, Math.floor(bytes.length / 2)));
      res.write(part);
      if (fault.cutBody) setTimeout(() => res.socket?.destroy(), 20);
      return;
    }
    if (chunked) {
      // Several writes so no length is known in advance.
      const step = 64 * 1024;
      for (let offset = 0; offset < bytes.length; offset += step) res.write(bytes.subarray(offset, offset + step));
      res.end();
      return;
    }
    res.end(bytes);
  }

  // `received`: the body when the server that mounts this one has read it already.
  async function handle(req, res, received) {
    const url = new URL(req.url, 'http://127.0.0.1');
    cors(req, res);
    if (req.method === 'OPTIONS') {
      res.setHeader('access-control-allow-methods', 'GET, POST, PUT');
      res.setHeader('access-control-allow-headers', 'authorization, content-type');
      res.setHeader('access-control-max-age', '600');
      res.statusCode = 204;
      res.end();
      return;
    }
    let body;
    try {
      body = Buffer.isBuffer(received) ? received : await readRequestBody(req);
    } catch (error) {
      const status = error instanceof HttpAnswer ? error.status : 400;
      send(res, status, jsonBytes({ error: 'request_unreadable' }), 'application/json');
      return;
    }
    if (url.pathname.startsWith('/__standin/runtime/')) {
      try {
        const out = control(req.method, url.pathname.slice('/__standin/runtime/'.length), body, url);
        send(res, 200, jsonBytes(out), 'application/json');
      } catch (error) {
        const a = error instanceof HttpAnswer ? error : answer(500, { error: String(error?.message ?? error) });
        send(res, a.status, jsonBytes(a.body), 'application/json');
      }
      return;
    }
    record(req, body, url);
    const entry = ROUTE_TABLE.find(([method, pattern]) => method === req.method && pattern.test(url.pathname));
    if (!entry) {
      send(res, 404, jsonBytes({ error: 'not_found' }), 'application/json');
      return;
    }
    const [, pattern, route] = entry;
    const params = pattern.exec(url.pathname).slice(1).map(decodeSegment);
    const fault = takeFault(route);
    if (fault?.delayHeadMs) await new Promise((resolve) => setTimeout(resolve, fault.delayHeadMs));
    if (fault?.redirect) {
      res.statusCode = 302;
      res.setHeader('location', fault.redirect);
      res.end();
      return;
    }
    if (fault?.status !== undefined) {
      send(res, fault.status, jsonBytes({ error: `stand-in status ${fault.status}` }), 'application/json', fault);
      return;
    }
    if (fault?.noContent) {
      send(res, 204, null, null, fault);
      return;
    }
    if (fault?.body !== undefined) {
      const raw = typeof fault.body === 'string' ? Buffer.from(fault.body, 'utf8') : jsonBytes(fault.body);
      send(res, 200, raw, 'application/json', fault);
      return;
    }
    let out;
    try {
      if (params.some((p) => p === null)) throw refuse(400, 'invalid_path');
      out = await handlers[route]({ params, body, url, fault, req });
    } catch (error) {
      const a = error instanceof HttpAnswer ? error : answer(500, { error: String(error?.message ?? error) });
      send(res, a.status, jsonBytes(a.body), 'application/json', fault);
      return;
    }
    if (fault?.lostAnswer !== undefined) {
      // The request took effect but its answer is lost: the caller sees only this status.
      send(res, fault.lostAnswer, jsonBytes({ error: `stand-in lost answer ${fault.lostAnswer}` }), 'application/json');
      return;
    }
    if (out instanceof HttpAnswer) {
      send(res, out.status, out.body === null ? null : jsonBytes(out.body, fault), 'application/json', fault);
    } else if (out && out.raw) {
      let bytes = out.raw;
      if (fault?.padTo !== undefined && fault.padTo > bytes.length) {
        bytes = Buffer.concat([bytes, Buffer.alloc(fault.padTo - bytes.length, 0x20)]);
      }
      send(res, 200, bytes, out.contentType, fault);
    } else {
      send(res, 200, jsonBytes(out, fault), 'application/json', fault);
    }
  }

  const api = {
    keyring,
    fixtures,
    /** The page trust lists and the native trust bundle for this stand-in's keys. */
    trust: () => keyring.trust(),
    handle(req, res, received) {
      handle(req, res, received).catch((error) => {
        if (!res.headersSent) {
          res.statusCode = 500;
          res.end(String(error?.message ?? error));
        } else {
          res.destroy();
        }
      });
    },
    reset,
    setSwitch(route, fault) {
      if (!ROUTES.includes(route)) throw new Error(`unknown route ${route}`);
      if (fault === null || fault === undefined) state.switches.delete(route);
      else state.switches.set(route, { ...fault });
    },
    clearSwitches() {
      state.switches.clear();
    },
    /**
     * Script the run admitted for this desktop request id (null: every run without its own); an
     * egress script is keyed by the payload hash instead, as the gate input names no request.
     */
    script(desktopRequestId, script) {
      if (desktopRequestId === null || desktopRequestId === undefined) state.defaultScript = script;
      else state.scripts.set(desktopRequestId, script);
    },
    setApprovals(items) {
      state.approvals = items;
    },
    /** A saved draft's HTML: a drafting run on it places its redline at the end of its editable text. */
    knowDraftBase(html) {
      const text = editableText(String(html));
      state.draftBases.set(bytesDigest(text), text);
    },
    /** The controlled-draft approval requests received, in order. */
    get approvalRequests() {
      return state.approvalRequests;
    },
    /**
     * A receipt as the authority signs it for a request (by default the last one received), with
     * members changed before signing (another matterReference: a receipt file for another matter).
     */
    approvalReceipt(members = {}, request = state.approvalRequests.at(-1)) {
      if (!request) throw new Error('no controlled-draft approval request received');
      return approvalReceiptFor(request, members);
    },
    get log() {
      return state.log;
    },
    get runs() {
      return state.runs;
    },
    get acknowledgements() {
      return state.acknowledgements;
    },
    track(socket) {
      openSockets.add(socket);
      socket.on('close', () => openSockets.delete(socket));
    },
    destroySockets() {
      for (const socket of openSockets) socket.destroy();
    },
  };
  return api;
}

/**
 * The redacted upload envelope for an egress decision with redactions: the payload items and
 * manifest items not redacted, conflicts naming a redacted item dropped, both digests renewed.
 */
export function redactEnvelope(envelope, redactions) {
  const redactedRefs = new Set(redactions.map((r) => r.referenceId));
  const redactedItems = new Set(
    envelope.manifest.items.filter((i) => redactedRefs.has(i.referenceId)).map((i) => i.itemId),
  );
  const payload = { ...envelope.payload, items: envelope.payload.items.filter((i) => !redactedItems.has(i.itemId)) };
  const manifest = {
    ...envelope.manifest,
    items: envelope.manifest.items.filter((i) => !redactedItems.has(i.itemId)),
    omissions: envelope.manifest.omissions.filter((o) => !redactedItems.has(o.itemId)),
    conflicts: envelope.manifest.conflicts.filter((c) => !c.itemIds.some((id) => redactedItems.has(id))),
    payloadDigest: pageDigest(payload),
  };
  const { manifestDigest: _old, ...rest } = manifest;
  void _old;
  manifest.manifestDigest = pageDigest(rest);
  const redacted = { manifest, payload };
  if (envelope.task !== undefined) redacted.task = envelope.task;
  return redacted;
}

/** Serves the stand-in alone on 127.0.0.1 (port 0: a free one). */
export async function startRuntimeStandin(options = {}) {
  const standin = createRuntimeStandin(options);
  // Room for a search query of 4,096 characters, each up to twelve once percent-encoded.
  const server = http.createServer({ maxHeaderSize: 128 * 1024 }, (req, res) => standin.handle(req, res));
  server.on('connection', (socket) => standin.track(socket));
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    ...standin,
    get log() {
      return standin.log;
    },
    get runs() {
      return standin.runs;
    },
    get acknowledgements() {
      return standin.acknowledgements;
    },
    get approvalRequests() {
      return standin.approvalRequests;
    },
    port,
    url: `http://127.0.0.1:${port}`,
    async close() {
      standin.destroySockets();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// `node e2e/support/runtime/server.mjs [port]` serves the stand-in alone, for trying things by hand.
if (import.meta.url === `file://${process.argv[1]}`) {
  const standin = await startRuntimeStandin({ port: Number(process.argv[2] ?? 0) });
  console.log(`runtime stand-in on ${standin.url}`);
}
