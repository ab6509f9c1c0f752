// The layout form the host's document writer takes for a PDF (a draft, an invoice): blocks of
// paragraphs, list items and tables, the page's header and footer, the watermark and the
// document's information. The page builds the blocks; the host shapes, breaks and writes them.
// Sizes and spacing are in points.

export interface LayoutRun {
  text: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  size?: number;
}

export interface LayoutParagraph {
  kind?: 'paragraph';
  align?: 'left' | 'center' | 'right' | 'both';
  size?: number;
  before?: number;
  after?: number;
  keep_with_next?: boolean;
  /** The text's distance from the column's left edge; a marker hangs `hang` points before it. */
  indent?: number;
  hang?: number;
  marker?: string;
  runs: LayoutRun[];
}

export interface LayoutTable {
  kind: 'table';
  /** Each column's share of the width. */
  widths?: number[];
  borders?: 'all' | 'rows' | 'none';
  /** Between a cell's border and its text. */
  padding?: number;
  rows: { header?: boolean; cells: { blocks: LayoutBlock[] }[] }[];
}

export type LayoutBlock = LayoutParagraph | LayoutTable;

/** Texts of a band above or below the text; "{page}" and "{pages}" are filled in. */
export interface LayoutBand {
  left?: string;
  center?: string;
  right?: string;
  size?: number;
}

export interface LayoutDocument {
  title: string;
  author?: string;
  /** The PDF's creation date (ISO 8601): the same document and date give the same bytes. */
  created?: string;
  /** The body face; characters it lacks come from the installed faces that have them. */
  font?: string;
  page?: {
    size?: 'A4' | 'Legal';
    line_spacing?: number;
    margins?: { top?: number; right?: number; bottom?: number; left?: number };
  };
  header?: LayoutBand;
  footer?: LayoutBand;
  watermark?: string;
  blocks: LayoutBlock[];
}

/** The settings key of the body face the lawyer chose. */
export const DOCUMENT_FONT_SETTING_KEY = 'documentFont';

/** A stored time ("2026-12-17 10:30:00" in UTC, or ISO 8601) as the writer's date; undefined when not one. */
export function layoutDate(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const stored = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}:\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})?$/.exec(value.trim());
  if (stored) return `${stored[1]}T${stored[2]}${stored[4] ?? 'Z'}`;
  return /^\d{4}-\d{2}-\d{2}$/.test(value.trim()) ? value.trim() : undefined;
}

/** What the host could not print, as the host's answer names it. */
export interface UnprintedScript {
  script: string;
  characters: string;
  message: string;
}

/** The messages of the characters the PDF could not print, from the host's answer; empty when all printed. */
export function unprintedMessages(answer: unknown): string[] {
  const list = (answer as { unprinted?: unknown } | null)?.unprinted;
  if (!Array.isArray(list)) return [];
  return list
    .map((entry) => (entry as Partial<UnprintedScript> | null)?.message)
    .filter((message): message is string => typeof message === 'string' && message !== '');
}
