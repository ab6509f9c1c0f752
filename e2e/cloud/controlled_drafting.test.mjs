// Controlled drafting from the pad on the real application (pelmiran-e2e), signed in as a senior
// reviewer entitled to approve, with the stand-in Runtime's keys trusted on both sides (the
// page's receipt keys and drafting configuration through --runtime-settings, the native bundle
// through --trust-bundle). A case folder of papers is opened and extracted; a draft holding a
// non-breaking space is saved as a version; a controlled run is authorised, submitted, approved
// at its runtime approval, downloaded and verified; a clause and a redline are taken into the
// working copy (the redline only after the exact base is loaded again); the proposal is accepted
// as a candidate version pending review. What was saved is read independently with sqlcipher and
// the keychain key. The Decision tab asks the approval authority for a signed approval, which the
// native verifier applies; the promoted candidate leaves as controlled HTML through its one-time
// authorisation, and no longer once the working copy differs. Then the faults, each refused: a
// placeholder result, a tampered terminal signature, a catastrophic pattern of the configured
// policy (ended in its worker at the time limit while the page takes keys), the author as the
// approver, a receipt file for another matter. A run left waiting in the cloud at quit is
// recovered and resumed by the next start; offline, the panel says why it is unavailable and the
// candidate's approval section shows the missing entitlement.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, setValue, saveScreenshot, startApp, testDoor, testHook, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { prepareControlledDrafting } from '../support/controlled_drafting.mjs';
import { caretAtEnd, ctrl, EDITOR, openDraftPad } from '../support/draft_pad.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { toastText } from '../support/toasts.mjs';
import { workspaceRows } from '../support/workspace_db.mjs';
import { answerFolderReview, screenshot, waitUntil } from '../support/workstation_page.mjs';

let standin;
const home = makeTestHome({ browser: true });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const caseFolder = path.join(home.home, 'Shivajinagar Bail');
const PAPERS = {
  'Complaint.txt': 'First information report registered at Shivajinagar police station on 3 March 2024.\n',
  'Remand order.txt': 'The accused is remanded to judicial custody for fourteen days.\n',
};
// Two blanks typed in the editor: the second becomes a non-breaking space in the saved HTML.
const DRAFT_TEXT = 'The applicant seeks regular bail.  He has deep roots in society.';
const INSTRUCTIONS = 'Draft the grounds for regular bail.';
const PROPOSAL_SAVED = 'Controlled proposal saved as a non-current candidate pending independent review';
const WORKING_COPY_CHANGED = 'Working copy changed. Load the exact proposal base version before accepting edits.';
// A catastrophic pattern in the configured policy (no sound result holds an "x" run followed by a
// "y"), and a result text that makes it backtrack for far longer than the scan's time limit.
const SLOW_PATTERN = '(x|xx)+y';
const SLOW_TEXT = ` ${'x'.repeat(64)}z`;

let startArgs;
let matterId;
// What the first start left: the pending second candidate, and the admissions it made.
let pendingCandidate;
let admissionsAtQuit;

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

const rows = (sql) => workspaceRows(caseFolder, sql);

const DIALOG = '[role="dialog"][aria-label="Controlled drafting"]';
const xpathText = (name) => `normalize-space()='${name}' or @aria-label='${name}'`;

/** Clicks the enabled button named `name` (its text or label) inside `scope` once it is there. */
async function press(driver, name, { scope = '', timeout = 30000, exact = true } = {}) {
  const named = exact ? xpathText(name) : `contains(normalize-space(), '${name}')`;
  const found = await waitUntil(
    driver,
    async () => {
      for (const candidate of await driver.findElements(By.xpath(`${scope}//button[${named}]`))) {
        if (await candidate.isEnabled().catch(() => false)) return candidate;
      }
      return false;
    },
    `the button "${name}"`,
    timeout,
  );
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', found);
  await found.click();
}
const inDialog = (driver, name, options = {}) =>
  press(driver, name, { ...options, scope: "//*[@role='dialog'][@aria-label='Controlled drafting']" });

/** Scrolls the dialog to the first element `css` names inside it, for a screenshot. */
const reveal = (driver, css) =>
  driver.executeScript(`document.querySelector('${DIALOG} ${css}')?.scrollIntoView({ block: 'center' })`);
