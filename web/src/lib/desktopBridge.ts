// The page's one door to the desktop host: named and plugin commands with a time
// limit and a log line, the wrappers the root, workspace provider, settings, sign-in
// and shell use, and the host's dialogs, window and process commands. Outside
// lib/desktop/ only this module and desktopRuntime.ts (re-exported here: links,
// clipboard, notifications, HTTP) reach the transport.
//
// The failure rule: the invoke functions (invokeNative, invokeNativeUntimed,
// invokeNamedCommand, invokePlugin) throw the host's failure value unchanged (a
// native record, a text or the time-out error); every other function here answers
// a BridgeResult ({ ok, data } or { ok: false, error }) and never throws.
//
// Command and argument names are typed from the host's own table
// (desktop/commandTable.gen.ts, written from native/src/commands/command_table.cpp
// and config/permissions.json), so a command or argument the host renames fails
// the type check here until the page follows.

import { hostBytes, hostInvoke, hostPluginInvoke, hasHostBridge, hostListen } from './desktop/transport';
import { failureText } from './desktop/nativeFailure';
import { normalizePath } from './desktop/fileUtils';
import { READABLE_DOCUMENT_EXTENSIONS, READABLE_IMAGE_EXTENSIONS } from './documentTypes';
import type { NativeCommand, NativeCommandArguments, PluginCommands, PluginName } from './desktop/commandTable.gen';

export * from './desktopRuntime';
export {
  NativeCommandFailure,
  failureText,
  isNativeFailureRecord,
  nativeFailureMessage,
  normalizeNativeError,
} from './desktop/nativeFailure';
export type { NativeFailureRecord } from './desktop/nativeFailure';
export { classifyFile, formatFileSize, normalizePath } from './desktop/fileUtils';
export type { FileClass } from './desktop/fileUtils';

export interface BridgeResult<T = unknown> {
  ok: boolean;
  data?: T;
  error?: string;
}

export type NativeArgs = Record<string, unknown>;
export type { NativeCommand, NativeCommandArguments, PluginCommands, PluginName } from './desktop/commandTable.gen';

/** The arguments of a command; a command that takes none may be called without them. */
export type NativeArgsParameter<C extends NativeCommand> =
  NativeCommandArguments[C] extends Record<string, never>
    ? [args?: NativeCommandArguments[C]]
    : Partial<NativeCommandArguments[C]> extends NativeCommandArguments[C]
      ? [args?: NativeCommandArguments[C]]
      : [args: NativeCommandArguments[C]];

export const NATIVE_TIMEOUT_MS = 20_000;
export const TIMEOUT_MESSAGE_PREFIX = 'Native operation timed out: ';

/** Listens to a native event ("auth-session", "deep-link://new-url"). */
export const listenNative = hostListen;

// ---------------------------------------------------------------------------
// Invoke functions

/**
 * Calls a named command, giving up after 20 s. A command that times out is
 * not cancelled on the host; its late answer is discarded. The failure value
 * is rethrown unchanged (native record, text or the time-out error).
 */
export function invokeNative<C extends NativeCommand>(command: C, ...args: NativeArgsParameter<C>): Promise<unknown> {
  return invokeNamedCommand(command, args[0] ?? {});
}

/**
 * invokeNative for a port that relays its caller's command (the run outbox, the AI
 * features' context, the document commands): the name is checked, the arguments are
 * the relaying caller's.
 */
export function invokeNamedCommand(command: NativeCommand, args: NativeArgs = {}): Promise<unknown> {
  return timedInvoke(command, `Native command ${command}`, args);
}

/**
 * A plugin command ("plugin:<plugin>|<command>" on the host) with the same time limit and
 * log lines as a named command. The file dialogs, which wait for the user, call the
 * transport without a limit below.
 */
export function invokePlugin<P extends PluginName>(
  plugin: P,
  command: PluginCommands[P],
  args: NativeArgs = {},
): Promise<unknown> {
  return timedInvoke(`plugin:${plugin}|${command}`, `Plugin command ${plugin}|${command}`, args);
}

