import { lowConfidencePages, pageSources, previewSections, recognisedMark } from './recognisedPages';

describe('the preview text cut into pages', () => {
  it.each([
    ['one page', '[Page 1]\nAlpha', [[1, 'Alpha']]],
    [
      'a page change after a blank line',
      '[Page 1]\nAlpha\n\nBeta\n\n[Page 3]\nGamma',
      [
        [1, 'Alpha\n\nBeta'],
        [3, 'Gamma'],
      ],
    ],
    [
      'a marker-like line inside a page, which does not cut it',
      '[Page 2]\nSee\n\n[Page 1]\nabove\n\n[Page 3]\nC',
      [
        [2, 'See\n\n[Page 1]\nabove'],
        [3, 'C'],
      ],
    ],
    ['no markers at all', 'plain text', []],
  ])('%s', (_, body, expected) => {
    expect(previewSections(body).map((s) => [s.page, body.slice(s.start, s.end)])).toEqual(expected);
  });
});

describe('the page records and their marks', () => {
  it('reads what the host answers and leaves out what does not read', () => {
    expect(
      pageSources([
        { page: 1, source: 'ocr', confidence: 93.6 },
        { page: 2, source: 'text' },
        { page: 0, source: 'ocr' },
        'x',
        { page: 3 },
      ]),
    ).toEqual([
      { page: 1, source: 'ocr', confidence: 94 },
      { page: 2, source: 'text', confidence: null },
    ]);
    expect(pageSources(undefined)).toEqual([]);
    expect(
      lowConfidencePages([
        { page: 3, confidence: 41 },
        { page: 'x', confidence: 1 },
      ]),
    ).toEqual([{ page: 3, confidence: 41 }]);
  });

  it('says a page was recognised, with the figure when there is one', () => {
    expect(recognisedMark(94)).toBe('Recognised from a scan · confidence 94 %');
    expect(recognisedMark(null)).toBe('Recognised from a scan');
  });
});
