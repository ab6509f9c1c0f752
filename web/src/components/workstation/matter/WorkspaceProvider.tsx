// Which workspace folder the workstation works in: approved by the host, remembered between
// runs, listed among the folders opened before, and scanned for the sidebar.
import { countOf } from '../../../lib/plainWords';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';

import {
  allowWorkspacePath,
  getDefaultWorkspace,
  isDesktop,
  normalizePath,
  openFileDialog as bridgeOpenFileDialog,
  scanWorkspace,
  type BridgeResult,
  type OpenDialogOptions,
} from '../../../lib/desktopBridge';
import { exposeToTestDoor } from '../../../lib/e2e/testDoor';

export interface ScanEntry {
  path: string;
  name: string;
  extension: string;
  size: number;
  is_dir: boolean;
  modified: string;
  fingerprint: string;
  depth: number;
  documentVersionId?: string;
  /** The matter the document was opened from: a preview belongs to that matter alone. */
  matterId?: string;
  [member: string]: unknown;
}

export interface WorkspaceProfile {
  id: string;
  name: string;
  path: string;
  shared: boolean;
  createdAt: string;
  lastOpenedAt: string;
}

export interface SetWorkspaceOptions {
  name?: string;
  shared?: boolean;
}

export interface WorkspaceState {
  isDesktopMode: boolean;
  workspacePath: string | null;
  workspaceProfiles: WorkspaceProfile[];
  fileTree: ScanEntry[];
  selectedFile: ScanEntry | null;
  fileContent: null;
  isScanning: boolean;
  isLoadingFile: boolean;
  error: string | null;
  setWorkspace: (path: string | null | undefined, options?: SetWorkspaceOptions) => Promise<boolean>;
  closeWorkspace: () => Promise<boolean>;
  selectFile: (entry: ScanEntry | null | undefined) => void;
  refreshWorkspace: () => Promise<void>;
  clearSelection: () => void;
  openFileDialog: (options?: OpenDialogOptions) => Promise<BridgeResult<string | string[] | null>>;
}

export const PROFILES_KEY = 'veyrun_workspace_profiles_v1';
export const ACTIVE_PATH_KEY = 'veyrun_active_workspace_path_v1';
export const DEFAULT_PROFILE_NAME = 'Default Workspace';
export const NOT_AUTHORIZED = 'The selected workspace could not be authorized.';

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function loadProfiles(): WorkspaceProfile[] {
  try {
    const parsed: unknown = JSON.parse(storage()?.getItem(PROFILES_KEY) ?? '[]');
    return Array.isArray(parsed) ? (parsed as WorkspaceProfile[]) : [];
  } catch {
    return [];
  }
}

function saveProfiles(profiles: WorkspaceProfile[]) {
  try {
    storage()?.setItem(PROFILES_KEY, JSON.stringify(profiles));
  } catch {
    // The list is a convenience; the active path works without it.
  }
}

/**
 * "ws_" and the first 32 hexadecimal digits of SHA-256 of the normalised path: distinct for
 * distinct folders however long their common prefix.
 */
export function newProfileId(path: string): string {
  const normalised = normalizePath(path);
  if (normalised === '') return `ws_${Date.now()}`;
  return `ws_${bytesToHex(sha256(new TextEncoder().encode(normalised))).slice(0, 32)}`;
}

function lastSegment(path: string): string {
  const segments = path.split(/[\\/]/).filter((segment) => segment !== '');
  return segments.length > 0 ? segments[segments.length - 1] : '';
}

export function saveProfile({
  path,
  id,
  name,
  shared,
  createdAt,
}: {
  path: string;
  id?: string;
  name?: string;
  shared?: boolean;
  createdAt?: string;
}): { profile: WorkspaceProfile; profiles: WorkspaceProfile[] } {
  const profiles = loadProfiles();
  const normalised = normalizePath(path);
  const index = profiles.findIndex((p) => normalizePath(p?.path ?? '') === normalised);
  const now = new Date().toISOString();
  const record: WorkspaceProfile = {
    id: id ?? newProfileId(normalised),
    name: name || lastSegment(normalised) || 'Workspace',
    path: normalised,
    shared: Boolean(shared),
    createdAt: createdAt ?? now,
    lastOpenedAt: now,
  };
  let profile = record;
  if (index >= 0) {
    const old = profiles[index];
    profile = { ...old, ...record, id: old.id, createdAt: old.createdAt };
    profiles[index] = profile;
  } else {
    profiles.push(record);
  }
  saveProfiles(profiles);
  return { profile, profiles };
}

