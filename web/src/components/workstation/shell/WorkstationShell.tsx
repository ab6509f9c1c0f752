// The workstation's whole main window once a workspace provider and the matter store are in
// place: the top bar, the explorer column, the centre view, the Copilot column, the status bar,
// the toast, the shortcuts dialog, the settings drawer and the message dialogs. What it can
// show comes from the view table (workstationViews.ts); the layout is kept per workspace and
// principal (workstationLayout.ts).
import { countOf } from '../../../lib/plainWords';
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
  type CSSProperties,
} from 'react';
import { createPortal } from 'react-dom';

import { PanelErrorBoundary } from '../../PanelErrorBoundary';
import { useAuth } from '../../../lib/auth/AuthProvider';
import { sanitizeDraftHtml, storedDraftHtml } from '../../../lib/drafting/draftHtml';
import {
  DISPLAY_RESTARTED_TEXT,
  displayWasRestarted,
  placeBeforeRestart,
  rememberPlace,
} from '../../../lib/desktop/displayRestart';
import { listenDeadlineReminderOpen } from '../../../lib/desktopBridge';
import { shownTheme } from '../../../lib/theme';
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
import { useWorkspace } from '../matter/WorkspaceProvider';
import { InspectorViewModelProvider, useInspectorViewModel } from '../contracts/inspectorViewModel';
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
import { DraftStateProvider, useDraftState } from '../views/drafting/draftState';
import type { MessageDialogKind } from './MessageDialog';
import { MENU_LAYOUT, resolveMenu, type MenuItem, type ShellActionId, type Target } from './shellMenus';
import { TopBar } from './TopBar';
import { Resizer } from './Resizer';
import { LoadingSkeleton, OverviewEmptyState, ViewHost, lazyComponent } from './ViewHost';
import { signOutWithToast } from '../settings/signOut';
import { dispatchPageEvent, runEditAction, useLatest, useShellPageEvents, useShellShortcuts } from './useShellEvents';
import { useShellLayout } from './useShellLayout';
import { useAiFeatureSetting, type AiFeatureState } from '../settings/useAiFeatureSetting';
import { exitApplication } from './windowControls';
import './shell.css';
import { COPILOT_MIN_WIDTH, EXPLORER_MAX_WIDTH, EXPLORER_MIN_WIDTH, copilotMaxWidth } from './workstationLayout';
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
const SettingsPanel = lazy(() => import('../settings/SettingsPanel'));
const CopilotArtifactCenter = lazy(() => import('../copilot/CopilotArtifactCenter'));

export const VIEW_ERROR_TITLE = 'Workspace View Error';
export const VIEW_ERROR_MESSAGE =
  'This view encountered an error. You can switch to another view or reset without losing your matter data.';
export const SYNC_BANNER = 'Syncing workspace and organizing case matters in the background...';
const NEW_MATTER_NAME = 'New Case Matter';
export const GENERATED_DRAFT_TITLE = 'Generated draft';

const TableContext = createContext<WorkstationTable>(workstationTable(WORKSTATION_VIEWS));

/** Puts another view table under the shell (tests, a stand-in panel). */
export function WorkstationTableProvider({
  entries,
  children,
}: {
  entries: readonly WorkstationEntry[];
  children: React.ReactNode;
}) {
  const table = useMemo(() => workstationTable(entries), [entries]);
  return <TableContext.Provider value={table}>{children}</TableContext.Provider>;
}

export function useWorkstationTable(): WorkstationTable {
  return useContext(TableContext);
}

/** The table without the AI entries the lawyer's AI setting hides. */
export function tableUnderAiSetting(table: WorkstationTable, ai: AiFeatureState): WorkstationTable {
  const hidden = new Set<string>();
  if (!ai.shows('copilot')) hidden.add('copilot');
  if (!ai.shows('intelligence')) hidden.add('intelligence');
  if (!hidden.size) return table;
  return workstationTable(table.entries.filter((entry) => !hidden.has(entry.id)));
}

