// Recovery checkpoints of the working copy between saves. The desktop host keeps them (encrypted,
// in the workspace database). The browser form below is what an older page wrote: it is read to
// move an old checkpoint across, and the pad writes it no more (browser storage is plain text).

export const RECOVERY_STORAGE_PREFIX = 'pelmiran_draft_recovery_';
export const BROWSER_RECOVERY_VERSION = 2;
export const BROWSER_RECOVERY_MAX_CHARACTERS = 1_500_000;
export const BROWSER_RECOVERY_VALID_MS = 720 * 60 * 60 * 1000;
export const UNTITLED_CHECKPOINT = 'Untitled Draft';

export const RECOVERY_TEXTS = Object.freeze({
  noStorage: 'Local recovery storage is unavailable.',
  tooLarge: 'Draft is too large for browser recovery storage. Save a named version instead.',
  refused: 'The local recovery checkpoint could not be written.',
});

export interface DraftCheckpoint {
  title: string;
  content: string;
  savedAt: string;
}

function scopePart(value: string | null | undefined, fallback: string): string {
  const clean = String(value ?? '')
    .trim()
    .replace(/\\/g, '/')
    .replace(/\/+$/, '')
    .toLowerCase();
  return clean || fallback;
}

/**
 * The key one checkpoint belongs to: workspace, user and matter, each folded so that the same
 * folder written with other letter case or separators finds the same checkpoint.
 */
export function draftRecoveryScopeKey(
  workspacePath: string | null | undefined,
  userId: string | null | undefined,
  matterId: string | null | undefined,
): string {
  return [scopePart(workspacePath, 'browser'), scopePart(userId, 'anonymous'), scopePart(matterId, 'unassigned')].join(
    '::',
  );
}

export function browserRecoveryKey(scopeKey: string): string {
  return RECOVERY_STORAGE_PREFIX + encodeURIComponent(scopeKey);
}

/** The page's local storage, or null where there is none or it may not be touched. */
export function browserRecoveryStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

/**
 * The browser checkpoint of a scope, or null. A record that is not of this version or scope,
 * whose title or content is not text, or whose time does not parse or is older than 720 hours
 * is deleted as it is read.
 */
export function readBrowserCheckpoint(
  storage: Storage | null,
  scopeKey: string,
  now: number = Date.now(),
): DraftCheckpoint | null {
  if (!storage) return null;
  const key = browserRecoveryKey(scopeKey);
  let raw: string | null;
  try {
    raw = storage.getItem(key);
  } catch {
    return null;
  }
  if (raw === null) return null;
  let record: Record<string, unknown> | null = null;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed))
      record = parsed as Record<string, unknown>;
  } catch {
    record = null;
  }
  const savedAt = typeof record?.savedAt === 'string' ? Date.parse(record.savedAt) : Number.NaN;
  const valid =
    record !== null &&
    record.version === BROWSER_RECOVERY_VERSION &&
    record.scope === scopeKey &&
    typeof record.title === 'string' &&
    typeof record.content === 'string' &&
    Number.isFinite(savedAt) &&
    now - savedAt <= BROWSER_RECOVERY_VALID_MS;
  if (!valid) {
    removeBrowserCheckpoint(storage, scopeKey);
    return null;
  }
  return { title: record!.title as string, content: record!.content as string, savedAt: record!.savedAt as string };
}

export type CheckpointWrite = { ok: true; savedAt: string } | { ok: false; error: string };

/** Writes the browser checkpoint; `content` is already sanitized. */
export function writeBrowserCheckpoint(
  storage: Storage | null,
  checkpoint: { scopeKey: string; matterId: string | null | undefined; title: string; content: string },
  now: Date = new Date(),
): CheckpointWrite {
  if (!storage) return { ok: false, error: RECOVERY_TEXTS.noStorage };
  const savedAt = now.toISOString();
  const text = JSON.stringify({
    version: BROWSER_RECOVERY_VERSION,
    scope: checkpoint.scopeKey,
    matterId: checkpoint.matterId || 'unassigned',
    title: checkpoint.title || UNTITLED_CHECKPOINT,
    content: checkpoint.content,
    savedAt,
  });
  if (text.length > BROWSER_RECOVERY_MAX_CHARACTERS) return { ok: false, error: RECOVERY_TEXTS.tooLarge };
  try {
    storage.setItem(browserRecoveryKey(checkpoint.scopeKey), text);
  } catch {
    return { ok: false, error: RECOVERY_TEXTS.refused };
  }
  return { ok: true, savedAt };
}

export function removeBrowserCheckpoint(storage: Storage | null, scopeKey: string): void {
  try {
    storage?.removeItem(browserRecoveryKey(scopeKey));
  } catch {
    // Storage that refuses a removal holds nothing this page can still read either.
  }
}

const SQL_UTC_TIME = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}(?:\.\d+)?)$/;

/**
 * A saved time as the host or the page wrote it. The workspace database writes UTC as
 * "YYYY-MM-DD HH:MM:SS" without a zone, which an engine would read as local time.
 */
export function parseSavedAt(value: unknown): Date | null {
  if (typeof value !== 'string' || !value.trim()) return null;
  const text = value.trim();
  const sql = SQL_UTC_TIME.exec(text);
  const date = new Date(sql ? `${sql[1]}T${sql[2]}Z` : text);
  return Number.isNaN(date.getTime()) ? null : date;
}
