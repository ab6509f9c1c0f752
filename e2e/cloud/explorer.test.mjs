// The explorer, the document preview and the palette's document rows on the real application
// (pelmiran-e2e, offline), over a case folder of two matters: the Files tree by keyboard opens a
// file's preview in "evidence"; Copy puts its text on the X clipboard; the search tab finds a
// passage and opens it marked; a passage word in the palette gives a "Documents" row whose Enter
// opens the preview with the passage highlighted; the recents view with a preview and sizes;
// another matter's hit named by matter and file, and the preview closing on a switch; Move to Matter,
// succeeding and with the source file gone from disk, read back from custody with sqlcipher and
// the keychain key; a pinned matter still pinned at the next start. It runs with the tests that
// share the stand-in's port, since pelmiran-e2e asks that port for updates; no stand-in answers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { createRequire } from 'node:module';

import { By, e2eBinary, saveScreenshot, startApp, waitForCss } from '../app_driver.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import {
  activeName,
  clickButton,
  answerFolderReview,
  openCaseFolder,
  pressUntil,
  screenshot,
  waitForStore,
} from '../support/workstation_page.mjs';
import { rowsWhen, workspaceRows } from '../support/workspace_db.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { Key } = require('selenium-webdriver');

const home = makeTestHome({ browser: false });
after(() => home.remove());
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const caseFolder = path.join(home.home, 'Case Papers');

const FIR = 'The complainant reached Kothrud police station at dusk and reported the theft.\n';
const PAPERS = {
  'Rao/FIR 112.txt': FIR,
  'Rao/Bail order.txt': 'Regular bail granted on a personal bond.\n',
  'Mehta/Agreement.txt': 'Agreement of sale between the Mehta brothers.\n',
};

const start = () => startApp({ binary: e2eBinary, env });

// Keys go to the focused element, as a person's would.
const press = (driver, key) => driver.actions().sendKeys(key).perform();
const textOf = (driver, css) =>
  driver.executeScript('const node = document.querySelector(arguments[0]); return node && node.textContent', css);
const activeText = (driver) =>
  driver.executeScript('return document.activeElement && document.activeElement.textContent');

async function openMatter(driver, name) {
  await driver.wait(
    async () => clickButton(driver, name, "document.querySelector('.sb-matters')"),
    20000,
    `the matter ${name} listed`,
  );
  await waitForStore(
    driver,
    (state) => activeName(state) === name && state.files.length > 0,
    `the matter ${name} active`,
  );
}

// The documents' text is searchable once the native worker has run their extraction jobs:
// wait until the active matter's search finds the word.
async function waitUntilSearchable(driver, word) {
  await driver.wait(
    async () =>
      driver.executeAsyncScript(function (word) {
        const done = arguments[arguments.length - 1];
        const commands = window.__PELMIRAN_E2E__.commands;
        const documents = commands.documents ?? commands;
        documents.searchDocuments(word).then(
          (hits) => done(hits.length > 0),
          () => done(false),
        );
      }, word),
    60000,
    `the word ${word} searchable`,
  );
}

/** The matters' documents in custody: "matter/name" → lifecycle state. */
function custody() {
  const rows = workspaceRows(
    fs.realpathSync(caseFolder),
    "SELECT m.name AS matter, d.name AS name, COALESCE(d.lifecycle_state, '') AS state FROM documents d JOIN matters m ON m.id = d.matter_id ORDER BY 1, 2, 3",
  );
  return rows.map((row) => `${row.matter}/${row.name}: ${row.state}`);
}

// The palette's results once its search for the whole query has answered (the live region no
// longer says "Searching") and they hold `css`.
async function settledResults(driver, css) {
  await driver.wait(
    async () =>
      driver.executeScript(
        `const live = document.querySelector('.gsp-live');
         return !!live && live.textContent !== 'Searching' && !!document.querySelector(arguments[0]);`,
        css,
      ),
    20000,
    `the palette's results holding ${css}`,
  );
}

// Enter on the selected "Documents" row of the palette until the palette closes: the palette
// searches again when the store changes under it (a finished extraction job reloads the documents),
// and an Enter that met the rows being replaced is pressed once more.
async function enterOnDocumentRow(driver, input) {
  for (let i = 0; i < 3; i++) {
    await input.sendKeys(Key.ENTER);
    const closed = await driver
      .wait(async () => (await driver.findElements(By.css('[aria-label="Search and commands"]'))).length === 0, 3000)
      .then(
        () => true,
        () => false,
      );
    if (closed) return;
    await settledResults(driver, '[role="group"][aria-label^="Documents"] [role="option"][aria-selected="true"]');
  }
}

