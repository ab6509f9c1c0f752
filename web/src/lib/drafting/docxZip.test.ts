import JSZip from 'jszip';

import { zipParts } from './docxZip';

afterEach(() => vi.unstubAllGlobals());

describe('zipParts', () => {
  // Text larger than one encoding batch, with characters of two, three and four bytes, an empty
  // part and raw bytes: every part must read back whole, in order, with its CRC-32 checked.
  const long = `<w:t>${'Hon’ble Court दिल्ली 𝔸 & '.repeat(12_000)}</w:t>`;
  const bytes = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 7919) % 251);
  const parts = [
    ['word/document.xml', ['<?xml version="1.0"?>', long, '', long, '</w:document>']],
    ['docProps/empty.xml', []],
    ['word/media/data.bin', bytes],
  ] as const;

  it.each([
    ['the platform compressor', false],
    ['the script compressor', true],
  ])('packs text pieces and bytes with %s', async (_name, withoutPlatform) => {
    if (withoutPlatform) vi.stubGlobal('CompressionStream', undefined);
    else expect(typeof CompressionStream).toBe('function');
    const modified = new Date(2026, 4, 17, 14, 31, 58);
    const zip = await JSZip.loadAsync(await zipParts(parts, modified), { checkCRC32: true });
    expect(Object.keys(zip.files)).toEqual(parts.map(([name]) => name));
    expect(await zip.file('word/document.xml')!.async('string')).toBe(
      `<?xml version="1.0"?>${long}${long}</w:document>`,
    );
    expect(await zip.file('docProps/empty.xml')!.async('uint8array')).toEqual(new Uint8Array());
    expect(await zip.file('word/media/data.bin')!.async('uint8array')).toEqual(bytes);
    // The records hold local time; JSZip reads it back as UTC.
    const date = zip.file('word/document.xml')!.date;
    expect(date.toISOString()).toBe('2026-05-17T14:31:58.000Z');
  });
});
