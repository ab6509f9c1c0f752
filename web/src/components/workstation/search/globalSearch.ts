// The workspace search behind the command palette: the fixed commands and templates, the rows
// each source gives, their ranking, and one search over every matter of the workspace. Pure
// apart from the requests it is handed; the palette schedules it.
import { hasHostBridge } from '../../../lib/desktop/transport';
import { hostRecentSearchStore, memoryRecentSearchStore, type RecentSearchStore } from '../../../lib/pageMemory';
import { recognisedMark } from '../explorer/recognisedPages';

export type SearchAction =
  | { type: 'navigate'; view: string; matterId?: string }
  | { type: 'create-matter'; name?: string }
  | { type: 'switch-matter'; matterId: string }
  | {
      type: 'open-document';
      matterId: string;
      documentId: string;
      documentVersionId: string;
      page?: number;
      passage: string;
    }
  | { type: 'open-conversation'; matterId: string; conversationId: string }
  | { type: 'open-draft'; matterId: string; draftId: string }
  | { type: 'set-query'; query: string };

export interface SearchRow {
  id: string;
  group: string;
  label: string;
  detail: string;
  snippet?: string;
  status?: string;
  action: SearchAction;
}

export interface SearchCommandRow extends SearchRow {
  keywords: readonly string[];
}

export interface SearchGroup {
  group: string;
  rows: SearchRow[];
}

type Item = Record<string, unknown>;

export const MAX_ROWS = 30;
export const MAX_PER_GROUP = 5;
export const SPANS_PER_MATTER = 12;
export const MAX_RECENTS = 5;
const EMPTY_QUERY_COMMANDS = 12;

export const SEARCH_CANCELLED = 'Search cancelled';
export const SERVICES_UNAVAILABLE = 'Search services are temporarily unavailable.';
export const SEARCH_FAILED = 'Search failed.';

const VIEW_COMMANDS: readonly [string, string][] = [
  ['overview', 'Workspace overview'],
  ['evidence', 'Evidence and chronology'],
  ['drafting', 'Drafting canvas'],
  ['research', 'Research notebook'],
  ['copilot', 'Copilot conversations'],
  ['intelligence', 'Matter Intelligence'],
  ['calendar', 'Court calendar'],
  ['clients', 'Client directory'],
  ['graph', 'Case graph'],
];

export const SEARCH_TEMPLATES: readonly [string, string][] = [
  ['criminal-bail', 'Criminal Bail Application'],
  ['commercial-contract', 'Commercial Contract Review'],
  ['writ-petition', 'Writ Petition (Art. 226)'],
  ['civil-recovery', 'Civil Suit Recovery'],
  ['consumer-complaint', 'Consumer Complaint'],
  ['family', 'Matrimonial / Family'],
];

