// The pure readings of the overview: hearing readiness, which files count as indexed, the
// status text of a file's current version, and the small formatting rules of the cards.
import { isAnomalousEntry } from '../../../../lib/listOfDates';
import { roundHalfUp } from '../../../../lib/verification-engine';

type Item = Record<string, unknown>;

export const list = (value: unknown): Item[] =>
  Array.isArray(value) ? (value.filter((entry) => entry !== null && typeof entry === 'object') as Item[]) : [];
export const text = (value: unknown): string => (typeof value === 'string' ? value : '');
/** The first non-empty text of the members. */
export const firstOf = (record: Item | null | undefined, ...members: string[]): string => {
  for (const member of members) {
    const value = record?.[member];
    if (typeof value === 'string' && value.trim() !== '') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  }
  return '';
};

// The extraction states of a document version, as the custody store names them.
const VERSION_STATUS: Record<string, string> = {
  pending: 'Extracting',
  running: 'Extracting',
  complete: 'Indexed & Verified',
  limited: 'Partially extracted',
  needs_ocr: 'OCR required',
  unsupported: 'Not extractable',
  failed: 'Extraction failed',
  cancelled: 'Extraction cancelled',
};

/** The row status of a file whose current version is in this state; none for an unknown state. */
export function fileStatusText(extractionState: unknown): string | null {
  return typeof extractionState === 'string' ? (VERSION_STATUS[extractionState] ?? null) : null;
}

/** Whether a file's text is in custody and searchable. */
export function isIndexedFile(file: Item): boolean {
  const state = text(file.extractionState);
  return (
    state === 'complete' ||
    state === 'limited' ||
    state === 'completed' ||
    state === 'indexed' ||
    text(file.documentVersionId) !== '' ||
    text(file.status) === 'indexed'
  );
}

export function isExtracting(file: Item): boolean {
  const state = text(file.extractionState);
  return state === 'pending' || state === 'running';
}

const isCompleted = (task: Item) => task.status === 'completed';
const isActiveCitation = (citation: Item) => citation.status !== 'repealed' && citation.status !== 'overruled';

/** Hearing readiness from 0 to 100: the stored figure, else the weighted state of the matter's data. */
export function computeHearingReadiness(matter: Item | null | undefined): number {
  if (!matter) return 0;
  if (typeof matter.readiness === 'number' && Number.isFinite(matter.readiness)) return matter.readiness;
  const files = list(matter.files);
  const chronology = list(matter.chronology);
  const citations = list(matter.citations);
  const tasks = list(matter.workflowTasks);
  const share = (weight: number, part: number, whole: number) => Math.min(weight, roundHalfUp((weight * part) / whole));
  let score = 0;
  if (files.length) score += share(25, files.filter(isIndexedFile).length, files.length);
  if (chronology.length)
    score += share(25, chronology.filter((entry) => !isAnomalousEntry(entry)).length, chronology.length);
  if (citations.length) score += share(20, citations.filter(isActiveCitation).length, citations.length);
  if (list(matter.draftVersions).length) score += 15;
  if (tasks.length) score += roundHalfUp((15 * tasks.filter(isCompleted).length) / tasks.length);
  else if (list(matter.deadlines).length) score += 10;
  return Math.max(0, Math.min(100, score));
}

export { isActiveCitation, isCompleted };

/** "1.0 KB" below a mebibyte, else "2.5 MB"; nothing for no number. */
export function formatFileSize(size: unknown): string {
  if (typeof size !== 'number' || !Number.isFinite(size)) return '';
  const kb = size / 1024;
  return kb < 1024 ? `${kb.toFixed(1)} KB` : `${(kb / 1024).toFixed(1)} MB`;
}

/** The short kind badge of a file. */
export function fileBadge(file: Item): string {
  const name = text(file.name) || text(file.path);
  if (!name) return 'DOC';
  const given = text(file.extension).replace(/^\./, '');
  const dot = name.lastIndexOf('.');
  const extension = (given || (dot > 0 ? name.slice(dot + 1) : '')).toLowerCase();
  if (!extension) return 'FILE';
  if (extension === 'pdf') return 'PDF';
  if (extension === 'docx' || extension === 'doc') return 'DOCX';
  if (extension === 'txt' || extension === 'md') return 'TXT';
  return extension.toUpperCase();
}
