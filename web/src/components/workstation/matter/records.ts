// The store's record forms and the small rules every part of it shares:
// normalised matters, the scope key, load tokens and the active-matter
// projection.

import { normalizePath } from '../../../lib/desktopBridge';
import type { MatterData, MatterRecord, SliceName } from './matterStore';

export type { MatterRecord } from './matterStore';

export const UNTITLED_MATTER = 'Untitled Matter';

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function firstText(...values: unknown[]): string {
  for (const value of values) if (typeof value === 'string' && value !== '') return value;
  return '';
}

/** The normalised form of every matter a query answers. */
export function normalizeMatter(raw: Record<string, unknown>): MatterRecord {
  const now = new Date().toISOString();
  const createdAt = firstText(raw.createdAt) || now;
  return {
    ...raw,
    id: text(raw.id),
    workspaceId: typeof raw.workspaceId === 'string' ? raw.workspaceId : undefined,
    revision: typeof raw.revision === 'number' && Number.isFinite(raw.revision) ? raw.revision : 0,
    name: firstText(raw.name) || UNTITLED_MATTER,
    clientId: firstText(raw.clientId) || null,
    clientName: firstText(raw.clientName, raw.client),
    court: text(raw.court),
    caseNumber: text(raw.caseNumber),
    opposingCounsel: text(raw.opposingCounsel),
    judgeNotes: text(raw.judgeNotes),
    firNumber: text(raw.firNumber),
    policeStation: text(raw.policeStation),
    cnrNumber: text(raw.cnrNumber),
    archivedAt: firstText(raw.archivedAt) || null,
    category: firstText(raw.category, raw.type) || 'General',
    status: firstText(raw.status) || 'Active',
    outcome: firstText(raw.outcome) || 'None',
    createdAt,
    updatedAt: firstText(raw.updatedAt) || createdAt,
  };
}

/**
 * One record per identifier, in the order first met. Matters are never merged
 * by name: two matters of one name are both listed, so neither becomes
 * unreachable while its data stays stored.
 */
export function uniqueMatters(records: readonly Record<string, unknown>[]): MatterRecord[] {
  const seen = new Set<string>();
  const matters: MatterRecord[] = [];
  for (const raw of records) {
    const matter = normalizeMatter(raw);
    if (seen.has(matter.id)) continue;
    seen.add(matter.id);
    matters.push(matter);
  }
  return matters;
}

function lowerPart(value: string | null | undefined, fallback: string): string {
  const part = (value ?? '').trim().replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
  return part || fallback;
}

/**
 * The key the per-matter slices belong to: workspace path, user and matter,
 * joined by "::". The path keeps its letter case and turns backslashes only in
 * a Windows-form path, so two folders differing in case (or holding "\" in a
 * name) never share a key on a case-sensitive file system.
 */
export function matterScopeKey(
  workspacePath: string | null | undefined,
  user: string | null | undefined,
  matterId: string | null | undefined,
): string {
  const path = normalizePath(workspacePath ?? '') || 'browser';
  return [path, lowerPart(user, 'anonymous'), lowerPart(matterId, 'unassigned')].join('::');
}

/** A counter whose answers are current only until the next `next` or `cancel`. */
export class LoadToken {
  private value = 0;

  next(): number {
    this.value += 1;
    return this.value;
  }

  cancel(): void {
    this.value += 1;
  }

  isCurrent(token: number): boolean {
    return token === this.value;
  }
}

type Item = Record<string, unknown>;

export interface ActiveMatterProjection extends MatterRecord {
  client: string;
  type: string;
  files: Item[];
  researchNotes: Item[];
  pinnedResearch: Item[];
  workflowTasks: Item[];
  chronology: Item[];
  citations: Item[];
  deadlines: Item[];
  billingEntries: Item[];
  invoices: Item[];
  draftVersions: Item[];
  activeTaskId: string | null;
}

export type ProjectionSource = Pick<MatterData, 'matters' | 'activeMatterId'> &
  Partial<Pick<MatterData, SliceName | 'activeTaskId'>>;

export function findActiveMatter(state: { matters: MatterRecord[]; activeMatterId: string | null }) {
  return state.matters.find((matter) => matter.id === state.activeMatterId) ?? state.matters[0] ?? null;
}

export function activeMatterProjection(state: ProjectionSource): ActiveMatterProjection | null {
  const matter = findActiveMatter(state);
  if (!matter) return null;
  const researchNotes = state.researchNotes ?? [];
  return {
    ...matter,
    name: matter.name || UNTITLED_MATTER,
    client: firstText(matter.clientName, matter.client),
    type: firstText(matter.category, matter.type) || 'General',
    files: state.files ?? [],
    researchNotes,
    pinnedResearch: researchNotes,
    workflowTasks: state.workflowTasks ?? [],
    chronology: state.chronology ?? [],
    citations: state.citations ?? [],
    deadlines: state.deadlines ?? [],
    billingEntries: state.billingEntries ?? [],
    invoices: state.invoices ?? [],
    draftVersions: state.draftVersions ?? [],
    activeTaskId: state.activeTaskId ?? null,
  };
}

/** Same prototype and the same own entries (or entries of a map or iterable) by identity. */
export function shallowEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  if (a instanceof Map && b instanceof Map) {
    if (a.size !== b.size) return false;
    for (const [key, value] of a) if (!b.has(key) || !Object.is(value, b.get(key))) return false;
    return true;
  }
  if (Symbol.iterator in a && Symbol.iterator in b) {
    const left = [...(a as Iterable<unknown>)];
    const right = [...(b as Iterable<unknown>)];
    return left.length === right.length && left.every((value, index) => Object.is(value, right[index]));
  }
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every(
    (key) =>
      Object.prototype.hasOwnProperty.call(b, key) &&
      Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

/** The last folder of a path; "\\" separates folders only in a Windows-form path. */
export function lastPathSegment(path: string | null | undefined): string {
  const parts = normalizePath(path ?? '')
    .split('/')
    .filter((part) => part.trim() !== '');
  return parts.length ? parts[parts.length - 1] : '';
}

/** Whether a matter is archived: kept, but out of the recent lists and search. */
/** The records a matter keeps by design that refuse its deletion, as the workspace names them. */
export const DELETION_REFUSALS = ['ai_runs', 'custody_documents'] as const;
export type DeletionRefusal = (typeof DELETION_REFUSALS)[number];

export const isArchived = (matter: { archivedAt?: unknown }) =>
  typeof matter.archivedAt === 'string' && matter.archivedAt !== '';
