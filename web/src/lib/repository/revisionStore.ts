// Scope revisions for a browser-only development mode without the native
// side. In the desktop the repository's answers are the revisions of record
// and nothing reads or writes these records; the store only travels with the
// workstation services and is disposed with them.

export interface DomainRevisionRecord {
  workspaceId: string | null;
  workspaceRevision: number;
  matterRevisions: Record<string, number>;
}

export const REVISION_STORAGE_PREFIX = 'veyrun_mock_domain_revisions_v1_';
export const DISPOSED_MESSAGE = 'Mock domain revision store has been disposed';

export function revisionStorageKey(workspacePath: string | null | undefined): string {
  const normalised = (workspacePath ?? '').trim().replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
  return REVISION_STORAGE_PREFIX + (normalised || 'browser');
}

function whole(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
}

function emptyRecord(): DomainRevisionRecord {
  return { workspaceId: null, workspaceRevision: 0, matterRevisions: {} };
}

function normalise(value: unknown): DomainRevisionRecord {
  if (value === null || typeof value !== 'object') return emptyRecord();
  const raw = value as Record<string, unknown>;
  const matterRevisions: Record<string, number> = {};
  const matters = raw.matterRevisions;
  if (matters !== null && typeof matters === 'object' && !Array.isArray(matters)) {
    for (const [id, revision] of Object.entries(matters)) matterRevisions[id] = whole(revision);
  }
  return {
    workspaceId: typeof raw.workspaceId === 'string' ? raw.workspaceId : null,
    workspaceRevision: whole(raw.workspaceRevision),
    matterRevisions,
  };
}

function browserStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

export class DomainRevisionStore {
  private records = new Map<string, DomainRevisionRecord>();
  private disposed = false;

  private check() {
    if (this.disposed) throw new Error(DISPOSED_MESSAGE);
  }

  private load(path: string | null | undefined): DomainRevisionRecord {
    const key = revisionStorageKey(path);
    const held = this.records.get(key);
    if (held) return held;
    let stored: unknown = null;
    try {
      const text = browserStorage()?.getItem(key);
      stored = text ? JSON.parse(text) : null;
    } catch {
      stored = null;
    }
    const record = normalise(stored);
    this.records.set(key, record);
    return record;
  }

  private save(path: string | null | undefined, record: DomainRevisionRecord) {
    const key = revisionStorageKey(path);
    this.records.set(key, record);
    try {
      browserStorage()?.setItem(key, JSON.stringify(record));
    } catch {
      // A storage that cannot be written only loses the mirror.
    }
  }

  read(path: string | null | undefined): DomainRevisionRecord {
    this.check();
    const record = this.load(path);
    return { ...record, matterRevisions: { ...record.matterRevisions } };
  }

  setWorkspaceIdentity(path: string | null | undefined, workspaceId: string | null, revision: number) {
    this.check();
    const record = this.load(path);
    if (record.workspaceId === workspaceId) {
      this.save(path, { ...record, workspaceRevision: Math.max(record.workspaceRevision, whole(revision)) });
    } else {
      this.save(path, { workspaceId, workspaceRevision: whole(revision), matterRevisions: {} });
    }
  }

  reset(path: string | null | undefined, workspaceId: string | null = null, revision = 0) {
    this.check();
    if (!path) {
      this.records.clear();
      return;
    }
    this.save(path, { workspaceId, workspaceRevision: whole(revision), matterRevisions: {} });
  }

  getMatterRevision(path: string | null | undefined, matterId: string, floor = 0): number {
    this.check();
    const record = this.load(path);
    const held = record.matterRevisions[matterId] ?? 0;
    if (whole(floor) <= held) return held;
    const raised = whole(floor);
    this.save(path, { ...record, matterRevisions: { ...record.matterRevisions, [matterId]: raised } });
    return raised;
  }

  bumpMatterRevision(path: string | null | undefined, matterId: string): number {
    this.check();
    const record = this.load(path);
    const next = (record.matterRevisions[matterId] ?? 0) + 1;
    this.save(path, { ...record, matterRevisions: { ...record.matterRevisions, [matterId]: next } });
    return next;
  }

  bumpWorkspaceRevision(path: string | null | undefined): number {
    this.check();
    const record = this.load(path);
    const next = record.workspaceRevision + 1;
    this.save(path, { ...record, workspaceRevision: next });
    return next;
  }

  getWorkspaceRevision(path: string | null | undefined): number {
    this.check();
    return this.load(path).workspaceRevision;
  }

  dispose() {
    this.records.clear();
    this.disposed = true;
  }
}
