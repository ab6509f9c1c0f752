// The Copilot over the legal-query agent in the real application (pelmiran-e2e, signed in
// through the cloud stand-in), on a case folder of three extracted text papers. "Verify
// citations" under an answer marks its real section (the stand-in index answers BNSS section
// 480) verified by statute retrieval, a section the matter's own citations hold verified there,
// and its invented one not found; only the citations themselves reach the retrieval services
// (screenshot). With "AI features: local only" the check asks no service and says so. Then, in the full layout, two of the
// three papers are chosen as the context: the agent's request, read back from the stand-in's
// log, carries exactly those two versions and their texts, and nothing of the third.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, startApp, testHook, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { LEGAL_QUERY_PATH, answerEvents } from '../support/standin/legal_query_routes.mjs';
import { MODEL_PATHS } from '../support/standin/model_routes.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { workspaceRows } from '../support/workspace_db.mjs';
import { PANEL, active, lastAnswer, send, setAiFeatures, until } from '../support/copilot_panel.mjs';
import { answerFolderReview, screenshot, signInThroughBrowser, waitUntil } from '../support/workstation_page.mjs';

// The sidebar and the full layout are never shown together: the panel is whichever is.
const FULL = '#workstation-main .copilot-panel--full';
const PAPERS = {
  'FIR 112 of 2026.txt': 'FIR 112 of 2026 registered at Saket police station: the accused was arrested on 3 March.\n',
  'Remand order.txt': 'The accused is remanded to judicial custody for fourteen days until 17 March.\n',
  'Medical report.txt': 'MEDICAL-REPORT-NOT-CHOSEN: the injured witness was examined at AIIMS.\n',
};
const KEYS = {
  nim: `nvapi-${crypto.randomBytes(12).toString('hex')}`,
  pinecone: `pcsk_${crypto.randomBytes(12).toString('hex')}`,
};

let standin;
const home = makeTestHome({ browser: true });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const caseFolder = path.join(home.home, 'Saket Bail');

// The keyring items are fixed accounts of the session keyring: what was there is put back.
const item = (provider) => ['service', 'Pelmiran Workstation', 'account', `ai-provider-${provider}`];
const lookup = (provider) => {
  const out = spawnSync('secret-tool', ['lookup', ...item(provider)], { encoding: 'utf8' });
  return out.status === 0 ? out.stdout : null;
};
const kept = Object.fromEntries(Object.keys(KEYS).map((provider) => [provider, lookup(provider)]));

before(async () => {
  standin = await startCloudStandin();
  for (const provider of Object.keys(KEYS)) spawnSync('secret-tool', ['clear', ...item(provider)]);
});
after(async () => {
  await standin?.close();
  home.remove();
  for (const [provider, value] of Object.entries(kept)) {
    spawnSync('secret-tool', ['clear', ...item(provider)]);
    if (value !== null) execFileSync('secret-tool', ['store', '--label=kept', ...item(provider)], { input: value });
  }
});

const agentRequests = () => standin.requestsFor(LEGAL_QUERY_PATH, 'POST');

