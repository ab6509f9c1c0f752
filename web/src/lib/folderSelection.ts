// Choosing and closing the case folder and importing documents into custody,
// shared by the sidebar and the shell. Every outcome is told to the user
// through the toast; nothing here throws.

import { unableTo } from './plainWords';
import type { BridgeResult, OpenDialogOptions } from './desktopBridge';
import { failureText } from './desktop/nativeFailure';

export type ToastKind = 'success' | 'error' | 'info' | 'warning';
export type ShowToast = (message: string, kind?: ToastKind) => void;
export type OpenFileDialog = (options?: OpenDialogOptions) => Promise<BridgeResult<string | string[] | null>>;
export type SetWorkspace = (
  path: string | null,
  options?: { name?: string; shared?: boolean },
) => Promise<boolean> | boolean;

export function workspaceNameFromPath(path: string): string {
  const segments = path.split(/[\\/]/).filter((segment) => segment !== '');
  return segments.length > 0 ? segments[segments.length - 1] : 'Case Folder';
}

export async function selectCaseFolder({
  openFileDialog,
  setWorkspace,
  showToast,
}: {
  openFileDialog: OpenFileDialog;
  setWorkspace: SetWorkspace;
  showToast: ShowToast;
}): Promise<boolean> {
  try {
    const chosen = await openFileDialog({ directory: true, title: 'Select Case Folder' });
    const path = Array.isArray(chosen.data) ? chosen.data[0] : chosen.data;
    if (!chosen.ok || typeof path !== 'string' || path === '') return false;
    const name = workspaceNameFromPath(path);
    // The workspace provider reports its own refusal; no second message here.
    if (!(await setWorkspace(path, { name }))) return false;
    showToast(`Workspace folder set to: ${name}`, 'success');
    return true;
  } catch (error) {
    showToast(unableTo('import the folder', error), 'error');
    return false;
  }
}

export async function closeCaseFolder({
  setWorkspace,
  showToast,
}: {
  setWorkspace: SetWorkspace;
  showToast: ShowToast;
}): Promise<boolean> {
  try {
    await setWorkspace(null);
    showToast('Case folder closed', 'info');
    return true;
  } catch (error) {
    showToast(unableTo('close the folder', error), 'error');
    return false;
  }
}

export interface DocumentImportRecord {
  sourcePath?: string;
  ok: boolean;
  duplicate?: boolean;
  error?: string;
  [member: string]: unknown;
}

function plural(count: number, word: string): string {
  return count === 1 ? word : `${word}s`;
}

export async function importDocumentsIntoCustody({
  activeMatter,
  importDocuments,
  isDesktop,
  openFileDialog,
  showToast,
  workspacePath,
}: {
  activeMatter: unknown;
  importDocuments: (paths: string[]) => Promise<DocumentImportRecord[]>;
  isDesktop: boolean;
  openFileDialog: OpenFileDialog;
  showToast: ShowToast;
  workspacePath: string | null | undefined;
}): Promise<void> {
  if (!isDesktop) {
    showToast('Secure document custody requires the desktop application.', 'error');
    return;
  }
  if (!workspacePath || !activeMatter) {
    showToast('Select a workspace and matter before importing documents.', 'error');
    return;
  }
  const chosen = await openFileDialog({ multiple: true, title: 'Import Documents' });
  if (!chosen.ok) {
    showToast(chosen.error ?? 'The file dialog failed.', 'error');
    return;
  }
  const selection = chosen.data;
  const paths = (Array.isArray(selection) ? selection : selection ? [selection] : []).filter(
    (path): path is string => typeof path === 'string' && path !== '',
  );
  if (paths.length === 0) return;

  let results: DocumentImportRecord[];
  try {
    results = await importDocuments(paths);
  } catch (error) {
    // The store answers records, but a broken store must not lose the user's attempt silently.
    results = paths.map((sourcePath) => ({ sourcePath, ok: false, error: failureText(error) }));
  }
  const imported = results.filter((result) => result.ok && !result.duplicate).length;
  const duplicates = results.filter((result) => result.ok && result.duplicate).length;
  const failures = results.filter((result) => !result.ok);
  if (failures.length > 0) {
    showToast(
      `${failures.length} ${plural(failures.length, 'import')} failed: ${failures[0].error ?? 'Unknown error'}`,
      'error',
    );
  } else if (duplicates > 0) {
    showToast(`${imported} imported, ${duplicates} already in secure custody`, 'success');
  } else {
    showToast(`Imported ${imported} ${plural(imported, 'document')}`, 'success');
  }
}
