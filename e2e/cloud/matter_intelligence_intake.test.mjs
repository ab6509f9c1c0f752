// Taking an accepted Matter Intelligence proposal into the matter, on the real application
// (pelmiran-e2e) against the stand-in Runtime: a case folder of two text papers extracted into
// custody, analysed, the bundle verified, saved and accepted; the run panel reports the stage
// and tokens the Runtime sent before its final state change, in plain words. Then the derived
// date is added to the chronology from its card: the card marks it added, the chronology row is
// read back with sqlcipher and the keychain key (the date, the event, the source passage and
// the document it came from), and the chronology view shows it with its source. A named party
// is added to the matter's parties beside its place in the graph: its row is read back and the
// overview lists it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, saveScreenshot, startApp, testDoor, testHook, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { workspaceRows } from '../support/workspace_db.mjs';
import {
  answerFolderReview,
  openMatterIntelligence,
  openView,
  screenshot,
  waitUntil,
} from '../support/workstation_page.mjs';

let standin;
const home = makeTestHome({ browser: true });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const caseFolder = path.join(home.home, 'Hadapsar Bail');
const PAPERS = {
  'Complaint.txt':
    'First information report registered at Hadapsar police station on 3 March 2024.\n\nThe complainant states that the accused took the money from the shop counter.\n',
  'Remand order.txt':
    'The accused is remanded to judicial custody for fourteen days.\n\nThe next date of hearing is 17 March 2024.\n',
};

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

const rows = (sql) => workspaceRows(caseFolder, sql);

const storeState = (driver) =>
  driver.executeScript(`
    const s = window.__PELMIRAN_E2E__.store.getState();
    return s && { isLoaded: s.isLoaded, syncing: s.isWorkspaceSyncing, activeMatterId: s.activeMatterId,
      files: s.files.map((f) => f.name) };`);

async function press(driver, name, within = null) {
  const scope = within ?? driver;
  const found = await waitUntil(
    driver,
    async () => {
      for (const candidate of await scope.findElements(By.xpath(`.//button[normalize-space()='${name}']`))) {
        if (await candidate.isEnabled().catch(() => false)) return candidate;
      }
      return false;
    },
    `the button "${name}"`,
  );
  await found.click();
}

const runTitle = (driver) =>
  driver
    .findElement(By.id('ws-mi-run-title'))
    .getText()
    .catch(() => '');
const accounting = (driver, term) =>
  driver
    .findElement(
      By.xpath(`//dl[contains(@class,'ws-mi__accounting')]//dt[normalize-space()='${term}']/following-sibling::dd`),
    )
    .getText();

