// Draft versions, reviews, recovery and exports on the real application (pelmiran-e2e, offline):
// two saves listed in the saved-drafts panel and the older one loaded; a review of the newest
// version submitted and approved (the rows read with sqlcipher and the keychain key); the Word
// and PDF files written to pre-answered paths (the Word one refused over a folder), one print request,
// the messaging texts on the X clipboard and at the stand-in's share page; then the recovery
// checkpoint after a killed start: restored once, kept out ("Keep current") after a second crash.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, savePdfPage, setValue, startApp, testDoor, testHook, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { caretAtEnd, EDITOR, openDraftPad } from '../support/draft_pad.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { toastText } from '../support/toasts.mjs';
import { workspaceRows as readWorkspaceRows } from '../support/workspace_db.mjs';
import { screenshot } from '../support/workstation_page.mjs';

let standin;
const home = makeTestHome({ browser: true });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const workspaceDir = path.join(home.dirs.documents, 'Pelmiran Workspace');
const WATERMARK = 'NON-CONTROLLED DRAFT · NOT VERIFIED OR COURT-READY';

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

const workspaceRows = (sql) => readWorkspaceRows(workspaceDir, sql);

const button = (driver, name) =>
  driver.findElement(By.xpath(`//button[normalize-space()='${name}' or @aria-label='${name}']`));
const openExport = (driver) => driver.findElement(By.css('button[title="Export and sharing options"]')).click();
const menuItem = (driver, name) => driver.findElement(By.xpath(`//*[@role='menuitem'][normalize-space()='${name}']`));

async function footerCheckpoint(driver, pattern) {
  await driver.wait(
    async () => {
      const [status] = await driver.findElements(By.css('.ws-draft-footer__checkpoint'));
      return status ? pattern.test(await status.getText()) : false;
    },
    15000,
    `waiting for the footer to read ${pattern}`,
  );
}

async function typeAtEnd(driver, text) {
  await caretAtEnd(driver);
  await driver.findElement(By.css(EDITOR)).sendKeys(text);
  await driver.wait(async () => ((await testDoor(driver, 'draft'))?.content ?? '').includes(text.slice(-10)), 5000);
}

async function setTitle(driver, title) {
  const field = await driver.findElement(By.css('input[aria-label="Draft title"]'));
  await setValue(driver, field, title);
  await field.sendKeys('\uE007');
}

const save = (driver) => driver.actions().keyDown('\uE009').sendKeys('s').keyUp('\uE009').perform();

/** The application's own process (the web driver's child), killed as a crash would. */
function killApp(app) {
  const children = execFileSync('ps', ['-o', 'pid=', '--ppid', String(app.pid)], { encoding: 'utf8' })
    .split('\n')
    .map((line) => Number(line.trim()))
    .filter(Boolean);
  assert.ok(children.length > 0, 'the application process is running');
  for (const pid of children) process.kill(pid, 'SIGKILL');
}

