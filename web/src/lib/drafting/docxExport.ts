// The pad's Word export: the draft as a DOCX with the heading block of its document type, the
// body, the closing block and the non-controlled watermark, written through the host's export
// command (or downloaded outside the host). The docx library is loaded on first use, in a chunk
// of its own, so the start of the application never pays for it.
import type { IParagraphOptions, IRunOptions, Paragraph as DocxParagraph, Table as DocxTable } from 'docx';

import { saveFileDialog, writeBinaryFile } from '../desktopBridge';
import { hasHostBridge } from '../desktop/transport';
import { zipParts } from './docxZip';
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
/** A4, in twentieths of a point. */
const PAGE = Object.freeze({
  width: 11906,
  height: 16838,
  margin: Object.freeze({ top: 1440, bottom: 1440, left: 2160, right: 1440, header: 708, footer: 708 }),
});

let loading: Promise<Docx> | null = null;
export function loadDocx(): Promise<Docx> {
  loading ??= import('docx').catch((error) => {
    loading = null;
    throw error;
  });
  return loading;
}

// ---- the body, read from the sanitized draft ----

export interface Run {
  text: string;
  bold?: boolean;
  italics?: boolean;
  underline?: boolean;
}
export interface Piece {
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
function alignmentOf(attribute: (name: string) => string | null): Alignment | undefined {
  const styled = /(?:^|;)\s*text-align\s*:\s*([a-z]+)/i.exec(attribute('style') ?? '')?.[1];
  return ALIGNMENTS[(styled ?? attribute('align') ?? '').toLowerCase()];
}
export interface TableBlock {
  kind: 'table';
  /** Each cell's paragraphs and the tables nested in it, in order. */
  rows: { header: boolean; blocks: Block[] }[][];
}
export type Block = Piece | TableBlock;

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

/** A node of the draft as the body reader sees it: text (entities decoded) or an element. */
type BodyNode = string | BodyElement;
interface BodyElement {
  name: string;
  children: BodyNode[];
  align?: Alignment;
}

const elementsOf = (element: BodyElement) =>
  element.children.filter((child): child is BodyElement => typeof child !== 'string');

/** The rows of a table in document order, without those of the tables nested in its cells. */
function tableRows(table: BodyElement): BodyElement[] {
  const rows: BodyElement[] = [];
  const pending: BodyNode[] = [...table.children].reverse();
  while (pending.length) {
    const node = pending.pop()!;
    if (typeof node === 'string' || node.name === 'table') continue;
    if (node.name === 'tr') rows.push(node);
    for (let i = node.children.length - 1; i >= 0; i--) pending.push(node.children[i]);
  }
  return rows;
}

// A run's formatting while the body is read, one bit for each of bold, italics and underline.
const BOLD = 1;
const ITALICS = 2;
const UNDERLINE = 4;
const FORMAT_OF: ReadonlyMap<string, number> = new Map([
  ['strong', BOLD],
  ['b', BOLD],
  ['em', ITALICS],
  ['i', ITALICS],
  ['u', UNDERLINE],
]);
const COLLAPSIBLE = /[ \t\n\r\f]+/g;
// Text with no run of blanks to collapse but single spaces is kept as it is.
const TO_COLLAPSE = /[\t\n\r\f]| {2}/;
const NON_BLANK = /\S/;

function runOf(text: string, format: number): Run {
  const run: Run = { text };
  if (format & BOLD) run.bold = true;
  if (format & ITALICS) run.italics = true;
  if (format & UNDERLINE) run.underline = true;
  return run;
}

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
    if (keepEmpty || piece.runs.some((run) => NON_BLANK.test(run.text))) this.blocks.push(piece);
  }

  read(nodes: readonly BodyNode[], format = 0): void {
    for (const node of nodes) this.node(node, format);
    this.close(false);
  }

  private node(node: BodyNode, format: number): void {
    if (typeof node === 'string') {
      const text = TO_COLLAPSE.test(node) ? node.replace(COLLAPSIBLE, ' ') : node;
      if (text) this.piece().runs.push(runOf(text, format));
      return;
    }
    const name = node.name;
    if (SKIPPED.has(name)) return;
    const children = node.children;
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
      const inner = HEADING.test(name) ? format | BOLD : format;
      const align = node.align;
      if (align) this.current = { kind: 'piece', runs: [], align };
      for (const child of children) this.node(child, inner);
      this.close(this.blocks.length === before);
      return;
    }
    if (name === 'ul' || name === 'ol') {
      this.close(false);
      this.list(node, 0);
      return;
    }
    if (name === 'table') {
      this.close(false);
      this.blocks.push(this.table(node));
      return;
    }
    const inner = format | (FORMAT_OF.get(name) ?? 0);
    for (const child of children) this.node(child, inner);
  }

  private list(list: BodyElement, level: number): void {
    let number = 0;
    for (const item of elementsOf(list)) {
      if (item.name !== 'li') continue;
      number += 1;
      const marked: Piece = {
        kind: 'piece',
        runs: [],
        ...(list.name === 'ol' ? { prefix: `${number}. ` } : { bullet: level }),
      };
      this.current = marked;
      for (const child of item.children) {
        if (typeof child !== 'string' && (child.name === 'ul' || child.name === 'ol')) {
          this.close(this.current === marked);
          this.list(child, level + 1);
        } else {
          this.node(child, 0);
        }
      }
      this.close(this.current === marked);
    }
  }

  private table(table: BodyElement): TableBlock {
    const rows: TableBlock['rows'] = [];
    for (const row of tableRows(table)) {
      const cells = elementsOf(row).filter((cell) => cell.name === 'td' || cell.name === 'th');
      if (cells.length === 0) continue;
      rows.push(
        cells.map((cell) => {
          const reader = new BodyReader();
          reader.read(cell.children, cell.name === 'th' ? BOLD : 0);
          return { header: cell.name === 'th', blocks: reader.blocks };
        }),
      );
    }
    return { kind: 'table', rows };
  }
}

