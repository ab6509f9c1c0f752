// The invoice a client receives, laid out once as a list of blocks and written from that one
// layout three ways: the preview on screen, the layout form the host's document writer turns
// into the PDF (every script of a client's name or address in a face that has it, amounts with
// the rupee sign), and a Word file through the docx library the drafting pad uses.
import { layoutDate, type LayoutBlock, type LayoutDocument, type LayoutParagraph } from './documentLayout';
import { numericDate } from './dates';
import { loadDocx } from './drafting/docxExport';
import {
  REVERSE_CHARGE_TEXT,
  documentRupees,
  outstandingPaise,
  paidPaise,
  rupeesInWords,
  type InvoiceLine,
  type InvoiceRecord,
} from './invoicing';

export interface AdvocateProfile {
  name: string;
  enrolment: string;
  address: string;
  pan: string;
  gstin: string;
  bankDetails: string;
}

export interface InvoiceParty {
  name: string;
  address: string;
  pan: string;
  gstin: string;
}

export interface InvoiceDocumentInput {
  advocate: AdvocateProfile;
  client: InvoiceParty;
  matter: { name: string; caseNumber: string; court: string };
  invoice: { number: string; issueDate: string; dueDate: string; status: string };
  record: InvoiceRecord;
  /** The body face the lawyer chose for documents; the writer's own when empty. */
  font?: string;
}

export type Align = 'left' | 'right';
export type InvoiceBlock =
  | { kind: 'title'; text: string }
  | { kind: 'text'; lines: string[]; bold?: boolean; size?: 'large' | 'normal' | 'small' }
  | { kind: 'heading'; text: string }
  | { kind: 'table'; head: string[]; rows: string[][]; widths: number[]; align: Align[] }
  | { kind: 'totals'; rows: { label: string; value: string; bold?: boolean }[] }
  | { kind: 'signature'; lines: string[] };

const nonEmpty = (lines: string[]) => lines.filter((line) => line.trim() !== '');
const addressLines = (address: string) =>
  address
    .split(/\r?\n|,\s*(?=\S)/)
    .map((l) => l.trim())
    .filter(Boolean);

/** What is missing before the document can be written; empty when nothing is. */
export function invoiceDocumentProblems(input: InvoiceDocumentInput): string[] {
  const problems: string[] = [];
  if (!input.advocate.name.trim()) problems.push('Add your name in Settings, Profile before saving an invoice.');
  if (!input.client.name.trim()) problems.push('This invoice’s matter has no client; link a client first.');
  else if (!input.client.address.trim()) {
    problems.push(`Add ${input.client.name}’s address in the client profile before saving the invoice.`);
  }
  return problems;
}

function quantityText(line: InvoiceLine): string {
  if (line.entryType === 'FlatFee') return 'Fixed';
  const unit = line.entryType === 'Time' ? ' h' : '';
  return `${line.quantity}${unit} × ${documentRupees(line.ratePaise)}`;
}

const dateText = (value: string) => numericDate(value) ?? value;

