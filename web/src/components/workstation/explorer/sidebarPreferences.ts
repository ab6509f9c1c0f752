// What the explorer keeps between runs, per workspace and principal (compact mode and the pinned
// matters), and the pure parts of its lists: recent matters and the file tree.
import { workstationScopeHash } from '../contracts/storageScope';

export interface SidebarPreferences {
  version: 1;
  compact: boolean;
  pinnedMatterIds: string[];
}

export const SIDEBAR_KEY_PREFIX = 'pelmiran.ui.sidebar.v1.';
export const MAX_PINNED = 12;
const MAX_ID_LENGTH = 160;

export function sidebarPreferencesKey(
  workspaceId: string | null | undefined,
  principalId: string | null | undefined,
): string {
  return `${SIDEBAR_KEY_PREFIX}${workstationScopeHash(workspaceId, principalId)}`;
}

const DEFAULTS: SidebarPreferences = Object.freeze({
  version: 1,
  compact: false,
  pinnedMatterIds: [] as string[],
}) as SidebarPreferences;

/** A stored value as the explorer uses it; anything unreadable gives the defaults. */
export function normaliseSidebarPreferences(value: unknown): SidebarPreferences {
  if (value === null || typeof value !== 'object') return { ...DEFAULTS, pinnedMatterIds: [] };
  const record = value as Record<string, unknown>;
  if (record.version !== 1 || !Array.isArray(record.pinnedMatterIds)) return { ...DEFAULTS, pinnedMatterIds: [] };
  const pinned: string[] = [];
  for (const id of record.pinnedMatterIds) {
    if (typeof id !== 'string' || id.length < 1 || id.length > MAX_ID_LENGTH || pinned.includes(id)) continue;
    pinned.push(id);
    if (pinned.length === MAX_PINNED) break;
  }
  return { version: 1, compact: record.compact === true, pinnedMatterIds: pinned };
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readSidebarPreferences(
  workspaceId: string | null | undefined,
  principalId: string | null | undefined,
): SidebarPreferences {
  try {
    const raw = storage()?.getItem(sidebarPreferencesKey(workspaceId, principalId));
    return normaliseSidebarPreferences(raw ? JSON.parse(raw) : null);
  } catch {
    return normaliseSidebarPreferences(null);
  }
}

export function writeSidebarPreferences(
  workspaceId: string | null | undefined,
  principalId: string | null | undefined,
  prefs: SidebarPreferences,
): void {
  try {
    storage()?.setItem(
      sidebarPreferencesKey(workspaceId, principalId),
      JSON.stringify(normaliseSidebarPreferences(prefs)),
    );
  } catch {
    // Preferences are a convenience: a full or refused storage keeps them for this run only.
  }
}

/** The pins with a matter put first (at most 12 kept) or taken out. */
export function togglePinned(pinned: readonly string[], matterId: string): string[] {
  if (pinned.includes(matterId)) return pinned.filter((id) => id !== matterId);
  return [matterId, ...pinned].slice(0, MAX_PINNED);
}

interface NamedMatter {
  id: string;
  name?: unknown;
  updatedAt?: unknown;
}

export const RECENT_MATTERS = 8;

/** Newest first by `updatedAt` text, one per trimmed lower-cased name, at most 8. */
export function recentMatters<M extends NamedMatter>(matters: readonly M[]): M[] {
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const sorted = [...matters].sort((a, b) =>
    text(a.updatedAt) < text(b.updatedAt) ? 1 : text(a.updatedAt) > text(b.updatedAt) ? -1 : 0,
  );
  const seen = new Set<string>();
  const out: M[] = [];
  for (const matter of sorted) {
    const key = text(matter.name).trim().toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(matter);
    if (out.length === RECENT_MATTERS) break;
  }
  return out;
}

export interface ExplorerNode {
  id: string;
  name: string;
  kind: 'folder' | 'file';
  path?: string;
  sourceId?: string;
  documentVersionId?: string;
  extension?: string;
  children?: ExplorerNode[];
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

const segmentsOf = (path: string) => path.split(/[\\/]/).filter((segment) => segment !== '');

/** A scanned file of the workspace folder: where it lies and its name on disk. */
export interface ScannedPlace {
  path?: unknown;
  name?: unknown;
  is_dir?: unknown;
}

/**
 * The folders, below the workspace folder, of each file name the scan found exactly once (in
 * lower case). Custody keeps a document's file name, not the folder it came from: a name found
 * in two folders could be either, so it has no place and its document stays at the top.
 */
export function scannedFolders(workspacePath: string | null | undefined, scanned: readonly ScannedPlace[]) {
  const root = segmentsOf(String(workspacePath ?? ''));
  const places = new Map<string, string[] | null>();
  for (const entry of scanned) {
    if (entry.is_dir === true || typeof entry.path !== 'string') continue;
    const segments = segmentsOf(entry.path);
    const inside = root.length > 0 && root.every((segment, at) => segments[at] === segment);
    const name = (typeof entry.name === 'string' && entry.name) || segments[segments.length - 1] || '';
    if (!inside || !name) continue;
    const key = name.toLowerCase();
    places.set(key, places.has(key) ? null : segments.slice(root.length, -1));
  }
  return places;
}

// The order of a name: lower case, with each run of digits padded so that "Exhibit 9" comes
// before "Exhibit 10". Made once per node and compared as plain text: a locale collator's
// compare, made thousands of times for a large matter, took most of the tree's first paint.
const sortKey = (node: ExplorerNode) =>
  `${node.kind === 'folder' ? 0 : 1}${node.name.toLowerCase().replace(/\d+/g, (digits) => digits.padStart(20, '0'))}`;

function sortByName(nodes: ExplorerNode[]) {
  const keyed = nodes.map((node) => ({ node, key: sortKey(node) }));
  keyed.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  keyed.forEach((entry, at) => (nodes[at] = entry.node));
}

/**
 * The active matter's files under a root named as the workspace folder, each in the folder
 * of the workspace it was taken from when the scan knows it, folders first, by name.
 */
export function buildExplorerTree(
  workspacePath: string | null | undefined,
  files: readonly Record<string, unknown>[],
  scanned: readonly ScannedPlace[] = [],
): ExplorerNode {
  const path = String(workspacePath ?? '')
    .replace(/\\/g, '/')
    .replace(/(.)\/+$/, '$1');
  const rootName = segmentsOf(path).pop() ?? '';
  const root: ExplorerNode = {
    id: `folder:${workspacePath ?? ''}`,
    path,
    name: rootName || 'Documents',
    kind: 'folder',
    children: [],
  };
  const places = scannedFolders(workspacePath, scanned);
  const folders = new Map<string, ExplorerNode>();
  const folderOf = (segments: readonly string[]) => {
    let parent = root;
    segments.forEach((segment, at) => {
      const key = segments.slice(0, at + 1).join('/');
      let folder = folders.get(key);
      if (!folder) {
        folder = { id: `folder:${path}/${key}`, path: `${path}/${key}`, name: segment, kind: 'folder', children: [] };
        folders.set(key, folder);
        parent.children!.push(folder);
      }
      parent = folder;
    });
    return parent;
  };
  for (const file of files) {
    const name = typeof file.name === 'string' ? file.name : '';
    const versionId =
      typeof file.currentVersionId === 'string' && file.currentVersionId ? file.currentVersionId : undefined;
    folderOf(places.get(name.toLowerCase()) ?? []).children!.push({
      id: `file:${String(file.id)}`,
      name,
      kind: 'file' as const,
      path: typeof file.path === 'string' ? file.path : undefined,
      sourceId: String(file.id),
      documentVersionId: versionId,
      extension: extensionOf(name),
    });
  }
  const sort = (node: ExplorerNode) => {
    if (!node.children) return;
    sortByName(node.children);
    node.children.forEach(sort);
  };
  sort(root);
  return root;
}
