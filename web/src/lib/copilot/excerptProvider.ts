// The documents a Copilot conversation may use, and their text excerpts: the matter's documents
// in the secure custody store (their chosen version and what its extraction allows), and the
// readable text files of the workspace folder that belong to the matter. Excerpts are what the
// agent receives, so a file is attached to a matter only on evidence that it is the matter's:
// when the matter list cannot be read, no workspace file is attached at all.

import { invokeNative } from '../desktopBridge';
import { caseNameForFile } from '../workspaceClustering';
import type { ExcerptRecord } from './conversation';

export const MAX_ELIGIBLE_DOCUMENTS = 30;
export const MAX_LOADED_EXCERPTS = 12;
export const MAX_EXCERPT_CHARS = 12_000;

export interface EligibleDocument {
  documentId: string;
  documentVersionId: string;
  name: string;
  pageCount?: number;
  sourceHash?: string;
  usable: boolean;
  extractionState: string;
  statusLabel: string;
}

/** A readable text file of the workspace folder, as the native excerpt scan answers it. */
export interface WorkspaceExcerpt {
  id: string;
  title: string;
  relativePath?: string;
  text: string;
  truncated?: boolean;
  sourceHash?: string;
}

interface DocumentRecordLike {
  id: string;
  name?: string;
  currentVersionId?: string | null;
  pageCount?: number;
}

interface VersionLike {
  id?: string;
  name?: string;
  sourceHash?: string;
  lifecycleState?: string;
  extractionState?: string;
  pageCount?: number;
}

/** The parts of the repository clients the provider reads. */
export interface ExcerptProviderClients {
  documents: {
    list(matterId: string): Promise<{ items?: DocumentRecordLike[] }>;
    listVersions(documentId: string): Promise<unknown[]>;
    getPreview(documentVersionId: string): Promise<{ text?: unknown; content?: unknown }>;
  };
  matters: { list(): Promise<{ items?: Array<{ id: string; name?: string | null }> }> };
  workspacePath: string;
  /** Default: the native scan of the workspace folder's text files. */
  scanWorkspace?: (workspacePath: string) => Promise<WorkspaceExcerpt[]>;
}

const EXTRACTION_LABELS: Readonly<Record<string, string>> = {
  complete: 'Fully extracted',
  limited: 'Partially extracted; usable with review',
  needs_ocr: 'OCR required before Copilot can read this file',
  pending: 'Waiting for text extraction',
  running: 'Text extraction is in progress',
  unsupported: 'This file type cannot be extracted',
  failed: 'Text extraction failed',
  cancelled: 'Text extraction was cancelled',
};

/** What the Copilot panel says about a document's usability. */
export function statusLabel(version: VersionLike | undefined): string {
  if (!version) return 'No secure document version is available';
  const state = version.lifecycleState ?? 'active';
  if (state !== 'active') return `Version is ${state}`;
  return EXTRACTION_LABELS[version.extractionState ?? 'complete'] ?? 'Extracted text is unavailable';
}

/** The current version, else the first active one, else the last. */
function chooseVersion(document: DocumentRecordLike, versions: VersionLike[]): VersionLike | undefined {
  return (
    versions.find((version) => document.currentVersionId && version.id === document.currentVersionId) ??
    versions.find((version) => version.lifecycleState === 'active') ??
    versions[versions.length - 1]
  );
}

const RANKS: ReadonlyArray<readonly string[]> = [
  ['fir', 'complaint', 'order'],
  ['notice', 'summons'],
  ['intake', 'client'],
  ['forensic', 'audit', 'report'],
  ['draft', 'application', 'petition', 'affidavit'],
];

/** FIRs, complaints and orders first, drafts last among the kinds named; others after them. */
export function documentRank(name: string): number {
  const lower = name.toLowerCase();
  const rank = RANKS.findIndex((words) => words.some((word) => lower.includes(word)));
  return rank === -1 ? RANKS.length : rank;
}

const slashed = (text: string) => text.replace(/\\/g, '/');

interface MatterFacts {
  /** The matter list could be read. */
  listed: boolean;
  name: string;
  singleMatter: boolean;
}

function belongsToMatter(excerpt: WorkspaceExcerpt, matter: MatterFacts): boolean {
  if (!matter.listed) return false;
  if (matter.singleMatter || matter.name === '') return true;
  const name = matter.name;
  const title = excerpt.title.toLowerCase();
  const path = slashed(excerpt.relativePath || excerpt.id.replace(/^workspace:/, '') || excerpt.title).toLowerCase();
  if (path.includes(name)) return true;
  const compactName = name.replace(/[^\p{L}\p{N}]/gu, '');
  if (compactName !== '' && path.replace(/[^\p{L}\p{N}/]/gu, '').startsWith(`${compactName}/`)) return true;
  if (title.startsWith(name)) return true;
  const caseName = caseNameForFile({ name: excerpt.title, relativePath: excerpt.relativePath ?? '' }, '');
  return caseName.trim().toLowerCase() === name;
}

const hasText = (excerpt: WorkspaceExcerpt | undefined): excerpt is WorkspaceExcerpt =>
  typeof excerpt?.text === 'string' && excerpt.text.trim() !== '';

async function nativeScan(workspacePath: string): Promise<WorkspaceExcerpt[]> {
  const answer = await invokeNative('list_workspace_text_excerpts', { workspacePath });
  return Array.isArray(answer)
    ? answer.filter((e): e is WorkspaceExcerpt => typeof e === 'object' && e !== null && typeof e.id === 'string')
    : [];
}

