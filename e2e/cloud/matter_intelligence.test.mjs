// Matter Intelligence on the real application (pelmiran-e2e), as a signed-in user of a tenant
// and an organisation meets it: the stand-in's receipt keys trusted through --runtime-settings,
// a case folder of two text documents opened and extracted into custody, Ctrl+Shift+I, both
// documents selected, the signed authorisation with its exact spans, the run submitted to the
// stand-in Runtime and followed to a delivery, verified and saved, then accepted and searched.
// What was saved is read independently with sqlcipher and the keychain key: the artefact
// version with its pending review, then approved, the bundle row with the delivery's digest, the
// run acknowledged in the outbox, and no chronology or entity row changed. Then the faults, each
// saving nothing: a receipt issued ahead of time (no outbox row), and in the next start, after
// the run left mid-way is recovered and finished, a delivery whose item count does not bind
// (the record left downloaded).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, saveScreenshot, startApp, testDoor, testHook, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { workspaceRows } from '../support/workspace_db.mjs';
import { answerFolderReview, openMatterIntelligence, screenshot, waitUntil } from '../support/workstation_page.mjs';

let standin;
const home = makeTestHome({ browser: true });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const caseFolder = path.join(home.home, 'Kothrud Bail');
const PAPERS = {
  'Complaint.txt':
    'First information report registered at Kothrud police station on 3 March 2024.\n\nThe complainant states that the accused took the money from the shop counter.\n',
  'Remand order.txt':
    'The accused is remanded to judicial custody for fourteen days.\n\nThe next date of hearing is 17 March 2024.\n',
};
const ORGANISATION = { tenant_id: 'tenant-e2e', organization_id: 'org-e2e' };
// The matter the first start analysed, and the runtime settings both starts are given.
let matter;
let startArgs;

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

/** Rows of the case folder's encrypted database, read with the keychain key while the application runs. */
const rows = (sql) => workspaceRows(caseFolder, sql);

const storeState = (driver) =>
  driver.executeScript(`
    const s = window.__PELMIRAN_E2E__.store.getState();
    return s && { isLoaded: s.isLoaded, syncing: s.isWorkspaceSyncing, activeMatterId: s.activeMatterId,
      matters: s.matters.map((m) => m.name), files: s.files.map((f) => f.name) };`);

const button = (driver, name) => driver.findElement(By.xpath(`//button[normalize-space()='${name}']`));

/** Clicks the enabled button named `name` once it is there. */
async function press(driver, name, timeout = 30000) {
  const found = await waitUntil(
    driver,
    async () => {
      for (const candidate of await driver.findElements(By.xpath(`//button[normalize-space()='${name}']`))) {
        if (await candidate.isEnabled().catch(() => false)) return candidate;
      }
      return false;
    },
    `the button "${name}"`,
    timeout,
  );
  await found.click();
}

const runTitle = (driver) =>
  driver
    .findElement(By.id('ws-mi-run-title'))
    .getText()
    .catch(() => '');
const banner = (driver) =>
  driver
    .findElement(By.css('.ws-mi__error'))
    .getText()
    .catch(() => '');

/** Leaves the view and opens it again: it starts from the selection (or the run it recovers). */
async function reopen(driver) {
  await driver.executeScript(() => window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'overview' })));
  await waitUntil(driver, async () => (await driver.findElements(By.css('.ws-mi'))).length === 0, 'the view closed');
  await openMatterIntelligence(driver);
}

/** The two documents' choices, once the view has checked that both have extracted text. */
const offered = (driver) =>
  waitUntil(
    driver,
    async () => {
      const found = await driver.findElements(By.css('.ws-mi__choice input[type="checkbox"]'));
      return found.length === 2 && found;
    },
    'both documents offered',
  );

/** Selects every document and asks for the signed authorisation. */
async function authorise(driver) {
  await waitForCss(driver, '#ws-mi-select-title', 30000);
  const choices = await offered(driver);
  for (const choice of choices) if (!(await choice.isSelected())) await choice.click();
  await press(driver, 'Review selection and acquire signed authorization');
}

/** Presses Refresh until the run's delivery is ready. */
async function refreshUntilReady(driver) {
  await waitUntil(
    driver,
    async () => {
      if ((await runTitle(driver)) === 'Bundle ready for verification') return true;
      await press(driver, 'Refresh').catch(() => undefined);
      return false;
    },
    'the bundle ready',
  );
}

const savedVersions = (matterId) =>
  rows(
    `SELECT v.id FROM artefact_versions v JOIN artefacts a ON a.id = v.artefact_id WHERE a.matter_id = '${matterId}' AND a.kind = 'matter-intelligence'`,
  );
const outboxRuns = (matterId) =>
  rows(`SELECT desktop_request_id, state FROM run_outbox WHERE matter_id = '${matterId}' ORDER BY created_at, rowid`);

