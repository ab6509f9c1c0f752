// An advocate's invoice on the real application (pelmiran-e2e, offline workspace): the profile
// entered in Settings, a business client with its GSTIN linked to the matter from the client
// profile, three entries (time, a fixed fee and a court-fee disbursement), the numbered invoice
// under reverse charge, its preview, and the PDF and Word files saved through the save dialog
// and read back (pdftotext, unzip). Bad input saves nothing; a void invoice keeps its number.
// After a restart the profile and the client's tax details are read back as they were saved.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, savePdfPage, setValue, startApp, testHook, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { toastText } from '../support/toasts.mjs';
import { rowsWhen as readRowsWhen, workspaceRows as readWorkspaceRows } from '../support/workspace_db.mjs';
import { button, field, openView, screenshot } from '../support/workstation_page.mjs';

let standin;
const home = makeTestHome({ browser: false });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const workspaceDir = path.join(home.dirs.documents, 'Pelmiran Workspace');

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

const workspaceRows = (sql) => readWorkspaceRows(workspaceDir, sql);
const rowsWhen = (sql, check, what) => readRowsWhen(workspaceDir, sql, check, what);

/** The financial year of today, as the invoice numbers carry it. */
function financialYear() {
  const now = new Date();
  const start = now.getMonth() < 3 ? now.getFullYear() - 1 : now.getFullYear();
  return `${start}-${String((start + 1) % 100).padStart(2, '0')}`;
}

const squeeze = (text) => text.replace(/\s+/g, ' ');

async function openWorkspace(driver) {
  await driver.wait(
    async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell, .ws-interim, .ws-locked'))).length > 0,
    30000,
  );
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await waitForCss(driver, '.ws-shell', 30000);
}

const FOUND_IN_BOTH = (number) => [
  `Invoice No.: ${number}`,
  'Asha Kulkarni',
  'Enrolment No. MAH/1234/2010',
  'GSTIN: 27AAPFU0939F1ZV',
  '4 MG Road',
  'GST on legal services is payable by the recipient under reverse charge',
  'Disbursements (not taxed)',
  'Court fee stamps',
  'Subtotal',
  '₹ 35,000.00',
  'Total',
  '₹ 36,500.00',
  'Amount in words: Rupees Thirty-Six Thousand Five Hundred Only',
  'IFSC HDFC0000060',
];

