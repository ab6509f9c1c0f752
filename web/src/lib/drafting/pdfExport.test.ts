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

const texts = (document: ReturnType<typeof draftPdfDocument>) =>
  document.paragraphs.map((paragraph) => paragraph.runs.map((run) => run.text).join(''));

describe('the PDF layout of a draft', () => {
  it("is the Word document's: watermark, heading block, body with its alignment and styles, closing", () => {
    const document = draftPdfDocument(
      model({
        content:
          '<p style="text-align: center"><strong>GROUNDS FOR BAIL</strong></p>' +
          '<p>The <em>applicant</em> seeks <u>bail</u>.</p><ul><li>First ground</li></ul>' +
          '<table><tr><th>Date</th><td>12 Mar 2026</td></tr></table>',
      }),
    );
    const all = texts(document);
    expect(all[0]).toBe(DOCX_WATERMARK);
    expect(document.paragraphs[0]).toMatchObject({ align: 'center', runs: [{ bold: true }] });
    // The court's name is 14 pt like Word's 28 half-points; spacing is in points.
    expect(document.paragraphs[1]).toMatchObject({ align: 'center', size: 14, after: 6, keep_with_next: true });
    expect(all).toContain('VERSUS');
    expect(all).toContain('... Petitioner / Applicant');
    const heading = document.paragraphs[all.indexOf('GROUNDS FOR BAIL')];
    expect(heading).toMatchObject({
      align: 'center',
      size: 12,
      after: 9,
      runs: [{ text: 'GROUNDS FOR BAIL', bold: true }],
    });
    const body = document.paragraphs[all.indexOf('The applicant seeks bail.')];
    expect(body.align).toBe('both');
    expect(body.runs).toEqual([
      { text: 'The ' },
      { text: 'applicant', italic: true },
      { text: ' seeks ' },
      { text: 'bail', underline: true },
      { text: '.' },
    ]);
    expect(all).toContain('• First ground');
    expect(all).toContain('Date  |  12 Mar 2026');
    expect(all.at(-1)).toBe('- Draft generated for review purposes only -');
    expect(document.title).toBe('Bail application');
  });

  it("puts the words of a table nested in a cell into that cell's row, in order", () => {
    const content =
      '<table><tr><td>Exhibits</td><td><p>Listed:</p><table><tr><td>P-1 deed</td><td>12 May</td></tr>' +
      '<tr><td><table><tr><td>P-2 note</td></tr></table></td></tr></table></td></tr><tr><td>Witnesses</td></tr></table>';
    const all = texts(draftPdfDocument(model({ content })));
    expect(all).toContain('Exhibits  |  Listed: P-1 deed 12 May P-2 note');
    expect(all[all.indexOf('Exhibits  |  Listed: P-1 deed 12 May P-2 note') + 1]).toBe('Witnesses');
  });

  it('leaves the watermark out when "Mark as draft" is off, and refuses a controlled classification', () => {
    expect(texts(draftPdfDocument(model({ markAsDraft: false })))).not.toContain(DOCX_WATERMARK);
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
