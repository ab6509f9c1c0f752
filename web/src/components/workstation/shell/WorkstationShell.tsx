// The workstation's whole main window once a workspace provider and the matter store are in
// place: the top bar, the explorer column, the centre view, the Copilot column, the status bar,
// the toast, the shortcuts dialog, the settings drawer and the message dialogs. What it can
// show comes from the view table (workstationViews.ts); the layout is kept per workspace and
// principal (workstationLayout.ts).
import {
  createContext,
  lazy,
  Suspense,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
} from 'react';
import { createPortal } from 'react-dom';

import { PanelErrorBoundary } from '../../PanelErrorBoundary';
import { useAuth } from '../../../lib/auth/AuthProvider';
import { sanitizeDraftHtml, storedDraftHtml } from '../../../lib/drafting/draftHtml';
import { exposeCopilotArtifactOpener } from '../../../lib/e2e/copilotOverride';
import {
  closeCaseFolder,
  importDocumentsIntoCustody,
  selectCaseFolder,
  type DocumentImportRecord,
} from '../../../lib/folderSelection';
import {
  useActiveMatter,
  useEphemeralUI,
  useMatterAvailability,
  useMatterCommands,
  useMatterProjection,
  useMatterStore,
  useNotifications,
  useServicePorts,
} from '../matter/MatterProvider';
import type { ToastType } from '../matter/matterStore';
import { useWorkspace } from '../WorkspaceProvider';
import { InspectorViewModelProvider, useInspectorViewModel } from './inspectorViewModel';
import {
  artifactCentreFor,
  closeArtifact,
  emptyArtifactCentre,
  isArtifactTab,
  openArtifact,
  selectArtifact,
  type ArtifactCentreState,
} from './artifactCentre';
import { generatedDraftToHtml } from './generatedDraft';
import type { CopilotArtifact } from '../../../lib/copilot/artifactProjection';
import { useDisposeReplaced } from '../useDisposeReplaced';
import { DraftStateProvider, useDraftState } from '../views/drafting/draftState';
import type { MessageDialogKind } from './MessageDialog';
import { keyIsForTheField, keyTarget, MENU_LAYOUT, resolveMenu, type MenuItem, type ShellActionId, type Target } from './shellMenus';
import { TopBar } from './TopBar';
import { Resizer } from './Resizer';
import { LoadingSkeleton, OverviewEmptyState, ViewHost, lazyComponent } from './ViewHost';
import { useViewportAtMost } from './useViewportAtMost';
import { signOutWithToast } from './signOut';
import { exitApplication } from './windowControls';
import './shell.css';
import {
  COPILOT_MIN_WIDTH,
  EXPLORER_MAX_WIDTH,
  EXPLORER_MIN_WIDTH,
  WorkstationLayoutStore,
  copilotMaxWidth,
} from './workstationLayout';
import {
  WORKSTATION_VIEWS,
  workstationTable,
  type ShellFlowContext,
  type ViewProps,
  type WorkstationEntry,
  type WorkstationTable,
} from './workstationViews';

const ShortcutsDialog = lazy(() => import('./ShortcutsDialog'));
const MessageDialog = lazy(() => import('./MessageDialog'));
const SettingsPanel = lazy(() => import('../SettingsPanel'));
const CopilotArtifactCenter = lazy(() => import('../copilot/CopilotArtifactCenter'));

export const DRAWER_MAX_WIDTH = 899;
export const NARROW_MAX_WIDTH = 760;
export const VIEW_ERROR_TITLE = 'Workspace View Error';
export const VIEW_ERROR_MESSAGE =
  'This view encountered an error. You can switch to another view or reset without losing your matter data.';
export const SYNC_BANNER = 'Syncing workspace and organizing case matters in the background...';
const NEW_MATTER_NAME = 'New Case Matter';
export const GENERATED_DRAFT_TITLE = 'Generated draft';
// The Copilot's hand-over of a draft it generated (sent by its client when a draft completes).
const OPEN_DRAFT_EVENT = 'veyrun-open-generated-draft';

const TableContext = createContext<WorkstationTable>(workstationTable(WORKSTATION_VIEWS));