export const BUILT_IN_SEARCH_COMMANDS: readonly SearchCommandRow[] = Object.freeze([
  {
    id: 'command:new-matter',
    group: 'Commands',
    label: 'Create new matter',
    detail: 'Quick create',
    keywords: ['new', 'matter', 'create'],
    action: { type: 'create-matter' },
  },
  ...VIEW_COMMANDS.map(([view, label]) => ({
    id: `command:${view}`,
    group: 'Commands',
    label,
    detail: 'Open view',
    keywords: [view, 'open', 'navigate'],
    action: { type: 'navigate', view } as SearchAction,
  })),
  ...SEARCH_TEMPLATES.map(([key, name]) => ({
    id: `template:${key}`,
    group: 'Templates',
    label: `New: ${name}`,
    detail: 'Matter template',
    keywords: [name, 'new', 'create', 'template'],
    action: { type: 'create-matter', name } as SearchAction,
  })),
]);

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function isRecord(value: unknown): value is Item {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The query as compared: trimmed and lower-cased by locale rules. */
export function normaliseQuery(query: string): string {
  return String(query ?? '')
    .trim()
    .toLocaleLowerCase();
}

/** A field as shown and compared: tags become spaces, white space runs collapse, trimmed. */
export function normaliseSearchText(value: unknown): string {
  return text(value)
    .replace(/<[^>]*>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

function fieldMatches(value: unknown, query: string): boolean {
  return query !== '' && normaliseSearchText(value).toLocaleLowerCase().includes(query);
}

/** Whether a command row matches: its label, detail or a keyword contains the query. */
export function rowMatches(row: SearchCommandRow, query: string): boolean {
  const wanted = normaliseQuery(query);
  return [row.label, row.detail, ...row.keywords].some((field) => fieldMatches(field, wanted));
}

/** 150 characters from 45 before the first occurrence of the query, with "..." where cut. */
export function searchSnippet(value: unknown, query: string): string {
  const normal = normaliseSearchText(value);
  const wanted = normaliseQuery(query);
  const at = wanted ? normal.toLocaleLowerCase().indexOf(wanted) : -1;
  const start = at > 45 ? at - 45 : 0;
  const piece = normal.slice(start, start + 150);
  return `${start > 0 ? '...' : ''}${piece}${start + 150 < normal.length ? '...' : ''}`;
}

/** Takes the candidates in order: no repeats, at most 30 rows and 5 per group, grouped by first row. */
export function rankSearchRows(candidates: readonly (SearchRow | null | undefined)[]): SearchGroup[] {
  const taken = new Set<string>();
  const groups = new Map<string, SearchRow[]>();
  let count = 0;
  for (const row of candidates) {
    if (count >= MAX_ROWS) break;
    if (!row || taken.has(row.id)) continue;
    const rows = groups.get(row.group) ?? [];
    if (rows.length >= MAX_PER_GROUP) continue;
    rows.push(row);
    groups.set(row.group, rows);
    taken.add(row.id);
    count += 1;
  }
  return [...groups].map(([group, rows]) => ({ group, rows }));
}

/** The element identifier of a row: characters other than letters, digits, "_" and "-" become "-". */
export function searchOptionId(rowId: string): string {
  return `global-search-option-${rowId.replace(/[^A-Za-z0-9_-]/g, '-')}`;
}

const recentStores = new Map<string, RecentSearchStore>();

/**
 * Where a workspace's recent searches are kept: its encrypted database inside the host, memory
 * for this run elsewhere (they name what the lawyer looked for, so never the page's storage).
 */
export function recentSearchStore(workspacePath: string | null | undefined): RecentSearchStore {
  const path = workspacePath && hasHostBridge() ? workspacePath : '';
  let store = recentStores.get(path);
  if (!store) {
    store = path ? hostRecentSearchStore(path) : memoryRecentSearchStore();
    recentStores.set(path, store);
  }
  return store;
}

/** The kept recent searches, at most 5; none when they cannot be read. */
export async function readRecentSearches(store: RecentSearchStore): Promise<string[]> {
  try {
    return (await store.load()).slice(0, MAX_RECENTS);
  } catch {
    return [];
  }
}

export function writeRecentSearches(recents: readonly string[], store: RecentSearchStore) {
  store.save(recents).catch(() => {
    // The list stays for this run only.
  });
}

/** The query moved to the front, without repeats, at most 5. */
export function rememberRecentSearch(recents: readonly string[], query: string): string[] {
  const trimmed = query.trim();
  if (!trimmed) return [...recents];
  return [trimmed, ...recents.filter((entry) => entry !== trimmed)].slice(0, MAX_RECENTS);
}

/** The list for a blank query: the recent searches, then the first 12 commands. */
export function emptyQueryGroups(recents: readonly string[]): SearchGroup[] {
  const recentRows: SearchRow[] = recents.map((query) => ({
    id: `recent:${query}`,
    group: 'Recent searches',
    label: query,
    detail: 'Search again',
    action: { type: 'set-query', query },
  }));
  const groups: SearchGroup[] = [];
  if (recentRows.length) groups.push({ group: 'Recent searches', rows: recentRows });
  for (const row of BUILT_IN_SEARCH_COMMANDS.slice(0, EMPTY_QUERY_COMMANDS)) {
    const last = groups[groups.length - 1];
    if (last && last.group === row.group) last.rows.push(row);
    else groups.push({ group: row.group, rows: [row] });
  }
  return groups;
}

// ---- rows per source ----------------------------------------------------------------------

export function matterRow(matter: Item, query: string): SearchRow | null {
  const wanted = normaliseQuery(query);
  const fields = [matter.name, matter.category, matter.type, matter.clientName, matter.caseNumber];
  if (!fields.some((field) => fieldMatches(field, wanted))) return null;
  const row: SearchRow = {
    id: `matter:${text(matter.id)}`,
    group: 'Matters',
    label: text(matter.name) || 'Untitled matter',
    detail: text(matter.category) || text(matter.type) || 'General',
    action: { type: 'switch-matter', matterId: text(matter.id) },
  };
  const status = text(matter.status);
  if (status) row.status = status;
  return row;
}

/**
 * The passage of a span as it stands in the document's text. The span search answers a snippet
 * with each matched term in "[" and "]" and "..." where the text was cut; a passage kept with
 * those marks never occurs in the text, so the preview could never highlight it.
 */
export function spanPassage(span: Record<string, unknown>): string {
  const passage = normaliseSearchText(span.passage);
  if (passage) return passage;
  return normaliseSearchText(
    normaliseSearchText(span.snippet)
      .replace(/^\.\.\.\s*/, '')
      .replace(/\s*\.\.\.$/, '')
      .replace(/\[([^[\]]*)\]/g, '$1'),
  );
}

/**
 * The "Documents" rows of one matter's span hits, each named by its file. `otherMatter` is the
 * matter's name when it is not the open one: the row says whose paper it is.
 */
export function documentRows(spans: unknown, matterId: string, query: string, otherMatter = ''): SearchRow[] {
  const rows: SearchRow[] = [];
  for (const span of Array.isArray(spans) ? spans : []) {
    if (!isRecord(span)) continue;
    if (span.matterId !== undefined && span.matterId !== null && text(span.matterId) !== matterId) continue;
    const documentId = text(span.documentId);
    const versionId = text(span.documentVersionId) || text(span.versionId);
    if (!documentId || !versionId) continue;
    const page = typeof span.page === 'number' && Number.isFinite(span.page) ? span.page : undefined;
    const source = span.snippet ?? span.passage ?? span.text;
    const passage = spanPassage(span);
    const place = page !== undefined ? `Page ${page}` : 'Document passage';
    // A hit on a page recognised from a scan says so: its words are the engine's reading.
    const where =
      span.recognised === true
        ? `${place} · ${recognisedMark(typeof span.confidence === 'number' ? span.confidence : null)}`
        : place;
    rows.push({
      id: `document:${documentId}:${text(span.spanId) || text(span.id) || (page !== undefined ? String(page) : versionId)}`,
      group: 'Documents',
      label: text(span.documentName) || 'Document',
      detail: otherMatter ? `${otherMatter} · ${where}` : where,
      snippet: searchSnippet(source, query),
      action: { type: 'open-document', matterId, documentId, documentVersionId: versionId, page, passage },
    });
  }
  return rows;
}

function conversationsOf(answer: unknown): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (isRecord(answer)) {
    for (const key of ['conversations', 'items']) if (Array.isArray(answer[key])) return answer[key] as unknown[];
  }
  return [];
}

export function conversationRows(answer: unknown, matterId: string, query: string): SearchRow[] {
  const wanted = normaliseQuery(query);
  const rows: SearchRow[] = [];
  for (const conversation of conversationsOf(answer)) {
    if (!isRecord(conversation) || text(conversation.matterId) !== matterId) continue;
    const id = text(conversation.id);
    if (!id) continue;
    const action: SearchAction = { type: 'open-conversation', matterId, conversationId: id };
    const title = text(conversation.title);
    const turns = (Array.isArray(conversation.turns) ? conversation.turns : []).filter(isRecord);
    if (fieldMatches(title, wanted) || turns.some((turn) => fieldMatches(turn.content, wanted))) {
      rows.push({
        id: `conversation:${id}`,
        group: 'Conversations',
        label: title || 'Conversation',
        detail: text(conversation.stage) || 'Copilot',
        snippet: searchSnippet([title, ...turns.map((turn) => text(turn.content))].join(' '), query),
        action,
      });
    }
    const research = isRecord(conversation.research) ? conversation.research : null;
    if (!research) continue;
    const followUps = Array.isArray(research.followUps) ? research.followUps : [];
    if (fieldMatches(research.summary, wanted) || followUps.some((followUp) => fieldMatches(followUp, wanted))) {
      rows.push({
        id: `research:${id}`,
        group: 'Research',
        label: `Research: ${title}`,
        detail: `${text(research.coverage)} coverage`,
        snippet: searchSnippet(research.summary, query),
        action,
      });
    }
    for (const authority of (Array.isArray(research.authorities) ? research.authorities : []).filter(isRecord)) {
      const authorityId = text(authority.id) || text(authority.authorityId);
      const authorityClass = text(authority.authorityClass);
      const role = text(authority.role);
      if (![authorityId, role, authorityClass].some((field) => fieldMatches(field, wanted))) continue;
      rows.push({
        id: `authority:${id}:${authorityId}`,
        group: 'Authorities',
        label: authorityId,
        detail: `${authorityClass} · ${role}`,
        action,
      });
    }
  }
  return rows;
}

export function draftRows(drafts: unknown, matterId: string, query: string): SearchRow[] {
  const wanted = normaliseQuery(query);
  const rows: SearchRow[] = [];
  for (const draft of Array.isArray(drafts) ? drafts : []) {
    if (!isRecord(draft) || !(fieldMatches(draft.title, wanted) || fieldMatches(draft.content, wanted))) continue;
    const id = text(draft.id);
    const version = draft.versionNumber;
    rows.push({
      id: `draft:${id}`,
      group: 'Drafts',
      label: text(draft.title) || 'Untitled draft',
      detail:
        typeof version === 'number' || (typeof version === 'string' && version) ? `Version ${version}` : 'Version',
      snippet: searchSnippet(draft.content, query),
      action: { type: 'open-draft', matterId, draftId: id },
    });
  }
  return rows;
}

// Stored research notes are the reviewed ones; a note that carries a review state (a proposal
// still waiting, a rejected one) counts only when that state is "approved".
function isApproved(note: Item): boolean {
  if (note.approved === false) return false;
  const status = text(note.reviewStatus) || text(note.status);
  return status === '' || status === 'approved';
}

export function researchNoteRows(notes: unknown, matterId: string, query: string): SearchRow[] {
  const wanted = normaliseQuery(query);
  const rows: SearchRow[] = [];
  for (const note of Array.isArray(notes) ? notes : []) {
    if (!isRecord(note) || !isApproved(note)) continue;
    if (!(fieldMatches(note.content, wanted) || fieldMatches(note.source, wanted))) continue;
    rows.push({
      id: `research-note:${text(note.id)}`,
      group: 'Research',
      label: text(note.source) || 'Reviewed research note',
      detail: 'Matter research',
      snippet: searchSnippet(note.content, query),
      action: { type: 'navigate', view: 'research', matterId },
    });
  }
  return rows;
}

// ---- the search ---------------------------------------------------------------------------

export interface GlobalSearchSources {
  activeMatterId: string | null;
  matters: readonly Item[];
  /** The matter-scoped span search. */
  searchMatterDocuments?: (
    matterId: string,
    query: string,
    options: { limit: number; signal: AbortSignal },
  ) => Promise<unknown>;
  /** The unscoped span search, used for the active matter alone when there is no scoped one. */
  searchDocuments?: (query: string, options: { limit: number; signal: AbortSignal }) => Promise<unknown>;
  listConversations?: (
    matterId: string,
    principalId: string | null,
    query: string,
    signal: AbortSignal,
  ) => Promise<unknown>;
  principalId: string | null;
  listMatterDrafts?: (matterId: string, signal: AbortSignal) => Promise<unknown>;
  listMatterResearch?: (matterId: string, signal: AbortSignal) => Promise<unknown>;
  /** The active matter's loaded drafts and notes, searched when a lister is missing. */
  activeDrafts?: readonly unknown[];
  activeResearchNotes?: readonly unknown[];
}

type MatterLister = (matterId: string, signal: AbortSignal) => Promise<unknown>;

// The signal of reads that outlive the search that started them.
const KEPT_READ = new AbortController().signal;

/**
 * A matter lister whose answers are kept per matter and revision: a matter's drafts and notes
 * change only with its revision, so the keystrokes of one palette opening read each matter once
 * instead of once per search. A read that fails is dropped, so the next search asks again.
 */
export function keptMatterLister(list: MatterLister, revisionOf: (matterId: string) => unknown): MatterLister {
  const kept = new Map<string, Promise<unknown>>();
  return (matterId, signal) => {
    if (signal.aborted) return Promise.reject(new SearchAbortError());
    const key = `${matterId}\u0000${String(revisionOf(matterId) ?? '')}`;
    let answer = kept.get(key);
    if (!answer) {
      const read = Promise.resolve().then(() => list(matterId, KEPT_READ));
      kept.set(key, read);
      read.catch(() => {
        if (kept.get(key) === read) kept.delete(key);
      });
      answer = read;
    }
    return answer;
  };
}

export class SearchAbortError extends Error {
  constructor() {
    super(SEARCH_CANCELLED);
    this.name = 'AbortError';
  }
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

/** The searched matters: the list in order, with the active matter first when the list lacks it. */
export function searchedMatterIds(activeMatterId: string | null, matters: readonly Item[]): string[] {
  const ids = matters.map((matter) => text(matter.id)).filter(Boolean);
  return activeMatterId && !ids.includes(activeMatterId) ? [activeMatterId, ...ids] : ids;
}

/**
 * Searches every matter at once and answers the ranked groups. Fails with "Search cancelled"
 * when aborted and with the services message when every request failed. `onProgress` is given
 * the groups of the answers in so far each time one arrives, ranked as the final answer ranks
 * them (in the order the requests were started), so the rows can be shown as they come.
 */
export async function runGlobalSearch(
  query: string,
  sources: GlobalSearchSources,
  signal: AbortSignal,
  onProgress?: (groups: SearchGroup[]) => void,
): Promise<SearchGroup[]> {
  const candidates: SearchRow[] = [];
  candidates.push(...BUILT_IN_SEARCH_COMMANDS.filter((row) => rowMatches(row, query)));
  for (const matter of sources.matters) {
    const row = matterRow(matter, query);
    if (row) candidates.push(row);
  }

  const requests: Promise<SearchRow[]>[] = [];
  const arrived: (SearchRow[] | undefined)[] = [];
  const progress = () => {
    if (!onProgress || signal.aborted) return;
    const rows = [...candidates];
    for (const answer of arrived) if (answer) rows.push(...answer);
    onProgress(rankSearchRows(rows));
  };
  const start = <T>(request: () => Promise<T> | T, rows: (answer: T) => SearchRow[]) => {
    const slot = requests.length;
    requests.push(
      Promise.resolve()
        .then(request)
        .then(rows)
        .then((answer) => {
          arrived[slot] = answer;
          progress();
          return answer;
        }),
    );
  };

  for (const matterId of searchedMatterIds(sources.activeMatterId, sources.matters)) {
    const active = matterId === sources.activeMatterId;
    const otherMatter = active
      ? ''
      : text(sources.matters.find((matter) => text(matter.id) === matterId)?.name) || 'Untitled matter';
    if (sources.searchMatterDocuments) {
      const search = sources.searchMatterDocuments;
      start(
        () => search(matterId, query, { limit: SPANS_PER_MATTER, signal }),
        (answer) => documentRows(answer, matterId, query, otherMatter),
      );
    } else if (sources.searchDocuments && active) {
      const search = sources.searchDocuments;
      start(
        () => search(query, { limit: SPANS_PER_MATTER, signal }),
        (answer) => documentRows(answer, matterId, query),
      );
    }
    if (sources.listConversations) {
      const list = sources.listConversations;
      start(
        () => list(matterId, sources.principalId, query, signal),
        (answer) => conversationRows(answer, matterId, query),
      );
    }
    if (sources.listMatterDrafts) {
      const list = sources.listMatterDrafts;
      start(
        () => list(matterId, signal),
        (answer) => draftRows(answer, matterId, query),
      );
    } else if (active && sources.activeDrafts) {
      const drafts = sources.activeDrafts;
      start(
        () => drafts,
        (answer) => draftRows(answer, matterId, query),
      );
    }
    if (sources.listMatterResearch) {
      const list = sources.listMatterResearch;
      start(
        () => list(matterId, signal),
        (answer) => researchNoteRows(answer, matterId, query),
      );
    } else if (active && sources.activeResearchNotes) {
      const notes = sources.activeResearchNotes;
      start(
        () => notes,
        (answer) => researchNoteRows(answer, matterId, query),
      );
    }
  }

  const settled = await Promise.allSettled(requests);
  if (signal.aborted) throw new SearchAbortError();
  if (settled.length > 0 && settled.every((outcome) => outcome.status === 'rejected')) {
    throw new Error(SERVICES_UNAVAILABLE);
  }
  for (const outcome of settled) if (outcome.status === 'fulfilled') candidates.push(...outcome.value);
  return rankSearchRows(candidates);
}
