import {
  CONTROLLED_PENDING,
  EXPORT_REFUSALS,
  MAX_SHARE_URL_LENGTH,
  NON_CONTROLLED,
  SHARE_TEXTS,
  WATERMARK_LINE,
  clientUpdateText,
  draftFileName,
  isCourtFormattedDraft,
  messagingShareUrl,
  messagingText,
  plainText,
  renderPrintDocument,
  watermarkText,
  type DraftExportPayload,
} from './draftExport';

const payload = (changes: Partial<DraftExportPayload> = {}): DraftExportPayload => ({
  content: '<p>The applicant seeks bail.</p>',
  title: 'Bail <Application>',
  documentType: 'pleading',
  courtHeader: {
    courtName: 'Sessions Court, Saket',
    caseNumber: 'BA 12/2026',
    petitioner: 'Asha Rao',
    respondent: 'State',
    advocateName: 'Adv. Meera Nair',
    advocateBar: 'D/1/2020',
  },
  advisoryHeader: { subject: '', date: '01 March 2026', clients: '', preparedBy: '' },
  commentaryHeader: { title: '', author: 'A. Sen', topic: '', date: '02 March 2026' },
  webinarHeader: { title: 'Bail law', host: '', audience: '', date: '03 March 2026' },
  exportClassification: NON_CONTROLLED,
  ...changes,
});

/** The print page's body as a document, to read what a reader would see. */
const printed = (changes: Partial<DraftExportPayload> = {}) =>
  new DOMParser().parseFromString(renderPrintDocument(payload(changes)), 'text/html');
const textOf = (doc: Document, selector: string) => doc.querySelector(selector)?.textContent ?? null;

describe('classification', () => {
  it.each([
    ['print', () => renderPrintDocument(payload({ exportClassification: CONTROLLED_PENDING })), EXPORT_REFUSALS.print],
    [
      'print without',
      () => renderPrintDocument(payload({ exportClassification: undefined })),
      EXPORT_REFUSALS.required,
    ],
    ['text watermark', () => watermarkText('x', CONTROLLED_PENDING), EXPORT_REFUSALS.text],
    ['text watermark without', () => watermarkText('x', null), EXPORT_REFUSALS.required],
    [
      'client update',
      () => clientUpdateText('x', null, null, { classification: CONTROLLED_PENDING, allowed: true }),
      EXPORT_REFUSALS.manual,
    ],
  ])('%s refuses', (_name, run, message) => {
    expect(run).toThrow(message);
  });
});

describe('isCourtFormattedDraft', () => {
  it.each([
    ['<p>IN THE HIGH COURT OF DELHI</p><p>x</p>', true],
    ["<h2>## before the hon'ble court</h2>", true],
    ['<p>**LEGAL NOTICE**</p>', true],
    ['<p>Draft: reply</p>', true],
    ['<p>  Synopsis</p>', true],
    ['<p>The draft of the notice</p>', false],
    ['<p>INDEXED files</p>', false],
    ['<p>Reply</p><p>IN THE HIGH COURT</p>', false],
  ])('%s → %s', (html, expected) => {
    expect(isCourtFormattedDraft(html)).toBe(expected);
  });
});