async function timedInvoke(command: string, label: string, args: NativeArgs): Promise<unknown> {
  if (!hasHostBridge()) throw new Error('Desktop features are not available in the browser.');
  const started = Date.now();
  // A call that answers writes no line: the page makes many small calls, and the console
  // handling drops debug lines in every build anyway. Only a failure is written, without the
  // argument values, which can hold passphrases and document text.
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(TIMEOUT_MESSAGE_PREFIX + command)), NATIVE_TIMEOUT_MS);
  });
  try {
    return await Promise.race([hostInvoke(command, args), timeout]);
  } catch (failure) {
    console.error(`[Pelmiran] ${label} failed after ${Date.now() - started} ms:`, failureText(failure));
    throw failure;
  } finally {
    clearTimeout(timer);
  }
}

/** The host's invoke without a timer or logging, for the few commands that may run long. */
export async function invokeNativeUntimed<C extends NativeCommand>(
  command: C,
  ...args: NativeArgsParameter<C>
): Promise<unknown> {
  if (!hasHostBridge()) throw new Error('Desktop features are not available in the browser.');
  return hostInvoke(command, args[0] ?? {});
}

async function wrap<T>(call: () => Promise<T>): Promise<BridgeResult<T>> {
  try {
    return { ok: true, data: await call() };
  } catch (failure) {
    return { ok: false, error: failureText(failure) };
  }
}

async function wrapVoid(call: () => Promise<unknown>): Promise<BridgeResult<never>> {
  try {
    await call();
    return { ok: true };
  } catch (failure) {
    return { ok: false, error: failureText(failure) };
  }
}

function failed(error: string): BridgeResult<never> {
  return { ok: false, error };
}

// ---------------------------------------------------------------------------
// Workspace files

export interface DirectoryScanPage {
  has_more?: boolean;
  scan_id?: string | null;
  total_files?: number;
  entries?: unknown[];
  [member: string]: unknown;
}

export type ScanResultPage = DirectoryScanPage & { truncated: boolean };

export const DEFAULT_SCAN_PAGE_SIZE = 2000;

// A later page passes the scan_id of the page before it, so the host serves it from the same
// walk of the folder instead of walking it again.
export async function scanWorkspaceLocally(
  path: string,
  cursor = 0,
  pageSize = DEFAULT_SCAN_PAGE_SIZE,
  scanId?: string,
): Promise<BridgeResult<ScanResultPage>> {
  if (!path) return failed('A workspace path is required.');
  return wrap(async () => {
    const page = (await invokeNative('scan_directory_paginated', {
      path,
      cursor,
      pageSize,
      ...(scanId ? { scanId } : {}),
    })) as DirectoryScanPage;
    return { ...page, truncated: page?.has_more === true };
  });
}

export function scanWorkspace(path: string): Promise<BridgeResult<ScanResultPage>> {
  return scanWorkspaceLocally(path, 0, DEFAULT_SCAN_PAGE_SIZE);
}

export async function writeBinaryFile(path: string, bytes: Uint8Array | ArrayLike<number>): Promise<BridgeResult> {
  if (!hasHostBridge()) return failed('Writing files requires the desktop app.');
  return wrap(() => invokeNative('write_selected_export', { path, contents: hostBytes(bytes) }));
}

/** The host's answer to a PDF it laid out and wrote: the export record, its pages and what it could not print. */
export interface PdfExportAnswer {
  path: string;
  bytes_written: number;
  fingerprint: string;
  pages: number;
  unprinted: { script: string; characters: string; message: string }[];
}

/** Has the host lay out a draft as a PDF and write it where the save dialog granted. */
export async function exportDraftPdf(path: string, document: unknown): Promise<BridgeResult<PdfExportAnswer>> {
  if (!hasHostBridge()) return failed('Writing files requires the desktop app.');
  return wrap(async () => (await invokeNative('export_draft_pdf', { path, document })) as PdfExportAnswer);
}

/** Has the host lay out an invoice (its blocks, header and footer) as a PDF and write it where the save dialog granted. */
export async function exportInvoicePdf(path: string, document: unknown): Promise<BridgeResult<PdfExportAnswer>> {
  if (!hasHostBridge()) return failed('Writing files requires the desktop app.');
  return wrap(async () => (await invokeNative('export_invoice_pdf', { path, document })) as PdfExportAnswer);
}

