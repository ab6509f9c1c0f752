// Deterministic inputs for the drafting tests and benchmarks: a seeded generator of hostile
// random nestings, a large realistic draft, and adversarial text for the audit. Not used by
// the application itself.

import { ALLOWED_ELEMENTS, REMOVED_ELEMENTS } from '../lib/drafting/draftHtml';

/** A small seeded generator (mulberry32): the same seed gives the same sequence everywhere. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function pick<T>(random: () => number, list: readonly T[]): T {
  return list[Math.floor(random() * list.length)];
}

// What the filter keeps and what it drops with its content, read from the filter itself so the
// two cannot drift apart; then what it unwraps.
const TAGS = [
  ...ALLOWED_ELEMENTS,
  ...REMOVED_ELEMENTS,
  // unwrapped, some with parser quirks of their own
  'section',
  'article',
  'blockquote',
  'caption',
  'colgroup',
  'col',
  'tfoot',
  'font',
  'center',
  'nobr',
  'button',
  'select',
  'option',
  'label',
  'noscript',
  'xmp',
  'textarea',
  'template',
  'title',
  'pre',
  'listing',
  'plaintext',
  'noembed',
  'noframes',
  'dd',
  'dt',
  'dl',
  'mtext',
  'mglyph',
  'foreignObject',
  'desc',
  'annotation-xml',
  'img',
  'input',
  'image',
  'isindex',
  'frameset',
  'frame',
  'body',
  'html',
  'head',
  'meta',
  'base',
  'link',
  'details',
  'summary',
  'dialog',
  'video',
  'source',
  'custom-tag',
];

const ATTRIBUTES = [
  'onclick="alert(1)"',
  'onerror=alert(1)',
  'src="https://example.invalid/x.png"',
  'href="javascript:alert(1)"',
  'href="&#106;avascript:alert(1)"',
  'href="JaVaScRiPt:alert(1)"',
  'href="java&#9;script:alert(1)"',
  'href="//evil.example/x"',
  'href="/\\evil.example"',
  'href="/ /evil.example"',
  'href="https://example.in/ok"',
  'href="#section-2"',
  'href="../up"',
  'href="mailto:a@example.in"',
  'style="font-weight: 700; color: red"',
  'style="TEXT-ALIGN: Center !important"',
  'style="font-style: italic; background: url(javascript:alert(1))"',
  'style="vertical-align:super"',
  'class="ws-reference-tag-chip other"',
  'class="ws-inserted-highlight"',
  'colspan="2"',
  'rowspan="101"',
  'colspan="0"',
  'title="</noscript><img src=x onerror=alert(1)>"',
  'id="x"',
  'xlink:href="javascript:alert(1)"',
  'contenteditable="false"',
  'data-x="1"',
  'srcdoc="<script>alert(1)</script>"',
  'formaction="javascript:alert(1)"',
];

const TEXTS = [
  'plain words',
  'a & b',
  'x < y',
  'y > z',
  '"quoted"',
  "it's",
  '\u00a0',
  '&nbsp;',
  '&amp;lt;',
  '&lt;b&gt;',
  '&#x3C;script&#x3E;',
  '<CLIENT NAME>',
  '<PETITIONER>',
  '<P>',
  '<SCRIPT>alert(1)</SCRIPT>',
  '<IMG SRC=x>',
  '**bold**',
  '# heading',
  '- item',
  '\r\n',
  '\u0000',
  '<!-- comment -->',
  '<!--><img src=x onerror=alert(1)>-->',
  '<?pi x?>',
  '<![CDATA[x]]>',
  '</p>',
  '</table>',
  '</h1>',
  '<',
  '>',
  '&',
  'Section 482 of the BNSS,',
];

function attributesFor(random: () => number): string {
  let written = '';
  const count = Math.floor(random() * 3);
  for (let index = 0; index < count; index++) written += ` ${pick(random, ATTRIBUTES)}`;
  return written;
}

/** A random, often malformed nesting of elements, attributes, text and comments. */
export function randomHostileHtml(random: () => number, depth = 0): string {
  const parts: string[] = [];
  const count = 1 + Math.floor(random() * 4);
  for (let index = 0; index < count; index++) {
    const roll = random();
    if (roll < 0.35 || depth > 5) {
      parts.push(pick(random, TEXTS));
    } else if (roll < 0.9) {
      const tag = pick(random, TAGS);
      const name = random() < 0.1 ? tag.toUpperCase() : tag;
      const inner = randomHostileHtml(random, depth + 1);
      // Sometimes the closing tag is missing or wrong, as in real pasted markup.
      const close = random() < 0.75 ? `</${name}>` : random() < 0.5 ? `</${pick(random, TAGS)}>` : '';
      parts.push(`<${name}${attributesFor(random)}>${inner}${close}`);
    } else {
      parts.push(`</${pick(random, TAGS)}>`);
    }
  }
  return parts.join('');
}

