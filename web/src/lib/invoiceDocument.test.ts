// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import JSZip from 'jszip';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { Runner } from '../test/repositoryRunner';
import {
  invoiceBlocks,
  invoiceDocumentProblems,
  invoiceDocx,
  invoiceFileName,
  invoicePdfDocument,
  type InvoiceDocumentInput,
} from './invoiceDocument';
import { invoiceTotals, type InvoiceRecord, type TaxMode } from './invoicing';

// The PDF is the host's: each test's layout goes through the headless runner's
// export_invoice_pdf, with the path granted as the save dialog grants it.
const folder = mkdtempSync(join(tmpdir(), 'invoice-document-'));
let runner: Runner;
beforeAll(async () => {
  mkdirSync(join(folder, 'home'));
  runner = new Runner(join(folder, 'home'));
  await runner.call('allow_workspace_path', { path: folder });
});
afterAll(() => {
  runner?.close();
  rmSync(folder, { recursive: true, force: true });
});

/** The invoice's PDF as the host writes it, and the host's answer. */
async function invoicePdf(input: InvoiceDocumentInput, name: string) {
  const path = join(folder, name);
  await runner.grantSave(path);
  const answer = await runner.call('export_invoice_pdf', {
    path,
    document: invoicePdfDocument(invoiceBlocks(input), input),
  });
  if (!('ok' in answer)) throw new Error(JSON.stringify(answer));
  return { path, answer: answer.ok as { pages: number; unprinted: { message: string }[] } };
}

function input(taxMode: TaxMode, payments: InvoiceRecord['payments'] = []): InvoiceDocumentInput {
  const totals = invoiceTotals(
    [
      {
        date: '2026-12-01',
        description: 'Conference with client (Sec. 138 notice)',
        entryType: 'Time',
        quantity: 2.5,
        rate: 4000,
      },
      { date: '2026-12-02', description: 'Drafting the complaint', entryType: 'FlatFee', quantity: 1, rate: 25000 },
      { date: '2026-12-03', description: 'Court fee stamps', entryType: 'Expense', quantity: 1, rate: 1500 },
    ],
    { discount: 0, taxMode, taxRate: 18 },
  );
  if ('error' in totals) throw new Error(totals.error);
  return {
    advocate: {
      name: 'Asha Kulkarni',
      enrolment: 'MAH/1234/2010',
      address: 'Chamber 12, Fort\nMumbai 400001',
      pan: 'ABCPK1234F',
      gstin: taxMode === 'forward' ? '27ABCPK1234F1Z5' : '',
      bankDetails: 'HDFC Bank, Fort branch\nA/c 50100012345678, IFSC HDFC0000060',
    },
    client: {
      name: 'Mehta Traders Pvt Ltd',
      address: '4 MG Road, Pune 411001',
      pan: 'AAPFU0939F',
      gstin: '27AAPFU0939F1ZV',
    },
    matter: { name: 'Mehta Traders v. Rao', caseNumber: 'CC 4521/2026', court: 'JMFC Pune' },
    invoice: { number: 'INV/2026-27/0001', issueDate: '2026-12-17', dueDate: '2027-01-16', status: 'Sent' },
    record: { version: 1, clientId: 'c1', totals, payments },
  };
}

const squeeze = (text: string) => text.replace(/\s+/g, ' ');

async function docxText(bytes: Uint8Array): Promise<string> {
  const zip = await JSZip.loadAsync(bytes);
  const xml = (await zip.file('word/document.xml')?.async('string')) ?? '';
  return squeeze(
    xml
      .replace(/<\/w:p>/g, '\n')
      .replace(/<[^>]+>/g, '')
      .replace(/&amp;/g, '&'),
  );
}

