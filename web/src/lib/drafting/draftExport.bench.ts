// Benchmarks of the draft exports, run by scripts/bench (vitest bench): the Word document of a
// 1.5 MB draft against JSZip packing the same paragraphs from a plain string template, the print
// page against the sanitizer alone, and the word comparison against a bare LCS loop.
import JSZip from 'jszip';
import { bench, describe } from 'vitest';

import { buildDraftDocx } from './docxExport';
import { compareDraftWords } from './draftCompare';
import { NON_CONTROLLED, renderPrintDocument } from './draftExport';
import { decodeDraftEntities, draftReadinessText, sanitizeDraftHtml } from './draftHtml';
import { largeDraftHtml } from '../../test/draftFixtures';

const SIZE = 1_500_000;
const draft = sanitizeDraftHtml(largeDraftHtml(SIZE));
const payload = {
  content: draft,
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
  exportClassification: NON_CONTROLLED,
};

// The baseline: the same paragraph texts in a bare document.xml, packed by JSZip.
const paragraphs = draft
  .split(/<\/(?:p|h[1-6]|li|div)>/)
  .map((piece) => decodeDraftEntities(piece.replace(/<[^>]*>/g, '')).trim())
  .filter(Boolean);
const xmlText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
async function templateDocx(): Promise<Uint8Array> {
  const body = paragraphs
    .map((text) => `<w:p><w:r><w:t xml:space="preserve">${xmlText(text)}</w:t></w:r></w:p>`)
    .join('');
  const zip = new JSZip();
  zip.file(
    '[Content_Types].xml',
    '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
  );
  zip.file(
    'word/document.xml',
    `<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`,
  );
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

const words = (count: number, seed: number) =>
  Array.from({ length: count }, (_, i) => `w${(i * seed) % 997}`).join(' ');
const versionText = `<p>${words(1200, 7)}</p>`;
const workingText = `<p>${words(1200, 11)}</p>`;
function bareLcs(a: string[], b: string[]): number {
  const width = b.length + 1;
  const table = new Uint16Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  return table[0];
}
const versionWords = draftReadinessText(versionText).split(/\s+/);
const workingWords = draftReadinessText(workingText).split(/\s+/);

const heavy = { time: 0, warmupIterations: 1, iterations: 4 };
// The Word pair: a run of ours leaves hundreds of megabytes of garbage, so each task starts on a
// collected heap (when the collector is exposed, as scripts/bench does) and takes more samples,
// or the baseline would pay for collecting ours.
const collect = (globalThis as { gc?: () => void }).gc;
const word = { time: 0, warmupIterations: 2, iterations: 10, setup: () => collect?.() };
const light = { time: 2000, warmupIterations: 2, iterations: 10 };

describe('Word document of a 1.5 MB draft', () => {
  bench('ours: buildDraftDocx (1.5 MB draft)', async () => void (await buildDraftDocx(payload)), word);
  bench(
    'baseline: JSZip of a string-template document.xml (1.5 MB draft)',
    async () => void (await templateDocx()),
    word,
  );
});

describe('print page of a 1.5 MB draft', () => {
  bench('ours: renderPrintDocument (1.5 MB draft)', () => void renderPrintDocument(payload), heavy);
  bench('baseline: sanitizeDraftHtml (1.5 MB draft)', () => void sanitizeDraftHtml(draft), heavy);
});

describe('compare 1,200 × 1,200 words', () => {
  bench('ours: compareDraftWords (1,200 words)', () => void compareDraftWords(versionText, workingText), light);
  bench('baseline: bare Uint16Array LCS loop (1,200 words)', () => void bareLcs(versionWords, workingWords), light);
});