const PARAGRAPHS = [
  'That the Petitioner is a company incorporated under the Companies Act, 2013, having its registered office at New Delhi, and is engaged in the business of software services.',
  'That the Respondent issued the impugned notice dated 12.03.2026 without affording the Petitioner any opportunity of being heard, in breach of the principles of natural justice.',
  'That the cause of action arose within the territorial jurisdiction of this Hon’ble Court, as the contract was executed and performed at New Delhi.',
  'That the present petition is filed within the period of limitation and no other petition on the same cause of action is pending before any court.',
  'That the Applicant has deep roots in society, has cooperated with the investigation at every stage, and undertakes to appear before the Investigating Officer as and when required.',
];

/**
 * A realistic draft of about `bytes` characters, in the form the editor keeps: numbered
 * headings, paragraphs with bold, italic and underline, lists, tables and reference chips.
 */
export function largeDraftHtml(bytes: number, seed = 7): string {
  const random = seededRandom(seed);
  const parts: string[] = [];
  let length = 0;
  let section = 0;
  while (length < bytes) {
    let block: string;
    const roll = random();
    if (roll < 0.08) {
      section++;
      block = `<h2>${section}. ${pick(random, ['Facts', 'Grounds', 'Prayer', 'Jurisdiction', 'Limitation'])}</h2>`;
    } else if (roll < 0.16) {
      block = `<ul><li>${pick(random, PARAGRAPHS)}</li><li><strong>Annexure P-${section}</strong> refers.</li></ul>`;
    } else if (roll < 0.2) {
      block = `<table><tbody><tr><th>Date</th><th>Event</th></tr><tr><td>0${1 + (section % 9)}.01.2026</td><td>${pick(
        random,
        PARAGRAPHS,
      )}</td></tr></tbody></table>`;
    } else if (roll < 0.24) {
      block = `<p style="text-align: justify">${pick(random, PARAGRAPHS)} <span class="ws-reference-tag-chip">[Section 482 BNSS]</span></p>`;
    } else {
      const text = pick(random, PARAGRAPHS)
        .replace(/Hon’ble Court/, '<em>Hon’ble Court</em>')
        .replace(/natural justice/, '<u>natural justice</u>');
      block = `<p>${section + 1}. ${text} <strong>Section ${400 + Math.floor(random() * 200)}</strong> of the Bharatiya Nagarik Suraksha Sanhita, 2023 applies.</p>`;
    }
    parts.push(block);
    length += block.length;
  }
  return parts.join('');
}

/**
 * Text built to slow the audit's patterns down: placeholder openers that never close,
 * "section 66d" every thousand characters, long letter runs after section numbers, and
 * openers of the other bounded patterns.
 */
export function adversarialAuditText(bytes: number): string {
  const parts: string[] = ['Application for anticipatory bail. '];
  let length = parts[0].length;
  let index = 0;
  while (length < bytes) {
    const piece = [
      'section 66d ',
      '[MISSING '.repeat(40),
      `section ${index % 1000}${'q'.repeat(200)} `,
      '[TBD '.repeat(30),
      'Section 12(',
      'verified at '.repeat(5),
      'not contact '.repeat(5),
      'x'.repeat(120),
      ' ',
    ].join('');
    parts.push(piece);
    length += piece.length;
    index++;
  }
  return parts.join('').slice(0, bytes);
}
