import { describe, expect, it } from 'vitest';
import { DEFAULT_OPEN_FILTERS } from './desktopBridge';
import { isReadableDocumentExtension, jobProgressText } from './documentTypes';

describe('document types', () => {
  it('offers in the open dialog exactly what the reader takes', () => {
    const offered = DEFAULT_OPEN_FILTERS.flatMap((filter) => filter.extensions);
    expect(offered).not.toContain('*');
    for (const extension of offered) expect(isReadableDocumentExtension(extension)).toBe(true);
    for (const extension of ['xls', 'xlsx', 'pptx', 'DOCX', ''])
      expect(isReadableDocumentExtension(extension)).toBe(false);
    expect(offered).toEqual(expect.arrayContaining(['odt', 'rtf', 'doc', 'png', 'jpg', 'jpeg', 'tif', 'tiff']));
  });

  it.each([
    [{ status: 'running', progressPage: 3, progressPages: 12 }, 'Recognising page 3 of 12'],
    [{ status: 'pending', progressPage: 1, progressPages: 1 }, 'Recognising page 1 of 1'],
    [{ status: 'completed', progressPage: 12, progressPages: 12 }, null],
    [{ status: 'running', progressPage: null, progressPages: null }, null],
    [{ status: 'running', progressPage: 13, progressPages: 12 }, null],
    [{ status: 'running', progressPage: 1.5, progressPages: 3 }, null],
    [null, null],
  ])('job %j reads %s', (job, shown) => {
    expect(jobProgressText(job)).toBe(shown);
  });
});
