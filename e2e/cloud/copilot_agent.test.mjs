// The Copilot panel over the legal-query agent in the real application (pelmiran-e2e, signed in
// through the cloud stand-in, whose "/api/legal-query" streams scripted event frames). One
// start: an answer streams token by token with the agent's step in the working card; a
// document plan, then "draft the second one", gives a drafting request whose draft is handed to
// the drafting pad; a cut stream reads as interrupted; Stop ends a slow stream; a key command is
// kept in the keyring and only masked on screen and in storage; the agent answering 503 gives
// the failure notice and no model route is asked; the history drawer searches; the drawer mode
// at 800 px. A second start brings the history back from the workspace's database, and a run cut
// by quitting reads back as interrupted.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';

import { By, e2eBinary, startApp, testDoor, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { LEGAL_QUERY_PATH, answerEvents } from '../support/standin/legal_query_routes.mjs';
import { MODEL_PATHS } from '../support/standin/model_routes.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { toastsGone } from '../support/toasts.mjs';
import { screenshot, signInThroughBrowser } from '../support/workstation_page.mjs';
import {
  INTERRUPTED,
  PANEL,
  active,
  clearGeminiKey,
  geminiKeyInKeyring as lookup,
  lastAnswer,
  send,
  historyInBrowserStorage,
  storedHistory,
  until,
} from '../support/copilot_panel.mjs';

const GEMINI_KEY = `AIza${crypto.randomBytes(12).toString('hex')}`;
const PLEADING =
  'IN THE COURT OF THE SESSIONS JUDGE, SAKET COURTS, NEW DELHI\n\nBAIL APPLICATION NO. ____ OF 2026\n\n' +
  '1. That the applicant was arrested on 3 March 2026.\n\n2. That the applicant has cooperated throughout.\n\nPRAYER\n\nIt is prayed that the applicant be released on bail.';
const TABLE_ANSWER = [
  '<details>\n<summary>**Grounding:** 2 statutory authorities</summary>\n\n- BNSS s. 480\n- BNSS s. 482\n</details>\n\n',
  'The accused may apply for regular bail.\n\n',
  '| Provision | Subject |\n| --- | --- |\n| s. 480 BNSS | Bail in non-bailable offences |\n| s. 482 BNSS | Anticipatory bail |\n',
];

let standin;
const home = makeTestHome({ browser: true });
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

async function signIn(driver) {
  await signInThroughBrowser(driver, home);
  await waitForCss(driver, '.ws-shell #workstation-main', 40000);
}

const agentRequests = () => standin.requestsFor(LEGAL_QUERY_PATH, 'POST');
test('the Copilot over the legal-query agent, signed in through the stand-in', async (t) => {
  standin.reset();
  let app = await startApp({ binary: e2eBinary, env });
  try {
    let { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await signIn(driver);
    await waitForCss(driver, `${PANEL} .copilot-empty`, 30000);
    await screenshot(driver, 'copilot-empty', t);

    // An answer streams token by token; the agent's step shows in the working card.
    standin.switches.legalQuery = {
      events: answerEvents(TABLE_ANSWER, { step: 'Reading the matter', tokensUsed: 420 }),
      chunkDelayMs: 900,
    };
    await send(driver, 'Can the accused apply for bail?');
    const working = await waitForCss(driver, `${PANEL} .copilot-working`, 20000);
    await driver.wait(
      async () => (await working.getText()).includes('Reading the matter'),
      20000,
      'the agent step in the working card',
    );
    await screenshot(driver, 'copilot-streaming', t);
    const partials = new Set();
    const answered = await until(
      driver,
      (c) => {
        const content = lastAnswer(c);
        if (c?.turns?.at(-1)?.role === 'copilot' && content) partials.add(content);
        return c?.status === 'completed';
      },
      'the streamed answer',
    );
    assert.ok(partials.size >= 2, `answer seen in ${partials.size} steps`);
    assert.match(lastAnswer(answered), /\| s\. 480 BNSS \|/);
    const [first] = agentRequests();
    // The signed-in session's own token.
    assert.ok(
      standin.auth
        .issuedAccessTokens()
        .map((token) => `Bearer ${token}`)
        .includes(first.headers.authorization),
    );
    assert.equal(first.body.turnEnvelope.requestedMode, 'standard');
    assert.equal(first.body.turnEnvelope.rawUserText, 'Can the accused apply for bail?');
    await waitForCss(driver, `${PANEL} [role=region][aria-label="Scrollable response table"]`);
    await waitForCss(driver, `${PANEL} .copilot-markdown details`);
    await screenshot(driver, 'copilot-answer-table', t);

    // A plan, then "draft the second one": a drafting request and the draft in the pad.
    await (await driver.findElement(By.css(`${PANEL} button[aria-label="Start new chat"]`))).click();
    standin.switches.legalQueryScript = [
      {
        events: [
          {
            type: 'document_plan',
            plan: {
              draftRecommendations: [
                {
                  id: 'r1',
                  rank: 1,
                  title: 'Legal Notice',
                  documentType: 'legal_notice',
                  readiness: 'ready',
                  reason: 'Dues unpaid.',
                },
                {
                  id: 'r2',
                  rank: 2,
                  title: 'Regular Bail Application',
                  documentType: 'bail_application',
                  readiness: 'ready',
                  reason: 'In custody.',
                },
              ],
            },
          },
          { type: 'done' },
        ],
      },
      {
        events: [{ type: 'draft.completed', artifact: { id: 'artifact-e2e-1', content: PLEADING } }, { type: 'done' }],
      },
    ];
    let mark = agentRequests().length;
    await send(driver, 'Prepare whatever the matter needs');
    await until(
      driver,
      (c) => c?.status === 'completed' && Array.isArray(c.draftOptions?.options) && c.draftOptions.options.length === 2,
      'the plan',
    );
    await send(driver, 'draft the second one');
    const drafted = await until(driver, (c) => !!c?.draftCandidate && c.status === 'completed', 'the draft');
    const drafting = agentRequests().slice(mark);
    assert.equal(drafting.length, 2);
    // The matter has no documents, so the request goes as a standard turn; the plan the agent
    // answers still sets the options the next message chooses from.
    assert.equal(drafting[0].body.turnEnvelope.requestedMode, 'standard');
    assert.deepEqual(
      [
        drafting[1].body.turnEnvelope.requestedMode,
        drafting[1].body.turnEnvelope.operation,
        drafting[1].body.turnEnvelope.documentType,
      ],
      ['drafting', 'create', 'bail_application'],
    );
    assert.equal(drafted.draftCandidate.title, 'Regular Bail Application');
    // The hand-over put the draft into the drafting view and saved it.
    await driver.wait(
      async () => String((await testDoor(driver, 'draft'))?.content ?? '').includes('SAKET COURTS'),
      20000,
      'the draft in the pad state',
    );
    const draftState = await testDoor(driver, 'draft');
    assert.equal(draftState.title, 'Regular Bail Application');
    assert.equal(draftState.metadata.generatedBy, 'veyrun-agent');
    const bar = await waitForCss(driver, `${PANEL} .copilot-draft-bar`);
    await screenshot(driver, 'copilot-draft-bar', t);
    await (await bar.findElement(By.css('button[aria-label="Open draft in DraftPad"]'))).click();
    await driver.wait(
      async () => (await driver.findElements(By.xpath("//*[contains(text(), 'SAKET COURTS')]"))).length > 0,
      20000,
      'the draft on screen',
    );

    // A cut stream keeps the partial answer, marked interrupted.
    await (await driver.findElement(By.css(`${PANEL} button[aria-label="Start new chat"]`))).click();
    standin.switches.legalQuery = {
      events: answerEvents(['Half an answer. ', 'never arrives']),
      cutAfterChunks: 1,
      chunkDelayMs: 700,
    };
    await send(driver, 'Summarise the FIR');
    const cut = await until(driver, (c) => c?.stage === 'Interrupted', 'the interrupted answer');
    assert.equal(lastAnswer(cut), `Half an answer.\n\n${INTERRUPTED}`);
    assert.equal(cut.status, 'ready');

    // Stop while a slow stream runs: the empty answer goes and nothing runs on.
    standin.switches.legalQuery = { events: answerEvents(['Slow ', 'answer']), headerDelayMs: 20000 };
    await send(driver, 'Summarise the remand order');
    const stop = await waitForCss(driver, `${PANEL} button[aria-label="Stop generating answer"]`, 20000);
    // The draft's "saved" toast lies over the composer's corner while it shows.
    await toastsGone(driver);
    await stop.click();
    const stopped = await until(driver, (c) => c?.stage === 'Stopped', 'the stopped run');
    assert.equal(stopped.turns.at(-1).role, 'user');

    // A key command: kept in the keyring, only masked on screen, in storage and never posted.
    mark = agentRequests().length;
    await send(driver, `set gemini key ${GEMINI_KEY}`);
    await until(driver, (c) => c?.stage === 'Key Saved', 'the saved key');
    assert.equal(lookup(), GEMINI_KEY);
    assert.equal(agentRequests().length, mark);
    const panelText = await (await driver.findElement(By.css(PANEL))).getText();
    assert.ok(panelText.includes('set gemini key ********') && !panelText.includes(GEMINI_KEY));
    for (const [, value] of await storedHistory(driver)) assert.ok(!value.includes(GEMINI_KEY), 'the key in storage');
    assert.deepEqual(await historyInBrowserStorage(driver), []);

    // The agent answers 503: the failure notice, and no model route is asked despite the key.
    standin.switches.legalQuery = { status: 503, body: { error: 'unavailable' } };
    mark = standin.requests.length;
    await send(driver, 'What is the limitation period for a cheque case?');
    const failed = await until(driver, (c) => c?.stage === 'Ready to retry', 'the failure notice');
    assert.match(lastAnswer(failed), /Copilot Service Unavailable/);
    assert.match(lastAnswer(failed), /veyrun_ai_http_503/);
    const asked = standin.requests.slice(mark).map((r) => r.path);
    assert.deepEqual([...new Set(asked)], [LEGAL_QUERY_PATH]);
    assert.ok(!asked.some((path) => path.startsWith(MODEL_PATHS.geminiPrefix)));

    // The history drawer, searched.
    await (await driver.findElement(By.css(`${PANEL} button[aria-label="Conversation history"]`))).click();
    const search = await waitForCss(driver, `${PANEL} input[type=search]`);
    await search.sendKeys('bail', '\uE007');
    // The matching conversation was listed before the search too: wait for the other to leave.
    // Counted inside the page in one step: a lookup by element handles can meet a button the
    // filter removes between finding it and handing it over, and fail as stale.
    const listed = (title) =>
      driver.executeScript(
        (want) =>
          [...document.querySelectorAll('[aria-label="Pelmiran Copilot side panel"] button')].filter((button) =>
            (button.textContent ?? '').includes(want),
          ).length,
        title,
      );
    await driver.wait(
      async () => (await listed('Can the accused apply for bail?')) === 1 && (await listed('Summarise the FIR')) === 0,
      10000,
      'only the matching conversation listed',
    );
    await screenshot(driver, 'copilot-history-search', t);
    await (await driver.findElement(By.css(`${PANEL} button[aria-label="Close conversation history"]`))).click();

    // Drawer mode at 800 px.
    await driver.manage().window().setRect({ width: 800, height: 900 });
    await waitForCss(driver, '.ws-shell[data-copilot-mode="drawer"]', 30000);
    if ((await driver.findElements(By.css('.ws-shell[data-copilot-open="true"]'))).length === 0) {
      await (await driver.findElement(By.css('button[aria-label="Toggle Copilot"]'))).click();
    }
    await waitForCss(driver, `${PANEL}[role=dialog]`, 30000);
    await screenshot(driver, 'copilot-drawer-800', t);
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await waitForCss(driver, '.ws-shell[data-copilot-mode="docked"]', 30000);
    if ((await driver.findElements(By.css('.ws-shell[data-copilot-open="true"]'))).length === 0) {
      await (await driver.findElement(By.css('button[aria-label="Toggle Copilot"]'))).click();
    }

    // A run cut by quitting: the application closes while the answer streams.
    await (await waitForCss(driver, `${PANEL} button[aria-label="Start new chat"]`)).click();
    standin.switches.legalQuery = {
      events: answerEvents(['Partial before quitting. ', 'more', 'more']),
      chunkDelayMs: 1500,
    };
    await send(driver, 'Explain the custody timeline');
    await until(driver, (c) => lastAnswer(c).startsWith('Partial before quitting.'), 'the first token');
    // The page writes at each end and on pagehide; let the throttled write of the token land too.
    await driver.wait(
      async () => JSON.stringify(await storedHistory(driver)).includes('Partial before quitting.'),
      30000,
      'the streamed words stored',
    );
    await app.stop();

    app = await startApp({ binary: e2eBinary, env });
    driver = app.driver;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await signIn(driver);
    const reopened = await until(
      driver,
      (c) => c?.title === 'Explain the custody timeline',
      'the history after the restart',
    );
    assert.equal(reopened.stage, 'Interrupted');
    assert.equal(reopened.status, 'ready');
    assert.equal(lastAnswer(reopened), `Partial before quitting.\n\n${INTERRUPTED}`);
    const stored = await storedHistory(driver);
    assert.equal(stored.length, 1);
    const conversations = JSON.parse(stored[0][1]);
    const list = Array.isArray(conversations) ? conversations : conversations.conversations;
    assert.equal(list.length, 4, `${list.length} conversations stored`);
    for (const conversation of list) assert.deepEqual(conversation.draftContext?.excerpts ?? [], []);
  } finally {
    await app.stop().catch(() => undefined);
  }
});
