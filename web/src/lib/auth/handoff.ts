// The browser hand-off: the session identifier the cloud page is opened with, the poll and the
// exchange of a code for tokens, the deep links that carry codes, and the record of a sign-in
// this workstation started (only then may tokens arrive from outside).
import { getWebUrl } from '../desktopRuntime';

export const HANDOFF_POLL_PATH = '/api/workstation/handoff/poll';
export const HANDOFF_EXCHANGE_PATH = '/api/workstation/handoff/exchange';
export const LOGIN_PATH = '/workstation-login';
export const POLL_INTERVAL_MS = 1200;
export const SIGN_IN_TIMEOUT_MS = 300_000;
export const MAX_HANDOFF_ATTEMPTS = 10;
export const DEEP_LINK_SCHEME = 'veyrun-workstation://';
export const EXCHANGE_FAILED = 'The workstation handoff could not be exchanged.';
export const PENDING_SIGN_IN_KEY = 'pelmiran_pending_signin';

export interface HandoffTokens {
  accessToken: string;
  refreshToken: string;
  [member: string]: unknown;
}

/** 32 random bytes as base64url without padding: 43 characters. */
export function newSessionId(): string {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function loginUrl(sessionId?: string): string {
  const base = getWebUrl(LOGIN_PATH);
  return sessionId === undefined ? base : `${base}?session_id=${sessionId}`;
}

async function readJson(response: Response): Promise<Record<string, unknown>> {
  try {
    const value: unknown = await response.json();
    return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function hasTokens(answer: Record<string, unknown>): answer is HandoffTokens {
  return (
    typeof answer.accessToken === 'string' &&
    answer.accessToken !== '' &&
    typeof answer.refreshToken === 'string' &&
    answer.refreshToken !== ''
  );
}

function postJson(path: string, body: unknown): Promise<Response> {
  return fetch(getWebUrl(path), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

/** Exchanges a hand-off code for the two tokens; throws the answer's error text or the fixed one. */
export async function requestHandoffExchange(code: string): Promise<HandoffTokens> {
  if (!code) throw new Error('No handoff code provided.');
  const response = await postJson(HANDOFF_EXCHANGE_PATH, { code });
  const answer = await readJson(response);
  if (response.ok && hasTokens(answer)) return answer;
  throw new Error(typeof answer.error === 'string' && answer.error !== '' ? answer.error : EXCHANGE_FAILED);
}

/** One poll; answers the tokens once the browser side is signed in, else null. */
export async function pollHandoff(sessionId: string): Promise<HandoffTokens | null> {
  const answer = await readJson(await postJson(HANDOFF_POLL_PATH, { sessionId }));
  return answer.status === 'authenticated' && hasTokens(answer) ? answer : null;
}

/**
 * The code of a hand-off deep link, or null when the address is not one: the scheme
 * "veyrun-workstation", the path "/auth" or "/callback" and a code of exactly 43 characters of
 * A–Z, a–z, 0–9, "_" and "-".
 */
export function handoffCodeFromDeepLink(address: unknown): string | null {
  if (typeof address !== 'string' || !address.startsWith(DEEP_LINK_SCHEME)) return null;
  let url: URL;
  try {
    url = new URL(`http://localhost/${address.slice(DEEP_LINK_SCHEME.length)}`);
  } catch {
    return null;
  }
  if (url.pathname !== '/auth' && url.pathname !== '/callback') return null;
  const code = url.searchParams.get('code');
  return code !== null && /^[A-Za-z0-9_-]{43}$/.test(code) ? code : null;
}

// ---------------------------------------------------------------------------
// The pending browser sign-in. Tokens from the loopback server and codes from deep links are
// honoured only while a sign-in that this workstation opened in the browser is pending, so a web
// page cannot switch the lawyer into another account by opening a link. It is kept in browser
// storage so a hand-off link that relaunches the application still completes the sign-in.

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function markSignInPending(now: number = Date.now()) {
  try {
    storage()?.setItem(PENDING_SIGN_IN_KEY, JSON.stringify({ startedAt: now }));
  } catch {
    // Without storage only the running page can complete the sign-in (the poll).
  }
}

export function clearPendingSignIn() {
  try {
    storage()?.removeItem(PENDING_SIGN_IN_KEY);
  } catch {
    // nothing to clear
  }
}

export function isSignInPending(now: number = Date.now()): boolean {
  let startedAt: unknown;
  try {
    const raw = storage()?.getItem(PENDING_SIGN_IN_KEY);
    if (!raw) return false;
    startedAt = (JSON.parse(raw) as { startedAt?: unknown }).startedAt;
  } catch {
    return false;
  }
  if (typeof startedAt !== 'number' || !Number.isFinite(startedAt)) return false;
  const age = now - startedAt;
  if (age >= 0 && age <= SIGN_IN_TIMEOUT_MS) return true;
  clearPendingSignIn();
  return false;
}