test('an invoice for a business client, previewed and saved as PDF and Word', async () => {
  standin.reset();
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await openWorkspace(driver);
    const [matter] = await rowsWhen('SELECT id, name FROM matters', (rows) => rows.length === 1, 'the default matter');

    // ---- The advocate's profile ----
    await driver.findElement(By.css('.ws-profile__trigger')).click();
    await button(driver, 'Settings Control Center').click();
    const settings = await waitForCss(driver, '.ws-settings', 30000);
    for (const [label, value] of [
      ['Lawyer full name', 'Asha Kulkarni'],
      ['Bar Council enrollment number', 'MAH/1234/2010'],
      ['Chamber address', 'Chamber 12, Fort, Mumbai 400001'],
      ['Bank details for payment', 'HDFC Bank, Fort branch, A/c 50100012345678, IFSC HDFC0000060'],
    ]) {
      await setValue(driver, await field(settings, label), value);
    }
    await rowsWhen(
      "SELECT key FROM app_settings WHERE key IN ('lawyerName','barEnrollment','advocateAddress','advocateBankDetails')",
      (rows) => rows.length === 4,
      'the profile saved',
    );
    await button(settings, 'Close workstation settings').click();

    // ---- A business client, linked to the matter from its profile ----
    await openView(driver, 'clients', '.ws-clients');
    await button(driver, '+ New Client').click();
    let editor = await waitForCss(driver, '.ws-clients-dialog');
    await setValue(driver, await field(editor, 'Client Name *'), 'Mehta Traders Pvt Ltd');
    await setValue(driver, await field(editor, 'GSTIN'), '27AAPFU0939F1ZW');
    await button(editor, 'Add Client').click();
    await toastText(
      driver,
      'This GSTIN’s check character does not match; check it against the registration certificate.',
    );
    assert.deepEqual(workspaceRows('SELECT COUNT(*) AS n FROM clients'), [{ n: 0 }]);
    await setValue(driver, await field(editor, 'GSTIN'), '27AAPFU0939F1ZV');
    await button(editor, 'Add Client').click();
    const [client] = await rowsWhen('SELECT id FROM clients', (rows) => rows.length === 1, 'the client');
    await rowsWhen(
      `SELECT value FROM app_settings WHERE key = 'clientTax:${client.id}'`,
      (rows) => rows[0]?.value === JSON.stringify({ business: true, pan: '', gstin: '27AAPFU0939F1ZV' }),
      "the client's GSTIN",
    );
    const profile = await waitForCss(driver, '.ws-clients__profile');
    await button(profile, 'Link existing matter').click();
    const picker = await waitForCss(driver, 'form[aria-label="Link existing matter"]');
    await button(picker, 'Link Matter').click();
    await toastText(driver, 'Matter linked to client');
    await rowsWhen(
      `SELECT client_id FROM matters WHERE id = '${matter.id}'`,
      (rows) => rows[0]?.client_id === client.id,
      'the matter linked',
    );

    // ---- Entries and the invoice ----
    let billing = await openView(driver, 'billing', '.ws-billing');
    const addEntry = async (description, type, quantity, rate, toast = 'Billing entry logged') => {
      const form = await billing.findElement(By.css('form[aria-label="Add billing entry"]'));
      await setValue(driver, await field(form, 'Description'), description);
      await setValue(driver, await field(form, 'Type'), type);
      await setValue(driver, await field(form, 'Quantity'), quantity);
      await setValue(driver, await field(form, 'Rate (INR)'), rate);
      await button(form, 'Add entry').click();
      await toastText(driver, toast);
    };
    await addEntry('Negative', 'Time', '1', '-100', 'Enter a description, positive quantity and valid rate');
    await addEntry('प्रमाणित प्रति हेतु आवेदन (Application for certified copy)', 'Time', '2.5', '4000');
    await addEntry('Drafting the complaint', 'FlatFee', '1', '25000');
    await addEntry('Court fee stamps', 'Expense', '1', '1500');
    await driver.wait(async () => (await billing.getText()).includes('under reverse charge'), 5000, 'the tax line');
    await button(billing, 'Create invoice').click();
    const number = `INV/${financialYear()}/0001`;
    await toastText(driver, `Invoice ${number} created from the uninvoiced entries`);
    const [invoice] = await rowsWhen(
      `SELECT id, invoice_number, tax_rate, total_billed, status FROM invoices WHERE matter_id = '${matter.id}'`,
      (rows) => rows.length === 1,
      'the invoice',
    );
    assert.deepEqual(
      { number: invoice.invoice_number, tax: invoice.tax_rate, total: invoice.total_billed, status: invoice.status },
      { number, tax: 0, total: 36500, status: 'Draft' },
    );
    await rowsWhen(
      `SELECT status FROM billing_entries WHERE matter_id = '${matter.id}'`,
      (rows) => rows.length === 3 && rows.every((row) => row.status === 'Billed'),
      'every entry billed',
    );
    // Nothing left to bill: a second invoice is refused and nothing is written.
    await button(billing, 'Create invoice').click();
    await toastText(driver, 'There are no uninvoiced entries');
    assert.deepEqual(workspaceRows('SELECT COUNT(*) AS n FROM invoices'), [{ n: 1 }]);

    // ---- The document ----
    await button(billing, `Preview invoice ${number}`).click();
    let preview = await waitForCss(driver, '.ws-invoice-dialog');
    await driver.wait(async () => (await preview.getText()).includes('Amount in words'), 5000, 'the preview');
    await screenshot(driver, 'billing-invoice-preview');
    // The client has no address yet: nothing is written, and the message says what to add.
    await button(preview, 'Save as PDF').click();
    await toastText(driver, 'Add Mehta Traders Pvt Ltd’s address in the client profile before saving the invoice.');
    await button(preview, 'Close').click();
    await button(await openView(driver, 'clients', '.ws-clients__profile'), 'Edit Profile').click();
    editor = await waitForCss(driver, '.ws-clients-dialog');
    await setValue(driver, await field(editor, 'Billing Address'), '4 MG Road, Pune 411001, महात्मा गांधी मार्ग');
    await button(editor, 'Save Changes').click();
    await toastText(driver, 'Client updated');
    await button(await openView(driver, 'billing', '.ws-billing'), `Preview invoice ${number}`).click();
    preview = await waitForCss(driver, '.ws-invoice-dialog');
    const pdfPath = path.join(home.home, 'invoices', 'invoice.pdf');
    const wordPath = path.join(home.home, 'invoices', 'invoice.docx');
    fs.mkdirSync(path.dirname(pdfPath), { recursive: true });
    await testHook(driver, { action: 'dialog-answer', answer: pdfPath });
    await button(preview, 'Save as PDF').click();
    await toastText(driver, 'Invoice saved as PDF');
    await testHook(driver, { action: 'dialog-answer', answer: wordPath });
    await button(preview, 'Save as Word').click();
    await toastText(driver, 'Invoice saved as a Word file');

    const pdf = squeeze(execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' }));
    const word = squeeze(
      execFileSync('unzip', ['-p', wordPath, 'word/document.xml'], { encoding: 'utf8' })
        .replace(/<\/w:p>/g, '\n')
        .replace(/<[^>]+>/g, '')
        .replace(/&amp;/g, '&'),
    );
    for (const [name, text] of [
      ['PDF', pdf],
      ['Word', word],
    ]) {
      for (const expected of FOUND_IN_BOTH(number)) assert.ok(text.includes(expected), `${name} lacks ${expected}`);
    }
    // The court fee stands apart from the taxable fees; Hindi is printed as typed, the rupee
    // sign as itself, and every face is embedded.
    assert.match(pdf, /Subtotal ₹ 35,000\.00/);
    for (const hindi of ['प्रमाणित प्रति हेतु आवेदन (Application for certified copy)', 'महात्मा गांधी मार्ग'])
      assert.ok(pdf.includes(hindi) && word.includes(hindi), `both files hold ${hindi}`);
    assert.ok(!pdf.includes('?'), pdf);
    const fonts = execFileSync('pdffonts', [pdfPath], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean);
    assert.ok(fonts.length > 1 && fonts.every((row) => / yes yes yes /.test(row)), fonts.join('\n'));
    savePdfPage(pdfPath, 'billing-invoice-pdf-hindi');
    await button(preview, 'Close').click();

    // ---- Status by action ----
    billing = await waitForCss(driver, '.ws-billing');
    await button(billing, `Mark ${number} sent`).click();
    await rowsWhen(
      `SELECT status FROM invoices WHERE id = '${invoice.id}'`,
      (rows) => rows[0]?.status === 'Sent',
      'sent',
    );
    await button(billing, `Void ${number}`).click();
    const confirm = await waitForCss(driver, '[role="alertdialog"]');
    await button(confirm, 'Void invoice').click();
    await rowsWhen(
      `SELECT status FROM invoices WHERE id = '${invoice.id}'`,
      (rows) => rows[0]?.status === 'Void',
      'void',
    );
    // A new invoice after the void takes the next number, never the void one's.
    await addEntry('Appearance', 'FlatFee', '1', '5000');
    await button(billing, 'Create invoice').click();
    await toastText(driver, `Invoice INV/${financialYear()}/0002 created from the uninvoiced entries`);
    assert.deepEqual(workspaceRows('SELECT series, last_serial FROM invoice_serials'), [
      { series: `INV/${financialYear()}/`, last_serial: 2 },
    ]);
    await screenshot(driver, 'billing-invoices');
  } finally {
    await app.stop();
  }

  // ---- After a restart: the profile and the client's tax details are read back ----
  const again = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = again;
    await openWorkspace(driver);
    await driver.findElement(By.css('.ws-profile__trigger')).click();
    await button(driver, 'Settings Control Center').click();
    const settings = await waitForCss(driver, '.ws-settings');
    for (const [label, value] of [
      ['Lawyer full name', 'Asha Kulkarni'],
      ['Chamber address', 'Chamber 12, Fort, Mumbai 400001'],
      ['Bank details for payment', 'HDFC Bank, Fort branch, A/c 50100012345678, IFSC HDFC0000060'],
    ]) {
      const input = await field(settings, label);
      await driver.wait(async () => (await input.getAttribute('value')) === value, 10000, `${label} read back`);
    }
    await button(settings, 'Close workstation settings').click();
    await button(
      await openView(driver, 'billing', '.ws-billing'),
      `Preview invoice INV/${financialYear()}/0002`,
    ).click();
    const preview = await waitForCss(driver, '.ws-invoice-dialog');
    await driver.wait(async () => (await preview.getText()).includes('Amount in words'), 5000, 'the preview');
    const shown = squeeze(await preview.getText());
    for (const expected of ['GSTIN: 27AAPFU0939F1ZV', '4 MG Road', 'IFSC HDFC0000060', 'under reverse charge'])
      assert.ok(shown.includes(expected), `the preview after a restart lacks ${expected}`);
  } finally {
    await again.stop();
  }
});
