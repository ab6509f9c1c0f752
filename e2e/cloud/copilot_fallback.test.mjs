// The Copilot's fallback run in the real web view of pelmiran-e2e (offline, every model origin
// the cloud stand-in's, the agent endpoint set so the cloud's relay paths come first), driven
// through the test door's copilot.runFallback. One application start: the three key commands
// store the user's keys in the session keyring through the host; a Gemini answer arrives as
// several snapshots through the web view's fetch under the content security policy; a Gemini
// failure goes on to NIM, whose relay answers 503 before the hosted origin answers; with the
// index key, retrieval puts the grounding summary above the answer; a slow index times out and
// the answer still comes; a stream cut mid-frame and one over 8 MiB keep the partial answer as
// interrupted. No key is ever in a request's address or body. First, without the application,
// the stand-in's own routing: the two model paths under "/v1/" are answered by the model
// routes, everything else there by the stand-in Runtime.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';

import { By, e2eBinary, startApp } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { MODEL_PATHS } from '../support/standin/model_routes.mjs';
import { makeTestHome } from '../support/test_home.mjs';

const MiB = 1024 * 1024;
const GEMINI_PATH = '/v1beta/models/gemini-3.1-flash-lite:streamGenerateContent';
const INTERRUPTED = 'The connection ended before Copilot completed this response. You can retry.';
const PROVIDERS = ['gemini', 'nim', 'pinecone'];
const KEYS = {
  gemini: `AIza${crypto.randomBytes(12).toString('hex')}`,
  nim: `nvapi-${crypto.randomBytes(12).toString('hex')}`,
  pinecone: `pcsk_${crypto.randomBytes(12).toString('hex')}`,
};

let standin;
const home = makeTestHome({ browser: false });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };

// The items are fixed accounts of the session keyring: what was there before is put back.
const attributes = (provider) => ['service', 'Pelmiran Workstation', 'account', `ai-provider-${provider}`];
function lookup(provider) {
  const out = spawnSync('secret-tool', ['lookup', ...attributes(provider)], { encoding: 'utf8' });
  return out.status === 0 ? out.stdout : null;
}
function clear(provider) {
  spawnSync('secret-tool', ['clear', ...attributes(provider)]);
}
const kept = Object.fromEntries(PROVIDERS.map((p) => [p, lookup(p)]));

before(async () => {
  standin = await startCloudStandin();
  for (const provider of PROVIDERS) clear(provider);
});
after(async () => {
  await standin?.close();
  home.remove();
  for (const provider of PROVIDERS) {
    clear(provider);
    if (kept[provider] !== null) {
      execFileSync('secret-tool', ['store', '--label=kept', ...attributes(provider)], { input: kept[provider] });
    }
  }
});