// ---- reading the draft's own form ----
//
// The pad keeps its draft in the draft filter's output: allowed elements only, attributes in
// one quoted form, text escaped, every element closed, and nestings the HTML parser keeps as
// written. Such a text is read here directly into nodes, with the parser's own answer: at 1.5 MB
// a DOM parse costs more than the whole document. Anything outside that form (foreign markup,
// a nesting the parser would rebuild, an unknown entity) is read through the DOM parse instead.

const PHRASING = new Set(['a', 'b', 'code', 'em', 'i', 'span', 'strong', 'u']);
const FLOW_BLOCKS = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'div', 'ul', 'ol', 'table', 'hr']);
// What each element may hold for the parser to keep it exactly as written ('#text': any text,
// '#space': only blanks between the parts of a table).
const FLOW_CONTENT = new Set(['#text', 'br', ...PHRASING, ...FLOW_BLOCKS]);
const PHRASING_CONTENT = new Set(['#text', 'br', ...PHRASING]);
const CONTENT: Readonly<Record<string, ReadonlySet<string>>> = {
  '#root': FLOW_CONTENT,
  div: FLOW_CONTENT,
  li: FLOW_CONTENT,
  td: FLOW_CONTENT,
  th: FLOW_CONTENT,
  p: PHRASING_CONTENT,
  h1: PHRASING_CONTENT,
  h2: PHRASING_CONTENT,
  h3: PHRASING_CONTENT,
  h4: PHRASING_CONTENT,
  ...Object.fromEntries([...PHRASING].map((name) => [name, PHRASING_CONTENT])),
  ul: new Set(['#text', 'li']),
  ol: new Set(['#text', 'li']),
  table: new Set(['#space', 'thead', 'tbody', 'tr']),
  thead: new Set(['#space', 'tr']),
  tbody: new Set(['#space', 'tr']),
  tr: new Set(['#space', 'td', 'th']),
};
const VOID = new Set(['br', 'hr']);
const START_TAG = /<([a-z][a-z0-9]*)(?: [a-z]+="[^"<>]*")*>/y;
const END_TAG = /<\/([a-z][a-z0-9]*)>/y;
const ENTITIES: Readonly<Record<string, string>> = {
  '&amp;': '&',
  '&lt;': '<',
  '&gt;': '>',
  '&quot;': '"',
  '&#39;': "'",
  '&nbsp;': '\u00a0',
};
const ENTITY = /&(?:amp|lt|gt|quot|#39|nbsp);/g;
const TABLE_SPACE = /^[ \t\n\f]*$/;

/** The draft's nodes when it is in the filter's form, else null. */
function readDraftForm(html: string): BodyNode[] | null {
  if (/[\r\0]/.test(html)) return null;
  const root: BodyElement = { name: '#root', children: [] };
  const open: BodyElement[] = [root];
  let anchors = 0;
  let at = 0;
  while (at < html.length) {
    const parent = open[open.length - 1];
    const allowed = CONTENT[parent.name];
    const lt = html.indexOf('<', at);
    const end = lt === -1 ? html.length : lt;
    if (end > at) {
      const raw = html.slice(at, end);
      if (allowed.has('#space') ? !TABLE_SPACE.test(raw) : !allowed.has('#text')) return null;
      let text = raw;
      if (raw.indexOf('&') !== -1) {
        text = raw.replace(ENTITY, (entity) => ENTITIES[entity]);
        // Every "&" must have been one of the six entities: a bare one, or another entity,
        // is left to the parser.
        if (raw.replace(ENTITY, '').indexOf('&') !== -1) return null;
      }
      const last = parent.children[parent.children.length - 1];
      if (typeof last === 'string') parent.children[parent.children.length - 1] = last + text;
      else parent.children.push(text);
      at = end;
      if (lt === -1) break;
    }
    if (html.charCodeAt(at + 1) === 47) {
      END_TAG.lastIndex = at;
      const match = END_TAG.exec(html);
      if (!match || match[1] !== parent.name || open.length === 1) return null;
      if (parent.name === 'a') anchors -= 1;
      open.pop();
      at = END_TAG.lastIndex;
      continue;
    }
    START_TAG.lastIndex = at;
    const match = START_TAG.exec(html);
    if (!match) return null;
    const name = match[1];
    if (!allowed.has(name) || (name === 'a' && anchors > 0)) return null;
    // A list item stands directly in its list; the parser closes an open item at a new one.
    const element: BodyElement = { name, children: [] };
    if (PARAGRAPH_LIKE.has(name) && match[0].length > name.length + 2) {
      const tag = match[0];
      const align = alignmentOf((attribute) => new RegExp(` ${attribute}="([^"]*)"`).exec(tag)?.[1] ?? null);
      if (align) element.align = align;
    }
    parent.children.push(element);
    at = START_TAG.lastIndex;
    if (VOID.has(name)) continue;
    if (name === 'a') anchors += 1;
    open.push(element);
  }
  return open.length === 1 ? root.children : null;
}

/** The nodes of a DOM parse, for the drafts outside the filter's form. */
function fromDom(nodes: ArrayLike<Node>): BodyNode[] {
  const out: BodyNode[] = [];
  for (const node of Array.from(nodes)) {
    if (node.nodeType === 3) out.push(node.nodeValue ?? '');
    else if (node.nodeType === 1) {
      const element = node as Element;
      const align = PARAGRAPH_LIKE.has(element.localName)
        ? alignmentOf((attribute) => element.getAttribute(attribute))
        : undefined;
      out.push({ name: element.localName, children: fromDom(node.childNodes), ...(align ? { align } : {}) });
    }
  }
  return out;
}

/**
 * Leading and trailing spaces of the piece go, and a typed bullet mark becomes a bullet. The
 * piece is the reader's own and is settled in place.
 */
function settle(piece: Piece): void {
  const runs = piece.runs;
  let first = 0;
  let last = runs.length;
  while (first < last && !NON_BLANK.test(runs[first].text)) first += 1;
  while (last > first && !NON_BLANK.test(runs[last - 1].text)) last -= 1;
  runs.length = last;
  runs.splice(0, first);
  if (runs.length === 0) return;
  runs[0].text = runs[0].text.trimStart();
  runs[runs.length - 1].text = runs[runs.length - 1].text.trimEnd();
  if (piece.bullet === undefined && piece.prefix === undefined && BULLET_MARK.test(runs[0].text)) {
    runs[0].text = runs[0].text.replace(BULLET_MARK, '');
    if (!runs[0].text) runs.shift();
    piece.bullet = 0;
    return;
  }
  if (piece.prefix) runs.unshift({ text: piece.prefix });
}

/**
 * The body's paragraphs and tables. A draft in the filter's own form is read directly; any other
 * is parsed in an inert document (nothing in it loads or runs). Only its text and a few
 * formatting elements are read, so it is not passed through the draft filter a second time: at
 * 1.5 MB that pass costs more than the document.
 */
export function draftBodyBlocks(html: string): Block[] {
  const reader = new BodyReader();
  const source = String(html ?? '');
  let nodes = readDraftForm(source);
  if (!nodes) {
    const parsed = new DOMParser().parseFromString(`<!doctype html><body>${source}`, 'text/html');
    nodes = fromDom(parsed.body.childNodes);
  }
  reader.read(nodes);
  settleAll(reader.blocks);
  return reader.blocks;
}

function settleAll(blocks: Block[]): void {
  for (const block of blocks) {
    if (block.kind === 'piece') settle(block);
    else for (const cells of block.rows) for (const cell of cells) settleAll(cell.blocks);
  }
}

// ---- the document ----

export interface Layout {
  align?: 'left' | 'center' | 'right' | 'both';
  /** In half-points, as Word counts them. */
  size?: number;
  bold?: boolean;
  italics?: boolean;
  underline?: boolean;
  /** In twentieths of a point, as Word counts them. */
  before?: number;
  after?: number;
}

/** One paragraph of the heading or closing block: its runs, each with its size, and its layout. */
export interface LinePlan {
  runs: (Run & { size?: number })[];
  layout: Layout;
}

const text = (value: unknown) => String(value ?? '').trim();
const or = (value: unknown, fallback: string) => text(value) || fallback;

const line = (content: string, layout: Layout = {}): LinePlan => ({
  runs: [{ text: content, size: layout.size, bold: layout.bold, italics: layout.italics, underline: layout.underline }],
  layout,
});
const label = (name: string, value: string, after?: number): LinePlan => ({
  runs: [{ text: name, bold: true }, { text: value }],
  layout: { after },
});

/** The watermark paragraph, when the lawyer keeps "Mark as draft". */
export function watermarkLines(model: DraftExportPayload): LinePlan[] {
  return model.markAsDraft === false ? [] : [line(DOCX_WATERMARK, { align: 'center', bold: true, after: 240 })];
}

/** The heading block of the draft's document type. */
export function headingLines(model: DraftExportPayload): LinePlan[] {
  const title = text(model.title);
  switch (model.documentType) {
    case 'pleading': {
      const court = model.courtHeader ?? {};
      const out = [
        line(or(court.courtName, '').toUpperCase() || 'IN THE COURT OF ____________________', {
          align: 'center',
          size: 28,
          bold: true,
          after: 120,
        }),
      ];
      if (text(court.caseNumber)) out.push(line(text(court.caseNumber), { align: 'center', bold: true, after: 240 }));
      if (text(court.petitioner)) {
        out.push(line(text(court.petitioner), { bold: true }));
        out.push(line('... Petitioner / Applicant', { align: 'right', italics: true, after: 120 }));
      }
      out.push(line('VERSUS', { align: 'center', bold: true, before: 120, after: 120 }));
      if (text(court.respondent)) {
        out.push(line(text(court.respondent), { bold: true }));
        out.push(line('... Respondent', { align: 'right', italics: true, after: 240 }));
      }
      out.push(
        line((title || 'APPLICATION').toUpperCase(), {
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
        line('LEGAL CLIENT ADVISORY', { size: 32, bold: true, after: 240 }),
        label('SUBJECT: ', or(advisory.subject, title || 'Advisory Update')),
        label('DATE: ', text(advisory.date)),
        label('TARGET CLIENTS: ', or(advisory.clients, 'All Valued Clients')),
        label('PREPARED BY: ', or(advisory.preparedBy, 'Advocate'), 360),
      ];
    }
    case 'commentary': {
      const commentary = model.commentaryHeader ?? {};
      return [
        line(or(commentary.title, title || 'Legal Commentary'), {
          align: 'center',
          size: 32,
          bold: true,
          after: 120,
        }),
        line(`By: ${or(commentary.author, 'Advocate')}`, { align: 'center', italics: true, after: 240 }),
        line(`Topic: ${or(commentary.topic, 'General Law')} | Date: ${text(commentary.date)}`, {
          align: 'center',
          size: 22,
          after: 360,
        }),
      ];
    }
    default: {
      const webinar = model.webinarHeader ?? {};
      return [
        line('WEBINAR OUTLINE & AGENDA', { size: 22, bold: true }),
        line(or(webinar.title, title || 'Webinar Outline'), { size: 28, bold: true, after: 120 }),
        {
          runs: [
            { text: 'Presenter/Host: ', bold: true },
            { text: or(webinar.host, 'Advocate') },
            { text: '  |  Audience: ', bold: true },
            { text: or(webinar.audience, 'Litigators') },
          ],
          layout: {},
        },
        label('Scheduled Date: ', text(webinar.date), 360),
      ];
    }
  }
}

/** The closing block: the advocate's signature or the advisory's disclaimer, then the review note. */
export function closingLines(model: DraftExportPayload): LinePlan[] {
  const out: LinePlan[] = [];
  if (model.documentType === 'pleading' && text(model.courtHeader?.advocateName)) {
    out.push(line(text(model.courtHeader?.advocateName), { align: 'right', bold: true, before: 360 }));
    if (text(model.courtHeader?.advocateBar))
      out.push(line(`Bar Council No. ${text(model.courtHeader?.advocateBar)}`, { align: 'right' }));
    out.push(line('Advocate for the Petitioner/Applicant', { align: 'right', after: 120 }));
  } else if (model.documentType === 'advisory') {
    out.push(line(`Prepared by: ${or(model.advisoryHeader?.preparedBy, 'Advocate')}`, { bold: true, before: 360 }));
    out.push(
      line(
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
    line('- Draft generated for review purposes only -', { align: 'center', size: 18, italics: true, before: 480 }),
  );
  return out;
}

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
  const planned = (plan: LinePlan) =>
    paragraph(
      plan.runs.map((entry) => run(entry.text, entry)),
      plan.layout,
    );
  const bodyParagraph = (piece: Piece) =>
    piece.runs.length === 0
      ? paragraph([], { after: 180 })
      : paragraph(
          piece.runs.map((entry) => run(entry.text, entry)),
          { align: piece.align ?? 'both', after: 180 },
          piece.bullet !== undefined ? { bullet: { level: Math.min(piece.bullet, 8) } } : {},
        );
  return { run, paragraph, planned, bodyParagraph };
}

function tableOf(block: TableBlock, docx: Docx, b: ReturnType<typeof builder>): DocxTable {
  return new docx.Table({
    width: { size: 100, type: docx.WidthType.PERCENTAGE },
    rows: block.rows.map(
      (cells, index) =>
        new docx.TableRow({
          tableHeader: index === 0 && cells.every((cell) => cell.header) ? true : undefined,
          children: cells.map(
            (cell) =>
              new docx.TableCell({
                // A cell ending in a nested table is closed by the library with an empty paragraph.
                children: cell.blocks.length
                  ? cell.blocks.map((inner) =>
                      inner.kind === 'table' ? tableOf(inner, docx, b) : b.bodyParagraph(inner),
                    )
                  : [b.paragraph([])],
              }),
          ),
        }),
    ),
  });
}

// ---- the body, written as the library writes it ----
//
// A 1.5 MB draft has tens of thousands of paragraphs and hundreds of tables; the library builds
// several objects for every run and then an object tree for every element before it writes a
// character, which costs many times the packing itself. The body's paragraphs and tables are
// therefore written here directly, in the library's exact form (the tests hold the two to the
// same parts), and put in place of a marker paragraph of the library's own document.

const XML_ESCAPES: Readonly<Record<string, string>> = {
  '&': '&amp;',
  '"': '&quot;',
  "'": '&apos;',
  '<': '&lt;',
  '>': '&gt;',
};
// eslint-disable-next-line no-control-regex -- the control characters XML cannot hold are dropped
const XML_SPECIAL = /[&"'<>\x00-\x08\x0B\x0C\x0E-\x1F]/g;
const xmlEscape = (value: string) => value.replace(XML_SPECIAL, (ch) => XML_ESCAPES[ch] ?? '');

const FONTS_XML = `<w:rFonts w:ascii="${FONT}" w:cs="${FONT}" w:eastAsia="${FONT}" w:hAnsi="${FONT}"/>`;

function runXml(run: Run): string {
  return (
    `<w:r><w:rPr>${FONTS_XML}${run.bold ? '<w:b/><w:bCs/>' : ''}${run.italics ? '<w:i/><w:iCs/>' : ''}` +
    `<w:sz w:val="24"/><w:szCs w:val="24"/>${run.underline ? '<w:u w:val="single"/>' : ''}</w:rPr>` +
    `<w:t xml:space="preserve">${xmlEscape(run.text)}</w:t></w:r>`
  );
}

function bodyParagraphXml(piece: Piece): string {
  if (piece.runs.length === 0)
    return '<w:p><w:pPr><w:spacing w:after="180" w:line="480"/><w:jc w:val="left"/></w:pPr></w:p>';
  const list =
    piece.bullet !== undefined
      ? `<w:pStyle w:val="ListParagraph"/><w:numPr><w:ilvl w:val="${Math.min(piece.bullet, 8)}"/><w:numId w:val="1"/></w:numPr>`
      : '';
  // The alignments' names are the ones Word's own attribute takes.
  let xml = `<w:p><w:pPr>${list}<w:spacing w:after="180" w:line="480"/><w:jc w:val="${piece.align ?? 'both'}"/></w:pPr>`;
  for (const run of piece.runs) xml += runXml(run);
  return `${xml}</w:p>`;
}

// A body table: the full text width, single borders, equal columns, the first row repeated on
// each page when it holds only header cells.
const TABLE_PROPERTIES_XML =
  '<w:tblPr><w:tblW w:type="pct" w:w="5000"/><w:tblBorders>' +
  ['top', 'left', 'bottom', 'right', 'insideH', 'insideV']
    .map((side) => `<w:${side} w:val="single" w:color="auto" w:sz="4"/>`)
    .join('') +
  '</w:tblBorders></w:tblPr>';
const TEXT_WIDTH = PAGE.width - PAGE.margin.left - PAGE.margin.right;
const EMPTY_CELL_XML = '<w:p><w:pPr><w:spacing w:after="60" w:line="480"/><w:jc w:val="left"/></w:pPr></w:p>';
const CELL_END_XML = '<w:p/>';

/**
 * A table `width` twips wide (the text width, or the width of the cell a nested table stands
 * in), its columns sharing it equally.
 */
function tableXml(block: TableBlock, width = TEXT_WIDTH): string {
  let columns = 0;
  for (const cells of block.rows) columns = Math.max(columns, cells.length);
  const column = columns ? Math.round(width / columns) : 0;
  let xml = `<w:tbl>${TABLE_PROPERTIES_XML}`;
  xml += columns ? `<w:tblGrid>${`<w:gridCol w:w="${column}"/>`.repeat(columns)}</w:tblGrid>` : '<w:tblGrid/>';
  block.rows.forEach((cells, index) => {
    xml += index === 0 && cells.every((cell) => cell.header) ? '<w:tr><w:trPr><w:tblHeader/></w:trPr>' : '<w:tr>';
    for (const cell of cells) {
      xml += '<w:tc>';
      if (cell.blocks.length === 0) xml += EMPTY_CELL_XML;
      for (const inner of cell.blocks)
        xml += inner.kind === 'table' ? tableXml(inner, column) : bodyParagraphXml(inner);
      // A cell ends with a paragraph: Word refuses one that ends with a table.
      if (cell.blocks[cell.blocks.length - 1]?.kind === 'table') xml += CELL_END_XML;
      xml += '</w:tc>';
    }
    xml += '</w:tr>';
  });
  return `${xml}</w:tbl>`;
}

function markerText(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return `pelmiran-body-${Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('')}-`;
}

interface Body {
  children: (DocxParagraph | DocxTable)[];
  /** The marker paragraph's text and the XML that takes its place, when the body is written. */
  written?: { marker: string; xml: string[] };
}

/**
 * The body: either the library's paragraphs and tables (`asXml` false) or one marker paragraph
 * with the body's XML beside it (none for an empty body).
 */
function bodyOf(model: DraftExportPayload, docx: Docx, b: ReturnType<typeof builder>, asXml: boolean): Body {
  const blocks = draftBodyBlocks(model.content);
  if (!asXml)
    return {
      children: blocks.map((block) => (block.kind === 'table' ? tableOf(block, docx, b) : b.bodyParagraph(block))),
    };
  if (blocks.length === 0) return { children: [] };
  const marker = markerText();
  const xml = blocks.map((block) => (block.kind === 'table' ? tableXml(block) : bodyParagraphXml(block)));
  return { children: [b.paragraph([new docx.TextRun(marker)])], written: { marker, xml } };
}

function draftDocument(model: DraftExportPayload, docx: Docx, b: ReturnType<typeof builder>, body: Body) {
  const courtFormatted = isCourtFormattedDraft(model.content);
  const children: (DocxParagraph | DocxTable)[] = [
    ...watermarkLines(model).map(b.planned),
    ...(courtFormatted ? [] : headingLines(model).map(b.planned)),
    ...body.children,
    ...(courtFormatted ? [] : closingLines(model).map(b.planned)),
  ];
  return new docx.Document({
    styles: { default: { document: { run: { font: FONT, size: 24 } } } },
    sections: [
      {
        properties: {
          page: {
            size: { width: PAGE.width, height: PAGE.height, orientation: docx.PageOrientation.PORTRAIT },
            margin: PAGE.margin,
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
}

/** The document's XML in pieces, with the body's XML in place of the marker paragraph. */
function spliceBody(documentXml: string, { marker, xml }: NonNullable<Body['written']>): string[] {
  const at = documentXml.indexOf(marker);
  const start = at === -1 ? -1 : documentXml.lastIndexOf('<w:p>', at);
  const end = at === -1 ? -1 : documentXml.indexOf('</w:p>', at);
  if (start === -1 || end === -1) throw new Error('The document body could not be written');
  return [documentXml.slice(0, start), ...xml, documentXml.slice(end + '</w:p>'.length)];
}

const DOCUMENT_PART = 'word/document.xml';

/** The DOCX bytes of a draft. Only a non-controlled export may pass through here. */
export async function buildDraftDocx(model: DraftExportPayload): Promise<Uint8Array> {
  requireNonControlled(model.exportClassification, EXPORT_REFUSALS.docx);
  const docx = await loadDocx();
  const b = builder(docx);
  const body = bodyOf(model, docx, b, true);
  const document = draftDocument(model, docx, b, body);
  const packed = new Uint8Array(await docx.Packer.toArrayBuffer(document));
  if (!body.written) return packed;
  // The document without its body is small: the library packs it once, and its parts are
  // packed again as they are, in their order, with the body written in place of the marker.
  // fflate is the library's own zip code.
  const { unzipSync, strFromU8 } = await import('fflate');
  const parts = unzipSync(packed);
  const part = parts[DOCUMENT_PART];
  if (!part) throw new Error('The document body could not be written');
  return zipParts(
    Object.entries(parts).map(([name, bytes]) => [
      name,
      name === DOCUMENT_PART ? spliceBody(strFromU8(part), body.written!) : bytes,
    ]),
  );
}

/**
 * The same document with every paragraph built from the library's own objects: the form the
 * written body is held to.
 */
export async function buildDraftDocxFromObjects(model: DraftExportPayload): Promise<Uint8Array> {
  requireNonControlled(model.exportClassification, EXPORT_REFUSALS.docx);
  const docx = await loadDocx();
  const b = builder(docx);
  return new Uint8Array(await docx.Packer.toArrayBuffer(draftDocument(model, docx, b, bodyOf(model, docx, b, false))));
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
