// The drafting pad on the real application (pelmiran-e2e, offline), as a new user meets it:
// the legal notice structure, typing and bold, a clause, the evidence strip, the local checks,
// the settings dialog and the export menu, narrow windows, the document settings and Ctrl+S
// (the version row and the settings read independently with sqlcipher and the keychain key);
// the next start shows the saved draft and settings again, and hostile HTML pasted from the X
// clipboard keeps its text and nothing else: the image it names is never requested from the
// stand-in.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, setValue, startApp, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import {
  caretAtEnd,
  ctrl,
  EDITOR,
  holdClipboard,
  openDraftPad,
  selectWord,
  surfaceHtml,
} from '../support/draft_pad.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { toastText } from '../support/toasts.mjs';
import { workspaceRows as readWorkspaceRows } from '../support/workspace_db.mjs';
import { screenshot } from '../support/workstation_page.mjs';

let standin;
// What the first start saved, for the next start to show again.
let savedVersion;
const home = makeTestHome({ browser: false });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const workspaceDir = path.join(home.dirs.documents, 'Pelmiran Workspace');
const COURT = 'IN THE HIGH COURT OF DELHI AT NEW DELHI';
const ADVOCATE = 'Adv. Mira Sethi';
const BAR = 'D/4521/2019';
const TAG = '[BNSS 482]';
before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

/** Rows of the encrypted workspace database, read with the keychain key (the application may be running). */
const workspaceRows = (sql) => readWorkspaceRows(workspaceDir, sql);

const settingsRows = () =>
  Object.fromEntries(workspaceRows('SELECT key, value FROM app_settings').map((row) => [row.key, row.value]));
const without = (object, ...keys) => Object.fromEntries(Object.entries(object).filter(([key]) => !keys.includes(key)));

async function setField(driver, dialog, label, value) {
  const input = await dialog.findElement(By.xpath(`.//label[.//span[normalize-space()='${label}']]//input`));
  await setValue(driver, input, value);
}

/** Scrolls the draft's last block into view (the typed paragraph and the clause). */
const showEnd = (driver) =>
  driver.executeScript(`document.querySelector('${EDITOR}').lastElementChild?.scrollIntoView({ block: 'end' })`);

const button = (driver, name) =>
  driver.findElement(By.xpath(`//button[normalize-space()='${name}' or @aria-label='${name}']`));

/**
 * Opens one of the pad's side panels by its toolbar button and waits for it. The toolbar can
 * still be laying itself out when the click lands (the Save state and the version badge change
 * its width), so a click that did not toggle the button is made again; the wait is for the
 * button's pressed state, not for a time.
 */
async function openPanel(driver, label, css) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    await button(driver, label).click();
    const pressed = await driver
      .wait(async () => (await button(driver, label).getAttribute('aria-pressed')) === 'true', 5000)
      .then(
        () => true,
        () => false,
      );
    if (pressed) return waitForCss(driver, css);
  }
  throw new Error(`the ${label} panel did not open`);
}

/** Presses a formatting button as a pointer does (the selection stays in the editor). */
async function press(driver, label) {
  await driver.executeScript(
    `const target = document.querySelector('[aria-label="Legal document formatting"] [aria-label="' + arguments[0] + '"]');
    target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));`,
    label,
  );
}

