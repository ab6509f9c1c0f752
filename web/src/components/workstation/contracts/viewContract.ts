// What the shell gives the modules it mounts: the centre views and the explorer. A leaf in the
// contracts folder: the views and the explorer import this, never the shell, and the shell's
// table (shell/workstationViews.ts) loads them, so the two never import each other.

/** What every view module receives; views read the store and workspace from their contexts. */
export interface ViewProps {
  /** Requests a view as the menus do (the explorer overlay collapses, the centre takes focus). */
  setCurrentView: (view: string) => void;
  /** Whether a view (or panel or flow) is in the table: a button to an absent view is not shown. */
  hasEntry: (id: string) => boolean;
  onImportFiles: () => void;
  onOpenCaseFolder: () => void;
}

/** The explorer's properties, as the sidebar explorer takes them. */
export interface ExplorerPanelProps {
  currentView: string;
  setCurrentView: (view: string) => void;
  /** Whether a view (or panel or flow) is in the shell's table: an absent view gets no button. */
  hasEntry: (id: string) => boolean;
  sidebarOpen: boolean;
  setSidebarOpen: (open: boolean) => void;
  onSettingsClick: () => void;
  overlay: boolean;
  workspaceId: string;
  principalId: string;
}
