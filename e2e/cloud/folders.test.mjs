// Matters from a folder on the real application (pelmiran-e2e, offline), the road a new user
// takes: the offline start, Open Case Folder on a folder of case papers (subfolders, top-level
// files, and files that must stay out), the review of the matters the folder suggests (two
// merged, one renamed, the top-level files left unsorted; nothing in custody before Create
// matters), the matters with their documents in custody (read independently with sqlcipher and
// the keychain key), the matter details edited, a new matter that preselects only the files no
// matter holds, a workflow template, a chronology entry added, edited and copied as a list of
// dates, and the next start with the same folder, matter, entry and workflow; Sync adds nothing. It runs with
// the tests that share the stand-in's port, since pelmiran-e2e asks that port for updates.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { By, e2eBinary, setValue, startApp, waitForCss } from '../app_driver.mjs';
import { ctrl } from '../support/draft_pad.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import {
  activeName,
  clickButton,
  openCaseFolder,
  openView,
  pressUntil,
  screenshot,
  showView,
  storeState,
  waitForStore,
} from '../support/workstation_page.mjs';

const home = makeTestHome({ browser: false });
after(() => home.remove());
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const caseFolder = path.join(home.home, 'Case Papers');
const WORKFLOW_MISSING = 'repository command workflowReplace is not available in this version';

// The folder: two case subfolders, two top-level papers, and what must stay out.
const PAPERS = {
  'criminal/FIR 112 of 2024.txt': 'First information report registered at Kothrud police station.\n',
  'criminal/orders/Remand order.txt': 'Remand to judicial custody for 14 days.\n',
  'criminal/orders/Bail order.txt': 'Regular bail granted on conditions.\n',
  'civil/Plaint.md': '# Plaint\n\nSuit for recovery of money.\n',
  'State v Accused - Bail Application.txt': 'Application for regular bail.\n',
  'notes.txt': 'Chamber notes.\n',
};
const OUTSIDERS = {
  '.hidden-notes.txt': 'hidden\n',
  'node_modules/pkg/readme.md': 'a package\n',
  // An ID3 tag and the start of an MPEG audio frame: a recording, which the app does not read.
  'hearing.mp3': Buffer.from([0x49, 0x44, 0x33, 0x04, 0, 0, 0, 0, 0, 0, 0xff, 0xfb, 0x90, 0x64]),
};
// The review: "civil" merged into "criminal", renamed; the top-level papers left unsorted.
const REVIEWED = 'State v. Kulkarni';
const CLUSTERS = {
  [REVIEWED]: ['Bail order.txt', 'FIR 112 of 2024.txt', 'Plaint.md', 'Remand order.txt'],
};
const NEW_MATTER = 'Ravi v. State';
const CLIENT = 'Sunita Kulkarni';
const MISTAKE = 'Kulkarni duplicate';
// The files no matter holds: the only ones the new-matter dialog ticks.
const NEW_MATTER_FILES = ['State v Accused - Bail Application.txt', 'notes.txt'];

function writeFolder() {
  for (const [relative, contents] of Object.entries({ ...PAPERS, ...OUTSIDERS })) {
    const file = path.join(caseFolder, relative);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, contents);
  }
}

const start = () => startApp({ binary: e2eBinary, env });

/** Waits until `check` holds for what `read` answers (a read of the database), and answers that. */
async function waitFor(driver, read, check, message) {
  let last;
  try {
    await driver.wait(async () => check((last = read())), 20000);
  } catch (error) {
    throw new Error(`${message}: ${JSON.stringify(last)}`, { cause: error });
  }
  return last;
}

/** The rows `sql` answers from the encrypted database, read with the keychain key, tab-separated. */
function readDatabase(sql) {
  const { workspaceUuid } = JSON.parse(fs.readFileSync(path.join(caseFolder, '.veyrun-workspace.json'), 'utf8'));
  const key = execFileSync(
    'secret-tool',
    ['lookup', 'service', 'Pelmiran Workstation', 'account', `workspace-db-${workspaceUuid}`],
    {
      encoding: 'utf8',
    },
  ).trim();
  assert.match(key, /^[0-9a-f]{64}$/i);
  const database = path.join(caseFolder, 'veyrun_matter.db');
  assert.notEqual(
    fs.readFileSync(database).subarray(0, 15).toString('latin1'),
    'SQLite format 3',
    'the database is encrypted',
  );
  const out = execFileSync('sqlcipher', ['-batch', '-noheader', '-separator', '\t', database], {
    input: `PRAGMA key = "x'${key}'";\n${sql}\n`,
    encoding: 'utf8',
  });
  return out.split('\n').filter((line) => line.includes('\t'));
}

