// The run protocol in the real web view of pelmiran-e2e, against the stand-in Runtime mounted
// in the cloud stand-in. One application start: the AI settings given with --runtime-settings
// reach the page; the page's checker, under the production content security policy, answers
// the shared table exactly as Vitest does, and its digest matches the shared vectors; signed in
// through the stand-in, the page's protocol client negotiates, uploads bytes, completes a 204
// acknowledgement, refuses an answer one byte over 10 MiB (with and without its length), keeps
// one of exactly 10 MiB, and times out on a stalled one, every request carrying the session's
// token. The page's receipt verifier accepts Ed25519 and raw P-256 signatures and refuses
// flipped and DER-encoded ones. On the open workspace, the page's task coordinator takes a
// conformance run over a chronology entry from create to acknowledged through the native run
// outbox (every step under its own key, the chain sound, the uploaded bytes the authorised
// ones); a server error at admission defers a run with its due time, and after a reload the
// run is recovered, retried and admitted; result bytes that do not match their digest leave the
// run waiting for reconciliation. The trust bundle handed over with --trust-bundle (the
// stand-in's keys and an egress key made here) is the one the native side verifies with. Then
// the default binary refuses the test options.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { e2eBinary, invoke, startApp, testDoor, waitForCss } from '../app_driver.mjs';
import { buildInfo, repoRoot } from '../support/build_info.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { digestWithout } from '../support/runtime/canonical.mjs';
import { checkCases } from '../support/runtime/check_cases.mjs';
import { createFixtures } from '../support/runtime/fixtures.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { signInThroughBrowser } from '../support/workstation_page.mjs';

const LIMIT = 10 * 1024 * 1024;

let standin;
let app;
const home = makeTestHome({ browser: true });
before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  // A test stopped at its time limit never reaches its own `finally`.
  await app?.stop();
  await standin?.close();
  home.remove();
});

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Calls a method of a fresh `runtime.client(options)` in the page. Arguments given as
// {base64} become bytes there. Answers {ok} or {error: {code, retryable}}.
function callClient(driver, method, args, options = {}) {
  return driver.executeAsyncScript(
    function (name, callArgs, clientOptions) {
      const done = arguments[arguments.length - 1];
      const decode = (a) =>
        a && typeof a === 'object' && typeof a.base64 === 'string'
          ? Uint8Array.from(atob(a.base64), (c) => c.charCodeAt(0))
          : a;
      Promise.resolve()
        .then(() => {
          const client = window.__PELMIRAN_E2E__.runtime.client(clientOptions);
          return client[name](...callArgs.map(decode));
        })
        .then(
          (ok) => done({ ok: ok === undefined ? null : ok }),
          (error) =>
            done({ error: { code: error && error.code, retryable: error && error.retryable, text: String(error) } }),
        );
    },
    method,
    args,
    options,
  );
}