/** The invoice as blocks, in the order every writer follows. */
export function invoiceBlocks(input: InvoiceDocumentInput): InvoiceBlock[] {
  const { advocate, client, matter, invoice, record } = input;
  const totals = record.totals;
  const blocks: InvoiceBlock[] = [
    { kind: 'text', lines: [advocate.name], bold: true, size: 'large' },
    {
      kind: 'text',
      lines: nonEmpty([
        advocate.enrolment ? `Advocate, Enrolment No. ${advocate.enrolment}` : 'Advocate',
        ...addressLines(advocate.address),
        [advocate.pan && `PAN: ${advocate.pan}`, advocate.gstin && `GSTIN: ${advocate.gstin}`]
          .filter(Boolean)
          .join('    '),
      ]),
    },
    { kind: 'title', text: totals.taxMode === 'forward' ? 'TAX INVOICE' : 'INVOICE' },
    {
      kind: 'text',
      lines: [
        `Invoice No.: ${invoice.number}`,
        `Invoice date: ${dateText(invoice.issueDate)}`,
        `Due date: ${dateText(invoice.dueDate)}`,
      ],
    },
    { kind: 'heading', text: 'Bill to' },
    {
      kind: 'text',
      lines: nonEmpty([
        client.name,
        ...addressLines(client.address),
        client.pan && `PAN: ${client.pan}`,
        client.gstin && `GSTIN: ${client.gstin}`,
      ]),
    },
    {
      kind: 'text',
      lines: nonEmpty([
        `Matter: ${matter.name}`,
        matter.caseNumber && `Case No.: ${matter.caseNumber}`,
        matter.court && `Court: ${matter.court}`,
      ]),
    },
    { kind: 'heading', text: 'Professional fees' },
    {
      kind: 'table',
      head: ['Date', 'Description', 'Hours × rate', 'Amount'],
      rows: totals.fees.map((line) => [
        dateText(line.date),
        line.description,
        quantityText(line),
        documentRupees(line.amountPaise),
      ]),
      widths: [0.14, 0.46, 0.2, 0.2],
      align: ['left', 'left', 'left', 'right'],
    },
  ];
  const feeRows: { label: string; value: string; bold?: boolean }[] = [
    { label: 'Subtotal', value: documentRupees(totals.feeSubtotalPaise) },
  ];
  if (totals.discountPaise > 0) {
    feeRows.push({ label: 'Discount', value: `- ${documentRupees(totals.discountPaise)}` });
    feeRows.push({ label: 'Fees after discount', value: documentRupees(totals.taxablePaise) });
  }
  if (totals.taxMode === 'forward') {
    feeRows.push({ label: `GST @ ${totals.taxRate}%`, value: documentRupees(totals.taxPaise) });
  }
  blocks.push({ kind: 'totals', rows: feeRows });
  if (totals.taxMode === 'reverse') blocks.push({ kind: 'text', lines: [REVERSE_CHARGE_TEXT], bold: true });
  if (totals.disbursements.length > 0) {
    blocks.push(
      { kind: 'heading', text: 'Disbursements (not taxed)' },
      {
        kind: 'table',
        head: ['Date', 'Description', 'Amount'],
        rows: totals.disbursements.map((line) => [
          dateText(line.date),
          line.description,
          documentRupees(line.amountPaise),
        ]),
        widths: [0.14, 0.66, 0.2],
        align: ['left', 'left', 'right'],
      },
      { kind: 'totals', rows: [{ label: 'Disbursements', value: documentRupees(totals.disbursementsPaise) }] },
    );
  }
  const totalRows = [{ label: 'Total', value: documentRupees(totals.totalPaise), bold: true }];
  if (record.payments.length > 0) {
    totalRows.push(
      { label: 'Paid', value: documentRupees(paidPaise(record)), bold: false },
      { label: 'Outstanding', value: documentRupees(outstandingPaise(record)), bold: true },
    );
  }
  blocks.push(
    { kind: 'totals', rows: totalRows },
    { kind: 'text', lines: [`Amount in words: ${rupeesInWords(totals.totalPaise)}`], bold: true },
  );
  if (invoice.status === 'Void') blocks.push({ kind: 'text', lines: ['This invoice is void.'], bold: true });
  const bank = nonEmpty(advocate.bankDetails.split(/\r?\n/));
  if (bank.length > 0) {
    blocks.push({ kind: 'heading', text: 'Bank details for payment' }, { kind: 'text', lines: bank });
  }
  blocks.push({
    kind: 'signature',
    lines: [`For ${advocate.name}`, '', '______________________________', 'Signature'],
  });
  return blocks;
}

/** "INV-2026-27-0001.pdf": the number with each run of other characters as one "-". */
export function invoiceFileName(number: string, extension: 'pdf' | 'docx'): string {
  return `${number.replace(/[^A-Za-z0-9._-]+/g, '-') || 'invoice'}.${extension}`;
}