// Every toast the store shows, kept in the page: a short one may come and go between two looks.
const recordToasts = (driver) =>
  driver.executeScript(`
    window.__explorerToasts = [];
    window.__PELMIRAN_E2E__.store.subscribe(() => {
      const toast = window.__PELMIRAN_E2E__.store.getState().toast;
      const list = window.__explorerToasts;
      if (toast && list[list.length - 1] !== toast) list.push(toast);
    });`);

async function toastWhen(driver, check, message) {
  let seen = [];
  try {
    await driver.wait(async () => {
      seen = await driver.executeScript(
        'return window.__explorerToasts.map((t) => ({ message: t.message, type: t.type }))',
      );
      return seen.some(check);
    }, 30000);
  } catch (error) {
    throw new Error(`${message}: ${JSON.stringify(seen)}`, { cause: error });
  }
  const toast = seen.find(check);
  await driver.executeScript('window.__explorerToasts.length = 0');
  return toast;
}

test('the explorer, preview, search, recents and Move to Matter over a case folder', async () => {
  for (const [relative, contents] of Object.entries(PAPERS)) {
    fs.mkdirSync(path.dirname(path.join(caseFolder, relative)), { recursive: true });
    fs.writeFileSync(path.join(caseFolder, relative), contents);
  }
  const app = await start();
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await openCaseFolder(driver, caseFolder);
    await answerFolderReview(driver);
    await waitForStore(
      driver,
      (state) => state.isLoaded && !state.syncing && state.matters.length === 2,
      'the two matters',
    );
    await openMatter(driver, 'Rao');
    await recordToasts(driver);
    await waitUntilSearchable(driver, 'Kothrud');

    // Pinned now; the next start must still show it pinned.
    await driver.findElement(By.css('button[aria-label="Pin Rao"]')).click();
    await waitForCss(
      driver,
      'section[aria-label="Pinned matters"] button[aria-label="Unpin Rao"][aria-pressed="true"]',
    );

    // The Files tree by keyboard, in the folders and names of the disk: the root row, into
    // the matter's folder, down to the FIR, Enter.
    assert.ok(await clickButton(driver, 'Files (Case Papers)'));
    await waitForCss(driver, '[role="tree"][aria-label="Files"]');
    const treeRows = () =>
      driver.executeScript(
        'return [...document.querySelectorAll(\'[role="treeitem"]\')].map((row) => row.textContent)',
      );
    assert.deepEqual(await treeRows(), ['Case Papers', 'Rao']);
    await driver.executeScript('document.querySelector(\'[role="treeitem"]\').focus()');
    await press(driver, Key.ARROW_DOWN);
    await press(driver, Key.ARROW_RIGHT);
    assert.deepEqual(await treeRows(), ['Case Papers', 'Rao', 'Bail order.txt', 'FIR 112.txt']);
    await screenshot(driver, 'explorer-files-tree');
    for (let i = 0; i < 3 && (await activeText(driver)) !== 'FIR 112.txt'; i++) await press(driver, Key.ARROW_DOWN);
    assert.equal(await activeText(driver), 'FIR 112.txt');
    await press(driver, Key.ENTER);
    await waitForCss(driver, '.dp-title', 20000);
    assert.equal(await textOf(driver, '.dp-title'), 'FIR 112.txt');
    await waitForCss(driver, '.dp-text', 20000);
    // The size is the version record's, never "0 B".
    assert.equal(await textOf(driver, '.dp-meta div:first-child'), `Size${Buffer.byteLength(FIR)} B`);
    assert.match(await textOf(driver, '.dp-text'), /Kothrud police station/);
    assert.match(await textOf(driver, '.dp-fingerprint'), /^Content hash: [0-9a-f]{64}$/);
    await screenshot(driver, 'evidence-preview');

    // Copy: the preview's text on the X clipboard.
    assert.ok(await clickButton(driver, 'Copy', "document.querySelector('.dp-actions')"));
    await toastWhen(driver, (toast) => toast.message === 'Copied to clipboard', 'the copy toast');
    const copied = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' });
    assert.equal(copied, await driver.executeScript("return document.querySelector('.dp-text').textContent"));
    assert.match(copied, /Kothrud police station at dusk/);

    // The search tab finds the passage and opens it.
    await driver.findElement(By.css('.sb-activity button[aria-label="Search workspace"]')).click();
    const field = await waitForCss(driver, 'input[aria-label="Search file contents..."]');
    await driver.executeScript(
      "document.querySelector('.dp-title') && document.querySelector('button[aria-label=\"Close preview\"]').click()",
    );
    await field.sendKeys('Kothrud');
    const hit = await waitForCss(driver, '.sb-hit', 20000);
    assert.equal(await textOf(driver, '.sb-hit__name'), 'FIR 112.txt');
    assert.equal(await textOf(driver, '.sb-search [role="status"]'), '1 search result available.');
    await screenshot(driver, 'explorer-search-results');
    await hit.click();
    await driver.wait(async () => (await textOf(driver, '.dp-title')) === 'FIR 112.txt', 20000, 'the hit opened');
    await waitForCss(driver, '.dp-text mark.dp-highlight', 20000);
    assert.equal(await textOf(driver, '.dp-text mark.dp-highlight'), FIR.trim());

    // The palette: the word gives a "Documents" row; Enter on it opens the preview, highlighted.
    await driver.executeScript('document.querySelector(\'button[aria-label="Close preview"]\').click()');
    await field.click();
    const input = await pressUntil(
      driver,
      () => driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform(),
      'input.qx-input[role="combobox"]',
      'the search palette',
    );
    await input.sendKeys('Kothrud');
    await settledResults(driver, '[role="group"][aria-label^="Documents"] [role="option"]');
    const options = await driver.executeScript(
      "return [...document.querySelectorAll('#global-search-results [role=\"option\"]')].map((o) => [o.closest('[role=\"group\"]').getAttribute('aria-label'), o.getAttribute('aria-selected')])",
    );
    const target = options.findIndex(([group]) => group.startsWith('Documents'));
    const selected = options.findIndex(([, isSelected]) => isSelected === 'true');
    for (let i = selected; i < target; i++) await input.sendKeys(Key.ARROW_DOWN);
    await enterOnDocumentRow(driver, input);
    await waitForCss(driver, '.dp-text mark.dp-highlight', 20000);
    // The span's passage, as it stands in the text (the span search's marks taken off).
    assert.equal(await textOf(driver, '.dp-text mark.dp-highlight'), FIR.trim());
    assert.equal(await textOf(driver, '.dp-title'), 'FIR 112.txt');
    await screenshot(driver, 'preview-highlight');

    // Move to Matter: the FIR goes to Mehta; custody holds it there, tombstoned here.
    const before = custody();
    assert.deepEqual(before, ['Mehta/Agreement.txt: active', 'Rao/Bail order.txt: active', 'Rao/FIR 112.txt: active']);
    assert.ok(await clickButton(driver, 'Move to Matter...', "document.querySelector('.dp-actions')"));
    assert.ok(await clickButton(driver, 'Mehta', 'document.querySelector(\'[role="menu"]\')'));
    await toastWhen(driver, (toast) => toast.message === 'Document moved to selected matter', 'the move toast');
    await rowsWhen(
      fs.realpathSync(caseFolder),
      "SELECT m.name AS matter, d.name AS name, d.lifecycle_state AS state FROM documents d JOIN matters m ON m.id = d.matter_id WHERE d.name = 'FIR 112.txt' ORDER BY 1",
      (rows) => rows.length === 2,
      'the FIR in both matters',
    );
    assert.deepEqual(custody(), [
      'Mehta/Agreement.txt: active',
      'Mehta/FIR 112.txt: active',
      'Rao/Bail order.txt: active',
      'Rao/FIR 112.txt: tombstoned',
    ]);
    // The selection cleared with the move.
    await driver.wait(async () => (await textOf(driver, '.dp-title')) === null, 10000, 'the preview closed');

    // The recents view with a preview; then a move whose source file is gone changes nothing.
    await driver.findElement(By.css('.sb-activity button[aria-label="Recents & Files"]')).click();
    await waitForCss(driver, '.rp-card', 20000);
    await driver
      .findElement(By.xpath("//button[contains(@class,'rp-card')][.//span[text()='Bail order.txt']]"))
      .click();
    await waitForCss(driver, '.rp-preview .dp-text', 20000);
    const bailSize = `${Buffer.byteLength(PAPERS['Rao/Bail order.txt'])} B`;
    await driver.wait(
      async () => (await textOf(driver, '.rp-card[aria-current="true"]'))?.endsWith(bailSize),
      20000,
      'the card with its size',
    );
    await screenshot(driver, 'recents-preview');
    fs.rmSync(path.join(caseFolder, 'Rao/Bail order.txt'));
    const held = custody();
    assert.ok(await clickButton(driver, 'Move to Matter...', "document.querySelector('.rp-preview .dp-actions')"));
    assert.ok(await clickButton(driver, 'Mehta', 'document.querySelector(\'[role="menu"]\')'));
    const failed = await toastWhen(driver, (toast) => toast.type === 'error', 'the failed move');
    assert.notEqual(failed.message, 'Document moved to selected matter');
    assert.deepEqual(custody(), held, 'a failed import moves nothing');
    assert.equal(await textOf(driver, '.rp-preview .dp-title'), 'Bail order.txt');

    // Another matter's hit in the palette names its matter and file; opening it switches there
    // and marks the passage. Switching back closes that matter's document.
    const again = await pressUntil(
      driver,
      () => driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform(),
      'input.qx-input[role="combobox"]',
      'the search palette',
    );
    await again.clear();
    await again.sendKeys('brothers');
    const otherRow = '[role="group"][aria-label^="Documents"] [role="option"]';
    await settledResults(driver, otherRow);
    assert.match(await textOf(driver, otherRow), /^Agreement\.txt.*Mehta · Page 1$/);
    await screenshot(driver, 'palette-other-matter-hit');
    for (let i = 0; i < 30; i++) {
      if ((await textOf(driver, '[role="option"][aria-selected="true"]')) === (await textOf(driver, otherRow))) break;
      await again.sendKeys(Key.ARROW_DOWN);
    }
    await enterOnDocumentRow(driver, again);
    await waitForStore(driver, (state) => activeName(state) === 'Mehta', 'Mehta active');
    await waitForCss(driver, '.dp-text mark.dp-highlight', 20000);
    assert.equal(await textOf(driver, '.dp-title'), 'Agreement.txt');
    assert.equal(await textOf(driver, '.dp-text mark.dp-highlight'), PAPERS['Mehta/Agreement.txt'].trim());
    if (!(await driver.findElements(By.css('.sb-matters'))).length)
      await driver.findElement(By.css('.sb-activity button[aria-label="Explorer (Files)"]')).click();
    await openMatter(driver, 'Rao');
    await driver.wait(async () => (await textOf(driver, '.dp-title')) === null, 10000, "Mehta's document closed");
    await screenshot(driver, 'preview-closed-after-switch');
  } catch (error) {
    await saveScreenshot(app.driver, 'explorer-failure').catch(() => undefined);
    throw error;
  } finally {
    await app.stop();
  }
});

