// The pad's Word export: the draft as a DOCX with the heading block of its document type, the
// body, the closing block and the non-controlled watermark, written through the host's export
// command (or downloaded outside the host). The docx library is loaded on first use, in a chunk
// of its own, so the start of the application never pays for it.
import type { IParagraphOptions, IRunOptions, Paragraph as DocxParagraph, Table as DocxTable } from 'docx';

import { saveFileDialog, writeBinaryFile } from '../desktopBridge';
import { hasHostBridge } from '../desktop/transport';
import {
  EXPORT_REFUSALS,
  draftFileName,
  isCourtFormattedDraft,
  requireNonControlled,
  type DraftExportPayload,
} from './draftExport';

type Docx = typeof import('docx');

export interface DocxExportModel extends DraftExportPayload {
  showToast: (message: string, type?: 'success' | 'error' | 'info' | 'warning') => void;
  /** A replacement writer for the chosen path (the controlled export's). */
  authorizeControlled?: (bytes: Uint8Array, path: string) => Promise<{ ok: boolean; error?: string }>;
}

export const DOCX_WATERMARK = 'NON-CONTROLLED DRAFT - NOT VERIFIED OR COURT-READY';
export const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const DOCX_DIALOG = Object.freeze({
  title: 'Save Draft Document',
  filters: [{ name: 'Word Document', extensions: ['docx'] }],
});
const FONT = 'Times New Roman';

let loading: Promise<Docx> | null = null;
export function loadDocx(): Promise<Docx> {
  loading ??= import('docx').catch((error) => {
    loading = null;
    throw error;
  });
  return loading;
}

// ---- the body, read from the sanitized draft ----

interface Run {
  text: string;
  bold?: boolean;
  italics?: boolean;
  underline?: boolean;
}
interface Piece {
  kind: 'piece';
  runs: Run[];
  /** A bullet at this level. */
  bullet?: number;
  /** A numbered item's "n. ". */
  prefix?: string;
  /** The alignment the lawyer set on the paragraph; body text is justified otherwise. */
  align?: Alignment;
}
type Alignment = 'left' | 'center' | 'right' | 'both';
const ALIGNMENTS: Record<string, Alignment> = { left: 'left', center: 'center', right: 'right', justify: 'both' };

/** A paragraph's own text-align (the editor writes it as a style; old drafts as an attribute). */
function alignmentOf(element: Element): Alignment | undefined {
  const styled = /(?:^|;)\s*text-align\s*:\s*([a-z]+)/i.exec(element.getAttribute('style') ?? '')?.[1];
  return ALIGNMENTS[(styled ?? element.getAttribute('align') ?? '').toLowerCase()];
}
interface TableBlock {
  kind: 'table';
  rows: { header: boolean; pieces: Piece[] }[][];
}
type Block = Piece | TableBlock;

const PARAGRAPH_LIKE = new Set(['p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre']);
const HEADING = /^h[1-6]$/;
const BULLET_MARK = /^[-•–]\s*/;
// Read for their text only, never shown: what the draft filter drops with its content is
// dropped here too.
const SKIPPED = new Set([
  'script',
  'style',
  'template',
  'iframe',
  'object',
  'svg',
  'math',
  'form',
  'noscript',
  'head',
  'title',
]);

class BodyReader {
  readonly blocks: Block[] = [];
  private current: Piece | null = null;

  private piece(): Piece {
    this.current ??= { kind: 'piece', runs: [] };
    return this.current;
  }

  /** Ends the piece being filled; an empty one only when `keepEmpty`. */
  private close(keepEmpty: boolean): void {
    const piece = this.current;
    this.current = null;
    if (!piece) {
      if (keepEmpty) this.blocks.push({ kind: 'piece', runs: [] });
      return;
    }
    if (keepEmpty || piece.runs.some((run) => run.text.trim())) this.blocks.push(piece);
  }

  read(nodes: readonly Node[], format: Omit<Run, 'text'> = {}): void {
    for (const node of nodes) this.node(node, format);
    this.close(false);
  }

