// The pad's "Save as PDF": the draft laid out as its Word document is (the same heading and
// closing blocks, body paragraphs with their alignment and styles, lists with their markers
// hanging, tables with the tables nested in their cells, the watermark when "Mark as draft" is
// kept), sent to the host, whose document writer sets it and writes the PDF to the file chosen
// in the save dialog. Outside the host there is no writer: the print page is the way out there.
import { exportDraftPdf, saveFileDialog } from '../desktopBridge';
import { hasHostBridge } from '../desktop/transport';
import { unprintedMessages, type LayoutBlock, type LayoutDocument, type LayoutParagraph } from '../documentLayout';
import {
  EXPORT_REFUSALS,
  draftFileName,
  isCourtFormattedDraft,
  requireNonControlled,
  type DraftExportPayload,
} from './draftExport';
import {
  DOCX_WATERMARK,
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

/** What the PDF carries besides the draft: its author, the body face and when the version was saved. */
export interface PdfDocumentInfo {
  author?: string;
  font?: string;
  created?: string;
}

// Word counts sizes in half-points and spacing in twentieths of a point.
const BODY_SIZE = 12;
const DEFAULT_AFTER = 60 / 20;
const BODY_AFTER = 180 / 20;
const CELL_AFTER = 3;
// A list item's text stands half an inch in for each level, its marker a quarter inch before it,
// as Word's list style sets them.
const LIST_INDENT = 36;
const MARKER_HANG = 18;

function runOf(run: Run): LayoutParagraph['runs'][number] {
  return {
    text: run.text,
    ...(run.bold ? { bold: true } : {}),
    ...(run.italics ? { italic: true } : {}),
    ...(run.underline ? { underline: true } : {}),
  };
}

function planned(plan: LinePlan): LayoutParagraph {
  // A paragraph's size is its largest run's; a smaller run keeps its own.
  const size = Math.max(...plan.runs.map((run) => (run.size ?? BODY_SIZE * 2) / 2));
  return {
    align: plan.layout.align ?? 'left',
    size,
    before: (plan.layout.before ?? 0) / 20,
    after: plan.layout.after === undefined ? DEFAULT_AFTER : plan.layout.after / 20,
    // Headings above the body stay with what follows them.
    ...(plan.layout.bold || plan.runs.every((run) => run.bold) ? { keep_with_next: true } : {}),
    runs: plan.runs.map((run) => {
      const own = (run.size ?? BODY_SIZE * 2) / 2;
      return { ...runOf(run), ...(own !== size ? { size: own } : {}) };
    }),
  };
}

function bodyParagraph(piece: Piece, after = BODY_AFTER): LayoutParagraph {
  let runs = piece.runs;
  let marker: Pick<LayoutParagraph, 'marker' | 'indent' | 'hang'> = {};
  if (piece.bullet !== undefined) {
    marker = { marker: '•', indent: LIST_INDENT * (Math.min(piece.bullet, 8) + 1), hang: MARKER_HANG };
  } else if (piece.prefix !== undefined && runs[0]?.text === piece.prefix) {
    // The number the reader put in front of the item's text hangs before it instead.
    marker = { marker: piece.prefix.trim(), indent: LIST_INDENT, hang: MARKER_HANG };
    runs = runs.slice(1);
  }
  return {
    align: runs.length === 0 ? 'left' : (piece.align ?? 'both'),
    size: BODY_SIZE,
    before: 0,
    after,
    ...marker,
    runs: runs.map(runOf),
  };
}

/** A table as the writer draws it: a grid, the first row repeated on each page when it holds only header cells. */
function tableBlock(block: Extract<Block, { kind: 'table' }>): LayoutBlock {
  return {
    kind: 'table',
    borders: 'all',
    rows: block.rows.map((cells, index) => ({
      ...(index === 0 && cells.length > 0 && cells.every((cell) => cell.header) ? { header: true } : {}),
      cells: cells.map((cell) => ({
        blocks: cell.blocks.map((inner) =>
          inner.kind === 'table' ? tableBlock(inner) : bodyParagraph(inner, CELL_AFTER),
        ),
      })),
    })),
  };
}

/** The draft laid out for the host's document writer. Only a non-controlled export passes here. */
export function draftPdfDocument(model: DraftExportPayload, info: PdfDocumentInfo = {}): LayoutDocument {
  requireNonControlled(model.exportClassification, EXPORT_REFUSALS.pdf);
  const courtFormatted = isCourtFormattedDraft(model.content);
  const blocks: LayoutBlock[] = [
    ...watermarkLines(model).map(planned),
    ...(courtFormatted ? [] : headingLines(model).map(planned)),
  ];
  for (const block of draftBodyBlocks(model.content))
    blocks.push(block.kind === 'table' ? tableBlock(block) : bodyParagraph(block));
  if (!courtFormatted) blocks.push(...closingLines(model).map(planned));
  return {
    title: String(model.title ?? '').trim(),
    ...(info.author?.trim() ? { author: info.author.trim() } : {}),
    ...(info.created ? { created: info.created } : {}),
    ...(info.font?.trim() ? { font: info.font.trim() } : {}),
    page: { size: 'A4' },
    ...(model.markAsDraft === false ? {} : { watermark: DOCX_WATERMARK }),
    blocks,
  };
}

export interface PdfExportModel extends DraftExportPayload, PdfDocumentInfo {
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
    const document = draftPdfDocument(model, model);
    const chosen = await saveFileDialog({
      title: PDF_DIALOG.title,
      defaultPath: draftFileName(model.title, 'pdf'),
      filters: PDF_DIALOG.filters.map((filter) => ({ ...filter, extensions: [...filter.extensions] })),
    });
    if (!chosen.ok) throw new Error(chosen.error ?? 'The save dialog could not be opened');
    if (!chosen.data) return;
    const written = await exportDraftPdf(chosen.data, document);
    const unprinted = unprintedMessages(written.data);
    if (written.ok && unprinted.length > 0) model.showToast(`Draft saved as PDF. ${unprinted.join('. ')}.`, 'warning');
    else if (written.ok) model.showToast('Draft saved as PDF', 'success');
    else model.showToast(`Save failed: ${written.error ?? 'unknown error'}`, 'error');
  } catch (error) {
    model.showToast(`Export failed: ${messageOf(error)}`, 'error');
  }
}
