// What the page tells the lawyer when the disk refused a write: the native side answers such a
// command with a code of its own instead of the fixed persistence error. One map from the code to
// its sentence, used wherever a repository failure is put into words.

export const STORAGE_FAILURE_TEXT: Readonly<Record<string, string>> = Object.freeze({
  STORAGE_FULL: 'The disk holding this workspace is full. Free some space and try again; nothing was changed.',
  READ_ONLY:
    'The workspace folder is read-only. Make it writable, or move the workspace to a folder you can write to, and try again; nothing was changed.',
});

/** The plain words of a failure the storage caused, or null for any other failure. */
export function storageFailureText(failure: unknown): string | null {
  if (failure === null || typeof failure !== 'object') return null;
  const code = (failure as { code?: unknown }).code;
  if (typeof code !== 'string' || !Object.prototype.hasOwnProperty.call(STORAGE_FAILURE_TEXT, code)) return null;
  return STORAGE_FAILURE_TEXT[code];
}