  private node(node: Node, format: Omit<Run, 'text'>): void {
    if (node.nodeType === 3) {
      const text = (node.nodeValue ?? '').replace(/[ \t\n\r\f]+/g, ' ');
      if (text) this.piece().runs.push({ text, ...format });
      return;
    }
    if (node.nodeType !== 1) return;
    const element = node as Element;
    const name = element.localName;
    if (SKIPPED.has(name)) return;
    const children = Array.from(element.childNodes);
    if (name === 'br') {
      const align = this.current?.align;
      this.close(true);
      // A line break ends its line; the paragraph's end adds no further empty one.
      this.current = { kind: 'piece', runs: [], ...(align ? { align } : {}) };
      return;
    }
    if (name === 'hr') {
      this.close(false);
      this.blocks.push({ kind: 'piece', runs: [] });
      return;
    }
    if (PARAGRAPH_LIKE.has(name)) {
      this.close(false);
      const before = this.blocks.length;
      const inner = HEADING.test(name) ? { ...format, bold: true } : format;
      const align = alignmentOf(element);
      if (align) this.current = { kind: 'piece', runs: [], align };
      for (const child of children) this.node(child, inner);
      this.close(this.blocks.length === before);
      return;
    }
    if (name === 'ul' || name === 'ol') {
      this.close(false);
      this.list(element, 0);
      return;
    }
    if (name === 'table') {
      this.close(false);
      this.blocks.push(this.table(element));
      return;
    }
    const inner = {
      ...format,
      ...(name === 'strong' || name === 'b' ? { bold: true } : {}),
      ...(name === 'em' || name === 'i' ? { italics: true } : {}),
      ...(name === 'u' ? { underline: true } : {}),
    };
    for (const child of children) this.node(child, inner);
  }

  private list(list: Element, level: number): void {
    let number = 0;
    for (const item of Array.from(list.children)) {
      if (item.localName !== 'li') continue;
      number += 1;
      const marked: Piece = {
        kind: 'piece',
        runs: [],
        ...(list.localName === 'ol' ? { prefix: `${number}. ` } : { bullet: level }),
      };
      this.current = marked;
      for (const child of Array.from(item.childNodes)) {
        if (child.nodeType === 1 && ((child as Element).localName === 'ul' || (child as Element).localName === 'ol')) {
          this.close(this.current === marked);
          this.list(child as Element, level + 1);
        } else {
          this.node(child, {});
        }
      }
      this.close(this.current === marked);
    }
  }

  private table(table: Element): TableBlock {
    const rows: TableBlock['rows'] = [];
    for (const row of Array.from(table.querySelectorAll('tr'))) {
      if (row.closest('table') !== table) continue;
      const cells = Array.from(row.children).filter((cell) => cell.localName === 'td' || cell.localName === 'th');
      if (cells.length === 0) continue;
      rows.push(
        cells.map((cell) => {
          const reader = new BodyReader();
          reader.read(Array.from(cell.childNodes), cell.localName === 'th' ? { bold: true } : {});
          const pieces = reader.blocks.filter((block): block is Piece => block.kind === 'piece');
          return { header: cell.localName === 'th', pieces };
        }),
      );
    }
    return { kind: 'table', rows };
  }
}

/** Leading and trailing spaces of the piece go, and a typed bullet mark becomes a bullet. */
function settle(piece: Piece): Piece {
  const runs = piece.runs.map((run) => ({ ...run }));
  while (runs.length && !runs[0].text.trim()) runs.shift();
  while (runs.length && !runs[runs.length - 1].text.trim()) runs.pop();
  if (runs.length === 0) return { ...piece, runs };
  runs[0].text = runs[0].text.replace(/^\s+/, '');
  runs[runs.length - 1].text = runs[runs.length - 1].text.replace(/\s+$/, '');
  if (piece.bullet === undefined && piece.prefix === undefined && BULLET_MARK.test(runs[0].text)) {
    runs[0].text = runs[0].text.replace(BULLET_MARK, '');
    if (!runs[0].text) runs.shift();
    return { ...piece, runs, bullet: 0 };
  }
  if (piece.prefix) runs.unshift({ text: piece.prefix });
  return { ...piece, runs };
}

/**
 * The body's paragraphs and tables. The draft is parsed in an inert document (nothing in it
 * loads or runs) and only its text and a few formatting elements are read, so it is not passed
 * through the draft filter a second time: at 1.5 MB that pass costs more than the document.
 */
export function draftBodyBlocks(html: string): Block[] {
  const reader = new BodyReader();
  const parsed = new DOMParser().parseFromString(`<!doctype html><body>${String(html ?? '')}`, 'text/html');
  reader.read(Array.from(parsed.body.childNodes));
  return reader.blocks.map((block) =>
    block.kind === 'piece'
      ? settle(block)
      : {
          ...block,
          rows: block.rows.map((cells) => cells.map((cell) => ({ ...cell, pieces: cell.pieces.map(settle) }))),
        },
  );
}

// ---- the document ----

interface Layout {
  align?: 'left' | 'center' | 'right' | 'both';
  size?: number;
  bold?: boolean;
  italics?: boolean;
  underline?: boolean;
  before?: number;
  after?: number;
}

const text = (value: unknown) => String(value ?? '').trim();
const or = (value: unknown, fallback: string) => text(value) || fallback;