async function reachWorkspace(driver) {
  await driver.wait(async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell'))).length > 0, 30000);
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await driver.wait(async () => (await driver.findElements(By.css('.ws-shell'))).length > 0, 30000);
}

function runFallback(driver, request) {
  return driver.executeAsyncScript(function (req) {
    const done = arguments[arguments.length - 1];
    window.__PELMIRAN_E2E__.copilot.runFallback(req).then(done, (error) => done({ error: String(error) }));
  }, request);
}

const answerOf = (result) => result.final.turns[result.final.turns.length - 1].content;

const EXCERPTS = [
  {
    id: 'excerpt-1',
    documentId: 'document-1',
    title: 'FIR 112 of 2026',
    text: 'The complainant states that on 3 March 2026 the accused was arrested at his shop.',
    selected: true,
    truncated: false,
  },
];

test('the stand-in answers the two model paths under /v1/ itself and hands the rest to the Runtime', async () => {
  standin.reset();
  const post = (route, body) =>
    fetch(standin.origin + route, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
  const embedding = await (await post(MODEL_PATHS.hostedEmbeddings, { input: ['q'] })).json();
  assert.deepEqual(embedding, { data: [{ embedding: [0.12, -0.5, 0.33, 0.9] }] });
  const chat = await post(MODEL_PATHS.hostedChat, { stream: true });
  assert.equal(chat.headers.get('content-type'), 'text/event-stream');
  const stream = await chat.text();
  assert.match(stream, /"content":"Hosted NIM answer: "/);
  assert.match(stream, /data: \[DONE\]\n\n$/);

  await post('/v1/negotiate', {});
  assert.deepEqual(
    standin.runtime.log.map((entry) => entry.path),
    ['/v1/negotiate'],
  );
});

test('the fallback run in the real web view: keys, streams, relay then hosted, retrieval and the bounds', async () => {
  standin.reset();
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 90000 });
    await reachWorkspace(driver);
    const requestsSince = (mark, route) => standin.requests.slice(mark).filter((r) => r.path === route);

    // The key command stores the key in the keyring; the stored turn keeps only asterisks.
    let result = await runFallback(driver, { text: `set gemini key ${KEYS.gemini}` });
    assert.equal(result.final.stage, 'Key Saved', JSON.stringify(result));
    assert.equal(result.final.turns[0].content, 'set gemini key ********');
    assert.match(answerOf(result), /^### ✅ Google Gemini API Key Configured/);
    assert.equal(lookup('gemini'), KEYS.gemini);

    // A Gemini answer, piece by piece as the stream delivers it.
    standin.switches.gemini = {
      chunks: ['Gemini answer: ', 'the accused ', 'may apply for regular bail.'],
      chunkDelayMs: 300,
      totalTokens: 321,
    };
    let mark = standin.requests.length;
    result = await runFallback(driver, { text: 'Can the accused apply for bail?', excerpts: EXCERPTS });
    assert.equal(result.final.status, 'completed');
    assert.equal(result.final.stage, 'Completed');
    assert.equal(answerOf(result), 'Gemini answer: the accused may apply for regular bail.');
    assert.ok(result.answerSteps >= 3, `answer in ${result.answerSteps} steps`);
    assert.equal(result.final.usage.tokens, 321);
    const [gemini] = requestsSince(mark, GEMINI_PATH);
    assert.equal(gemini.headers['x-goog-api-key'], KEYS.gemini);
    assert.deepEqual(gemini.query, { alt: 'sse' });
    assert.match(JSON.stringify(gemini.body), /matter_evidence_vault/);
    assert.match(JSON.stringify(gemini.body), /FIR 112 of 2026/);
    // Without an index key there is no retrieval.
    assert.equal(requestsSince(mark, MODEL_PATHS.relayEmbeddings).length, 0);
    assert.equal(requestsSince(mark, MODEL_PATHS.index).length, 0);

    // Gemini fails before any text: NIM, through the relay (503) and then the hosted origin.
    result = await runFallback(driver, { text: `set nvidia key ${KEYS.nim}` });
    assert.equal(result.final.stage, 'Key Saved');
    standin.switches.gemini = { status: 500, body: { error: { message: 'model overloaded' } } };
    standin.switches.relayChat = { status: 503, body: { error: { message: 'relay unavailable' } } };
    mark = standin.requests.length;
    result = await runFallback(driver, { text: 'What is the limitation period for a cheque case?' });
    assert.equal(answerOf(result), 'Hosted NIM answer: bail under Section 480 BNSS.');
    assert.equal(result.final.stage, 'Completed');
    const relay = requestsSince(mark, MODEL_PATHS.relayChat);
    const hosted = requestsSince(mark, MODEL_PATHS.hostedChat);
    assert.equal(relay.length, 1);
    assert.equal(hosted.length, 1);
    assert.ok(relay[0].at <= hosted[0].at);
    for (const request of [...relay, ...hosted]) assert.equal(request.headers.authorization, `Bearer ${KEYS.nim}`);
    assert.equal(hosted[0].body.stream, true);
    assert.equal(hosted[0].body.messages.at(-1).content, 'What is the limitation period for a cheque case?');

    // With the index key, retrieval grounds the answer and its summary comes first.
    result = await runFallback(driver, { text: `set pinecone key ${KEYS.pinecone}` });
    assert.equal(result.final.stage, 'Key Saved');
    standin.switches.gemini = { chunks: ['Grounded answer.'] };
    standin.switches.relayChat = {};
    const question = 'Which section governs bail for a non-bailable offence?';
    mark = standin.requests.length;
    result = await runFallback(driver, { text: question });
    const grounded = answerOf(result);
    assert.match(grounded, /^<details className="cp-grounding-details">/);
    assert.match(grounded, /Bharatiya Nagarik Suraksha Sanhita, 2023 \(BNSS\)\*\* \| `Section 480`/);
    assert.match(grounded, /Grounded answer\.$/);
    const [embed] = requestsSince(mark, MODEL_PATHS.relayEmbeddings);
    assert.deepEqual(embed.body.input, [question]);
    assert.equal(embed.body.model, 'nvidia/nv-embed-v1');
    assert.equal(embed.headers.authorization, `Bearer ${KEYS.nim}`);
    assert.equal(requestsSince(mark, MODEL_PATHS.hostedEmbeddings).length, 0);
    const [query] = requestsSince(mark, MODEL_PATHS.index);
    assert.deepEqual(Object.keys(query.body).sort(), ['includeMetadata', 'namespace', 'topK', 'vector']);
    assert.deepEqual(query.body.vector, [0.12, -0.5, 0.33, 0.9]);
    assert.equal(query.headers['api-key'], KEYS.pinecone);
    assert.match(JSON.stringify(requestsSince(mark, GEMINI_PATH)[0].body), /VERIFIED STATUTORY AUTHORITIES/);

    // A slow index times out; the answer still comes, without a grounding summary.
    standin.switches.index = { headerDelayMs: 4000 };
    result = await runFallback(driver, { text: question, retrievalTimeoutMs: 1000 });
    assert.equal(answerOf(result), 'Grounded answer.');
    assert.equal(result.final.stage, 'Completed');
    standin.switches.index = {};

    // A stream cut mid-frame, and one past 8 MiB: the partial answer stays, marked interrupted,
    // and no other provider is asked.
    for (const gem of [
      { chunks: ['First half of the answer. ', 'never arrives'], cutAfterChunks: 1 },
      { chunks: ['First half of the answer. '], oversizeBytes: 9 * MiB },
    ]) {
      standin.switches.gemini = gem;
      mark = standin.requests.length;
      result = await runFallback(driver, { text: 'Summarise the remand order.' });
      assert.equal(answerOf(result), `First half of the answer. \n\n${INTERRUPTED}`, JSON.stringify(gem));
      assert.equal(result.final.status, 'ready');
      assert.equal(result.final.stage, 'Interrupted');
      assert.equal(requestsSince(mark, MODEL_PATHS.hostedChat).length, 0);
      assert.equal(requestsSince(mark, MODEL_PATHS.relayChat).length, 0);
    }

    // No key ever travelled in an address or a request body.
    for (const request of standin.requests) {
      const visible = `${request.path} ${JSON.stringify(request.query)} ${JSON.stringify(request.body)}`;
      for (const key of Object.values(KEYS)) assert.ok(!visible.includes(key), `${request.path} carries a key`);
    }
  } finally {
    await app.stop();
  }
});
