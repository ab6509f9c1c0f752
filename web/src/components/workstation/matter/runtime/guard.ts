// The guard every AI feature port runs, and the check of what a port answers: a view acts only
// on the matter active in the store (read anew at each call, so an operation started for one
// matter is refused once the user has switched), only as the signed-in principal, and sees no
// record of another matter.

/** Answers the active matter's identifier now, or null. */
export type ActiveMatterSource = () => string | null;

function fail(code: string): never {
  throw new Error(code);
}

/**
 * Refuses a matter other than the active one; when the port knows a principal, refuses any
 * other principal (a missing one included). A port that knows none tests no principal.
 */
export function guardMatter(
  activeMatterId: ActiveMatterSource,
  matterId: unknown,
  principal?: { known: string | null; given: unknown },
): void {
  const active = activeMatterId();
  if (!active || matterId !== active) fail('runtime_matter_unauthorized');
  if (principal && principal.known && principal.given !== principal.known) fail('runtime_principal_unauthorized');
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

function namesOtherMatter(value: unknown, matterId: string): boolean {
  return isRecord(value) && Object.prototype.hasOwnProperty.call(value, 'matterId') && value.matterId !== matterId;
}

/**
 * A result that names a matter must name this one: the result itself, each element of a list
 * result, and each element of every list-valued member of a result object (so {items: [...]}
 * cannot carry another matter's record past the check).
 */
export function checkProjection<T>(result: T, matterId: string): T {
  const elements: unknown[] = [];
  if (Array.isArray(result)) elements.push(...result);
  else if (isRecord(result)) {
    elements.push(result);
    for (const member of Object.values(result)) if (Array.isArray(member)) elements.push(...member);
  }
  if (elements.some((element) => namesOtherMatter(element, matterId))) fail('runtime_projection_matter_mismatch');
  return result;
}

/** Freezes a value and everything inside it. */
export function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value as Record<string, unknown>)) deepFreeze(member);
  }
  return value;
}