/** The rows a run must never touch: the matter's chronology and entities. */
const untouched = (matterId) => ({
  chronology: rows(`SELECT * FROM chronology WHERE matter_id = '${matterId}' ORDER BY id`),
  parties: rows(`SELECT * FROM parties WHERE matter_id = '${matterId}' ORDER BY id`),
  graphNodes: rows(`SELECT * FROM graph_nodes ORDER BY id`),
  graphEdges: rows(`SELECT * FROM graph_edges ORDER BY id`),
});

test('a signed-in user analyses two documents, verifies and saves the bundle, accepts it and searches its concepts', async (t) => {
  standin.reset();
  standin.switches.appMetadata = ORGANISATION;
  for (const [name, text] of Object.entries(PAPERS)) {
    fs.mkdirSync(caseFolder, { recursive: true });
    fs.writeFileSync(path.join(caseFolder, name), text);
  }
  const trust = standin.runtime.trust();
  const settingsFile = path.join(home.home, 'runtime-settings.json');
  fs.writeFileSync(
    settingsFile,
    JSON.stringify({
      MATTER_INTELLIGENCE_RECEIPT_KEYS: JSON.stringify(trust.matterIntelligence),
      CONTROLLED_DRAFTING_RECEIPT_KEYS: JSON.stringify(trust.controlledDrafting),
      RUNTIME_ORG_POLICY_DIGEST: `sha256:${'ab'.repeat(32)}`,
      RUNTIME_PROVIDER_CLASS: 'managed',
    }),
  );
  const bundleFile = path.join(home.home, 'trust-bundle.json');
  fs.writeFileSync(bundleFile, JSON.stringify(trust.nativeBundle));

  startArgs = ['--runtime-settings', settingsFile, '--trust-bundle', bundleFile];
  const app = await startApp({ binary: e2eBinary, env, args: startArgs });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await driver.manage().setTimeouts({ script: 60000 });

    // Signing in at the browser (the stand-in's page signs the session in).
    await waitForCss(driver, '.ws-signin__title', 30000);
    await button(driver, 'Sign in with your browser').click();
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    assert.deepEqual(await testDoor(driver, 'auth'), { status: 'authenticated', localMode: false });

    // The case folder: its two papers become one matter, taken into custody and extracted.
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Open Case Folder']"))).length > 0,
      'the empty overview',
    );
    await testHook(driver, { action: 'dialog-answer', answer: fs.realpathSync(caseFolder) });
    await button(driver, 'Open Case Folder').click();
    // The two loose papers are offered unsorted: kept together as the one matter of the case.
    await answerFolderReview(driver, 'Create matters', { keep: { Unsorted: 'Kothrud Bail' } });
    const opened = await waitUntil(
      driver,
      async () => {
        const state = await storeState(driver);
        return state?.isLoaded && !state.syncing && state.files.length === 2 ? state : { pending: state };
      },
      'the matter with its two documents',
    );
    const matterId = opened.activeMatterId;
    assert.deepEqual([...opened.files].sort(), Object.keys(PAPERS).sort());
    await waitUntil(
      driver,
      async () => {
        const jobs = rows("SELECT status FROM document_jobs WHERE kind = 'extract'");
        const spans = rows(
          `SELECT COUNT(DISTINCT document_version_id) AS versions FROM extraction_spans WHERE matter_id = '${matterId}'`,
        );
        return (
          jobs.length === 2 &&
          jobs.every((job) => job.status === 'completed') &&
          spans[0].versions === 2 && { jobs, spans }
        );
      },
      'both documents extracted',
      90000,
    );
    // The overview follows the finished jobs with no restart: both rows indexed, no spinner.
    const extractedAt = Date.now();
    await waitUntil(
      driver,
      async () => {
        const shown = await driver.executeScript(`return {
          badges: [...document.querySelectorAll('.ws-overview-file .qx-badge')].map((badge) => badge.textContent),
          extracting: document.body.innerText.includes('Extracting chronology and timeline events'),
        }`);
        return shown.badges.length === 2 &&
          shown.badges.every((badge) => badge === 'Indexed & Verified') &&
          !shown.extracting
          ? shown
          : { pending: shown };
      },
      'the overview rows indexed',
      30000,
    );
    t.diagnostic(`the overview followed the finished jobs in ${Date.now() - extractedAt} ms`);
    await screenshot(driver, 'overview-live-status', t);
    const before = untouched(matterId);

    // Ctrl+Shift+I: the selection, with the policy and resource disclosure open.
    await openMatterIntelligence(driver);
    await waitForCss(driver, '#ws-mi-select-title', 30000);
    const choices = await offered(driver);
    for (const choice of choices) await choice.click();
    await driver.findElement(By.css('.ws-mi__disclosure summary')).click();
    const disclosure = await driver.findElement(By.css('.ws-mi__disclosure')).getText();
    assert.match(disclosure, /0\.35/);
    assert.match(disclosure, /2,40,000/);
    assert.match(disclosure, /900s/);
    await screenshot(driver, 'intelligence-selection');

    // The signed authorisation over the exact spans of both documents.
    await press(driver, 'Review selection and acquire signed authorization');
    await waitUntil(driver, async () => (await runTitle(driver)) === 'Ready to submit', 'the authorisation');
    const authorised = await driver.findElement(By.css('.ws-mi__authorized')).getText();
    assert.match(authorised, /Authorization verified/);
    const summary = await driver.findElement(By.css('.ws-mi__summary')).getText();
    const spanCount = Number(/(\d+) immutable spans/.exec(summary)?.[1]);
    assert.ok(spanCount >= 2, summary);
    await driver
      .findElement(By.xpath("//summary[normalize-space()='Review exact authorized spans and omissions']"))
      .click();
    const spans = await driver.findElements(By.css('.ws-mi__spans li'));
    assert.equal(spans.length, spanCount);
    const spanVersions = new Set();
    for (const span of spans) spanVersions.add(await span.findElement(By.css('strong')).getText());
    assert.equal(spanVersions.size, 2, 'spans of both documents');
    assert.equal(standin.runtime.log.filter((entry) => entry.path === '/v1/matter-authorizations').length, 1);
    await screenshot(driver, 'intelligence-authorized');

    // Submitted and followed: the stand-in's default run starts, then finishes.
    await press(driver, 'Submit to Runtime');
    await press(driver, 'Refresh');
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.css('.ws-mi__events li'))).length > 0,
      'the run events',
    );
    await screenshot(driver, 'intelligence-running');
    await refreshUntilReady(driver);
    await screenshot(driver, 'intelligence-bundle-ready');

    // Verified and saved: the review grid, with the provenance of a card open.
    await press(driver, 'Verify and save bundle');
    await waitForCss(driver, '#ws-mi-review-title', 60000);
    const cards = await driver.findElements(By.css('.ws-mi__card'));
    assert.ok(cards.length > 0, 'the review cards');
    const provenance = await driver.findElement(
      By.xpath("//article[contains(@class,'ws-mi__card')]//summary[normalize-space()='Evidence and provenance']"),
    );
    await provenance.click();
    const quoted = await driver.findElement(By.css('.ws-mi__card details[open] blockquote')).getText();
    assert.ok(
      Object.values(PAPERS).some((text) => text.includes(quoted.trim())),
      `the quote comes from the papers: ${quoted}`,
    );
    await screenshot(driver, 'intelligence-review');
    await driver
      .findElement(
        By.xpath("//section[@aria-labelledby='ws-mi-review-title']//summary[normalize-space()='Technical details']"),
      )
      .click();
    const bundleDigest = await driver
      .findElement(By.xpath("//dt[normalize-space()='Bundle digest']/following-sibling::dd"))
      .getText();
    assert.match(bundleDigest, /^sha256:[0-9a-f]{64}$/);

    // Read independently: the version with its pending review, the bundle row, the run acknowledged.
    const saved = rows(
      `SELECT v.id AS version_id, v.version_number, r.id AS review_id, r.status FROM artefact_versions v
       JOIN artefacts a ON a.id = v.artefact_id JOIN reviews r ON r.artefact_version_id = v.id
       WHERE a.matter_id = '${matterId}' AND a.kind = 'matter-intelligence'`,
    );
    assert.equal(saved.length, 1, JSON.stringify(saved));
    assert.equal(saved[0].status, 'pending');
    const bundles = rows(
      `SELECT bundle_digest, artefact_version_id, review_id FROM matter_intelligence_bundles WHERE matter_id = '${matterId}'`,
    );
    assert.deepEqual(bundles, [
      { bundle_digest: bundleDigest, artefact_version_id: saved[0].version_id, review_id: saved[0].review_id },
    ]);
    await waitUntil(
      driver,
      async () => {
        const runs = rows(`SELECT state FROM run_outbox WHERE matter_id = '${matterId}'`);
        return runs.length === 1 && runs[0].state === 'acknowledged';
      },
      'the run acknowledged',
      20000,
    );

    // Accepted: the review approved, and still nothing canonical changed.
    await press(driver, 'Accept reviewed proposal');
    await waitUntil(
      driver,
      async () =>
        /Review approved; no canonical entity or timeline mutation occurred\./.test(
          await driver.findElement(By.css('.ws-mi__review')).getText(),
        ),
      'the approval',
    );
    const decided = rows(
      `SELECT status FROM reviews WHERE artefact_version_id = '${saved[0].version_id}' AND status = 'approved'`,
    );
    assert.ok(decided.length >= 1, 'the approval is saved');
    assert.deepEqual(untouched(matterId), before);
    await screenshot(driver, 'intelligence-approved');

    // The transient semantic index answers a search.
    const query = await driver.findElement(By.css('input[aria-label="Search transient semantic concepts"]'));
    await query.sendKeys('custody');
    await press(driver, 'Search');
    const results = await waitForCss(driver, 'section[aria-label="Semantic search results"]', 30000);
    assert.ok((await results.findElements(By.css('li'))).length > 0);
    assert.ok(standin.runtime.log.some((entry) => /\/v1\/runs\/[^/]+\/matter-concepts/.test(entry.path)));
    await driver.executeScript(
      "document.querySelector('section[aria-label=\"Semantic search results\"]').scrollIntoView({ block: 'center' })",
    );
    await screenshot(driver, 'intelligence-search');
    matter = matterId;

    // A receipt issued ahead of time: the expiry error, and no outbox row.
    await reopen(driver);
    standin.runtime.setSwitch('matterAuthorization', { futureIssuedAt: 120_000 });
    await authorise(driver);
    await waitUntil(
      driver,
      async () => /Permission to analyse this matter has expired/.test(await banner(driver)),
      'the expiry error',
    );
    assert.equal(outboxRuns(matterId).length, 1);
    standin.runtime.setSwitch('matterAuthorization', null);

    // A run left mid-way: submitted and started, then the application quits.
    await authorise(driver);
    await waitUntil(driver, async () => (await runTitle(driver)) === 'Ready to submit', 'the second authorisation');
    await press(driver, 'Submit to Runtime');
    await press(driver, 'Refresh');
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.css('.ws-mi__events li'))).length > 0,
      'the second run started',
    );
    const runs = outboxRuns(matterId);
    assert.equal(runs.length, 2);
    assert.notEqual(runs[1].state, 'acknowledged');
    assert.deepEqual(untouched(matterId), before);
  } catch (error) {
    await saveScreenshot(app.driver, 'intelligence-failure').catch(() => undefined);
    throw error;
  } finally {
    await app.stop();
  }
});

