// What the page keeps between starts that holds matter content: each matter's Copilot
// conversations, the recent searches and the page's audit trail. With a workspace open in the
// desktop host they live in the workspace's encrypted database, through the host's commands;
// without one (the sign-in screen, the browser build) they live in memory for this run only.
// The page's own storage is plain text under the user's home folder, so nothing of a matter
// is written there. An older page did write there: `moveLegacyConversations` and
// `moveLegacyRecentsAndAudit` carry that across once, copying first and removing after.
//
// The host's members are snake_case; they are turned into the page's form here and nowhere else.
import { failureText, invokeNative } from './desktopBridge';

/** A conversation as the Copilot client keeps it (its excerpts already left out). */
export type StoredConversation = Record<string, unknown> & {
  id: string;
  title?: unknown;
  updatedAt?: unknown;
  turns?: unknown;
};

export interface ConversationStore {
  /** The matter's conversations, most recently saved first. */
  load(matterId: string): Promise<StoredConversation[]>;
  save(matterId: string, conversation: StoredConversation): Promise<void>;
  /** One conversation, or with no id every one of the matter. */
  remove(matterId: string, conversationId?: string): Promise<void>;
}

export interface RecentSearchStore {
  load(): Promise<string[]>;
  save(recents: readonly string[]): Promise<void>;
}

export interface AuditStore {
  append(entries: readonly Record<string, unknown>[]): Promise<void>;
  list(): Promise<Record<string, unknown>[]>;
}

/** The refusal the host gives for a matter that is not (or no longer) in the workspace. */
export const MATTER_NOT_FOUND = 'The matter was not found.';

// The keys an older page wrote matter content under.
export const LEGACY_COPILOT_PREFIX = 'veyrun_copilot_history_';
export const LEGACY_RECENT_SEARCHES_KEY = 'pelmiran_global_search_recents_v1';
export const LEGACY_AUDIT_KEY = 'pelmiran_application_audit';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// ---- the host's form

interface HostTurn {
  id: string;
  role: string;
  content: string;
}

function toHost(conversation: StoredConversation) {
  const { id, title, updatedAt, turns, ...state } = conversation;
  const list = Array.isArray(turns) ? turns : [];
  return {
    id,
    title: typeof title === 'string' ? title : '',
    updated_at: typeof updatedAt === 'string' ? updatedAt : '',
    state,
    turns: list.filter(isRecord).map((t): HostTurn => ({
      id: String(t.id ?? ''),
      role: t.role === 'user' ? 'user' : 'copilot',
      content: typeof t.content === 'string' ? t.content : '',
    })),
  };
}

function fromHost(value: unknown): StoredConversation | null {
  if (!isRecord(value) || typeof value.id !== 'string') return null;
  const state = isRecord(value.state) ? value.state : {};
  return {
    ...state,
    id: value.id,
    title: typeof value.title === 'string' ? value.title : '',
    updatedAt: typeof value.updated_at === 'string' ? value.updated_at : '',
    turns: Array.isArray(value.turns) ? value.turns.filter(isRecord) : [],
  };
}

// ---- stores

/** The workspace database's conversations. `ready` is waited for before the first read. */
export function hostConversationStore(
  workspacePath: string,
  ready: Promise<unknown> = Promise.resolve(),
): ConversationStore {
  return {
    async load(matterId) {
      await ready.catch(() => undefined);
      const answer = await invokeNative('list_copilot_conversations', { workspacePath, matterId });
      return (Array.isArray(answer) ? answer : []).map(fromHost).filter((c): c is StoredConversation => c !== null);
    },
    async save(matterId, conversation) {
      await invokeNative('save_copilot_conversation', { workspacePath, matterId, conversation: toHost(conversation) });
    },
    async remove(matterId, conversationId) {
      await invokeNative(
        'delete_copilot_conversations',
        conversationId === undefined ? { workspacePath, matterId } : { workspacePath, matterId, conversationId },
      );
    },
  };
}

/** Conversations for this run only. */
export function memoryConversationStore(): ConversationStore {
  const matters = new Map<string, StoredConversation[]>();
  const copy = (c: StoredConversation) => JSON.parse(JSON.stringify(c)) as StoredConversation;
  return {
    async load(matterId) {
      return (matters.get(matterId) ?? []).map(copy);
    },
    async save(matterId, conversation) {
      const rest = (matters.get(matterId) ?? []).filter((c) => c.id !== conversation.id);
      matters.set(matterId, [copy(conversation), ...rest]);
    },
    async remove(matterId, conversationId) {
      if (conversationId === undefined) matters.delete(matterId);
      else
        matters.set(
          matterId,
          (matters.get(matterId) ?? []).filter((c) => c.id !== conversationId),
        );
    },
  };
}