test('a derived date and a party of an accepted proposal are taken into the matter and shown there', async () => {
  standin.reset();
  standin.switches.appMetadata = { tenant_id: 'tenant-e2e', organization_id: 'org-e2e' };
  // The Runtime reports a stage and its token use while running; its last event only says the
  // result is ready.
  standin.runtime.script(null, {
    progress: [
      [{ state: 'running', stage: 'timeline_synthesis', tokenUsage: { input: 3000, output: 1200, total: 4200 } }],
      [{ state: 'result_ready' }],
    ],
  });
  fs.mkdirSync(caseFolder, { recursive: true });
  for (const [name, text] of Object.entries(PAPERS)) fs.writeFileSync(path.join(caseFolder, name), text);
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

  const app = await startApp({
    binary: e2eBinary,
    env,
    args: ['--runtime-settings', settingsFile, '--trust-bundle', bundleFile],
  });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await driver.manage().setTimeouts({ script: 60000 });

    await waitForCss(driver, '.ws-signin__title', 30000);
    await press(driver, 'Sign in with your browser');
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    assert.deepEqual(await testDoor(driver, 'auth'), { status: 'authenticated', localMode: false });

    await waitUntil(
      driver,
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Open Case Folder']"))).length > 0,
      'the empty overview',
    );
    await testHook(driver, { action: 'dialog-answer', answer: fs.realpathSync(caseFolder) });
    await press(driver, 'Open Case Folder');
    // The two loose papers are offered unsorted: kept together as the one matter of the case.
    await answerFolderReview(driver, 'Create matters', { keep: { Unsorted: 'Kothrud Bail' } });
    const opened = await waitUntil(
      driver,
      async () => {
        const state = await storeState(driver);
        return state?.isLoaded && !state.syncing && state.files.length === 2 ? state : false;
      },
      'the matter with its two documents',
    );
    const matterId = opened.activeMatterId;
    await waitUntil(
      driver,
      async () => {
        const jobs = rows("SELECT status FROM document_jobs WHERE kind = 'extract'");
        return jobs.length === 2 && jobs.every((job) => job.status === 'completed');
      },
      'both documents extracted',
      90000,
    );

    // Analysed: both papers have text, so both are offered.
    await openMatterIntelligence(driver);
    const choices = await waitUntil(
      driver,
      async () => {
        const found = await driver.findElements(By.css('.ws-mi__choice input[type="checkbox"]'));
        return found.length === 2 && found;
      },
      'both documents offered',
    );
    for (const choice of choices) await choice.click();
    await press(driver, 'Review selection and acquire signed authorization');
    await waitUntil(driver, async () => (await runTitle(driver)) === 'Ready to submit', 'the authorisation');
    await press(driver, 'Submit to Runtime');
    await waitUntil(
      driver,
      async () => {
        if ((await runTitle(driver)) === 'Bundle ready for verification') return true;
        await press(driver, 'Refresh').catch(() => undefined);
        return false;
      },
      'the bundle ready',
    );
    // The final stage and tokens reported, beside the state in words.
    assert.equal(await accounting(driver, 'Stage'), 'Timeline synthesis');
    assert.equal(await accounting(driver, 'Tokens'), '4,200');
    const badge = await driver.findElement(By.css('.ws-mi__panel [role="status"]')).getText();
    assert.equal(badge, 'Results ready');
    const runPanel = await driver.findElement(By.css('.ws-mi__panel')).getText();
    assert.doesNotMatch(runPanel, /result_ready|queued/);
    await screenshot(driver, 'intelligence-intake-ready');

    await press(driver, 'Verify and save bundle');
    await waitForCss(driver, '#ws-mi-review-title', 60000);
    assert.equal((await driver.findElements(By.xpath("//button[normalize-space()='Add to chronology']"))).length, 0);
    await press(driver, 'Accept reviewed proposal');
    await waitUntil(
      driver,
      async () =>
        /Review approved; no canonical entity or timeline mutation occurred\./.test(
          await driver.findElement(By.css('.ws-mi__review')).getText(),
        ),
      'the approval',
    );

    // The timeline card: its source passage, then added.
    const card = await waitUntil(
      driver,
      async () => {
        for (const article of await driver.findElements(By.css('.ws-mi__card'))) {
          if ((await article.findElements(By.xpath(".//button[normalize-space()='Add to chronology']"))).length > 0)
            return article;
        }
        return false;
      },
      'a dated card',
    );
    const event = await card.findElement(By.css('h4')).getText();
    const source = (await card.findElement(By.css('.ws-mi__take-source')).getText()).replace(/^Source: /, '');
    const quote = /“(.*)”$/.exec(source)?.[1] ?? '';
    assert.ok(quote.length > 0, source);
    assert.ok(
      Object.entries(PAPERS).some(([name, text]) => source.startsWith(name) && text.includes(quote)),
      `the source names the paper the quote comes from: ${source}`,
    );
    await driver.executeScript((element) => element.scrollIntoView({ block: 'center' }), card);
    await press(driver, 'Add to chronology', card);
    await waitUntil(driver, async () => /Added to chronology/.test(await card.getText()), 'the card marked as added');
    await screenshot(driver, 'intelligence-intake-added');

    // Read back: the row with its date, event, source passage and document.
    const stored = await waitUntil(
      driver,
      async () => {
        const found = rows(
          `SELECT c.event_date, c.event_description, c.source_reference, d.name AS document FROM chronology c
           LEFT JOIN documents d ON d.id = c.document_id WHERE c.matter_id = '${matterId}'`,
        );
        return found.length === 1 && found;
      },
      'the chronology row',
    );
    assert.deepEqual(stored, [
      {
        event_date: '2024-03-01',
        event_description: event,
        source_reference: source,
        document: source.split(',')[0],
      },
    ]);

    // A named party: "Add to parties" beside "Add to graph", then marked, and stored as a party.
    const partyCard = await waitUntil(
      driver,
      async () => {
        for (const article of await driver.findElements(By.css('.ws-mi__card'))) {
          if ((await article.findElements(By.xpath(".//button[normalize-space()='Add to parties']"))).length > 0)
            return article;
        }
        return false;
      },
      'a card naming a party',
    );
    assert.equal(
      (await partyCard.findElements(By.xpath(".//button[normalize-space()='Add to graph']"))).length,
      1,
      'the party can go to the graph too',
    );
    await driver.executeScript((element) => element.scrollIntoView({ block: 'center' }), partyCard);
    await press(driver, 'Add to parties', partyCard);
    await waitUntil(
      driver,
      async () => /✓ Added to parties/.test(await partyCard.getText()),
      'the party marked as added',
    );
    await screenshot(driver, 'intelligence-intake-party-added');
    const party = await waitUntil(
      driver,
      async () => {
        const found = rows(`SELECT name, role FROM parties WHERE matter_id = '${matterId}'`);
        return found.length === 1 && found[0];
      },
      'the party row',
    );
    assert.equal(party.role, 'Other');
    assert.ok(party.name.length > 0, 'the party is stored with its name');

    // The chronology shows it, with its source.
    await openView(driver, 'evidence', '.ws-timeline__item');
    const entry = await waitUntil(
      driver,
      async () => {
        for (const item of await driver.findElements(By.css('.ws-timeline__item'))) {
          if ((await item.getText()).includes(event)) return item;
        }
        return false;
      },
      'the entry in the chronology',
    );
    const shown = await entry.getText();
    assert.match(shown, /01 Mar 2024/);
    assert.ok(shown.includes(`Source: ${source}`), shown);
    await driver.executeScript((element) => element.scrollIntoView({ block: 'center' }), entry);
    await screenshot(driver, 'intelligence-intake-chronology');

    // The overview lists the matter's parties.
    const partiesList = await openView(driver, 'overview', 'ul[aria-label="Parties"]');
    await waitUntil(driver, async () => (await partiesList.getText()).includes(party.name), 'the party listed');
    assert.match(await partiesList.getText(), /Other/);
    await driver.executeScript((element) => element.scrollIntoView({ block: 'center' }), partiesList);
    await screenshot(driver, 'intelligence-intake-parties');
  } catch (error) {
    await saveScreenshot(app.driver, 'intelligence-intake-failure').catch(() => undefined);
    throw error;
  } finally {
    await app.stop();
  }
});
