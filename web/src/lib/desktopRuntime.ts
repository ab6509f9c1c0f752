// Runtime services of the page: where it runs, where the cloud lives, and the
// small platform services (HTTP, clipboard, notifications, links) that work
// both inside the desktop host and in a plain browser.

import { CLOUD_SERVICE_ORIGIN } from './buildSettings';
import { APP_LOCALHOST_ALIAS, APP_SCHEME, hasHostBridge, hostPluginInvoke } from './desktop/transport';
import { failureText } from './desktop/nativeFailure';

export interface OkResult {
  ok: boolean;
  error?: string;
}

export function isDesktop(): boolean {
  return hasHostBridge();
}

/** There is no simulated host: every branch takes the desktop or the browser path. */
export function isMockDesktop(): boolean {
  return false;
}

export interface ResolveApiUrlInput {
  path: string;
  origin?: string;
  port?: string;
  envApiUrl?: string;
  isDesktopRuntime?: boolean;
  useLocalApi?: boolean;
}

function isDevServer(origin: string, port: string): boolean {
  return port === '5173' || origin.includes('localhost:5173') || origin.includes('127.0.0.1:5173');
}

function namesLoopback(url: string): boolean {
  const lower = url.toLowerCase();
  return lower.includes('localhost') || lower.includes('127.0.0.1');
}

export function resolveApiUrl({
  path,
  origin = '',
  port = '',
  envApiUrl = '',
  isDesktopRuntime = false,
  useLocalApi = false,
}: ResolveApiUrlInput): string {
  const normalisedPath = path.startsWith('/') ? path : `/${path}`;
  if (isDevServer(origin, port) && !isDesktopRuntime) return normalisedPath;
  if (envApiUrl !== '' && (!isDesktopRuntime || !namesLoopback(envApiUrl) || useLocalApi)) {
    return envApiUrl.replace(/\/$/, '') + normalisedPath;
  }
  if (isDesktopRuntime || origin.startsWith(APP_SCHEME) || origin.includes(APP_LOCALHOST_ALIAS)) {
    return CLOUD_SERVICE_ORIGIN + normalisedPath;
  }
  return path;
}

export function getApiUrl(path: string): string {
  if (typeof window === 'undefined') return path;
  return resolveApiUrl({
    path,
    origin: window.location.origin,
    port: window.location.port,
    envApiUrl: CLOUD_SERVICE_ORIGIN,
    isDesktopRuntime: hasHostBridge(),
    useLocalApi: false,
  });
}

export function getWebUrl(path?: string): string {
  const base = CLOUD_SERVICE_ORIGIN.replace(/\/$/, '');
  if (!path) return base;
  return base + (path.startsWith('/') ? path : `/${path}`);
}

/**
 * Fetch that prefers the host's HTTP service inside the desktop application.
 * The host grants its HTTP commands no address at all, so in practice the page's
 * own fetch does the work under the content security policy; whatever goes
 * wrong on the host path, the request is repeated with the page's fetch.
 */
export async function desktopFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const target = typeof input === 'string' && input.startsWith('/') ? getApiUrl(input) : input;
  if (hasHostBridge()) {
    try {
      const { hostFetch } = await import('./desktop/hostHttp');
      return await hostFetch(target, init);
    } catch {
      // fall through to the page's own fetch
    }
  }
  return fetch(target, init);
}

export async function copyToClipboard(text: string): Promise<OkResult> {
  try {
    if (hasHostBridge()) {
      await hostPluginInvoke('clipboard-manager', 'write_text', { options: { text } });
    } else {
      if (typeof navigator === 'undefined' || !navigator.clipboard) {
        throw new Error('Clipboard is not available');
      }
      await navigator.clipboard.writeText(text);
    }
    return { ok: true };
  } catch (error) {
    return { ok: false, error: failureText(error) };
  }
}

function browserNotifications(): typeof Notification | undefined {
  if (typeof window === 'undefined' || typeof window.Notification !== 'function') return undefined;
  return window.Notification;
}

export async function sendNotification(title: string, body: string): Promise<OkResult> {
  const BrowserNotification = browserNotifications();
  if (hasHostBridge()) {
    try {
      await hostPluginInvoke('notification', 'notify', { options: { title, body } });
      return { ok: true };
    } catch (error) {
      if (BrowserNotification && BrowserNotification.permission === 'granted') {
        new BrowserNotification(title, { body });
        return { ok: true };
      }
      return { ok: false, error: failureText(error) };
    }
  }
  try {
    if (BrowserNotification) {
      let permission = BrowserNotification.permission;
      if (permission === 'default') permission = await BrowserNotification.requestPermission();
      if (permission === 'granted') {
        new BrowserNotification(title, { body });
        return { ok: true };
      }
    }
  } catch {
    // a refused or broken permission request counts as unsupported
  }
  return { ok: false, error: 'Notifications not supported' };
}

export async function openExternalUrl(url: string): Promise<OkResult> {
  if (typeof window === 'undefined') return { ok: false, error: 'Window is not defined' };
  if (hasHostBridge()) {
    // The host refuses every window outside the application, so an in-page fallback would
    // open nothing: a failed open is reported as the failure it is.
    try {
      await hostPluginInvoke('shell', 'open', { options: { url } });
      return { ok: true };
    } catch (error) {
      console.warn('[Pelmiran] System browser unavailable:', failureText(error));
      return { ok: false, error: failureText(error) };
    }
  }
  // Without an opener the external page cannot reach back into the workstation.
  window.open(url, '_blank', 'noopener,noreferrer');
  return { ok: true };
}
