// The left side of the window: the activity bar of view buttons and the collapsible panel with
// the workspace explorer (navigation, pinned and recent matters, recent Copilot conversations,
// the matter's file tree) and the file search over the matter's extracted text.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from 'react';
import {
  BookOpen,
  Bot,
  Brain,
  Calendar,
  ChevronDown,
  ChevronRight,
  ChevronsLeft,
  Clock,
  FileText,
  Folder,
  FolderOpen,
  Mic,
  Network,
  PenLine,
  Pin,
  PinOff,
  Rows3,
  Search,
  Settings,
  Users,
  Wallet,
} from 'lucide-react';

import { selectCaseFolder } from '../../../lib/folderSelection';
import { useMatter } from '../matter/MatterProvider';
import { MatterDetailsDialog, isArchived } from '../dialogs/MatterDetailsDialog';
import { spanPassage } from '../search/globalSearch';
import { recognisedMark } from './recognisedPages';
import type { ExplorerPanelProps } from '../contracts/viewContract';
import { useWorkspace, type ScanEntry } from '../matter/WorkspaceProvider';
import {
  buildExplorerTree,
  readSidebarPreferences,
  recentMatters,
  togglePinned,
  writeSidebarPreferences,
  type ExplorerNode,
  type SidebarPreferences,
} from './sidebarPreferences';
import { useWindowedRows } from './useWindowedRows';
import './explorer.css';

type Item = Record<string, unknown>;
type Tab = 'explorer' | 'search';

export const SEARCH_DEBOUNCE_MS = 400;
export const TYPE_AHEAD_MS = 700;
const LIST_LIMIT = 20;
const RECENT_COPILOT = 8;
const SOLO_VIEWS = new Set(['clients', 'billing', 'calendar', 'graph', 'hearing', 'recents']);

const text = (value: unknown) => (typeof value === 'string' ? value : '');

interface ActivityItem {
  id: string;
  label: string;
  icon: ReactNode;
}

const ICON = { size: 18, 'aria-hidden': true } as const;
const MAIN_ITEMS: ActivityItem[] = [
  { id: 'explorer', label: 'Explorer (Files)', icon: <Folder {...ICON} /> },
  { id: 'search', label: 'Search workspace', icon: <Search {...ICON} /> },
  { id: 'recents', label: 'Recents & Files', icon: <Clock {...ICON} /> },
  { id: 'drafting', label: 'Draft Pad', icon: <PenLine {...ICON} /> },
  { id: 'research', label: 'Research notebook', icon: <BookOpen {...ICON} /> },
  { id: 'copilot', label: 'Matter Copilot', icon: <Bot {...ICON} /> },
  { id: 'intelligence', label: 'Matter Intelligence (Ctrl+Shift+I)', icon: <Brain {...ICON} /> },
];
const PRACTICE_ITEMS: ActivityItem[] = [
  { id: 'clients', label: 'Client Directory', icon: <Users {...ICON} /> },
  { id: 'billing', label: 'Matter Billing', icon: <Wallet {...ICON} /> },
  { id: 'calendar', label: 'Court Calendar', icon: <Calendar {...ICON} /> },
  { id: 'graph', label: 'Case Knowledge Graph', icon: <Network {...ICON} /> },
];
const NAVIGATION: [string, string][] = [
  ['overview', 'Overview'],
  ['evidence', 'Documents & evidence'],
  ['research', 'Research'],
  ['drafting', 'Drafting'],
  ['copilot', 'Copilot'],
  ['intelligence', 'Matter intelligence'],
];

