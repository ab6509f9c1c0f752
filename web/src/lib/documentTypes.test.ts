import { describe, expect, it } from 'vitest';
import { DEFAULT_OPEN_FILTERS } from './desktopBridge';
import { isReadableDocumentExtension } from './documentTypes';

describe('document types', () => {
  it('offers in the open dialog exactly what the reader takes', () => {
    const offered = DEFAULT_OPEN_FILTERS.flatMap((filter) => filter.extensions);
    expect(offered).not.toContain('*');
    for (const extension of offered) expect(isReadableDocumentExtension(extension)).toBe(true);
    for (const extension of ['xls', 'xlsx', 'pptx', 'DOCX', ''])
      expect(isReadableDocumentExtension(extension)).toBe(false);
    expect(offered).toEqual(expect.arrayContaining(['odt', 'rtf', 'doc', 'png', 'jpg', 'jpeg', 'tif', 'tiff']));
  });
});