// ---- PDF ----

// Sizes and spacing in points, as the Word file has them (its half-points and twips halved and
// divided by twenty).
const TEXT_SIZE: Record<'large' | 'normal' | 'small', number> = { large: 15, normal: 10, small: 8.5 };
const CELL_SIZE = 9;
const CELL_PADDING = 2.5;

const para = (text: string, options: Partial<LayoutParagraph> & { bold?: boolean } = {}): LayoutParagraph => {
  const { bold, ...layout } = options;
  return { size: TEXT_SIZE.normal, after: 0, ...layout, runs: [{ text, ...(bold ? { bold: true } : {}) }] };
};

function pdfBlocks(block: InvoiceBlock): LayoutBlock[] {
  switch (block.kind) {
    case 'title':
      return [para(block.text, { bold: true, size: 16, align: 'center', before: 6, after: 10 })];
    case 'heading':
      return [para(block.text, { bold: true, size: 11, before: 8, after: 4, keep_with_next: true })];
    case 'text':
      return block.lines.map((line, i) =>
        para(line, {
          bold: block.bold,
          size: TEXT_SIZE[block.size ?? 'normal'],
          after: i === block.lines.length - 1 ? 6 : 0,
        }),
      );
    case 'table': {
      const row = (cells: string[], bold: boolean) => ({
        cells: cells.map((text, i) => ({
          blocks: [para(text, { bold, size: CELL_SIZE, align: block.align[i] === 'right' ? 'right' : 'left' })],
        })),
      });
      return [
        {
          kind: 'table',
          widths: block.widths,
          borders: 'rows',
          padding: CELL_PADDING,
          rows: [{ header: true, ...row(block.head, true) }, ...block.rows.map((cells) => row(cells, false))],
        },
      ];
    }
    case 'totals':
      return [
        {
          kind: 'table',
          widths: [0.55, 0.25, 0.2],
          borders: 'none',
          padding: CELL_PADDING,
          rows: block.rows.map((total) => ({
            cells: [
              { blocks: [para('')] },
              { blocks: [para(total.label, { bold: total.bold })] },
              { blocks: [para(total.value, { bold: total.bold, align: 'right' })] },
            ],
          })),
        },
      ];
    case 'signature':
      // The signature block stays on one page.
      return block.lines.map((line, i) =>
        para(line, { align: 'right', before: i === 0 ? 18 : 0, keep_with_next: i < block.lines.length - 1 }),
      );
  }
}

/**
 * The invoice as the host's document writer takes it: its blocks on A4 with 2 cm margins, the
 * invoice's number above each page and the page's number below, dated the day it was issued.
 */
export function invoicePdfDocument(blocks: readonly InvoiceBlock[], input: InvoiceDocumentInput): LayoutDocument {
  const created = layoutDate(input.invoice.issueDate);
  return {
    title: `Invoice ${input.invoice.number}`,
    ...(input.advocate.name ? { author: input.advocate.name } : {}),
    ...(created ? { created } : {}),
    ...(input.font ? { font: input.font } : {}),
    page: { size: 'A4', line_spacing: 1, margins: { top: 56, right: 56, bottom: 56, left: 56 } },
    header: { right: `Invoice ${input.invoice.number}`, size: 8 },
    footer: { center: 'Page {page} of {pages}', size: 8 },
    blocks: blocks.flatMap(pdfBlocks),
  };
}

// ---- Word ----

const WORD_FONT = 'Arial';