/** The matters and their documents as the encrypted database holds them. */
function custody() {
  const lines = readDatabase(
    "SELECT m.name, d.name FROM documents d JOIN matters m ON m.id = d.matter_id ORDER BY m.name, d.name; SELECT '#', name FROM matters ORDER BY name;",
  );
  const documents = {};
  const matters = [];
  for (const line of lines) {
    const [matter, name] = line.split('\t');
    if (matter === '#') matters.push(name);
    else (documents[matter] ??= []).push(name);
  }
  return { matters, documents };
}

/** The control of the label inside `scope` (a driver element) that reads `label`. */
const labelled = (driver, scope, label) =>
  driver.executeScript(
    `const label = [...arguments[0].querySelectorAll('label')].find(
       (node) => (node.querySelector('.qx-field__label') ?? node).textContent.trim() === arguments[1],
     );
     return label && (document.getElementById(label.htmlFor) ?? label.querySelector('input, select, textarea'));`,
    scope,
    label,
  );

let workflowBuilt = false;
let matterId;
let entryAdded;

test('a folder of case papers becomes the matters the lawyer confirmed; a new matter of the unassigned files; a template and the chronology', async () => {
  writeFolder();
  const app = await start();
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    // The default workspace is empty: its default matter has no files, so the overview offers the folder.
    const folder = fs.realpathSync(caseFolder);
    await openCaseFolder(driver, folder);

    // The review of the suggested matters; nothing is in custody yet.
    const sheet = await waitForCss(driver, '.ws-review-sheet', 30000);
    const proposalNames = () =>
      driver.executeScript(
        "return [...document.querySelectorAll('.ws-review-sheet__name')].map((input) => input.value)",
      );
    assert.deepEqual(await proposalNames(), ['civil', 'criminal', 'Unsorted']);
    assert.match(await sheet.getText(), /Files at the top of the folder, in no case folder\./);
    assert.match(await sheet.getText(), /All in the folder “criminal”\./);
    await screenshot(driver, 'review-sheet');
    assert.deepEqual(custody(), { matters: [], documents: {} }, 'nothing copied before Create matters');
    assert.equal((await storeState(driver)).matters.length, 0);

    const proposal = (name) => `document.querySelector('.ws-review-sheet__proposal[data-proposal="${name}"]')`;
    await driver.executeScript(`
      const select = ${proposal('civil')}.querySelector('.ws-review-sheet__merge');
      select.value = [...select.options].find((option) => option.text === 'criminal').value;
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
    await driver.wait(async () => (await proposalNames()).length === 2, 10000, 'civil merged into criminal');
    await setValue(driver, await driver.findElement(By.css('.ws-review-sheet__name')), REVIEWED);
    assert.deepEqual(await proposalNames(), [REVIEWED, 'Unsorted']);
    assert.equal(
      await driver.executeScript(`return ${proposal('Unsorted')}.querySelector('input[type="checkbox"]').checked`),
      false,
    );
    await screenshot(driver, 'review-sheet-edited');
    assert.ok(await clickButton(driver, 'Create matters', "document.querySelector('.ws-review-sheet')"));

    const opened = await waitForStore(
      driver,
      (state) => state.isLoaded && !state.syncing && state.matters.length === 1 && state.files.length === 4,
      'the reviewed matter with its files',
    );
    assert.deepEqual(
      opened.matters.map((matter) => matter.name),
      [REVIEWED],
    );
    assert.equal((await driver.findElements(By.css('.ws-review-sheet'))).length, 0, 'the review closed');
    assert.equal((await driver.executeScript('return window.__PELMIRAN_E2E__.workspace()')).workspacePath, folder);
    // The active matter's overview lists its documents.
    await waitForCss(driver, '.ws-overview__title', 30000);

    // Matter details: the court and the FIR particulars.
    assert.ok(await clickButton(driver, 'Matter details'));
    const details = await waitForCss(driver, '.ws-matter-details', 20000);
    const detailField = (label) => labelled(driver, details, label);
    await setValue(driver, await detailField('Court'), 'Sessions Court, Pune');
    await setValue(driver, await detailField('FIR number'), '112/2024');
    await setValue(driver, await detailField('Police station'), 'Kothrud');
    await screenshot(driver, 'matter-details');
    assert.ok(await clickButton(driver, 'Save', "document.querySelector('.ws-matter-details')"));
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-matter-details'))).length === 0,
      20000,
      'the details saved',
    );
    assert.deepEqual(
      await driver.executeScript(
        'const m = window.__PELMIRAN_E2E__.store.getState().matters[0]; return [m.court, m.firNumber, m.policeStation];',
      ),
      ['Sessions Court, Pune', '112/2024', 'Kothrud'],
    );

    // New Case Matter: the dialog over the folder's tree; the civil folder unticked.
    const dialog = await pressUntil(driver, () => ctrl(driver, 'n'), '.ws-new-matter', 'the new-matter dialog');
    await driver.wait(
      async () => (await dialog.findElements(By.css('.ws-file-tree'))).length > 0,
      20000,
      'the file tree',
    );
    assert.equal(
      await driver.executeScript("return document.querySelector('.ws-new-matter__files-header span').textContent"),
      '6 supported files',
    );
    const names = await driver.executeScript(
      "return [...document.querySelectorAll('.ws-file-tree__name')].map((node) => node.textContent)",
    );
    assert.deepEqual(names, [
      'civil',
      'Plaint.md',
      'criminal',
      'orders',
      'Bail order.txt',
      'Remand order.txt',
      'FIR 112 of 2024.txt',
      'notes.txt',
      'State v Accused - Bail Application.txt',
    ]);
    // Only the files no matter holds are ticked; the others say where they are.
    assert.deepEqual(
      await driver.executeScript(
        "return [...document.querySelectorAll('.ws-file-tree__row input[type=checkbox]')].filter((box) => box.checked && !box.closest('li[aria-expanded]')).map((box) => box.getAttribute('aria-label'))",
      ),
      ['notes.txt', 'State v Accused - Bail Application.txt'],
    );
    assert.equal(
      await driver.executeScript(
        "return [...document.querySelectorAll('.ws-file-tree__held')].filter((node) => node.textContent === 'Already in “" +
          REVIEWED +
          "”').length",
      ),
      4,
    );
    await setValue(driver, await dialog.findElement(By.css('input.qx-input')), NEW_MATTER);
    await screenshot(driver, 'new-matter-dialog');
    assert.ok(await clickButton(driver, 'Create & Attach Files', "document.querySelector('.ws-new-matter')"));

    const created = await waitForStore(
      driver,
      (state) => activeName(state) === NEW_MATTER && state.files.length === NEW_MATTER_FILES.length,
      'the new matter, active, with its files',
    );
    matterId = created.activeMatterId;
    assert.deepEqual([...created.files].sort(), NEW_MATTER_FILES);
    assert.equal((await driver.findElements(By.css('.ws-new-matter'))).length, 0, 'the dialog closed');
    const title = await waitForCss(driver, '.ws-overview__title');
    assert.equal(await title.getText(), NEW_MATTER);
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-overview-file'))).length === NEW_MATTER_FILES.length,
      20000,
      'the overview lists the new matter files',
    );
    await screenshot(driver, 'overview-before-template');

    // A template fills the checklist (once the host applies workflow commands).
    assert.ok(
      await clickButton(
        driver,
        'Criminal Defense (Bail & Trial)Bail application, evidence analysis, and discharge preparation',
      ),
    );
    const afterTemplate = await waitForStore(
      driver,
      (state) => state.tasks.length === 6 || state.toast?.message === WORKFLOW_MISSING,
      'the template answered',
    );
    workflowBuilt = afterTemplate.tasks.length === 6;
    if (workflowBuilt) {
      await waitForCss(driver, '.ws-workflow__head');
      const checklist = await driver.executeScript(
        "return [...document.querySelectorAll('.ws-overview-check span')].map((node) => node.textContent)",
      );
      assert.deepEqual(checklist, [
        'Analyze FIR for statutory loopholes',
        'Extract incident chronology',
        'Draft Regular Bail Application (u/s 480 BNSS)',
        'Prepare rejoinder to prosecution objections',
      ]);
      // Ticking a checklist box completes its task.
      await driver.executeScript("document.querySelector('.ws-overview-check input').click()");
      await waitForStore(driver, (state) => state.tasks[0]?.status === 'completed', 'the first task completed');
    } else {
      console.log(`# waits: ${WORKFLOW_MISSING}`);
    }
    await screenshot(driver, 'overview-after-template');

    // The evidence view: the empty chronology, then an entry added and edited.
    assert.ok(await clickButton(driver, 'Review Evidence'));
    const empty = await waitForCss(driver, '.ws-chronology .ws-empty-box', 30000);
    assert.match(await empty.getText(), /No timeline events yet/);
    await screenshot(driver, 'evidence-empty');
    assert.ok(await clickButton(driver, '+ Add Date'));
    const form = await waitForCss(driver, 'form[aria-label="Add timeline event"]');
    await setValue(driver, await form.findElement(By.css('input[type="date"]')), '2024-03-02');
    await setValue(
      driver,
      await form.findElement(By.id('ws-chronology-new-event')),
      'Accused remanded to judicial custody',
    );
    await setValue(driver, await form.findElement(By.id('ws-chronology-new-source')), 'Remand order');
    assert.ok(await clickButton(driver, 'Add to Timeline'));
    await waitForStore(driver, (state) => state.chronology.length === 1, 'the entry stored');
    const chronology = "document.querySelector('.ws-chronology')";
    assert.ok(await clickButton(driver, 'Edit', chronology));
    const edit = await waitForCss(driver, 'form[aria-label="Edit timeline event"]');
    entryAdded = 'Remand date shows a discrepancy with the FIR';
    await setValue(driver, await edit.findElement(By.css('input[id$="-event"]')), entryAdded);
    assert.ok(await clickButton(driver, 'Save', chronology));
    await waitForStore(driver, (state) => state.chronology[0]?.event === entryAdded, 'the entry edited');
    const card = await waitForCss(driver, '.ws-timeline__card.ws-card--danger');
    assert.match(await card.getText(), /INTEGRITY ANOMALY/i);
    await screenshot(driver, 'evidence-anomaly');

    // The list of dates goes to the X clipboard exactly.
    assert.ok(await clickButton(driver, 'Copy Court Synopsis', chronology));
    await waitForStore(
      driver,
      (state) => state.toast?.message === 'Timeline copied as Court Synopsis!',
      'the copy toast',
    );
    const clipboard = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' });
    assert.equal(
      clipboard,
      [
        'LIST OF DATES & EVENTS',
        `MATTER: ${NEW_MATTER}`,
        '='.repeat(50),
        '',
        'DATE: 02/03/2024',
        `EVENT: ${entryAdded}`,
        'SOURCE: Remand order',
        '-'.repeat(50),
        '',
      ].join('\n'),
    );
  } finally {
    await app.stop();
  }

  // The documents are in custody under their matters; nothing that had to stay out is there.
  const held = custody();
  assert.deepEqual(held.matters, [...Object.keys(CLUSTERS), NEW_MATTER].sort());
  assert.deepEqual(
    held.documents,
    Object.fromEntries([...Object.entries(CLUSTERS), [NEW_MATTER, NEW_MATTER_FILES]].sort()),
  );
});

