// The one table of what the shell can show: the centre views, the side panels and the flows
// that other parts of the workstation bring. The menus, the key bindings, the shortcuts
// dialog, "veyrun-set-view" requests and every view's buttons to another view read it. A piece
// that is not built yet has no entry: no menu item, key binding, shortcuts line or button
// shows for it, and a request for it is ignored with a warning.
//
// Adding a view is one entry of kind "view" below, with its identifier, the View menu's label,
// its boundary title and one pane per module (the loading label and the loader); its place
// in the View menu is fixed by shellMenus.ts. A side panel ("explorer" on the left, "copilot"
// on the right, "search" over everything) and a flow ("save-draft", "export-draft", "sync")
// are one entry each in the same way.
import type { ComponentType } from 'react';

import type { MatterCommands } from '../matter/commands';
import type { DraftState } from '../views/drafting/draftState';
import type { ToastType } from '../matter/matterStore';
import type { ExplorerPanelProps, ViewProps } from '../contracts/viewContract';

export type { ExplorerPanelProps, ViewProps } from '../contracts/viewContract';

export type ViewId =
  | 'overview'
  | 'evidence'
  | 'drafting'
  | 'research'
  | 'intelligence'
  | 'calendar'
  | 'agenda'
  | 'clients'
  | 'billing'
  | 'graph'
  | 'recents';

export type PanelId = 'explorer' | 'copilot' | 'search';
export type FlowId = 'save-draft' | 'export-draft' | 'sync';
export type EntryId = ViewId | PanelId | FlowId;

/** A module fetched on first use; its default export is the component. */
export type Loader<P> = () => Promise<{ default: ComponentType<P> }>;

/** A key combination. "ctrl" is Ctrl or Command; an absent shift means "without Shift". */
export interface KeyChord {
  key: string;
  ctrl: boolean;
  shift?: boolean | 'any';
}

export interface MenuText {
  label: string;
  /** The shortcut text shown beside the item. */
  shortcut?: string;
}

/** A line of the shortcuts dialog. */
export interface ShortcutLine {
  keys: string;
  label: string;
}

export interface ViewPane {
  /** The pane's heading when a view shows two flat panes ("Chronology", "Research Notebook"). */
  title?: string;
  /** Shown as "Loading <label>..." while the module is fetched. */
  loadingLabel: string;
  load: Loader<ViewProps>;
}

export interface ViewEntry {
  kind: 'view';
  id: ViewId;
  menu: MenuText;
  boundaryTitle: string;
  panes: readonly ViewPane[];
  /** Keys that set this view directly (no overlay collapse, no focus move). */
  keys?: readonly KeyChord[];
  /** A page event sent after those keys switched the view ("veyrun-focus-draft-editor"). */
  keyEvent?: string;
  shortcut?: ShortcutLine;
}

/** The Copilot sidebar's properties. */
export interface CopilotPanelProps {
  /** True in the right column; false for the full layout the shell shows in its centre. */
  sidebar: boolean;
  drawer: boolean;
  request: { conversationId: string | null; sequence: number };
  panelRef: { current: HTMLElement | null };
  /** The inspector model published under the current view, once the inspector context exists. */
  inspectorViewModel: unknown;
  onOpenArtifact: (artifact: unknown) => void;
  onClose: () => void;
  /** Shows the full layout (history column, context, inspector) in the centre; sidebar only. */
  onExpand?: () => void;
}

export interface PanelPropsById {
  explorer: ExplorerPanelProps;
  copilot: CopilotPanelProps;
  /** The global search mounts for the shell's life and listens for its own keys and event. */
  search: Record<string, never>;
}

interface PanelEntryOf<I extends PanelId> {
  kind: 'panel';
  id: I;
  loadingLabel: string;
  load: Loader<PanelPropsById[I]>;
  boundaryTitle?: string;
  boundaryMessage?: string;
  /** The menu items this panel brings (the Copilot toggle; the search's two Edit items). */
  menu?: readonly MenuText[];
  keys?: readonly KeyChord[];
  shortcut?: ShortcutLine;
  /** The explorer's activity bar: always visible beside it, even while it is collapsed. */
  railWidth?: number;
}

export type PanelEntry = { [I in PanelId]: PanelEntryOf<I> }[PanelId];

