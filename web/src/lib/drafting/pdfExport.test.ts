import { installHost, removeHost } from '../../test/host';
import { DOCX_WATERMARK } from './docxExport';
import { CONTROLLED_PENDING, EXPORT_REFUSALS, NON_CONTROLLED, type DraftExportPayload } from './draftExport';
import { draftPdfDocument, exportPdf, type PdfExportModel } from './pdfExport';

const model = (changes: Partial<DraftExportPayload> = {}): DraftExportPayload => ({
  content: '<p>The applicant seeks bail.</p>',
  title: 'Bail application',
  documentType: 'pleading',
  courtHeader: { courtName: 'Sessions Court, Saket', petitioner: 'Asha Rao', respondent: 'State' },
  exportClassification: NON_CONTROLLED,
  ...changes,
});

type Doc = ReturnType<typeof draftPdfDocument>;
type Para = Extract<Doc['blocks'][number], { runs: unknown }>;
const paragraphs = (document: Doc) => document.blocks.filter((block): block is Para => block.kind !== 'table');
const texts = (document: Doc) =>
  paragraphs(document).map((paragraph) => paragraph.runs.map((run) => run.text).join(''));

describe('the PDF layout of a draft', () => {
  it("is the Word document's: watermark, heading block, body with its alignment, styles and lists, closing", () => {
    const document = draftPdfDocument(
      model({
        content:
          '<p style="text-align: center"><strong>GROUNDS FOR BAIL</strong></p>' +
          '<p>The <em>applicant</em> seeks <u>bail</u>.</p><ul><li>First ground</li><li><ul><li>Nested</li></ul></li></ul>' +
          '<ol><li>Numbered ground</li></ol>',
      }),
      { author: 'Asha Kulkarni', font: 'Noto Serif', created: '2026-12-17T10:30:00Z' },
    );
    const all = texts(document);
    const list = paragraphs(document);
    expect(all[0]).toBe(DOCX_WATERMARK);
    expect(document.watermark).toBe(DOCX_WATERMARK);
    expect(document).toMatchObject({
      title: 'Bail application',
      author: 'Asha Kulkarni',
      font: 'Noto Serif',
      created: '2026-12-17T10:30:00Z',
      page: { size: 'A4' },
    });
    expect(list[0]).toMatchObject({ align: 'center', runs: [{ bold: true }] });
    // The court's name is 14 pt like Word's 28 half-points; spacing is in points.
    expect(list[1]).toMatchObject({ align: 'center', size: 14, after: 6, keep_with_next: true });
    expect(all).toContain('VERSUS');
    expect(all).toContain('... Petitioner / Applicant');
    expect(list[all.indexOf('GROUNDS FOR BAIL')]).toMatchObject({
      align: 'center',
      size: 12,
      after: 9,
      runs: [{ text: 'GROUNDS FOR BAIL', bold: true }],
    });
    const body = list[all.indexOf('The applicant seeks bail.')];
    expect(body.align).toBe('both');
    expect(body.runs).toEqual([
      { text: 'The ' },
      { text: 'applicant', italic: true },
      { text: ' seeks ' },
      { text: 'bail', underline: true },
      { text: '.' },
    ]);
    // List items hang their marker before the text, half an inch further in at each level.
    expect(list[all.indexOf('First ground')]).toMatchObject({ marker: '•', indent: 36, hang: 18 });
    expect(list[all.indexOf('Nested')]).toMatchObject({ marker: '•', indent: 72 });
    expect(list[all.indexOf('Numbered ground')]).toMatchObject({ marker: '1.', indent: 36 });
    expect(all.at(-1)).toBe('- Draft generated for review purposes only -');
  });

  it('keeps a table as a table, the header row marked and the tables nested in cells inside them', () => {
    const content =
      '<table><tr><th>Exhibit</th><th>Date</th></tr><tr><td>Exhibits</td><td><p>Listed:</p><table><tr><td>P-1 deed</td><td>12 May</td></tr>' +
      '</table></td></tr></table>';
    const table = draftPdfDocument(model({ content })).blocks.find((block) => block.kind === 'table');
    const cellText = (blocks: Doc['blocks']) =>
      blocks.map((block) => (block.kind === 'table' ? 'table' : block.runs[0]?.text));
    expect(table).toMatchObject({ kind: 'table', borders: 'all' });
    if (table?.kind !== 'table') throw new Error('no table');
    expect(table.rows[0].header).toBe(true);
    expect(table.rows[0].cells.map((cell) => cellText(cell.blocks))).toEqual([['Exhibit'], ['Date']]);
    expect(table.rows[1].header).toBeUndefined();
    expect(cellText(table.rows[1].cells[1].blocks)).toEqual(['Listed:', 'table']);
    const nested = table.rows[1].cells[1].blocks[1];
    if (nested.kind !== 'table') throw new Error('no nested table');
    expect(nested.rows[0].cells.map((cell) => cellText(cell.blocks))).toEqual([['P-1 deed'], ['12 May']]);
  });

  it('leaves the watermark out when "Mark as draft" is off, and refuses a controlled classification', () => {
    const unmarked = draftPdfDocument(model({ markAsDraft: false }));
    expect(texts(unmarked)).not.toContain(DOCX_WATERMARK);
    expect(unmarked.watermark).toBeUndefined();
    expect(() => draftPdfDocument(model({ exportClassification: CONTROLLED_PENDING }))).toThrow(EXPORT_REFUSALS.pdf);
  });
});