function builder(docx: Docx) {
  const ALIGN = {
    left: docx.AlignmentType.LEFT,
    center: docx.AlignmentType.CENTER,
    right: docx.AlignmentType.RIGHT,
    both: docx.AlignmentType.JUSTIFIED,
  };
  const run = (content: string, layout: Layout = {}): InstanceType<Docx['TextRun']> =>
    new docx.TextRun({
      text: content,
      font: FONT,
      size: layout.size ?? 24,
      bold: layout.bold || undefined,
      italics: layout.italics || undefined,
      underline: layout.underline ? {} : undefined,
    } satisfies IRunOptions);
  const paragraph = (
    children: InstanceType<Docx['TextRun']>[],
    layout: Layout = {},
    extra: Partial<IParagraphOptions> = {},
  ) =>
    new docx.Paragraph({
      alignment: ALIGN[layout.align ?? 'left'],
      spacing: { line: 480, before: layout.before, after: layout.after ?? 60 },
      children,
      ...extra,
    });
  const line = (content: string, layout: Layout = {}) => paragraph([run(content, layout)], layout);
  const label = (name: string, value: string, after?: number) =>
    paragraph([run(name, { bold: true }), run(value)], { after });
  const bodyParagraph = (piece: Piece) =>
    piece.runs.length === 0
      ? paragraph([], { after: 180 })
      : paragraph(
          piece.runs.map((entry) => run(entry.text, entry)),
          { align: piece.align ?? 'both', after: 180 },
          piece.bullet !== undefined ? { bullet: { level: Math.min(piece.bullet, 8) } } : {},
        );
  return { run, paragraph, line, label, bodyParagraph };
}

function headingBlock(model: DraftExportPayload, b: ReturnType<typeof builder>): DocxParagraph[] {
  const title = text(model.title);
  switch (model.documentType) {
    case 'pleading': {
      const court = model.courtHeader ?? {};
      const out = [
        b.line(or(court.courtName, '').toUpperCase() || 'IN THE COURT OF ____________________', {
          align: 'center',
          size: 28,
          bold: true,
          after: 120,
        }),
      ];
      if (text(court.caseNumber)) out.push(b.line(text(court.caseNumber), { align: 'center', bold: true, after: 240 }));
      if (text(court.petitioner)) {
        out.push(b.line(text(court.petitioner), { bold: true }));
        out.push(b.line('... Petitioner / Applicant', { align: 'right', italics: true, after: 120 }));
      }
      out.push(b.line('VERSUS', { align: 'center', bold: true, before: 120, after: 120 }));
      if (text(court.respondent)) {
        out.push(b.line(text(court.respondent), { bold: true }));
        out.push(b.line('... Respondent', { align: 'right', italics: true, after: 240 }));
      }
      out.push(
        b.line((title || 'APPLICATION').toUpperCase(), {
          align: 'center',
          size: 28,
          bold: true,
          underline: true,
          before: 240,
          after: 360,
        }),
      );
      return out;
    }
    case 'advisory': {
      const advisory = model.advisoryHeader ?? {};
      return [
        b.line('LEGAL CLIENT ADVISORY', { size: 32, bold: true, after: 240 }),
        b.label('SUBJECT: ', or(advisory.subject, title || 'Advisory Update')),
        b.label('DATE: ', text(advisory.date)),
        b.label('TARGET CLIENTS: ', or(advisory.clients, 'All Valued Clients')),
        b.label('PREPARED BY: ', or(advisory.preparedBy, 'Advocate'), 360),
      ];
    }
    case 'commentary': {
      const commentary = model.commentaryHeader ?? {};
      return [
        b.line(or(commentary.title, title || 'Legal Commentary'), {
          align: 'center',
          size: 32,
          bold: true,
          after: 120,
        }),
        b.line(`By: ${or(commentary.author, 'Advocate')}`, { align: 'center', italics: true, after: 240 }),
        b.line(`Topic: ${or(commentary.topic, 'General Law')} | Date: ${text(commentary.date)}`, {
          align: 'center',
          size: 22,
          after: 360,
        }),
      ];
    }
    default: {
      const webinar = model.webinarHeader ?? {};
      return [
        b.line('WEBINAR OUTLINE & AGENDA', { size: 22, bold: true }),
        b.line(or(webinar.title, title || 'Webinar Outline'), { size: 28, bold: true, after: 120 }),
        b.paragraph([
          b.run('Presenter/Host: ', { bold: true }),
          b.run(or(webinar.host, 'Advocate')),
          b.run('  |  Audience: ', { bold: true }),
          b.run(or(webinar.audience, 'Litigators')),
        ]),
        b.label('Scheduled Date: ', text(webinar.date), 360),
      ];
    }
  }
}

