// The draft HTML core: the one filter through which stored, pasted, imported or generated
// HTML reaches the editor, a printed page or a document, plus the editor's normaliser and
// the word statistics.
//
// The filter is an allow-list. Markup is parsed in an inert document (a parsed document
// without a browsing context loads no image and runs no handler), and the result is written
// by our own serializer from what survives: text, the allowed elements and the allowed
// attributes. Nothing from the input is ever copied through as markup.
//
// The output is a fixpoint: sanitizing it again gives the same text byte for byte, so a
// saved or hashed draft never changes when it is loaded again. Unwrapping an unknown element
// can leave a structure the next parse rebuilds differently (a heading inside a heading, text
// directly inside a table), so the filter re-parses its own output until it no longer
// changes, within a small bound; what is still unstable after that leaves as escaped text.

const HTML_NS = 'http://www.w3.org/1999/xhtml';

/** The elements the filter keeps, in the order they are listed. */
export const ALLOWED_ELEMENTS: ReadonlySet<string> = new Set([
  'a',
  'b',
  'br',
  'code',
  'div',
  'em',
  'h1',
  'h2',
  'h3',
  'h4',
  'hr',
  'i',
  'li',
  'ol',
  'p',
  'span',
  'strong',
  'table',
  'tbody',
  'td',
  'th',
  'thead',
  'tr',
  'u',
  'ul',
]);
const VOID_ELEMENTS = new Set(['br', 'hr']);
// Dropped together with everything inside them; every other element is replaced by its
// children.
export const REMOVED_ELEMENTS: ReadonlySet<string> = new Set([
  'iframe',
  'object',
  'script',
  'style',
  'svg',
  'math',
  'form',
]);

// Upper-case words in angle brackets that name no element stay visible as text, so a
// placeholder such as a party marker survives; a known name is left for the parser.
const KNOWN_UPPER_NAMES = new Set(
  [...ALLOWED_ELEMENTS, ...REMOVED_ELEMENTS, 'body', 'head', 'html', 'img', 'input', 'link', 'meta'].map((name) =>
    name.toUpperCase(),
  ),
);
const UPPER_PSEUDO_TAG = /<([A-Z][A-Z0-9 ._-]{0,79})>/g;

const ALLOWED_CLASSES = ['ws-reference-tag-chip', 'ws-inserted-highlight'];

// The kept style declarations, in the order they are written out, with the accepted
// (lower-case) values and what each is written as.
const STYLE_RULES: ReadonlyArray<readonly [string, Readonly<Record<string, string>>]> = [
  ['font-style', { normal: 'normal', italic: 'italic' }],
  ['font-weight', { normal: 'normal', '400': 'normal', bold: 'bold', '700': 'bold' }],
  ['text-align', { left: 'left', center: 'center', right: 'right', justify: 'justify' }],
  ['text-decoration', { none: 'none', underline: 'underline', 'line-through': 'line-through' }],
  ['text-transform', { none: 'none', uppercase: 'uppercase', lowercase: 'lowercase', capitalize: 'capitalize' }],
  ['vertical-align', { baseline: 'baseline', sub: 'sub', super: 'super' }],
];
const STYLE_RULE_MAP = new Map(STYLE_RULES);

const LINK_PREFIXES = ['http:', 'https:', 'mailto:', 'tel:', '#', '/', './', '../'];
// Control characters and every kind of space, ignored when a link target is judged: a URL
// parser drops some of them, so "java\tscript:" and "/ /host" must be judged as the parser
// would read them.
// eslint-disable-next-line no-control-regex -- the control characters are what it removes
const IGNORED_IN_LINKS = /[\u0000-\u0020\u007f-\u009f\s]/g;

// Passes after the first before an unstable result is given up as text. Real nestings settle
// in one or two.
const FIXPOINT_PASSES = 4;

