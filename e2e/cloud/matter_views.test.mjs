// The matter views on the real application (pelmiran-e2e, offline workspace), each write read
// back with sqlcipher and the keychain key: the deadline tracker (urgency order, the chosen row
// edited and another deleted, notifications for 0-3 days through the host's notification
// service), billing (entries, no invoice while the matter has no client, the CSV export
// through the save dialog with its exact bytes), the client directory (a CSV imported through
// the file field with its mapping, a client edited and deleted, a new linked case) and research (a citation for each old code with its equivalent, one marked verified by name with
// the host's date and unverified again, a note, the memo on the X clipboard).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, setValue, startApp, testHook, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { startNotificationServer } from '../support/notifications.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { toastText } from '../support/toasts.mjs';
import { rowsWhen as readRowsWhen, workspaceRows as readWorkspaceRows } from '../support/workspace_db.mjs';
import { button, field, openView, screenshot } from '../support/workstation_page.mjs';

let standin;
let notifier;
const home = makeTestHome({ browser: false });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const workspaceDir = path.join(home.dirs.documents, 'Pelmiran Workspace');
const notificationLog = path.join(home.home, 'notifications.jsonl');

before(async () => {
  standin = await startCloudStandin();
  // The host's notifications go to the session bus's notification service: this one records them.
  notifier = await startNotificationServer(notificationLog);
});
after(async () => {
  notifier?.stop();
  await standin?.close();
  home.remove();
});

const workspaceRows = (sql) => readWorkspaceRows(workspaceDir, sql);
const rowsWhen = (sql, check, what) => readRowsWhen(workspaceDir, sql, check, what);

/** The local date `days` from today as a date input writes it. */
function inDays(days) {
  const now = new Date();
  const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
}

async function openWorkspace(driver) {
  await driver.wait(
    async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell, .ws-interim, .ws-locked'))).length > 0,
    30000,
  );
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await waitForCss(driver, '.ws-shell', 30000);
}

const notifications = () => notifier.received();

