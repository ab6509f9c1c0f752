// The shell's panel layout: the explorer and Copilot widths and whether each is collapsed, kept
// in browser storage per workspace and principal. One store per (workspace, principal); it
// reads once, writes 150 ms after the last change, follows other windows' writes through the
// storage event and re-clamps the Copilot width 50 ms after the window stops resizing.
import { workstationScopeHash } from '../contracts/storageScope';

export interface WorkstationLayout {
  leftWidth: number;
  rightWidth: number;
  leftCollapsed: boolean;
  rightCollapsed: boolean;
}

export const DEFAULT_LAYOUT: Readonly<WorkstationLayout> = Object.freeze({
  leftWidth: 260,
  rightWidth: 340,
  leftCollapsed: false,
  rightCollapsed: false,
});

export const EXPLORER_MIN_WIDTH = 220;
export const EXPLORER_MAX_WIDTH = 360;
export const COPILOT_MIN_WIDTH = 280;
export const COPILOT_MAX_WIDTH = 480;
/** What the Copilot leaves to the rest of the window: its width never exceeds innerWidth − this. */
export const COPILOT_RESERVED_WIDTH = 920;
export const LAYOUT_WRITE_DELAY_MS = 150;
export const RESIZE_SETTLE_MS = 50;

export const LAYOUT_KEY_V2 = 'pelmiran.ui.workstation.v2';
export const LAYOUT_KEY_V1 = 'pelmiran.ui.workstation.v1';

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function clampExplorerWidth(width: unknown): number {
  return clamp(numberOr(width, DEFAULT_LAYOUT.leftWidth), EXPLORER_MIN_WIDTH, EXPLORER_MAX_WIDTH);
}

/** At least 280, at most the smaller of 480 and the larger of 280 and (innerWidth − 920). */
export function copilotMaxWidth(innerWidth: number): number {
  return Math.min(COPILOT_MAX_WIDTH, Math.max(COPILOT_MIN_WIDTH, innerWidth - COPILOT_RESERVED_WIDTH));
}

export function clampCopilotWidth(width: unknown, innerWidth: number): number {
  return clamp(numberOr(width, DEFAULT_LAYOUT.rightWidth), COPILOT_MIN_WIDTH, copilotMaxWidth(innerWidth));
}

export function clampWorkstationLayout(
  layout: Partial<WorkstationLayout> | null | undefined,
  innerWidth: number,
): WorkstationLayout {
  const given = layout ?? {};
  return {
    leftWidth: clampExplorerWidth(given.leftWidth),
    rightWidth: clampCopilotWidth(given.rightWidth, innerWidth),
    leftCollapsed: given.leftCollapsed === true,
    rightCollapsed: given.rightCollapsed === true,
  };
}

export function sameLayout(a: WorkstationLayout, b: WorkstationLayout): boolean {
  return (
    a.leftWidth === b.leftWidth &&
    a.rightWidth === b.rightWidth &&
    a.leftCollapsed === b.leftCollapsed &&
    a.rightCollapsed === b.rightCollapsed
  );
}

/** A stored layout of version 1 or 2 whose widths convert to finite numbers; else null. */
export function parseStoredLayout(text: string | null | undefined): WorkstationLayout | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const record = value as { version?: unknown; layout?: unknown };
  if (record.version !== 1 && record.version !== 2) return null;
  if (record.layout === null || typeof record.layout !== 'object') return null;
  const layout = record.layout as Record<string, unknown>;
  // null and '' would convert to 0: they are not widths anyone stored.
  const width = (raw: unknown) => (raw === null || raw === '' || typeof raw === 'boolean' ? NaN : Number(raw));
  const leftWidth = width(layout.leftWidth);
  const rightWidth = width(layout.rightWidth);
  if (!Number.isFinite(leftWidth) || !Number.isFinite(rightWidth)) return null;
  return {
    leftWidth,
    rightWidth,
    leftCollapsed: layout.leftCollapsed === true,
    rightCollapsed: layout.rightCollapsed === true,
  };
}