const dialogText = (driver) =>
  driver
    .findElement(By.css(DIALOG))
    .getText()
    .catch(() => '');
const status = (driver) =>
  driver.executeScript(
    `const line = [...document.querySelectorAll('${DIALOG} p')].find((p) => p.textContent.startsWith('Status: '));
     return line ? line.textContent.slice(8).trim() : '';`,
  );
const alerts = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('${DIALOG} [role="alert"]')].map((e) => e.textContent.trim())`,
  );
const marks = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('${DIALOG} ol[aria-label="Drafting proposal progress"] li')].map((li) => li.dataset.mark)`,
  );

async function openControlled(driver) {
  if ((await driver.findElements(By.css(DIALOG))).length === 0) await press(driver, 'Controlled Draft');
  return waitForCss(driver, DIALOG, 30000);
}
async function closeControlled(driver) {
  if ((await driver.findElements(By.css(DIALOG))).length === 0) return;
  await press(driver, 'Close controlled drafting');
  await waitUntil(
    driver,
    async () => (await driver.findElements(By.css(DIALOG))).length === 0,
    'the dialog closed',
    10000,
  );
}

/** Fills the form and launches a run; answers once the run is past its submission. */
async function launch(driver, instructions = INSTRUCTIONS) {
  const box = await waitForCss(driver, `${DIALOG} textarea`, 15000);
  await setValue(driver, box, instructions);
  await inDialog(driver, 'Authorize and submit');
  await waitUntil(
    driver,
    async () => {
      const now = await status(driver);
      const errors = await alerts(driver);
      if (errors.length) throw new Error(`launch failed: ${errors.join(' | ')}`);
      return now !== '' && !['authorizing', 'submitting'].includes(now) ? now : { pending: now };
    },
    'the run submitted',
  );
}

/** Polls until the run's status is `wanted`. */
async function pollUntil(driver, wanted, timeout = 60000) {
  await waitUntil(
    driver,
    async () => {
      const now = await status(driver);
      if (now === wanted) return true;
      await inDialog(driver, 'Poll / reconcile', { timeout: 5000 }).catch(() => undefined);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { pending: now, alerts: await alerts(driver) };
    },
    `the status "${wanted}"`,
    timeout,
  );
}

async function typeAtEnd(driver, text) {
  await caretAtEnd(driver);
  await driver.findElement(By.css(EDITOR)).sendKeys(text);
  await waitUntil(
    driver,
    async () => ((await testDoor(driver, 'draft'))?.content ?? '').includes(text.slice(-8)),
    'the typing',
    5000,
  );
}

/** Opens the review panel's Decision tab on a controlled candidate; answers its approval section. */
async function candidateApproval(driver, version) {
  await press(driver, 'Draft Review');
  const review = await waitForCss(driver, '.ws-draft-side--review', 15000);
  await review.findElement(By.xpath(".//*[@role='tab'][normalize-space()='Decision']")).click();
  await press(driver, `v${version.version_number} · ${version.title || 'Untitled Draft'}`, {
    scope: "//section[@aria-label='Pending controlled candidates']",
  });
  const section = await waitForCss(driver, 'section[aria-label="Controlled candidate approval"]', 15000);
  await waitUntil(
    driver,
    // The candidate's id sits in its closed technical details: read from the DOM, not the visible text.
    async () => String(await driver.executeScript('return arguments[0].textContent', section)).includes(version.id),
    `the candidate ${version.id} selected`,
    10000,
  );
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', section);
  return section;
}

const candidateRows = () =>
  rows(
    `SELECT v.id, v.version_number, v.title, v.metadata_json, v.content, v.content_hash, a.current_version_id, a.id AS artefact_id FROM artefact_versions v
     JOIN artefacts a ON a.id = v.artefact_id WHERE a.matter_id = '${matterId}' ORDER BY v.version_number`,
  );
const sha256 = (bytes) => `sha256:${crypto.createHash('sha256').update(bytes).digest('hex')}`;