test('the next start recovers the interrupted run and finishes it; a delivery whose counts do not bind is refused and nothing is saved', async () => {
  assert.ok(matter, 'the first start analysed the matter');
  // The session is kept: no sign-in. The Runtime's switches are the defaults again; its runs stay.
  standin.switches.appMetadata = ORGANISATION;
  const before = untouched(matter);
  const app = await startApp({ binary: e2eBinary, env, args: startArgs });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await driver.manage().setTimeouts({ script: 60000 });
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    assert.deepEqual(await testDoor(driver, 'auth'), { status: 'authenticated', localMode: false });
    await waitUntil(driver, async () => (await storeState(driver))?.activeMatterId === matter, 'the matter');

    await openMatterIntelligence(driver);
    await waitUntil(
      driver,
      async () => (await runTitle(driver)) === 'Recovered interrupted run',
      'the recovered run',
      30000,
    );
    await screenshot(driver, 'intelligence-recovered');
    await refreshUntilReady(driver);
    await press(driver, 'Verify and save bundle');
    await waitForCss(driver, '#ws-mi-review-title', 60000);
    assert.equal(savedVersions(matter).length, 2);
    await waitUntil(
      driver,
      async () => outboxRuns(matter).every((run) => run.state === 'acknowledged'),
      'both runs acknowledged',
      20000,
    );

    // One component's item count off by one: the binding error, the record left downloaded, nothing saved.
    await reopen(driver);
    standin.runtime.setSwitch('matterDelivery', { itemCountOffByOne: true });
    await authorise(driver);
    await waitUntil(driver, async () => (await runTitle(driver)) === 'Ready to submit', 'the third authorisation');
    await press(driver, 'Submit to Runtime');
    await refreshUntilReady(driver);
    await press(driver, 'Verify and save bundle');
    await waitUntil(
      driver,
      async () => /did not pass its safety checks, so nothing was used/.test(await banner(driver)),
      'the binding error',
    );
    await screenshot(driver, 'intelligence-binding-error');
    const runs = outboxRuns(matter);
    assert.equal(runs.length, 3);
    assert.equal(runs[2].state, 'downloaded');
    assert.equal(savedVersions(matter).length, 2);
    assert.equal(rows(`SELECT COUNT(*) AS n FROM matter_intelligence_bundles WHERE matter_id = '${matter}'`)[0].n, 2);
    assert.deepEqual(untouched(matter), before);
  } catch (error) {
    await saveScreenshot(app.driver, 'intelligence-failure').catch(() => undefined);
    throw error;
  } finally {
    await app.stop();
  }
});