test('deadlines, billing, clients and research through the real commands', async () => {
  standin.reset();
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await openWorkspace(driver);
    const [matter] = await rowsWhen('SELECT id, name FROM matters', (rows) => rows.length === 1, 'the default matter');

    // ---- Deadlines ----
    await openView(driver, 'calendar', '.ws-deadlines');
    const addDeadline = async (label, date, type) => {
      await button(driver, '+ Add Deadline').click();
      const form = await waitForCss(driver, 'form[aria-label="Add deadline"]');
      await setValue(driver, await field(form, 'DESCRIPTION *'), label);
      await setValue(driver, await field(form, 'DATE *'), date);
      await setValue(driver, await field(form, 'TYPE'), type);
      await button(form, 'Add Deadline').click();
      await toastText(driver, 'Deadline added');
    };
    await addDeadline('Final arguments', inDays(30), 'hearing');
    await addDeadline('Reply to bail objections', inDays(2), 'filing');
    await addDeadline('Written statement', inDays(-1), 'filing');
    await addDeadline('Bail hearing', inDays(0), 'hearing');
    const days = async () =>
      Promise.all((await driver.findElements(By.css('.ws-deadline__days'))).map((cell) => cell.getText()));
    assert.deepEqual(await days(), ['1d ago', 'TODAY', '2d', '30d']);
    // Adding is no opening of the view: nothing was notified.
    assert.deepEqual(notifications(), []);
    await screenshot(driver, 'calendar-list');

    // Edit the last row shown (first in the matter's list), delete the first shown (third in it).
    let rows = await driver.findElements(By.css('.ws-deadline'));
    await button(rows[3], 'Edit').click();
    const edit = await waitForCss(driver, 'form[aria-label="Edit deadline"]');
    await setValue(driver, await field(edit, 'DESCRIPTION'), 'Final arguments before the Sessions Court');
    await button(edit, 'Save').click();
    await toastText(driver, 'Deadline updated');
    rows = await driver.findElements(By.css('.ws-deadline'));
    await button(rows[0], 'Delete').click();
    await toastText(driver, 'Deadline removed');
    const stored = await rowsWhen(
      `SELECT label, deadline_date AS date, type FROM deadlines WHERE matter_id = '${matter.id}' ORDER BY deadline_date`,
      (list) => list.length === 3 && list.some((row) => row.label.endsWith('Sessions Court')),
      'the deadlines after the edit and the delete',
    );
    assert.deepEqual(stored, [
      { label: 'Bail hearing', date: inDays(0), type: 'hearing' },
      { label: 'Reply to bail objections', date: inDays(2), type: 'filing' },
      { label: 'Final arguments before the Sessions Court', date: inDays(30), type: 'hearing' },
    ]);
    await button(driver, 'Calendar').click();
    await waitForCss(driver, '.ws-calendar');
    await screenshot(driver, 'calendar-month');

    // Opening the view again notifies the deadlines due within three days, once.
    await openView(driver, 'billing', '.ws-billing');
    await openView(driver, 'calendar', '.ws-deadlines');
    await driver.wait(async () => notifications().length >= 2, 10000, 'the near-deadline notifications');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(notifications(), [
      { title: 'Deadline Alert — Pelmiran', body: `Bail hearing is TODAY (${matter.name})` },
      { title: 'Deadline Alert — Pelmiran', body: `Reply to bail objections in 2 days (${matter.name})` },
    ]);

    // ---- Billing ----
    const billing = await openView(driver, 'billing', '.ws-billing');
    const addEntry = async (description, type, quantity, rate) => {
      const form = await billing.findElement(By.css('form[aria-label="Add billing entry"]'));
      await setValue(driver, await field(form, 'Description'), description);
      await setValue(driver, await field(form, 'Type'), type);
      await setValue(driver, await field(form, 'Quantity'), quantity);
      await setValue(driver, await field(form, 'Rate (INR)'), rate);
      await button(form, 'Add entry').click();
      await toastText(driver, 'Billing entry logged');
    };
    await addEntry('Drafting bail application', 'Time', '2.5', '4000');
    await addEntry('Court fee "urgent"', 'FlatFee', '1', '1500');
    await addEntry('Conference', 'Time', '1', '999.99');
    await driver.wait(async () => (await billing.getText()).includes('₹12,499.99'), 5000, 'the uninvoiced subtotal');
    // No client is linked to the matter yet: no invoice is made, and the entries stay unbilled
    // (the invoice itself is followed in invoice_document.test.mjs).
    await button(billing, 'Create invoice').click();
    await toastText(driver, 'Link this matter to a client before making an invoice (Clients, Link existing matter).');
    const entries = await rowsWhen(
      `SELECT description, entry_type, quantity, rate, total_amount, entry_date, status FROM billing_entries WHERE matter_id = '${matter.id}' ORDER BY created_at, rowid`,
      (list) => list.length === 3 && list.every((row) => row.status === 'Unbilled'),
      'every entry unbilled',
    );
    assert.deepEqual(workspaceRows('SELECT COUNT(*) AS n FROM invoices'), [{ n: 0 }]);
    await screenshot(driver, 'billing-invoice');

    const exportPath = path.join(home.home, 'exports', 'billing.csv');
    fs.mkdirSync(path.dirname(exportPath), { recursive: true });
    await testHook(driver, { action: 'dialog-answer', answer: exportPath });
    await button(billing, 'Export CSV').click();
    await toastText(driver, 'Billing entries exported');
    // The list shows the newest entry first, as the export writes it.
    const shownOrder = [...entries].reverse();
    const expected = [
      '"Date","Description","Type","Quantity","Rate","Amount","Status"',
      ...shownOrder.map((row) =>
        [row.entry_date, row.description, row.entry_type, row.quantity, row.rate, row.total_amount, row.status]
          .map((cell) => `"${String(cell).replace(/"/g, '""')}"`)
          .join(','),
      ),
    ].join('\r\n');
    // The file begins with a byte-order mark, so spreadsheet programs read Devanagari and ₹ rightly.
    assert.equal(fs.readFileSync(exportPath, 'utf8'), `\uFEFF${expected}`);
    assert.match(expected, /"Court fee ""urgent""","FlatFee","1","1500","1500","Unbilled"/);

    // ---- Clients ----
    await openView(driver, 'clients', '.ws-clients');
    const csvPath = path.join(home.home, 'clients.csv');
    fs.writeFileSync(
      csvPath,
      'Full Name,Email,Mobile,Organization,City Address\r\n"Rao, Asha",asha@example.in,98765 43210,"The ""Best"" Firm",Pune\r\n\r\n,nobody@example.in,,,\r\nVikram Sen,vik@sen.in,,Sen & Sons,Delhi\r\nMeera Iyer,meera@iyer.in,,,Chennai\r\n',
    );
    await button(driver, 'Import CSV').click();
    const importer = await waitForCss(driver, '.ws-clients-import');
    await importer.findElement(By.css('input[type="file"]')).sendKeys(csvPath);
    await driver.wait(
      async () => (await importer.getText()).includes('Selected: clients.csv (4 rows detected)'),
      10000,
      'the mapping step',
    );
    await setValue(driver, await importer.findElement(By.css('#ws-client-map-address')), '');
    await screenshot(driver, 'clients-import-mapping');
    await button(importer, 'Perform Import').click();
    await toastText(driver, 'Imported 3 clients');
    const clients = await rowsWhen(
      'SELECT id, name, email, phone, company, address FROM clients ORDER BY name',
      (list) => list.length === 3,
      'the imported clients',
    );
    assert.deepEqual(
      clients.map(({ id, ...rest }) => rest),
      [
        { name: 'Meera Iyer', email: 'meera@iyer.in', phone: '', company: '', address: '' },
        { name: 'Rao, Asha', email: 'asha@example.in', phone: '98765 43210', company: 'The "Best" Firm', address: '' },
        { name: 'Vikram Sen', email: 'vik@sen.in', phone: '', company: 'Sen & Sons', address: '' },
      ],
    );
    await screenshot(driver, 'clients-profile');

    // Edit the first client (selected), then delete Meera Iyer.
    const profile = await waitForCss(driver, '.ws-clients__profile');
    await button(profile, 'Edit Profile').click();
    const editor = await waitForCss(driver, '.ws-clients-dialog');
    await setValue(driver, await field(editor, 'Billing Address'), '12 MG Road, Pune');
    await screenshot(driver, 'clients-editor');
    await button(editor, 'Save Changes').click();
    await toastText(driver, 'Client updated');
    await rowsWhen(
      `SELECT address FROM clients WHERE name = 'Rao, Asha'`,
      (list) => list[0]?.address === '12 MG Road, Pune',
      'the edited client',
    );
    await button(driver, 'Meera Iyer')
      .click()
      .catch(async () => {
        await driver
          .findElement(By.xpath("//button[contains(@class,'ws-clients__item')][.//span[text()='Meera Iyer']]"))
          .click();
      });
    await driver.wait(async () => (await profile.getText()).includes('meera@iyer.in'), 5000, 'Meera Iyer selected');
    await button(profile, 'Delete').click();
    const confirm = await waitForCss(driver, '[role="alertdialog"]');
    assert.match(
      await confirm.getText(),
      /Are you sure you want to delete client “Meera Iyer”\? This will disconnect them from all cases\./,
    );
    await button(confirm, 'Delete Client').click();
    await rowsWhen('SELECT name FROM clients ORDER BY name', (list) => list.length === 2, 'the deleted client');

    // A new case for the selected client: the new-matter dialog creates it linked.
    await driver.wait(async () => (await profile.getText()).includes('Linked Cases & Active Matters (0)'), 5000);
    const selectedName = (await profile.findElement(By.css('.ws-clients__card-title h3')).getText()).trim();
    const [selectedClient] = workspaceRows(`SELECT id FROM clients WHERE name = '${selectedName.replace(/'/g, "''")}'`);
    await button(profile, 'Open New Case').click();
    const ask = await waitForCss(driver, 'form[aria-label="Open New Case"]');
    await setValue(driver, await ask.findElement(By.css('input')), 'Rao v. Mehta');
    await button(ask, 'Create').click();
    const wizard = await waitForCss(driver, '[role="dialog"]', 15000);
    await (
      await wizard.findElement(
        By.xpath(".//button[normalize-space()='Create Matter' or normalize-space()='Create & Attach Files']"),
      )
    ).click();
    const [created] = await rowsWhen(
      `SELECT name, client_id FROM matters WHERE name = 'Rao v. Mehta'`,
      (list) => list.length === 1,
      'the new linked matter',
    );
    assert.equal(created.client_id, selectedClient.id);

    // ---- Research ----
    await openView(driver, 'research', '.ws-citator');
    for (const [section, act] of [
      ['302', 'IPC'],
      ['s. 439', 'CrPC'],
      ['65B', 'IEA'],
      ['324', 'IPC'],
    ]) {
      await button(driver, '+ Add Cite').click();
      const form = await waitForCss(driver, 'form[aria-label="Add citation"]');
      await setValue(driver, await field(form, 'SECTION'), section);
      await setValue(driver, await field(form, 'ACT'), act);
      await button(form, 'Add Unverified Citation').click();
      await toastText(driver, 'Citation added as unverified until checked against an authoritative source');
    }
    const citations = await rowsWhen(
      `SELECT section, act, status, equivalent FROM citations ORDER BY created_at, rowid`,
      (list) => list.length === 4,
      'the four citations',
    );
    // IPC 324 is a row the correspondence data corrected (it once gave S. 115(2) BNS).
    assert.deepEqual(citations, [
      { section: 'S. 302', act: 'Indian Penal Code', status: 'mapping-suggested', equivalent: 'S. 103(1) BNS' },
      { section: 'S. 439', act: 'Code of Criminal Procedure', status: 'mapping-suggested', equivalent: 'S. 483 BNSS' },
      { section: 'S. 65B', act: 'Indian Evidence Act', status: 'mapping-suggested', equivalent: 'S. 63 BSA' },
      { section: 'S. 324', act: 'Indian Penal Code', status: 'mapping-suggested', equivalent: 'S. 118(1) BNS' },
    ]);
    const pinboard = await waitForCss(driver, '.ws-pinboard', 30000);
    await setValue(driver, await pinboard.findElement(By.css('textarea')), 'Bail is the rule, jail the exception.');
    await setValue(driver, await pinboard.findElement(By.css('input[aria-label="Source"]')), 'Sessions order');
    await button(pinboard, 'Add Note').click();
    await toastText(driver, 'Research note added');
    await rowsWhen(
      `SELECT content, source FROM research_notes`,
      (list) => list[0]?.source === 'Sessions order',
      'the note',
    );
    await button(pinboard, 'Copy Memo').click();
    await toastText(driver, 'Research memo copied');
    const memo = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
    assert.match(memo, /^RESEARCH MEMO\nMATTER: .+\n\n1\. \[Sessions order\]\nBail is the rule, jail the exception\.$/);
    const first = (await driver.findElements(By.css('.ws-citation__summary')))[0];
    await first.click();
    await screenshot(driver, 'research');
    // The card of the corrected row: its mapping, relationship, certainty and where to check it.
    const corrected = (await driver.findElements(By.css('.ws-citation__summary')))[3];
    await corrected.click();
    const details = await waitForCss(driver, '.ws-citation--open .ws-citation__details');
    const shown = await details.getText();
    assert.match(shown, /Replaced by: S\. 118\(1\) BNS/);
    assert.match(shown, /IPC 324 \(Voluntarily causing hurt by dangerous weapons or means\) → BNS 118\(1\)/);
    // Its sources by name; only unofficial compilations, so the certainty claims no more than that.
    assert.match(
      shown,
      /Merged into a wider section of the new code; unofficial compilations only — check the official text/,
    );
    assert.match(shown, /Sources: bnssections\.in; legallyin\.com/);
    assert.match(shown, /India Code/);
    await screenshot(driver, 'research-citator-corrected-row');

    // The lawyer checks the corrected row against the official text and marks it verified: the
    // name is theirs, the date the host's.
    await button(details, 'Mark verified').click();
    const confirmation = await waitForCss(driver, '.ws-citation--open form[aria-label="Mark verified"]');
    await setValue(driver, await field(confirmation, 'CHECKED BY'), 'Asha Menon');
    await button(confirmation, 'Confirm verified').click();
    await toastText(driver, 'Citation marked verified by Asha Menon');
    const [marked] = await rowsWhen(
      `SELECT status, verified_by, verified_at FROM citations WHERE section = 'S. 324'`,
      (list) => list[0]?.status === 'verified',
      'the verified citation',
    );
    assert.equal(marked.verified_by, 'Asha Menon');
    assert.match(marked.verified_at, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
    const onDay = new Date(marked.verified_at);
    const day = `${String(onDay.getDate()).padStart(2, '0')} ${onDay.toLocaleString('en-IN', { month: 'short' })} ${onDay.getFullYear()}`;
    const verifiedCard = await waitForCss(driver, '.ws-citation--open');
    await driver.wait(async () => (await verifiedCard.getText()).includes(`Verified by Asha Menon on ${day}`), 10000);
    assert.equal(await verifiedCard.findElement(By.css('.ws-citation__badge')).getText(), 'Verified');
    await screenshot(driver, 'research-citator-verified');
    // Withdrawn, it is a suggested mapping again and who and when are gone.
    await button(verifiedCard, 'Mark unverified').click();
    await toastText(driver, 'Citation marked unverified');
    await rowsWhen(
      `SELECT status, verified_by, verified_at FROM citations WHERE section = 'S. 324'`,
      (list) => list[0]?.status === 'mapping-suggested' && list[0].verified_by === null && list[0].verified_at === null,
      'the citation unverified again',
    );

    // The narrow layouts: the clients stacked below 700 pixels, billing below 860.
    for (const [width, view, css, name] of [
      [860, 'billing', '.ws-billing', 'billing-860'],
      [690, 'clients', '.ws-clients', 'clients-700'],
    ]) {
      try {
        await driver.manage().window().setRect({ width, height: 900 });
      } catch {
        // a window manager may refuse; the screenshot then shows the usual width
      }
      await openView(driver, view, css);
      await screenshot(driver, name);
    }
  } finally {
    await app.stop();
  }
});
