// Nothing of a matter lies outside the encrypted workspace database. Under a throwaway home, a
// signed-in lawyer makes a matter through the new-matter dialog (Ctrl+N) with a paper of the
// case folder, a chronology entry, a draft, a Copilot conversation (against the stand-in's
// agent) and a search, each carrying its own unique marker; then, with the application closed,
// no file under the home, the workspace folder or the temporary folder holds any marker in plain
// text, as UTF-16 or compressed, except the paper's marker in the lawyer's own file and in its
// custody copy. Every file searched is printed with what it is and the markers it held.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, test } from 'node:test';

import { By, e2eBinary, startApp, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { answerEvents } from '../support/standin/legal_query_routes.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { rowsWhen } from '../support/workspace_db.mjs';
import { PANEL, send, until } from '../support/copilot_panel.mjs';
import { ctrl, EDITOR, openDraftPad } from '../support/draft_pad.mjs';
import { setValue } from '../app_driver.mjs';
import {
  activeName,
  clickButton,
  openPalette,
  pressUntil,
  signInThroughBrowser,
  waitForStore,
  waitUntil,
} from '../support/workstation_page.mjs';

const marker = (what) => `${what}${crypto.randomBytes(6).toString('hex')}`;
const MARKERS = {
  matter: marker('Matterq'),
  document: marker('Paperq'),
  chronology: marker('Chronoq'),
  draft: marker('Draftq'),
  question: marker('Askq'),
  answer: marker('Answerq'),
};

let standin;
const home = makeTestHome({ browser: true });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-tmp-'));
const env = { ...home.env, TMPDIR: tmp, MESA_SHADER_CACHE_DISABLE: 'true' };
const MATTER_NAME = `${MARKERS.matter} v. State`;
const PAPER = 'Witness statement.txt';
// The custody copies of imported papers, inside the workspace folder.
const CUSTODY = path.join('.pelmiran', 'documents');

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
  fs.rmSync(tmp, { recursive: true, force: true });
});

function* filesUnder(root) {
  if (!fs.existsSync(root)) return;
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) yield* filesUnder(full);
    else if (entry.isFile()) yield full;
  }
}

// The readable forms of a file's bytes: as they are, and inflated where they are compressed.
function readableForms(bytes) {
  const forms = [bytes];
  for (const inflate of [zlib.gunzipSync, zlib.inflateSync, zlib.inflateRawSync, zlib.brotliDecompressSync]) {
    try {
      forms.push(inflate(bytes));
    } catch {
      // not in that form
    }
  }
  return forms;
}

function markersIn(bytes) {
  const found = [];
  for (const form of readableForms(bytes)) {
    for (const [what, text] of Object.entries(MARKERS)) {
      if (form.includes(Buffer.from(text, 'utf8')) || form.includes(Buffer.from(text, 'utf16le'))) found.push(what);
    }
  }
  return [...new Set(found)];
}

