// What every group of matter commands shares: answers, the active matter's
// scope read when a command starts, and failure texts.

import type { MatterScope } from '../../../lib/repository';
import { plainFailureText } from '../../../lib/plainWords';
import type { MatterRecord } from './records';
import type { MatterSession } from './session';

export type Answer = { ok: true } | { ok: false; error: string };
export type Item = Record<string, unknown> & { id?: string };

/** The cause of a failure in plain words: never the code or reason it carries. */
export function failureMessage(error: unknown): string {
  return plainFailureText(error);
}

export function fail(error: unknown): { ok: false; error: string } {
  return { ok: false, error: failureMessage(error) };
}

export function scopeOf(matter: MatterRecord): MatterScope {
  return { matterId: matter.id, matterRevision: matter.revision ?? 0 };
}

/** The active matter, its scope at this moment and the key its slices belong to. */
export function activeTarget(session: MatterSession) {
  const matter = session.activeMatter();
  if (!matter) return null;
  return { matter, scope: scopeOf(matter), key: session.scopeKey(matter.id) };
}

export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The first of the values that is given (not undefined, null or an empty text). */
export function given<T>(...values: (T | undefined | null | '')[]): T | undefined {
  for (const value of values) if (value !== undefined && value !== null && value !== '') return value as T;
  return undefined;
}

/** Puts `entry` back at `index` when no entry with its identifier is there any more. */
export function restoreAt(list: Item[], entry: Item, index: number): Item[] {
  if (list.some((item) => item.id === entry.id)) return list;
  const next = list.slice();
  next.splice(Math.min(index, next.length), 0, entry);
  return next;
}

export function replaceById(list: Item[], id: unknown, entry: Item): Item[] {
  return list.map((item) => (item.id === id ? entry : item));
}

export function abortError(): Error {
  const error = new Error('Search cancelled');
  error.name = 'AbortError';
  return error;
}