/** The invoice as DOCX bytes through the docx library, block for block as the PDF. */
export async function invoiceDocx(blocks: readonly InvoiceBlock[]): Promise<Uint8Array> {
  const docx = await loadDocx();
  const run = (text: string, options: { bold?: boolean; size?: number } = {}) =>
    new docx.TextRun({ text, bold: options.bold, size: options.size ?? 20, font: WORD_FONT });
  const paragraph = (
    text: string,
    options: { bold?: boolean; size?: number; align?: 'left' | 'right' | 'center'; after?: number } = {},
  ) =>
    new docx.Paragraph({
      alignment:
        options.align === 'right'
          ? docx.AlignmentType.RIGHT
          : options.align === 'center'
            ? docx.AlignmentType.CENTER
            : docx.AlignmentType.LEFT,
      spacing: { after: options.after ?? 0 },
      children: [run(text, options)],
    });
  const noBorder = { style: docx.BorderStyle.NONE, size: 0, color: 'FFFFFF' };
  const rule = { style: docx.BorderStyle.SINGLE, size: 4, color: '000000' };
  const children: (InstanceType<typeof docx.Paragraph> | InstanceType<typeof docx.Table>)[] = [];
  for (const block of blocks) {
    switch (block.kind) {
      case 'title':
        children.push(paragraph(block.text, { bold: true, size: 32, align: 'center', after: 200 }));
        break;
      case 'heading':
        children.push(paragraph(block.text, { bold: true, size: 22, after: 80 }));
        break;
      case 'text': {
        const size = block.size === 'large' ? 30 : block.size === 'small' ? 17 : 20;
        block.lines.forEach((line, i) =>
          children.push(paragraph(line, { bold: block.bold, size, after: i === block.lines.length - 1 ? 120 : 0 })),
        );
        break;
      }
      case 'table': {
        const cell = (text: string, i: number, bold: boolean) =>
          new docx.TableCell({
            width: { size: Math.round(block.widths[i] * 100), type: docx.WidthType.PERCENTAGE },
            borders: { top: noBorder, left: noBorder, right: noBorder, bottom: rule },
            children: [paragraph(text, { bold, size: 18, align: block.align[i] })],
          });
        children.push(
          new docx.Table({
            width: { size: 100, type: docx.WidthType.PERCENTAGE },
            rows: [
              new docx.TableRow({ tableHeader: true, children: block.head.map((text, i) => cell(text, i, true)) }),
              ...block.rows.map(
                (cells) => new docx.TableRow({ children: cells.map((text, i) => cell(text, i, false)) }),
              ),
            ],
          }),
          paragraph('', { after: 80 }),
        );
        break;
      }
      case 'totals': {
        const none = { top: noBorder, left: noBorder, right: noBorder, bottom: noBorder };
        children.push(
          new docx.Table({
            width: { size: 100, type: docx.WidthType.PERCENTAGE },
            rows: block.rows.map(
              (total) =>
                new docx.TableRow({
                  children: [
                    new docx.TableCell({
                      width: { size: 55, type: docx.WidthType.PERCENTAGE },
                      borders: none,
                      children: [paragraph('')],
                    }),
                    new docx.TableCell({
                      width: { size: 25, type: docx.WidthType.PERCENTAGE },
                      borders: none,
                      children: [paragraph(total.label, { bold: total.bold })],
                    }),
                    new docx.TableCell({
                      width: { size: 20, type: docx.WidthType.PERCENTAGE },
                      borders: none,
                      children: [paragraph(total.value, { bold: total.bold, align: 'right' })],
                    }),
                  ],
                }),
            ),
          }),
          paragraph('', { after: 80 }),
        );
        break;
      }
      case 'signature':
        children.push(paragraph('', { after: 240 }), ...block.lines.map((line) => paragraph(line, { align: 'right' })));
        break;
    }
  }
  const document = new docx.Document({
    styles: { default: { document: { run: { font: WORD_FONT, size: 20 } } } },
    sections: [
      {
        properties: {
          page: {
            size: { width: 11906, height: 16838, orientation: docx.PageOrientation.PORTRAIT },
            margin: { top: 1134, bottom: 1134, left: 1134, right: 1134 },
          },
        },
        children,
      },
    ],
  });
  return new Uint8Array(await docx.Packer.toArrayBuffer(document));
}