const pdfText = (path: string) => squeeze(execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' }));

describe('the invoice document', () => {
  it('writes the same invoice to PDF and Word, read back with pdftotext and by unzipping', async () => {
    const blocks = invoiceBlocks(input('reverse'));
    const pdf = pdfText((await invoicePdf(input('reverse'), 'reverse.pdf')).path);
    const word = await docxText(await invoiceDocx(blocks));
    for (const text of [pdf, word]) {
      for (const expected of [
        'Asha Kulkarni',
        'Enrolment No. MAH/1234/2010',
        'Invoice No.: INV/2026-27/0001',
        'Invoice date: 17/12/2026',
        'Due date: 16/01/2027',
        'GSTIN: 27AAPFU0939F1ZV',
        'Case No.: CC 4521/2026',
        'Conference with client (Sec. 138 notice)',
        '₹ 10,000.00',
        'GST on legal services is payable by the recipient under reverse charge',
        'Disbursements (not taxed)',
        'Court fee stamps',
        '₹ 36,500.00',
        'Amount in words: Rupees Thirty-Six Thousand Five Hundred Only',
        'A/c 50100012345678, IFSC HDFC0000060',
        'Signature',
      ]) {
        expect(text).toContain(expected);
      }
      expect(text).not.toContain('GST @');
    }
    // The court fee stands apart from the fees: the fee subtotal leaves it out.
    expect(pdf).toMatch(/Subtotal\s+₹ 35,000\.00/);
    expect(pdf).toContain('Page 1 of 1');
  });

  it('prints a Hindi client, matter and description as written, in a face that has them', async () => {
    const hindi = input('reverse');
    hindi.client.name = 'मेहता ट्रेडर्स प्राइवेट लिमिटेड';
    hindi.client.address = 'महात्मा गांधी मार्ग, पुणे 411001';
    hindi.record.totals.fees[0].description = 'प्रमाणित प्रति हेतु आवेदन (Application for certified copy)';
    const { path, answer } = await invoicePdf(hindi, 'hindi.pdf');
    expect(answer.unprinted).toEqual([]);
    const text = pdfText(path);
    for (const expected of [
      'मेहता ट्रेडर्स प्राइवेट लिमिटेड',
      'महात्मा गांधी मार्ग',
      'प्रमाणित प्रति हेतु आवेदन (Application for certified copy)',
      '₹ 36,500.00',
    ])
      expect(text).toContain(expected);
    expect(text).not.toContain('?');
    const fonts = execFileSync('pdffonts', [path], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean);
    expect(fonts.length).toBeGreaterThan(1);
    for (const row of fonts) expect(row).toMatch(/ yes yes yes /);
  });

  it('shows forward-charge GST, payments and what is outstanding', async () => {
    const forward = input('forward', [{ date: '2027-01-02', amountPaise: 2000000 }]);
    const blocks = invoiceBlocks(forward);
    const pdf = pdfText((await invoicePdf(forward, 'forward.pdf')).path);
    for (const expected of [
      'TAX INVOICE',
      'GST @ 18% ₹ 6,300.00',
      'Total ₹ 42,800.00',
      'Outstanding ₹ 22,800.00',
      'Rupees Forty-Two Thousand Eight Hundred Only',
    ]) {
      expect(pdf).toContain(expected);
    }
    expect(pdf).not.toContain('reverse charge');
    expect(await docxText(await invoiceDocx(blocks))).toContain('Outstanding');
  });

  it('goes on to a second page when the lines do not fit on one, the table head again on top', async () => {
    const many = input('none');
    const line = many.record.totals.fees[0];
    many.record.totals.fees = Array.from({ length: 80 }, (_, i) => ({ ...line, description: `Hearing ${i + 1}` }));
    const { path, answer } = await invoicePdf(many, 'long.pdf');
    expect(answer.pages).toBeGreaterThan(1);
    expect(execFileSync('pdfinfo', [path], { encoding: 'utf8' })).toContain(`Pages:           ${answer.pages}`);
    const second = squeeze(execFileSync('pdftotext', ['-f', '2', '-l', '2', path, '-'], { encoding: 'utf8' }));
    expect(second).toContain('Hours × rate');
    expect(second).toContain(`Page 2 of ${answer.pages}`);
    expect(pdfText(path)).toContain('Hearing 80');
  });

  it('names what is missing before saving, and a file name from the number', () => {
    const missing = input('reverse');
    missing.client.address = ' ';
    expect(invoiceDocumentProblems(missing)).toEqual([
      'Add Mehta Traders Pvt Ltd’s address in the client profile before saving the invoice.',
    ]);
    expect(invoiceDocumentProblems(input('reverse'))).toEqual([]);
    expect(invoiceFileName('INV/2026-27/0001', 'pdf')).toBe('INV-2026-27-0001.pdf');
  });
});
