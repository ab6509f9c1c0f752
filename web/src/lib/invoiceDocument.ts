// The invoice a client receives, laid out once as a list of blocks and written from that one
// layout three ways: the preview on screen, a PDF written here directly (A4, the PDF base
// fonts) and a Word file through the docx library the drafting pad uses. Amounts are written
// "Rs. 1,00,000.00" in both files: the PDF base fonts have no rupee sign.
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

// Advance widths (per 1000 of the size) of the base fonts for the characters of 32 to 126.
// prettier-ignore
const HELVETICA = [278,278,355,556,556,889,667,191,333,333,389,584,278,333,278,278,556,556,556,556,556,556,556,556,556,556,278,278,584,584,584,556,1015,667,667,722,722,667,611,778,722,278,500,667,556,833,722,778,667,778,722,667,611,722,667,944,667,667,611,278,278,278,469,556,333,556,556,500,556,556,278,556,556,222,222,500,222,833,556,556,556,556,333,500,278,556,500,722,500,500,500,334,260,334,584];
// prettier-ignore
const HELVETICA_BOLD = [278,333,474,556,556,889,722,238,333,333,389,584,278,333,278,278,556,556,556,556,556,556,556,556,556,556,333,333,584,584,584,611,975,722,722,722,722,667,611,778,722,278,556,722,611,833,722,778,667,778,722,667,611,722,667,944,667,667,611,333,278,333,584,556,333,556,611,556,611,556,333,611,611,278,278,556,278,889,611,611,611,611,389,556,333,611,556,778,556,556,500,389,280,389,584];

/** The text in the fonts' encoding: the few typographic marks mapped, anything else outside Latin-1 as "?". */
function winAnsi(text: string): number[] {
  const special: Record<string, number> = {
    '‘': 0x91,
    '’': 0x92,
    '“': 0x93,
    '”': 0x94,
    '–': 0x96,
    '—': 0x97,
    '•': 0x95,
  };
  const codes: number[] = [];
  for (const char of text.replace(/₹/g, 'Rs.')) {
    const code = char.codePointAt(0) ?? 63;
    if (special[char] !== undefined) codes.push(special[char]);
    else if (code === 0xd7) codes.push(0xd7);
    else if (code >= 32 && code <= 126) codes.push(code);
    else if (code >= 0xa0 && code <= 0xff) codes.push(code);
    else codes.push(63);
  }
  return codes;
}

function textWidth(text: string, size: number, bold: boolean): number {
  const widths = bold ? HELVETICA_BOLD : HELVETICA;
  return (
    winAnsi(text).reduce(
      (sum, code) => sum + (code >= 32 && code <= 126 ? widths[code - 32] : code === 0xd7 ? 584 : 556),
      0,
    ) *
    (size / 1000)
  );
}

function pdfString(text: string): string {
  return `(${winAnsi(text)
    .map((code) => {
      if (code === 0x28 || code === 0x29 || code === 0x5c) return `\\${String.fromCharCode(code)}`;
      return code >= 32 && code <= 126 ? String.fromCharCode(code) : `\\${code.toString(8).padStart(3, '0')}`;
    })
    .join('')})`;
}

/** Splits a text into lines no wider than `width` points, at blanks where it can. */
function wrap(text: string, width: number, size: number, bold: boolean): string[] {
  const lines: string[] = [];
  let current = '';
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const candidate = current ? `${current} ${word}` : word;
    if (textWidth(candidate, size, bold) <= width || !current) {
      current = candidate;
      continue;
    }
    lines.push(current);
    current = word;
  }
  if (current) lines.push(current);
  // A single word wider than the column is cut where it overflows.
  return lines.flatMap((line) => {
    const pieces: string[] = [];
    let rest = line;
    while (textWidth(rest, size, bold) > width && rest.length > 1) {
      let cut = rest.length - 1;
      while (cut > 1 && textWidth(rest.slice(0, cut), size, bold) > width) cut -= 1;
      pieces.push(rest.slice(0, cut));
      rest = rest.slice(cut);
    }
    pieces.push(rest);
    return pieces;
  });
}

const PAGE_WIDTH = 595.28;
const PAGE_HEIGHT = 841.89;
const MARGIN = 56;