test('the next start opens the same folder with the matter, its entry and workflow; Sync adds nothing', async () => {
  assert.ok(matterId && entryAdded, 'the first test made the matter');
  const before = custody();
  const app = await start();
  try {
    const { driver } = app;
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    await waitForStore(driver, (state) => state.isLoaded && state.matters.length === 2, 'the two matters');
    assert.equal(
      (await driver.executeScript('return window.__PELMIRAN_E2E__.workspace()')).workspacePath,
      fs.realpathSync(caseFolder),
    );

    // The matter chosen in the matter list.
    const list = await waitForCss(driver, '.sb-matters');
    await driver.wait(async () => (await list.findElements(By.css('button'))).length >= 2, 20000, 'the matter list');
    assert.ok(await clickButton(driver, NEW_MATTER, "document.querySelector('.sb-matters')"));
    const state = await waitForStore(
      driver,
      (s) => s.activeMatterId === matterId && s.chronology.length === 1 && s.files.length === NEW_MATTER_FILES.length,
      'the matter with its entry',
    );
    assert.deepEqual(state.chronology, [{ date: '2024-03-02', event: entryAdded, source: 'Remand order' }]);
    if (workflowBuilt) {
      assert.deepEqual(
        state.tasks.map((task) => task.status),
        ['completed', 'pending', 'pending', 'pending', 'pending', 'pending'],
      );
    }

    await driver.findElement(By.css('button[aria-label="Sync workspace files"]')).click();
    await waitForStore(
      driver,
      (s) => s.toast?.message === 'Every document in the workspace folder is already in a matter.' && !s.syncing,
      'the sync toast',
    );
    assert.equal((await driver.findElements(By.css('.ws-review-sheet'))).length, 0, 'nothing to review');
    assert.equal((await storeState(driver)).matters.length, 2);
  } finally {
    await app.stop();
  }
  assert.deepEqual(custody(), before, 'Sync added no matter and no document');
});

