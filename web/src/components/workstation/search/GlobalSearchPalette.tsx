// The workspace search and command palette: one modal dialog, opened by Ctrl+K, Ctrl+Shift+F or
// the "veyrun-open-global-search" event, over every matter's documents, conversations, drafts
// and reviewed research, mixed with the fixed commands and templates. Mounted by the shell for
// its whole life; renders nothing while closed.
import { countOf } from '../../../lib/plainWords';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';

import { paletteReadsFail } from '../../../lib/e2e/testDoor';
import { useMatter } from '../matter/MatterProvider';
import { useWorkspace, type ScanEntry } from '../matter/WorkspaceProvider';
import {
  SEARCH_FAILED,
  emptyQueryGroups,
  isAbortError,
  keptMatterLister,
  readRecentSearches,
  recentSearchStore,
  rememberRecentSearch,
  runGlobalSearch,
  searchOptionId,
  writeRecentSearches,
  type GlobalSearchSources,
  type SearchGroup,
  type SearchRow,
} from './globalSearch';
import { isArchived } from '../matter/records';
import { topDialog } from '../ui/useDialogFocusTrap';
import './globalSearch.css';

export const SEARCH_DELAY_MS = 180;
export const OPEN_EVENT = 'veyrun-open-global-search';
const PLACEHOLDER = 'Search this workspace or type a command...';
const INPUT_NAME = 'Search matters, documents, conversations, drafts, authorities, Research, and commands';
const KEY_SHORTCUTS = 'Control+K Meta+K Control+Shift+F Meta+Shift+F';

type Item = Record<string, unknown>;
type Fn = (...args: never[]) => Promise<unknown>;