/** The installed faces documents may be set in, the default first. */
export async function listDocumentFonts(): Promise<BridgeResult<{ families: string[]; default: string }>> {
  if (!hasHostBridge()) return failed('Fonts are listed by the desktop app.');
  return wrap(async () => (await invokeNative('list_document_fonts')) as { families: string[]; default: string });
}

/** The picture of one page of a stored document, drawn by the host's helper from the custody file. */
export interface DocumentPageImage {
  page: number;
  width: number;
  height: number;
  /** A PNG as a data URL: held by the page only, never written anywhere. */
  dataUrl: string;
}

export async function getDocumentPageImage(
  workspacePath: string,
  documentVersionId: string,
  page: number,
): Promise<BridgeResult<DocumentPageImage>> {
  if (!hasHostBridge()) return failed('Page images are only available in the desktop app.');
  return wrap(async () => {
    const answer = (await invokeNative('get_document_page_image', {
      workspacePath,
      documentVersionId,
      page,
    })) as Record<string, unknown>;
    const dataUrl = typeof answer?.dataUrl === 'string' ? answer.dataUrl : '';
    if (!dataUrl.startsWith('data:image/png;base64,')) throw new Error('The page image could not be read.');
    const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
    return { page: number(answer.page), width: number(answer.width), height: number(answer.height), dataUrl };
  });
}

export interface SearchablePdfWritten {
  path: string;
  bytesWritten: number;
  fingerprint: string;
  pages: number;
  pagesWithText: number;
}

/**
 * Has the host write a scanned document's own pages with the words recognised from them as an
 * invisible text layer, where the save dialog granted. No time limit: a long scan is copied whole.
 */
export async function exportSearchablePdf(
  workspacePath: string,
  documentVersionId: string,
  path: string,
): Promise<BridgeResult<SearchablePdfWritten>> {
  if (!hasHostBridge()) return failed('Writing files requires the desktop app.');
  return wrap(async () => {
    const answer = (await invokeNativeUntimed('export_searchable_pdf', {
      workspacePath,
      documentVersionId,
      path,
    })) as Record<string, unknown>;
    const number = (value: unknown) => (typeof value === 'number' ? value : 0);
    return {
      path: typeof answer?.path === 'string' ? answer.path : path,
      bytesWritten: number(answer?.bytes_written),
      fingerprint: typeof answer?.fingerprint === 'string' ? answer.fingerprint : '',
      pages: number(answer?.pages),
      pagesWithText: number(answer?.pages_with_text),
    };
  });
}

export function consumeControlledExport(
  workspacePath: string,
  authorization: unknown,
  destinationPath: string,
): Promise<BridgeResult> {
  return wrap(() => invokeNative('consume_controlled_export', { workspacePath, authorization, destinationPath }));
}

/** A folder path answered either as a text or as the text under `data`. */
function answeredPath(answer: unknown): string | undefined {
  if (typeof answer === 'string') return answer;
  if (answer !== null && typeof answer === 'object') {
    const data = (answer as { data?: unknown }).data;
    if (typeof data === 'string') return data;
  }
  return undefined;
}

export function getDefaultWorkspace(): Promise<BridgeResult<string | null>> {
  return wrap(async () => answeredPath(await invokeNative('get_default_workspace')) ?? null);
}

export async function allowWorkspacePath(path: string): Promise<BridgeResult<string>> {
  if (!hasHostBridge() || !path) return { ok: true, data: path ? normalizePath(path) : '' };
  return wrap(async () => {
    const answer = await invokeNative('allow_workspace_path', { path });
    return normalizePath(answeredPath(answer) ?? path);
  });
}

// One chain for the whole page: opening a workspace twice at once must never
// run two database initialisations side by side.
let initializeQueue: Promise<void> = Promise.resolve();

function enqueueSerial<T>(task: () => Promise<T>): Promise<T> {
  const run = initializeQueue.then(task);
  initializeQueue = run
    .then(
      () => undefined,
      () => undefined,
    )
    .catch((error) => console.error('[Pelmiran Bridge Queue] Error in queue chain:', error));
  return run;
}

