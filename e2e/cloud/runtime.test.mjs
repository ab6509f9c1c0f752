// The run protocol in the real web view of pelmiran-e2e, against the stand-in Runtime mounted
// in the cloud stand-in. One application start: the AI settings given with --runtime-settings
// reach the page; the page's checker, under the production content security policy, answers
// the shared table exactly as Vitest does, and its digest matches the shared vectors; signed in
// through the stand-in, the page's protocol client negotiates, uploads bytes, completes a 204
// acknowledgement, refuses an answer one byte over 10 MiB (with and without its length), keeps
// one of exactly 10 MiB, and times out on a stalled one, every request carrying the session's
// token. The page's receipt verifier accepts Ed25519 and raw P-256 signatures and refuses
// flipped and DER-encoded ones. The trust bundle handed over with --trust-bundle (the
// stand-in's keys and an egress key made here) is the one the native side verifies with. Then
// the default binary refuses the test options.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, startApp, testDoor, waitForCss } from '../app_driver.mjs';
import { buildInfo, repoRoot } from '../support/build_info.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { digestWithout } from '../support/runtime/canonical.mjs';
import { checkCases } from '../support/runtime/check_cases.mjs';
import { createFixtures } from '../support/runtime/fixtures.mjs';
import { makeTestHome } from '../support/test_home.mjs';

const LIMIT = 10 * 1024 * 1024;

let standin;
const home = makeTestHome({ browser: true });
before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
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
          (error) => done({ error: { code: error && error.code, retryable: error && error.retryable, text: String(error) } }),
        );
    },
    method,
    args,
    options,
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
  bundle.keys.push({ purpose: 'document-egress-policy', ...egressSigner, publicJwk: egress.publicKey.export({ format: 'jwk' }) });
  const bundleFile = path.join(home.home, 'trust-bundle.json');
  fs.writeFileSync(bundleFile, JSON.stringify(bundle));
  const policy = { policyId: 'egress-e2e-1', allow: ['matter-document'], ...egressSigner };
  policy.signedPayloadDigest = digestWithout(policy, ['signedPayloadDigest', 'signature', 'receiptDigest']);
  policy.signature = crypto.sign(null, Buffer.from(policy.signedPayloadDigest, 'utf8'), egress.privateKey).toString('base64url');

  const app = await startApp({
    binary: e2eBinary,
    env: home.env,
    args: ['--runtime-settings', settingsFile, '--trust-bundle', bundleFile],
  });
  try {
    const driver = app.driver;
    await driver.manage().setTimeouts({ script: 120000 });
    await waitForCss(driver, '.ws-signin__title', 20000);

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
    const answers = await driver.executeAsyncScript(function (rows) {
      const done = arguments[arguments.length - 1];
      const check = window.__PELMIRAN_E2E__.runtime.check;
      Promise.all(rows.map(([family, name, value]) => check(family, name, value))).then(done, (e) => done(String(e)));
    }, cases.map((c) => [c.family, c.name, c.value]));
    assert.ok(Array.isArray(answers), String(answers));
    const differing = cases.filter((c, i) => answers[i] !== c.expected).map((c) => `${c.label}: ${!c.expected}`);
    assert.deepEqual(differing, []);

    // Page digests of the shared vectors (parsed in the page, so -0 and large integers arrive
    // as written).
    const vectors = JSON.parse(
      fs.readFileSync(path.join(repoRoot, 'native', 'tests', 'fixtures', 'json', 'canonical_vectors.json'), 'utf8'),
    ).vectors;
    const digests = await driver.executeAsyncScript(function (inputs) {
      const done = arguments[arguments.length - 1];
      const digest = window.__PELMIRAN_E2E__.runtime.pageDigest;
      Promise.all(inputs.map((text) => digest(JSON.parse(text)))).then(done, (e) => done(String(e)));
    }, vectors.map((v) => v.input));
    assert.deepEqual(digests, vectors.map((v) => v.digest));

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
      const base = { issuer: derEntry.issuer, issuerCapabilityDigest: derEntry.issuerCapabilityDigest, signedPayloadDigest: digest };
      const verdicts = await driver.executeAsyncScript(
        function (rows) {
          const done = arguments[arguments.length - 1];
          const runtime = window.__PELMIRAN_E2E__.runtime;
          Promise.all(rows.map(([trust, receipt]) => runtime.verifier(trust).verify(receipt))).then(done, (e) => done(String(e)));
        },
        [
          [trust.controlledDrafting, ed25519],
          [trust.controlledDrafting, p256],
          [trust.controlledDrafting, { ...ed25519, signature: flip(ed25519.signature) }],
          [trust.controlledDrafting, { ...p256, signature: flip(p256.signature) }],
          [[derEntry], { ...base, signature: crypto.sign('sha256', data, { key: ec.privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64url') }],
          [[derEntry], { ...base, signature: crypto.sign('sha256', data, ec.privateKey).toString('base64url') }],
        ],
      );
      assert.deepEqual(verdicts, [true, true, false, false, true, false]);
    }

    // The native side verifies with the bundle it was handed: the signed policy passes, the same
    // policy with a widened body does not, and an empty object names its first missing member.
    const verdicts = await driver.executeAsyncScript(function (values) {
      const done = arguments[arguments.length - 1];
      const verify = (value) =>
        window.__PELMIRAN__.invoke('verify_document_egress_policy_signature', { value }).then(
          (ok) => ({ ok }),
          (error) => ({ error }),
        );
      Promise.all(values.map(verify)).then(done, (e) => done(String(e)));
    }, [policy, { ...policy, allow: ['matter-document', 'firm-knowledge'] }, {}]);
    assert.deepEqual(verdicts, [
      { ok: null },
      { error: 'document egress policy digest invalid' },
      { error: 'signature field issuer missing' },
    ]);

    // Signing in through the stand-in: the tests' browser opens the sign-in page, which signs
    // the session in; the page's poll brings the tokens.
    await waitFor(async () => {
      const status = (await testDoor(driver, 'auth'))?.status;
      if (status === 'authenticated') return true;
      const buttons = await driver.findElements(By.xpath("//button[normalize-space()='Sign in with your browser']"));
      if (buttons.length > 0 && home.visits().length === 0) await buttons[0].click().catch(() => undefined);
      await driver.sleep(400);
      return false;
    }, 30000, 'the signed-in session');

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
      assert.deepEqual((await callClient(driver, 'progress', [runId])).error?.code, 'body_too_large', `chunked: ${chunked}`);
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
  } finally {
    await app.stop();
  }
});

test('the default binary refuses the test options with its usage line', () => {
  const file = path.join(home.home, 'refused-settings.json');
  fs.writeFileSync(file, '{}');
  for (const args of [['--runtime-settings', file], ['--trust-bundle', file]]) {
    const run = spawnSync(buildInfo().productionBinary, args, { env: { ...process.env, ...home.env }, encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 2, args[0]);
    assert.equal(run.stderr.trim(), 'usage: pelmiran [--automation] [LINK...]');
  }
  // The test build refuses a settings file it cannot take, before it opens a window.
  fs.writeFileSync(file, JSON.stringify({ CLOUD_RUNTIME_URL: 'https://elsewhere.test' }));
  const run = spawnSync(e2eBinary, ['--runtime-settings', file], { env: { ...process.env, ...home.env }, encoding: 'utf8', timeout: 20000 });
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