function dispatch(name: string, detail?: unknown) {
  window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

function folderName(path: string | null): string {
  const parts = (path ?? '').split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

function Section({ title, initiallyOpen, children }: { title: string; initiallyOpen: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <section className="sb-section" aria-label={title}>
      <button
        type="button"
        className="sb-section__toggle"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span>{title}</span>
      </button>
      {open && <div className="sb-section__body">{children}</div>}
    </section>
  );
}

// ---- matter lists with type-ahead ---------------------------------------------------------

function MatterList({
  matters,
  activeId,
  pinned,
  onOpen,
  onTogglePin,
  onDetails,
  note = 'Showing 20. Use search for more.',
}: {
  matters: Item[];
  activeId: string;
  pinned: readonly string[];
  onOpen: (id: string) => void;
  onTogglePin: (id: string) => void;
  /** Opens the matter's details (its context menu). */
  onDetails: (id: string) => void;
  note?: string;
}) {
  const typed = useRef({ letters: '', at: 0 });
  const listRef = useRef<HTMLUListElement | null>(null);
  const shown = matters.slice(0, LIST_LIMIT);
  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey || !/\S/.test(event.key)) return;
    const now = Date.now();
    const held = typed.current;
    held.letters = now - held.at <= TYPE_AHEAD_MS ? held.letters + event.key.toLowerCase() : event.key.toLowerCase();
    held.at = now;
    const index = shown.findIndex((matter) =>
      (text(matter.name) || 'Untitled Matter').toLowerCase().startsWith(held.letters),
    );
    if (index < 0) return;
    event.preventDefault();
    listRef.current?.querySelectorAll<HTMLButtonElement>('.sb-matter__open')[index]?.focus();
  };
  return (
    <>
      <ul className="sb-matters" ref={listRef} onKeyDown={onKeyDown}>
        {shown.map((matter) => {
          const id = text(matter.id);
          const name = text(matter.name) || 'Untitled Matter';
          const isPinned = pinned.includes(id);
          return (
            <li key={id} className="sb-matter">
              <button
                type="button"
                className="sb-matter__open"
                aria-current={id === activeId ? 'true' : undefined}
                onClick={() => onOpen(id)}
                onContextMenu={(event) => {
                  event.preventDefault();
                  onDetails(id);
                }}
              >
                {name}
                {isArchived(matter) && <span className="sb-matter__tag"> (archived)</span>}
              </button>
              <button
                type="button"
                className="sb-matter__pin"
                aria-label={`${isPinned ? 'Unpin' : 'Pin'} ${name}`}
                aria-pressed={isPinned}
                onClick={() => onTogglePin(id)}
              >
                {isPinned ? <PinOff size={13} aria-hidden="true" /> : <Pin size={13} aria-hidden="true" />}
              </button>
            </li>
          );
        })}
      </ul>
      {matters.length > LIST_LIMIT && <p className="sb-note">{note}</p>}
    </>
  );
}

// ---- the file tree --------------------------------------------------------------------------

interface Row {
  node: ExplorerNode;
  level: number;
  parent: number;
  /** The number of the row's siblings (itself included) and its place among them, from 1. */
  setSize: number;
  position: number;
}

function visibleRows(root: ExplorerNode, expanded: ReadonlySet<string>): Row[] {
  const rows: Row[] = [];
  const walk = (node: ExplorerNode, level: number, parent: number, setSize: number, position: number) => {
    const index = rows.length;
    rows.push({ node, level, parent, setSize, position });
    const children = node.kind === 'folder' && expanded.has(node.id) ? (node.children ?? []) : [];
    children.forEach((child, at) => walk(child, level + 1, index, children.length, at + 1));
  };
  walk(root, 1, -1, 1, 1);
  return rows;
}

// The names as the lawyer gave them on disk, extensions included: two papers can differ by it.
function displayName(node: ExplorerNode): string {
  return node.name || (node.kind === 'folder' ? 'Folder' : 'File');
}

// Tree rows have one height (the compact one when the explorer is compact) so that only the rows
// in view are rendered; the focused row is always rendered so that keys can reach any row.
export const TREE_ROW_HEIGHT = 26;
export const TREE_ROW_HEIGHT_COMPACT = 22;

