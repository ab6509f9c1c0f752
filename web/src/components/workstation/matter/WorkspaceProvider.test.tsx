import { act, render, waitFor } from '@testing-library/react';

import { installHost, removeHost } from '../../../test/host';
import {
  ACTIVE_PATH_KEY,
  PROFILES_KEY,
  WorkspaceProvider,
  newProfileId,
  useWorkspace,
  type WorkspaceState,
} from './WorkspaceProvider';

const DEFAULT = '/home/lawyer/Documents/Pelmiran Workspace';

function entries(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    path: `/w/f${i}.pdf`,
    name: `f${i}.pdf`,
    extension: 'pdf',
    size: 1,
    is_dir: false,
    modified: '',
    fingerprint: '',
    depth: 0,
  }));
}

interface HostOptions {
  refuse?: (path: string) => string | null;
  scan?: (path: string) => unknown;
}

function desktopHost({
  refuse = () => null,
  scan = () => ({ entries: entries(3), has_more: false, total_files: 3 }),
}: HostOptions = {}) {
  return installHost((command, args) => {
    if (command === 'get_default_workspace') return DEFAULT;
    if (command === 'allow_workspace_path') {
      const reason = refuse(args.path as string);
      if (reason) return Promise.reject(reason);
      return args.path;
    }
    if (command === 'scan_directory_paginated') return scan(args.path as string);
    return null;
  });
}

function mount() {
  const seen: { current: WorkspaceState | null } = { current: null };
  function Probe() {
    seen.current = useWorkspace();
    return null;
  }
  render(
    <WorkspaceProvider>
      <Probe />
    </WorkspaceProvider>,
  );
  return seen;
}

afterEach(() => {
  removeHost();
  localStorage.clear();
});