export function initializeDb(workspacePath: string): Promise<BridgeResult<never>> {
  if (!workspacePath) return Promise.resolve({ ok: true });
  return enqueueSerial(() => wrapVoid(() => invokeNative('initialize_database', { workspacePath })));
}

// ---------------------------------------------------------------------------
// Draft recovery checkpoints

export async function saveDraftRecovery(
  workspacePath: string,
  matterId: string,
  scopeKey: string,
  title: string,
  content: string,
): Promise<BridgeResult> {
  if (!workspacePath || !matterId || !scopeKey) {
    return failed('Draft recovery requires an active matter');
  }
  return wrap(() => invokeNative('save_draft_recovery', { workspacePath, matterId, scopeKey, title, content }));
}

export async function loadDraftRecovery(
  workspacePath: string,
  matterId: string,
  scopeKey: string,
): Promise<BridgeResult> {
  if (!workspacePath || !matterId || !scopeKey) return { ok: true, data: null };
  return wrap(async () => (await invokeNative('load_draft_recovery', { workspacePath, matterId, scopeKey })) ?? null);
}

export async function removeDraftRecoveryCheckpoint(
  workspacePath: string,
  matterId: string,
  scopeKey: string,
): Promise<BridgeResult<never>> {
  if (!workspacePath || !matterId || !scopeKey) return { ok: true };
  return wrapVoid(() => invokeNative('remove_draft_recovery', { workspacePath, matterId, scopeKey }));
}

// ---------------------------------------------------------------------------
// Database care and encryption

export function checkDatabaseIntegrity(workspacePath: string): Promise<BridgeResult> {
  return wrap(() => invokeNative('check_database_integrity', { workspacePath }));
}

export function createDatabaseBackup(workspacePath: string): Promise<BridgeResult> {
  return wrap(() => invokeNative('create_database_backup', { workspacePath }));
}

/** One encrypted backup beside the workspace database, as the native side lists it. */
export interface WorkspaceBackupEntry {
  name: string;
  path: string;
  /** RFC 3339, in UTC. */
  createdAt: string;
  sizeBytes: number;
}

function isBackupEntry(value: unknown): value is WorkspaceBackupEntry {
  if (value === null || typeof value !== 'object') return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.name === 'string' &&
    typeof entry.path === 'string' &&
    typeof entry.createdAt === 'string' &&
    typeof entry.sizeBytes === 'number'
  );
}

export const BACKUP_LIST_UNREADABLE = 'The list of backups could not be read.';

/** The workspace's backups, newest first. */
export async function listWorkspaceBackups(workspacePath: string): Promise<BridgeResult<WorkspaceBackupEntry[]>> {
  if (!workspacePath) return failed('Listing backups requires the native app.');
  const answer = await wrap(() => invokeNative('list_workspace_backups', { workspacePath }));
  if (!answer.ok) return failed(answer.error ?? BACKUP_LIST_UNREADABLE);
  const backups = (answer.data as { backups?: unknown } | null | undefined)?.backups;
  if (!Array.isArray(backups) || !backups.every(isBackupEntry)) return failed(BACKUP_LIST_UNREADABLE);
  return { ok: true, data: backups };
}

export async function getWorkspaceEncryptionStatus(workspacePath: string): Promise<BridgeResult> {
  if (!workspacePath) return failed('Encryption status requires the native app.');
  return wrap(() => invokeNative('get_workspace_encryption_status', { workspacePath }));
}

export async function exportWorkspaceRecoveryKey(
  workspacePath: string,
  destinationPath: string,
  passphrase: string,
): Promise<BridgeResult<never>> {
  if (!workspacePath || !destinationPath || !passphrase) {
    return failed('Workspace, destination and passphrase are required.');
  }
  return wrapVoid(() =>
    invokeNativeUntimed('export_workspace_recovery_key', {
      workspacePath,
      destinationPath,
      passphrase,
    }),
  );
}

export async function importWorkspaceRecoveryKey(
  workspacePath: string,
  recoveryPath: string,
  passphrase: string,
): Promise<BridgeResult<never>> {
  if (!workspacePath || !recoveryPath || !passphrase) {
    return failed('Workspace, recovery file and passphrase are required.');
  }
  return wrapVoid(() =>
    invokeNativeUntimed('import_workspace_recovery_key', {
      workspacePath,
      recoveryPath,
      passphrase,
    }),
  );
}