test('versions, reviews and exports', async () => {
  standin.reset();
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await openDraftPad(driver);
    await footerCheckpoint(driver, /^Local recovery ready$/);

    // Two saves.
    await setTitle(driver, 'Bail Application: First');
    await typeAtEnd(driver, 'The applicant was arrested on a false complaint.');
    await save(driver);
    await toastText(driver, 'Draft version 1 saved');
    await setTitle(driver, 'Bail Application: Second');
    await typeAtEnd(driver, ' He has deep roots in society.');
    await save(driver);
    await toastText(driver, 'Draft version 2 saved');
    await footerCheckpoint(driver, /^Local checkpoint saved at \d{1,2}:\d{2}/);

    await button(driver, 'Saved Drafts').click();
    const panel = await waitForCss(driver, '.ws-draft-side--versions', 30000);
    assert.equal(await panel.findElement(By.css('h2')).getText(), 'Saved Drafts (2)');
    const items = await panel.findElements(By.css('.ws-draft-versions__item'));
    const texts = await Promise.all(items.map((item) => item.getText()));
    assert.match(texts[0], /^Bail Application: Second\s*Active/);
    assert.match(texts[1], /^Bail Application: First/);
    await screenshot(driver, 'draft-saved-drafts');
    await items[1].click();
    await toastText(driver, 'Loaded draft version: Bail Application: First');
    assert.equal((await testDoor(driver, 'draft')).title, 'Bail Application: First');

    // Review of the newest version.
    await button(driver, 'Draft Review').click();
    const review = await waitForCss(driver, '.ws-draft-side--review');
    for (const [index, name] of ['readiness', 'citations', 'compare', 'decision'].entries()) {
      await (await review.findElements(By.css('[role="tab"]')))[index].click();
      await screenshot(driver, `draft-review-${name}`);
    }
    const submit = await review.findElement(
      By.xpath(".//button[starts-with(normalize-space(), 'Submit pending review')]"),
    );
    const findings = Number(/\((\d+) finding/.exec(await submit.getText())[1]);
    await submit.click();
    await toastText(driver, 'Review submitted for version 2');
    await review.findElement(By.xpath(".//button[normalize-space()='Approve']")).click();
    await toastText(driver, 'Review marked approved');
    await driver.wait(
      async () => (await review.findElements(By.xpath(".//li[normalize-space()='v2: approved']"))).length === 1,
      10000,
      'the decision is listed',
    );
    const rows = workspaceRows(
      'SELECT r.id, r.status, r.findings_json, r.decision_of_review_id, v.version_number FROM reviews r JOIN artefact_versions v ON v.id = r.artefact_version_id ORDER BY r.submitted_at, r.id',
    );
    const pending = rows.find((row) => row.status === 'pending');
    const decision = rows.find((row) => row.status === 'approved');
    assert.equal(rows.length, 2);
    assert.match(pending.id, /^review-[0-9a-f-]{36}$/);
    assert.equal(pending.version_number, 2);
    assert.equal(JSON.parse(pending.findings_json).length, findings);
    assert.match(decision.id, /^review-decision-/);
    assert.equal(decision.decision_of_review_id, pending.id);
    const approvals = workspaceRows('SELECT review_id, decision FROM approvals');
    assert.equal(approvals.length, 1);
    assert.equal(approvals[0].decision, 'approved');
    assert.ok([pending.id, decision.id].includes(approvals[0].review_id));
    await button(driver, 'Close draft review').click();

    // Word, to a pre-answered path.
    await openExport(driver);
    await waitForCss(driver, '[role="menu"][aria-label="Draft export options"]');
    await screenshot(driver, 'draft-export-menu');
    const docxPath = path.join(home.dirs.documents, 'bail.docx');
    await testHook(driver, { action: 'dialog-answer', answer: docxPath });
    await menuItem(driver, 'Export Word (.docx)').click();
    await toastText(driver, 'Draft document saved');
    const documentXml = execFileSync('unzip', ['-p', docxPath, 'word/document.xml'], { encoding: 'utf8' });
    assert.ok(documentXml.includes('NON-CONTROLLED DRAFT - NOT VERIFIED OR COURT-READY'));
    assert.ok(documentXml.includes('VERSUS'));
    const lastDialog = await testHook(driver, { action: 'last-dialog' });
    assert.equal(lastDialog.title, 'Save Draft Document');
    assert.equal(lastDialog.defaultPath, 'Bail Application First.docx');
    assert.deepEqual(lastDialog.filters, [{ name: 'Word Document', extensions: ['docx'] }]);
    // A destination the host cannot replace (a folder of that name): refused, left as it was.
    const folderPath = path.join(home.dirs.documents, 'taken.docx');
    fs.mkdirSync(folderPath);
    fs.writeFileSync(path.join(folderPath, 'inside.txt'), 'kept');
    const before = fs.readFileSync(docxPath);
    await openExport(driver);
    await testHook(driver, { action: 'dialog-answer', answer: folderPath });
    await menuItem(driver, 'Export Word (.docx)').click();
    await toastText(driver, /^Save failed: /);
    assert.ok(fs.statSync(folderPath).isDirectory());
    assert.deepEqual(fs.readdirSync(folderPath), ['inside.txt']);
    assert.ok(fs.readFileSync(docxPath).equals(before), 'the earlier file is left byte for byte');

    // Print: one request reaches the host, from the print frame; the frame holds the print page.
    // (Under automation the host counts the request and opens no dialog.)
    await openExport(driver);
    await menuItem(driver, 'Export as PDF (Print Ready)').click();
    await toastText(driver, 'PDF print dialog opened');
    const printRequests = () => testHook(driver, { action: 'print-requests' });
    await driver.wait(async () => (await printRequests()).count > 0, 10000, 'waiting for the print request');
    // A while past the print timer: still the one request (no second print of the same page).
    await new Promise((resolve) => setTimeout(resolve, 600));
    assert.deepEqual(await printRequests(), { count: 1, last: { subframe: true, title: 'Bail Application: First' } });
    const printed = await driver.executeScript(`
      const doc = document.getElementById('veyrun-print-frame').contentDocument;
      return { banner: doc.querySelector('.veyrun-print-banner')?.textContent, header: doc.querySelector('.veyrun-print-header')?.textContent,
        stamp: doc.querySelector('.veyrun-print-stamp')?.textContent, scripts: doc.querySelectorAll('script').length };`);
    assert.equal(printed.banner, WATERMARK);
    assert.match(printed.header, /VERSUS/);
    assert.match(printed.stamp, /^Non-controlled draft/);
    assert.equal(printed.scripts, 0);

    // Messaging: the clipboard and the share page.
    await openExport(driver);
    await menuItem(driver, 'Copy for WhatsApp').click();
    await toastText(driver, 'Copied for WhatsApp');
    const clipboard = execFileSync('xclip', ['-o', '-selection', 'clipboard'], {
      encoding: 'utf8',
      env: { ...process.env, ...env },
    });
    assert.equal(
      clipboard,
      `${WATERMARK}\n\nThe applicant was arrested on a false complaint.\n\n- Researched on Pelmiran`,
    );
    await openExport(driver);
    await menuItem(driver, 'Share via WhatsApp').click();
    await toastText(driver, 'Opening WhatsApp...');
    await driver.wait(
      () => standin.shares.length === 1,
      15000,
      `the share page is visited (browser log: ${home.visits?.() ?? ''})`,
    );
    assert.equal(standin.shares[0], clipboard);
    await openExport(driver);
    await menuItem(driver, 'Client Briefing Update').click();
    await toastText(driver, 'Client update template sent to WhatsApp');
    await driver.wait(() => standin.shares.length === 2, 15000, 'the client update reaches the share page');
    assert.match(
      standin.shares[1],
      /^NON-CONTROLLED DRAFT · NOT VERIFIED OR COURT-READY\n\nDear Sir\/Madam,\n\nThis is to update you regarding your matter/,
    );
    assert.match(standin.shares[1], /\nThe applicant was arrested on a false complaint\.\n\n/);

    // A pad 560 px wide: the review panel floats over the editor.
    await driver.executeScript("document.querySelector('.ws-draft-pad').style.width = '560px'");
    await button(driver, 'Draft Review').click();
    const floating = await waitForCss(driver, '.ws-draft-side--review');
    assert.equal(await floating.getCssValue('position'), 'absolute');
    await screenshot(driver, 'draft-review-560px');
    await button(driver, 'Close draft review').click();

    // A court heading the lawyer centred stays centred in Word; with "Mark as draft" off the
    // file holds no watermark paragraph.
    await caretAtEnd(driver);
    await driver.findElement(By.css(EDITOR)).sendKeys('\uE007IN THE COURT OF SESSIONS AT PUNE');
    await button(driver, 'Centre').click();
    await openExport(driver);
    const draftToggle = await driver.findElement(
      By.xpath("//*[@role='menuitemcheckbox'][contains(., 'Mark as draft')]"),
    );
    assert.equal(await draftToggle.getAttribute('aria-checked'), 'true');
    await draftToggle.click();
    assert.equal(await draftToggle.getAttribute('aria-checked'), 'false');
    const unmarkedPath = path.join(home.dirs.documents, 'bail-unmarked.docx');
    await testHook(driver, { action: 'dialog-answer', answer: unmarkedPath });
    await menuItem(driver, 'Export Word (.docx)').click();
    await toastText(driver, 'Draft document saved');
    const unmarkedXml = execFileSync('unzip', ['-p', unmarkedPath, 'word/document.xml'], { encoding: 'utf8' });
    assert.ok(!unmarkedXml.includes('NON-CONTROLLED DRAFT'), 'no watermark paragraph');
    const heading = /<w:p>(?:(?!<\/w:p>).)*IN THE COURT OF SESSIONS AT PUNE(?:(?!<\/w:p>).)*<\/w:p>/s.exec(
      unmarkedXml,
    )?.[0];
    assert.ok(heading, 'the heading is its own paragraph');
    assert.match(heading, /<w:jc w:val="center"\/>/);

    // "Save as PDF" writes the file itself, with the Word layout: the heading centred on the
    // text column (1.5-inch left margin, 1-inch right), and no watermark while "Mark as draft"
    // stays off.
    const pdfPath = path.join(home.dirs.documents, 'bail-unmarked.pdf');
    await openExport(driver);
    await testHook(driver, { action: 'dialog-answer', answer: pdfPath });
    await menuItem(driver, 'Save as PDF').click();
    await toastText(driver, 'Draft saved as PDF');
    const pdfDialog = await testHook(driver, { action: 'last-dialog' });
    assert.equal(pdfDialog.title, 'Save Draft as PDF');
    assert.deepEqual(pdfDialog.filters, [{ name: 'PDF Document', extensions: ['pdf'] }]);
    const laidOut = execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' });
    assert.ok(!laidOut.includes('NON-CONTROLLED DRAFT'), 'no watermark text');
    assert.ok(laidOut.includes('The applicant was arrested on a false complaint.'));
    const headingLine = laidOut.split('\n').find((row) => row.includes('IN THE COURT OF SESSIONS AT PUNE'));
    const bodyLine = laidOut.split('\n').find((row) => row.includes('The applicant was arrested'));
    assert.ok(headingLine && bodyLine, laidOut);
    const indent = (row) => row.length - row.trimStart().length;
    assert.ok(indent(headingLine) > indent(bodyLine) + 10, `the heading stands away from the margin:\n${laidOut}`);
    // Its words' boxes: the heading's middle is the text column's middle.
    const boxes = execFileSync('pdftotext', ['-bbox', pdfPath, '-'], { encoding: 'utf8' });
    const words = [...boxes.matchAll(/<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>([^<]*)<\/word>/g)];
    const at = words.findIndex((w, i) => w[3] === 'IN' && words[i + 6]?.[3] === 'PUNE');
    assert.ok(at >= 0, 'the heading is read back word by word');
    const middle = (Number(words[at][1]) + Number(words[at + 6][2])) / 2;
    const column = 108 + (595.276 - 108 - 72) / 2;
    assert.ok(Math.abs(middle - column) < 3, `heading centred at ${middle}, column middle ${column}`);

    // A Tamil paragraph: its words read back whole, every face embedded, the page rendered for
    // review; two saves of the same draft give the same bytes (dated by the loaded version).
    const tamilLine = 'மனுதாரர் நீதிமன்றத்தில் மனு தாக்கல் செய்தார்';
    await caretAtEnd(driver);
    await driver.findElement(By.css(EDITOR)).sendKeys(`\uE007${tamilLine}`);
    await driver.wait(async () => (await driver.findElement(By.css(EDITOR)).getText()).includes(tamilLine), 5000);
    const tamilPaths = ['bail-tamil.pdf', 'bail-tamil-again.pdf'].map((name) => path.join(home.dirs.documents, name));
    for (const target of tamilPaths) {
      await openExport(driver);
      await testHook(driver, { action: 'dialog-answer', answer: target });
      await menuItem(driver, 'Save as PDF').click();
      await toastText(driver, 'Draft saved as PDF');
    }
    const tamilText = execFileSync('pdftotext', [tamilPaths[0], '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
    for (const word of tamilLine.split(' ')) assert.ok(tamilText.includes(word), `${word} in ${tamilText}`);
    const faces = execFileSync('pdffonts', [tamilPaths[0]], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean);
    assert.ok(
      faces.some((row) => row.includes('Tamil')) && faces.every((row) => / yes yes yes /.test(row)),
      faces.join('\n'),
    );
    assert.ok(fs.readFileSync(tamilPaths[0]).equals(fs.readFileSync(tamilPaths[1])), 'two saves, the same bytes');
    savePdfPage(tamilPaths[0], 'draft-pdf-tamil');
    await openExport(driver);
    await driver.findElement(By.xpath("//*[@role='menuitemcheckbox'][contains(., 'Mark as draft')]")).click();
    await driver.actions().sendKeys('\uE00C').perform();
  } finally {
    await app.stop();
  }
});

test('the recovery checkpoint after a killed start: restored once, kept out after a second crash', async () => {
  standin.reset();
  let app = await startApp({ binary: e2eBinary, env });
  const typed = ' Unsaved words typed before the crash.';
  try {
    await openDraftPad(app.driver);
    // The first test left the older version's text in the checkpoint: it is offered first.
    await waitForCss(app.driver, '.ws-draft-recovery', 30000);
    await button(app.driver, 'Keep current').click();
    await footerCheckpoint(app.driver, /^Local recovery ready$/);
    await typeAtEnd(app.driver, typed);
    await app.driver.wait(
      () => workspaceRows('SELECT content FROM draft_recovery')[0]?.content.includes(typed.trim()),
      30000,
    );
    await footerCheckpoint(app.driver, /^Local checkpoint saved at/);
    killApp(app);
  } finally {
    await app.stop();
  }

  app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await openDraftPad(driver);
    const banner = await waitForCss(driver, '.ws-draft-recovery', 30000);
    const text = await banner.getText();
    assert.match(text, /Unsaved local work is available/);
    assert.match(text, /Bail Application: Second · \d+ words · saved /);
    await screenshot(driver, 'draft-recovery-banner');
    const rows = workspaceRows('SELECT content FROM draft_recovery');
    assert.equal(rows.length, 1);
    assert.ok(rows[0].content.includes('Unsaved words typed before the crash.'));
    await button(driver, 'Restore checkpoint').click();
    await toastText(driver, 'Recovered local draft checkpoint');
    assert.ok((await testDoor(driver, 'draft')).content.includes('Unsaved words typed before the crash.'));
    assert.deepEqual((await testDoor(driver, 'draftRecovery')).candidatePending, false);
    await typeAtEnd(driver, ' And more.');
    await footerCheckpoint(driver, /^Saving|^Local checkpoint saved at/);
    await driver.wait(
      () => workspaceRows('SELECT content FROM draft_recovery')[0]?.content.includes('And more.'),
      30000,
    );
    killApp(app);
  } finally {
    await app.stop();
  }

  app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await openDraftPad(driver);
    await waitForCss(driver, '.ws-draft-recovery', 30000);
    await button(driver, 'Keep current').click();
    await footerCheckpoint(driver, /^Local recovery ready$/);
    assert.deepEqual(workspaceRows('SELECT content FROM draft_recovery'), []);
  } finally {
    await app.stop();
  }
});
