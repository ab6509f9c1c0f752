// The shell's columns: the layout kept per workspace and principal (explorer and Copilot widths,
// which are collapsed), the viewport widths below which the Copilot becomes a drawer and the
// explorer an overlay, and the opening and closing of both columns.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';

import { useDisposeReplaced } from '../ui/useDisposeReplaced';
import { useViewportAtMost } from './useViewportAtMost';
import { WorkstationLayoutStore } from './workstationLayout';

export const DRAWER_MAX_WIDTH = 899;
export const NARROW_MAX_WIDTH = 760;

export interface CopilotRequest {
  conversationId: string | null;
  sequence: number;
}

export function useShellLayout(options: {
  workspacePath: string | null;
  principalId: string | null;
  hasExplorer: boolean;
  hasCopilot: boolean;
  /** Said when a request names a column this build does not have. */
  onAbsent: (id: string) => void;
}) {
  const { workspacePath, principalId, hasExplorer, hasCopilot, onAbsent } = options;
  // The layout, one store per workspace and principal.
  const layoutStore = useMemo(
    () => new WorkstationLayoutStore({ workspacePath, principalId }),
    [workspacePath, principalId],
  );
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

  const [copilotDrawerOpen, setCopilotDrawerOpen] = useState(false);
  const [copilotRequest, setCopilotRequest] = useState<CopilotRequest>({ conversationId: null, sequence: 0 });
  const copilotToggleRef = useRef<HTMLButtonElement | null>(null);

  const explorerOpen = hasExplorer && !layout.leftCollapsed;
  const copilotOpen = hasCopilot && (drawerMode ? copilotDrawerOpen : !layout.rightCollapsed);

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
      if (!hasCopilot) return onAbsent('copilot');
      if (drawerMode) setCopilotDrawerOpen(true);
      else layoutStore.setLayout((previous) => ({ ...previous, rightCollapsed: false }));
      setCopilotRequest((previous) => ({ conversationId, sequence: previous.sequence + 1 }));
    },
    [hasCopilot, drawerMode, layoutStore, onAbsent],
  );
  const toggleCopilot = useCallback(() => {
    if (!hasCopilot) return onAbsent('copilot');
    if (drawerMode) setCopilotDrawerOpen((open) => !open);
    else layoutStore.setLayout((previous) => ({ ...previous, rightCollapsed: !previous.rightCollapsed }));
  }, [hasCopilot, drawerMode, layoutStore, onAbsent]);
  const closeCopilot = useCallback(() => {
    if (drawerMode) setCopilotDrawerOpen(false);
    else layoutStore.setLayout((previous) => ({ ...previous, rightCollapsed: true }));
    requestAnimationFrame(() => copilotToggleRef.current?.focus());
  }, [drawerMode, layoutStore]);

  const setExplorerWidth = (leftWidth: number) => layoutStore.setLayout((previous) => ({ ...previous, leftWidth }));
  const setCopilotWidth = (rightWidth: number) => layoutStore.setLayout((previous) => ({ ...previous, rightWidth }));

  return {
    layout,
    drawerMode,
    narrow,
    innerWidth,
    explorerOpen,
    setExplorerOpen,
    toggleExplorer,
    setExplorerWidth,
    copilotOpen,
    copilotRequest,
    copilotToggleRef,
    openCopilot,
    toggleCopilot,
    closeCopilot,
    /** The drawer closes when what the Copilot opened would lie under it. */
    closeCopilotDrawer: () => setCopilotDrawerOpen(false),
    setCopilotWidth,
  };
}