export async function scheduleDatabaseRestore(
  workspacePath: string,
  backupPath: string,
  recoveryPath: string,
  passphrase: string,
): Promise<BridgeResult<never>> {
  if (!workspacePath || !backupPath || !recoveryPath || !passphrase) {
    return failed('Workspace, backup, recovery file and passphrase are required.');
  }
  return wrapVoid(() =>
    invokeNativeUntimed('schedule_database_restore', {
      workspacePath,
      backupPath,
      recoveryPath,
      passphrase,
    }),
  );
}

// ---------------------------------------------------------------------------
// AI provider keys ("gemini", "nim", "pinecone", "local_model") in the system keychain. The key
// travels only as a command argument: the invoke log names arguments, never values.

export function storeProviderKey(provider: string, key: string): Promise<BridgeResult<null>> {
  if (!hasHostBridge()) return Promise.resolve(failed(KEYCHAIN_NEEDS_DESKTOP));
  return wrap(async () => {
    await invokeNative('set_ai_provider_key', { provider, key });
    return null;
  });
}

/** The provider's stored key, or null when none is stored. */
export function readProviderKey(provider: string): Promise<BridgeResult<string | null>> {
  if (!hasHostBridge()) return Promise.resolve(failed(KEYCHAIN_NEEDS_DESKTOP));
  return wrap(async () => {
    const answer = await invokeNative('get_ai_provider_key', { provider });
    return typeof answer === 'string' ? answer : null;
  });
}

const KEYCHAIN_NEEDS_DESKTOP = 'The system keychain is only available in the desktop app.';

// ---------------------------------------------------------------------------
// Dialogs

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// Only what the document reader takes: a file the dialog offers is never refused by import.
export const DEFAULT_OPEN_FILTERS: readonly DialogFilter[] = [
  { name: 'Legal Documents', extensions: [...READABLE_DOCUMENT_EXTENSIONS] },
  { name: 'Scans and Photos', extensions: [...READABLE_IMAGE_EXTENSIONS] },
];

export const DEFAULT_SAVE_FILTERS: readonly DialogFilter[] = [
  { name: 'PDF Documents', extensions: ['pdf'] },
  { name: 'Word Documents', extensions: ['docx'] },
  { name: 'Text Files', extensions: ['txt'] },
  { name: 'All Files', extensions: ['*'] },
];

const ACTIVE_WORKSPACE_KEY = 'veyrun_active_workspace_path_v1';

function activeWorkspacePath(): string {
  try {
    return window.localStorage.getItem(ACTIVE_WORKSPACE_KEY) ?? '';
  } catch {
    return '';
  }
}

function cloneFilters(filters: readonly DialogFilter[]): DialogFilter[] {
  return filters.map((filter) => ({ name: filter.name, extensions: [...filter.extensions] }));
}

type DirectoryPicker = () => Promise<{ name: string }>;

async function browserOpenDialog(directory: boolean, multiple: boolean): Promise<string | string[] | null> {
  const picker = (window as unknown as { showDirectoryPicker?: DirectoryPicker }).showDirectoryPicker;
  if (directory && typeof picker === 'function') {
    try {
      const handle = await picker.call(window);
      return `~/Documents/${handle.name}`;
    } catch {
      return null;
    }
  }
  const defaultAnswer = directory ? activeWorkspacePath() : '';
  const answer = window.prompt(
    directory ? 'Select Case Folder: Enter workspace path' : 'Select File: Enter file path',
    defaultAnswer,
  );
  if (answer === null) return null;
  const chosen = answer.trim() === '' ? defaultAnswer : answer;
  if (chosen === '') return null;
  return multiple ? [chosen] : chosen;
}