export function hostRecentSearchStore(workspacePath: string): RecentSearchStore {
  return {
    async load() {
      const answer = await invokeNative('list_recent_searches', { workspacePath });
      return Array.isArray(answer) ? answer.filter((s): s is string => typeof s === 'string') : [];
    },
    async save(recents) {
      await invokeNative('save_recent_searches', { workspacePath, searches: [...recents] });
    },
  };
}

export function memoryRecentSearchStore(): RecentSearchStore {
  let kept: string[] = [];
  return {
    async load() {
      return [...kept];
    },
    async save(recents) {
      kept = [...recents];
    },
  };
}

export function hostAuditStore(workspacePath: string): AuditStore {
  return {
    async append(entries) {
      await invokeNative('append_audit_entries', { workspacePath, entries: [...entries] });
    },
    async list() {
      const answer = await invokeNative('list_audit_entries', { workspacePath });
      return Array.isArray(answer) ? answer.filter(isRecord) : [];
    },
  };
}

// ---- the one-time move from the page's storage

type StorageLike = Pick<Storage, 'getItem' | 'removeItem' | 'key' | 'length'>;

function readList(storage: StorageLike, key: string): unknown[] | null {
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function removeKey(storage: StorageLike, key: string) {
  try {
    storage.removeItem(key);
  } catch {
    // Left for the next start to try again.
  }
}

/**
 * Moves the conversations an older page kept under this workspace scope into `store`: every
 * matter's list is written, then its key removed. A key whose write failed stays, so the next
 * start tries again; a matter the workspace no longer has takes its conversations with it, as
 * deleting a matter does.
 */
export async function moveLegacyConversations(
  storage: StorageLike | null | undefined,
  scope: string,
  store: ConversationStore,
): Promise<void> {
  if (!storage) return;
  const suffix = `.${scope}`;
  const keys: string[] = [];
  try {
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key?.startsWith(LEGACY_COPILOT_PREFIX) && key.endsWith(suffix)) keys.push(key);
    }
  } catch {
    return;
  }
  for (const key of keys) {
    const matterId = key.slice(LEGACY_COPILOT_PREFIX.length, key.length - suffix.length);
    const list = (readList(storage, key) ?? []).filter(
      (c): c is StoredConversation => isRecord(c) && typeof c.id === 'string',
    );
    let moved = matterId !== '';
    // Oldest first, so the newest is the most recently saved, as it was first in the list.
    for (const conversation of [...list].reverse()) {
      try {
        await store.save(matterId, { ...conversation, draftContext: withoutExcerpts(conversation.draftContext) });
      } catch (error) {
        if (failureText(error) === MATTER_NOT_FOUND) break;
        console.warn('[Pelmiran] An earlier Copilot history could not be moved yet:', failureText(error));
        moved = false;
        break;
      }
    }
    if (moved || matterId === '') removeKey(storage, key);
  }
}

function withoutExcerpts(value: unknown) {
  if (!isRecord(value)) return { documentVersionIds: [], binding: '' };
  const { excerpts: _excerpts, ...rest } = value;
  return rest;
}

/** Moves an older page's recent searches and audit trail into the workspace, then removes them. */
export async function moveLegacyRecentsAndAudit(
  storage: StorageLike | null | undefined,
  recents: RecentSearchStore,
  audit: AuditStore,
  limit: number,
): Promise<void> {
  if (!storage) return;
  const oldRecents = readList(storage, LEGACY_RECENT_SEARCHES_KEY);
  if (oldRecents !== null) {
    try {
      const current = await recents.load();
      const merged = [...current, ...oldRecents.filter((s): s is string => typeof s === 'string')];
      await recents.save([...new Set(merged)].slice(0, limit));
      removeKey(storage, LEGACY_RECENT_SEARCHES_KEY);
    } catch (error) {
      console.warn('[Pelmiran] Earlier recent searches could not be moved yet:', failureText(error));
    }
  }
  const oldAudit = readList(storage, LEGACY_AUDIT_KEY);
  if (oldAudit !== null) {
    try {
      const entries = oldAudit.filter(isRecord);
      if (entries.length > 0) await audit.append(entries.slice(-100));
      removeKey(storage, LEGACY_AUDIT_KEY);
    } catch (error) {
      console.warn('[Pelmiran] An earlier audit trail could not be moved yet:', failureText(error));
    }
  }
}

/** The page's storage, or null where there is none or it may not be touched. */
export function pageStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}