/** Puts another view table under the shell (tests, a stand-in panel). */
export function WorkstationTableProvider({ entries, children }: { entries: readonly WorkstationEntry[]; children: React.ReactNode }) {
  const table = useMemo(() => workstationTable(entries), [entries]);
  return <TableContext.Provider value={table}>{children}</TableContext.Provider>;
}

export function useWorkstationTable(): WorkstationTable {
  return useContext(TableContext);
}

function dispatchPageEvent(name: string, detail?: unknown) {
  window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

function warnAbsent(id: string) {
  console.warn(`[Pelmiran] "${id}" is not available in this version; the request is ignored.`);
}

// The editing commands act on the field that had focus before the menu took it.
let lastEditTarget: HTMLElement | null = null;

function rememberEditTarget(event: FocusEvent) {
  const target = event.target;
  if (!(target instanceof HTMLElement) || target.closest('.ws-menubar')) return;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable) lastEditTarget = target;
}

function runEditCommand(command: string) {
  if (lastEditTarget?.isConnected) lastEditTarget.focus();
  try {
    document.execCommand(command);
  } catch {
    // the web view refused the command (paste without permission, say)
  }
}

const EDIT_COMMANDS: Partial<Record<ShellActionId, string>> = {
  undo: 'undo',
  redo: 'redo',
  cut: 'cut',
  copy: 'copy',
  paste: 'paste',
  'select-all': 'selectAll',
};

function toastClasses(type: ToastType): string {
  const qx = type === 'error' ? 'danger' : type === 'success' ? 'success' : type === 'warning' ? 'warning' : 'info';
  return `ws-toast ws-toast--${type} qx-toast${qx === 'info' ? '' : ` qx-toast--${qx}`}`;
}

function ToastViewport() {
  const { toast } = useEphemeralUI();
  // Its own element under the body: a dialog's focus trap leaves it announced.
  return createPortal(
    <div className="qx-toast-viewport" data-live-announcer="">
      {toast && (
        <div
          className={toastClasses(toast.type ?? 'info')}
          role={toast.type === 'error' ? 'alert' : 'status'}
          aria-live={toast.type === 'error' ? 'assertive' : 'polite'}
        >
          {toast.message}
        </div>
      )}
    </div>,
    document.body,
  );
}

function StatusBar() {
  const matter = useActiveMatter();
  const syncing = useMatterProjection((state) => state.isWorkspaceSyncing);
  return (
    <footer className="ws-statusbar" role="status" aria-live="polite">
      {syncing ? (
        <span className="ws-statusbar__item">
          <span className="qx-spinner qx-spinner--sm" aria-hidden="true">
            <span className="qx-spinner__ring" />
          </span>
          Syncing workspace...
        </span>
      ) : (
        <span className="ws-statusbar__item">
          <span className="ws-dot ws-dot--ok" aria-hidden="true" />
          {matter?.name ?? 'No Matter'}
        </span>
      )}
      <span className="ws-statusbar__item">{matter?.files.length ?? 0} files</span>
      <span className="ws-statusbar__item">{matter?.chronology.length ?? 0} dates</span>
      <span className="ws-statusbar__item">{matter?.citations.length ?? 0} citations</span>
      <span className="ws-statusbar__item">{matter?.deadlines.length ?? 0} deadlines</span>
    </footer>
  );
}

/** Keeps the latest value for listeners that are set up once. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/** The shell with the draft of the active matter, which lives as long as the shell. */
export function WorkstationShell() {
  return (
    <DraftStateProvider>
      <ShellFrame />
    </DraftStateProvider>
  );
}

