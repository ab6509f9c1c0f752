// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import JSZip from 'jszip';
import { afterAll, describe, expect, it } from 'vitest';

import {
  invoiceBlocks,
  invoiceDocumentProblems,
  invoiceDocx,
  invoiceFileName,
  invoicePdf,
  type InvoiceDocumentInput,
} from './invoiceDocument';
import { invoiceTotals, type InvoiceRecord, type TaxMode } from './invoicing';

const folder = mkdtempSync(join(tmpdir(), 'invoice-document-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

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

function pdfText(bytes: Uint8Array, name: string): string {
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return squeeze(execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' }));
}

describe('the invoice document', () => {
  it('writes the same invoice to PDF and Word, read back with pdftotext and by unzipping', async () => {
    const blocks = invoiceBlocks(input('reverse'));
    const pdf = pdfText(invoicePdf(blocks), 'reverse.pdf');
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
        'Rs. 10,000.00',
        'GST on legal services is payable by the recipient under reverse charge',
        'Disbursements (not taxed)',
        'Court fee stamps',
        'Rs. 36,500.00',
        'Amount in words: Rupees Thirty-Six Thousand Five Hundred Only',
        'A/c 50100012345678, IFSC HDFC0000060',
        'Signature',
      ]) {
        expect(text).toContain(expected);
      }
      expect(text).not.toContain('GST @');
    }
    // The court fee stands apart from the fees: the fee subtotal leaves it out.
    expect(pdf).toMatch(/Subtotal\s+Rs\. 35,000\.00/);
  });

  it('shows forward-charge GST, payments and what is outstanding', async () => {
    const blocks = invoiceBlocks(input('forward', [{ date: '2027-01-02', amountPaise: 2000000 }]));
    const pdf = pdfText(invoicePdf(blocks), 'forward.pdf');
    for (const expected of [
      'TAX INVOICE',
      'GST @ 18% Rs. 6,300.00',
      'Total Rs. 42,800.00',
      'Outstanding Rs. 22,800.00',
      'Rupees Forty-Two Thousand Eight Hundred Only',
    ]) {
      expect(pdf).toContain(expected);
    }
    expect(pdf).not.toContain('reverse charge');
    expect(await docxText(await invoiceDocx(blocks))).toContain('Outstanding');
  });

  it('goes on to a second page when the lines do not fit on one', () => {
    const many = input('none');
    const line = many.record.totals.fees[0];
    many.record.totals.fees = Array.from({ length: 80 }, (_, i) => ({ ...line, description: `Hearing ${i + 1}` }));
    const pdf = invoicePdf(invoiceBlocks(many));
    const path = join(folder, 'long.pdf');
    writeFileSync(path, pdf);
    expect(execFileSync('pdfinfo', [path], { encoding: 'utf8' })).toMatch(/Pages:\s+[2-9]/);
    expect(pdfText(pdf, 'long2.pdf')).toContain('Hearing 80');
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