test('a controlled run from the pad to a verified proposal, a candidate, its signed promotion and the controlled export; then the faults', async () => {
  standin.reset();
  fs.mkdirSync(caseFolder, { recursive: true });
  for (const [name, text] of Object.entries(PAPERS)) fs.writeFileSync(path.join(caseFolder, name), text);
  const drafting = prepareControlledDrafting(standin, home.home, { forbiddenPlaceholderPatterns: [SLOW_PATTERN] });
  startArgs = drafting.args;
  const app = await startApp({ binary: e2eBinary, env, args: startArgs });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1500, height: 950 });
    await driver.manage().setTimeouts({ script: 60000 });

    // Signed in at the browser, as the entitled reviewer.
    await waitForCss(driver, '.ws-signin__title', 30000);
    await press(driver, 'Sign in with your browser');
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    assert.deepEqual(await testDoor(driver, 'auth'), { status: 'authenticated', localMode: false });

    // The case folder: its papers in custody and extracted.
    await waitUntil(
      driver,
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Open Case Folder']"))).length > 0,
      'the empty overview',
    );
    await testHook(driver, { action: 'dialog-answer', answer: fs.realpathSync(caseFolder) });
    await press(driver, 'Open Case Folder');
    // The two loose papers are offered unsorted: kept together as the one matter of the case.
    await answerFolderReview(driver, 'Create matters', { keep: { Unsorted: 'Shivajinagar Bail' } });
    matterId = await waitUntil(
      driver,
      async () => {
        const s = await driver.executeScript(`const s = window.__PELMIRAN_E2E__.store.getState();
          return s && { loaded: s.isLoaded, syncing: s.isWorkspaceSyncing, id: s.activeMatterId, files: s.files.length };`);
        return s?.loaded && !s.syncing && s.files === 2 ? s.id : { pending: s };
      },
      'the matter with its papers',
    );
    await waitUntil(
      driver,
      async () => {
        const jobs = rows("SELECT status FROM document_jobs WHERE kind = 'extract'");
        return jobs.length === 2 && jobs.every((job) => job.status === 'completed') ? jobs : { pending: jobs };
      },
      'both papers extracted',
      90000,
    );

    // The draft, with its non-breaking space, saved as a version.
    await openDraftPad(driver);
    await typeAtEnd(driver, DRAFT_TEXT);
    await ctrl(driver, 's');
    await toastText(driver, 'Draft version 1 saved');
    const [base] = candidateRows();
    assert.ok(base.content.includes('&nbsp;'), `the saved base holds a non-breaking space: ${base.content}`);
    standin.runtime.knowDraftBase(base.content);

    // The run: authorised, submitted, through its runtime approval to a ready result.
    standin.runtime.script(null, { runtimeApproval: true });
    await openControlled(driver);
    await screenshot(driver, 'controlled-form');
    await launch(driver);
    assert.equal(standin.runtime.log.filter((entry) => entry.path === '/v1/drafting-authorizations').length, 1);
    await screenshot(driver, 'controlled-stepper-request');
    await pollUntil(driver, 'awaiting approval');
    assert.deepEqual(await marks(driver), ['completed', 'current', 'pending', 'pending']);
    await waitUntil(
      driver,
      async () =>
        (await dialogText(driver)).includes('1 Runtime approval request available') ||
        (await driver.findElements(By.xpath("//button[normalize-space()='Approve exact action']"))).length > 0,
      'the runtime approval listed',
    );
    await reveal(driver, 'section[aria-label="Runtime approvals"]');
    await screenshot(driver, 'controlled-runtime-approvals');
    await inDialog(driver, 'Approve exact action');
    await pollUntil(driver, 'result ready');
    assert.deepEqual(await marks(driver), ['completed', 'completed', 'completed', 'completed']);
    await screenshot(driver, 'controlled-stepper-result-ready');
    await inDialog(driver, 'Download and verify');
    await waitUntil(
      driver,
      async () => {
        const errors = await alerts(driver);
        if (errors.length) throw new Error(`verification failed: ${errors.join(' | ')}`);
        return (
          (await driver.findElements(By.css(`${DIALOG} section[aria-label="Controlled drafting proposal"]`))).length > 0
        );
      },
      'the verified proposal',
    );
    assert.equal(await status(driver), 'verified');
    const proposal = await driver
      .findElement(By.css(`${DIALOG} section[aria-label="Controlled drafting proposal"]`))
      .getText();
    assert.match(proposal, /Complaint|Shivajinagar|remanded/);
    await reveal(driver, 'section[aria-label="Controlled drafting proposal"]');
    await screenshot(driver, 'controlled-proposal');

    // One clause into the working copy; the redline then meets a working copy that is no longer
    // the base, until the exact base version is loaded again.
    const clause = await driver
      .findElement(
        By.xpath(
          `//*[@role='dialog']//section[@aria-label='Controlled drafting proposal']//button[normalize-space()='Accept clause into working copy']/preceding-sibling::p[2]`,
        ),
      )
      .getText();
    await inDialog(driver, 'Accept clause into working copy');
    await waitUntil(
      driver,
      async () => {
        const content = (await testDoor(driver, 'draft'))?.content ?? '';
        return (
          content.includes(clause.slice(-20)) || {
            pending: { clause, content, base: base.content, alerts: await alerts(driver) },
          }
        );
      },
      'the clause in the working copy',
      10000,
    );
    await inDialog(driver, 'Accept into working copy');
    await waitUntil(
      driver,
      async () => (await alerts(driver)).includes(WORKING_COPY_CHANGED),
      'the working-copy line',
      10000,
    );
    await reveal(driver, '[role="alert"]');
    await screenshot(driver, 'controlled-working-copy-mismatch');
    await inDialog(driver, 'Load proposal base version');
    await waitUntil(
      driver,
      async () => (await testDoor(driver, 'draft'))?.content === base.content,
      'the base loaded again',
      10000,
    );
    assert.deepEqual(await alerts(driver), []);
    await inDialog(driver, 'Accept into working copy');
    const redlined = await waitUntil(
      driver,
      async () => {
        const content = (await testDoor(driver, 'draft'))?.content ?? '';
        return content !== base.content ? content : { pending: await alerts(driver) };
      },
      'the redline in the working copy',
      10000,
    );
    assert.ok(redlined.includes('He has deep roots in society.'), redlined);
    // The base's non-breaking space is still one, not the text "&nbsp;".
    assert.ok(redlined.includes('&nbsp;') && !redlined.includes('&amp;nbsp;'), redlined);
    assert.deepEqual(await alerts(driver), []);

    // Accepted as a candidate version: not current, pending review, the proposal row, the run acknowledged.
    await inDialog(driver, 'Accept as new version pending review');
    await toastText(driver, PROPOSAL_SAVED, 30000);
    assert.equal(await status(driver), 'pending review');
    const versions = candidateRows();
    assert.equal(versions.length, 2, JSON.stringify(versions));
    const candidate = versions[1];
    const metadata = JSON.parse(candidate.metadata_json);
    assert.equal(metadata.controlled, true);
    assert.equal(metadata.candidate, true);
    assert.equal(candidate.artefact_id, base.artefact_id);
    assert.equal(candidate.current_version_id, base.id, 'the candidate is not the current version');
    const reviews = rows(`SELECT id, status FROM reviews WHERE artefact_version_id = '${candidate.id}'`);
    assert.equal(reviews.length, 1);
    assert.equal(reviews[0].status, 'pending');
    const proposals = rows(
      `SELECT matter_id, artefact_id, review_id FROM controlled_drafting_proposals WHERE artefact_version_id = '${candidate.id}'`,
    );
    assert.deepEqual(proposals, [{ matter_id: matterId, artefact_id: base.artefact_id, review_id: reviews[0].id }]);
    await waitUntil(
      driver,
      async () => {
        const runs = rows(`SELECT state FROM run_outbox WHERE matter_id = '${matterId}'`);
        return runs.length === 1 && runs[0].state === 'acknowledged' ? runs : { pending: runs };
      },
      'the run acknowledged',
      20000,
    );
    await closeControlled(driver);

    // The Decision tab: the entitled reviewer asks for the signed approval; the native verifier
    // applies it and the candidate becomes the artefact's current version.
    await candidateApproval(driver, candidate);
    await screenshot(driver, 'controlled-approval-entitled');
    await press(driver, 'Request signed approval', { scope: "//section[@aria-label='Controlled candidate approval']" });
    await toastText(driver, 'Signed promotion applied', 30000);
    assert.equal(standin.runtime.approvalRequests.length, 1);
    const promoted = candidateRows();
    assert.equal(promoted[1].current_version_id, candidate.id, 'the candidate is now current');
    const decided = rows(
      `SELECT id, status, decision_of_review_id FROM reviews WHERE artefact_version_id = '${candidate.id}' ORDER BY submitted_at, id`,
    );
    const decision = decided.find((row) => row.decision_of_review_id === reviews[0].id);
    assert.ok(decision, JSON.stringify(decided));
    assert.equal(decision.status, 'approved');
    const approvalRows = rows(
      `SELECT decision FROM approvals WHERE review_id IN ('${reviews[0].id}', '${decision.id}')`,
    );
    assert.deepEqual(approvalRows, [{ decision: 'approved' }]);
    assert.equal(
      rows(`SELECT COUNT(*) AS n FROM controlled_approval_receipts WHERE candidate_version_id = '${candidate.id}'`)[0]
        .n,
      1,
    );
    await press(driver, 'Close draft review');

    // The promoted version, loaded, leaves as controlled HTML: the native page's bytes, digested
    // as its one-time authorisation says.
    await press(driver, 'Saved Drafts');
    await press(driver, `Version ${candidate.version_number}`, { exact: false });
    await toastText(driver, /^Loaded draft version/);
    // The editor shows the stored page in its own cleaned form (no sections, no clause ids).
    await waitUntil(
      driver,
      async () => {
        const content = (await testDoor(driver, 'draft'))?.content ?? '';
        return (
          (content.includes(clause) && !content.includes('&nbsp;')) || {
            pending: { content, candidate: candidate.content },
          }
        );
      },
      'the candidate loaded',
      10000,
    );
    // (loading a version closes the panel)
    const exported = path.join(home.dirs.documents, 'controlled.html');
    await driver.findElement(By.css('button[title="Export and sharing options"]')).click();
    await waitForCss(driver, '[role="menu"][aria-label="Draft export options"]');
    await screenshot(driver, 'controlled-export-menu');
    await testHook(driver, { action: 'dialog-answer', answer: exported });
    await driver.findElement(By.xpath("//*[@role='menuitem'][normalize-space()='Export Controlled HTML']")).click();
    await toastText(driver, 'Native-controlled HTML exported', 30000);
    const lastDialog = await testHook(driver, { action: 'last-dialog' });
    assert.equal(lastDialog.title, 'Save Native-Controlled HTML');
    assert.deepEqual(lastDialog.filters, [{ name: 'Controlled HTML', extensions: ['html'] }]);
    const bytes = fs.readFileSync(exported);
    const [authorization] = rows(
      `SELECT hex(output_bytes) AS output, output_digest, consumed_at FROM controlled_export_capabilities WHERE artefact_version_id = '${candidate.id}'`,
    );
    assert.equal(bytes.toString('hex').toUpperCase(), authorization.output);
    assert.equal(sha256(bytes), authorization.output_digest);
    assert.ok(authorization.consumed_at, 'the authorisation is spent');

    // Word and PDF, each rendered natively under its own one-time authorisation, read back as a
    // lawyer's tools read them and bound to the approved version and its hash. Before the Word
    // export the page's revision of the matter is planted stale: the export reloads it and
    // goes through without Sync.
    const approvedHash = candidate.content_hash.startsWith('sha256:')
      ? candidate.content_hash
      : `sha256:${candidate.content_hash}`;
    await driver.executeScript(
      'const s = window.__PELMIRAN_E2E__.store.getState(); s.setMatterRevision(arguments[0], 1);',
      matterId,
    );
    for (const [item, file, done, title] of [
      [
        'Export Controlled Word (.docx)',
        'controlled.docx',
        'Native-controlled Word document exported',
        'Save Native-Controlled Word Document',
      ],
      ['Export Controlled PDF', 'controlled.pdf', 'Native-controlled PDF exported', 'Save Native-Controlled PDF'],
    ]) {
      const target = path.join(home.dirs.documents, file);
      await driver.findElement(By.css('button[title="Export and sharing options"]')).click();
      await testHook(driver, { action: 'dialog-answer', answer: target });
      await driver.findElement(By.xpath(`//*[@role='menuitem'][normalize-space()='${item}']`)).click();
      await toastText(driver, done, 30000);
      assert.equal((await testHook(driver, { action: 'last-dialog' })).title, title);
      const written = fs.readFileSync(target);
      const [capability] = rows(
        `SELECT output_digest, format, consumed_at FROM controlled_export_capabilities WHERE artefact_version_id = '${candidate.id}' ORDER BY rowid DESC LIMIT 1`,
      );
      assert.equal(sha256(written), capability.output_digest);
      assert.equal(capability.format, file.endsWith('.pdf') ? 'controlled-pdf' : 'controlled-docx');
      assert.ok(capability.consumed_at, 'the authorisation is spent');
      if (file.endsWith('.docx')) {
        const documentXml = execFileSync('unzip', ['-p', target, 'word/document.xml'], { encoding: 'utf8' });
        assert.ok(documentXml.includes(clause.slice(0, 20)), 'the approved clause is in the Word text');
        const core = execFileSync('unzip', ['-p', target, 'docProps/core.xml'], { encoding: 'utf8' });
        assert.ok(core.includes(`<dc:identifier>${candidate.id}</dc:identifier>`));
        assert.ok(core.includes(`<cp:keywords>${approvedHash}</cp:keywords>`));
      } else {
        const text = execFileSync('pdftotext', [target, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
        assert.ok(text.includes(clause.slice(0, 20)), `the approved clause is in the PDF text: ${text}`);
        const info = execFileSync('pdfinfo', [target], { encoding: 'utf8' });
        assert.match(info, new RegExp(`Subject:\\s+${candidate.id}`));
        assert.match(info, new RegExp(`Keywords:\\s+${approvedHash}`));
      }
    }

    // After an edit of the working copy the same export is refused, and writes nothing.
    await typeAtEnd(driver, ' Edited after promotion.');
    const refused = path.join(home.dirs.documents, 'controlled-edited.html');
    await driver.findElement(By.css('button[title="Export and sharing options"]')).click();
    await testHook(driver, { action: 'dialog-answer', answer: refused });
    await driver.findElement(By.xpath("//*[@role='menuitem'][normalize-space()='Export Controlled HTML']")).click();
    await toastText(
      driver,
      'Controlled export blocked: controlled export authorization denied: the draft changed since it was approved (its text differs from the approved version)',
      30000,
    );
    await screenshot(driver, 'controlled-export-refused');
    assert.equal(fs.existsSync(refused), false);
    await driver.actions().sendKeys('\uE00C').perform();

    // A blocking local check is named, with its count and the first finding, before any file is
    // chosen.
    await typeAtEnd(driver, ' [INSERT date of arrest]');
    await driver.findElement(By.css('button[title="Export and sharing options"]')).click();
    await driver.findElement(By.xpath("//*[@role='menuitem'][normalize-space()='Export Controlled PDF']")).click();
    await toastText(
      driver,
      'Controlled export blocked: 1 local check must be resolved first. First: 1 unresolved placeholder remains.',
      30000,
    );
    await driver.actions().sendKeys('\uE00C').perform();

    // The faults, each on a run of its own: the download is refused and nothing is saved.
    standin.runtime.script(null, {});
    const saved = candidateRows().length;
    for (const [fault, refusal] of [
      [{ placeholder: true }, 'controlled_drafting_placeholder:result'],
      [{ tamperedTerminalSignature: true }, 'controlled_drafting_receipt_signature_invalid'],
    ]) {
      standin.runtime.setSwitch('draftingResult', { ...fault, times: 1 });
      await openControlled(driver);
      await launch(driver);
      if (fault.placeholder) {
        await pollUntil(driver, 'cloud running');
        assert.deepEqual(await marks(driver), ['completed', 'completed', 'current', 'pending']);
        await screenshot(driver, 'controlled-stepper-execution');
      }
      await pollUntil(driver, 'result ready');
      await inDialog(driver, 'Download and verify');
      await waitUntil(
        driver,
        async () => (await alerts(driver)).includes(refusal) || { pending: await alerts(driver) },
        `the refusal ${refusal}`,
        30000,
      );
      if (fault.placeholder) {
        await reveal(driver, '[role="alert"]');
        await screenshot(driver, 'controlled-refused-placeholder');
      }
      assert.equal(candidateRows().length, saved);
      await closeControlled(driver);
    }

    // A catastrophic pattern of the configured policy, met by the result: the scan runs in its
    // worker under the page's policy and is ended at its time limit, the result refused as a
    // placeholder, and the page keeps taking keys meanwhile.
    standin.runtime.setSwitch('draftingResult', { forbiddenText: SLOW_TEXT, times: 1 });
    await openControlled(driver);
    await launch(driver);
    await pollUntil(driver, 'result ready');
    await driver.executeScript(`
      const dialog = document.querySelector('${DIALOG}');
      window.__cdScan = { keys: [], refusedAt: null };
      dialog.querySelector('textarea').addEventListener('input', () => window.__cdScan.keys.push(performance.now()));
      new MutationObserver((_, observer) => {
        if (!dialog.querySelector('[role="alert"]')) return;
        window.__cdScan.refusedAt = performance.now();
        observer.disconnect();
      }).observe(dialog, { childList: true, subtree: true, characterData: true });`);
    await inDialog(driver, 'Download and verify');
    const box = await driver.findElement(By.css(`${DIALOG} textarea`));
    const scan = await waitUntil(
      driver,
      async () => {
        const seen = await driver.executeScript('return window.__cdScan');
        if (seen.refusedAt !== null) return seen;
        await box.sendKeys('k');
        return { pending: seen.keys.length };
      },
      'the slow pattern refused',
      20000,
    );
    assert.deepEqual(await alerts(driver), ['controlled_drafting_placeholder:result']);
    // Keys were handled during the scan's last stretch, not only before it started.
    assert.ok(
      scan.keys.some((at) => at > scan.refusedAt - 1500 && at < scan.refusedAt),
      JSON.stringify(scan),
    );
    assert.equal(candidateRows().length, saved);
    await closeControlled(driver);

    // A second candidate, for the approval faults.
    await openControlled(driver);
    await launch(driver);
    await pollUntil(driver, 'result ready');
    await inDialog(driver, 'Download and verify');
    await waitForCss(driver, `${DIALOG} section[aria-label="Controlled drafting proposal"]`, 30000);
    await inDialog(driver, 'Accept as new version pending review');
    await toastText(driver, PROPOSAL_SAVED, 30000);
    await closeControlled(driver);
    const second = candidateRows().at(-1);
    assert.equal(second.version_number, saved + 1);

    // The author as the approver: the native verifier refuses the self-approval.
    await candidateApproval(driver, second);
    standin.runtime.setSwitch('approvalRequest', { authorAsApprover: true, times: 1 });
    await press(driver, 'Request signed approval', { scope: "//section[@aria-label='Controlled candidate approval']" });
    await toastText(driver, /^Unable to record the signed approval: .*controlled self approval denied/, 30000);

    // A receipt file the authority signed for another matter: refused before the native side.
    const receiptFile = path.join(home.home, 'receipt-other-matter.json');
    fs.writeFileSync(
      receiptFile,
      JSON.stringify(standin.runtime.approvalReceipt({ matterReference: `${matterId}-other` })),
    );
    await driver
      .findElement(By.css('section[aria-label="Controlled candidate approval"] input[type="file"]'))
      .sendKeys(receiptFile);
    await toastText(
      driver,
      'Unable to record the signed approval: the approval receipt was signed for another matter, so it was not used.',
      30000,
    );
    const after = candidateRows();
    assert.equal(after.at(-1).current_version_id, candidate.id, 'the second candidate is not promoted');
    assert.equal(
      rows(`SELECT COUNT(*) AS n FROM controlled_approval_receipts WHERE candidate_version_id = '${second.id}'`)[0].n,
      0,
    );
    await press(driver, 'Close draft review');

    // A run left in the cloud, waiting for its runtime approval, when the application quits. Its
    // base is the current version, loaded again (accepting a proposal unloads the base).
    await press(driver, 'Saved Drafts');
    await press(driver, `Version ${candidate.version_number}`, { exact: false });
    await toastText(driver, /^Loaded draft version/);
    standin.runtime.script(null, { runtimeApproval: true });
    await openControlled(driver);
    await launch(driver);
    await pollUntil(driver, 'awaiting approval');
    pendingCandidate = second;
    admissionsAtQuit = standin.runtime.log.filter((entry) => entry.path === '/v1/admissions').length;
  } catch (error) {
    await saveScreenshot(app.driver, 'controlled-failure').catch(() => undefined);
    throw error;
  } finally {
    await app.stop();
  }
});