/** Escapes the five characters that matter in HTML text and attribute values. */
export function escapeDraftText(text: string): string {
  return String(text ?? '').replace(/[&<>"']/g, (ch) => TEXT_ESCAPES[ch]);
}
const TEXT_ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

const DECODED_ENTITIES: Record<string, string> = {
  '&nbsp;': '\u00a0',
  '&amp;': '&',
  '&lt;': '<',
  '&gt;': '>',
  '&quot;': '"',
  '&#39;': "'",
};

/**
 * Decodes the six entities the draft HTML uses, in one pass, so "&amp;lt;" becomes "&lt;"
 * and never "<". "&nbsp;" becomes a no-break space.
 */
export function decodeDraftEntities(text: string): string {
  return String(text ?? '').replace(/&(?:nbsp|amp|lt|gt|quot|#39);/g, (entity) => DECODED_ENTITIES[entity]);
}

// ---- serializer ----

function escapeTextNode(text: string): string {
  if (!/[&<>\u00a0]/.test(text)) return text;
  return text.replace(/[&<>\u00a0]/g, (ch) => NODE_ESCAPES[ch]);
}
function escapeAttributeValue(text: string): string {
  if (!/[&<>"\u00a0]/.test(text)) return text;
  return text.replace(/[&<>"\u00a0]/g, (ch) => NODE_ESCAPES[ch]);
}
const NODE_ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  '\u00a0': '&nbsp;',
};

/** A style attribute rebuilt from the kept declarations, in their fixed order. */
export function cleanDraftStyle(value: string): string {
  const chosen = new Map<string, string>();
  // A comment left open runs to the end of the attribute, as in CSS.
  const text = value.replace(/\/\*[\s\S]*?(?:\*\/|$)/g, ' ');
  for (const declaration of text.split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const rule = STYLE_RULE_MAP.get(property);
    if (!rule) continue;
    const raw = declaration
      .slice(colon + 1)
      .trim()
      .toLowerCase();
    if (/!\s*important$/.test(raw)) continue;
    const written = Object.prototype.hasOwnProperty.call(rule, raw) ? rule[raw] : undefined;
    // As in CSS, the last valid declaration of a property wins.
    if (written !== undefined) chosen.set(property, written);
  }
  const pairs: string[] = [];
  for (const [property] of STYLE_RULES) {
    const written = chosen.get(property);
    if (written !== undefined) pairs.push(`${property}: ${written}`);
  }
  return pairs.join('; ');
}

function cleanClass(value: string): string {
  const present = new Set(value.split(/[\t\n\f\r ]+/));
  return ALLOWED_CLASSES.filter((name) => present.has(name)).join(' ');
}

function cleanSpan(value: string): string {
  const match = /^\s*(\d{1,3})\s*$/.exec(value);
  if (!match) return '';
  const count = Number(match[1]);
  return count >= 1 && count <= 100 ? String(count) : '';
}

/** Whether a link target is one the drafts may keep. */
export function isAllowedDraftHref(value: string): boolean {
  const judged = String(value ?? '')
    .replace(IGNORED_IN_LINKS, '')
    .toLowerCase();
  // "//host" and "/\host" leave the application for another site.
  if (judged.startsWith('//') || judged.startsWith('/\\')) return false;
  return LINK_PREFIXES.some((prefix) => judged.startsWith(prefix));
}

function cleanHref(value: string): string {
  return isAllowedDraftHref(value) ? value.trim() : '';
}

/** Set by a walk of the live editing surface when anything it holds is not kept as it is. */
interface AlterationWatch {
  altered: boolean;
}

// The editor marks reference chips not editable; that attribute is the surface's own, not
// foreign markup, and is simply not kept.
function isSurfaceMarking(element: Element, attribute: Attr): boolean {
  return (
    attribute.localName === 'contenteditable' &&
    element.localName === 'span' &&
    element.classList.contains('ws-reference-tag-chip')
  );
}

function writeAttributes(element: Element, watch?: AlterationWatch): string {
  let written = '';
  const attributes = element.attributes;
  for (let index = 0; index < attributes.length; index++) {
    const attribute = attributes[index];
    let value = '';
    if (attribute.namespaceURI === null) {
      switch (attribute.localName) {
        case 'style':
          value = cleanDraftStyle(attribute.value);
          break;
        case 'class':
          value = cleanClass(attribute.value);
          break;
        case 'colspan':
        case 'rowspan':
          value = cleanSpan(attribute.value);
          break;
        case 'href':
          value = cleanHref(attribute.value);
          break;
        default:
          if (watch && !isSurfaceMarking(element, attribute)) watch.altered = true;
          continue;
      }
    }
    if (watch && value !== attribute.value) watch.altered = true;
    if (value) written += ` ${attribute.localName}="${escapeAttributeValue(value)}"`;
  }
  return written;
}

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;

/**
 * Writes the sanitized form of `first` and its following siblings (all of them children of
 * `parent`), or of `first` alone with `only`. Iterative, so a deeply nested input cannot
 * exhaust the call stack.
 */
function writeSanitized(parent: Node, first: Node | null, watch?: AlterationWatch, only = false): string {
  const out: string[] = [];
  const closers: string[] = [];
  let node: Node | null = first;
  while (node) {
    let enter = false;
    if (node.nodeType === TEXT_NODE) {
      out.push(escapeTextNode((node as Text).data));
    } else if (node.nodeType === ELEMENT_NODE) {
      const element = node as Element;
      // Foreign (SVG or MathML) elements can only sit inside removed ones; anything else
      // outside the HTML namespace is dropped whole as well.
      const name = element.namespaceURI === HTML_NS ? element.localName : '';
      if (name && ALLOWED_ELEMENTS.has(name)) {
        out.push(`<${name}${writeAttributes(element, watch)}>`);
        if (!VOID_ELEMENTS.has(name)) {
          if (element.firstChild) {
            closers.push(`</${name}>`);
            enter = true;
          } else {
            out.push(`</${name}>`);
          }
        }
      } else {
        if (watch) watch.altered = true;
        if (name && !REMOVED_ELEMENTS.has(name) && element.firstChild) {
          // Unwrapped: its children take its place. (A template's content is not among its
          // children, so a template leaves nothing.)
          closers.push('');
          enter = true;
        }
      }
    } else if (watch) {
      // Comments, processing instructions and document types are dropped.
      watch.altered = true;
    }
    if (enter) {
      node = node.firstChild;
      continue;
    }
    while (node && (!node.nextSibling || (only && node === first))) {
      if (only && node === first) {
        node = null;
        break;
      }
      node = node.parentNode;
      if (!node || node === parent) {
        node = null;
        break;
      }
      out.push(closers.pop() ?? '');
    }
    node = node ? node.nextSibling : null;
  }
  return out.join('');
}

// ---- parsing ----

function parserAvailable(): boolean {
  return typeof DOMParser === 'function';
}

// A leading <br> ends the parser's "frameset allowed" state, so a hostile <frameset> cannot
// replace the body; it is skipped when the body is read.
const PARSE_PREFIX = '<!DOCTYPE html><html><head></head><body><br>';

interface ParsedDraft {
  document: Document;
  body: HTMLElement;
  /** The first node of the draft, after the guard. */
  first: Node | null;
}

function afterGuard(body: HTMLElement): Node | null {
  const guard = body.firstChild;
  return guard && guard.nodeName === 'BR' ? guard.nextSibling : guard;
}

/**
 * Parses draft HTML in an inert standards-mode document (the doctype keeps the parse the same
 * as the editor's own page; a quirks-mode parse nests tables and paragraphs differently).
 */
function parseInert(html: string): ParsedDraft {
  const document = new DOMParser().parseFromString(PARSE_PREFIX + html, 'text/html');
  const body = document.body;
  return { document, body, first: afterGuard(body) };
}

function markPseudoTags(text: string): string {
  return text.replace(UPPER_PSEUDO_TAG, (whole, inner: string) => {
    const firstWord = inner.split(' ', 1)[0];
    return KNOWN_UPPER_NAMES.has(firstWord) ? whole : `&lt;${inner}&gt;`;
  });
}

function sanitizeOnce(text: string): string {
  const parsed = parseInert(markPseudoTags(text));
  return writeSanitized(parsed.body, parsed.first);
}

/**
 * The filter with an explicit pass bound. `sanitizeDraftHtml` is this with the standard
 * bound; exported for tests of the fallback.
 */
export function sanitizeDraftHtmlWithin(text: string, extraPasses: number): string {
  const input = String(text ?? '');
  if (!parserAvailable()) return escapeDraftText(input);
  let current = sanitizeOnce(input);
  // Already clean input (every save, every keystroke) costs one pass.
  if (current === input) return current;
  for (let pass = 0; pass < extraPasses; pass++) {
    const next = sanitizeOnce(current);
    if (next === current) return current;
    current = next;
  }
  // Still changing: keep the text visible, but as text only. Written with the serializer's
  // own text escapes, so this too is a fixpoint.
  return escapeTextNode(current);
}

/**
 * Sanitizes draft HTML: only text and the allowed elements and attributes survive, and the
 * answer is a fixpoint. Without an HTML parser the whole text is escaped instead, so nothing
 * is lost and nothing is interpreted.
 */
export function sanitizeDraftHtml(text: string): string {
  return sanitizeDraftHtmlWithin(text, FIXPOINT_PASSES);
}

/**
 * Sanitizes the content of a live element (the editing surface) without reading it back as
 * markup: its nodes are walked directly, and the result is brought to the fixpoint.
 * `altered` tells whether the element holds anything the answer does not keep as it is, so
 * the caller knows when the surface itself must be rewritten.
 */
export function sanitizeDraftSurface(root: Node): { html: string; altered: boolean } {
  const watch: AlterationWatch = { altered: false };
  const walked = writeSanitized(root, root.firstChild, watch);
  const html = sanitizeDraftHtml(walked);
  return { html, altered: watch.altered || html !== walked };
}

/**
 * The filter's output for one node of a live element, with the same `altered` flag: what the
 * surface reads for a block that changed, without walking the others.
 */
export function sanitizeDraftNode(node: Node): { html: string; altered: boolean } {
  const watch: AlterationWatch = { altered: false };
  const walked = writeSanitized(node.parentNode ?? node, node, watch, true);
  const html = sanitizeDraftHtml(walked);
  return { html, altered: watch.altered || html !== walked };
}

/** The sanitized HTML of a live element's content. */
export function sanitizeDraftChildren(root: Node): string {
  return sanitizeDraftSurface(root).html;
}

/**
 * Parses sanitized draft HTML into nodes of an inert document, for a caller that puts them
 * into the page (by adopting or importing them). The HTML is sanitized here again, so only
 * the filter's output can come out.
 */
export function parseSanitizedDraft(html: string): Node[] {
  const clean = sanitizeDraftHtml(html);
  if (!parserAvailable()) return [];
  const parsed = parseInert(clean);
  const nodes: Node[] = [];
  for (let node = parsed.first; node; node = node.nextSibling) nodes.push(node);
  return nodes;
}

// ---- normalising for the editor ----

const BLOCK_ELEMENT = /<(?:p|h[1-4]|ol|ul|table|blockquote|div)(?=[\s/>])/i;

const HEADING_LINE = /^(#{1,4})\s+(.+)$/;
const RULE_LINE = /^-{3,}$/;
const LIST_LINE = /^[-*+]\s+(.*)$/;
const NUMBERED_LINE = /^\d+\.\s+[\p{L}\p{N}]/u;
const GROUND_LINE = /^[A-Z]\./;
const GROUND_WORD = /^[A-Z]\.\s*because\b/i;

function isNumberedLine(line: string): boolean {
  return NUMBERED_LINE.test(line) || (GROUND_LINE.test(line) && GROUND_WORD.test(line));
}

function isStructuralLine(line: string): boolean {
  return HEADING_LINE.test(line) || RULE_LINE.test(line) || LIST_LINE.test(line) || isNumberedLine(line);
}

function inlineMarkup(piece: string): string {
  return piece
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>')
    .replace(/`([^`]+)`/g, '<code>$1</code>');
}

/** Reads plain or light-markup text (headings, rules, lists, numbered paragraphs) as HTML. */
function lightMarkupToHtml(text: string): string {
  const lines = text
    .replace(/<\/?(?:DOCUMENT_START|DOCUMENT_END)>/g, '')
    .replace(/\r/g, '')
    .split('\n')
    .map((line) => line.trim());
  const blocks: string[] = [];
  let index = 0;
  while (index < lines.length) {
    const line = lines[index];
    if (!line) {
      index++;
      continue;
    }
    const heading = HEADING_LINE.exec(line);
    if (heading) {
      const level = Math.min(3, heading[1].length);
      blocks.push(`<h${level}>${inlineMarkup(heading[2])}</h${level}>`);
      index++;
      continue;
    }
    if (RULE_LINE.test(line)) {
      blocks.push('<hr>');
      index++;
      continue;
    }
    if (LIST_LINE.test(line)) {
      const items: string[] = [];
      let item: RegExpExecArray | null;
      while (index < lines.length && (item = LIST_LINE.exec(lines[index]))) {
        items.push(`<li>${inlineMarkup(item[1])}</li>`);
        index++;
      }
      blocks.push(`<ul>${items.join('')}</ul>`);
      continue;
    }
    const numbered = isNumberedLine(line);
    const taken = [line];
    index++;
    while (index < lines.length && lines[index] && !isStructuralLine(lines[index])) {
      taken.push(lines[index]);
      index++;
    }
    blocks.push(`<p>${inlineMarkup(taken.join(numbered ? ' ' : '<br>'))}</p>`);
  }
  return blocks.join('');
}

/**
 * Turns stored or generated content into editor HTML: HTML that holds a block element is
 * only sanitized; anything else is read as light markup first.
 */
export function normalizeDraftContent(content: string): string {
  const text = String(content ?? '');
  if (!text.trim()) return '';
  if (BLOCK_ELEMENT.test(text)) return sanitizeDraftHtml(text);
  return sanitizeDraftHtml(lightMarkupToHtml(text));
}

const TOP_LEVEL_BLOCKS = new Set(['p', 'div', 'h1', 'h2', 'h3', 'h4', 'ol', 'ul', 'table', 'hr']);

/**
 * The form in which a draft is saved: sanitized, with every top-level run of text and inline
 * markup kept in a paragraph (top-level list items in a list). Bare text would otherwise be
 * read as light markup when it is loaded again (asterisks turning into emphasis), so this
 * form always satisfies `normalizeDraftContent(saved) === saved`.
 */
export function storedDraftHtml(html: string): string {
  const clean = sanitizeDraftHtml(html);
  if (!clean.trim()) return '';
  if (!parserAvailable()) return `<p>${clean}</p>`;
  const { document, body, first } = parseInert(clean);
  const nodes: Node[] = [];
  for (let node = first; node; node = node.nextSibling) nodes.push(node);
  let run: Node[] = [];
  let items: Node[] = [];
  const wrap = (group: Node[], name: string) => {
    const wrapper = document.createElement(name);
    body.insertBefore(wrapper, group[0]);
    wrapper.append(...group);
  };
  const flushRun = () => {
    if (run.some((node) => node.nodeType !== TEXT_NODE || (node as Text).data.trim())) wrap(run, 'p');
    run = [];
  };
  const flushItems = () => {
    if (items.length) wrap(items, 'ul');
    items = [];
  };
  for (const node of nodes) {
    const name = node.nodeType === ELEMENT_NODE ? (node as Element).localName : '';
    if (TOP_LEVEL_BLOCKS.has(name)) {
      flushRun();
      flushItems();
    } else if (name === 'li') {
      flushRun();
      items.push(node);
    } else if (items.length && node.nodeType === TEXT_NODE && !(node as Text).data.trim()) {
      items.push(node);
    } else {
      flushItems();
      run.push(node);
    }
  }
  flushRun();
  flushItems();
  let written = writeSanitized(body, afterGuard(body));
  // Only rules: keep them in a block too, so the saved form is still read as HTML.
  if (!BLOCK_ELEMENT.test(written)) written = `<div>${written}</div>`;
  return sanitizeDraftHtml(written);
}

// ---- the audit's text forms ----

// The characters a regular expression's \s matches (and String.prototype.trim removes).
const WHITE_SPACE = new Uint8Array(0x10000);
for (const code of [0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff]) {
  WHITE_SPACE[code] = 1;
}
for (let code = 0x2000; code <= 0x200a; code++) WHITE_SPACE[code] = 1;

/**
 * One pass that reads every tag ("<" up to the next ">") as a space, optionally "&nbsp;" as
 * well, collapses runs of white space to one space and trims: the same text as the chain of
 * replacements, several times faster on a whole draft.
 */
function collapsedText(html: string, nbspIsSpace: boolean): string {
  const length = html.length;
  const out = new Uint16Array(length);
  let written = 0;
  let space = false;
  let close = -2;
  let index = 0;
  while (index < length) {
    const code = html.charCodeAt(index);
    if (code === 0x3c /* < */) {
      if (close !== -1 && close < index) close = html.indexOf('>', index);
      if (close !== -1) {
        space = written > 0;
        index = close + 1;
        continue;
      }
    } else if (WHITE_SPACE[code]) {
      space = written > 0;
      index++;
      continue;
    } else if (nbspIsSpace && code === 0x26 /* & */ && html.startsWith('&nbsp;', index)) {
      space = written > 0;
      index += 6;
      continue;
    }
    if (space) {
      out[written++] = 0x20;
      space = false;
    }
    out[written++] = code;
    index++;
  }
  let text = '';
  for (let from = 0; from < written; from += 8192) {
    text += String.fromCharCode.apply(null, out.subarray(from, Math.min(written, from + 8192)) as unknown as number[]);
  }
  return text;
}

/** The audit text: tags read as spaces, white space collapsed, trimmed. */
export function draftAuditText(html: string): string {
  return collapsedText(String(html ?? ''), false);
}

/** The readiness and citation text: as the audit text, with "&nbsp;" also read as a space. */
export function draftReadinessText(html: string): string {
  return collapsedText(String(html ?? ''), true);
}

/** The readiness text from an audit text already made, without reading the HTML again. */
export function readinessTextOfAuditText(auditText: string): string {
  return auditText.includes('&nbsp;') ? collapsedText(auditText, true) : auditText;
}

// ---- statistics ----

/** The draft's plain text: tags read as spaces, the entities decoded, trimmed. */
export function draftPlainText(html: string): string {
  return decodeDraftEntities(String(html ?? '').replace(/<[^>]*>/g, ' ')).trim();
}

export interface DraftStatistics {
  hasContent: boolean;
  wordCount: number;
}

export function draftStatistics(html: string): DraftStatistics {
  const text = draftPlainText(html);
  if (!text) return { hasContent: false, wordCount: 0 };
  return { hasContent: true, wordCount: text.split(/\s+/).length };
}
