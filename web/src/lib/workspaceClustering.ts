// Turns a workspace folder of case papers into matters: the one-page folder scan, which files
// are legal documents at all, the case each file belongs to (its first folder, else the case
// title or number in its name), one matter per case and each document taken into custody,
// one import at a time with the revision the previous step left. Nothing is ever deleted or
// renamed. The new-matter dialog's file tree is built here from the same scan.

import { isRevisionConflict as isConflictFailure } from './repository';
import type { CommandResult, QueryResult } from './repository';
import { scanWorkspaceLocally } from './desktopBridge';
import { isReadableDocumentExtension } from './documentTypes';

export const SCAN_PAGE_SIZE = 2000;
export const IMPORT_PAUSE_MS = 10;
export const GENERAL_CASE_FILES = 'General Case Files';

export interface WorkspaceFile {
  path: string;
  name: string;
  extension: string;
  size: number;
  is_dir: boolean;
  relativePath: string;
  [member: string]: unknown;
}

export interface FileCluster {
  name: string;
  files: WorkspaceFile[];
}

export interface FolderNode {
  name: string;
  relativePath: string;
  type: 'folder';
  children: TreeNode[];
}

export interface FileNode {
  name: string;
  relativePath: string;
  type: 'file';
  size: number;
}

export type TreeNode = FolderNode | FileNode;

type Loose = Partial<WorkspaceFile> & Record<string, unknown>;

const slashed = (value: string) => value.replace(/\\/g, '/');
const str = (value: unknown) => (typeof value === 'string' ? value : '');
const nameKey = (value: unknown) => str(value).trim().toLowerCase();

/** The path below the workspace folder, "/"-separated; the entry's name when it lies elsewhere. */
export function relativePathOf(path: string, name: string, workspacePath: string): string {
  const file = slashed(path);
  const root = slashed(workspacePath).replace(/\/+$/, '');
  if (root && file.toLowerCase().startsWith(`${root.toLowerCase()}/`)) return file.slice(root.length + 1);
  return name;
}

/** The files of the first page of the folder scan; a failed or empty scan is no files. */
export async function scanWorkspaceFiles(workspacePath: string): Promise<WorkspaceFile[]> {
  if (!workspacePath) return [];
  const page = await scanWorkspaceLocally(workspacePath, 0, SCAN_PAGE_SIZE);
  if (!page.ok || !Array.isArray(page.data?.entries)) return [];
  const files: WorkspaceFile[] = [];
  for (const raw of page.data.entries as unknown as Record<string, unknown>[]) {
    if (!raw || typeof raw !== 'object' || raw.is_dir === true) continue;
    const path = str(raw.path);
    const name = str(raw.name);
    files.push({
      ...raw,
      path,
      name,
      extension: str(raw.extension),
      size: typeof raw.size === 'number' ? raw.size : 0,
      is_dir: false,
      relativePath: relativePathOf(path, name, workspacePath),
    });
  }
  return files;
}

// Folders that hold tools' output, caches or settings rather than case papers.
const EXCLUDED_PARTS = new Set([
  'node_modules',
  'target',
  'dist',
  'build',
  'out',
  'venv',
  '.venv',
  'env',
  '.env',
  'tmp',
  'cache',
  '__pycache__',
  '.idea',
  '.vscode',
  'graphify-out',
  '.agents',
  '.gemini',
  '.git',
  '.pelmiran',
]);
const DATABASE_NAMES = new Set(['veyrun_matter.db', 'veyrun_matter.db-wal', 'veyrun_matter.db-shm']);

function pathParts(file: Loose): string[] {
  const path = str(file.relativePath) || str(file.path) || str(file.name);
  return slashed(path)
    .split('/')
    .filter((part) => part !== '');
}

