// The pad's panel flags. Four side panels share one slot (opening one closes the others); each
// flag remembers the control that opened it, so closing returns focus there, or to the export
// button when that control is gone. Escape anywhere in the window closes every panel.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

export type PadPanel = 'citations' | 'versions' | 'review' | 'controlled' | 'playbook' | 'export' | 'settings';

export const EXCLUSIVE_PANELS: readonly PadPanel[] = Object.freeze(['versions', 'review', 'controlled', 'playbook']);

export type PanelFlags = Readonly<Record<PadPanel, boolean>>;

const CLOSED: PanelFlags = Object.freeze({
  citations: false,
  versions: false,
  review: false,
  controlled: false,
  playbook: false,
  export: false,
  settings: false,
});

export interface PadPanels {
  flags: PanelFlags;
  open: (panel: PadPanel, opener?: HTMLElement | null) => void;
  close: (panel: PadPanel) => void;
  toggle: (panel: PadPanel, opener?: HTMLElement | null) => void;
  /** Closes every panel; focus returns to the last opener. */
  closeAll: () => void;
  /** Closes every panel without moving focus (another action takes it). */
  clear: () => void;
}

function focusBack(target: HTMLElement | null | undefined, fallback: RefObject<HTMLElement | null>) {
  const element = target && target.isConnected && !(target as HTMLButtonElement).disabled ? target : fallback.current;
  element?.focus({ preventScroll: true });
}

export function usePadPanels(fallbackFocus: RefObject<HTMLElement | null>): PadPanels {
  const [flags, setFlags] = useState<PanelFlags>(CLOSED);
  const flagsRef = useRef(flags);
  flagsRef.current = flags;
  const openers = useRef(new Map<PadPanel, HTMLElement | null>());
  const lastOpener = useRef<HTMLElement | null>(null);

  const open = useCallback((panel: PadPanel, opener: HTMLElement | null = null) => {
    const target = opener ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
    openers.current.set(panel, target);
    lastOpener.current = target;
    setFlags((current) => {
      const next = { ...current, [panel]: true };
      if (EXCLUSIVE_PANELS.includes(panel))
        for (const other of EXCLUSIVE_PANELS) if (other !== panel) next[other] = false;
      return next;
    });
  }, []);

  const close = useCallback(
    (panel: PadPanel) => {
      if (!flagsRef.current[panel]) return;
      setFlags((current) => ({ ...current, [panel]: false }));
      focusBack(openers.current.get(panel), fallbackFocus);
    },
    [fallbackFocus],
  );

  const toggle = useCallback(
    (panel: PadPanel, opener?: HTMLElement | null) => {
      if (flagsRef.current[panel]) close(panel);
      else open(panel, opener);
    },
    [close, open],
  );

  const clear = useCallback(() => setFlags(CLOSED), []);

  const closeAll = useCallback(() => {
    if (!Object.values(flagsRef.current).some(Boolean)) return;
    setFlags(CLOSED);
    focusBack(lastOpener.current, fallbackFocus);
  }, [fallbackFocus]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) closeAll();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [closeAll]);

  return { flags, open, close, toggle, closeAll, clear };
}