function warnAbsent(id: string) {
  console.warn(`[Pelmiran] "${id}" is not available in this version; the request is ignored.`);
}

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
      <span className="ws-statusbar__item">{countOf(matter?.files.length ?? 0, 'file')}</span>
      <span className="ws-statusbar__item">{countOf(matter?.chronology.length ?? 0, 'date')}</span>
      <span className="ws-statusbar__item">{countOf(matter?.citations.length ?? 0, 'citation')}</span>
      <span className="ws-statusbar__item">{countOf(matter?.deadlines.length ?? 0, 'deadline')}</span>
    </footer>
  );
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
  const fullTable = useWorkstationTable();
  const ai = useAiFeatureSetting();
  const table = useMemo(() => tableUnderAiSetting(fullTable, ai), [fullTable, ai]);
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
  // The theme shown (a "system" choice shows the desktop's).
  const theme = shownTheme(useMatterProjection((state) => state.appSettings.theme));
  const profile = useMatterProjection((state) => state.userProfile);
  const unavailable = useMatterAvailability();

  const { isDesktopMode, workspacePath } = workspace;
  const principalId = auth.user?.id ?? null;
  const explorerEntry = table.panel('explorer');
  const copilotEntry = table.panel('copilot');
  const searchEntry = table.panel('search');

  const shell = useShellLayout({
    workspacePath,
    principalId,
    hasExplorer: !!explorerEntry,
    hasCopilot: !!copilotEntry,
    onAbsent: warnAbsent,
  });
  const {
    layout,
    drawerMode,
    narrow,
    explorerOpen,
    setExplorerOpen,
    toggleExplorer,
    copilotOpen,
    openCopilot,
    toggleCopilot,
  } = shell;

  const [currentView, setCurrentViewDirect] = useState(() => {
    const before = placeBeforeRestart()?.view;
    return before && table.view(before) ? before : 'overview';
  });
  const [restartNotice, setRestartNotice] = useState(displayWasRestarted);
  const inspectorViewModel = useInspectorViewModel(currentView);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [messageDialog, setMessageDialog] = useState<MessageDialogKind | null>(null);
  const matterId = activeMatter?.id ?? null;
  const [artifactState, setArtifactState] = useState<ArtifactCentreState<CopilotArtifact>>(() =>
    emptyArtifactCentre<CopilotArtifact>(matterId),
  );
  const artifacts = artifactCentreFor(artifactState, matterId);
  // Another matter replaces the state, so coming back to a matter finds no old tabs.
  if (artifacts !== artifactState) setArtifactState(artifacts);
  const matterIdRef = useLatest(matterId);
  // Where the page is, so that a restart of its display comes back here.
  useEffect(() => rememberPlace({ view: currentView }), [currentView]);
  useEffect(() => {
    if (matterId) rememberPlace({ matterId });
  }, [matterId]);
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
  const copilotPanelRef = useRef<HTMLElement | null>(null);
  // The Copilot's full layout in the centre, in place of the view, while the window is wide.
  const [copilotFull, setCopilotFull] = useState(false);
  const fullCopilotShown = copilotFull && !!copilotEntry && !narrow;
  const fullPanelRef = useRef<HTMLElement | null>(null);

  /** A request for a view as the menus make it: the overlay collapses and the centre takes focus. */
  const requestView = useCallback(
    (view: string) => {
      if (view === 'copilot') {
        if (copilotEntry) dispatchPageEvent('veyrun-open-copilot');
        else warnAbsent(view);
        return;
      }
      if (!table.view(view)) return warnAbsent(view);
      setCopilotFull(false);
      setCurrentViewDirect(view);
      if (narrow) setExplorerOpen(false);
      requestAnimationFrame(() => mainRef.current?.focus({ preventScroll: true }));
    },
    [copilotEntry, narrow, setExplorerOpen, table],
  );

  // The folder and import flows of the workspace selection.
  const openCaseFolder = useCallback(
    () =>
      void selectCaseFolder({
        openFileDialog: workspace.openFileDialog,
        setWorkspace: workspace.setWorkspace,
        showToast,
      }),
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
    if (!answer.ok && !(store.getState().toast?.message ?? '').toLowerCase().includes(answer.error.toLowerCase()))
      showToast(answer.error, 'error');
  }, [commands, theme, showToast, store]);

  const flowContext = useMemo<ShellFlowContext>(
    () => ({ requestView, dispatch: dispatchPageEvent, commands, showToast, draft }),
    [requestView, commands, showToast, draft],
  );

  const runAction = useCallback(
    (action: ShellActionId) => {
      if (runEditAction(action)) return;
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
  useShellShortcuts({ table, runAction, flowContext, openCopilot, showView: setCurrentViewDirect });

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
  useShellPageEvents({
    requestView,
    openCopilot,
    openGeneratedDraft,
    toggleShortcuts: () => setShortcutsOpen((open) => !open),
  });

  // A deadline reminder the lawyer clicked: its matter, on the calendar.
  const reminderTarget = useLatest({ commands, requestView });
  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    void listenDeadlineReminderOpen(({ matterId }) => {
      reminderTarget.current.commands.switchMatter(matterId);
      reminderTarget.current.requestView('calendar');
    })
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      })
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, [reminderTarget]);

  const menus = useMemo(
    () =>
      MENU_LAYOUT.map((menu) => ({
        id: menu.id,
        label: menu.label,
        rows: resolveMenu(menu.slots, table, !!workspacePath),
      })),
    [table, workspacePath],
  );

  const viewProps = useMemo<ViewProps>(
    () => ({
      setCurrentView: requestView,
      hasEntry: table.has,
      onImportFiles: importFiles,
      onOpenCaseFolder: openCaseFolder,
    }),
    [requestView, table, importFiles, openCaseFolder],
  );

  // A view the AI setting has just hidden gives way to the overview rather than an empty centre.
  const viewEntry = table.view(currentView) ?? (fullTable.view(currentView) ? table.view('overview') : undefined);
  const settled = isLoaded || !!unavailable;
  const overviewEmpty = currentView === 'overview' && settled && !activeMatter?.files.length;
  const Copilot = copilotEntry ? lazyComponent(copilotEntry.load) : null;
  const fullCopilot =
    fullCopilotShown && Copilot ? (
      <Suspense fallback={<LoadingSkeleton label={copilotEntry!.loadingLabel} />}>
        <Copilot
          sidebar={false}
          drawer={false}
          request={shell.copilotRequest}
          panelRef={fullPanelRef}
          inspectorViewModel={inspectorViewModel}
          onOpenArtifact={openArtifactTab}
          onClose={() => setCopilotFull(false)}
        />
      </Suspense>
    ) : null;
  const centre = (
    <ShellCentre
      fullCopilot={fullCopilot}
      artifacts={artifacts}
      artifactsShown={!!copilotEntry}
      changeArtifacts={changeArtifacts}
      viewEntry={viewEntry}
      loadingOverview={!!viewEntry && currentView === 'overview' && !settled}
      overviewEmpty={overviewEmpty}
      emptyMatterId={activeMatter?.id ?? null}
      isDesktop={isDesktopMode}
      note={unavailable}
      onOpenCaseFolder={openCaseFolder}
      onImportFiles={importFiles}
      viewProps={viewProps}
      reporter={applicationReporter}
    />
  );

  const syncFlow = table.flow('sync');
  const rail = explorerEntry?.railWidth ?? 0;
  const copilotMax = copilotMaxWidth(shell.innerWidth);
  const rootStyle = {
    '--ws-copilot-width': `${layout.rightWidth}px`,
    '--ws-inspector-width': `${layout.rightWidth}px`,
  } as CSSProperties;
  const copilotMode = drawerMode ? 'drawer' : 'docked';

  const Explorer = explorerEntry ? lazyComponent(explorerEntry.load) : null;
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
        copilot={
          copilotEntry
            ? {
                open: copilotOpen || fullCopilotShown,
                // From the full layout the toggle goes back to the view and the sidebar.
                onToggle: fullCopilotShown ? () => setCopilotFull(false) : toggleCopilot,
                toggleRef: shell.copilotToggleRef,
              }
            : null
        }
        onShortcuts={() => setShortcutsOpen((open) => !open)}
        theme={theme}
        onToggleTheme={() => void toggleTheme()}
        onSettings={() => setSettingsOpen(true)}
        profile={profile}
        onSignOut={() => void signOut()}
      />
      {restartNotice && (
        <div className="ws-restart-banner" role="alert">
          <span>{DISPLAY_RESTARTED_TEXT}</span>
          <button
            type="button"
            className="qx-button qx-button--secondary qx-button--sm"
            onClick={() => setRestartNotice(false)}
          >
            Dismiss
          </button>
        </div>
      )}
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
            onChange={shell.setExplorerWidth}
          />
        )}
        {explorerOpen && narrow && (
          <button
            type="button"
            className="ws-shell__scrim"
            aria-label="Close explorer sidebar"
            onClick={() => setExplorerOpen(false)}
          />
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
        {copilotEntry && copilotOpen && !drawerMode && !fullCopilotShown && (
          <Resizer
            side="right"
            label="Resize Copilot sidebar"
            value={layout.rightWidth}
            min={COPILOT_MIN_WIDTH}
            max={copilotMax}
            onChange={shell.setCopilotWidth}
          />
        )}
        {copilotEntry && Copilot && !fullCopilotShown && (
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
                    request={shell.copilotRequest}
                    panelRef={copilotPanelRef}
                    inspectorViewModel={inspectorViewModel}
                    onOpenArtifact={(artifact) => {
                      if (!isArtifactTab(artifact)) return;
                      openArtifactTab(artifact);
                      // The drawer would cover the centre the artifact opens in.
                      if (drawerMode) shell.closeCopilotDrawer();
                    }}
                    onClose={shell.closeCopilot}
                    onExpand={drawerMode ? undefined : () => setCopilotFull(true)}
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

/**
 * The centre column: the Copilot's artifact tabs while any are open, else the Copilot's full
 * layout when opened, else the chosen view.
 */
function ShellCentre(props: {
  /** The Copilot's full layout when the lawyer opened it; it stands in for the view. */
  fullCopilot: React.ReactNode;
  artifacts: ArtifactCentreState<CopilotArtifact>;
  /** False while the Copilot is hidden: its open artifacts stay closed with it. */
  artifactsShown: boolean;
  changeArtifacts: (
    change: (state: ArtifactCentreState<CopilotArtifact>) => ArtifactCentreState<CopilotArtifact>,
  ) => void;
  viewEntry: ReturnType<WorkstationTable['view']>;
  /** The overview waits for the matter store to load, or to say it cannot. */
  loadingOverview: boolean;
  overviewEmpty: boolean;
  /** The empty overview's matter, when there is one to describe. */
  emptyMatterId: string | null;
  isDesktop: boolean;
  note: string | null;
  onOpenCaseFolder: () => void;
  onImportFiles: () => void;
  viewProps: ViewProps;
  reporter: React.ComponentProps<typeof ViewHost>['reporter'];
}) {
  const { artifacts, changeArtifacts, viewEntry } = props;
  if (props.artifactsShown && artifacts.tabs.length > 0) {
    return (
      <Suspense fallback={<LoadingSkeleton label="Copilot artifact" />}>
        <CopilotArtifactCenter
          state={artifacts}
          onSelect={(id) => changeArtifacts((state) => selectArtifact(state, id))}
          onClose={(id) => changeArtifacts((state) => closeArtifact(state, id))}
          onOpen={(artifact) => changeArtifacts((state) => openArtifact(state, artifact))}
        />
      </Suspense>
    );
  }
  if (props.fullCopilot) return <>{props.fullCopilot}</>;
  if (viewEntry && props.loadingOverview)
    return <LoadingSkeleton label={viewEntry.panes[0]?.loadingLabel ?? 'overview'} />;
  if (props.overviewEmpty) {
    return (
      <OverviewEmptyState
        isDesktop={props.isDesktop}
        note={props.note}
        matterId={props.emptyMatterId}
        onOpenCaseFolder={props.onOpenCaseFolder}
        onImportFiles={props.onImportFiles}
      />
    );
  }
  if (viewEntry) return <ViewHost entry={viewEntry} props={props.viewProps} reporter={props.reporter} />;
  return null;
}

/** The shell inside the provider through which views publish their inspector models. */
export default function WorkstationShellWithInspector() {
  return (
    <InspectorViewModelProvider>
      <WorkstationShell />
    </InspectorViewModelProvider>
  );
}