function FileTree({
  root,
  rowHeight,
  onOpenFile,
}: {
  root: ExplorerNode;
  rowHeight: number;
  onOpenFile: (node: ExplorerNode) => void;
}) {
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set([root.id]));
  const [focused, setFocused] = useState(0);
  const treeRef = useRef<HTMLUListElement | null>(null);
  const pendingFocus = useRef(false);
  // The root opens again whenever the tree is rebuilt.
  useEffect(() => setExpanded((previous) => new Set([...previous, root.id])), [root]);
  const rows = useMemo(() => visibleRows(root, expanded), [root, expanded]);
  const current = Math.min(focused, rows.length - 1);
  const windowed = useWindowedRows(treeRef, rows.length, rowHeight);
  // The window is measured after a render: the rows may have just shrunk under it.
  const end = Math.min(windowed.end, rows.length);
  const start = Math.min(windowed.start, end);

  // A row reached by a key may have been outside the window: it is rendered now, so focus it
  // (which scrolls it into view) after this render.
  useLayoutEffect(() => {
    if (!pendingFocus.current) return;
    pendingFocus.current = false;
    treeRef.current?.querySelector<HTMLElement>(`[data-row="${current}"]`)?.focus();
  });

  const focusRow = (index: number) => {
    if (index === current) {
      treeRef.current?.querySelector<HTMLElement>(`[data-row="${index}"]`)?.focus();
      return;
    }
    pendingFocus.current = true;
    setFocused(index);
  };
  const toggle = (id: string) =>
    setExpanded((previous) => {
      const next = new Set(previous);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const activate = (row: Row) => (row.node.kind === 'folder' ? toggle(row.node.id) : onOpenFile(row.node));

  const onKeyDown = (event: ReactKeyboardEvent) => {
    const row = rows[current];
    if (!row) return;
    const open = row.node.kind === 'folder' && expanded.has(row.node.id);
    let handled = true;
    switch (event.key) {
      case 'ArrowDown':
        focusRow(Math.min(current + 1, rows.length - 1));
        break;
      case 'ArrowUp':
        focusRow(Math.max(current - 1, 0));
        break;
      case 'Home':
        focusRow(0);
        break;
      case 'End':
        focusRow(rows.length - 1);
        break;
      case 'ArrowRight':
        if (row.node.kind === 'folder' && !open) toggle(row.node.id);
        else if (open && rows[current + 1]?.parent === current) focusRow(current + 1);
        break;
      case 'ArrowLeft':
        if (open) toggle(row.node.id);
        else if (row.parent >= 0) focusRow(row.parent);
        break;
      case 'Enter':
      case ' ':
        activate(row);
        break;
      default:
        handled = false;
    }
    if (handled) event.preventDefault();
  };

  const shown: number[] = [];
  if (current >= 0 && current < start) shown.push(current);
  for (let index = start; index < end; index++) shown.push(index);
  if (current >= end) shown.push(current);

  return (
    <ul
      className="sb-tree"
      role="tree"
      aria-label="Files"
      ref={treeRef}
      onKeyDown={onKeyDown}
      style={{ height: rows.length * rowHeight }}
    >
      {shown.map((index) => {
        const row = rows[index];
        return (
          <li
            key={row.node.id}
            role="treeitem"
            data-row={index}
            aria-level={row.level}
            aria-setsize={row.setSize}
            aria-posinset={row.position}
            aria-expanded={row.node.kind === 'folder' ? expanded.has(row.node.id) : undefined}
            aria-selected={index === current}
            tabIndex={index === current ? 0 : -1}
            className={`sb-tree__row sb-tree__row--${row.node.kind}`}
            style={{ top: index * rowHeight, height: rowHeight, paddingLeft: 10 + 14 * (row.level - 1) }}
            onFocus={() => setFocused(index)}
            onClick={() => {
              setFocused(index);
              activate(row);
            }}
          >
            {row.node.kind === 'folder' ? (
              expanded.has(row.node.id) ? (
                <FolderOpen size={14} aria-hidden="true" />
              ) : (
                <Folder size={14} aria-hidden="true" />
              )
            ) : (
              <FileText size={14} aria-hidden="true" />
            )}
            <span>{displayName(row.node)}</span>
          </li>
        );
      })}
    </ul>
  );
}

// ---- recent Copilot conversations ---------------------------------------------------------

interface RecentConversation {
  id: string;
  title: string;
  matterId: string;
  matterName: string;
  updatedAt: string;
}

function useRecentConversations(matters: Item[], principalId: string | null, copilot: unknown): RecentConversation[] {
  const [conversations, setConversations] = useState<RecentConversation[]>([]);
  useEffect(() => {
    const list = (copilot as { list?: (...args: unknown[]) => Promise<unknown> } | null)?.list;
    if (typeof list !== 'function' || !principalId || !matters.length) {
      setConversations([]);
      return;
    }
    const controller = new AbortController();
    const asked = recentMatters(matters as { id: string; name?: unknown; updatedAt?: unknown }[]);
    void Promise.allSettled(
      asked.map((matter) =>
        list.call(copilot, matter.id, principalId, '', controller.signal).then((answer) => ({ matter, answer })),
      ),
    ).then((outcomes) => {
      if (controller.signal.aborted) return;
      const merged: RecentConversation[] = [];
      for (const outcome of outcomes) {
        if (outcome.status !== 'fulfilled') continue;
        const { matter, answer } = outcome.value;
        const items = Array.isArray(answer)
          ? answer
          : (((answer as Item | null)?.conversations as unknown[] | undefined) ?? []);
        for (const item of items as Item[]) {
          if (!item || !text(item.id)) continue;
          merged.push({
            id: text(item.id),
            title: text(item.title) || 'Conversation',
            matterId: matter.id,
            matterName: text(matter.name) || 'Untitled Matter',
            updatedAt: text(item.updatedAt),
          });
        }
      }
      merged.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
      setConversations(merged.slice(0, RECENT_COPILOT));
    });
    return () => controller.abort();
  }, [matters, principalId, copilot]);
  return conversations;
}

// ---- the file search tab ------------------------------------------------------------------

interface Hit {
  documentId: string;
  documentVersionId: string;
  documentName: string;
  page?: number;
  paragraph?: number;
  snippet: string;
  /** True on a page recognised from a scan, with the engine's confidence on it. */
  recognised?: boolean;
  confidence?: number;
}

function FileSearch({ onOpen }: { onOpen: (hit: Hit) => void }) {
  const matter = useMatter();
  const { workspacePath } = useWorkspace();
  const search = ((matter.documents ?? {}) as Item).searchDocuments as
    ((query: string) => Promise<unknown>) | undefined;
  const activeId = text(matter.activeMatterId);
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<Hit[]>([]);
  const [searching, setSearching] = useState(false);
  // The query the shown hits answer: until the new query's answer is in, the panel is searching
  // (not "No matches found." for the frame before the search starts).
  const [answered, setAnswered] = useState('');
  const sequence = useRef(0);

  useEffect(() => {
    const mine = ++sequence.current;
    if (!query.trim()) {
      setHits([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      if (!search) {
        setAnswered(query);
        setSearching(false);
        return;
      }
      search(query).then(
        (answer) => {
          if (mine !== sequence.current) return;
          setHits((Array.isArray(answer) ? answer : []) as Hit[]);
          setAnswered(query);
          setSearching(false);
        },
        () => {
          if (mine !== sequence.current) return;
          setHits([]);
          setAnswered(query);
          setSearching(false);
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
    // A change of matter cancels the pending search.
  }, [query, search, activeId]);

  let status: string;
  if (!workspacePath) status = 'Open a folder first to search files.';
  else if (!query.trim()) status = 'Type above to search text.';
  else if (searching || answered !== query) status = 'Searching workspace.';
  else if (hits.length) status = `${hits.length} search ${hits.length === 1 ? 'result' : 'results'} available.`;
  else status = 'No matches found.';

  return (
    <div className="sb-search">
      <h2 className="sb-heading">File Search</h2>
      <input
        className="qx-input sb-search__input"
        placeholder="Search file contents..."
        aria-label="Search file contents..."
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      <p className="sb-note" role="status">
        {status}
      </p>
      <ul className="sb-hits">
        {hits.map((hit, index) => (
          <li key={`${hit.documentVersionId}:${hit.page ?? ''}:${hit.paragraph ?? ''}:${index}`}>
            <button type="button" className="sb-hit" onClick={() => onOpen(hit)}>
              <span className="sb-hit__name">{text(hit.documentName) || 'Unknown document'}</span>
              {(hit.page !== undefined || hit.paragraph !== undefined) && (
                <span className="sb-hit__where">
                  {hit.page !== undefined && hit.page !== null ? `Page ${hit.page}` : ''}
                  {hit.paragraph !== undefined && hit.paragraph !== null ? `, para ${hit.paragraph}` : ''}
                </span>
              )}
              {hit.recognised === true && (
                <span className="sb-hit__scan">{recognisedMark(hit.confidence ?? null)}</span>
              )}
              <span className="sb-hit__snippet">{text(hit.snippet)}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

// ---- the panel ----------------------------------------------------------------------------

export default function SidebarPanel({
  currentView,
  setCurrentView,
  sidebarOpen,
  setSidebarOpen,
  onSettingsClick,
  overlay,
  workspaceId = 'browser',
  principalId = 'offline',
  hasEntry,
}: ExplorerPanelProps) {
  const matter = useMatter();
  const workspace = useWorkspace();
  const [tab, setTab] = useState<Tab>('explorer');
  const [prefs, setPrefs] = useState<SidebarPreferences>(() => readSidebarPreferences(workspaceId, principalId));
  const [detailsFor, setDetailsFor] = useState<string | null>(null);
  const [matterFilter, setMatterFilter] = useState('');
  useEffect(() => setPrefs(readSidebarPreferences(workspaceId, principalId)), [workspaceId, principalId]);
  const updatePrefs = (next: SidebarPreferences) => {
    setPrefs(next);
    writeSidebarPreferences(workspaceId, principalId, next);
  };

  const matters = (Array.isArray(matter.matters) ? matter.matters : []) as Item[];
  const activeId = text(matter.activeMatterId);
  const activeMatter = (matter.activeMatter ?? null) as Item | null;
  const files = useMemo(() => (activeMatter?.files ?? []) as Item[], [activeMatter?.files]);
  const switchMatter = matter.switchMatter as (id: string) => void;
  const profile = (matter.userProfile ?? {}) as Item;
  const copilotPrincipal = principalId && principalId !== 'offline' ? principalId : null;
  const conversations = useRecentConversations(matters, copilotPrincipal, hasEntry('copilot') ? matter.copilot : null);

  const openTab = useCallback(
    (next: Tab, toggle: boolean) => {
      if (SOLO_VIEWS.has(currentView)) setCurrentView('overview');
      setTab(next);
      setSidebarOpen(toggle && sidebarOpen && tab === next ? false : true);
    },
    [currentView, setCurrentView, setSidebarOpen, sidebarOpen, tab],
  );
  const latestOpenTab = useRef(openTab);
  latestOpenTab.current = openTab;

  useEffect(() => {
    const onSetTab = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (detail === undefined || detail === null) return;
      latestOpenTab.current(detail === 'search' ? 'search' : 'explorer', false);
    };
    window.addEventListener('veyrun-set-sidebar-tab', onSetTab);
    return () => window.removeEventListener('veyrun-set-sidebar-tab', onSetTab);
  }, []);

  useEffect(() => {
    if (!overlay || !sidebarOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setSidebarOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [overlay, sidebarOpen, setSidebarOpen]);

  const activateItem = (id: string) => {
    if (id === 'explorer' || id === 'search') return openTab(id, true);
    setCurrentView(id);
    setSidebarOpen(false);
  };
  const shownItem = (item: ActivityItem) => item.id === 'explorer' || item.id === 'search' || hasEntry(item.id);
  const itemActive = (id: string) =>
    id === 'explorer' || id === 'search' ? sidebarOpen && tab === id : currentView === id;

  // The size is left to the preview, which reads it from the version record.
  const openFile = (node: ExplorerNode) => {
    if (workspace.isDesktopMode && node.documentVersionId) {
      const file = files.find((entry) => text(entry.id) === node.sourceId) ?? {};
      workspace.selectFile({
        id: node.sourceId,
        path: text(file.path) || node.path || '',
        name: node.name,
        extension: node.extension ?? '',
        size: 0,
        is_dir: false,
        modified: text(file.createdAt),
        fingerprint: '',
        depth: 1,
        documentVersionId: node.documentVersionId,
        matterId: activeId,
      } as ScanEntry);
    }
    setCurrentView('evidence');
  };

  const tree = useMemo(
    () => buildExplorerTree(workspace.workspacePath, files, workspace.fileTree),
    [workspace.workspacePath, files, workspace.fileTree],
  );
  const pinnedMatters = prefs.pinnedMatterIds
    .map((id) => matters.find((entry) => entry.id === id))
    .filter((entry): entry is Item => !!entry);
  // An archived matter is kept but leaves the recent list; "All matters" still has it.
  const recent = recentMatters(
    matters.filter((entry) => !isArchived(entry)) as { id: string; name?: unknown; updatedAt?: unknown }[],
  ) as Item[];
  const wantedMatter = matterFilter.trim().toLowerCase();
  const allMatters = [...matters]
    .sort((a, b) => (text(a.name) || 'Untitled Matter').localeCompare(text(b.name) || 'Untitled Matter'))
    .filter((entry) => !wantedMatter || (text(entry.name) || 'Untitled Matter').toLowerCase().includes(wantedMatter));
  const pin = (id: string) => updatePrefs({ ...prefs, pinnedMatterIds: togglePinned(prefs.pinnedMatterIds, id) });
  const openMatter = (id: string) => switchMatter(id);
  const email = text(profile.email);
  const folder = folderName(workspace.workspacePath);

  const renderItem = (item: ActivityItem) => (
    <button
      key={item.id}
      type="button"
      className="sb-activity__item"
      aria-label={item.label}
      title={item.label}
      aria-pressed={itemActive(item.id)}
      onClick={() => activateItem(item.id)}
    >
      {item.icon}
    </button>
  );

  return (
    <div className={`sb${prefs.compact ? ' sb--compact' : ''}`}>
      <nav className="sb-activity" aria-label="Activity bar">
        {MAIN_ITEMS.filter(shownItem).map(renderItem)}
        <span className="sb-activity__separator" role="separator" />
        {PRACTICE_ITEMS.filter(shownItem).map(renderItem)}
        <button
          type="button"
          className="sb-activity__item"
          aria-label="Hearing Mode is being rebuilt for grounded matter use"
          title="Hearing Mode is being rebuilt for grounded matter use"
          disabled
        >
          <Mic {...ICON} />
        </button>
        <span className="sb-activity__spacer" />
        <button
          type="button"
          className="sb-activity__item"
          aria-label="Workstation settings"
          title="Workstation settings"
          onClick={onSettingsClick}
        >
          <Settings {...ICON} />
        </button>
      </nav>
      {sidebarOpen && (
        <div className="sb-panel">
          {tab === 'search' ? (
            <FileSearch
              onOpen={(hit) => {
                const name = text(hit.documentName);
                const dot = name.lastIndexOf('.');
                workspace.selectFile({
                  id: hit.documentId,
                  path: '',
                  name,
                  extension: dot >= 0 ? name.slice(dot + 1).toLowerCase() : '',
                  size: 0,
                  is_dir: false,
                  modified: '',
                  fingerprint: '',
                  depth: 0,
                  documentVersionId: hit.documentVersionId,
                  matterId: activeId,
                  // The preview marks the hit's passage and scrolls to it.
                  searchPage: typeof hit.page === 'number' ? hit.page : undefined,
                  searchPassage: spanPassage(hit as unknown as Record<string, unknown>),
                } as ScanEntry);
                setCurrentView('evidence');
              }}
            />
          ) : (
            <div className="sb-explorer">
              <div className="sb-explorer__head">
                <h2 className="sb-heading">Workspace</h2>
                <button
                  type="button"
                  className="sb-icon"
                  aria-label={prefs.compact ? 'Use comfortable spacing' : 'Use compact spacing'}
                  aria-pressed={prefs.compact}
                  onClick={() => updatePrefs({ ...prefs, compact: !prefs.compact })}
                >
                  <Rows3 size={14} aria-hidden="true" />
                </button>
                <button
                  type="button"
                  className="sb-icon"
                  aria-label="Collapse explorer sidebar"
                  onClick={() => setSidebarOpen(false)}
                >
                  <ChevronsLeft size={14} aria-hidden="true" />
                </button>
              </div>
              <button type="button" className="sb-search-button" onClick={() => dispatch('veyrun-open-global-search')}>
                <Search size={14} aria-hidden="true" />
                <span>Search workspace</span>
                <kbd className="ws-kbd">Ctrl K</kbd>
              </button>
              <ul className="sb-nav">
                {NAVIGATION.filter(([view]) => hasEntry(view)).map(([view, label]) => (
                  <li key={view}>
                    <button
                      type="button"
                      aria-current={currentView === view ? 'page' : undefined}
                      onClick={() => setCurrentView(view)}
                    >
                      {label}
                    </button>
                  </li>
                ))}
              </ul>
              <Section title="Pinned matters" initiallyOpen>
                {pinnedMatters.length ? (
                  <MatterList
                    matters={pinnedMatters}
                    activeId={activeId}
                    pinned={prefs.pinnedMatterIds}
                    onOpen={openMatter}
                    onTogglePin={pin}
                    onDetails={setDetailsFor}
                  />
                ) : (
                  <p className="sb-note">Pin matters for quick access.</p>
                )}
              </Section>
              <Section title="Recent matters" initiallyOpen>
                {recent.length ? (
                  <MatterList
                    matters={recent}
                    activeId={activeId}
                    pinned={prefs.pinnedMatterIds}
                    onOpen={openMatter}
                    onTogglePin={pin}
                    onDetails={setDetailsFor}
                  />
                ) : (
                  <p className="sb-note">No matters.</p>
                )}
              </Section>
              <Section title="All matters" initiallyOpen={false}>
                <label className="rp-filter">
                  <span className="qx-visually-hidden">Find a matter</span>
                  <input
                    className="qx-input"
                    type="search"
                    placeholder="Find a matter"
                    value={matterFilter}
                    onChange={(event) => setMatterFilter(event.target.value)}
                  />
                </label>
                {allMatters.length ? (
                  <MatterList
                    matters={allMatters}
                    activeId={activeId}
                    pinned={prefs.pinnedMatterIds}
                    onOpen={openMatter}
                    onTogglePin={pin}
                    onDetails={setDetailsFor}
                    note={`Showing 20 of ${allMatters.length}. Type part of a name to find the others.`}
                  />
                ) : (
                  <p className="sb-note">{matters.length ? 'No matter has that name.' : 'No matters.'}</p>
                )}
              </Section>
              {hasEntry('copilot') && (
                <Section title="Recent Copilot" initiallyOpen>
                  {conversations.length ? (
                    <ul className="sb-conversations">
                      {conversations.map((conversation) => (
                        <li key={`${conversation.matterId}:${conversation.id}`}>
                          <button
                            type="button"
                            onClick={() => {
                              switchMatter(conversation.matterId);
                              dispatch('veyrun-open-copilot', { conversationId: conversation.id });
                            }}
                          >
                            <span>{conversation.title}</span>
                            <span className="sb-note">{conversation.matterName}</span>
                          </button>
                        </li>
                      ))}
                    </ul>
                  ) : (
                    <p className="sb-note">No recent conversations.</p>
                  )}
                </Section>
              )}
              <Section title={workspace.workspacePath ? `Files (${folder})` : 'Files'} initiallyOpen={false}>
                {!workspace.workspacePath ? (
                  <>
                    <p className="sb-note">Open a local case folder to view and scan case files.</p>
                    <button
                      type="button"
                      className="qx-button qx-button--sm"
                      onClick={() =>
                        void selectCaseFolder({
                          openFileDialog: workspace.openFileDialog,
                          setWorkspace: workspace.setWorkspace,
                          showToast: matter.showToast as (
                            message: string,
                            type?: 'info' | 'success' | 'error' | 'warning',
                          ) => void,
                        })
                      }
                    >
                      Open Case Folder
                    </button>
                  </>
                ) : files.length === 0 ? (
                  <p className="sb-note">No documents in secure custody.</p>
                ) : (
                  <FileTree
                    root={tree}
                    rowHeight={prefs.compact ? TREE_ROW_HEIGHT_COMPACT : TREE_ROW_HEIGHT}
                    onOpenFile={openFile}
                  />
                )}
              </Section>
              <footer className="sb-footer">
                <span className="sb-avatar" aria-hidden="true">
                  {(email.charAt(0) || 'A').toUpperCase()}
                </span>
                <span className="sb-footer__who">
                  <span>{email || 'Offline workspace'}</span>
                  <span className="sb-note">Local profile</span>
                </span>
                <button type="button" className="qx-button qx-button--ghost qx-button--sm" onClick={onSettingsClick}>
                  Settings
                </button>
              </footer>
            </div>
          )}
        </div>
      )}
      {detailsFor && <MatterDetailsDialog matterId={detailsFor} onClose={() => setDetailsFor(null)} />}
    </div>
  );
}