test('the next start recovers the run left in the cloud and resumes it to a verified proposal', async () => {
  assert.ok(admissionsAtQuit, 'the first start left a run in the cloud');
  // The session is kept; the stand-in keeps its runs and the user's metadata.
  const app = await startApp({ binary: e2eBinary, env, args: startArgs });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1500, height: 950 });
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    assert.deepEqual(await testDoor(driver, 'auth'), { status: 'authenticated', localMode: false });
    await waitUntil(
      driver,
      async () =>
        (await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()?.activeMatterId')) === matterId,
      'the matter',
    );
    await openDraftPad(driver);
    await openControlled(driver);
    await waitUntil(
      driver,
      async () =>
        (await status(driver)) === 'awaiting approval' || { pending: [await status(driver), await alerts(driver)] },
      'the recovered run',
      30000,
    );
    await waitForCss(driver, `${DIALOG} button[aria-label^="Approve exact action"]`, 30000);
    await reveal(driver, 'section[aria-label="Runtime approvals"]');
    await screenshot(driver, 'controlled-recovered');
    await press(driver, 'Approve exact action', { exact: false });
    await pollUntil(driver, 'result ready');
    await inDialog(driver, 'Download and verify');
    await waitForCss(driver, `${DIALOG} section[aria-label="Controlled drafting proposal"]`, 30000);
    assert.equal(await status(driver), 'verified');
    // Resumed, not submitted again.
    assert.equal(standin.runtime.log.filter((entry) => entry.path === '/v1/admissions').length, admissionsAtQuit);
    const runs = rows(`SELECT state FROM run_outbox WHERE matter_id = '${matterId}' ORDER BY created_at, rowid`);
    assert.equal(runs.at(-1).state, 'downloaded', JSON.stringify(runs));
  } catch (error) {
    await saveScreenshot(app.driver, 'controlled-failure').catch(() => undefined);
    throw error;
  } finally {
    await app.stop();
  }
});