function fileNameOf(file: Loose): string {
  const name = str(file.name);
  if (name) return name;
  const path = str(file.relativePath) || str(file.path);
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

function extensionOf(file: Loose, name: string): string {
  const given = str(file.extension);
  if (given) return given.replace(/^\./, '').toLowerCase();
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** Whether a scanned entry is a legal document the workspace takes in. */
export function isSupportedWorkspaceFile(file: Loose | null | undefined): boolean {
  if (!file || file.is_dir === true) return false;
  for (const part of pathParts(file)) {
    if (part.startsWith('.') && part !== '.' && part !== '..') return false;
    if (EXCLUDED_PARTS.has(part.toLowerCase())) return false;
  }
  const name = fileNameOf(file);
  if (!name || name.startsWith('.')) return false;
  if (DATABASE_NAMES.has(name.toLowerCase())) return false;
  return isReadableDocumentExtension(extensionOf(file, name));
}

const SPLIT = /^(.+?)\s*(?:[-—–|]|\s*\()\s*(.+)$/;
const VERSUS_WORD = /\b(?:v[s.]?|versus)\b/i;
const TITLE_CASE_NUMBER = /(?:wp|crl|arb|slp|ia|ca|oa|cs|os|fir|civil|criminal)\s*(?:no\.?|[-/])?\s*\d+/i;
const VERSUS_TITLE =
  /^([a-zA-Z0-9\s.&',]+(?:\s+v[s.]?\s+|\s+versus\s+)[a-zA-Z0-9\s.&',]+?)(?:\s*[-—–_|:(]|\s+(?:bail|chargesheet|section|fir|petition|affidavit|rejoinder|plaint|written|order|judgment|notice)\b|$)/i;
const CASE_NUMBER =
  /(?:wp(?:\([a-z]\))?|crl\.?(?:a|m|rev)?|arb(?:\.?p)?|slp(?:\([a-z]\))?|ia|ca|oa|cs(?:\([a-z]+\))?|os|fir)\s*(?:no\.?|[-/])?\s*\d+(?:[-/]\d+)?/i;
const DOCUMENT_KINDS = [
  /\b(?:bail\s+application|anticipatory\s+bail|regular\s+bail|interim\s+bail)\b/i,
  /\b(?:chargesheet|charge-sheet|charge\s+sheet)\b/i,
  /\b(?:fir(?:\s+no\.?|\s+number)?|\bfirst\s+information\s+report)\b/i,
  /\b(?:section\s+\d+(?:[a-zA-Z\s]+)?petition|quashing\s+petition|writ\s+petition|slp|special\s+leave\s+petition|review\s+petition|revision\s+petition|transfer\s+petition|appeal|plaint|written\s+statement|rejoinder|sur-rejoinder|counter\s+affidavit|reply\s+affidavit|affidavit\s+of\s+service|evidence\s+affidavit|affidavit|vakalatnama|vakalat|memo\s+of\s+parties|list\s+of\s+dates|synopsis|written\s+submissions|interim\s+application|stay\s+application|exemption\s+application|compromise\s+deed|settlement\s+agreement|arbitration\s+agreement|contract|lease\s+deed|sale\s+deed|power\s+of\s+attorney|poa|order|judgment|decree|legal\s+notice|notice|reply\s+to\s+notice|annexure\s+[a-z0-9]+|annexure|exhibit\s+[a-z0-9]+|exhibit)\b/i,
];
// A title accepted only because the rest of the name is a document kind must be longer than
// this, or "WP(C) 12 order" would give the bare "WP" and gather every writ petition together.
const MIN_TITLE_LENGTH = 3;

function cleanTitle(value: string): string {
  return value
    .trim()
    .replace(/^[ \-_–—,.:|]+|[ \-_–—,.:|]+$/g, '')
    .replace(/\s+/g, ' ');
}

/** The case a file belongs to: its first folder, else a case title or number in its name. */
export function caseNameForFile(file: Loose, fallbackName: string): string {
  const relative = slashed(str(file.relativePath))
    .trim()
    .split('/')
    .filter((part) => part.trim() !== '');
  if (relative.length > 1) return relative[0].trim();

  const fileName = fileNameOf(file);
  const dot = fileName.lastIndexOf('.');
  const base = (dot > 0 ? fileName.slice(0, dot) : fileName).trim() || 'Untitled Document';

  const split = SPLIT.exec(base);
  if (split) {
    const title = cleanTitle(split[1]);
    const rest = split[2].replace(/\)$/, '').trim();
    if (title && (VERSUS_WORD.test(title) || TITLE_CASE_NUMBER.test(title))) return title;
    if (title.length > MIN_TITLE_LENGTH && DOCUMENT_KINDS.some((kind) => kind.test(rest))) return title;
  }
  const versus = VERSUS_TITLE.exec(base);
  if (versus) {
    const title = cleanTitle(versus[1]);
    if (title.length > MIN_TITLE_LENGTH) return title;
  }
  const number = CASE_NUMBER.exec(base);
  if (number) return number[0].toUpperCase().trim();
  return fallbackName;
}

function lastSegment(path: string): string {
  const parts = slashed(path)
    .split('/')
    .filter((part) => part.trim() !== '');
  return parts.length ? parts[parts.length - 1] : '';
}

/** The files grouped into cases, in the order each case's first file was met. */
export function clusterWorkspaceFiles(files: readonly WorkspaceFile[], workspacePath: string): FileCluster[] {
  const fallback = lastSegment(workspacePath) || GENERAL_CASE_FILES;
  const clusters = new Map<string, FileCluster>();
  for (const file of files) {
    if (!file || (!str(file.path) && !str(file.relativePath))) continue;
    const name = caseNameForFile(file, fallback);
    const key = name.trim().toLowerCase();
    const cluster = clusters.get(key);
    if (cluster) cluster.files.push(file);
    else clusters.set(key, { name, files: [file] });
  }
  return [...clusters.values()];
}

export const UNSORTED = 'Unsorted';
export const UNSORTED_REASON = 'Files at the top of the folder, in no case folder.';

/** A matter the folder suggests, for the lawyer to confirm before anything is copied. */
export interface MatterProposal {
  /** Stable while the lawyer edits the sheet. */
  key: string;
  name: string;
  files: WorkspaceFile[];
  /** Why these files were put together, in plain words. */
  reason: string;
  /** Ticked: created by "Create matters". */
  create: boolean;
}

/**
 * The matters a folder suggests: one per first-level case folder (ticked), and the files at the
 * top of the folder together as "Unsorted" (unticked), never a matter per loose file. Files a
 * matter already holds (`held`, by lower-case file name) are left out.
 */
export function proposeMatters(
  files: readonly WorkspaceFile[],
  held: ReadonlySet<string> = new Set(),
): MatterProposal[] {
  const proposals = new Map<string, MatterProposal>();
  const loose: WorkspaceFile[] = [];
  for (const file of files) {
    if (!file || (!str(file.path) && !str(file.relativePath))) continue;
    if (held.has(nameKey(fileNameOf(file)))) continue;
    const parts = slashed(str(file.relativePath))
      .split('/')
      .filter((part) => part.trim() !== '');
    if (parts.length < 2) {
      loose.push(file);
      continue;
    }
    const folder = parts[0].trim();
    const key = `folder:${folder.toLowerCase()}`;
    const proposal = proposals.get(key);
    if (proposal) proposal.files.push(file);
    else
      proposals.set(key, { key, name: folder, files: [file], reason: `All in the folder “${folder}”.`, create: true });
  }
  const list = [...proposals.values()].sort((a, b) => byName(a.name, b.name));
  if (loose.length)
    list.push({ key: 'unsorted', name: UNSORTED, files: loose, reason: UNSORTED_REASON, create: false });
  return list;
}

/** What the process needs of the workstation services. */
export interface ClusteringServices {
  matters: {
    list(): Promise<QueryResult>;
    create(
      workspaceId: string | null,
      workspaceRevision: number,
      matter: Record<string, unknown>,
    ): Promise<{
      matter: { id: string; revision?: number; name?: string; [member: string]: unknown };
      receipt: CommandResult;
    }>;
  };
  documents: {
    readonly supportsSecureCustody: boolean;
    list(matterId: string): Promise<QueryResult>;
    import(matterId: string, sourcePath: string, expectedRevision: number): Promise<{ revision: number }>;
  };
  isRevisionConflict?: (error: unknown) => boolean;
}

export interface ClusteredMatter {
  id: string;
  name: string;
  revision: number;
  [member: string]: unknown;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function newMatterId(): string {
  const cryptoApi = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (cryptoApi?.randomUUID) return `matter-${cryptoApi.randomUUID()}`;
  return `matter-${Date.now()}-${Math.random().toString(36).slice(2, 12)}`;
}

function matterOf(raw: Record<string, unknown>): ClusteredMatter {
  return {
    ...raw,
    id: str(raw.id),
    name: str(raw.name),
    revision: typeof raw.revision === 'number' && Number.isFinite(raw.revision) ? raw.revision : 0,
  };
}

/**
 * One matter per case of the scanned files (an existing matter of the case's name is used),
 * each case's documents imported one after another. Answers the workspace revision reached
 * and the clusters' matters in cluster order.
 */
export async function processWorkspace(
  files: readonly WorkspaceFile[],
  services: ClusteringServices,
  workspaceId: string | null,
  workspaceRevision: number | null | undefined,
  workspacePath: string,
  confirmed?: readonly FileCluster[],
): Promise<{ revision: number; matters: ClusteredMatter[] }> {
  const isConflict = services.isRevisionConflict ?? isConflictFailure;
  // The clusters the lawyer confirmed, else the folder's own grouping.
  const clusters = confirmed ?? clusterWorkspaceFiles(files, workspacePath);
  let revision = workspaceRevision ?? 0;
  const byName = new Map<string, ClusteredMatter>();

  const indexMatters = async () => {
    const list = await services.matters.list();
    revision = Math.max(revision, list.revision ?? 0);
    for (const raw of (list.items ?? []) as Record<string, unknown>[]) {
      const matter = matterOf(raw);
      if (!byName.has(nameKey(matter.name))) byName.set(nameKey(matter.name), matter);
    }
  };
  await indexMatters();

  const create = async (name: string): Promise<ClusteredMatter> => {
    const created = await services.matters.create(workspaceId, revision, {
      id: newMatterId(),
      name,
      category: 'General',
      status: 'Active',
      documents: [],
    });
    revision = created.receipt.revision;
    const matter = matterOf({ ...created.matter, name: str(created.matter.name) || name });
    byName.set(nameKey(name), matter);
    return matter;
  };

  const { documents } = services;
  const matters: ClusteredMatter[] = [];
  for (const cluster of clusters) {
    let matter = byName.get(nameKey(cluster.name)) ?? null;
    if (!matter) {
      try {
        matter = await create(cluster.name);
      } catch (error) {
        if (isConflict(error)) {
          // The revision went stale under us: read the matters again (another writer may
          // have made this very case meanwhile) and try this cluster once more.
          try {
            await indexMatters();
            matter = byName.get(nameKey(cluster.name)) ?? (await create(cluster.name));
          } catch (retryError) {
            console.error('Failed to create matter for cluster', cluster.name, retryError);
          }
        } else {
          console.error('Failed to create matter for cluster', cluster.name, error);
        }
        if (!matter) continue;
      }
    }

    if (documents.supportsSecureCustody) {
      let held = new Set<string>();
      let matterRevision = matter.revision ?? 0;
      try {
        const listed = await documents.list(matter.id);
        held = new Set(((listed.items ?? []) as Record<string, unknown>[]).map((doc) => nameKey(doc.name)));
        matterRevision = Math.max(matterRevision, listed.revision ?? 0);
      } catch (error) {
        console.error('Failed to list documents of', matter.name, error);
      }
      for (const file of cluster.files) {
        if (!str(file.path)) continue;
        // Only names the matter held before this run are taken as already there: two files
        // of one name in different folders of a case are both taken in (identical bytes are
        // recognised as duplicates by the custody store itself).
        if (held.has(nameKey(file.name))) {
          console.info(
            `[Pelmiran] Skipped ${file.relativePath || file.path}: the matter already holds a document of that name`,
          );
          continue;
        }
        try {
          const imported = await documents.import(matter.id, file.path, matterRevision);
          matterRevision = imported.revision;
          await pause(IMPORT_PAUSE_MS);
        } catch (error) {
          console.error('Failed to import', file.name, 'into', matter.name, error);
          try {
            const listed = await documents.list(matter.id);
            matterRevision = listed.revision ?? matterRevision;
          } catch (listError) {
            console.error('Failed to list documents of', matter.name, listError);
          }
        }
      }
      matter = { ...matter, revision: matterRevision };
    }
    matters.push(matter);
  }

  // Each import wakes the native document worker, which extracts the files by itself.
  return { revision, matters };
}

// Names in the locale's order without regard to letter case (a web view without locale data
// would otherwise put every capitalised name first), then by case.
const byName = (a: string, b: string) =>
  a.toLocaleLowerCase().localeCompare(b.toLocaleLowerCase()) || a.localeCompare(b);

/** The new-matter dialog's tree of the supported files, folders first, each group by name. */
export function buildCaseFileTree(files: readonly Loose[]): FolderNode {
  const root: FolderNode = { name: 'Root', relativePath: '', type: 'folder', children: [] };
  for (const file of files) {
    if (!isSupportedWorkspaceFile(file)) continue;
    const parts = slashed(str(file.relativePath) || str(file.name))
      .split('/')
      .filter((part) => part !== '');
    if (!parts.length) continue;
    let folder = root;
    for (let index = 0; index < parts.length - 1; index += 1) {
      const relativePath = parts.slice(0, index + 1).join('/');
      let next = folder.children.find(
        (child): child is FolderNode => child.type === 'folder' && child.relativePath === relativePath,
      );
      if (!next) {
        next = { name: parts[index], relativePath, type: 'folder', children: [] };
        folder.children.push(next);
      }
      folder = next;
    }
    folder.children.push({
      name: parts[parts.length - 1],
      relativePath: parts.join('/'),
      type: 'file',
      size: typeof file.size === 'number' ? file.size : 0,
    });
  }
  const sort = (folder: FolderNode) => {
    folder.children.sort((a, b) => (a.type !== b.type ? (a.type === 'folder' ? -1 : 1) : byName(a.name, b.name)));
    for (const child of folder.children) if (child.type === 'folder') sort(child);
  };
  sort(root);
  return root;
}

/** The relative path a file is selected by in the dialog. */
export function selectionPathOf(file: Loose): string {
  return slashed(str(file.relativePath) || str(file.name));
}

/** Every file path below a folder. */
export function filesBelow(node: TreeNode): string[] {
  if (node.type === 'file') return [node.relativePath];
  return node.children.flatMap(filesBelow);
}

/** Every folder path of the tree (all start expanded). */
export function foldersOf(node: FolderNode): string[] {
  return node.children.flatMap((child) => (child.type === 'folder' ? [child.relativePath, ...foldersOf(child)] : []));
}