describe('renderPrintDocument', () => {
  it('holds the banner, the escaped title, the pleading header and footer, the content and the stamp, and no script', () => {
    const html = renderPrintDocument(payload());
    expect(html).not.toMatch(/<script|onload|onafterprint/i);
    const doc = printed();
    expect(doc.title).toBe('Bail <Application>');
    expect(html).toContain('<title>Bail &lt;Application&gt;</title>');
    expect(textOf(doc, '.veyrun-print-banner')).toBe(WATERMARK_LINE);
    const header = Array.from(doc.querySelectorAll('.veyrun-print-header p')).map((p) => p.textContent);
    expect(header).toEqual([
      'SESSIONS COURT, SAKET',
      'BA 12/2026',
      'Asha Rao',
      '... Petitioner/Applicant',
      'VERSUS',
      'State',
      '... Respondent',
      'BAIL <APPLICATION>',
    ]);
    expect(doc.querySelector('.veyrun-print-header hr')).not.toBeNull();
    expect(textOf(doc, '.veyrun-print-content')).toBe('The applicant seeks bail.');
    const footer = Array.from(doc.querySelectorAll('.veyrun-print-footer p')).map((p) => p.textContent);
    expect(footer).toEqual(['Adv. Meera Nair', 'Bar Council No. D/1/2020', 'Advocate for the Petitioner/Applicant']);
    expect(textOf(doc, '.veyrun-print-stamp')).toBe(
      'Non-controlled draft · not verified or court-ready · Draft generated for review purposes only',
    );
    expect(html).toMatch(/@page \{ size: A4; margin: 2cm; \}/);
  });

  it('leaves out the banner and the stamp when "Mark as draft" is off, and keeps a centred heading', () => {
    const doc = printed({
      content: '<p style="text-align: center">IN THE HIGH COURT OF DELHI</p><p>Body</p>',
      markAsDraft: false,
    });
    expect(doc.querySelector('.veyrun-print-banner, .veyrun-print-stamp')).toBeNull();
    expect(doc.querySelector<HTMLElement>('.veyrun-print-content p')?.style.textAlign).toBe('center');
  });

  it('keeps typed header values as text, so no markup gets in', () => {
    const doc = printed({ courtHeader: { courtName: '<img src=x onerror=alert(1)>', petitioner: 'A <b>B</b>' } });
    expect(doc.querySelector('img, .veyrun-print-header b')).toBeNull();
    expect(doc.querySelector('.veyrun-print-header strong')?.textContent).toBe('<IMG SRC=X ONERROR=ALERT(1)>');
    expect(Array.from(doc.querySelectorAll('.veyrun-print-header p')).map((p) => p.textContent)).toContain(
      'A <b>B</b>',
    );
  });

  it('adds no header or footer to a court-formatted draft, and no signature without an advocate', () => {
    const court = printed({ content: '<p>IN THE HIGH COURT OF DELHI</p><p>Body</p>' });
    expect(court.querySelector('.veyrun-print-header, .veyrun-print-footer')).toBeNull();
    expect(textOf(court, '.veyrun-print-banner')).toBe(WATERMARK_LINE);
    expect(court.querySelector('.veyrun-print-stamp')).not.toBeNull();
    const unsigned = printed({ courtHeader: { courtName: 'X' } });
    expect(unsigned.querySelector('.veyrun-print-footer')).toBeNull();
    expect(Array.from(unsigned.querySelectorAll('.veyrun-print-header p')).map((p) => p.textContent)).toEqual([
      'X',
      'VERSUS',
      'BAIL <APPLICATION>',
    ]);
  });

  it.each([
    [
      'advisory',
      [
        'LEGAL CLIENT ADVISORY',
        'SUBJECT:Bail <Application>',
        'DATE:01 March 2026',
        'TARGET CLIENTS:All Valued Clients',
        'PREPARED BY:Advocate',
      ],
      [
        'Prepared by: Advocate',
        'Disclaimer: This advisory contains general legal information and does not constitute formal legal advice.',
      ],
    ],
    ['commentary', ['Bail <Application>', 'By: A. Sen', 'Topic: General Law | Date: 02 March 2026'], []],
    [
      'webinar',
      [
        'WEBINAR AGENDA OUTLINE',
        'Bail law',
        'Presenter/Host: Advocate',
        'Target Audience: Litigators',
        'Scheduled Date: 03 March 2026',
      ],
      [],
    ],
  ])('the %s header and footer', (documentType, header, footer) => {
    const doc = printed({ documentType });
    const lines = Array.from(doc.querySelectorAll('.veyrun-print-header :is(h1, h2, h3, p, tr)')).map(
      (node) => node.textContent,
    );
    expect(lines).toEqual(header);
    expect(Array.from(doc.querySelectorAll('.veyrun-print-footer p')).map((p) => p.textContent)).toEqual(footer);
  });
});