test('offline, the panel says why it is unavailable and a candidate cannot be approved', async () => {
  assert.ok(pendingCandidate, 'the first start left a pending candidate');
  // A home without the session: the start offers the local workspace offline.
  const offlineHome = makeTestHome({ browser: false });
  const app = await startApp({
    binary: e2eBinary,
    env: { ...offlineHome.env, MESA_SHADER_CACHE_DISABLE: 'true' },
    args: startArgs,
  });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1500, height: 950 });
    await waitForCss(driver, '.ws-signin__title', 30000);
    await press(driver, 'Open local workspace offline');
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    await testHook(driver, { action: 'dialog-answer', answer: fs.realpathSync(caseFolder) });
    await press(driver, 'Open Case Folder');
    await waitUntil(
      driver,
      async () =>
        (await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()?.activeMatterId')) === matterId,
      'the matter, offline',
    );
    await openDraftPad(driver);
    await openControlled(driver);
    await waitUntil(
      driver,
      async () =>
        (await alerts(driver)).includes(
          'Controlled drafting is unavailable: the AI service is not available in this copy of Pelmiran.',
        ) || {
          pending: await alerts(driver),
        },
      'the unavailable line',
    );
    await screenshot(driver, 'controlled-unavailable');
    await closeControlled(driver);

    const section = await candidateApproval(driver, pendingCandidate);
    assert.match(
      await section.getText(),
      /An authenticated reviewer with the controlled drafting approval entitlement and role is required\./,
    );
    const request = await section.findElement(By.xpath(".//button[normalize-space()='Request signed approval']"));
    assert.equal(await request.isEnabled(), false);
    await screenshot(driver, 'controlled-approval-not-entitled');
  } catch (error) {
    await saveScreenshot(app.driver, 'controlled-failure').catch(() => undefined);
    throw error;
  } finally {
    await app.stop();
    offlineHome.remove();
  }
});