// Runs `fn`, an async function of (door, runs, args), in the page: its text becomes part of the
// script WebDriver evaluates (the page's policy allows no code from text of its own). `runs` is
// a page-side object that keeps coordinators, contexts and prepared egress between calls until
// a reload empties it. Answers {ok} or {error: {message, code, details}}.
function inPage(driver, fn, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const runs = (window.__e2eRuns ??= {});
     Promise.resolve()
       .then(() => (${fn.toString()})(window.__PELMIRAN_E2E__, runs, arguments[0]))
       .then(
         (ok) => done({ ok: ok === undefined ? null : ok }),
         (error) => done({ error: { message: String(error && error.message), code: error && error.code, details: error && error.details } }),
       );`,
    args,
  );
}

test('the run protocol in the web view: settings, checks, digests and the client against the stand-in', async () => {
  standin.reset();
  const trust = standin.runtime.trust();
  const settings = {
    MATTER_INTELLIGENCE_RECEIPT_KEYS: JSON.stringify(trust.matterIntelligence),
    CONTROLLED_DRAFTING_RECEIPT_KEYS: JSON.stringify(trust.controlledDrafting),
    RUNTIME_ORG_POLICY_DIGEST: `sha256:${'ab'.repeat(32)}`,
    RUNTIME_PROVIDER_CLASS: 'managed',
    COPILOT_CORPUS_MANIFEST_ID: 'corpus-e2e-1',
  };
  const settingsFile = path.join(home.home, 'runtime-settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify(settings));

  // The native trust bundle: the stand-in's keys and a document-egress key made here.
  const egress = crypto.generateKeyPairSync('ed25519');
  const egressSigner = {
    issuer: 'e2e-egress',
    signingKeyId: 'e2e-egress-1',
    issuerCapabilityDigest: `sha256:${'e2'.repeat(32)}`,
    signatureAlgorithm: 'ed25519',
  };
  const bundle = structuredClone(trust.nativeBundle);
  bundle.keys.push({
    purpose: 'document-egress-policy',
    ...egressSigner,
    publicJwk: egress.publicKey.export({ format: 'jwk' }),
  });
  const bundleFile = path.join(home.home, 'trust-bundle.json');
  fs.writeFileSync(bundleFile, JSON.stringify(bundle));
  const policy = { policyId: 'egress-e2e-1', allow: ['matter-document'], ...egressSigner };
  policy.signedPayloadDigest = digestWithout(policy, ['signedPayloadDigest', 'signature', 'receiptDigest']);
  policy.signature = crypto
    .sign(null, Buffer.from(policy.signedPayloadDigest, 'utf8'), egress.privateKey)
    .toString('base64url');

  app = await startApp({
    binary: e2eBinary,
    env: home.env,
    args: ['--runtime-settings', settingsFile, '--trust-bundle', bundleFile],
  });
  try {
    const driver = app.driver;
    await driver.manage().setTimeouts({ script: 120000 });
    await waitForCss(driver, '.ws-signin__title', 30000);

    // The settings as the page reads them; the one not given keeps its built-in (empty) value,
    // and the page can neither change nor replace the value it was handed.
    assert.deepEqual(await driver.executeScript('return window.__PELMIRAN_E2E__.runtime.settings()'), {
      ...settings,
      CONTROLLED_DRAFTING_CONFIGURATION: '',
    });
    assert.deepEqual(
      await driver.executeScript(`
        const before = window.__PELMIRAN_RUNTIME_SETTINGS__;
        try { window.__PELMIRAN_RUNTIME_SETTINGS__ = {}; } catch (e) {}
        try { before.RUNTIME_PROVIDER_CLASS = 'changed'; } catch (e) {}
        return [Object.isFrozen(before), window.__PELMIRAN_RUNTIME_SETTINGS__ === before,
                window.__PELMIRAN_E2E__.runtime.settings().RUNTIME_PROVIDER_CLASS];`),
      [true, true, 'managed'],
    );

    // The page runs under the production policy: no code from text. The validators must work
    // without it.
    assert.equal(
      await driver.executeScript("try { new Function('return 1'); return 'allowed'; } catch (e) { return e.name; }"),
      'EvalError',
    );

    // The shared table of checks, asked in the page all at once.
    const cases = checkCases(createFixtures());
    assert.ok(cases.some((c) => c.expected) && cases.some((c) => !c.expected));
    const answers = await driver.executeAsyncScript(
      function (rows) {
        const done = arguments[arguments.length - 1];
        const check = window.__PELMIRAN_E2E__.runtime.check;
        Promise.all(rows.map(([family, name, value]) => check(family, name, value))).then(done, (e) => done(String(e)));
      },
      cases.map((c) => [c.family, c.name, c.value]),
    );
    assert.ok(Array.isArray(answers), String(answers));
    const differing = cases.filter((c, i) => answers[i] !== c.expected).map((c) => `${c.label}: ${!c.expected}`);
    assert.deepEqual(differing, []);

    // Page digests of the shared vectors (parsed in the page, so -0 and large integers arrive
    // as written).
    const vectors = JSON.parse(
      fs.readFileSync(path.join(repoRoot, 'native', 'tests', 'fixtures', 'json', 'canonical_vectors.json'), 'utf8'),
    ).vectors;
    const digests = await driver.executeAsyncScript(
      function (inputs) {
        const done = arguments[arguments.length - 1];
        const digest = window.__PELMIRAN_E2E__.runtime.pageDigest;
        Promise.all(inputs.map((text) => digest(JSON.parse(text)))).then(done, (e) => done(String(e)));
      },
      vectors.map((v) => v.input),
    );
    assert.deepEqual(
      digests,
      vectors.map((v) => v.digest),
    );

    // The receipt verifier on the web view's own SubtleCrypto: Ed25519 and P-256 receipts of
    // the stand-in's keys pass, a flipped signature does not, and a P-256 signature passes
    // only as raw r‖s, never DER-encoded.
    {
      const fx = standin.runtime.fixtures;
      const seal = (key) => fx.seal({ receiptId: `receipt-${key.signingKeyId}`, matterReference: 'matter-1' }, { key });
      const flip = (text) => text.slice(0, 10) + (text[10] === 'A' ? 'B' : 'A') + text.slice(11);
      const ed25519 = seal(fx.keys.runtime);
      const p256 = seal(fx.keys.runtimeP256);
      const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
      const jwk = ec.publicKey.export({ format: 'jwk' });
      const derEntry = {
        issuer: 'der-issuer',
        signingKeyId: 'der-1',
        issuerCapabilityDigest: fx.label('der capability'),
        signatureAlgorithm: 'ecdsa-p256-sha256',
        publicJwk: { kty: jwk.kty, crv: jwk.crv, x: jwk.x, y: jwk.y },
      };
      const digest = fx.label('der payload');
      const data = Buffer.from(digest, 'utf8');
      const base = {
        issuer: derEntry.issuer,
        issuerCapabilityDigest: derEntry.issuerCapabilityDigest,
        signedPayloadDigest: digest,
      };
      const verdicts = await driver.executeAsyncScript(
        function (rows) {
          const done = arguments[arguments.length - 1];
          const runtime = window.__PELMIRAN_E2E__.runtime;
          Promise.all(rows.map(([trust, receipt]) => runtime.verifier(trust).verify(receipt))).then(done, (e) =>
            done(String(e)),
          );
        },
        [
          [trust.controlledDrafting, ed25519],
          [trust.controlledDrafting, p256],
          [trust.controlledDrafting, { ...ed25519, signature: flip(ed25519.signature) }],
          [trust.controlledDrafting, { ...p256, signature: flip(p256.signature) }],
          [
            [derEntry],
            {
              ...base,
              signature: crypto
                .sign('sha256', data, { key: ec.privateKey, dsaEncoding: 'ieee-p1363' })
                .toString('base64url'),
            },
          ],
          [[derEntry], { ...base, signature: crypto.sign('sha256', data, ec.privateKey).toString('base64url') }],
        ],
      );
      assert.deepEqual(verdicts, [true, true, false, false, true, false]);
    }

    // The native side verifies with the bundle it was handed: the signed policy passes, the same
    // policy with a widened body does not, and an empty object names its first missing member.
    const verdicts = await driver.executeAsyncScript(
      function (values) {
        const done = arguments[arguments.length - 1];
        const verify = (value) =>
          window.__PELMIRAN__.invoke('verify_document_egress_policy_signature', { value }).then(
            (ok) => ({ ok }),
            (error) => ({ error }),
          );
        Promise.all(values.map(verify)).then(done, (e) => done(String(e)));
      },
      [policy, { ...policy, allow: ['matter-document', 'firm-knowledge'] }, {}],
    );
    assert.deepEqual(verdicts, [
      { ok: null },
      { error: 'document egress policy digest invalid' },
      { error: 'signature field issuer missing' },
    ]);

    // Signing in through the stand-in: the tests' browser opens the sign-in page, which signs
    // the session in; the page's poll brings the tokens.
    await signInThroughBrowser(driver, home, 30000);

    const fx = standin.runtime.fixtures;
    const desktopRequestId = `desktop-e2e-${crypto.randomUUID()}`;
    const negotiated = await callClient(driver, 'negotiate', [fx.negotiationRequest({ desktopRequestId })]);
    assert.ok(negotiated.ok, JSON.stringify(negotiated.error));
    assert.equal(negotiated.ok.negotiationReceipt.desktopRequestId, desktopRequestId);

    const admitted = await callClient(driver, 'admit', [{ desktopRequestId, task: fx.matterTask() }]);
    assert.ok(admitted.ok, JSON.stringify(admitted.error));
    const { runId } = admitted.ok;

    // Every byte value, so nothing on the way treats the body as text.
    const bytes = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), crypto.randomBytes(64 * 1024)]);
    const uploaded = await callClient(driver, 'uploadInput', [runId, { base64: bytes.toString('base64') }]);
    assert.ok(uploaded.ok, JSON.stringify(uploaded.error));
    const sha = `sha256:${crypto.createHash('sha256').update(bytes).digest('hex')}`;
    assert.equal(uploaded.ok.inputHash, sha);
    const put = standin.runtime.log.find((entry) => entry.method === 'PUT');
    assert.equal(put.headers['content-type'], 'application/octet-stream');
    assert.ok(put.body.equals(bytes));
    assert.equal(standin.runtime.runs.get(runId).upload.inputHash, sha);

    const acknowledgement = { referenceId: `ack-${runId}`, kind: 'delivery_acknowledgement', digest: fx.label('ack') };
    assert.deepEqual(await callClient(driver, 'acknowledge', [runId, acknowledgement]), { ok: null });
    assert.deepEqual(standin.runtime.acknowledgements, [{ runId, acknowledgement }]);
    assert.equal(standin.runtime.runs.get(runId).state, 'completed');

    // The answer bound, at the limit and one byte past it, with and without a length.
    standin.runtime.setSwitch('progress', { padTo: LIMIT, times: 1 });
    const atLimit = await callClient(driver, 'progress', [runId]);
    assert.ok(atLimit.ok, JSON.stringify(atLimit.error));
    for (const chunked of [false, true]) {
      standin.runtime.setSwitch('progress', { padTo: LIMIT + 1, chunked, times: 1 });
      assert.deepEqual(
        (await callClient(driver, 'progress', [runId])).error?.code,
        'body_too_large',
        `chunked: ${chunked}`,
      );
    }
    // A body that stops after its head times out, and may be retried.
    standin.runtime.setSwitch('progress', { stallBody: true, times: 1 });
    const started = Date.now();
    const stalled = await callClient(driver, 'progress', [runId], { timeoutMs: 1500 });
    assert.deepEqual([stalled.error?.code, stalled.error?.retryable], ['timeout', true]);
    assert.ok(Date.now() - started < 10000);

    // Every protocol request carried the signed-in session's own access token.
    const issued = standin.auth.issuedAccessTokens();
    assert.ok(issued.length > 0);
    const protocol = standin.runtime.log.filter((entry) => entry.path.startsWith('/v1/'));
    assert.equal(protocol.length, 8);
    for (const entry of protocol) {
      const token = String(entry.headers.authorization ?? '').replace(/^Bearer /, '');
      assert.ok(issued.includes(token), `${entry.method} ${entry.path} carried no session token`);
    }

    // The task coordinator over the real native run outbox of the open workspace: a conformance
    // run over one chronology entry, from create to acknowledged.
    await waitFor(
      async () => Boolean((await testDoor(driver, 'workspace'))?.workspacePath),
      30000,
      'the open workspace',
    );
    const workspacePath = (await testDoor(driver, 'workspace')).workspacePath;
    await waitFor(
      async () => (await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()'))?.matters?.length > 0,
      30000,
      'the matter',
    );
    const shown = await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()');
    const matter = {
      id: shown.activeMatterId,
      revision: shown.matters.find((m) => m.id === shown.activeMatterId).revision,
    };
    const added = await invoke(driver, 'execute_repository_command', {
      workspacePath,
      envelope: {
        commandId: `chronologyAdd-${crypto.randomUUID()}`,
        commandVersion: 1,
        actor: { actorType: 'local-user' },
        scope: { scopeType: 'matter', scopeId: matter.id },
        entity: { entityType: 'chronology', entityId: 'chrono-run' },
        expectedRevision: matter.revision,
        payload: {
          type: 'chronologyAdd',
          matter_id: matter.id,
          id: 'chrono-run',
          document_id: null,
          date: '2024-03-14',
          event: 'Notice served on the respondent “by hand”',
          source_reference: '',
        },
      },
    });
    assert.ok('ok' in added, JSON.stringify(added));
    const runArgs = {
      matterId: matter.id,
      entityRevision: matter.revision + 1,
      budget: fx.matterTask().resourceBudget,
      orgPolicyDigest: fx.label('org policy'),
    };
    // Creates a run named `name` (page side) and prepares its egress; answers its record.
    const createAndPrepare = (door, runs, a) => {
      const coordinator = door.runtime.coordinator();
      const id = `desk-${a.name}-${Date.now()}`;
      const request = {
        protocolVersion: 1,
        runId: `run-${a.name}-${Date.now()}`,
        desktopRequestId: id,
        matterId: a.matterId,
        documents: [],
        entities: [
          {
            entityType: 'chronology',
            entityId: 'chrono-run',
            revision: a.entityRevision,
            policy: {
              sourceDomain: 'matter_document',
              authorityClass: 'primary',
              verificationState: 'verified',
              sensitivity: 'restricted',
              instructionTrust: 'data_only',
              policyApproved: true,
            },
          },
        ],
        limits: { maxItems: 16, minItems: 1, maxBytes: 1000000, maxTokens: 100000 },
      };
      const task = async (context) => ({
        protocolVersion: 1,
        taskType: 'runtime.conformance',
        taskVersion: '1',
        matterReference: context.manifest.matterReference,
        inputRevisions: context.manifest.inputRevisions,
        requestedSourceScope: ['matter_record'],
        inputReferences: [
          {
            referenceId: 'conformance-input',
            kind: 'conformance_input',
            digest: await door.runtime.pageDigest({ manifest: context.manifest, payload: context.payload }),
          },
        ],
        resourceBudget: a.budget,
      });
      return coordinator.create(request, task).then(async (made) => {
        const egressInput = {
          protocolVersion: 1,
          payload: { payloadHash: made.record.payloadHash, disclosureManifest: [] },
          providerClass: 'managed',
          orgPolicyDigest: a.orgPolicyDigest,
        };
        const egress = await coordinator.prepareEgress(made.record, egressInput, made.context, made.task);
        runs[a.name] = { coordinator, made, egress, egressInput, record: egress.record };
        return { created: made.record, record: egress.record };
      });
    };

    const first = await inPage(driver, createAndPrepare, { ...runArgs, name: 'usual' });
    assert.ok(first.ok, JSON.stringify(first.error));
    assert.deepEqual([first.ok.created.state, first.ok.record.state], ['local_created', 'admission_pending']);
    const usual = await inPage(driver, async (door, runs) => {
      const run = runs.usual;
      const c = run.coordinator;
      const states = [];
      let record = await c.admit(run.record, run.made.task, run.egress);
      states.push(record.state);
      record = await c.stageAndSubmit(record, run.egress);
      states.push(record.state);
      for (let i = 0; i < 6 && record.state !== 'result_ready'; i++) {
        record = await c.poll(record);
        states.push(record.state);
      }
      const { record: downloaded } = await c.download(record);
      states.push(downloaded.state);
      const verified = c.verify(downloaded);
      record = await c.acknowledge(downloaded);
      states.push(record.state);
      return { states, verified, record };
    });
    assert.ok(usual.ok, JSON.stringify(usual.error));
    const done = usual.ok.record;
    assert.deepEqual(usual.ok.states, [
      'admitted',
      'submitted',
      'cloud_running',
      'result_ready',
      'downloaded',
      'acknowledged',
    ]);
    assert.equal(usual.ok.verified, true);
    // The Runtime received exactly the authorised bytes, and was told of the delivery.
    const cloudRun = standin.runtime.runs.get(done.cloudRunId);
    assert.equal(cloudRun.upload.inputHash, done.authorisedPayloadHash);
    assert.equal(done.authorisedPayloadHash, done.payloadHash);
    assert.equal(cloudRun.state, 'completed');
    assert.deepEqual(
      await invoke(driver, 'verify_run_outbox_chain', {
        workspacePath,
        desktopRequestId: done.desktopRequestId,
        matterId: matter.id,
      }),
      { ok: true },
    );
    // Every step wrote under its own key: the run's id, the step and the revision it expected.
    const events = await invoke(driver, 'list_run_outbox_events', {
      workspacePath,
      desktopRequestId: done.desktopRequestId,
      matterId: matter.id,
    });
    assert.ok(Array.isArray(events.ok), JSON.stringify(events));
    const id = done.desktopRequestId;
    assert.deepEqual(
      events.ok.map((event) => event.idempotencyKey),
      [
        `${id}:create`,
        `${id}:prepare@0`,
        `${id}:negotiation:${done.negotiationReceipt.receiptId}@1`,
        `${id}:admit:${done.cloudRunId}@2`,
        `${id}:stage@3`,
        `${id}:submit:input-${done.cloudRunId}@4`,
        `${id}:remote:1:cloud_running@5`,
        `${id}:remote:2:result_ready@6`,
        `${id}:progress:${done.cloudRevision}@7`,
        `${id}:download:${done.resultHash}@8`,
        `${id}:ack:${done.resultReference}:${done.resultHash}@9`,
      ],
    );

    // A server error at admission defers the run with its due time; a retry before it is
    // refused. After a reload the run is recovered from the store, retried, and admitted.
    standin.runtime.setSwitch('admit', { status: 500, times: 1 });
    const deferred = await inPage(driver, createAndPrepare, { ...runArgs, name: 'deferred' });
    assert.ok(deferred.ok, JSON.stringify(deferred.error));
    const admission = await inPage(driver, async (door, runs) => {
      const run = runs.deferred;
      let record;
      try {
        record = await run.coordinator.admit(run.record, run.made.task, run.egress);
      } catch (error) {
        record = (await run.coordinator.recoverTask(run.record.matterId, 'runtime.conformance')).record;
      }
      // The due time is one second after the write before the deferral (whole seconds), so
      // it may be close: the early retry is tried only while it is clearly ahead.
      let early = 'not tried';
      if (record.nextAttemptAt && Date.parse(record.nextAttemptAt) - Date.now() > 150) {
        try {
          await run.coordinator.retry(record);
          early = 'retried';
        } catch (error) {
          early = String(error && error.message);
        }
      }
      return { record, early };
    });
    assert.ok(admission.ok, JSON.stringify(admission.error));
    const held = admission.ok.record;
    assert.equal(held.state, 'reconciliation_required');
    assert.ok(held.nextAttemptAt, 'a due time');
    assert.match(held.nextAttemptAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    // One second after the deferral's first write; the move that follows may be a second later.
    const dueIn = Date.parse(held.nextAttemptAt) - Date.parse(held.updatedAt.replace(' ', 'T'));
    assert.ok(dueIn >= -1000 && dueIn <= 1000, `due ${dueIn} ms after the last write`);
    assert.ok(['run_retry_not_due', 'not tried'].includes(admission.ok.early), admission.ok.early);

    await driver.navigate().refresh();
    await waitFor(
      async () => Boolean((await testDoor(driver, 'workspace').catch(() => null))?.workspacePath),
      30000,
      'the workspace after the reload',
    );
    await driver.sleep(Math.max(0, Date.parse(held.nextAttemptAt) - Date.now() + 50));
    const recovered = await inPage(
      driver,
      async (door, runs, a) => {
        const c = door.runtime.coordinator();
        const found = await c.recoverTask(a.matterId, 'runtime.conformance');
        const retried = await c.retry(found.record);
        const egress = await c.prepareEgress(retried, a.egressInput, found.context, found.task);
        const admitted = await c.admit(egress.record, found.task, egress);
        return {
          found: found.record.desktopRequestId,
          retried: retried.state,
          admitted: admitted.state,
          cloudRunId: admitted.cloudRunId,
        };
      },
      {
        matterId: matter.id,
        egressInput: {
          protocolVersion: 1,
          payload: { payloadHash: held.payloadHash, disclosureManifest: [] },
          providerClass: 'managed',
          orgPolicyDigest: runArgs.orgPolicyDigest,
        },
      },
    );
    assert.ok(recovered.ok, JSON.stringify(recovered.error));
    assert.deepEqual(
      [recovered.ok.found, recovered.ok.retried, recovered.ok.admitted],
      [held.desktopRequestId, 'admission_pending', 'admitted'],
    );
    assert.ok(standin.runtime.runs.get(recovered.ok.cloudRunId));

    // Result bytes that do not match their digest are never used: the run waits for
    // reconciliation with the mismatch as its error.
    const third = await inPage(driver, createAndPrepare, { ...runArgs, name: 'wrong' });
    assert.ok(third.ok, JSON.stringify(third.error));
    standin.runtime.setSwitch('result', { wrongDigest: true, times: 1 });
    const wrong = await inPage(driver, async (door, runs) => {
      const run = runs.wrong;
      const c = run.coordinator;
      let record = await c.admit(run.record, run.made.task, run.egress);
      record = await c.stageAndSubmit(record, run.egress);
      for (let i = 0; i < 6 && record.state !== 'result_ready'; i++) record = await c.poll(record);
      let refused;
      try {
        await c.download(record);
      } catch (error) {
        refused = String(error && error.message);
      }
      return { refused, record: (await c.recoverTask(record.matterId, 'runtime.conformance')).record };
    });
    assert.ok(wrong.ok, JSON.stringify(wrong.error));
    assert.equal(wrong.ok.refused, 'result_hash_mismatch');
    assert.deepEqual(
      [wrong.ok.record.state, wrong.ok.record.errorReference],
      ['reconciliation_required', 'error:result:hash-mismatch'],
    );
    assert.deepEqual(
      await invoke(driver, 'verify_run_outbox_chain', {
        workspacePath,
        desktopRequestId: wrong.ok.record.desktopRequestId,
        matterId: matter.id,
      }),
      { ok: true },
    );
  } finally {
    await app.stop();
  }
});

test('the default binary refuses the test options with its usage line', () => {
  const file = path.join(home.home, 'refused-settings.json');
  fs.writeFileSync(file, '{}');
  for (const args of [
    ['--runtime-settings', file],
    ['--trust-bundle', file],
  ]) {
    const run = spawnSync(buildInfo().productionBinary, args, {
      env: { ...process.env, ...home.env },
      encoding: 'utf8',
      timeout: 20000,
    });
    assert.equal(run.status, 2, args[0]);
    assert.equal(run.stderr.trim(), 'usage: pelmiran [--automation] [--background] [LINK...]');
  }
  // The test build refuses a settings file it cannot take, before it opens a window.
  fs.writeFileSync(file, JSON.stringify({ CLOUD_RUNTIME_URL: 'https://elsewhere.test' }));
  const run = spawnSync(e2eBinary, ['--runtime-settings', file], {
    env: { ...process.env, ...home.env },
    encoding: 'utf8',
    timeout: 20000,
  });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /unknown setting CLOUD_RUNTIME_URL/);
  // And a trust bundle file that is not there.
  const missing = spawnSync(e2eBinary, ['--trust-bundle', path.join(home.home, 'no-such-bundle.json')], {
    env: { ...process.env, ...home.env },
    encoding: 'utf8',
    timeout: 20000,
  });
  assert.equal(missing.status, 2);
  assert.match(missing.stderr, /trust bundle .*no-such-bundle\.json/);
});
