import JSZip from 'jszip';

import { installHost, removeHost } from '../../test/host';
import { largeDraftHtml } from '../../test/draftFixtures';
import {
  buildDraftDocx,
  buildDraftDocxFromObjects,
  DOCX_WATERMARK,
  draftBodyBlocks,
  exportDocx,
  type DocxExportModel,
} from './docxExport';
import { sanitizeDraftHtml } from './draftHtml';
import { CONTROLLED_PENDING, EXPORT_REFUSALS, NON_CONTROLLED, type DraftExportPayload } from './draftExport';

vi.setConfig({ testTimeout: 30_000 });

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';

const model = (changes: Partial<DraftExportPayload> = {}): DraftExportPayload => ({
  content: '<p>The applicant seeks bail.</p>',
  title: 'Bail application',
  documentType: 'pleading',
  courtHeader: {
    courtName: 'Sessions Court, Saket',
    caseNumber: 'BA 12/2026',
    petitioner: 'Asha Rao',
    respondent: 'State',
    advocateName: 'Adv. Meera Nair',
    advocateBar: 'D/1/2020',
  },
  advisoryHeader: {},
  commentaryHeader: {},
  webinarHeader: {},
  exportClassification: NON_CONTROLLED,
  ...changes,
});

interface Para {
  text: string;
  align: string | null;
  size: string | null;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  before: string | null;
  after: string | null;
  line: string | null;
  bullet: string | null;
  fonts: string[];
  runs: { text: string; bold: boolean; italic: boolean; underline: boolean }[];
}

async function unzip(bytes: Uint8Array) {
  const zip = await JSZip.loadAsync(bytes);
  const xml = (name: string) =>
    zip
      .file(name)!
      .async('string')
      .then((text) => new DOMParser().parseFromString(text, 'application/xml'));
  return { zip, document: await xml('word/document.xml'), xml };
}

const el = (node: Element, name: string) => node.getElementsByTagNameNS(W, name);
const attr = (node: Element | undefined, name: string) => node?.getAttributeNS(W, name) ?? null;
const on = (props: Element | undefined, name: string) => !!props && el(props, name).length > 0;

function paragraphs(document: Document, inTables = false): Para[] {
  const body = el(document.documentElement, 'body')[0];
  return Array.from(el(body, 'p'))
    .filter((p) => inTables || !p.parentElement || p.parentElement.localName === 'body')
    .map((p) => {
      const pPr = Array.from(p.children).find((child) => child.localName === 'pPr');
      const runs = Array.from(el(p, 'r')).map((r) => {
        const rPr = Array.from(r.children).find((child) => child.localName === 'rPr');
        return {
          text: Array.from(el(r, 't'))
            .map((t) => t.textContent)
            .join(''),
          rPr,
        };
      });
      const first = runs[0]?.rPr;
      return {
        text: runs.map((run) => run.text).join(''),
        align: attr(pPr && el(pPr, 'jc')[0], 'val'),
        size: attr(first && el(first, 'sz')[0], 'val'),
        bold: on(first, 'b'),
        italic: on(first, 'i'),
        underline: on(first, 'u'),
        before: attr(pPr && el(pPr, 'spacing')[0], 'before'),
        after: attr(pPr && el(pPr, 'spacing')[0], 'after'),
        line: attr(pPr && el(pPr, 'spacing')[0], 'line'),
        bullet: pPr && el(pPr, 'numPr').length ? attr(el(pPr, 'ilvl')[0], 'val') : null,
        fonts: runs.map((run) => attr(run.rPr && el(run.rPr, 'rFonts')[0], 'ascii') ?? ''),
        runs: runs.map((run) => ({
          text: run.text,
          bold: on(run.rPr, 'b'),
          italic: on(run.rPr, 'i'),
          underline: on(run.rPr, 'u'),
        })),
      };
    });
}

const shape = (p: Para) => [p.text, p.align, p.size, p.bold, p.italic, p.underline, p.before, p.after];

