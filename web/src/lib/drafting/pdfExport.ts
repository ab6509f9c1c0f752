// The pad's "Save as PDF": the draft laid out as its Word document is (the same heading and
// closing blocks, body paragraphs with their alignment and styles, the watermark when "Mark as
// draft" is kept), sent to the host, which writes the PDF itself to the file chosen in the save
// dialog. Outside the host there is no writer: the print page is the way out there.
import { exportDraftPdf, saveFileDialog } from '../desktopBridge';
import { hasHostBridge } from '../desktop/transport';
import {
  EXPORT_REFUSALS,
  draftFileName,
  isCourtFormattedDraft,
  requireNonControlled,
  type DraftExportPayload,
} from './draftExport';
import {
  closingLines,
  draftBodyBlocks,
  headingLines,
  watermarkLines,
  type Block,
  type LinePlan,
  type Piece,
  type Run,
} from './docxExport';

export const PDF_DIALOG = Object.freeze({
  title: 'Save Draft as PDF',
  filters: [{ name: 'PDF Document', extensions: ['pdf'] }],
});

/** One paragraph as the host lays it out: sizes and spacing in points. */
export interface PdfParagraph {
  align: 'left' | 'center' | 'right' | 'both';
  size: number;
  before: number;
  after: number;
  keep_with_next?: boolean;
  runs: { text: string; bold?: boolean; italic?: boolean; underline?: boolean }[];
}

export interface PdfDocument {
  title: string;
  paragraphs: PdfParagraph[];
}

// Word counts sizes in half-points and spacing in twentieths of a point.
const BODY_SIZE = 12;
const DEFAULT_AFTER = 60 / 20;
const BODY_AFTER = 180 / 20;
const CELL_SEPARATOR = '  |  ';

function runOf(run: Run): PdfParagraph['runs'][number] {
  return {
    text: run.text,
    ...(run.bold ? { bold: true } : {}),
    ...(run.italics ? { italic: true } : {}),
    ...(run.underline ? { underline: true } : {}),
  };
}

function planned(plan: LinePlan): PdfParagraph {
  // A paragraph's size is its largest run's: the host sets one size for a paragraph.
  const size = Math.max(...plan.runs.map((run) => (run.size ?? BODY_SIZE * 2) / 2));
  return {
    align: plan.layout.align ?? 'left',
    size,
    before: (plan.layout.before ?? 0) / 20,
    after: plan.layout.after === undefined ? DEFAULT_AFTER : plan.layout.after / 20,
    // Headings above the body stay with what follows them.
    ...(plan.layout.bold || plan.runs.every((run) => run.bold) ? { keep_with_next: true } : {}),
    runs: plan.runs.map(runOf),
  };
}

function bodyParagraph(piece: Piece): PdfParagraph {
  const marker = piece.bullet !== undefined ? [{ text: `${'  '.repeat(Math.min(piece.bullet, 8))}• ` }] : [];
  return {
    align: piece.runs.length === 0 ? 'left' : (piece.align ?? 'both'),
    size: BODY_SIZE,
    before: 0,
    after: BODY_AFTER,
    runs: [...marker, ...piece.runs].map(runOf),
  };
}

/** A cell's paragraphs in reading order, those of the tables nested in it included. */
function cellPieces(blocks: Block[], out: Piece[] = []): Piece[] {
  for (const block of blocks) {
    if (block.kind === 'piece') out.push(block);
    else for (const cells of block.rows) for (const cell of cells) cellPieces(cell.blocks, out);
  }
  return out;
}

/** A table's rows, each as one paragraph with its cells side by side. */
function tableParagraphs(block: Extract<Block, { kind: 'table' }>): PdfParagraph[] {
  return block.rows.map((cells) => {
    const runs: PdfParagraph['runs'] = [];
    cells.forEach((cell, index) => {
      if (index > 0) runs.push({ text: CELL_SEPARATOR });
      cellPieces(cell.blocks).forEach((piece, at) => {
        if (at > 0) runs.push({ text: ' ' });
        runs.push(...piece.runs.map(runOf));
      });
    });
    return { align: 'left', size: BODY_SIZE, before: 0, after: BODY_AFTER, runs };
  });
}

/** The draft laid out for the host's PDF writer. Only a non-controlled export passes here. */
export function draftPdfDocument(model: DraftExportPayload): PdfDocument {
  requireNonControlled(model.exportClassification, EXPORT_REFUSALS.pdf);
  const courtFormatted = isCourtFormattedDraft(model.content);
  const paragraphs: PdfParagraph[] = [
    ...watermarkLines(model).map(planned),
    ...(courtFormatted ? [] : headingLines(model).map(planned)),
  ];
  for (const block of draftBodyBlocks(model.content)) {
    if (block.kind === 'table') paragraphs.push(...tableParagraphs(block));
    else paragraphs.push(bodyParagraph(block));
  }
  if (!courtFormatted) paragraphs.push(...closingLines(model).map(planned));
  return { title: String(model.title ?? '').trim(), paragraphs };
}

export interface PdfExportModel extends DraftExportPayload {
  showToast: (message: string, type?: 'success' | 'error' | 'info' | 'warning') => void;
  /** The way out where there is no host to write the file: the print dialog. */
  outsideHost: () => void;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Lays out the draft, asks where it goes and has the host write it; every outcome ends in a toast. */
export async function exportPdf(model: PdfExportModel): Promise<void> {
  if (!hasHostBridge()) {
    model.outsideHost();
    return;
  }
  try {
    const document = draftPdfDocument(model);
    const chosen = await saveFileDialog({
      title: PDF_DIALOG.title,
      defaultPath: draftFileName(model.title, 'pdf'),
      filters: PDF_DIALOG.filters.map((filter) => ({ ...filter, extensions: [...filter.extensions] })),
    });
    if (!chosen.ok) throw new Error(chosen.error ?? 'The save dialog could not be opened');
    if (!chosen.data) return;
    const written = await exportDraftPdf(chosen.data, document);
    if (written.ok) model.showToast('Draft saved as PDF', 'success');
    else model.showToast(`Save failed: ${written.error ?? 'unknown error'}`, 'error');
  } catch (error) {
    model.showToast(`Export failed: ${messageOf(error)}`, 'error');
  }
}
