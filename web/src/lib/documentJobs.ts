/**
 * The native document worker's events: each extraction job tells the page when it starts, how
 * many of a scan's pages it has read, and when it finishes or fails. The page never drives the
 * queue; it listens and shows what it hears.
 */
import { listenNative } from './desktopBridge';

export const DOCUMENT_JOB_EVENT = 'document-job';

export type DocumentJobState = 'started' | 'progress' | 'finished' | 'failed';

export interface DocumentJobEvent {
  state: DocumentJobState;
  workspacePath: string;
  jobId: string;
  documentVersionId: string;
  /** Progress of a scan: pages read so far, of the pages it has to read. */
  page?: number;
  pages?: number;
  /** The job's final status ("completed", "cancelled", "failed") once it ended. */
  status?: string;
}

const STATES: readonly string[] = ['started', 'progress', 'finished', 'failed'];

const text = (value: unknown): value is string => typeof value === 'string' && value !== '';
const count = (value: unknown): value is number => Number.isInteger(value) && (value as number) >= 0;

/** The event as the page uses it, or null for a payload of another shape. */
export function readDocumentJobEvent(payload: unknown): DocumentJobEvent | null {
  if (!payload || typeof payload !== 'object') return null;
  const { state, workspacePath, jobId, documentVersionId, page, pages, status } = payload as Record<string, unknown>;
  if (typeof state !== 'string' || !STATES.includes(state)) return null;
  if (!text(workspacePath) || !text(jobId) || !text(documentVersionId)) return null;
  const event: DocumentJobEvent = { state: state as DocumentJobState, workspacePath, jobId, documentVersionId };
  if (count(page) && count(pages) && page <= pages && pages > 0) {
    event.page = page;
    event.pages = pages;
  } else if (state === 'progress') {
    return null;
  }
  if (text(status)) event.status = status;
  return event;
}

/** The line a document shows while its scanned pages are being read; none otherwise. */
export function documentJobProgressText(event: DocumentJobEvent): string | null {
  if (event.state !== 'progress' || event.page === undefined || event.pages === undefined) return null;
  return `Reading scanned pages: ${event.page} of ${event.pages}`;
}

/**
 * Hears every job event of the host until the answered function is called. Outside the desktop
 * application there is no worker and nothing to hear.
 */
export function followDocumentJobs(handler: (event: DocumentJobEvent) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  listenNative(DOCUMENT_JOB_EVENT, (payload) => {
    const event = readDocumentJobEvent(payload);
    if (event && !stopped) handler(event);
  }).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

/**
 * The workspace setting that lowers how many pages of one scan are read at once ("0", or no
 * setting: as many as this computer allows).
 */
export const OCR_ENGINES_SETTING_KEY = 'documentOcrEngines';

export const OCR_ENGINE_CHOICES: readonly { value: string; label: string }[] = Object.freeze([
  { value: '0', label: 'As many as this computer allows' },
  { value: '1', label: 'One page at a time' },
  { value: '2', label: 'Two pages at a time' },
  { value: '4', label: 'Four pages at a time' },
]);

/** The stored text as one of the choices; anything else reads as the first. */
export function ocrEnginesChoiceOf(stored: unknown): string {
  const value = typeof stored === 'string' ? stored.trim() : '';
  return OCR_ENGINE_CHOICES.some((choice) => choice.value === value) ? value : '0';
}
