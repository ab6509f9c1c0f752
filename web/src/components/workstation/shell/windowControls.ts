// The main window's buttons and the application's exit, over the bridge's window and process
// wrappers. Outside the desktop host they do nothing; a failure changes nothing and is dropped
// (the window stays as it was; the bridge has logged it).
import {
  closeMainWindow,
  exitDesktopApplication,
  minimizeMainWindow,
  toggleMaximizeMainWindow,
} from '../../../lib/desktopBridge';

export async function minimizeWindow(): Promise<void> {
  await minimizeMainWindow();
}

export async function toggleMaximizeWindow(): Promise<void> {
  await toggleMaximizeMainWindow();
}

/** A close request: the window hides and the application stays in the tray. */
export async function closeWindow(): Promise<void> {
  await closeMainWindow();
}

/** Ends the application. */
export async function exitApplication(): Promise<void> {
  await exitDesktopApplication();
}