test('no file on disk holds a matter marker in the clear', async () => {
  standin.reset();
  const app = await startApp({ binary: e2eBinary, env });
  let workspace = null;
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await signInThroughBrowser(driver, home);
    await waitForCss(driver, '.ws-shell #workstation-main', 40000);
    workspace = await driver.executeScript('return window.__PELMIRAN_E2E__.workspace().workspacePath');
    assert.ok(workspace, 'a workspace is open');

    await waitUntil(
      driver,
      () => driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()?.activeMatterId ?? null'),
      'the workspace matters',
      40000,
    );

    // A chronology entry in the open matter, through the page's own commands.
    // The store may still be settling its first revision: a refused write (a revision conflict,
    // in the page's plain words) is tried again; anything still refused after that fails below.
    let made;
    for (let attempt = 0; attempt < 10; attempt += 1) {
      made = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__PELMIRAN_E2E__.commands
           .addChronologyEntry({ date: '2026-03-02', event: arguments[0] })
           .then(done, (error) => done({ thrown: String(error) }));`,
        MARKERS.chronology,
      );
      if (made?.thrown || made?.ok !== false) break;
      await new Promise((r) => setTimeout(r, 1000));
    }
    assert.ok(!made?.thrown && made?.ok !== false, JSON.stringify(made));

    // A Copilot conversation against the stand-in's agent.
    standin.switches.legalQuery = { events: answerEvents([`The answer is ${MARKERS.answer}.`]) };
    await waitForCss(driver, PANEL, 30000);
    await send(driver, `Tell me about ${MARKERS.question}`);
    await until(driver, (c) => c?.status === 'completed', 'the answer');

    // A draft typed into the pad, left long enough for its recovery checkpoint.
    const editor = await openDraftPad(driver);
    await editor.click();
    await editor.sendKeys(`The draft names ${MARKERS.draft} here.`);
    await waitUntil(
      driver,
      async () =>
        (await driver.executeScript('return window.__PELMIRAN_E2E__.read("draftRecovery")?.status')) === 'saved',
      'the draft checkpoint',
      20000,
    );

    // A paper of the case folder, imported with a new matter made through the new-matter dialog
    // (whose name carries its own marker): the matter is created by the dialog, not by a call.
    fs.writeFileSync(path.join(workspace, PAPER), `The witness saw ${MARKERS.document} at the gate.\n`);
    // Out of the pad's editor first: there Ctrl+N is the editor's own.
    await driver.executeScript('document.activeElement?.blur()');
    const dialog = await pressUntil(driver, () => ctrl(driver, 'n'), '.ws-new-matter', 'the new-matter dialog');
    await driver.wait(
      async () => (await dialog.findElements(By.css('.ws-file-tree__name'))).length > 0,
      20000,
      'the case folder listed in the dialog',
    );
    await setValue(driver, await dialog.findElement(By.css('input.qx-input')), MATTER_NAME);
    assert.ok(await clickButton(driver, 'Create & Attach Files', "document.querySelector('.ws-new-matter')"));
    await waitForStore(
      driver,
      (state) => activeName(state) === MATTER_NAME && state.files.length === 1,
      'the new matter, active, with its paper',
    );

    // A search remembered as a recent one.
    const input = await openPalette(driver);
    // The conversation's question finds the conversation; choosing it keeps the query as a recent one.
    await input.sendKeys(MARKERS.question);
    await driver.wait(
      async () => {
        const text = await driver.findElement(By.css('[aria-label="Search and commands"]')).getText();
        return !text.includes('Searching accessible matters') && text.includes(MARKERS.question);
      },
      30000,
      'the palette search to finish',
    );
    const found = await driver.findElements(By.css('[aria-label="Search and commands"] [role="option"]'));
    await input.sendKeys('\uE007');
    // Only a chosen row keeps the query; with none found there is nothing to wait for.
    if (found.length > 0) {
      await rowsWhen(
        workspace,
        'SELECT query FROM ui_recent_searches',
        (rows) => rows.some((row) => row.query === MARKERS.question),
        'the search kept as a recent one',
      );
    }
  } finally {
    await app.stop().catch(() => undefined);
  }

  const roots = [home.home, workspace, tmp].filter(Boolean);
  // The paper's marker may lie only in the lawyer's own file and in its custody copy.
  const ownPaper = workspace && path.join(workspace, PAPER);
  const custody = workspace && path.join(workspace, CUSTODY) + path.sep;
  const allowed = (file, what) => what === 'document' && (file === ownPaper || file.startsWith(custody));
  const report = [];
  const holding = [];
  let custodyCopies = 0;
  const seen = new Set();
  for (const root of roots) {
    for (const file of filesUnder(root)) {
      if (seen.has(file)) continue;
      seen.add(file);
      const bytes = fs.readFileSync(file);
      const found = markersIn(bytes);
      if (file.startsWith(custody ?? '\0') && found.includes('document')) custodyCopies += 1;
      report.push(
        `${file} | ${bytes.length} bytes | ${kindOf(file, bytes)} | ${found.length ? `holds ${found.join(', ')}` : 'no marker'}`,
      );
      const unexpected = found.filter((what) => !allowed(file, what));
      if (unexpected.length) holding.push(`${file}: ${unexpected.join(', ')}`);
    }
  }
  console.log(`Files searched (path | size | what it is | markers):\n${report.join('\n')}`);
  assert.deepEqual(holding, [], `markers in the clear:\n${holding.join('\n')}`);
  // The search reached the places the markers were put: the paper and its custody copy.
  assert.ok(seen.has(ownPaper) && markersIn(fs.readFileSync(ownPaper)).includes('document'), "the lawyer's own paper");
  assert.equal(custodyCopies, 1, 'one custody copy of the paper');
});

// What a file is, as far as its bytes and its name tell: a database the application opens has
// no plain SQLite header when it is encrypted.
function kindOf(file, bytes) {
  const header = bytes.subarray(0, 16).toString('latin1');
  if (header.startsWith('SQLite format 3')) return 'plain SQLite database';
  const base = path.basename(file);
  if (/\.db$/.test(base)) return bytes.length === 0 ? 'empty database file' : 'encrypted database (no SQLite header)';
  if (/\.db-(wal|shm|journal)$/.test(base)) return 'database journal of the encrypted database';
  return 'plain file';
}
