// What the page tells the lawyer when the workspace could not be opened. The native side
// answers a repository call on a workspace it could not open with PERSISTENCE_ERROR and its
// fixed message, carrying the cause as `details.cause`; the opener's own texts (from
// initialize_database) start "RECOVERY_REQUIRED: " when the lawyer has to act.

export type OpeningCause = 'not_approved' | 'recovery_required' | 'damaged' | 'read_only' | 'full' | 'open_failed';

/** What happened and what to do, for each cause. */
export const OPENING_CAUSE_TEXT: Readonly<Record<OpeningCause, string>> = Object.freeze({
  not_approved:
    'This window has not been given access to the workspace folder. Open the folder again from the workspace chooser, then retry.',
  recovery_required: "This workspace's key is not on this computer. Import your recovery key to open it.",
  damaged:
    'The workspace database is empty or damaged. Restore it from a backup, or move it aside to start afresh. Nothing has been changed.',
  read_only:
    'The workspace folder cannot be written to: the disk or the folder is read-only. Move the workspace to a place you can write to, or change its permissions, then retry.',
  full: 'The disk that holds the workspace is full. Free some space, then retry.',
  open_failed: 'The workspace could not be opened. Retry; if it keeps failing, the application log says why.',
});

const RECOVERY_PREFIX = 'RECOVERY_REQUIRED: ';

function isOpeningCause(value: unknown): value is OpeningCause {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(OPENING_CAUSE_TEXT, value);
}

/** The opening cause a repository failure carries, or null when it carries none (or an unknown one). */
export function openingCause(failure: unknown): OpeningCause | null {
  if (failure === null || typeof failure !== 'object') return null;
  const { code, details } = failure as { code?: unknown; details?: unknown };
  if (code !== 'PERSISTENCE_ERROR' || details === null || typeof details !== 'object') return null;
  const cause = (details as { cause?: unknown }).cause;
  return isOpeningCause(cause) ? cause : null;
}

/** The plain words of a failure that carries an opening cause, or null. */
export function openingCauseText(failure: unknown): string | null {
  const cause = openingCause(failure);
  return cause === null ? null : OPENING_CAUSE_TEXT[cause];
}

/** An opener text as the lawyer reads it: without the marker that tells the page to offer a way out. */
export function plainOpeningText(text: string): string {
  return text.startsWith(RECOVERY_PREFIX) ? text.slice(RECOVERY_PREFIX.length) : text;
}

/** Whether a text says the workspace database itself is empty or damaged (so a backup is the way back). */
export function saysDatabaseDamaged(text: string): boolean {
  const plain = plainOpeningText(text);
  return (
    plain.startsWith('The workspace database is empty or damaged') ||
    plain.startsWith('The workspace database is damaged')
  );
}