test('a new user drafts a legal notice with a clause, tags and local checks, saves the settings and the draft', async () => {
  standin.reset();
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    const editor = await openDraftPad(driver);
    assert.equal(await editor.getAttribute('spellcheck'), 'true');
    await screenshot(driver, 'draft-pad-empty');
    assert.equal(await button(driver, 'Save').getAttribute('disabled'), 'true');

    const profile = await driver.findElement(By.css('select[aria-label="Legal document type"]'));
    await profile.findElement(By.xpath("option[text()='Legal notice']")).click();
    await button(driver, 'Insert structure').click();
    await toastText(driver, 'Legal notice structure inserted without generated prose');
    const headings = await driver.findElements(By.css(`${EDITOR} h2`));
    assert.equal(headings.length, 9);
    assert.equal(await headings[0].getText(), '1. Advocate heading and delivery mode');
    await screenshot(driver, 'draft-pad-outline');

    // A paragraph typed with the keyboard, one word made bold.
    await caretAtEnd(driver);
    await editor.sendKeys('The noticee failed to pay the agreed dues.');
    await driver.wait(async () => (await surfaceHtml(driver)).includes('agreed dues.'), 5000);
    assert.ok(await selectWord(driver, 'agreed'));
    await press(driver, 'Bold');
    await driver.wait(async () => (await surfaceHtml(driver)).includes('<strong>agreed</strong>'), 5000);
    assert.equal(await button(driver, 'Save').getAttribute('disabled'), null);

    // A clause from the playbooks, then the evidence strip.
    const panel = await openPanel(driver, 'Playbooks', '.ws-draft-side--playbooks');
    await screenshot(driver, 'draft-pad-playbooks');
    await caretAtEnd(driver);
    await panel.findElement(By.xpath(".//button[normalize-space()='+ Insert']")).click();
    await toastText(driver, 'Clause inserted into draft');
    assert.match(await editor.getText(), /has not filed any other or similar application seeking anticipatory bail/);
    // A citation added to the matter through the test door: the strip offers its tag, which
    // goes in at the caret as a reference chip.
    const added = await driver.executeAsyncScript(function () {
      const done = arguments[arguments.length - 1];
      window.__PELMIRAN_E2E__
        .addCitation({ act: 'BNSS', section: '482', status: 'verified' })
        .then(done, (error) => done({ thrown: String(error) }));
    });
    assert.deepEqual(added, { ok: true });
    const strip = await openPanel(driver, 'Evidence Tags', '.ws-draft-evidence');
    await driver.wait(async () => /Insert Tag:/.test(await strip.getText()), 5000, 'the citation in the strip');
    await caretAtEnd(driver);
    await strip.findElement(By.xpath(`.//button[normalize-space()='${TAG}']`)).click();
    await toastText(driver, 'Reference Tag inserted');
    assert.equal(await driver.findElement(By.css(`${EDITOR} span.ws-reference-tag-chip`)).getText(), TAG);
    await showEnd(driver);
    await screenshot(driver, 'draft-pad-evidence');

    // The local checks: the banner with its findings.
    // The keys go to the surface only once it has the focus (the citation's matter reload may
    // still be re-rendering the pad); a failure says where the typing went.
    await caretAtEnd(driver);
    await driver.wait(
      async () => driver.executeScript(`return document.activeElement === document.querySelector('${EDITOR}')`),
      5000,
      'the surface takes the focus',
    );
    await driver.actions().sendKeys(' [MISSING DATE]').perform();
    await driver
      .wait(async () => (await surfaceHtml(driver)).includes('[MISSING DATE]'), 10000)
      .catch(async () => {
        const where = await driver.executeScript('return document.activeElement?.outerHTML.slice(0, 200)');
        throw new Error(
          `the typed placeholder: surface ends ${JSON.stringify((await surfaceHtml(driver)).slice(-300))}, focus on ${where}`,
        );
      });
    await button(driver, 'Local checks').click();
    const banner = await waitForCss(driver, '.ws-draft-audit');
    assert.match(await banner.getText(), /\d+ items? to review/);
    assert.match(await banner.getText(), /unresolved placeholder/);
    assert.match(await banner.getText(), /% structure coverage · processed locally/);
    await screenshot(driver, 'draft-pad-banner');

    // The export menu and the document settings.
    await button(driver, 'Export').click();
    const menu = await waitForCss(driver, '[role="menu"][aria-label="Draft export options"]');
    await screenshot(driver, 'draft-pad-export-menu');
    await menu.findElement(By.xpath(".//button[normalize-space()='Document Settings & Court Header']")).click();
    const dialog = await waitForCss(driver, '.ws-draft-settings');
    assert.match(await dialog.getText(), /Document settings and header/);
    await screenshot(driver, 'draft-pad-settings');
    // Saving the pleading header writes the court into the matter and the advocate's name and
    // bar number into the settings, and nothing else.
    const [matterBefore] = workspaceRows('SELECT * FROM matters ORDER BY created_at LIMIT 1');
    const settingsBefore = settingsRows();
    await setField(driver, dialog, 'Court name', COURT);
    await setField(driver, dialog, 'Advocate name', ADVOCATE);
    await setField(driver, dialog, 'Bar Council number', BAR);
    await dialog.findElement(By.xpath(".//button[normalize-space()='Save Document Settings']")).click();
    await toastText(driver, 'Document settings saved');
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-draft-settings'))).length === 0,
      5000,
      'the dialog closes',
    );
    const [matterAfter] = workspaceRows(`SELECT * FROM matters WHERE id = '${matterBefore.id}'`);
    assert.equal(matterAfter.court, COURT);
    const unchanged = ['court', 'updated_at', 'revision'];
    assert.deepEqual(without(matterAfter, ...unchanged), without(matterBefore, ...unchanged));
    const settingsAfter = settingsRows();
    assert.equal(settingsAfter.lawyerName, ADVOCATE);
    assert.equal(settingsAfter.barEnrollment, BAR);
    assert.deepEqual(
      without(settingsAfter, 'lawyerName', 'barEnrollment'),
      without(settingsBefore, 'lawyerName', 'barEnrollment'),
    );

    // Ctrl+S in the editor saves the first version: the editor's HTML in its stored form.
    await caretAtEnd(driver);
    await ctrl(driver, 's');
    await toastText(driver, 'Draft version 1 saved');
    await showEnd(driver);
    await screenshot(driver, 'draft-pad-saved');
    // The stored form keeps every top-level run in a block: the surface with its bare runs in paragraphs.
    const stored = await driver.executeScript(`
      const surface = document.querySelector('${EDITOR}').cloneNode(true);
      // The chip's contenteditable is the editor's, not the draft's.
      for (const chip of surface.querySelectorAll('[contenteditable]')) chip.removeAttribute('contenteditable');
      const blocks = new Set(['H1', 'H2', 'H3', 'H4', 'P', 'UL', 'OL', 'BLOCKQUOTE', 'PRE', 'TABLE', 'HR', 'DIV']);
      let run = null;
      for (const node of [...surface.childNodes]) {
        if (node.nodeType === Node.ELEMENT_NODE && blocks.has(node.tagName)) { run = null; continue; }
        if (!run) { run = document.createElement('p'); surface.insertBefore(run, node); }
        run.append(node);
      }
      return surface.innerHTML;`);
    const versions = workspaceRows(
      `SELECT v.version_number, v.title, v.content, v.content_format, v.metadata_json FROM artefact_versions v
       JOIN artefacts a ON a.id = v.artefact_id WHERE a.matter_id = '${matterBefore.id}' AND a.kind = 'legal-draft'`,
    );
    assert.equal(versions.length, 1);
    const [version] = versions;
    assert.equal(version.version_number, 1);
    assert.equal(version.content_format, 'html');
    assert.equal(version.content, stored);
    assert.equal((version.content.match(/<h2>/g) ?? []).length, 9);
    assert.match(version.content, /The noticee failed to pay the <strong>agreed<\/strong> dues\./);
    assert.match(version.content, /anticipatory bail/);
    assert.match(version.content, /\[MISSING DATE\]/);
    assert.ok(
      version.content.includes(`<span class="ws-reference-tag-chip">${TAG}</span>`),
      'the evidence tag is saved',
    );
    const [citation] = workspaceRows(
      `SELECT act, section, status FROM citations WHERE matter_id = '${matterBefore.id}'`,
    );
    assert.deepEqual(citation, { act: 'BNSS', section: '482', status: 'verified' });
    const metadata = JSON.parse(version.metadata_json);
    assert.equal(metadata.legalDocumentType, 'legal_notice');
    assert.equal(metadata.exportSettings.documentType, 'pleading');
    assert.equal(metadata.exportSettings.courtHeader.courtName, COURT);
    assert.equal(metadata.exportSettings.courtHeader.advocateName, ADVOCATE);
    assert.equal(metadata.exportSettings.courtHeader.advocateBar, BAR);
    savedVersion = version;

    // A window 760 px wide, and a pad 560 px wide (the window stops at 640 px; the pad is
    // that narrow beside the explorer and the Copilot): side panels float over the editor.
    await driver.actions().sendKeys('\uE00C').perform();
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-draft-side'))).length === 0,
      5000,
      'Escape closes the panels',
    );
    const rect = await driver.manage().window().getRect();
    await driver.manage().window().setRect({ width: 760, height: rect.height });
    await driver.wait(
      async () => (await driver.executeScript('return window.innerWidth')) <= 760,
      5000,
      'the window narrows',
    );
    // A narrow window lays the explorer over the centre; Ctrl+B puts it away.
    const explorerOpen = () =>
      driver.executeScript("return document.querySelector('.ws-shell')?.dataset.explorerOpen === 'true'");
    if (await explorerOpen()) {
      await ctrl(driver, 'b');
      await driver.wait(async () => !(await explorerOpen()), 5000, 'the explorer closes');
    }
    for (const width of [760, 560]) {
      if (width === 560) await driver.executeScript("document.querySelector('.ws-draft-pad').style.width = '560px'");
      await openPanel(driver, 'Playbooks', '.ws-draft-side--playbooks');
      const position = await driver.executeScript(
        "return getComputedStyle(document.querySelector('.ws-draft-side--playbooks')).position",
      );
      assert.equal(position, 'absolute', `the panel floats at ${width} px`);
      await screenshot(driver, `draft-pad-${width}px`);
      await button(driver, 'Playbooks').click();
    }
    const header = await driver.executeScript(
      "return getComputedStyle(document.querySelector('.ws-draft-header')).flexDirection",
    );
    assert.equal(header, 'column', 'the header stacks in a narrow pad');
    await driver.executeScript("document.querySelector('.ws-draft-pad').style.width = ''");
    await driver.manage().window().setRect({ width: rect.width, height: rect.height });

    // The shell's draft state (what "Save Draft Pad" saves without the pad) follows the editor
    // to its last keystroke: the saved row's blocks, the typed placeholder and the chip included.
    const state = await driver.executeScript('return window.__PELMIRAN_E2E__.draft.getState()');
    assert.equal(state.metadata.legalDocumentType, 'legal_notice');
    assert.match(state.content, /<strong>agreed<\/strong>/);
    assert.match(state.content, /\[MISSING DATE\]/);
    assert.ok(state.content.includes(`<span class="ws-reference-tag-chip">${TAG}</span>`), 'the chip in the state');
    assert.equal(state.content.replace(/<\/?p>/g, ''), version.content.replace(/<\/?p>/g, ''));
  } finally {
    await app.stop();
  }
});

