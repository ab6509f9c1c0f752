// The service-layer checks: fixed messages, thrown as plain errors before
// anything is sent, so a conflict test is never true for them.

export function refuse(message: string): never {
  throw new Error(message);
}

/** Blank: not a text, or empty once white space is trimmed. */
export function isBlank(value: unknown): boolean {
  return typeof value !== 'string' || value.trim() === '';
}

export function anyBlank(...values: unknown[]): boolean {
  return values.some(isBlank);
}

export function isFiniteNonNegative(value: unknown): boolean {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

export function isWholeNumberIn(value: unknown, min: number, max: number): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max;
}

export function isWholeRevision(value: unknown): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

export function trimmed(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** The members of `source` that a kind declares, leaving out what is absent. */
export function pick(source: Record<string, unknown>, members: readonly string[]): Record<string, unknown> {
  const picked: Record<string, unknown> = {};
  for (const member of members) {
    if (source[member] !== undefined) picked[member] = source[member];
  }
  return picked;
}

/** A byte list as the native reader takes it: a plain array of numbers. */
export function byteList(bytes: ArrayLike<number> | readonly number[] | null | undefined): number[] {
  if (!bytes) return [];
  return Array.isArray(bytes) ? (bytes as number[]) : Array.from(bytes as ArrayLike<number>);
}
