// The one error shape of the page for host failures. The native side rejects
// with a native error object, a repository error object or a plain text; the
// page turns each into an Error and a user-facing text.

/** The host's structured command error. */
export interface NativeFailureRecord {
  version: 1;
  code: string;
  reference?: string;
  details: Record<string, unknown>;
}

export function isNativeFailureRecord(value: unknown): value is NativeFailureRecord {
  if (value === null || typeof value !== 'object') return false;
  const record = value as Record<string, unknown>;
  return (
    record.version === 1 &&
    typeof record.code === 'string' &&
    record.details !== null &&
    typeof record.details === 'object' &&
    !Array.isArray(record.details)
  );
}

export function nativeFailureMessage(record: NativeFailureRecord): string {
  const message = record.details.message;
  return typeof message === 'string' ? message : record.code;
}

export class NativeCommandFailure extends Error {
  readonly failure: NativeFailureRecord;

  constructor(failure: NativeFailureRecord) {
    super(nativeFailureMessage(failure));
    this.name = 'NativeCommandFailure';
    this.failure = failure;
  }
}

/**
 * The text of any failure value. Objects that are neither errors nor native
 * records (a repository error, for one) give their own `message` when they
 * carry one, else their JSON, so the user never reads "[object Object]".
 */
export function failureText(value: unknown): string {
  if (isNativeFailureRecord(value)) return nativeFailureMessage(value);
  if (value instanceof Error) return value.message;
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object') {
    const message = (value as { message?: unknown }).message;
    if (typeof message === 'string') return message;
    try {
      const json = JSON.stringify(value);
      if (typeof json === 'string') return json;
    } catch {
      // cyclic or otherwise unwritable: fall back to the plain conversion
    }
  }
  return String(value);
}

/** Turns any thrown value into an Error; errors pass through unchanged. */
export function normalizeNativeError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (isNativeFailureRecord(value)) return new NativeCommandFailure(value);
  return new Error(failureText(value));
}
