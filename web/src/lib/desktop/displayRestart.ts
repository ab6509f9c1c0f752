// After the web content process stopped (a driver fault, an out-of-memory kill), the host loads
// the page again with a marker in its address. The page reads the marker once, takes it out of
// the address, comes back to the matter and view it showed, and puts the drafting pad's last
// checkpoint back without asking. Where the page was is kept in the view's session storage,
// which outlives its web process and belongs to this window alone.

export const DISPLAY_RESTARTED_TEXT =
  "Pelmiran's display stopped unexpectedly and was restarted. Your last checkpoint has been restored.";

const MARKER_NAME = 'display';
const MARKER_VALUE = 'restarted';
export const PLACE_KEY = 'pelmiran.display.place.v1';

export interface DisplayPlace {
  matterId: string | null;
  view: string | null;
}

let restarted: boolean | null = null;
let place: DisplayPlace | null = null;
// The draft scopes whose checkpoint the restart has put back already: once each.
const restoredScopes = new Set<string>();

function sessionStore(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.sessionStorage : null;
  } catch {
    return null;
  }
}

function readPlace(): DisplayPlace | null {
  try {
    const parsed: unknown = JSON.parse(sessionStore()?.getItem(PLACE_KEY) ?? 'null');
    if (parsed === null || typeof parsed !== 'object') return null;
    const { matterId, view } = parsed as Record<string, unknown>;
    return {
      matterId: typeof matterId === 'string' && matterId ? matterId : null,
      view: typeof view === 'string' && view ? view : null,
    };
  } catch {
    return null;
  }
}

/** Whether this page was loaded again after its display stopped; read once, on the first ask. */
export function displayWasRestarted(): boolean {
  if (restarted !== null) return restarted;
  restarted = false;
  if (typeof window === 'undefined') return restarted;
  try {
    const url = new URL(window.location.href);
    if (url.searchParams.get(MARKER_NAME) === MARKER_VALUE) {
      restarted = true;
      place = readPlace();
      url.searchParams.delete(MARKER_NAME);
      // A later reload by the lawyer is an ordinary start again.
      window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
    }
  } catch {
    restarted = false;
  }
  return restarted;
}

/** The matter and view the page showed before its display stopped, or null on an ordinary start. */
export function placeBeforeRestart(): DisplayPlace | null {
  return displayWasRestarted() ? place : null;
}

/** Keeps where the page is, for a restart of its display. */
export function rememberPlace(next: Partial<DisplayPlace>): void {
  const store = sessionStore();
  if (!store) return;
  const current = readPlace() ?? { matterId: null, view: null };
  try {
    store.setItem(PLACE_KEY, JSON.stringify({ ...current, ...next }));
  } catch {
    // A full or refused storage only loses the way back after a restart.
  }
}

/**
 * Whether the drafting pad should put the checkpoint of `scopeKey` back without asking: after a
 * restart of the display, once per scope.
 */
export function takeRestoreAfterRestart(scopeKey: string): boolean {
  if (!displayWasRestarted() || restoredScopes.has(scopeKey)) return false;
  restoredScopes.add(scopeKey);
  return true;
}

/** Tests only: forgets what was read, so the next ask reads the address again. */
export function resetDisplayRestartForTesting(): void {
  restarted = null;
  place = null;
  restoredScopes.clear();
}