describe('buildDraftDocx', () => {
  it('lays out the page, the margins, the page-number footer and the default font', async () => {
    const { document, zip, xml } = await unzip(await buildDraftDocx(model()));
    const sect = el(document.documentElement, 'sectPr')[0];
    const size = el(sect, 'pgSz')[0];
    expect([attr(size, 'w'), attr(size, 'h'), attr(size, 'orient')]).toEqual(['11906', '16838', 'portrait']);
    const margin = el(sect, 'pgMar')[0];
    expect(['top', 'bottom', 'left', 'right', 'header', 'footer'].map((side) => attr(margin, side))).toEqual([
      '1440',
      '1440',
      '2160',
      '1440',
      '708',
      '708',
    ]);
    const footerName = Object.keys(zip.files).find((name) => /^word\/footer\d+\.xml$/.test(name))!;
    const footer = await xml(footerName);
    const footerText = new XMLSerializer().serializeToString(footer);
    expect(footerText).toMatch(/PAGE/);
    const footerParagraph = el(footer.documentElement, 'p')[0];
    expect(attr(el(footerParagraph, 'jc')[0], 'val')).toBe('center');
    expect(attr(el(footerParagraph, 'rFonts')[0], 'ascii')).toBe('Times New Roman');
    expect(attr(el(footerParagraph, 'sz')[0], 'val')).toBe('24');
    const styles = new XMLSerializer().serializeToString(await xml('word/styles.xml'));
    expect(styles).toMatch(/w:rFonts w:ascii="Times New Roman"/);
    // Every run of the document is Times New Roman.
    const all = paragraphs(document, true).flatMap((p) => p.fonts);
    expect(all.length).toBeGreaterThan(10);
    expect(new Set(all)).toEqual(new Set(['Times New Roman']));
  });

  it('writes the watermark, the pleading heading, the body and the closing', async () => {
    const { document } = await unzip(await buildDraftDocx(model()));
    expect(paragraphs(document).map(shape)).toEqual([
      [DOCX_WATERMARK, 'center', '24', true, false, false, null, '240'],
      ['SESSIONS COURT, SAKET', 'center', '28', true, false, false, null, '120'],
      ['BA 12/2026', 'center', '24', true, false, false, null, '240'],
      ['Asha Rao', 'left', '24', true, false, false, null, '60'],
      ['... Petitioner / Applicant', 'right', '24', false, true, false, null, '120'],
      ['VERSUS', 'center', '24', true, false, false, '120', '120'],
      ['State', 'left', '24', true, false, false, null, '60'],
      ['... Respondent', 'right', '24', false, true, false, null, '240'],
      ['BAIL APPLICATION', 'center', '28', true, false, true, '240', '360'],
      ['The applicant seeks bail.', 'both', '24', false, false, false, null, '180'],
      ['Adv. Meera Nair', 'right', '24', true, false, false, '360', '60'],
      ['Bar Council No. D/1/2020', 'right', '24', false, false, false, null, '60'],
      ['Advocate for the Petitioner/Applicant', 'right', '24', false, false, false, null, '120'],
      ['- Draft generated for review purposes only -', 'center', '18', false, true, false, '480', '60'],
    ]);
    expect(new Set(paragraphs(document).map((p) => p.line))).toEqual(new Set(['480']));
  });

  it.each([
    [
      'a pleading without names',
      { courtHeader: {}, title: '' },
      ['IN THE COURT OF ____________________', 'VERSUS', 'APPLICATION'],
      ['- Draft generated for review purposes only -'],
    ],
    [
      'an advisory',
      { documentType: 'advisory', advisoryHeader: { date: '01 March 2026' } },
      [
        'LEGAL CLIENT ADVISORY',
        'SUBJECT: Bail application',
        'DATE: 01 March 2026',
        'TARGET CLIENTS: All Valued Clients',
        'PREPARED BY: Advocate',
      ],
      [
        'Prepared by: Advocate',
        'Disclaimer: This advisory contains general legal information and does not constitute formal legal advice.',
        '- Draft generated for review purposes only -',
      ],
    ],
    [
      'a commentary',
      { documentType: 'commentary', commentaryHeader: { author: 'A. Sen', date: '2 March' } },
      ['Bail application', 'By: A. Sen', 'Topic: General Law | Date: 2 March'],
      ['- Draft generated for review purposes only -'],
    ],
    [
      'a webinar outline',
      { documentType: 'webinar', title: '', webinarHeader: { date: '3 March' } },
      [
        'WEBINAR OUTLINE & AGENDA',
        'Webinar Outline',
        'Presenter/Host: Advocate  |  Audience: Litigators',
        'Scheduled Date: 3 March',
      ],
      ['- Draft generated for review purposes only -'],
    ],
  ])('the heading and closing of %s', async (_name, changes, heading, closing) => {
    const all = paragraphs(
      (await unzip(await buildDraftDocx(model(changes as Partial<DraftExportPayload>)))).document,
    ).map((p) => p.text);
    expect(all[0]).toBe(DOCX_WATERMARK);
    expect(all.slice(1, 1 + heading.length)).toEqual(heading);
    expect(all[1 + heading.length]).toBe('The applicant seeks bail.');
    expect(all.slice(2 + heading.length)).toEqual(closing);
  });

  it('lays out the advisory and webinar label lines and sizes', async () => {
    const advisory = paragraphs((await unzip(await buildDraftDocx(model({ documentType: 'advisory' })))).document);
    expect(shape(advisory[1])).toEqual(['LEGAL CLIENT ADVISORY', 'left', '32', true, false, false, null, '240']);
    expect(advisory[2].runs.map((run) => [run.text, run.bold])).toEqual([
      ['SUBJECT: ', true],
      ['Bail application', false],
    ]);
    expect(advisory[5].after).toBe('360');
    const closing = advisory.slice(-3);
    expect(closing.map(shape)).toEqual([
      ['Prepared by: Advocate', 'left', '24', true, false, false, '360', '60'],
      [
        'Disclaimer: This advisory contains general legal information and does not constitute formal legal advice.',
        'left',
        '20',
        false,
        true,
        false,
        null,
        '120',
      ],
      ['- Draft generated for review purposes only -', 'center', '18', false, true, false, '480', '60'],
    ]);
    const webinar = paragraphs((await unzip(await buildDraftDocx(model({ documentType: 'other' })))).document);
    expect(shape(webinar[1])).toEqual(['WEBINAR OUTLINE & AGENDA', 'left', '22', true, false, false, null, '60']);
    expect(shape(webinar[2])).toEqual(['Bail application', 'left', '28', true, false, false, null, '120']);
    expect(webinar[3].runs.map((run) => run.bold)).toEqual([true, false, true, false]);
    const commentary = paragraphs((await unzip(await buildDraftDocx(model({ documentType: 'commentary' })))).document);
    expect(commentary.slice(1, 4).map(shape)).toEqual([
      ['Bail application', 'center', '32', true, false, false, null, '120'],
      ['By: Advocate', 'center', '24', false, true, false, null, '240'],
      ['Topic: General Law | Date: ', 'center', '22', false, false, false, null, '360'],
    ]);
  });

  it('turns the body into paragraphs, bullets, numbered items, runs and tables', async () => {
    const content =
      '<h2>1. Facts</h2><p>A <strong>bold</strong>, <em>soft</em> and <u>marked</u> &amp;lt;word&amp;gt; &amp; more</p>' +
      '<p><br></p><p>• Bullet sign</p><p>– En dash</p><p>- Hyphen</p><p>line one<br>line two</p>' +
      '<ul><li>a</li><li>b</li></ul><ol><li>first</li><li>second</li></ol>' +
      '<table><tbody><tr><th>Date</th><th>Event</th></tr><tr><td>1 May</td><td>FIR</td></tr></tbody></table><div>tail</div>';
    const { document } = await unzip(
      await buildDraftDocx(model({ content, documentType: 'pleading', courtHeader: {} })),
    );
    const body = paragraphs(document);
    const start = body.findIndex((p) => p.text === '1. Facts');
    const part = body.slice(start, start + 14);
    expect(part.map((p) => [p.text, p.bullet])).toEqual([
      ['1. Facts', null],
      ['A bold, soft and marked &lt;word&gt; & more', null],
      ['', null],
      ['Bullet sign', '0'],
      ['En dash', '0'],
      ['Hyphen', '0'],
      ['line one', null],
      ['line two', null],
      ['a', '0'],
      ['b', '0'],
      ['1. first', null],
      ['2. second', null],
      ['tail', null],
      ['- Draft generated for review purposes only -', null],
    ]);
    expect(part[0].runs.every((run) => run.bold)).toBe(true);
    // A typed "&lt;" stays as typed: the entities are decoded once.
    expect(part[1].runs.map((run) => [run.text, run.bold, run.italic, run.underline])).toEqual([
      ['A ', false, false, false],
      ['bold', true, false, false],
      [', ', false, false, false],
      ['soft', false, true, false],
      [' and ', false, false, false],
      ['marked', false, false, true],
      [' &lt;word&gt; & more', false, false, false],
    ]);
    expect([part[1].align, part[1].after, part[2].after, part[2].align]).toEqual(['both', '180', '180', 'left']);
    const table = el(document.documentElement, 'tbl')[0];
    const rows = Array.from(el(table, 'tr')).map((row) => Array.from(el(row, 'tc')).map((cell) => cell.textContent));
    expect(rows).toEqual([
      ['Date', 'Event'],
      ['1 May', 'FIR'],
    ]);
  });

  it('writes a table nested in a cell as a table in that cell, losing none of its words', async () => {
    const content = sanitizeDraftHtml(
      '<table><tr><th>Item</th><th>Detail</th></tr><tr><td>Exhibits</td><td><p>Listed below:</p>' +
        '<table><tr><td>P-1 Sale deed</td><td>12 May</td></tr><tr><td>P-2 <b>Mutation</b> entry</td>' +
        '<td><table><tr><td>deep note</td></tr></table></td></tr></table></td></tr>' +
        '<tr><td>Witnesses</td><td>Two</td></tr></table>',
    );
    const { document } = await unzip(await buildDraftDocx(model({ content })));
    const xml = new XMLSerializer().serializeToString(document);
    const body = el(document.documentElement, 'body')[0];
    const outer = Array.from(body.children).filter((child) => child.localName === 'tbl');
    expect(outer).toHaveLength(1);
    const ownRows = (table: Element) => Array.from(table.children).filter((child) => child.localName === 'tr');
    const ownCells = (row: Element) => Array.from(row.children).filter((child) => child.localName === 'tc');
    const rows = ownRows(outer[0]);
    expect(rows.map((row) => ownCells(row).length)).toEqual([2, 2, 2]);
    expect(ownCells(rows[2]).map((cell) => cell.textContent)).toEqual(['Witnesses', 'Two']);
    // The inner table stands in its cell, after the cell's paragraph, and the cell ends with a paragraph.
    const cell = ownCells(rows[1])[1];
    const held = Array.from(cell.children).filter((child) => child.localName !== 'tcPr');
    expect(held.map((child) => child.localName)).toEqual(['p', 'tbl', 'p']);
    const inner = held[1];
    expect(ownRows(inner).map((row) => ownCells(row).map((c) => c.textContent))).toEqual([
      ['P-1 Sale deed', '12 May'],
      ['P-2 Mutation entry', 'deep note'],
    ]);
    const words = ['Listed below:', 'P-1 Sale deed', '12 May', 'P-2 ', 'Mutation', ' entry', 'deep note', 'Witnesses'];
    const at = words.map((word) => xml.indexOf(`>${word}<`));
    expect(at.every((index) => index > 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    // Every cell holding a table ends with a paragraph, as Word requires.
    for (const tc of Array.from(el(document.documentElement, 'tc'))) expect(tc.lastElementChild?.localName).toBe('p');
  });

  // Drafts in the filter's own form are read without a DOM parse; a trailing comment sends the
  // same text through the parser, whose reading must be the same. The malformed and rebuilt
  // nestings must be left to the parser, which reads them differently from how they are written.
  it.each([
    [
      'the filter form',
      '<h2>1. Facts</h2><p>A <strong>b</strong> <em><u>iu</u></em> &amp;lt; &quot;q&quot; &#39;a&#39;&nbsp;x</p>',
    ],
    [
      'lists and tables',
      '<ul><li>a<ul><li>b</li></ul></li></ul><ol><li><p>n</p></li></ol><table> <tr><th>H</th><td></td></tr>\n</table>',
    ],
    ['breaks and rules', '<p>one<br>two</p><hr><div>tail<br></div><p></p>'],
    ['a paragraph holding a block', '<p>a<div>b</div>c</p>'],
    ['a heading in a heading', '<h1>a<h2>b</h2>c</h1>'],
    ['an item outside its list', '<li>a<div><li>b</li></div></li>'],
    ['text loose in a table', '<table><tr><td>x</td></tr>loose</table>'],
    [
      'a table in a cell',
      '<table><tbody><tr><td>a<table><tbody><tr><td>b</td></tr></tbody></table>c</td></tr></tbody></table>',
    ],
    ['a link in a link', '<p><a href="#">1<a href="#">2</a>3</a></p>'],
    ['unclosed and mis-nested', '<p><b>a<i>b</b>c</i></p><p>open'],
    ['foreign markup and entities', '<blockquote>q</blockquote><h5>h</h5><p>&copy; & a<br/>b<script>x</script></p>'],
    ['a bare "<"', '<p>1 < 2</p>'],
    ['carriage returns', '<p>a\r\nb</p>'],
  ])('reads %s as the HTML parser does', (_name, html) => {
    expect(draftBodyBlocks(html)).toEqual(draftBodyBlocks(`${html}<!---->`));
  });

  // The body's paragraphs are written directly; every part of the package must be what the
  // library writes from its own objects (the core properties differ only in their time).
  it.each([
    [
      'a varied body',
      '<h2>1. Facts</h2><p>A <b>B</b><i>I</i><u>U</u> &amp; &lt;t&gt; "q" \'a\' \u000b</p><p></p>' +
        '<ul><li>one<ul><li>two</li></ul></li></ul><ol><li>n</li></ol><table><tbody><tr><th>H</th><td></td></tr>' +
        '<tr><td><p>a</p><p>b</p></td></tr></tbody></table><p>- dash</p><table><tr><td>x</td></tr></table>',
    ],
    [
      'tables of every shape',
      '<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td></tr></table><table><tr></tr></table>' +
        '<table><tr><th>h</th><td>not all headers</td></tr><tr><th>x</th></tr></table>' +
        '<table><tr><td><ul><li>x</li></ul><p style="text-align: right">r</p></td>' +
        `${'<td>7</td>'.repeat(6)}</tr></table>`,
    ],
    [
      'tables nested in cells',
      '<table><tr><td>a</td><td><p>b</p><table><tr><td>c</td><td><table><tr><th>d</th></tr></table></td></tr>' +
        '<tr><td></td></tr></table><p>e</p></td><td>f</td></tr></table>',
    ],
    ['a body outside the filter form', '<blockquote>q</blockquote><p>a<div>b</div></p><h5>h</h5>'],
    ['an empty body', ''],
    ['a large draft', sanitizeDraftHtml(largeDraftHtml(60_000))],
  ])('writes %s as the library does', async (_name, content) => {
    for (const changes of [
      {},
      { content: `<p>IN THE HIGH COURT OF DELHI</p>${content}` },
      { documentType: 'advisory' },
    ]) {
      const payload = model({ content, ...changes });
      const ours = await JSZip.loadAsync(await buildDraftDocx(payload));
      const library = await JSZip.loadAsync(await buildDraftDocxFromObjects(payload));
      expect(Object.keys(ours.files)).toEqual(Object.keys(library.files));
      for (const name of Object.keys(library.files)) {
        if (name === 'docProps/core.xml') continue;
        expect(await ours.file(name)!.async('string'), name).toBe(await library.file(name)!.async('string'));
      }
    }
  });

  it('adds no heading or closing to a court-formatted draft, but keeps the watermark', async () => {
    const { document } = await unzip(
      await buildDraftDocx(model({ content: '<p>IN THE HIGH COURT OF DELHI</p><p>Body</p>' })),
    );
    expect(paragraphs(document).map((p) => p.text)).toEqual([DOCX_WATERMARK, 'IN THE HIGH COURT OF DELHI', 'Body']);
  });

  it('keeps the alignment the lawyer set, across line breaks, and justifies the rest', async () => {
    const content =
      '<p style="text-align: center"><strong>IN THE HIGH COURT OF DELHI</strong><br>AT NEW DELHI</p>' +
      '<h2 style="text-align:right">Annexure P-1</h2><p align="center">Old centred line</p><p>Body</p>';
    const { document } = await unzip(await buildDraftDocx(model({ content })));
    expect(paragraphs(document).map((p) => [p.text, p.align])).toEqual([
      [DOCX_WATERMARK, 'center'],
      ['IN THE HIGH COURT OF DELHI', 'center'],
      ['AT NEW DELHI', 'center'],
      ['Annexure P-1', 'right'],
      ['Old centred line', 'center'],
      ['Body', 'both'],
    ]);
  });

  it('writes no watermark paragraph when "Mark as draft" is off', async () => {
    for (const [markAsDraft, first] of [
      [undefined, DOCX_WATERMARK],
      [true, DOCX_WATERMARK],
      [false, 'IN THE HIGH COURT OF DELHI'],
    ] as const) {
      const { document } = await unzip(
        await buildDraftDocx(model({ content: '<p>IN THE HIGH COURT OF DELHI</p>', markAsDraft })),
      );
      const texts = paragraphs(document, true).map((p) => p.text);
      expect(texts[0]).toBe(first);
      expect(texts.includes(DOCX_WATERMARK)).toBe(markAsDraft !== false);
    }
  });

  it('refuses a missing or controlled classification', async () => {
    await expect(buildDraftDocx(model({ exportClassification: undefined }))).rejects.toThrow(EXPORT_REFUSALS.required);
    await expect(buildDraftDocx(model({ exportClassification: CONTROLLED_PENDING }))).rejects.toThrow(
      EXPORT_REFUSALS.docx,
    );
  });
});

describe('exportDocx', () => {
  let toasts: [string, string | undefined][];
  const exportModel = (changes: Partial<DocxExportModel> = {}): DocxExportModel => ({
    ...model({ title: 'Bail Application: State v. A/B' }),
    showToast: (message, type) => toasts.push([message, type]),
    ...changes,
  });

  beforeEach(() => {
    toasts = [];
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  });
  afterEach(() => {
    removeHost();
    vi.restoreAllMocks();
  });

  function host(dialogAnswer: unknown, write: (args: Record<string, unknown>) => unknown = () => null) {
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    installHost((command, args) => {
      calls.push({ command, args });
      if (command === 'plugin:dialog|save') return dialogAnswer;
      if (command === 'write_selected_export') return write(args);
      return null;
    });
    return calls;
  }

  it('asks for the path with the title, name and filter, writes the bytes and says so', async () => {
    const calls = host('/tmp/out.docx');
    await exportDocx(exportModel());
    const dialog = calls.find((call) => call.command.includes('dialog'))!;
    expect(dialog.args).toEqual({
      options: {
        title: 'Save Draft Document',
        defaultPath: 'Bail Application State v AB.docx',
        filters: [{ name: 'Word Document', extensions: ['docx'] }],
      },
    });
    const write = calls.find((call) => call.command === 'write_selected_export')!;
    expect(write.args.path).toBe('/tmp/out.docx');
    const bytes = Uint8Array.from(write.args.contents as number[]);
    expect(paragraphs((await unzip(bytes)).document)[0].text).toBe(DOCX_WATERMARK);
    expect(toasts).toEqual([['Draft document saved', 'success']]);
  });

  it('does nothing on cancel, and shows the write failure', async () => {
    let calls = host(null);
    await exportDocx(exportModel());
    expect(calls.some((call) => call.command === 'write_selected_export')).toBe(false);
    expect(toasts).toEqual([]);
    removeHost();
    calls = host('/tmp/out.docx', () => {
      throw 'Destination already exists';
    });
    await exportDocx(exportModel());
    expect(toasts).toEqual([['Save failed: Destination already exists', 'error']]);
  });

  it('writes through the controlled writer when one is given', async () => {
    const calls = host('/tmp/c.docx');
    const authorizeControlled = vi.fn(async () => ({ ok: false, error: 'blocked' }));
    await exportDocx(exportModel({ authorizeControlled }));
    expect(authorizeControlled).toHaveBeenCalledWith(expect.any(Uint8Array), '/tmp/c.docx');
    expect(calls.some((call) => call.command === 'write_selected_export')).toBe(false);
    expect(toasts).toEqual([['Save failed: blocked', 'error']]);
  });

  it('refuses a controlled classification without a dialog or a write, and logs it', async () => {
    const calls = host('/tmp/out.docx');
    await exportDocx(exportModel({ exportClassification: CONTROLLED_PENDING }));
    expect(calls).toEqual([]);
    expect(toasts).toEqual([['Export failed: DOCX export cannot be controlled', 'error']]);
    expect(console.error).toHaveBeenCalledWith('Failed to generate DOCX:', expect.any(Error));
  });

  it('downloads outside the host', async () => {
    const created = vi.fn(() => 'blob:x');
    Object.assign(URL, { createObjectURL: created, revokeObjectURL: () => undefined });
    const clicked = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
    await exportDocx(exportModel());
    expect(created).toHaveBeenCalledWith(
      expect.objectContaining({ type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' }),
    );
    expect(clicked).toHaveBeenCalled();
    expect(toasts).toEqual([['Draft document downloaded', 'success']]);
  });
});