function closingBlock(model: DraftExportPayload, b: ReturnType<typeof builder>): DocxParagraph[] {
  const out: DocxParagraph[] = [];
  if (model.documentType === 'pleading' && text(model.courtHeader?.advocateName)) {
    out.push(b.line(text(model.courtHeader?.advocateName), { align: 'right', bold: true, before: 360 }));
    if (text(model.courtHeader?.advocateBar))
      out.push(b.line(`Bar Council No. ${text(model.courtHeader?.advocateBar)}`, { align: 'right' }));
    out.push(b.line('Advocate for the Petitioner/Applicant', { align: 'right', after: 120 }));
  } else if (model.documentType === 'advisory') {
    out.push(b.line(`Prepared by: ${or(model.advisoryHeader?.preparedBy, 'Advocate')}`, { bold: true, before: 360 }));
    out.push(
      b.line(
        'Disclaimer: This advisory contains general legal information and does not constitute formal legal advice.',
        {
          size: 20,
          italics: true,
          after: 120,
        },
      ),
    );
  }
  out.push(
    b.line('- Draft generated for review purposes only -', { align: 'center', size: 18, italics: true, before: 480 }),
  );
  return out;
}

function bodyOf(model: DraftExportPayload, docx: Docx, b: ReturnType<typeof builder>): (DocxParagraph | DocxTable)[] {
  return draftBodyBlocks(model.content).map((block) => {
    if (block.kind === 'piece') return b.bodyParagraph(block);
    return new docx.Table({
      width: { size: 100, type: docx.WidthType.PERCENTAGE },
      rows: block.rows.map(
        (cells, index) =>
          new docx.TableRow({
            tableHeader: index === 0 && cells.every((cell) => cell.header) ? true : undefined,
            children: cells.map(
              (cell) =>
                new docx.TableCell({
                  children: cell.pieces.length ? cell.pieces.map((piece) => b.bodyParagraph(piece)) : [b.paragraph([])],
                }),
            ),
          }),
      ),
    });
  });
}

/** The DOCX bytes of a draft. Only a non-controlled export may pass through here. */
export async function buildDraftDocx(model: DraftExportPayload): Promise<Uint8Array> {
  requireNonControlled(model.exportClassification, EXPORT_REFUSALS.docx);
  const docx = await loadDocx();
  const b = builder(docx);
  const courtFormatted = isCourtFormattedDraft(model.content);
  const children: (DocxParagraph | DocxTable)[] = [
    ...(model.markAsDraft === false ? [] : [b.line(DOCX_WATERMARK, { align: 'center', bold: true, after: 240 })]),
    ...(courtFormatted ? [] : headingBlock(model, b)),
    ...bodyOf(model, docx, b),
    ...(courtFormatted ? [] : closingBlock(model, b)),
  ];
  const document = new docx.Document({
    styles: { default: { document: { run: { font: FONT, size: 24 } } } },
    sections: [
      {
        properties: {
          page: {
            size: { width: 11906, height: 16838, orientation: docx.PageOrientation.PORTRAIT },
            margin: { top: 1440, bottom: 1440, left: 2160, right: 1440, header: 708, footer: 708 },
          },
        },
        footers: {
          default: new docx.Footer({
            children: [
              new docx.Paragraph({
                alignment: docx.AlignmentType.CENTER,
                children: [new docx.TextRun({ children: [docx.PageNumber.CURRENT], font: FONT, size: 24 })],
              }),
            ],
          }),
        },
        children,
      },
    ],
  });
  return new Uint8Array(await docx.Packer.toArrayBuffer(document));
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function download(bytes: Uint8Array, name: string): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: DOCX_MIME }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.rel = 'noopener';
    link.style.display = 'none';
    document.body.append(link);
    link.click();
    link.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}

/** Builds the DOCX, asks where it goes and writes it; every outcome ends in a toast. */
export async function exportDocx(model: DocxExportModel): Promise<void> {
  try {
    const bytes = await buildDraftDocx(model);
    const name = draftFileName(model.title, 'docx');
    if (!hasHostBridge()) {
      download(bytes, name);
      model.showToast('Draft document downloaded', 'success');
      return;
    }
    const chosen = await saveFileDialog({
      title: DOCX_DIALOG.title,
      defaultPath: name,
      filters: DOCX_DIALOG.filters.map((f) => ({ ...f, extensions: [...f.extensions] })),
    });
    if (!chosen.ok) throw new Error(chosen.error ?? 'The save dialog could not be opened');
    if (!chosen.data) return;
    const written = model.authorizeControlled
      ? await model.authorizeControlled(bytes, chosen.data)
      : await writeBinaryFile(chosen.data, bytes);
    if (written.ok) model.showToast('Draft document saved', 'success');
    else model.showToast(`Save failed: ${written.error ?? 'unknown error'}`, 'error');
  } catch (error) {
    console.error('Failed to generate DOCX:', error);
    model.showToast(`Export failed: ${messageOf(error)}`, 'error');
  }
}