/** What a flow may use of the shell when it runs. */
export interface ShellFlowContext {
  requestView: (view: string) => void;
  dispatch: (event: string, detail?: unknown) => void;
  commands: MatterCommands;
  showToast: (message: string, type?: ToastType) => void;
  /** The draft the drafting view edits ("Save Draft Pad" saves it). */
  draft: Pick<DraftState, 'save'>;
}

export interface FlowEntry {
  kind: 'flow';
  id: FlowId;
  menu?: MenuText;
  keys?: readonly KeyChord[];
  shortcut?: ShortcutLine;
  run: (context: ShellFlowContext) => unknown;
}

export type WorkstationEntry = ViewEntry | PanelEntry | FlowEntry;

export const WORKSTATION_VIEWS: readonly WorkstationEntry[] = Object.freeze([
  {
    kind: 'view',
    id: 'overview',
    menu: { label: 'Workspace Overview' },
    boundaryTitle: 'Overview Dashboard Error',
    panes: [{ loadingLabel: 'overview', load: () => import('../views/overview/OverviewDashboard') }],
  },
  {
    kind: 'view',
    id: 'evidence',
    menu: { label: 'Documents & Evidence' },
    boundaryTitle: 'Evidence Workspace Error',
    panes: [
      { title: 'Chronology', loadingLabel: 'chronology', load: () => import('../views/evidence/ChronologyEngine') },
      { loadingLabel: 'document preview', load: () => import('../explorer/EvidencePreviewPane') },
    ],
  },
  {
    kind: 'view',
    id: 'drafting',
    menu: { label: 'Drafting Canvas', shortcut: 'Ctrl+E' },
    boundaryTitle: 'Drafting Canvas Error',
    panes: [{ loadingLabel: 'drafting workspace', load: () => import('../views/drafting/DraftingView') }],
    keys: [{ key: 'e', ctrl: true }],
    keyEvent: 'veyrun-focus-draft-editor',
    shortcut: { keys: 'Ctrl+E', label: 'Drafting Canvas' },
  },
  {
    kind: 'flow',
    id: 'save-draft',
    menu: { label: 'Save Draft Pad', shortcut: 'Ctrl+S' },
    keys: [{ key: 's', ctrl: true }],
    shortcut: { keys: 'Ctrl+S', label: 'Save Draft Pad' },
    run: ({ draft }) => draft.save(),
  },
  {
    // Bound in place of the web view's own print, which would print the whole window, not the draft.
    kind: 'flow',
    id: 'export-draft',
    menu: { label: 'Export / Print Draft...', shortcut: 'Ctrl+P' },
    keys: [{ key: 'p', ctrl: true }],
    shortcut: { keys: 'Ctrl+P', label: 'Export / Print Draft' },
    run: ({ requestView, dispatch }) => {
      requestView('drafting');
      dispatch('veyrun-trigger-draft-export');
    },
  },
  {
    kind: 'view',
    id: 'research',
    menu: { label: 'Legal Research & Citations' },
    boundaryTitle: 'Research Workspace Error',
    panes: [
      {
        title: 'Compliance Checker',
        loadingLabel: 'compliance checker',
        load: () => import('../views/research/LiveCitator'),
      },
      {
        title: 'Research Notebook',
        loadingLabel: 'research notebook',
        load: () => import('../views/research/ResearchPinboard'),
      },
    ],
  },
  {
    kind: 'view',
    id: 'intelligence',
    menu: { label: 'Matter Intelligence', shortcut: 'Ctrl+Shift+I' },
    boundaryTitle: 'Matter Intelligence Error',
    panes: [
      { loadingLabel: 'Matter Intelligence', load: () => import('../matter-intelligence/MatterIntelligenceWorkspace') },
    ],
    keys: [{ key: 'i', ctrl: true, shift: true }],
    shortcut: { keys: 'Ctrl+Shift+I', label: 'Matter Intelligence' },
  },
  {
    kind: 'view',
    id: 'graph',
    menu: { label: 'Case Knowledge Graph' },
    boundaryTitle: 'Knowledge Graph Error',
    panes: [{ loadingLabel: 'knowledge graph', load: () => import('../views/graph/CaseKnowledgeGraph') }],
  },
  {
    kind: 'view',
    id: 'calendar',
    menu: { label: 'Court Calendar & Deadlines' },
    boundaryTitle: 'Calendar Error',
    panes: [{ loadingLabel: 'calendar', load: () => import('../views/calendar/DeadlineTracker') }],
  },
  {
    kind: 'view',
    id: 'agenda',
    menu: { label: 'Agenda (All Matters)' },
    boundaryTitle: 'Agenda Error',
    panes: [{ loadingLabel: 'agenda', load: () => import('../views/agenda/AgendaView') }],
  },
  {
    kind: 'view',
    id: 'clients',
    menu: { label: 'Client Directory' },
    boundaryTitle: 'Client Directory Error',
    panes: [{ loadingLabel: 'client directory', load: () => import('../views/clients/ClientDirectory') }],
  },
  {
    kind: 'view',
    id: 'billing',
    menu: { label: 'Billing & Invoices' },
    boundaryTitle: 'Billing Error',
    panes: [{ loadingLabel: 'billing', load: () => import('../views/billing/BillingPanel') }],
  },
  {
    kind: 'flow',
    id: 'sync',
    run: ({ commands }) => commands.syncWorkspace(),
  },
  {
    kind: 'view',
    id: 'recents',
    menu: { label: 'Recent Matters' },
    boundaryTitle: 'Recents Error',
    panes: [{ loadingLabel: 'recent matters', load: () => import('../explorer/RecentsPanel') }],
  },
  {
    kind: 'panel',
    id: 'search',
    loadingLabel: 'search',
    load: () => import('../search/GlobalSearchPalette'),
    menu: [
      { label: 'Search & Command Palette', shortcut: 'Ctrl+K' },
      { label: 'Find in Workspace Files', shortcut: 'Ctrl+Shift+F' },
    ],
    // The palette listens for its own keys, inside text fields too; these lines are for the guide.
    shortcut: { keys: 'Ctrl+K', label: 'Command Palette' },
  },
  {
    kind: 'panel',
    id: 'copilot',
    loadingLabel: 'Copilot',
    boundaryTitle: 'Copilot Error',
    boundaryMessage: 'The Copilot panel encountered an error.',
    load: () => import('../copilot/CopilotWorkspace'),
    menu: [{ label: 'Toggle Copilot Assistant', shortcut: 'Ctrl+Shift+C' }],
    keys: [{ key: 'c', ctrl: true, shift: true }],
    shortcut: { keys: 'Ctrl+Shift+C', label: 'Toggle Copilot' },
  },
  {
    kind: 'panel',
    id: 'explorer',
    loadingLabel: 'explorer',
    boundaryTitle: 'Sidebar Explorer',
    boundaryMessage: 'An error occurred in the workspace explorer.',
    load: () => import('../explorer/SidebarPanel'),
    railWidth: 48,
  },
] satisfies WorkstationEntry[]);