describe('WorkspaceProvider', () => {
  it('first start approves the default folder, lists it as "Default Workspace" and scans it', async () => {
    const host = desktopHost();
    const seen = mount();
    await waitFor(() => expect(seen.current?.fileTree).toHaveLength(3));
    expect(seen.current?.isDesktopMode).toBe(true);
    expect(seen.current?.workspacePath).toBe(DEFAULT);
    expect(localStorage.getItem(ACTIVE_PATH_KEY)).toBe(DEFAULT);
    expect(seen.current?.workspaceProfiles).toEqual([
      expect.objectContaining({ name: 'Default Workspace', path: DEFAULT, shared: false }),
    ]);
    expect(host.invoke).toHaveBeenCalledWith('scan_directory_paginated', { path: DEFAULT, cursor: 0, pageSize: 2000 });
  });

  it.each([
    ['begins with "[object"', '[object Object]', () => null],
    [
      'is no longer approved',
      '/gone/folder',
      (p: string) => (p === '/gone/folder' ? 'Selected path is not a directory' : null),
    ],
  ])('a saved path that %s gives way to the default workspace', async (_name, saved, refuse) => {
    localStorage.setItem(ACTIVE_PATH_KEY, saved);
    desktopHost({ refuse });
    const seen = mount();
    await waitFor(() => expect(seen.current?.workspacePath).toBe(DEFAULT));
    expect(localStorage.getItem(ACTIVE_PATH_KEY)).toBe(DEFAULT);
  });

  it('a saved, approved path is restored as it was', async () => {
    localStorage.setItem(ACTIVE_PATH_KEY, '/cases/state-v-rao');
    const host = desktopHost();
    const seen = mount();
    await waitFor(() => expect(seen.current?.fileTree).toHaveLength(3));
    expect(seen.current?.workspacePath).toBe('/cases/state-v-rao');
    expect(host.invoke).not.toHaveBeenCalledWith('get_default_workspace', expect.anything());
  });

  it('choosing a folder twice keeps one profile, normalises the path, and a refusal changes nothing', async () => {
    desktopHost({ refuse: (p) => (p === '/refused' ? 'Path is outside the active workspace' : null) });
    const seen = mount();
    await waitFor(() => expect(seen.current?.workspacePath).toBe(DEFAULT));
    await act(async () => {
      expect(await seen.current!.setWorkspace('C:\\Cases\\Rao\\', { name: 'Rao' })).toBe(true);
    });
    expect(seen.current?.workspacePath).toBe('C:/Cases/Rao');
    const first = seen.current!.workspaceProfiles.find((p) => p.path === 'C:/Cases/Rao')!;
    await new Promise((r) => setTimeout(r, 5));
    await act(async () => {
      await seen.current!.setWorkspace('C:/Cases/Rao', { name: 'Rao again', shared: true });
    });
    const again = seen.current!.workspaceProfiles.filter((p) => p.path === 'C:/Cases/Rao');
    expect(again).toHaveLength(1);
    expect(again[0]).toMatchObject({ id: first.id, createdAt: first.createdAt, name: 'Rao again', shared: true });
    expect(again[0].lastOpenedAt > first.lastOpenedAt).toBe(true);

    await act(async () => {
      expect(await seen.current!.setWorkspace('/refused')).toBe(false);
    });
    expect(seen.current?.workspacePath).toBe('C:/Cases/Rao');
    expect(seen.current?.error).toBe('Path is outside the active workspace');

    await act(async () => {
      expect(await seen.current!.closeWorkspace()).toBe(true);
    });
    expect(seen.current?.workspacePath).toBeNull();
    expect(seen.current?.fileTree).toEqual([]);
    expect(localStorage.getItem(ACTIVE_PATH_KEY)).toBeNull();
  });

  it('a folder past 2,000 entries shows the first page and the note; a refresh drops the note', async () => {
    desktopHost({ scan: () => ({ entries: entries(2000), has_more: true, total_files: 2600 }) });
    const seen = mount();
    await waitFor(() => expect(seen.current?.fileTree).toHaveLength(2000));
    await waitFor(() =>
      expect(seen.current?.error).toBe('The workspace holds more than 2,600 files; the first ones are shown.'),
    );
    await act(() => seen.current!.refreshWorkspace());
    expect(seen.current?.error).toBeNull();
    expect(seen.current?.fileTree).toHaveLength(2000);
  });

  it('a scan failure empties the list on opening but keeps it on a refresh', async () => {
    let fail = false;
    desktopHost({
      scan: () =>
        fail
          ? Promise.reject('Rate limit exceeded for local file operations. Please slow down.')
          : { entries: entries(2), has_more: false },
    });
    const seen = mount();
    await waitFor(() => expect(seen.current?.fileTree).toHaveLength(2));
    fail = true;
    await act(() => seen.current!.refreshWorkspace());
    expect(seen.current?.fileTree).toHaveLength(2);
    expect(seen.current?.error).toBe('Rate limit exceeded for local file operations. Please slow down.');
    await act(async () => {
      await seen.current!.setWorkspace('/other');
    });
    await waitFor(() => expect(seen.current?.fileTree).toEqual([]));
  });

  it('selectFile ignores raw scan entries and folders', async () => {
    desktopHost();
    const seen = mount();
    await waitFor(() => expect(seen.current?.fileTree).toHaveLength(3));
    act(() => seen.current!.selectFile(seen.current!.fileTree[0]));
    expect(seen.current?.selectedFile).toBeNull();
    act(() => seen.current!.selectFile({ ...entries(1)[0], is_dir: true, documentVersionId: 'v1' }));
    expect(seen.current?.selectedFile).toBeNull();
    act(() => seen.current!.selectFile({ ...entries(1)[0], documentVersionId: 'v1' }));
    expect(seen.current?.selectedFile?.documentVersionId).toBe('v1');
  });

  it('unreadable stored profiles count as none', async () => {
    localStorage.setItem(PROFILES_KEY, '{"not":"a list"}');
    desktopHost();
    const seen = mount();
    await waitFor(() => expect(seen.current?.workspaceProfiles).toHaveLength(1));
  });

  it('outside a provider answers an inert default', () => {
    let state: WorkspaceState | null = null;
    function Probe() {
      state = useWorkspace();
      return null;
    }
    render(<Probe />);
    expect(state).toMatchObject({ isDesktopMode: false, workspacePath: null, fileTree: [], error: null });
  });
});

describe('profile identifiers', () => {
  it('differ for sibling folders under one long prefix and ignore separators', () => {
    const prefix = '/home/lawyer/Documents/Chambers of A. K. Menon/Criminal Matters/2024/';
    const a = newProfileId(`${prefix}State v Rao`);
    const b = newProfileId(`${prefix}State v Iyer`);
    expect(a).toMatch(/^ws_[0-9a-f]{32}$/);
    expect(a).not.toBe(b);
    expect(newProfileId(`${prefix}State v Rao/`)).toBe(a);
  });
});