export async function openFileDialog(options: OpenDialogOptions = {}): Promise<BridgeResult<string | string[] | null>> {
  const multiple = options.multiple ?? false;
  const directory = options.directory ?? false;
  if (hasHostBridge()) {
    const dialogOptions: Record<string, unknown> = {
      multiple,
      directory,
      title: options.title ?? (directory ? 'Select Case Folder' : 'Select File'),
    };
    if (!directory) dialogOptions.filters = cloneFilters(options.filters ?? DEFAULT_OPEN_FILTERS);
    return wrap(async () => {
      const chosen = await hostPluginInvoke('dialog', 'open', { options: dialogOptions });
      return (chosen ?? null) as string | string[] | null;
    });
  }
  if (typeof window === 'undefined') {
    return failed('File dialogs require a browser or desktop environment.');
  }
  return wrap(() => browserOpenDialog(directory, multiple));
}

export async function saveFileDialog(options: SaveDialogOptions = {}): Promise<BridgeResult<string | null>> {
  if (!hasHostBridge()) return failed('Save dialogs are only available in the desktop app.');
  const dialogOptions: Record<string, unknown> = {
    title: options.title ?? 'Save File',
    filters: cloneFilters(options.filters ?? DEFAULT_SAVE_FILTERS),
  };
  if (options.defaultPath) dialogOptions.defaultPath = options.defaultPath;
  return wrap(async () => {
    const chosen = await hostPluginInvoke('dialog', 'save', { options: dialogOptions });
    return (chosen ?? null) as string | null;
  });
}

// ---------------------------------------------------------------------------
// The main window, the application's exit and the system browser

const NEEDS_DESKTOP = 'This needs the desktop app.';

function desktopOnly(call: () => Promise<unknown>): Promise<BridgeResult<never>> {
  if (!hasHostBridge()) return Promise.resolve(failed(NEEDS_DESKTOP));
  return wrapVoid(call);
}

export function minimizeMainWindow(): Promise<BridgeResult<never>> {
  return desktopOnly(() => invokePlugin('window', 'minimize'));
}

/** Maximizes the window, or restores it when it is maximized. */
export function toggleMaximizeMainWindow(): Promise<BridgeResult<never>> {
  return desktopOnly(async () => {
    const maximized = await invokePlugin('window', 'is_maximized');
    await invokePlugin('window', maximized === true ? 'unmaximize' : 'maximize');
  });
}

/** A close request: the window hides and the application stays in the tray. */
export function closeMainWindow(): Promise<BridgeResult<never>> {
  return desktopOnly(() => invokePlugin('window', 'close'));
}

export function exitDesktopApplication(): Promise<BridgeResult<never>> {
  return desktopOnly(() => invokePlugin('process', 'exit', { code: 0 }));
}

/** Opens an address in the system browser (the host refuses windows of its own). */
export function openInSystemBrowser(url: string): Promise<BridgeResult<never>> {
  return desktopOnly(() => invokePlugin('shell', 'open', { options: { url } }));
}

// ---------------------------------------------------------------------------
// Deadline reminders and starting with the session

/** Sent by the host when the lawyer clicks a deadline reminder: { matterId, deadlineId }. */
export const DEADLINE_REMINDER_OPEN_EVENT = 'deadline-reminder-open';

/** Whether the host starts in the tray when the lawyer logs in. */
export async function getLoginAutostart(): Promise<BridgeResult<boolean>> {
  if (!hasHostBridge()) return failed('Starting with the session requires the desktop app.');
  return wrap(async () => (await invokeNative('get_login_autostart')) === true);
}

export async function setLoginAutostart(enabled: boolean): Promise<BridgeResult<never>> {
  if (!hasHostBridge()) return failed('Starting with the session requires the desktop app.');
  return wrapVoid(() => invokeNative('set_login_autostart', { enabled }));
}

/** Calls `handler` with each reminder the lawyer clicks; answers the function that stops it. */
export async function listenDeadlineReminderOpen(
  handler: (target: { matterId: string; deadlineId: string }) => void,
): Promise<() => void> {
  if (!hasHostBridge()) return () => undefined;
  return hostListen(DEADLINE_REMINDER_OPEN_EVENT, (payload) => {
    const value = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
    if (typeof value.matterId === 'string' && value.matterId)
      handler({ matterId: value.matterId, deadlineId: typeof value.deadlineId === 'string' ? value.deadlineId : '' });
  });
}
