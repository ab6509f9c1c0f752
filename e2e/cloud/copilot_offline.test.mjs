// The Copilot panel offline in the real application (pelmiran-e2e, nobody signed in, every
// model origin the cloud stand-in's): everything goes through the panel's own composer. A key
// command lands in the session keyring and only masked on screen and in browser storage; a
// question about the matter then reaches the stand-in's Gemini route with the workspace's text
// file inside the evidence vault, and nothing reaches the legal-query agent; Stop ends an answer
// mid-stream and keeps what arrived. Then the panel's other faces, each screenshotted: the error
// banner from deleting the history while an answer streams; the artifact centre with the
// Research preparation form over the test door's stand-in service (the legal-query client
// yields no proposals), its confirmed inputs as the service received them; the disabled panel
// when the Copilot service cannot be built (the legal-query client is built whatever the
// configuration says, so a failed composition is the one way it is off); and the page's own
// Copilot back with its history.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, startApp, testDoor, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { LEGAL_QUERY_PATH } from '../support/standin/legal_query_routes.mjs';
import { MODEL_PATHS } from '../support/standin/model_routes.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { answerFolderReview, reachWorkspace, screenshot } from '../support/workstation_page.mjs';
import {
  PANEL,
  active,
  clearGeminiKey,
  copilotDoor,
  geminiKeyInKeyring as lookup,
  lastAnswer,
  panelReadyFor,
  send,
  storedHistory,
  until,
} from '../support/copilot_panel.mjs';

const GEMINI_KEY = `AIza${crypto.randomBytes(12).toString('hex')}`;
const FIR_TEXT =
  'FIR 112 of 2026: the complainant states that on 3 March 2026 the accused was arrested at his shop in Saket.';

let standin;
const home = makeTestHome({ browser: false });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
let restoreKey;

before(async () => {
  standin = await startCloudStandin();
  restoreKey = clearGeminiKey();
});
after(async () => {
  await standin?.close();
  home.remove();
  restoreKey?.();
});

// Every stored Copilot history text, joined.
const storedText = async (driver) => (await storedHistory(driver)).map(([, value]) => value).join('\n');