/** The invoice as PDF bytes: A4 pages of text in Helvetica, tables ruled, written directly. */
export function invoicePdf(blocks: readonly InvoiceBlock[]): Uint8Array {
  const pages: string[][] = [[]];
  let y = PAGE_HEIGHT - MARGIN;
  const contentWidth = PAGE_WIDTH - 2 * MARGIN;
  const ensure = (height: number) => {
    if (y - height >= MARGIN) return;
    pages.push([]);
    y = PAGE_HEIGHT - MARGIN;
  };
  const ops = () => pages[pages.length - 1];
  const put = (text: string, x: number, size: number, bold: boolean) => {
    ops().push(`BT /${bold ? 'F2' : 'F1'} ${size} Tf ${x.toFixed(2)} ${y.toFixed(2)} Td ${pdfString(text)} Tj ET`);
  };
  const rule = () =>
    ops().push(`0.5 w ${MARGIN} ${(y + 3).toFixed(2)} m ${PAGE_WIDTH - MARGIN} ${(y + 3).toFixed(2)} l S`);

  for (const block of blocks) {
    switch (block.kind) {
      case 'title': {
        y -= 10;
        ensure(24);
        y -= 18;
        put(block.text, (PAGE_WIDTH - textWidth(block.text, 16, true)) / 2, 16, true);
        y -= 10;
        break;
      }
      case 'heading': {
        y -= 8;
        ensure(16);
        y -= 12;
        put(block.text, MARGIN, 11, true);
        y -= 4;
        break;
      }
      case 'text': {
        const size = block.size === 'large' ? 15 : block.size === 'small' ? 8.5 : 10;
        for (const line of block.lines.flatMap((l) => wrap(l, contentWidth, size, !!block.bold))) {
          ensure(size + 4);
          y -= size + 3;
          put(line, MARGIN, size, !!block.bold);
        }
        y -= 4;
        break;
      }
      case 'table': {
        const xs: number[] = [];
        let x = MARGIN;
        for (const w of block.widths) {
          xs.push(x);
          x += w * contentWidth;
        }
        const row = (cells: string[], bold: boolean) => {
          const wrapped = cells.map((cell, i) => wrap(cell, block.widths[i] * contentWidth - 6, 9, bold));
          const height = Math.max(1, ...wrapped.map((w) => w.length)) * 12;
          ensure(height + 4);
          const top = y;
          wrapped.forEach((lines, i) => {
            y = top;
            for (const line of lines) {
              y -= 12;
              const right = xs[i] + block.widths[i] * contentWidth - 2;
              put(line, block.align[i] === 'right' ? right - textWidth(line, 9, bold) : xs[i] + 2, 9, bold);
            }
          });
          // The rule runs below the descenders of the row's last line.
          y = top - height - 4;
          rule();
          y -= 2;
        };
        row(block.head, true);
        for (const cells of block.rows) row(cells, false);
        y -= 2;
        break;
      }
      case 'totals': {
        for (const total of block.rows) {
          ensure(16);
          y -= 14;
          const bold = !!total.bold;
          put(total.label, MARGIN + contentWidth * 0.55, 10, bold);
          put(total.value, PAGE_WIDTH - MARGIN - 2 - textWidth(total.value, 10, bold), 10, bold);
        }
        y -= 4;
        break;
      }
      case 'signature': {
        y -= 24;
        ensure(block.lines.length * 14 + 4);
        for (const line of block.lines) {
          y -= 14;
          if (line) put(line, PAGE_WIDTH - MARGIN - textWidth(line, 10, false), 10, false);
        }
        break;
      }
    }
  }

  // Objects: 1 catalog, 2 page tree, 3 and 4 fonts, then a page and its contents for each page.
  const objects: string[] = [];
  const pageIds = pages.map((_, i) => 5 + i * 2);
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pages.length} >>`;
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';
  objects[4] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>';
  pages.forEach((content, i) => {
    const stream = content.join('\n');
    objects[pageIds[i]] =
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}] ` +
      `/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents ${pageIds[i] + 1} 0 R >>`;
    // The content is ASCII (every other byte is written as an octal escape), so its length in
    // characters is its length in bytes.
    objects[pageIds[i] + 1] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  });
  let out = '%PDF-1.4\n%\u00e2\u00e3\u00cf\u00d3\n';
  const offsets: number[] = [];
  for (let id = 1; id < objects.length; id += 1) {
    offsets[id] = out.length;
    out += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id += 1) out += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  // One byte per character: the header's four marks are Latin-1.
  return Uint8Array.from(out, (char) => char.charCodeAt(0));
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