describe('text forms', () => {
  it('messaging text marks inline formatting, keeps blocks apart and decodes entities once', () => {
    expect(messagingText('')).toBe('');
    expect(
      messagingText(
        '<p>A <strong>bold</strong> and <em>soft</em> <code>s.438</code></p><p>typed &amp;lt; and&nbsp;&amp;</p><div>x</div><div>y<br>z</div>',
      ),
    ).toBe('A *bold* and _soft_ `s.438`\n\ntyped &lt; and &\n\nx\ny\nz\n\n- Researched on Pelmiran');
    expect(messagingText('<p>a &lt; b</p>')).toBe('a < b\n\n- Researched on Pelmiran');
  });

  it('plain text keeps paragraphs as blank-line blocks, list items and headings apart', () => {
    expect(
      plainText(
        '<h2>1. Facts</h2><p>One.</p><p>Two &amp;lt;x&amp;gt;</p><ul><li>a</li><li>b</li></ul><table><tr><td>c</td><td>d</td></tr></table>',
      ),
    ).toBe('1. Facts\n\nOne.\n\nTwo &lt;x&gt;\n\na\nb\n\nc\td');
  });

  it('watermarks a text', () => {
    expect(watermarkText('body', NON_CONTROLLED)).toBe(`${WATERMARK_LINE}\n\nbody`);
  });

  const TODAY = new Date(2026, 2, 1, 12);
  it.each([
    [
      'with a hearing and a case number',
      {
        deadlines: [
          { type: 'filing', date: '2026-03-05' },
          { type: 'hearing', date: '2026-03-10' },
          { type: 'hearing', date: '2026-04-10' },
        ],
      },
      { caseNumber: 'BA 12/2026', advocateName: 'Adv. Meera Nair' },
      'Dear Sir/Madam,\n\nThis is to update you regarding your matter (BA 12/2026).\n\nAs of 01 March 2026:\nFirst.\n\nSecond.\n\nYour next hearing date is: 10 March 2026\n\nPlease feel free to contact us for any queries.\n\nRegards,\nAdv. Meera Nair',
    ],
    [
      'without either',
      { deadlines: [] },
      {},
      'Dear Sir/Madam,\n\nThis is to update you regarding your matter.\n\nAs of 01 March 2026:\nFirst.\n\nSecond.\n\nPlease feel free to contact us for any queries.\n\nRegards,\nYour Advocate',
    ],
  ])('the client update %s', (_name, matter, header, text) => {
    expect(clientUpdateText('<p>First.</p><p>Second.</p>', matter, header, NON_CONTROLLED, TODAY)).toBe(
      `${WATERMARK_LINE}\n\n${text}`,
    );
  });

  it('the client update takes 500 characters of the draft, never half a character', () => {
    const update = clientUpdateText(
      `<p>${'a'.repeat(499)}😀tail</p>`,
      null,
      null,
      NON_CONTROLLED,
      new Date(2026, 2, 1),
    );
    expect(update).toContain(`:\n${'a'.repeat(499)}😀\n\n`);
    expect(() => encodeURIComponent(update)).not.toThrow();
  });
});

describe('share addresses', () => {
  it('builds the address, refuses an unset service and a too-long text', () => {
    expect(messagingShareUrl('https://wa.me/', 'a & b')).toEqual({ ok: true, url: 'https://wa.me/?text=a%20%26%20b' });
    expect(messagingShareUrl('http://127.0.0.1:47800/share', '😀')).toEqual({
      ok: true,
      url: 'http://127.0.0.1:47800/share?text=%F0%9F%98%80',
    });
    expect(messagingShareUrl('', 'x')).toEqual({ ok: false, error: SHARE_TEXTS.notConfigured });
    expect(messagingShareUrl('https://wa.me/', 'x'.repeat(MAX_SHARE_URL_LENGTH))).toEqual({
      ok: false,
      error: SHARE_TEXTS.tooLong,
    });
    expect(messagingShareUrl('https://wa.me/', 'a\ud800b')).toEqual({ ok: true, url: 'https://wa.me/?text=ab' });
  });
});

describe('draftFileName', () => {
  it.each([
    ['Bail Application: State v. A/B', 'docx', 'Bail Application State v AB.docx'],
    ['#1 Reply, (final)!', 'docx', '1 Reply final.docx'],
    ['', 'docx', 'Draft.docx'],
    ['   ', 'html', 'Draft.html'],
    ['?!:;', 'docx', 'Draft.docx'],
    ['जमानत आवेदन', 'docx', 'जमानत आवेदन.docx'],
    ['Café № 5', 'docx', 'Café 5.docx'],
  ])('%j', (title, extension, name) => {
    expect(draftFileName(title, extension)).toBe(name);
  });
});
