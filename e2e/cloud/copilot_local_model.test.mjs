// The Copilot with a model on this computer, in the real application (pelmiran-e2e, offline,
// the cloud stand-in's OpenAI-compatible "/v1/chat/completions" standing for a llama.cpp or
// Ollama server on the loopback address). Chosen in the page's storage as Workstation Settings
// keeps it: an answer streams from the local route alone and the header says it stays on this
// computer; a server that stops sending ends the answer with a plain message; "local only"
// with no local model chosen sends nothing anywhere. Then the full layout in the centre with
// its history search (screenshot), and "AI features: off" hiding the Copilot and Matter
// Intelligence entry points.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, startApp, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { MODEL_PATHS } from '../support/standin/model_routes.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { answerFolderReview, reachWorkspace, screenshot } from '../support/workstation_page.mjs';
import { PANEL, lastAnswer, panelReadyFor, send, setAiFeatures, until } from '../support/copilot_panel.mjs';

const NOTE = 'Runs on this computer: nothing leaves it';
let standin;
const home = makeTestHome({ browser: false });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

const chooseModel = (driver, provider, baseUrl) =>
  driver.executeScript(
    `localStorage.setItem('pelmiran_copilot_provider', arguments[0]);
     localStorage.setItem('pelmiran_local_model_url', arguments[1]);
     localStorage.setItem('pelmiran_local_model_name', 'llama3.1');`,
    provider,
    baseUrl,
  );

const postsSince = (mark) =>
  standin.requests
    .slice(mark)
    .filter((r) => r.method === 'POST')
    .map((r) => r.path);

test('a local model answers, a stalled one says so, local only sends nothing; the full layout; AI features off', async (t) => {
  standin.reset();
  // The offline workspace with one readable file, so that the Copilot has a matter.
  const workspace = path.join(home.dirs.documents, 'Pelmiran Workspace');
  fs.mkdirSync(workspace, { recursive: true });
  fs.writeFileSync(
    path.join(workspace, 'FIR 112 of 2026.txt'),
    'FIR 112 of 2026: the accused was arrested on 3 March 2026.',
  );
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await reachWorkspace(driver);
    // The folder's one file is offered for review and kept as its one matter; the panel names
    // it before anything is sent.
    await answerFolderReview(driver, 'Create matters', { keep: { Unsorted: 'FIR 112' } });
    await panelReadyFor(driver, 'FIR 112');

    // A streamed answer from the local route, and from nowhere else.
    await chooseModel(driver, 'local_model', `${standin.origin}/v1`);
    standin.switches.hostedChat = { chunks: ['The accused ', 'may apply ', 'for regular bail.'], chunkDelayMs: 300 };
    let mark = standin.requests.length;
    await send(driver, 'Can the accused get bail?');
    const answered = await until(driver, (c) => c?.status === 'completed', 'the local answer');
    assert.equal(lastAnswer(answered), 'The accused may apply for regular bail.');
    assert.deepEqual(postsSince(mark), [MODEL_PATHS.hostedChat]);
    const [asked] = standin.requestsFor(MODEL_PATHS.hostedChat, 'POST');
    assert.equal(asked.body.model, 'llama3.1');
    assert.equal(asked.body.stream, true);
    assert.equal(asked.body.messages.at(-1).content, 'Can the accused get bail?');
    const header = await (await driver.findElement(By.css(`${PANEL} .copilot-panel__header`))).getText();
    assert.ok(header.includes(NOTE), header);
    await screenshot(driver, 'copilot-local-answer', t);

    // A server that stops sending: what arrived stays, with a plain message.
    standin.switches.hostedChat = { chunks: ['Partly ', 'answered', ' and no more'], stallAfterChunks: 2 };
    await send(driver, 'And the conditions?');
    const stalled = await until(driver, (c) => c?.stage === 'Interrupted', 'the stalled answer', 120_000);
    assert.match(
      lastAnswer(stalled),
      /The local model stopped sending its answer\. The part received is kept; you can retry\./,
    );
    standin.switches.hostedChat = {};

    // Local only, with the cloud agent chosen: nothing is sent anywhere.
    await setAiFeatures(driver, 'local_only');
    await chooseModel(driver, 'agent', `${standin.origin}/v1`);
    mark = standin.requests.length;
    await send(driver, 'Summarise the matter');
    const refused = await until(driver, (c) => c?.stage === 'Setup Required', 'the local-only notice');
    assert.match(lastAnswer(refused), /\*\*local only\*\*/);
    assert.deepEqual(postsSince(mark), []);
    await setAiFeatures(driver, 'on');

    // The full layout in the centre: the history column with its search, the document context.
    await (await waitForCss(driver, `${PANEL} button[aria-label="Open full Copilot"]`, 20000)).click();
    const full = await waitForCss(driver, '#workstation-main .copilot-panel--full', 20000);
    const search = await full.findElement(By.css('.copilot-history-column input[type="search"]'));
    await search.sendKeys('bail', '\uE007');
    await driver.wait(
      async () => (await full.findElements(By.css('.copilot-history-column li'))).length >= 1,
      20000,
      'a matching conversation',
    );
    await waitForCss(driver, '#workstation-main .copilot-context', 20000);
    await screenshot(driver, 'copilot-full-layout', t);
    await (await full.findElement(By.css('button[aria-label="Close full Copilot"]'))).click();
    await waitForCss(driver, PANEL, 20000);

    // Off: no Copilot, no Matter Intelligence anywhere in the shell.
    await setAiFeatures(driver, 'off');
    await driver.wait(async () => (await driver.findElements(By.css(PANEL))).length === 0, 20000, 'the panel gone');
    assert.equal((await driver.findElements(By.css('button[aria-label="Toggle Copilot"]'))).length, 0);
    const explorer = await (await driver.findElement(By.css('.ws-shell__explorer'))).getText();
    assert.ok(!/Matter Intelligence|Copilot/.test(explorer), explorer.slice(0, 400));
    await screenshot(driver, 'ai-features-off', t);
    await setAiFeatures(driver, 'on');
  } finally {
    await app.stop();
  }
});