function readActivePath(): string | null {
  try {
    return storage()?.getItem(ACTIVE_PATH_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeActivePath(path: string | null) {
  try {
    if (path === null) storage()?.removeItem(ACTIVE_PATH_KEY);
    else storage()?.setItem(ACTIVE_PATH_KEY, path);
  } catch {
    // The next start falls back to the default workspace.
  }
}

const noop = () => undefined;

const INERT_STATE: WorkspaceState = {
  isDesktopMode: false,
  workspacePath: null,
  workspaceProfiles: [],
  fileTree: [],
  selectedFile: null,
  fileContent: null,
  isScanning: false,
  isLoadingFile: false,
  error: null,
  setWorkspace: async () => false,
  closeWorkspace: async () => false,
  selectFile: noop,
  refreshWorkspace: async () => undefined,
  clearSelection: noop,
  openFileDialog: bridgeOpenFileDialog,
};

const WorkspaceContext = createContext<WorkspaceState>(INERT_STATE);

export function WorkspaceProvider({ children }: { children?: ReactNode }) {
  const [isDesktopMode, setIsDesktopMode] = useState(false);
  const [workspacePath, setWorkspacePath] = useState<string | null>(null);
  const [workspaceProfiles, setWorkspaceProfiles] = useState<WorkspaceProfile[]>([]);
  const [fileTree, setFileTree] = useState<ScanEntry[]>([]);
  const [selectedFile, setSelectedFile] = useState<ScanEntry | null>(null);
  const [isScanning, setIsScanning] = useState(false);
  const [isLoadingFile, setIsLoadingFile] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    setIsDesktopMode(isDesktop());
    return () => {
      mounted.current = false;
    };
  }, []);

  // Restoring the workspace: on mount and whenever the desktop flag changes.
  useEffect(() => {
    let cancelled = false;
    (async () => {
      setWorkspaceProfiles(loadProfiles());
      const saved = readActivePath();
      if (saved && !saved.startsWith('[object')) {
        const approved = await allowWorkspacePath(saved);
        if (cancelled) return;
        if (approved.ok && typeof approved.data === 'string' && approved.data !== '') {
          setWorkspacePath(approved.data);
          return;
        }
      }
      writeActivePath(null);
      const fallback = await getDefaultWorkspace();
      if (cancelled || !mounted.current) return;
      const path = fallback.ok && typeof fallback.data === 'string' ? fallback.data : null;
      if (!path) return;
      const normalised = normalizePath(path);
      setWorkspacePath(normalised);
      const { profiles } = saveProfile({ path: normalised, name: DEFAULT_PROFILE_NAME, shared: false });
      setWorkspaceProfiles(profiles);
      writeActivePath(normalised);
    })();
    return () => {
      cancelled = true;
    };
  }, [isDesktopMode]);

  // Opening the active workspace: approve again (approvals belong to the window and the run),
  // then scan its first page.
  useEffect(() => {
    if (!workspacePath) return;
    let cancelled = false;
    (async () => {
      await allowWorkspacePath(workspacePath);
      if (cancelled) return;
      setIsScanning(true);
      setError(null);
      const page = await scanWorkspace(workspacePath);
      if (cancelled || !mounted.current) return;
      if (page.ok) {
        setFileTree((page.data?.entries as ScanEntry[] | undefined) ?? []);
        if (page.data?.truncated) {
          setError(
            `The workspace holds more than ${countOf(Number(page.data.total_files), 'file')}; the first ones are shown.`,
          );
        }
      } else {
        setError(page.error ?? null);
        setFileTree([]);
      }
      setIsScanning(false);
    })();
    return () => {
      cancelled = true;
    };
  }, [workspacePath, isDesktopMode]);

  const setWorkspace = useCallback(async (path: string | null | undefined, options: SetWorkspaceOptions = {}) => {
    if (!path) {
      setWorkspacePath(null);
      setSelectedFile(null);
      setFileTree([]);
      writeActivePath(null);
      return true;
    }
    const normalised = normalizePath(path);
    const approved = await allowWorkspacePath(normalised);
    if (!approved.ok) {
      setError(approved.error || NOT_AUTHORIZED);
      return false;
    }
    setWorkspacePath(normalised);
    setSelectedFile(null);
    writeActivePath(normalised);
    const { profiles } = saveProfile({
      path: normalised,
      name: options.name,
      shared: options.shared,
    });
    setWorkspaceProfiles(profiles);
    return true;
  }, []);

  const closeWorkspace = useCallback(() => setWorkspace(null), [setWorkspace]);

  const refreshWorkspace = useCallback(async () => {
    if (!workspacePath) return;
    setIsScanning(true);
    setError(null);
    const page = await scanWorkspace(workspacePath);
    if (!mounted.current) return;
    if (page.ok) setFileTree((page.data?.entries as ScanEntry[] | undefined) ?? []);
    else setError(page.error ?? null);
    setIsScanning(false);
  }, [workspacePath]);

  const selectFile = useCallback((entry: ScanEntry | null | undefined) => {
    if (!entry || entry.is_dir || !entry.documentVersionId) return;
    setSelectedFile(entry);
    setIsLoadingFile(false);
    setError(null);
  }, []);

  const clearSelection = useCallback(() => setSelectedFile(null), []);

  const value = useMemo<WorkspaceState>(
    () => ({
      isDesktopMode,
      workspacePath,
      workspaceProfiles,
      fileTree,
      selectedFile,
      fileContent: null,
      isScanning,
      isLoadingFile,
      error,
      setWorkspace,
      closeWorkspace,
      selectFile,
      refreshWorkspace,
      clearSelection,
      openFileDialog: bridgeOpenFileDialog,
    }),
    [
      isDesktopMode,
      workspacePath,
      workspaceProfiles,
      fileTree,
      selectedFile,
      isScanning,
      isLoadingFile,
      error,
      setWorkspace,
      closeWorkspace,
      selectFile,
      refreshWorkspace,
      clearSelection,
    ],
  );

  useEffect(
    () =>
      exposeToTestDoor('workspace', () => ({
        isDesktopMode,
        workspacePath,
        profiles: workspaceProfiles.map(({ id, name, path }) => ({ id, name, path })),
        fileCount: fileTree.length,
        files: fileTree.map((entry) => entry.name),
        isScanning,
        error,
      })),
    [isDesktopMode, workspacePath, workspaceProfiles, fileTree, isScanning, error],
  );

  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}

/** The workspace state; outside a provider an inert default. */
export function useWorkspace(): WorkspaceState {
  return useContext(WorkspaceContext);
}
