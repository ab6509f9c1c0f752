// The drafting pad on the real application (pelmiran-e2e, offline), as a new user meets it:
// the legal notice structure, typing and bold, a clause, the evidence strip, the local checks,
// the settings dialog and the export menu, narrow windows, and hostile HTML pasted from the X
// clipboard, which keeps its text and nothing else: the image it names is never requested from
// the stand-in. Saving needs the repository's artefact commands and is skipped without them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { By, e2eBinary, saveScreenshot, startApp, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { caretAtEnd, ctrl, EDITOR, holdClipboard, openDraftPad, selectWord, surfaceHtml } from '../support/draft_pad.mjs';
import { makeTestHome } from '../support/test_home.mjs';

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

async function screenshot(driver, name) {
  await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));
  });
  await saveScreenshot(driver, name);
}

const button = (driver, name) => driver.findElement(By.xpath(`//button[normalize-space()='${name}' or @aria-label='${name}']`));

async function toastText(driver, expected) {
  await driver.wait(async () => {
    for (const toast of await driver.findElements(By.css('.qx-toast'))) {
      try {
        if ((await toast.getText()) === expected) return true;
      } catch {
        // replaced meanwhile
      }
    }
    return false;
  }, 10000, `waiting for the toast "${expected}"`);
}

/** Presses a formatting button as a pointer does (the selection stays in the editor). */
async function press(driver, label) {
  await driver.executeScript(
    `const target = document.querySelector('[aria-label="Legal document formatting"] [aria-label="' + arguments[0] + '"]');
    target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));`,
    label,
  );
}

test('a new user drafts a legal notice with a clause, tags and local checks', async () => {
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
    await button(driver, 'Playbooks').click();
    const panel = await waitForCss(driver, '.ws-draft-side--playbooks');
    await screenshot(driver, 'draft-pad-playbooks');
    await caretAtEnd(driver);
    await panel.findElement(By.xpath(".//button[normalize-space()='+ Insert']")).click();
    await toastText(driver, 'Clause inserted into draft');
    assert.match(await editor.getText(), /has not filed any other or similar application seeking anticipatory bail/);
    await button(driver, 'Evidence Tags').click();
    const strip = await waitForCss(driver, '.ws-draft-evidence');
    assert.match(await strip.getText(), /Insert Tag:|No verified matter citations are available\./);
    await screenshot(driver, 'draft-pad-evidence');

    // The local checks: the banner with its findings.
    await caretAtEnd(driver);
    await driver.actions().sendKeys(' [MISSING DATE]').perform();
    await driver.wait(async () => (await surfaceHtml(driver)).includes('[MISSING DATE]'), 5000, 'the typed placeholder');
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
    await dialog.findElement(By.css('[aria-label="Close document settings"]')).click();

    // A window 760 px wide, and a pad 560 px wide (the window stops at 640 px; the pad is
    // that narrow beside the explorer and the Copilot): side panels float over the editor.
    await driver.actions().sendKeys('\uE00C').perform();
    await driver.wait(async () => (await driver.findElements(By.css('.ws-draft-side'))).length === 0, 5000, 'Escape closes the panels');
    const rect = await driver.manage().window().getRect();
    await driver.manage().window().setRect({ width: 760, height: rect.height });
    await driver.wait(async () => (await driver.executeScript('return window.innerWidth')) <= 760, 5000, 'the window narrows');
    // A narrow window lays the explorer over the centre; Ctrl+B puts it away.
    const explorerOpen = () => driver.executeScript("return document.querySelector('.ws-shell')?.dataset.explorerOpen === 'true'");
    if (await explorerOpen()) {
      await ctrl(driver, 'b');
      await driver.wait(async () => !(await explorerOpen()), 5000, 'the explorer closes');
    }
    for (const width of [760, 560]) {
      if (width === 560) await driver.executeScript("document.querySelector('.ws-draft-pad').style.width = '560px'");
      await button(driver, 'Playbooks').click();
      await waitForCss(driver, '.ws-draft-side--playbooks');
      const position = await driver.executeScript(
        "return getComputedStyle(document.querySelector('.ws-draft-side--playbooks')).position",
      );
      assert.equal(position, 'absolute', `the panel floats at ${width} px`);
      await screenshot(driver, `draft-pad-${width}px`);
      await button(driver, 'Playbooks').click();
    }
    const header = await driver.executeScript("return getComputedStyle(document.querySelector('.ws-draft-header')).flexDirection");
    assert.equal(header, 'column', 'the header stacks in a narrow pad');
    await driver.executeScript("document.querySelector('.ws-draft-pad').style.width = ''");
    await driver.manage().window().setRect({ width: rect.width, height: rect.height });

    const state = await driver.executeScript('return window.__PELMIRAN_E2E__.draft.getState()');
    assert.equal(state.metadata.legalDocumentType, 'legal_notice');
    assert.match(state.content, /<strong>agreed<\/strong>/);
  } finally {
    await app.stop();
  }
});

test('hostile HTML pasted from the clipboard keeps its text and nothing that runs or links out', async () => {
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
    await button(driver, 'Clear draft canvas').click().catch(() => undefined);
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
