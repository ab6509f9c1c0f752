// The pure readings of the overview: hearing readiness (a table of rules), which files count as indexed, the
// status text of a file's current version, and the small formatting rules of the cards.
import { parseDateValue } from '../../../../lib/dates';
import { formatFileSize as formatBytes } from '../../../../lib/desktopBridge';
import { isAnomalousEntry } from '../../../../lib/listOfDates';
import { roundHalfUp } from '../../../../lib/verification-engine';
import { deriveWorkflowId, workflowTemplate } from '../../../../lib/workflowTemplates';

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

/** What the readiness rules read of a matter. */
export interface ReadinessFacts {
  hearingDates: number;
  chronology: number;
  /** Chronology entries with a source (a matter document or a reference) and no anomaly. */
  groundedChronology: number;
  /** The tasks of the workflow's template (or of a custom workflow), and how many are done. */
  workflowTasks: number;
  completedTasks: number;
  drafts: number;
}

export interface ReadinessRule {
  id: string;
  weight: number;
  /** The share of the weight the matter has earned, from 0 to 1. */
  earned: (facts: ReadinessFacts) => number;
  /** The line that says what is missing; none when the rule is met in full. */
  missing: (facts: ReadinessFacts) => string | null;
}

/**
 * Hearing readiness counts only what exists: a hearing date, a chronology with its sources, the
 * documents and steps the workflow lists, a draft. An empty matter scores 0.
 */
export const READINESS_RULES: readonly ReadinessRule[] = [
  {
    id: 'hearing-date',
    weight: 20,
    earned: (f) => (f.hearingDates > 0 ? 1 : 0),
    missing: (f) => (f.hearingDates > 0 ? null : 'No hearing date recorded.'),
  },
  {
    id: 'chronology',
    weight: 25,
    earned: (f) => (f.chronology > 0 ? f.groundedChronology / f.chronology : 0),
    missing: (f) =>
      f.chronology === 0
        ? 'No chronology recorded.'
        : f.groundedChronology < f.chronology
          ? `${f.chronology - f.groundedChronology} of ${f.chronology} chronology entries lack a source or carry an anomaly.`
          : null,
  },
  {
    id: 'workflow',
    weight: 35,
    earned: (f) => (f.workflowTasks > 0 ? f.completedTasks / f.workflowTasks : 0),
    missing: (f) =>
      f.workflowTasks === 0
        ? 'No case workflow selected, so none of its documents and steps is done.'
        : f.completedTasks < f.workflowTasks
          ? `${f.completedTasks} of ${f.workflowTasks} workflow documents and steps completed.`
          : null,
  },
  {
    id: 'draft',
    weight: 20,
    earned: (f) => (f.drafts > 0 ? 1 : 0),
    missing: (f) => (f.drafts > 0 ? null : 'No draft saved.'),
  },
];

/** The facts of a matter that the readiness rules read. */
export function readinessFacts(matter: Item): ReadinessFacts {
  const files = list(matter.files);
  const fileKeys = new Set(files.flatMap((file) => [text(file.id), text(file.path)]).filter(Boolean));
  const chronology = list(matter.chronology);
  const grounded = chronology.filter(
    (entry) =>
      !isAnomalousEntry(entry) && (fileKeys.has(text(entry.documentId)) || text(entry.sourceReference).trim() !== ''),
  );
  const tasks = list(matter.workflowTasks);
  // A template's workflow is measured against the template's whole list, whatever was removed.
  const template = workflowTemplate(deriveWorkflowId(tasks));
  const listed = template ? template.tasks.map((task) => task.id) : tasks.map((task) => text(task.id));
  const done = new Set(tasks.filter(isCompleted).map((task) => text(task.id)));
  return {
    hearingDates: list(matter.deadlines).filter((deadline) => parseDateValue(text(deadline.date)) !== null).length,
    chronology: chronology.length,
    groundedChronology: grounded.length,
    workflowTasks: template ? listed.length : tasks.length,
    completedTasks: template ? listed.filter((id) => done.has(id)).length : tasks.filter(isCompleted).length,
    drafts: list(matter.draftVersions).length,
  };
}

/** Hearing readiness from 0 to 100 and the lines that say what is missing, in rule order. */
export function hearingReadiness(matter: Item | null | undefined): { score: number; missing: string[] } {
  if (!matter) return { score: 0, missing: [] };
  const facts = readinessFacts(matter);
  const raw = READINESS_RULES.reduce((sum, rule) => sum + rule.weight * rule.earned(facts), 0);
  return {
    score: Math.max(0, Math.min(100, roundHalfUp(raw))),
    missing: READINESS_RULES.map((rule) => rule.missing(facts)).filter((line): line is string => line !== null),
  };
}

export function computeHearingReadiness(matter: Item | null | undefined): number {
  return hearingReadiness(matter).score;
}

export { isActiveCitation, isCompleted };

/** A citation's badge: "Verified" only for one the lawyer or a check verified. */
export function citationStatus(status: unknown): { label: string; tone: 'danger' | 'success' | 'warning' } {
  if (status === 'repealed') return { label: 'Repealed Act', tone: 'danger' };
  if (status === 'overruled') return { label: 'Overruled', tone: 'danger' };
  if (status === 'verified') return { label: 'Verified', tone: 'success' };
  return { label: 'Unverified', tone: 'warning' };
}

/** The size as every screen writes it ("512 B", "1.0 KB", "2.5 MB"); nothing for no number. */
export function formatFileSize(size: unknown): string {
  if (typeof size !== 'number' || !Number.isFinite(size)) return '';
  return formatBytes(size);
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