test('Verify citations marks a real and an invented section; the two chosen papers alone reach the agent', async (t) => {
  standin.reset();
  fs.mkdirSync(caseFolder, { recursive: true });
  for (const [name, text] of Object.entries(PAPERS)) fs.writeFileSync(path.join(caseFolder, name), text);
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await signInThroughBrowser(driver, home);
    await waitForCss(driver, '.ws-shell #workstation-main', 40000);
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Open Case Folder']"))).length > 0,
      'the empty overview',
    );
    await testHook(driver, { action: 'dialog-answer', answer: fs.realpathSync(caseFolder) });
    await driver.findElement(By.xpath("//button[normalize-space()='Open Case Folder']")).click();
    await answerFolderReview(driver, 'Create matters', { keep: { Unsorted: 'Saket Bail' } });
    await waitUntil(
      driver,
      () => {
        const jobs = workspaceRows(caseFolder, "SELECT status FROM document_jobs WHERE kind = 'extract'");
        return jobs.length === 3 && jobs.every((job) => job.status === 'completed');
      },
      'the three papers extracted',
      90000,
    );

    // The user's own retrieval keys, through the composer's key commands (never sent to the agent).
    for (const [word, key] of [
      ['nvidia', KEYS.nim],
      ['pinecone', KEYS.pinecone],
    ]) {
      await send(driver, `set ${word} key ${key}`);
      await until(
        driver,
        (c) => c?.stage === 'Key Saved' && c.turns.some((turn) => turn.content === `set ${word} key ********`),
        `the ${word} key saved`,
      );
    }
    assert.equal(lookup('nim'), KEYS.nim);
    assert.equal(lookup('pinecone'), KEYS.pinecone);
    assert.equal(agentRequests().length, 0);

    // A citation of the matter, as the citator keeps it.
    const added = await driver.executeAsyncScript(function () {
      const done = arguments[arguments.length - 1];
      window.__PELMIRAN_E2E__
        .addCitation({ act: 'IPC', section: '302', status: 'unverified' })
        .then(done, (error) => done({ thrown: String(error) }));
    });
    assert.deepEqual(added, { ok: true });

    // An answer citing a real, a matter's and an invented section and a case, verified from under
    // the answer: the matter's citation was never marked verified, and the case is left to a law report.
    const ANSWER =
      'Regular bail lies under Section 480 of the BNSS (Satender Kumar Antil v. CBI, (2022) 10 SCC 51); ' +
      'the offence was charged under s. 302 IPC. ' +
      'Section 999 BNSS, often cited, does not exist.';
    standin.switches.legalQuery = { events: answerEvents([ANSWER]) };
    await send(driver, 'Under which section can the accused seek bail?');
    await until(driver, (c) => c?.status === 'completed' && lastAnswer(c) === ANSWER, 'the cited answer');
    let mark = standin.requests.length;
    const verify = await waitForCss(driver, `${PANEL} .copilot-citations__verify`, 20000);
    await verify.click();
    const check = await waitForCss(driver, `${PANEL} .copilot-citations__summary`, 60000);
    assert.equal(await check.getText(), '1 of 3 statute citations verified · 1 case citation to check in a law report');
    const rows = await driver.executeScript(() =>
      [...document.querySelectorAll('.copilot-citations__item')].map((row) =>
        [...row.children].map((part) => part.textContent),
      ),
    );
    assert.deepEqual(rows, [
      ['Section 480, BNSS', 'Verified', 'Found in statute retrieval'],
      ['(2022) 10 SCC 51', 'Case law: not checked here — check it in a law report'],
      [
        'Section 302, IPC',
        'In this matter, not verified',
        "Not in statute retrieval; in this matter's citations, not marked verified",
      ],
      ['Section 999, BNSS', 'Not found', "Not in statute retrieval or this matter's citations"],
    ]);
    // Each citation alone went to the embedding relay, and the index was asked once for each.
    const asked = standin.requests.slice(mark).filter((r) => r.method === 'POST');
    const embedded = asked.filter((r) => r.path === MODEL_PATHS.relayEmbeddings).map((r) => r.body.input);
    assert.deepEqual(embedded, [
      ['Section 480 of the Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)'],
      ['Section 302 of the Indian Penal Code, 1860 (IPC)'],
      ['Section 999 of the Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)'],
    ]);
    assert.equal(asked.filter((r) => r.path === MODEL_PATHS.index).length, 3);
    assert.ok(!asked.some((r) => r.path === LEGAL_QUERY_PATH));
    await screenshot(driver, 'copilot-verify-citations', t);

    // Local only: the same check asks no service at all, says why, and still reads the matter.
    await setAiFeatures(driver, 'local_only');
    mark = standin.requests.length;
    await (await waitForCss(driver, `${PANEL} .copilot-citations__verify`, 20000)).click();
    // Read inside the page in one step: the summary leaves while the check is busy.
    const summary = () =>
      driver.executeScript(
        (selector) => document.querySelector(selector)?.textContent ?? '',
        `${PANEL} .copilot-citations__summary`,
      );
    await driver.wait(
      async () => (await summary()) === '0 of 3 statute citations verified · 1 case citation to check in a law report',
      30000,
      'the check against the matter alone',
    );
    const note = await driver.findElement(By.css(`${PANEL} .copilot-citations__note`)).getText();
    assert.match(note, /AI features are set to local only, so only this matter's citations were checked/);
    const marks = await driver.executeScript(() =>
      [...document.querySelectorAll('.copilot-citations__mark')].map((mark) => mark.textContent),
    );
    assert.deepEqual(marks, [
      'Not found',
      'Case law: not checked here — check it in a law report',
      'In this matter, not verified',
      'Not found',
    ]);
    assert.deepEqual(
      standin.requests.slice(mark).filter((r) => r.method === 'POST'),
      [],
    );
    await setAiFeatures(driver, 'on');

    // The full layout: a new conversation offers the three papers; two are kept as its context.
    await (await waitForCss(driver, `${PANEL} button[aria-label="Open full Copilot"]`, 20000)).click();
    await waitForCss(driver, FULL, 20000);
    await (await waitForCss(driver, `${FULL} button[aria-label="Start new chat"]`)).click();
    const picker = `${FULL} .copilot-context__list input[type="checkbox"]`;
    await driver.wait(
      async () => (await driver.findElements(By.css(picker))).length === 3,
      30000,
      'the three papers in the document context',
    );
    const offered = await until(
      driver,
      (c) => c?.turns?.length === 0 && c.contextSelections?.length === 3,
      'the new conversation offering the three papers',
    );
    const notChosen = offered.contextSelections.find((s) => s.documentName.startsWith('Medical report'));
    assert.ok(notChosen, JSON.stringify(offered.contextSelections));
    const boxes = await driver.findElements(
      By.xpath(
        `//*[contains(@class,'copilot-panel--full')]//li[.//span[starts-with(normalize-space(), 'Medical report')]]//input`,
      ),
    );
    assert.equal(boxes.length, 1);
    await boxes[0].click();
    const chosen = await until(
      driver,
      (c) => c?.contextSelections?.length === 2 && c.draftContext?.chosen === true,
      'the two chosen papers',
    );
    assert.ok(!chosen.contextSelections.some((s) => s.documentVersionId === notChosen.documentVersionId));
    assert.equal(await driver.findElement(By.css(`${FULL} .copilot-context__header span`)).getText(), '2 selected');

    standin.switches.legalQuery = { events: answerEvents(['The remand ends on 17 March.']) };
    mark = agentRequests().length;
    await send(driver, 'When does the remand end?');
    await until(driver, (c) => c?.status === 'completed' && c.turns.length === 2, 'the answer on the chosen papers');
    const sent = agentRequests().slice(mark);
    assert.equal(sent.length, 1);
    const excerpts = sent[0].body.turnEnvelope.context.documentExcerpts;
    const byVersion = Object.fromEntries(chosen.contextSelections.map((s) => [s.documentVersionId, s.documentName]));
    assert.deepEqual(excerpts.map((e) => e.id).sort(), Object.keys(byVersion).sort());
    for (const excerpt of excerpts) {
      const name = byVersion[excerpt.id];
      const paper = Object.keys(PAPERS).find(
        (file) => file.startsWith(name) || name.startsWith(file.replace(/\.txt$/, '')),
      );
      assert.ok(paper, `${name} is one of the papers`);
      assert.ok(excerpt.text.includes(PAPERS[paper].slice(0, 40)), `${name}: ${excerpt.text.slice(0, 200)}`);
    }
    assert.ok(!JSON.stringify(sent[0].body).includes('MEDICAL-REPORT-NOT-CHOSEN'), 'the unchosen paper was sent');
    assert.ok(!JSON.stringify(sent[0].body).includes(notChosen.documentVersionId));
    const now = await active(driver);
    assert.deepEqual(now.draftContext.documentVersionIds.slice().sort(), Object.keys(byVersion).sort());
  } finally {
    await app.stop();
  }
});