/** Lookups over one table. */
export interface WorkstationTable {
  entries: readonly WorkstationEntry[];
  has(id: string): boolean;
  view(id: string): ViewEntry | undefined;
  panel<I extends PanelId>(id: I): PanelEntryOf<I> | undefined;
  flow(id: string): FlowEntry | undefined;
  views: readonly ViewEntry[];
}

export function workstationTable(entries: readonly WorkstationEntry[]): WorkstationTable {
  const byId = new Map<string, WorkstationEntry>();
  for (const entry of entries) {
    if (byId.has(entry.id)) throw new Error(`The workstation table lists "${entry.id}" twice`);
    byId.set(entry.id, entry);
  }
  const ofKind = <K extends WorkstationEntry['kind']>(id: string, kind: K) => {
    const entry = byId.get(id);
    return entry?.kind === kind ? (entry as Extract<WorkstationEntry, { kind: K }>) : undefined;
  };
  return {
    entries,
    has: (id) => byId.has(id),
    view: (id) => ofKind(id, 'view'),
    panel: <I extends PanelId>(id: I) => ofKind(id, 'panel') as PanelEntryOf<I> | undefined,
    flow: (id) => ofKind(id, 'flow'),
    views: entries.filter((entry): entry is ViewEntry => entry.kind === 'view'),
  };
}
