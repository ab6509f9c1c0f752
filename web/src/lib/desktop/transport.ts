// The one module that knows how the desktop host is reached. The host's
// document-start script installs `window.__PELMIRAN__`; everything else in the
// page goes through the functions below, so a change of host touches only
// this file.

/** What the host installs on the window before any page script runs. */
export interface PelmiranHostBridge {
  /**
   * Calls a named command. The invoke key lives inside this closure, so page
   * code never sees it. A rejection carries the host's failure value
   * unchanged: a native error object, a repository error object or a text.
   */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a host event; answers the function that unsubscribes. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /**
   * True when `invoke` takes byte arguments as typed arrays and carries them
   * compactly; otherwise a byte argument must be a list of numbers.
   */
  readonly carriesBytes?: boolean;
}

declare global {
  interface Window {
    __PELMIRAN__?: PelmiranHostBridge;
  }
}

/** The custom scheme the host serves the embedded page from. */
export const APP_SCHEME = 'pelmiran:';
/** The localhost alias some web views report as the origin of a custom scheme. */
export const APP_LOCALHOST_ALIAS = 'pelmiran.localhost';

export const BROWSER_ONLY_MESSAGE = 'Desktop features are not available in the browser.';

/** The host's bridge object, or undefined outside the desktop application. */
export function hostBridge(): PelmiranHostBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const bridge = window.__PELMIRAN__;
  if (bridge === null || typeof bridge !== 'object' || typeof bridge.invoke !== 'function') {
    return undefined;
  }
  return bridge;
}

export function hasHostBridge(): boolean {
  return hostBridge() !== undefined;
}

/**
 * A byte argument in the form the host takes: the bytes themselves when its
 * bridge carries them compactly, else the list of numbers every host reads.
 */
export function hostBytes(bytes: Uint8Array | ArrayLike<number>): Uint8Array | number[] {
  if (hostBridge()?.carriesBytes === true) {
    return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  }
  return Array.from(bytes);
}

function requireBridge(): PelmiranHostBridge {
  const bridge = hostBridge();
  if (!bridge) throw new Error(BROWSER_ONLY_MESSAGE);
  return bridge;
}

/**
 * Calls a command on the host; rejects outside the desktop application. The
 * host's rejection passes through untouched so that its failure value reaches
 * the caller exactly as the native side sent it.
 */
export async function hostInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return requireBridge().invoke(command, args);
}

/** Calls a plugin command, named "plugin:<plugin>|<command>" on the host. */
export function hostPluginInvoke(
  plugin: string,
  command: string,
  args: Record<string, unknown> = {},
): Promise<unknown> {
  return hostInvoke(`plugin:${plugin}|${command}`, args);
}

/** Listens to a host event; rejects outside the desktop application. */
export async function hostListen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return requireBridge().listen(event, handler);
}