test('the matter editor: a client chosen, the matter archived and restored, another deleted after asking', async () => {
  assert.ok(matterId, 'the first test made the matters');
  const app = await start();
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    await waitForStore(driver, (state) => state.isLoaded && state.matters.length === 2, 'the two matters');
    const reviewedId = (await storeState(driver)).matters.find((matter) => matter.name === REVIEWED).id;

    // A client in the directory, for the editor to choose.
    await openView(driver, 'clients', '.ws-clients');
    assert.ok(await clickButton(driver, '+ New Client'));
    const clientForm = await waitForCss(driver, 'form[aria-label="Add New Client Profile"]');
    await setValue(driver, await labelled(driver, clientForm, 'Client Name *'), CLIENT);
    assert.ok(
      await clickButton(driver, 'Add Client', 'document.querySelector(\'[aria-label="Add New Client Profile"]\')'),
    );
    const [clientId] = await waitFor(
      driver,
      () => readDatabase(`SELECT id, name FROM clients WHERE name = '${CLIENT}';`).map((line) => line.split('\t')[0]),
      (ids) => ids.length === 1,
      'the client stored',
    );

    // The matter's details, opened from the explorer's list: the client chosen.
    await showView(driver, 'overview');
    assert.ok(await clickButton(driver, REVIEWED, "document.querySelector('.sb-matters')"));
    await waitForStore(driver, (state) => state.activeMatterId === reviewedId, 'the reviewed matter active');
    assert.ok(await clickButton(driver, 'Matter details'));
    let details = await waitForCss(driver, '.ws-matter-details', 20000);
    await driver.executeScript(
      `const select = arguments[0];
       select.value = [...select.options].find((option) => option.text === arguments[1]).value;
       select.dispatchEvent(new Event('change', { bubbles: true }));`,
      await labelled(driver, details, 'Client'),
      CLIENT,
    );
    await setValue(driver, await labelled(driver, details, 'Court'), 'Court of Sessions, Pune');
    await screenshot(driver, 'matter-details-client');
    assert.ok(await clickButton(driver, 'Save', "document.querySelector('.ws-matter-details')"));
    await waitFor(
      driver,
      () => readDatabase(`SELECT client_id, court FROM matters WHERE id = '${reviewedId}';`),
      (rows) => rows[0] === `${clientId}\tCourt of Sessions, Pune`,
      'the client and the court stored',
    );

    // A matter holding documents taken into custody cannot be deleted: the lawyer reads that
    // before confirming anything, and is offered Archive in its place.
    assert.ok(await clickButton(driver, 'Matter details'));
    await waitForCss(driver, '.ws-matter-details', 20000);
    assert.ok(await clickButton(driver, 'Delete matter…', "document.querySelector('.ws-matter-details')"));
    const refused = await waitForCss(driver, '[role="alertdialog"]', 10000);
    await driver.wait(async () => (await refused.getText()).includes('cannot be deleted'), 10000, 'the refusal');
    assert.match(await refused.getText(), new RegExp(`“${REVIEWED}” cannot be deleted`));
    assert.match(await refused.getText(), /holds documents taken into custody, .*Archive it instead/s);
    assert.equal(
      await driver.executeScript(
        `return [...document.querySelectorAll('.ws-matter-details button')].some((b) => b.textContent === 'Delete matter')`,
      ),
      false,
    );
    await screenshot(driver, 'matter-delete-refused');
    assert.ok(await clickButton(driver, 'Keep the matter'));
    assert.ok(await clickButton(driver, 'Cancel', "document.querySelector('.ws-matter-details')"));
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-matter-details'))).length === 0,
      10000,
      'the details closed',
    );

    // Archived: kept, out of the recent list, still in "All matters"; restored from there.
    const recentNames = () =>
      driver.executeScript(
        'return [...document.querySelectorAll(\'[aria-label="Recent matters"] .sb-matter__open\')].map((b) => b.textContent)',
      );
    assert.ok((await recentNames()).includes(REVIEWED));
    assert.ok(await clickButton(driver, 'Matter details'));
    await waitForCss(driver, '.ws-matter-details', 20000);
    assert.ok(await clickButton(driver, 'Archive', "document.querySelector('.ws-matter-details')"));
    await driver.wait(
      async () => !(await recentNames()).includes(REVIEWED),
      20000,
      'the archived matter leaves the recent list',
    );
    assert.notEqual(
      readDatabase(`SELECT id, archived_at FROM matters WHERE id = '${reviewedId}';`)[0].split('\t')[1],
      '',
    );
    assert.ok(await clickButton(driver, 'All matters'));
    const everyMatter = 'document.querySelector(\'[aria-label="All matters"]\')';
    await driver.wait(
      () => driver.executeScript(`return ${everyMatter}.textContent.includes('(archived)')`),
      10000,
      'the archived matter in "All matters"',
    );
    await screenshot(driver, 'matter-archived');
    await driver.executeScript(
      `const open = [...${everyMatter}.querySelectorAll('.sb-matter__open')].find((b) => b.textContent.startsWith(arguments[0]));
       open.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));`,
      REVIEWED,
    );
    details = await waitForCss(driver, '.ws-matter-details', 20000);
    assert.match(await details.getText(), /This matter is archived/);
    assert.ok(await clickButton(driver, 'Restore', "document.querySelector('.ws-matter-details')"));
    await driver.wait(
      async () => (await recentNames()).includes(REVIEWED),
      20000,
      'the restored matter back in the list',
    );
    assert.equal(readDatabase(`SELECT id, archived_at FROM matters WHERE id = '${reviewedId}';`)[0].split('\t')[1], '');

    // Deleted: a matter made by mistake (every file is in a matter, so the dialog ticks none);
    // the confirmation names what goes; "Keep the matter" keeps it, "Delete matter" removes it.
    const dialog = await pressUntil(driver, () => ctrl(driver, 'n'), '.ws-new-matter', 'the new-matter dialog');
    await setValue(driver, await dialog.findElement(By.css('input.qx-input')), MISTAKE);
    assert.ok(await clickButton(driver, 'Create Matter', "document.querySelector('.ws-new-matter')"));
    await waitForStore(
      driver,
      (state) => activeName(state) === MISTAKE && state.matters.length === 3,
      'the third matter',
    );
    const askDelete = async () => {
      // An empty matter's overview is its empty state: the details open from the explorer's list.
      await driver.executeScript(
        `const open = [...document.querySelectorAll('.sb-matters .sb-matter__open')].find((b) => b.textContent === arguments[0]);
         open.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));`,
        MISTAKE,
      );
      await waitForCss(driver, '.ws-matter-details', 20000);
      assert.ok(await clickButton(driver, 'Delete matter…', "document.querySelector('.ws-matter-details')"));
      const asking = await waitForCss(driver, '[role="alertdialog"]', 10000);
      await driver.wait(async () => (await asking.getText()).includes('This cannot be undone.'), 10000, 'the question');
      return asking;
    };
    let ask = await askDelete();
    assert.match(await ask.getText(), new RegExp(`Delete matter “${MISTAKE}”\\?`));
    assert.match(
      await ask.getText(),
      /The matter goes with 0 documents, its chronology, .*Your own files in the workspace folder are not touched\./s,
    );
    await screenshot(driver, 'matter-delete-confirm');
    // Keeping it goes back to the details, the matter as it was.
    assert.ok(await clickButton(driver, 'Keep the matter'));
    await driver.wait(
      async () => (await driver.findElements(By.css('[role="alertdialog"]'))).length === 0,
      10000,
      'back to the details',
    );
    assert.equal((await storeState(driver)).matters.length, 3);
    assert.ok(await clickButton(driver, 'Cancel', "document.querySelector('.ws-matter-details')"));
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-matter-details'))).length === 0,
      10000,
      'the details closed',
    );
    ask = await askDelete();
    assert.ok(await clickButton(driver, 'Delete matter', "document.querySelector('.ws-matter-details')"));
    await waitForStore(
      driver,
      (state) => state.matters.length === 2 && !state.matters.some((matter) => matter.name === MISTAKE),
      'the matter deleted',
    );
    assert.deepEqual(custody().matters, [NEW_MATTER, REVIEWED]);
  } finally {
    await app.stop();
  }
});