describe('Save as PDF', () => {
  let toasts: [string, string | undefined][] = [];
  const exportModel = (changes: Partial<PdfExportModel> = {}): PdfExportModel => ({
    ...model({ title: 'Bail Application: State v. A/B' }),
    showToast: (message, type) => toasts.push([message, type]),
    outsideHost: vi.fn(),
    ...changes,
  });
  function host(dialogAnswer: unknown, write: (args: Record<string, unknown>) => unknown = () => null) {
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    installHost((command, args) => {
      calls.push({ command, args });
      if (command === 'plugin:dialog|save') return dialogAnswer;
      if (command === 'export_draft_pdf') return write(args);
      return null;
    });
    return calls;
  }
  beforeEach(() => {
    toasts = [];
  });
  afterEach(() => removeHost());

  it('asks for the path, has the host write the laid-out draft there and says so', async () => {
    const calls = host('/tmp/out.pdf');
    await exportPdf(exportModel());
    expect(calls.find((call) => call.command.includes('dialog'))!.args).toEqual({
      options: {
        title: 'Save Draft as PDF',
        defaultPath: 'Bail Application State v AB.pdf',
        filters: [{ name: 'PDF Document', extensions: ['pdf'] }],
      },
    });
    const write = calls.find((call) => call.command === 'export_draft_pdf')!;
    expect(write.args.path).toBe('/tmp/out.pdf');
    expect(write.args.document).toEqual(draftPdfDocument(model({ title: 'Bail Application: State v. A/B' })));
    expect(toasts).toEqual([['Draft saved as PDF', 'success']]);
  });

  it('says which characters the PDF could not print, with the file saved', async () => {
    host('/tmp/out.pdf', () => ({
      pages: 1,
      unprinted: [
        {
          script: 'Tamil',
          characters: 'மனு',
          message: 'Characters in Tamil could not be printed: install a Tamil font (fonts-noto-core)',
        },
      ],
    }));
    await exportPdf(exportModel());
    expect(toasts).toEqual([
      [
        'Draft saved as PDF. Characters in Tamil could not be printed: install a Tamil font (fonts-noto-core).',
        'warning',
      ],
    ]);
  });

  it('does nothing on cancel, shows the host refusal, and prints outside the host', async () => {
    let calls = host(null);
    await exportPdf(exportModel());
    expect(calls.some((call) => call.command === 'export_draft_pdf')).toBe(false);
    expect(toasts).toEqual([]);
    removeHost();
    calls = host('/tmp/out.pdf', () => {
      throw 'Export path was not approved by the native save dialog';
    });
    await exportPdf(exportModel());
    expect(toasts).toEqual([['Save failed: Export path was not approved by the native save dialog', 'error']]);
    removeHost();
    const outsideHost = vi.fn();
    await exportPdf(exportModel({ outsideHost }));
    expect(outsideHost).toHaveBeenCalledTimes(1);
  });
});
