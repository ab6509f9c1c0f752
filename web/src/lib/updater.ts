// The page's side of the host updater: check, download and install with progress events, and the
// restart into the new version. The host keeps the update it found; the page only remembers that
// there is one.
import { hasHostBridge, hostListen, hostPluginInvoke } from './desktop/transport';
import { failureText } from './desktop/nativeFailure';

export interface UpdateCheckResult {
  available: boolean;
  version?: string;
  notes?: string;
  error?: string;
}

export type UpdateDownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export const UPDATER_PROGRESS_EVENT = 'updater://download-progress';
export const UPDATES_DESKTOP_ONLY = 'Updates are only available in the desktop app.';
export const NO_ACTIVE_UPDATE = 'No active update package selected.';
export const SYSTEM_PACKAGE_UPDATES =
  "This copy of Pelmiran was installed as a system package: its updates come with the system's own, through Software Updates or apt.";

/**
 * True in a build made for a system package, whose updates come from the package manager:
 * the in-app updater then never checks or installs anything.
 */
export function updatesFromSystemPackages(): boolean {
  return __PELMIRAN_SYSTEM_PACKAGE__;
}

interface HostCheckAnswer {
  available?: boolean;
  version?: unknown;
  body?: unknown;
}

let keptUpdate: { version: string } | null = null;

/** Asks the host for a newer signed release. Never throws: a failure is answered as `error`. */
export async function checkForUpdate(): Promise<UpdateCheckResult> {
  if (!hasHostBridge() || updatesFromSystemPackages()) return { available: false };
  try {
    const answer = (await hostPluginInvoke('updater', 'check', {})) as HostCheckAnswer | null;
    if (!answer || answer.available !== true || typeof answer.version !== 'string') {
      keptUpdate = null;
      return { available: false };
    }
    keptUpdate = { version: answer.version };
    return {
      available: true,
      version: answer.version,
      notes: typeof answer.body === 'string' ? answer.body : '',
    };
  } catch (error) {
    const text = failureText(error);
    console.warn('[Updater] Check failed:', text);
    return { available: false, error: text };
  }
}

/**
 * Downloads, verifies and installs the kept update, reporting the host's progress events.
 * Rejects with the failure's text.
 */
export async function downloadAndInstallUpdate(onEvent: (event: UpdateDownloadEvent) => void): Promise<void> {
  if (!hasHostBridge()) throw new Error(UPDATES_DESKTOP_ONLY);
  if (!keptUpdate) throw new Error(NO_ACTIVE_UPDATE);
  const unlisten = await hostListen(UPDATER_PROGRESS_EVENT, (payload) => {
    if (payload && typeof payload === 'object' && 'event' in payload) {
      onEvent(payload as UpdateDownloadEvent);
    }
  });
  try {
    await hostPluginInvoke('updater', 'download_and_install', {});
    keptUpdate = null;
  } catch (error) {
    throw new Error(failureText(error));
  } finally {
    unlisten();
  }
}

/** Starts the installed version and ends this one. Rejects when the host cannot restart. */
export async function relaunchApplication(): Promise<void> {
  if (!hasHostBridge()) throw new Error(UPDATES_DESKTOP_ONLY);
  try {
    await hostPluginInvoke('process', 'restart', {});
  } catch (error) {
    throw new Error(failureText(error));
  }
}

/** Test seam: forget a kept update between cases. */
export function resetUpdaterState() {
  keptUpdate = null;
}