export interface LayoutStoreOptions {
  workspacePath: string | null | undefined;
  principalId: string | null | undefined;
  /** The page's window: its storage, storage events, resize events and inner width. */
  window?: Window;
}

type Listener = () => void;

export class WorkstationLayoutStore {
  readonly keys: { v2: string; v1: string };
  private readonly win: Window;
  private layout: WorkstationLayout;
  private readonly listeners = new Set<Listener>();
  private writeTimer: ReturnType<typeof setTimeout> | undefined;
  private resizeTimer: ReturnType<typeof setTimeout> | undefined;
  private disposed = false;

  constructor({ workspacePath, principalId, window: win = window }: LayoutStoreOptions) {
    const scope = workstationScopeHash(workspacePath, principalId);
    this.keys = { v2: `${LAYOUT_KEY_V2}.${scope}`, v1: `${LAYOUT_KEY_V1}.${scope}` };
    this.win = win;
    this.layout = this.read();
    win.addEventListener('storage', this.onStorage);
    win.addEventListener('resize', this.onResize, { passive: true });
  }

  private storage(): Storage | null {
    try {
      return this.win.localStorage;
    } catch {
      return null;
    }
  }

  /** The stored layout, clamped; the defaults when nothing valid is stored. */
  read(): WorkstationLayout {
    let stored: WorkstationLayout | null = null;
    try {
      const storage = this.storage();
      const current = storage?.getItem(this.keys.v2) ?? null;
      stored = parseStoredLayout(current ?? storage?.getItem(this.keys.v1));
      // A layout found only under the old key moves to the new one.
      if (!current && stored) storage?.setItem(this.keys.v2, JSON.stringify({ version: 2, layout: stored }));
    } catch {
      // Storage that cannot be read reads as nothing.
    }
    return clampWorkstationLayout(stored ?? DEFAULT_LAYOUT, this.win.innerWidth);
  }

  getLayout = (): WorkstationLayout => this.layout;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Adopts a new layout (clamped); it is written once the changes have settled. */
  setLayout(update: WorkstationLayout | ((previous: WorkstationLayout) => WorkstationLayout)) {
    if (this.disposed) return;
    const next = typeof update === 'function' ? update(this.layout) : update;
    if (this.adopt(next)) this.scheduleWrite();
  }

  private adopt(next: WorkstationLayout): boolean {
    const clamped = clampWorkstationLayout(next, this.win.innerWidth);
    if (sameLayout(clamped, this.layout)) return false;
    this.layout = clamped;
    for (const listener of [...this.listeners]) listener();
    return true;
  }

  private scheduleWrite() {
    clearTimeout(this.writeTimer);
    this.writeTimer = setTimeout(() => this.write(), LAYOUT_WRITE_DELAY_MS);
  }

  private write() {
    this.writeTimer = undefined;
    try {
      const layout = clampWorkstationLayout(this.layout, this.win.innerWidth);
      this.storage()?.setItem(this.keys.v2, JSON.stringify({ version: 2, layout }));
    } catch {
      // A full or refused storage keeps the layout for this run only.
    }
  }

  private onStorage = (event: StorageEvent) => {
    if (this.disposed) return;
    if (event.storageArea !== this.storage()) return;
    if (event.key !== this.keys.v2 && event.key !== this.keys.v1) return;
    this.adopt(this.read());
  };

  private onResize = () => {
    if (this.disposed) return;
    clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      this.resizeTimer = undefined;
      const rightWidth = clampCopilotWidth(this.layout.rightWidth, this.win.innerWidth);
      if (rightWidth !== this.layout.rightWidth && this.adopt({ ...this.layout, rightWidth })) this.scheduleWrite();
    }, RESIZE_SETTLE_MS);
  };

  /** Stops listening; a write still waiting is made now, so the last change is kept. */
  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    this.win.removeEventListener('storage', this.onStorage);
    this.win.removeEventListener('resize', this.onResize);
    clearTimeout(this.resizeTimer);
    if (this.writeTimer !== undefined) {
      clearTimeout(this.writeTimer);
      this.write();
    }
    this.listeners.clear();
  }
}