test('a pinned matter stays pinned at the next start', async () => {
  const app = await start();
  try {
    const { driver } = app;
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    await waitForStore(driver, (state) => state.isLoaded && state.matters.length === 2, 'the two matters');
    // The last session may have ended with the explorer closed: the explorer button brings it
    // back.
    if (!(await driver.findElements(By.css('section[aria-label="Pinned matters"]'))).length) {
      await driver.findElement(By.css('.sb-activity button[aria-label="Explorer (Files)"]')).click();
    }
    await waitForCss(driver, 'section[aria-label="Pinned matters"] .sb-matter__open', 20000);
    assert.equal(await textOf(driver, 'section[aria-label="Pinned matters"] .sb-matter__open'), 'Rao');
    await waitForCss(
      driver,
      'section[aria-label="Pinned matters"] button[aria-label="Unpin Rao"][aria-pressed="true"]',
    );

    // The palette's error state: no user action makes every one of its reads fail, so the test
    // door's switch does it.
    await driver.executeScript('window.__PELMIRAN_E2E__.failPaletteReads(true)');
    const input = await pressUntil(
      driver,
      () => driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform(),
      'input.qx-input[role="combobox"]',
      'the search palette',
    );
    await input.clear();
    await input.sendKeys('bail');
    await driver.wait(
      async () =>
        (await textOf(driver, '[aria-label="Search and commands"]'))?.includes(
          'Search services are temporarily unavailable.',
        ),
      20000,
      'the palette error',
    );
    await screenshot(driver, 'palette-error');
    await driver.executeScript('window.__PELMIRAN_E2E__.failPaletteReads(false)');
    await input.sendKeys(Key.ESCAPE);
  } finally {
    await app.stop();
  }
});