/** Types into the labelled field of the artifact centre as the page's own input events would. */
const setField = (driver, label, value) =>
  driver.executeScript(
    `const field = [...document.querySelectorAll('.copilot-artifacts label')].find((l) => l.firstChild?.textContent.trim() === arguments[0])?.querySelector('input');
     if (!field) throw new Error('no field ' + arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[1]);
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    label,
    value,
  );

const geminiRequests = (mark) =>
  standin.requests.slice(mark).filter((r) => r.path.startsWith(MODEL_PATHS.geminiPrefix));

test('offline, through the composer: the key command, a Gemini answer over the evidence vault, Stop mid-stream; the error banner, the preparation form, the disabled panel', async (t) => {
  standin.reset();
  // The offline workspace folder, made beforehand with a readable text file: the excerpt the
  // evidence vault must carry.
  const workspace = path.join(home.dirs.documents, 'Pelmiran Workspace');
  fs.mkdirSync(workspace, { recursive: true });
  fs.writeFileSync(path.join(workspace, 'FIR 112 of 2026.txt'), FIR_TEXT);
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await reachWorkspace(driver);
    assert.equal((await testDoor(driver, 'workspace'))?.workspacePath, workspace);
    // The folder's one loose file, confirmed as its one matter; the panel names it before anything is sent.
    await answerFolderReview(driver, 'Create matters', { keep: { Unsorted: 'FIR 112' } });
    await panelReadyFor(driver, 'FIR 112');

    // The key command: into the keyring, masked on screen and in storage, posted nowhere.
    await send(driver, `set gemini key ${GEMINI_KEY}`);
    await until(driver, (c) => c?.stage === 'Key Saved', 'the saved key');
    assert.equal(lookup(), GEMINI_KEY);
    const panelText = await (await driver.findElement(By.css(PANEL))).getText();
    assert.ok(panelText.includes('set gemini key ********'), panelText.slice(0, 400));
    assert.ok(!panelText.includes(GEMINI_KEY), 'the key on screen');
    const stored = await storedText(driver);
    assert.match(stored, /set gemini key \*{8}/);
    assert.ok(!stored.includes(GEMINI_KEY), 'the key in storage');
    const posted = standin.requests.filter((r) => r.method === 'POST').map((r) => r.path);
    assert.deepEqual(posted, [], 'the key command posted');

    // A question: the user's own Gemini key, the workspace file inside the evidence vault.
    standin.switches.gemini = {
      chunks: ['Offline answer: ', 'bail under ', 'Section 480 BNSS.'],
      chunkDelayMs: 300,
      totalTokens: 210,
    };
    let mark = standin.requests.length;
    await send(driver, 'Can the accused apply for bail?');
    const answered = await until(
      driver,
      (c) => c?.turns?.at(-2)?.content === 'Can the accused apply for bail?' && c.status === 'completed',
      'the Gemini answer',
    );
    assert.equal(lastAnswer(answered), 'Offline answer: bail under Section 480 BNSS.');
    const [gemini] = geminiRequests(mark);
    assert.ok(gemini, 'the Gemini route asked');
    assert.equal(gemini.headers['x-goog-api-key'], GEMINI_KEY);
    const body = JSON.stringify(gemini.body);
    assert.match(body, /<matter_evidence_vault>/);
    assert.match(body, /title=\\"FIR 112 of 2026/);
    assert.ok(body.includes('arrested at his shop in Saket'), 'the excerpt text in the vault');
    assert.ok(body.includes('Can the accused apply for bail?'));
    assert.equal(standin.requestsFor(LEGAL_QUERY_PATH, 'POST').length, 0, 'nothing to the agent offline');
    for (const request of standin.requests) {
      const visible = `${request.path} ${JSON.stringify(request.query)} ${JSON.stringify(request.body)}`;
      assert.ok(!visible.includes(GEMINI_KEY), `${request.path} carries the key`);
    }

    // Stop mid-stream: what arrived stays, nothing more is added, and the composer is free.
    standin.switches.gemini = { chunks: ['Arrived before Stop. ', 'never shown', 'never shown'], chunkDelayMs: 1500 };
    mark = standin.requests.length;
    await send(driver, 'Summarise the FIR');
    await until(driver, (c) => lastAnswer(c).startsWith('Arrived before Stop.'), 'the first piece');
    await (await waitForCss(driver, `${PANEL} button[aria-label="Stop generating answer"]`, 10000)).click();
    const stopped = await until(driver, (c) => c?.stage === 'Stopped', 'the stopped answer');
    assert.equal(stopped.status, 'ready');
    assert.equal(lastAnswer(stopped), 'Arrived before Stop. ');
    await driver.sleep(3500);
    const later = await active(driver);
    assert.equal(lastAnswer(later), 'Arrived before Stop. ');
    assert.equal(later.stage, 'Stopped');
    assert.equal(geminiRequests(mark).length, 1);
    const composer = await waitForCss(driver, `${PANEL} textarea[aria-label="Message Copilot"]`);
    assert.ok(await composer.isEnabled(), 'the composer after Stop');

    // The error banner, as a user meets it: deleting the history while an answer still streams.
    standin.switches.gemini = { chunks: ['Slow ', 'answer'], chunkDelayMs: 2500 };
    await send(driver, 'List the remand dates');
    await until(driver, (c) => c?.status === 'cloud_running', 'the running answer');
    await (await driver.findElement(By.css(`${PANEL} button[aria-label="Conversation history"]`))).click();
    await (await waitForCss(driver, `${PANEL} .copilot-history__delete-all`)).click();
    await (await waitForCss(driver, `${PANEL} button[aria-label="Close conversation history"]`)).click();
    const banner = await waitForCss(driver, `${PANEL} .copilot-panel__error[role=alert]`);
    assert.equal(await banner.getText(), 'Stop or finish the answer in progress before deleting this conversation.');
    await screenshot(driver, 'copilot-error-banner', t);
    await until(driver, (c) => c?.status === 'completed', 'the slow answer');
    assert.ok((await storedText(driver)).includes('List the remand dates'), 'the history kept');

    // The artifact centre with the Research preparation form, over the door's stand-in service.
    await copilotDoor(driver, 'installService', 'preparation');
    await until(driver, (c) => c?.id === 'e2e-standin-research', 'the stand-in conversation');
    assert.equal(await copilotDoor(driver, 'openPreparation'), true);
    const centre = await waitForCss(driver, '.copilot-artifacts', 20000);
    assert.equal(
      await (await centre.findElement(By.css('.copilot-artifacts__kind'))).getText(),
      'Agent task preparation',
    );
    await setField(driver, 'Jurisdiction', 'India');
    await setField(driver, 'As-of date', '2026-12-01');
    await screenshot(driver, 'copilot-artifact-preparation', t);
    const confirm = await centre.findElement(
      By.xpath(".//button[normalize-space()='Confirm inputs and run Research']"),
    );
    await driver.wait(async () => confirm.isEnabled(), 10000, 'the confirm button enabled');
    await confirm.click();
    let executed;
    await driver.wait(
      async () => {
        executed = JSON.parse(await copilotDoor(driver, 'standinCalls')).find(
          (call) => call.method === 'executeIntent',
        );
        return !!executed;
      },
      10000,
      'the confirmed preparation',
    );
    const [conversationId, intent] = executed.args;
    assert.equal(conversationId, 'e2e-standin-research');
    assert.equal(intent.proposalId, 'proposal-e2e-research');
    assert.equal(intent.intent, 'research');
    assert.deepEqual(
      [intent.request.question, intent.request.jurisdiction, intent.request.asOfDate, intent.request.sourceScope],
      [
        'Is anticipatory bail barred for the offence named in the FIR?',
        'India',
        '2026-12-01',
        `${executed.matterId}/statutes`,
      ],
    );
    await (await centre.findElement(By.css('button[aria-label="Close Prepare research"]'))).click();

    // A Copilot service that cannot be built: the panel is safely disabled and says why.
    await copilotDoor(driver, 'installService', 'failing');
    const disabled = await waitForCss(driver, `${PANEL} .copilot-disabled`, 20000);
    assert.match(
      await disabled.getText(),
      /Copilot is safely disabled\s*The AI assistant could not be started\.\s*No request or matter content has left this workstation\./,
    );
    assert.equal((await driver.findElements(By.css(`${PANEL} textarea`))).length, 0);
    await screenshot(driver, 'copilot-disabled', t);

    // The page's own Copilot again, with its history.
    await copilotDoor(driver, 'installService', null);
    await until(
      driver,
      (c) => c?.turns?.some((turn) => turn.content === 'List the remand dates'),
      'the own history back',
    );
  } finally {
    await app.stop();
  }
});