function dispatch(name: string, detail?: unknown) {
  window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

const nextTick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function isOpenKey(event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return false;
  const key = event.key.toLowerCase();
  return (key === 'k' && !event.shiftKey) || (key === 'f' && event.shiftKey);
}

function groupHeading(group: string): string {
  return group === 'Research' ? 'Reviewed Research' : group;
}

/** The sources of one search, read from the combined matter context. */
function sourcesOf(matter: Item): GlobalSearchSources {
  const documents = (matter.documents ?? {}) as Item;
  const copilot = (matter.copilot ?? null) as { list?: Fn } | null;
  const diagnostic = (matter.copilotDiagnostic ?? {}) as { principalId?: unknown };
  const active = (matter.activeMatter ?? null) as Item | null;
  const fn = (value: unknown) => (typeof value === 'function' ? (value as Fn) : undefined);
  const searchMatterDocuments = fn(documents.searchMatterDocuments);
  const searchDocuments = fn(documents.searchDocuments);
  const list = copilot ? fn(copilot.list) : undefined;
  const principal =
    typeof diagnostic.principalId === 'string' && diagnostic.principalId ? diagnostic.principalId : null;
  return {
    activeMatterId: typeof matter.activeMatterId === 'string' ? matter.activeMatterId : null,
    // An archived matter is kept but not searched unless it is the open one.
    matters: ((Array.isArray(matter.matters) ? matter.matters : []) as Item[]).filter((entry) => !isArchived(entry)),
    searchMatterDocuments: searchMatterDocuments as GlobalSearchSources['searchMatterDocuments'],
    searchDocuments: searchDocuments as GlobalSearchSources['searchDocuments'],
    listConversations: list
      ? (matterId, principalId, query, signal) =>
          (list as (...args: unknown[]) => Promise<unknown>).call(copilot, matterId, principalId, query, signal)
      : undefined,
    principalId: principal,
    listMatterDrafts: fn(matter.listMatterDrafts) as GlobalSearchSources['listMatterDrafts'],
    listMatterResearch: fn(matter.listMatterResearch) as GlobalSearchSources['listMatterResearch'],
    activeDrafts: (active?.draftVersions as unknown[] | undefined) ?? undefined,
    activeResearchNotes: (active?.researchNotes as unknown[] | undefined) ?? undefined,
  };
}

// The test door's switch (pelmiran-e2e only): the same sources with every read failing.
function failingSources(sources: GlobalSearchSources): GlobalSearchSources {
  const fail = () => Promise.reject(new Error('Palette reads are switched off by the test door'));
  const failing = <T,>(present: T | undefined) => (present ? (fail as unknown as T) : undefined);
  return {
    ...sources,
    searchMatterDocuments: failing(sources.searchMatterDocuments),
    searchDocuments: failing(sources.searchDocuments),
    listConversations: failing(sources.listConversations),
    listMatterDrafts: failing(sources.listMatterDrafts),
    listMatterResearch: failing(sources.listMatterResearch),
    activeDrafts: undefined,
    activeResearchNotes: undefined,
  };
}

interface Outcome {
  groups: SearchGroup[];
  loading: boolean;
  error: string | null;
}

export default function GlobalSearchPalette() {
  const matter = useMatter();
  const { selectFile, workspacePath } = useWorkspace();
  const recentStore = useMemo(() => recentSearchStore(workspacePath), [workspacePath]);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [recents, setRecents] = useState<string[]>([]);
  const [outcome, setOutcome] = useState<Outcome>({ groups: [], loading: false, error: null });
  const [activeIndex, setActiveIndex] = useState(0);
  const [opening, setOpening] = useState(0);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const resultsRef = useRef<HTMLDivElement | null>(null);
  const dialogRef = useRef<HTMLDivElement | null>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const sequence = useRef(0);

  // Drafts and research notes are read once per opening and matter revision (most of a search's
  // native requests were these, repeated at every keystroke).
  const mattersRef = useRef<readonly Item[]>([]);
  const kept = useMemo(() => {
    const revisionOf = (matterId: string) => mattersRef.current.find((entry) => entry.id === matterId)?.revision;
    const keep = (list: unknown) =>
      typeof list === 'function'
        ? keptMatterLister(list as Parameters<typeof keptMatterLister>[0], revisionOf)
        : undefined;
    return { drafts: keep(matter.listMatterDrafts), research: keep(matter.listMatterResearch) };
    // `opening` is the key: a new opening reads the lists anew.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opening, matter.listMatterDrafts, matter.listMatterResearch]);
  const documents = (matter.documents ?? {}) as Item;
  const sources = useMemo(
    () => ({ ...sourcesOf(matter), listMatterDrafts: kept.drafts, listMatterResearch: kept.research }),
    // A change of matter, matter list or services restarts the search; other store changes do
    // not. The documents member is a new object at every store change (it carries the file
    // list), so its two search functions are the dependencies, not the object.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [
      matter.activeMatterId,
      matter.matters,
      documents.searchMatterDocuments,
      documents.searchDocuments,
      matter.copilot,
      matter.copilotDiagnostic,
      kept,
    ],
  );
  mattersRef.current = sources.matters;
  const latest = useRef({ sources, matter });
  latest.current = { sources, matter };

  const openPalette = useCallback(() => {
    if (document.activeElement instanceof HTMLElement) returnFocus.current = document.activeElement;
    setOpen(true);
    setOpening((count) => count + 1);
  }, []);

  const closePalette = useCallback(() => {
    setOpen(false);
    sequence.current += 1;
    const target = returnFocus.current;
    returnFocus.current = null;
    setTimeout(() => {
      if (target?.isConnected) target.focus();
    }, 0);
  }, []);

  // Opening: the page event and the two keys, caught at window level even inside text fields.
  const openState = useRef({ open, openPalette, closePalette });
  openState.current = { open, openPalette, closePalette };
  useEffect(() => {
    const onOpen = () => {
      if (!openState.current.open) openState.current.openPalette();
    };
    const onKey = (event: KeyboardEvent) => {
      if (!isOpenKey(event)) return;
      // One layer at a time: under an open dialog the palette does not open.
      if (!openState.current.open && topDialog()) return;
      event.preventDefault();
      event.stopPropagation();
      if (openState.current.open) openState.current.closePalette();
      else openState.current.openPalette();
    };
    window.addEventListener(OPEN_EVENT, onOpen);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener(OPEN_EVENT, onOpen);
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);

  // The workspace's recent searches, read again at each opening.
  useEffect(() => {
    if (!open) return;
    let live = true;
    void readRecentSearches(recentStore).then((kept) => {
      if (live) setRecents(kept);
    });
    return () => {
      live = false;
    };
  }, [open, recentStore]);

  // Scheduling: every change cancels the timer and the running search.
  useEffect(() => {
    const mine = ++sequence.current;
    if (!open) return;
    if (!query.trim()) {
      setOutcome({ groups: emptyQueryGroups(recents), loading: false, error: null });
      return;
    }
    setOutcome({ groups: [], loading: true, error: null });
    const controller = new AbortController();
    const startedFor = sources.activeMatterId;
    // Rows are shown as the answers come, at most once a frame: forty matters answer in a
    // hundred or more pieces, and a render per piece would cost more than the reads.
    let frame: number | null = null;
    let partial: SearchGroup[] | null = null;
    const current = () => mine === sequence.current && latest.current.sources.activeMatterId === startedFor;
    const showPartial = (groups: SearchGroup[]) => {
      partial = groups;
      frame ??= requestAnimationFrame(() => {
        frame = null;
        if (partial && current()) setOutcome({ groups: partial, loading: true, error: null });
      });
    };
    const timer = setTimeout(() => {
      const searched = __PELMIRAN_E2E_BUILD__ && paletteReadsFail() ? failingSources(sources) : sources;
      runGlobalSearch(query, searched, controller.signal, showPartial).then(
        (groups) => {
          if (frame !== null) cancelAnimationFrame(frame);
          frame = null;
          if (!current()) return;
          setOutcome({ groups, loading: false, error: null });
        },
        (error: unknown) => {
          if (frame !== null) cancelAnimationFrame(frame);
          frame = null;
          if (isAbortError(error) || mine !== sequence.current || latest.current.sources.activeMatterId !== startedFor)
            return;
          const message = error instanceof Error && error.message ? error.message : SEARCH_FAILED;
          setOutcome({ groups: [], loading: false, error: message });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (frame !== null) cancelAnimationFrame(frame);
      controller.abort();
    };
    // `recents` only shapes the blank list; `opening` restarts the search on each opening.
  }, [open, query, sources, opening, recents]);

  const rows = useMemo(() => outcome.groups.flatMap((group) => group.rows), [outcome.groups]);
  useEffect(() => setActiveIndex(0), [outcome.groups]);
  useEffect(() => {
    if (open) inputRef.current?.focus();
  }, [open, opening]);

  const activeRow: SearchRow | undefined = rows[activeIndex];
  useEffect(() => {
    if (!activeRow) return;
    document.getElementById(searchOptionId(activeRow.id))?.scrollIntoView?.({ block: 'nearest' });
  }, [activeRow]);

  const activate = useCallback(
    async (row: SearchRow) => {
      const { action } = row;
      if (action.type === 'set-query') {
        setQuery(action.query);
        inputRef.current?.focus();
        return;
      }
      if (query.trim()) {
        const next = rememberRecentSearch(recents, query);
        writeRecentSearches(next, recentStore);
        setRecents(next);
      }
      const current = latest.current.matter;
      const matters = (Array.isArray(current.matters) ? current.matters : []) as Item[];
      const named = 'matterId' in action ? action.matterId : undefined;
      if (named !== undefined && named !== '' && !matters.some((entry) => entry.id === named)) return;
      const switchMatter = current.switchMatter as ((id: string) => void) | undefined;
      const wasActive = current.activeMatterId === named;
      if (named && !wasActive) {
        switchMatter?.(named);
        await nextTick();
      }
      switch (action.type) {
        case 'navigate':
          dispatch('veyrun-set-view', action.view);
          break;
        case 'create-matter': {
          const createMatter = current.createMatter as ((name: string) => unknown) | undefined;
          void createMatter?.(action.name || query.trim() || 'New Matter');
          break;
        }
        case 'switch-matter':
          if (wasActive) switchMatter?.(action.matterId);
          break;
        case 'open-document':
          selectFile({
            id: action.documentId,
            name: row.label,
            documentVersionId: action.documentVersionId,
            matterId: action.matterId,
            searchPage: action.page,
            searchPassage: action.passage,
          } as unknown as ScanEntry);
          dispatch('veyrun-set-view', 'evidence');
          break;
        case 'open-conversation':
          dispatch('veyrun-open-copilot', { conversationId: action.conversationId });
          break;
        case 'open-draft':
          dispatch('veyrun-set-view', 'drafting');
          setTimeout(() => dispatch('veyrun-open-draft-version', action.draftId), 0);
          break;
        default:
      }
      closePalette();
    },
    [query, selectFile, closePalette, recents, recentStore],
  );

  const groupStarts = useMemo(() => {
    const starts: number[] = [];
    let index = 0;
    for (const group of outcome.groups) {
      starts.push(index);
      index += group.rows.length;
    }
    return starts;
  }, [outcome.groups]);

  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      closePalette();
      return;
    }
    if (event.key === 'Tab') {
      event.preventDefault();
      if (event.target === inputRef.current) resultsRef.current?.focus();
      else inputRef.current?.focus();
      return;
    }
    if (!rows.length) return;
    const count = rows.length;
    const groupOf = (index: number) => {
      let group = 0;
      for (let g = 0; g < groupStarts.length; g++) if (groupStarts[g] <= index) group = g;
      return group;
    };
    let next: number | null = null;
    if (event.key === 'ArrowDown') next = (activeIndex + 1) % count;
    else if (event.key === 'ArrowUp') next = (activeIndex - 1 + count) % count;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = count - 1;
    else if (event.key === 'PageDown' || (event.ctrlKey && event.key === 'ArrowRight')) {
      next = groupStarts[(groupOf(activeIndex) + 1) % groupStarts.length];
    } else if (event.key === 'PageUp' || (event.ctrlKey && event.key === 'ArrowLeft')) {
      const previous = (groupOf(activeIndex) - 1 + groupStarts.length) % groupStarts.length;
      next = previous + 1 < groupStarts.length ? groupStarts[previous + 1] - 1 : count - 1;
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (activeRow) void activate(activeRow);
      return;
    }
    if (next !== null) {
      event.preventDefault();
      setActiveIndex(next);
    }
  };

  if (!open) return null;

  const live = outcome.loading ? 'Searching' : countOf(rows.length, 'result');
  let body: React.ReactNode;
  if (outcome.loading && !rows.length) {
    body = (
      <div className="gsp-state" role="status">
        Searching accessible matters...
      </div>
    );
  } else if (outcome.error) {
    body = (
      <div className="gsp-state gsp-state--error" role="alert">
        {outcome.error}
      </div>
    );
  } else if (!rows.length) {
    body = (
      <div className="gsp-state">No results for “{query.trim()}”. Try a title, passage, authority, or command.</div>
    );
  } else {
    let index = 0;
    body = (
      <>
        <div role="listbox" id="global-search-results" aria-label="Search results" className="gsp-list">
          {outcome.groups.map((group) => {
            const heading = groupHeading(group.group);
            return (
              <div
                key={group.group}
                role="group"
                aria-label={`${heading}, ${countOf(group.rows.length, 'result')}`}
                className="gsp-group"
              >
                <div className="gsp-group__heading" aria-hidden="true">
                  <span>{heading}</span>
                  <span className="gsp-group__count">{group.rows.length}</span>
                </div>
                {group.rows.map((row) => {
                  const mine = index++;
                  const selected = mine === activeIndex;
                  return (
                    <div
                      key={row.id}
                      id={searchOptionId(row.id)}
                      role="option"
                      aria-selected={selected}
                      className={`gsp-row${selected ? ' gsp-row--active' : ''}`}
                      onMouseDown={(event) => event.preventDefault()}
                      onMouseEnter={() => setActiveIndex(mine)}
                      onClick={() => void activate(row)}
                    >
                      <span className="gsp-row__label">{row.label}</span>
                      {row.snippet && <span className="gsp-row__snippet">{row.snippet}</span>}
                      <span className="gsp-row__detail">{row.detail}</span>
                      {row.status && <span className="gsp-row__status">{row.status}</span>}
                    </div>
                  );
                })}
              </div>
            );
          })}
        </div>
        {outcome.loading && (
          <div className="gsp-state" role="status">
            Searching accessible matters...
          </div>
        )}
      </>
    );
  }

  return (
    <div
      className="gsp-backdrop"
      data-dialog-backdrop=""
      onMouseDown={(event) => {
        if (dialogRef.current && !dialogRef.current.contains(event.target as Node)) closePalette();
      }}
    >
      <div
        ref={dialogRef}
        className="gsp-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Search and commands"
        onKeyDown={onKeyDown}
      >
        <input
          ref={inputRef}
          className="qx-input gsp-input"
          role="combobox"
          aria-expanded={rows.length > 0}
          aria-controls="global-search-results"
          aria-autocomplete="list"
          aria-activedescendant={activeRow ? searchOptionId(activeRow.id) : undefined}
          aria-label={INPUT_NAME}
          aria-keyshortcuts={KEY_SHORTCUTS}
          placeholder={PLACEHOLDER}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        <div className="gsp-live" aria-live="polite">
          {live}
        </div>
        <div ref={resultsRef} className="gsp-results" tabIndex={0} aria-label="Scrollable search results">
          {body}
        </div>
        <div className="gsp-footer">
          <span>↑↓ items · PgUp/PgDn groups · Enter open · Esc close</span>
          <kbd>Ctrl+K</kbd>
        </div>
      </div>
    </div>
  );
}