test('the next start shows the saved draft and settings; hostile HTML pasted from the clipboard keeps its text and nothing that runs or links out', async () => {
  standin.reset();
  const pixel = `${standin.origin}/__draft/pixel.png`;
  const hostile = [
    '<p>Kept paragraph <b>bold</b>',
    `<img src="${pixel}" onerror="window.__drafted = 'img'">`,
    '<a href="javascript:window.__drafted=\'link\'">link text</a>',
    '<a href="//evil.example/x">far link</a>',
    "<script>window.__drafted = 'script'</script>",
    `<iframe src="${standin.origin}/__draft/frame"></iframe>`,
    `<svg><image href="${pixel}"/></svg>`,
    '<span style="font-weight:700;color:red;background:url(' + pixel + ')">styled</span></p>',
  ].join('');
  const app = await startApp({ binary: e2eBinary, env });
  let release = () => undefined;
  try {
    const { driver } = app;
    const editor = await openDraftPad(driver);
    // The saved version and the saved settings are there again after the restart.
    if (savedVersion) {
      await driver.wait(
        async () => (await surfaceHtml(driver)).includes('<strong>agreed</strong>'),
        20000,
        'the saved draft loads',
      );
      const state = await driver.executeScript('return window.__PELMIRAN_E2E__.draft.getState()');
      assert.equal(state.content, savedVersion.content);
      assert.equal(state.metadata.legalDocumentType, 'legal_notice');
      assert.equal((await driver.findElements(By.css(`${EDITOR} h2`))).length, 9);
      assert.equal(await driver.findElement(By.css('.ws-draft-header__version')).getText(), 'v1');
      await showEnd(driver);
      await screenshot(driver, 'draft-pad-restored');
      await button(driver, 'Export').click();
      const menu = await waitForCss(driver, '[role="menu"][aria-label="Draft export options"]');
      await menu.findElement(By.xpath(".//button[normalize-space()='Document Settings & Court Header']")).click();
      const dialog = await waitForCss(driver, '.ws-draft-settings', 30000);
      const value = (label) =>
        dialog.findElement(By.xpath(`.//label[.//span[normalize-space()='${label}']]//input`)).getAttribute('value');
      assert.equal(await value('Court name'), COURT);
      assert.equal(await value('Advocate name'), ADVOCATE);
      assert.equal(await value('Bar Council number'), BAR);
      await screenshot(driver, 'draft-pad-settings-restored');
      await dialog.findElement(By.css('[aria-label="Close document settings"]')).click();
    }
    await button(driver, 'Clear draft canvas')
      .click()
      .catch(() => undefined);
    release = await holdClipboard(hostile, 'text/html');
    await caretAtEnd(driver);
    await ctrl(driver, 'v');
    await driver.wait(async () => (await surfaceHtml(driver)).includes('Kept paragraph'), 10000, 'the paste arrived');
    // Give a pending image load every chance to start.
    await driver.sleep(1500);
    const html = await surfaceHtml(driver);
    assert.match(await editor.getText(), /Kept paragraph bold\s*link text\s*far link\s*styled/);
    assert.doesNotMatch(html, /<(img|script|iframe|svg|image)\b/i);
    assert.doesNotMatch(html, /\bon\w+=|javascript:|evil\.example|url\(|color/i);
    assert.match(html, /<span style="font-weight: bold">styled<\/span>/);
    assert.equal(await driver.executeScript('return window.__drafted ?? null'), null);
    assert.deepEqual(
      standin.requests.filter((request) => request.path.startsWith('/__draft/')),
      [],
      'the pasted image and frame were never requested',
    );
  } finally {
    release();
    await app.stop();
  }
});