export class WorkspaceExcerptProvider {
  // Each workspace excerpt under its identifier, its lower-cased title and its lower-cased path.
  private readonly cache = new Map<string, WorkspaceExcerpt>();
  private readonly scanned: WorkspaceExcerpt[] = [];

  constructor(private readonly clients: ExcerptProviderClients) {}

  private async scanOnce(): Promise<void> {
    if (this.cache.size > 0) return;
    try {
      const excerpts = await (this.clients.scanWorkspace ?? nativeScan)(this.clients.workspacePath);
      for (const excerpt of excerpts) {
        this.scanned.push(excerpt);
        this.cache.set(excerpt.id, excerpt);
        if (excerpt.title) this.cache.set(excerpt.title.toLowerCase(), excerpt);
        if (excerpt.relativePath) this.cache.set(slashed(excerpt.relativePath).toLowerCase(), excerpt);
      }
    } catch (error) {
      console.warn('Workspace text excerpts scan failed:', error instanceof Error ? error.message : String(error));
    }
  }

  private async matterFacts(matterId: string): Promise<MatterFacts> {
    try {
      const matters = (await this.clients.matters.list()).items ?? [];
      const name = (matters.find((matter) => matter.id === matterId)?.name ?? '').trim().toLowerCase();
      return { listed: true, name, singleMatter: matters.length <= 1 };
    } catch {
      return { listed: false, name: '', singleMatter: false };
    }
  }

  private async custodyDocuments(matterId: string): Promise<EligibleDocument[]> {
    let documents: DocumentRecordLike[];
    try {
      documents = (await this.clients.documents.list(matterId)).items ?? [];
    } catch {
      return [];
    }
    return Promise.all(
      documents.map(async (document) => {
        let versions: VersionLike[] = [];
        try {
          versions = ((await this.clients.documents.listVersions(document.id)) ?? []) as VersionLike[];
        } catch {
          versions = [];
        }
        const chosen = chooseVersion(document, versions);
        return {
          documentId: document.id,
          documentVersionId: chosen?.id || document.id,
          name: document.name || chosen?.name || 'Case file',
          pageCount: chosen?.pageCount ?? document.pageCount,
          sourceHash: chosen?.sourceHash,
          usable: chosen !== undefined && chosen.lifecycleState !== 'tombstoned',
          extractionState: chosen?.extractionState ?? 'complete',
          statusLabel: statusLabel(chosen),
        };
      }),
    );
  }

  /** The matter's eligible documents, at most 30, by rank and then name. */
  async listEligible(matterId: string): Promise<EligibleDocument[]> {
    const [matter, listed] = await Promise.all([this.matterFacts(matterId), this.custodyDocuments(matterId)]);
    await this.scanOnce();
    const listedNames = new Set(listed.map((document) => document.name.toLowerCase()));
    const fromWorkspace: EligibleDocument[] = this.scanned
      .filter((excerpt) => !listedNames.has(excerpt.title.toLowerCase()) && belongsToMatter(excerpt, matter))
      .map((excerpt) => ({
        documentId: excerpt.id,
        documentVersionId: excerpt.id,
        name: excerpt.title,
        sourceHash: excerpt.sourceHash,
        usable: true,
        extractionState: 'workspace_text',
        statusLabel: 'Readable workspace text',
      }));
    return [...listed, ...fromWorkspace]
      .sort((a, b) => documentRank(a.name) - documentRank(b.name) || a.name.localeCompare(b.name))
      .slice(0, MAX_ELIGIBLE_DOCUMENTS);
  }

  /** Excerpts of at most 12 of the given versions (the first 12 eligible when none are given). */
  async loadExcerpts(matterId: string, documentVersionIds?: readonly string[]): Promise<ExcerptRecord[]> {
    const eligible = await this.listEligible(matterId);
    const ids = (
      documentVersionIds && documentVersionIds.length > 0
        ? documentVersionIds
        : eligible.map((document) => document.documentVersionId)
    ).slice(0, MAX_LOADED_EXCERPTS);
    const records: ExcerptRecord[] = [];
    for (const id of ids) {
      const document = eligible.find((entry) => entry.documentVersionId === id);
      if (!document) continue;
      const found = await this.excerptText(document);
      if (!found) continue;
      records.push({
        id,
        documentId: document.documentId,
        title: document.name,
        text: found.text.slice(0, MAX_EXCERPT_CHARS),
        selected: true,
        truncated: found.text.length > MAX_EXCERPT_CHARS || found.truncated,
      });
    }
    return records;
  }

  private async excerptText(document: EligibleDocument): Promise<{ text: string; truncated: boolean } | null> {
    const lowerName = document.name.toLowerCase();
    const cached = [this.cache.get(document.documentVersionId), this.cache.get(lowerName)].find(hasText);
    if (cached) return { text: cached.text, truncated: cached.truncated === true };
    try {
      const preview = await this.clients.documents.getPreview(document.documentVersionId);
      const text = [preview?.text, preview?.content].find((value) => typeof value === 'string' && value.trim() !== '');
      if (typeof text === 'string') return { text, truncated: false };
    } catch (error) {
      console.warn(
        'Document preview retrieval failed for version',
        document.documentVersionId,
        error instanceof Error ? error.message : String(error),
      );
    }
    const byTitle = this.scanned.find((excerpt) => excerpt.title.toLowerCase() === lowerName && hasText(excerpt));
    return byTitle ? { text: byTitle.text, truncated: byTitle.truncated === true } : null;
  }
}
