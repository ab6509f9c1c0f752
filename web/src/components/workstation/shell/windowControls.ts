// The main window's buttons and the application's exit, over the host's window and process
// commands. Outside the desktop host they do nothing; a failure changes nothing and is dropped
// (the window stays as it was).
import { hasHostBridge, hostPluginInvoke } from '../../../lib/desktop/transport';

async function call(plugin: string, command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!hasHostBridge()) return undefined;
  try {
    return await hostPluginInvoke(plugin, command, args);
  } catch {
    return undefined;
  }
}

export async function minimizeWindow(): Promise<void> {
  await call('window', 'minimize');
}

export async function toggleMaximizeWindow(): Promise<void> {
  if (!hasHostBridge()) return;
  try {
    const maximized = await hostPluginInvoke('window', 'is_maximized');
    await hostPluginInvoke('window', maximized === true ? 'unmaximize' : 'maximize');
  } catch {
    // the window stays as it is
  }
}

/** A close request: the window hides and the application stays in the tray. */
export async function closeWindow(): Promise<void> {
  await call('window', 'close');
}

/** Ends the application. */
export async function exitApplication(): Promise<void> {
  await call('process', 'exit', { code: 0 });
}
