// What the preview, the search hits and the review say of pages recognised from a scan: the
// page records the host answers beside a preview, the mark each such page carries, and the
// preview text cut at its page markers so each page can show its own mark and picture.

/** One page as the extraction recorded it: "ocr" when its text was recognised from a scan. */
export interface PageSource {
  page: number;
  source: string;
  confidence: number | null;
}

/** Below this the engine's reading of a page is one the lawyer should check against its picture. */
export const LOW_CONFIDENCE_PERCENT = 70;

const isPageNumber = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= 1;

/** The `pages` member of a preview answer; anything unreadable is left out. */
export function pageSources(value: unknown): PageSource[] {
  if (!Array.isArray(value)) return [];
  const pages: PageSource[] = [];
  for (const entry of value) {
    if (!entry || typeof entry !== 'object') continue;
    const { page, source, confidence } = entry as Record<string, unknown>;
    if (!isPageNumber(page) || typeof source !== 'string') continue;
    pages.push({ page, source, confidence: typeof confidence === 'number' ? Math.round(confidence) : null });
  }
  return pages;
}

export const isRecognised = (page: PageSource) => page.source === 'ocr';

/** "Recognised from a scan · confidence 94 %", or without the figure when none was recorded. */
export function recognisedMark(confidence: number | null | undefined): string {
  return typeof confidence === 'number'
    ? `Recognised from a scan · confidence ${Math.round(confidence)} %`
    : 'Recognised from a scan';
}

/** "3 pages below 70 %". */
export function lowConfidenceSummary(count: number): string {
  return `${count} ${count === 1 ? 'page' : 'pages'} below ${LOW_CONFIDENCE_PERCENT} %`;
}

/** The review's low-confidence pages as the host lists them (least sure first). */
export function lowConfidencePages(value: unknown): { page: number; confidence: number }[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    const { page, confidence } = (entry ?? {}) as Record<string, unknown>;
    return isPageNumber(page) && typeof confidence === 'number' ? [{ page, confidence: Math.round(confidence) }] : [];
  });
}

export interface PreviewSection {
  page: number;
  /** Where the page's text (after its marker) starts and ends in the whole preview text. */
  start: number;
  end: number;
}

/**
 * The preview text cut at its page markers ("[Page N]" at the start and after a blank line at
 * every page change), each section the text of one page. Only markers of rising page numbers
 * count, so a marker-like line inside a page's own text does not cut it.
 */
export function previewSections(body: string): PreviewSection[] {
  const marker = /(^|\n\n)\[Page (\d+)\]\n/g;
  const found: { page: number; at: number; textStart: number }[] = [];
  for (let match = marker.exec(body); match; match = marker.exec(body)) {
    const page = Number(match[2]);
    const last = found[found.length - 1];
    if (last && page <= last.page) continue;
    found.push({ page, at: match.index, textStart: match.index + match[0].length });
  }
  return found.map((entry, index) => ({
    page: entry.page,
    start: entry.textStart,
    end: index + 1 < found.length ? found[index + 1].at : body.length,
  }));
}