function ShellFrame() {
  const table = useWorkstationTable();
  const draft = useDraftState();
  const auth = useAuth();
  const workspace = useWorkspace();
  const commands = useMatterCommands();
  const { showToast } = useNotifications();
  const store = useMatterStore();
  const { applicationReporter } = useServicePorts();
  const activeMatter = useActiveMatter();
  const isLoaded = useMatterProjection((state) => state.isLoaded);
  const syncing = useMatterProjection((state) => state.isWorkspaceSyncing);
  const theme = useMatterProjection((state) => state.appSettings.theme) || 'light';
  const profile = useMatterProjection((state) => state.userProfile);
  const unavailable = useMatterAvailability();

  const { isDesktopMode, workspacePath } = workspace;
  const principalId = auth.user?.id ?? null;
  const explorerEntry = table.panel('explorer');
  const copilotEntry = table.panel('copilot');
  const searchEntry = table.panel('search');

  // The layout, one store per workspace and principal.
  const layoutStore = useMemo(() => new WorkstationLayoutStore({ workspacePath, principalId }), [workspacePath, principalId]);
  useDisposeReplaced(layoutStore);
  const layout = useSyncExternalStore(layoutStore.subscribe, layoutStore.getLayout, layoutStore.getLayout);
  const drawerMode = useViewportAtMost(DRAWER_MAX_WIDTH);
  const narrow = useViewportAtMost(NARROW_MAX_WIDTH);
  const [innerWidth, setInnerWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setInnerWidth(window.innerWidth);
    window.addEventListener('resize', onResize, { passive: true });
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const [currentView, setCurrentViewDirect] = useState('overview');
  const inspectorViewModel = useInspectorViewModel(currentView);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [messageDialog, setMessageDialog] = useState<MessageDialogKind | null>(null);
  const [copilotDrawerOpen, setCopilotDrawerOpen] = useState(false);
  const [copilotRequest, setCopilotRequest] = useState<{ conversationId: string | null; sequence: number }>({
    conversationId: null,
    sequence: 0,
  });
  const matterId = activeMatter?.id ?? null;
  const [artifactState, setArtifactState] = useState<ArtifactCentreState<CopilotArtifact>>(() => emptyArtifactCentre<CopilotArtifact>(matterId));
  const artifacts = artifactCentreFor(artifactState, matterId);
  // Another matter replaces the state, so coming back to a matter finds no old tabs.
  if (artifacts !== artifactState) setArtifactState(artifacts);
  const matterIdRef = useLatest(matterId);
  const changeArtifacts = useCallback(
    (change: (state: ArtifactCentreState<CopilotArtifact>) => ArtifactCentreState<CopilotArtifact>) =>
      setArtifactState((previous) => change(artifactCentreFor(previous, matterIdRef.current))),
    [matterIdRef],
  );
  const openArtifactTab = useCallback(
    (artifact: unknown) => {
      if (isArtifactTab(artifact)) changeArtifacts((state) => openArtifact(state, artifact as CopilotArtifact));
    },
    [changeArtifacts],
  );
  // The sidebar never opens a preparation itself; the end-to-end build's test door may.
  useEffect(() => exposeCopilotArtifactOpener(openArtifactTab), [openArtifactTab]);
  const mainRef = useRef<HTMLElement | null>(null);
  const copilotToggleRef = useRef<HTMLButtonElement | null>(null);
  const copilotPanelRef = useRef<HTMLElement | null>(null);

  const explorerOpen = !!explorerEntry && !layout.leftCollapsed;
  const copilotOpen = !!copilotEntry && (drawerMode ? copilotDrawerOpen : !layout.rightCollapsed);

  const setExplorerOpen = useCallback(
    (open: boolean) => layoutStore.setLayout((previous) => ({ ...previous, leftCollapsed: !open })),
    [layoutStore],
  );
  const toggleExplorer = useCallback(
    () => layoutStore.setLayout((previous) => ({ ...previous, leftCollapsed: !previous.leftCollapsed })),
    [layoutStore],
  );

  const openCopilot = useCallback(
    (conversationId: string | null = null) => {
      if (!copilotEntry) return warnAbsent('copilot');
      if (drawerMode) setCopilotDrawerOpen(true);
      else layoutStore.setLayout((previous) => ({ ...previous, rightCollapsed: false }));
      setCopilotRequest((previous) => ({ conversationId, sequence: previous.sequence + 1 }));
    },
    [copilotEntry, drawerMode, layoutStore],
  );
  const toggleCopilot = useCallback(() => {
    if (!copilotEntry) return warnAbsent('copilot');
    if (drawerMode) setCopilotDrawerOpen((open) => !open);
    else layoutStore.setLayout((previous) => ({ ...previous, rightCollapsed: !previous.rightCollapsed }));
  }, [copilotEntry, drawerMode, layoutStore]);
  const closeCopilot = useCallback(() => {
    if (drawerMode) setCopilotDrawerOpen(false);
    else layoutStore.setLayout((previous) => ({ ...previous, rightCollapsed: true }));
    requestAnimationFrame(() => copilotToggleRef.current?.focus());
  }, [drawerMode, layoutStore]);

  /** A request for a view as the menus make it: the overlay collapses and the centre takes focus. */
  const requestView = useCallback(
    (view: string) => {
      if (view === 'copilot') {
        if (copilotEntry) dispatchPageEvent('veyrun-open-copilot');
        else warnAbsent(view);
        return;
      }
      if (!table.view(view)) return warnAbsent(view);
      setCurrentViewDirect(view);
      if (narrow) setExplorerOpen(false);
      requestAnimationFrame(() => mainRef.current?.focus({ preventScroll: true }));
    },
    [copilotEntry, narrow, setExplorerOpen, table],
  );

  // The folder and import flows of the workspace selection.
  const openCaseFolder = useCallback(
    () => void selectCaseFolder({ openFileDialog: workspace.openFileDialog, setWorkspace: workspace.setWorkspace, showToast }),
    [workspace.openFileDialog, workspace.setWorkspace, showToast],
  );
  const closeFolder = useCallback(
    () => void closeCaseFolder({ setWorkspace: workspace.setWorkspace, showToast }),
    [workspace.setWorkspace, showToast],
  );
  const importFiles = useCallback(
    () =>
      void importDocumentsIntoCustody({
        activeMatter: activeMatter?.id ?? null,
        importDocuments: (paths) => commands.documents.importDocuments(paths) as Promise<DocumentImportRecord[]>,
        isDesktop: isDesktopMode,
        openFileDialog: workspace.openFileDialog,
        showToast,
        workspacePath,
      }),
    [activeMatter?.id, commands, isDesktopMode, workspace.openFileDialog, showToast, workspacePath],
  );
  const newMatter = useCallback(() => {
    if (workspacePath) void commands.createMatter(NEW_MATTER_NAME);
  }, [commands, workspacePath]);

  const signOut = useCallback(() => signOutWithToast(auth.signOut, showToast), [auth.signOut, showToast]);

  const toggleTheme = useCallback(async () => {
    const answer = await commands.saveAppSetting('theme', theme === 'dark' ? 'light' : 'dark');
    // The store says most failures itself; the ones it answers silently are said here.
    if (!answer.ok && store.getState().toast?.message !== answer.error) showToast(answer.error, 'error');
  }, [commands, theme, showToast, store]);

  const flowContext = useMemo<ShellFlowContext>(
    () => ({ requestView, dispatch: dispatchPageEvent, commands, showToast, draft }),
    [requestView, commands, showToast, draft],
  );

  const runAction = useCallback(
    (action: ShellActionId) => {
      const edit = EDIT_COMMANDS[action];
      if (edit) return runEditCommand(edit);
      switch (action) {
        case 'new-matter':
          return newMatter();
        case 'open-folder':
          return openCaseFolder();
        case 'close-folder':
          if (workspacePath) closeFolder();
          return;
        case 'import-documents':
          return importFiles();
        case 'settings':
          return setSettingsOpen(true);
        case 'sign-out':
          return void signOut();
        case 'exit':
          return void exitApplication();
        case 'toggle-explorer':
          return toggleExplorer();
        case 'shortcuts':
          return setShortcutsOpen((open) => !open);
        case 'check-updates':
          return setMessageDialog('updates');
        case 'about':
          return setMessageDialog('about');
        default:
      }
    },
    [newMatter, openCaseFolder, closeFolder, importFiles, signOut, toggleExplorer, workspacePath],
  );

  /** An entry chosen in a menu. */
  const runMenuEntry = useCallback(
    (entry: WorkstationEntry, index: number) => {
      if (entry.kind === 'view') return requestView(entry.id);
      if (entry.kind === 'flow') return void entry.run(flowContext);
      if (entry.id === 'copilot') return toggleCopilot();
      if (entry.id === 'search') return dispatchPageEvent('veyrun-open-global-search');
      if (entry.id === 'explorer') return toggleExplorer();
      void index;
    },
    [requestView, flowContext, toggleCopilot, toggleExplorer],
  );

  const chooseMenuItem = useCallback(
    (item: MenuItem) => {
      const target: Target = item.target;
      if ('action' in target) runAction(target.action);
      else runMenuEntry(target.entry, target.index);
    },
    [runAction, runMenuEntry],
  );

  // Window-level shortcuts.
  const keyState = useLatest({ table, runAction, flowContext, openCopilot, shortcutsOpen });
  useEffect(() => {
    document.addEventListener('focusin', rememberEditTarget);
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || keyIsForTheField(event)) return;
      const { table: current, runAction: act, flowContext: context, openCopilot: open } = keyState.current;
      const target = keyTarget(event, current);
      if (!target) return;
      const isShortcutsToggle = 'action' in target && target.action === 'shortcuts';
      // Behind a modal dialog only the shortcuts guide's own key acts.
      if (document.querySelector('[aria-modal="true"]') && !isShortcutsToggle) return;
      event.preventDefault();
      if ('action' in target) return act(target.action);
      const { entry } = target;
      if (entry.kind === 'view') {
        setCurrentViewDirect(entry.id);
        if (entry.keyEvent) dispatchPageEvent(entry.keyEvent);
      } else if (entry.kind === 'flow') {
        void entry.run(context);
      } else if (entry.id === 'copilot') {
        open(null);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('focusin', rememberEditTarget);
    };
  }, [keyState]);

  /** A draft the Copilot generated: into the pad's state, onto the screen, then saved. */
  const openGeneratedDraft = useCallback(
    async (detail: Record<string, unknown>) => {
      const content = typeof detail.content === 'string' ? detail.content : '';
      if (!content.trim() || !matterIdRef.current) return;
      const html = sanitizeDraftHtml(generatedDraftToHtml(content));
      const title = (typeof detail.title === 'string' && detail.title.trim()) || GENERATED_DRAFT_TITLE;
      const metadata = {
        legalDocumentType: detail.documentType,
        generatedBy: 'veyrun-agent',
        reviewStatus: 'pending',
        sourceArtifactId: detail.artifactId,
        qualityStatus: detail.qualityStatus,
        qualityFindings: Array.isArray(detail.qualityFindings) ? detail.qualityFindings : [],
      };
      draft.load({ content: html, title, metadata });
      requestView('drafting');
      const answer = (await commands.saveDraft(storedDraftHtml(html), title, metadata)) as { draft?: { id?: unknown } };
      const saved = answer?.draft?.id;
      if (saved !== undefined && saved !== null) draft.setRevision(String(saved));
    },
    [commands, draft, matterIdRef, requestView],
  );

  // The page events the shell answers.
  const eventState = useLatest({ requestView, openCopilot, openGeneratedDraft });
  useEffect(() => {
    const onToggleShortcuts = () => setShortcutsOpen((open) => !open);
    const onSetView = (event: Event) => {
      const view = (event as CustomEvent).detail;
      if (typeof view === 'string' && view) eventState.current.requestView(view);
    };
    const onOpenCopilot = (event: Event) => {
      const detail = (event as CustomEvent).detail as { conversationId?: unknown } | null | undefined;
      const conversationId = detail && typeof detail.conversationId === 'string' ? detail.conversationId : null;
      eventState.current.openCopilot(conversationId);
    };
    const onGeneratedDraft = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (detail && typeof detail === 'object') void eventState.current.openGeneratedDraft(detail as Record<string, unknown>);
    };
    window.addEventListener(OPEN_DRAFT_EVENT, onGeneratedDraft);
    window.addEventListener('veyrun-toggle-shortcuts-help', onToggleShortcuts);
    window.addEventListener('veyrun-set-view', onSetView);
    window.addEventListener('veyrun-open-copilot', onOpenCopilot);
    return () => {
      window.removeEventListener('veyrun-toggle-shortcuts-help', onToggleShortcuts);
      window.removeEventListener('veyrun-set-view', onSetView);
      window.removeEventListener('veyrun-open-copilot', onOpenCopilot);
      window.removeEventListener(OPEN_DRAFT_EVENT, onGeneratedDraft);
    };
  }, [eventState]);

  const menus = useMemo(
    () => MENU_LAYOUT.map((menu) => ({ id: menu.id, label: menu.label, rows: resolveMenu(menu.slots, table, !!workspacePath) })),
    [table, workspacePath],
  );

  const viewProps = useMemo<ViewProps>(
    () => ({ setCurrentView: requestView, hasEntry: table.has, onImportFiles: importFiles, onOpenCaseFolder: openCaseFolder }),
    [requestView, table, importFiles, openCaseFolder],
  );

  const viewEntry = table.view(currentView);
  const settled = isLoaded || !!unavailable;
  const overviewEmpty = currentView === 'overview' && settled && !(activeMatter?.files.length);
  let centre: React.ReactNode = null;
  if (artifacts.tabs.length > 0) {
    centre = (
      <Suspense fallback={<LoadingSkeleton label="Copilot artifact" />}>
        <CopilotArtifactCenter
          state={artifacts}
          onSelect={(id) => changeArtifacts((state) => selectArtifact(state, id))}
          onClose={(id) => changeArtifacts((state) => closeArtifact(state, id))}
        />
      </Suspense>
    );
  } else if (viewEntry && currentView === 'overview' && !settled) {
    centre = <LoadingSkeleton label={viewEntry.panes[0]?.loadingLabel ?? 'overview'} />;
  } else if (overviewEmpty) {
    centre = (
      <OverviewEmptyState
        isDesktop={isDesktopMode}
        note={unavailable}
        onOpenCaseFolder={openCaseFolder}
        onImportFiles={importFiles}
      />
    );
  } else if (viewEntry) {
    centre = <ViewHost entry={viewEntry} props={viewProps} reporter={applicationReporter} />;
  }

  const syncFlow = table.flow('sync');
  const rail = explorerEntry?.railWidth ?? 0;
  const copilotMax = copilotMaxWidth(innerWidth);
  const rootStyle = {
    '--ws-copilot-width': `${layout.rightWidth}px`,
    '--ws-inspector-width': `${layout.rightWidth}px`,
  } as CSSProperties;
  const copilotMode = drawerMode ? 'drawer' : 'docked';

  const Explorer = explorerEntry ? lazyComponent(explorerEntry.load) : null;
  const Copilot = copilotEntry ? lazyComponent(copilotEntry.load) : null;
  const Search = searchEntry ? lazyComponent(searchEntry.load) : null;

  return (
    <div
      className={`ws-shell${narrow ? ' ws-shell--narrow' : ''}`}
      data-copilot-mode={copilotMode}
      data-inspector-mode={copilotMode}
      data-copilot-open={String(copilotOpen)}
      data-inspector-open={String(copilotOpen)}
      data-explorer-open={String(explorerOpen)}
      style={rootStyle}
    >
      <TopBar
        menus={menus}
        onChooseMenu={chooseMenuItem}
        onOpenSearch={searchEntry ? () => dispatchPageEvent('veyrun-open-global-search') : null}
        activeMatterName={activeMatter?.name ?? null}
        workspaceOpen={!!workspacePath}
        onSync={syncFlow ? () => void syncFlow.run(flowContext) : null}
        syncing={syncing}
        explorer={explorerEntry ? { open: explorerOpen, onToggle: toggleExplorer } : null}
        copilot={copilotEntry ? { open: copilotOpen, onToggle: toggleCopilot, toggleRef: copilotToggleRef } : null}
        onShortcuts={() => setShortcutsOpen((open) => !open)}
        theme={theme}
        onToggleTheme={() => void toggleTheme()}
        onSettings={() => setSettingsOpen(true)}
        profile={profile}
        onSignOut={() => void signOut()}
      />
      {syncing && (
        <div className="ws-sync-banner" role="status">
          {SYNC_BANNER}
        </div>
      )}
      <div className="ws-shell__body">
        {explorerEntry && Explorer && (
          <aside
            className="ws-shell__explorer"
            data-open={String(explorerOpen)}
            style={{ '--ws-sidebar-width': `${rail + (explorerOpen ? layout.leftWidth : 0)}px` } as CSSProperties}
          >
            <PanelErrorBoundary
              title={explorerEntry.boundaryTitle}
              message={explorerEntry.boundaryMessage}
              reporter={applicationReporter}
              minHeight="120px"
            >
              <Suspense fallback={<LoadingSkeleton label={explorerEntry.loadingLabel} />}>
                {(explorerOpen || rail > 0) && (
                  <Explorer
                    currentView={currentView}
                    setCurrentView={requestView}
                    hasEntry={table.has}
                    sidebarOpen={explorerOpen}
                    setSidebarOpen={setExplorerOpen}
                    onSettingsClick={() => setSettingsOpen(true)}
                    overlay={narrow}
                    workspaceId={workspacePath || 'browser'}
                    principalId={principalId || 'offline'}
                  />
                )}
              </Suspense>
            </PanelErrorBoundary>
          </aside>
        )}
        {explorerOpen && !narrow && (
          <Resizer
            side="left"
            label="Resize explorer sidebar"
            value={layout.leftWidth}
            min={EXPLORER_MIN_WIDTH}
            max={EXPLORER_MAX_WIDTH}
            onChange={(leftWidth) => layoutStore.setLayout((previous) => ({ ...previous, leftWidth }))}
          />
        )}
        {explorerOpen && narrow && (
          <button type="button" className="ws-shell__scrim" aria-label="Close explorer sidebar" onClick={() => setExplorerOpen(false)} />
        )}
        <main
          ref={mainRef}
          id="workstation-main"
          className="ws-shell__main"
          tabIndex={narrow && explorerOpen ? undefined : -1}
        >
          <PanelErrorBoundary title={VIEW_ERROR_TITLE} message={VIEW_ERROR_MESSAGE} reporter={applicationReporter}>
            {centre}
          </PanelErrorBoundary>
        </main>
        {copilotEntry && copilotOpen && !drawerMode && (
          <Resizer
            side="right"
            label="Resize Copilot sidebar"
            value={layout.rightWidth}
            min={COPILOT_MIN_WIDTH}
            max={copilotMax}
            onChange={(rightWidth) => layoutStore.setLayout((previous) => ({ ...previous, rightWidth }))}
          />
        )}
        {copilotEntry && Copilot && (
          <aside
            id="veyrun-copilot-sidebar"
            ref={copilotPanelRef}
            className={`ws-shell__copilot ws-shell__copilot--${copilotMode}`}
            data-open={String(copilotOpen)}
            aria-hidden={!copilotOpen}
            inert={!copilotOpen || undefined}
          >
            <PanelErrorBoundary
              title={copilotEntry.boundaryTitle ?? 'Inspector Error'}
              message={copilotEntry.boundaryMessage ?? 'The side inspector encountered an error.'}
              reporter={applicationReporter}
            >
              <Suspense fallback={<LoadingSkeleton label={copilotEntry.loadingLabel} />}>
                {copilotOpen && (
                  <Copilot
                    sidebar
                    drawer={drawerMode}
                    request={copilotRequest}
                    panelRef={copilotPanelRef}
                    inspectorViewModel={inspectorViewModel}
                    onOpenArtifact={(artifact) => {
                      if (!isArtifactTab(artifact)) return;
                      openArtifactTab(artifact);
                      // The drawer would cover the centre the artifact opens in.
                      if (drawerMode) setCopilotDrawerOpen(false);
                    }}
                    onClose={closeCopilot}
                  />
                )}
              </Suspense>
            </PanelErrorBoundary>
          </aside>
        )}
      </div>
      <StatusBar />
      <ToastViewport />
      {Search && (
        <PanelErrorBoundary fallback={null} reporter={applicationReporter}>
          <Suspense fallback={null}>
            <Search />
          </Suspense>
        </PanelErrorBoundary>
      )}
      {shortcutsOpen && (
        <Suspense fallback={null}>
          <ShortcutsDialog table={table} onClose={() => setShortcutsOpen(false)} />
        </Suspense>
      )}
      {messageDialog && (
        <Suspense fallback={null}>
          <MessageDialog kind={messageDialog} onClose={() => setMessageDialog(null)} />
        </Suspense>
      )}
      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsPanel isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}

/** The shell inside the provider through which views publish their inspector models. */
export default function WorkstationShellWithInspector() {
  return (
    <InspectorViewModelProvider>
      <WorkstationShell />
    </InspectorViewModelProvider>
  );
}
