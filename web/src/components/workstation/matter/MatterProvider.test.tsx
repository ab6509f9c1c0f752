import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { removeHost } from '../../../test/host';
import { pageReload } from './LockedScreen';
import { interimMatterPorts } from './ports';
import {
  MatterProvider,
  useActiveMatter,
  useEphemeralUI,
  useMatter,
  useMatterCommands,
  useMatterProjection,
  useNotifications,
  useRuntimeUI,
  useServicePorts,
} from './MatterProvider';
import { createWorkstationServices } from '../composition/workstationServices';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';

const PATH = '/home/asha/Cases/Rao';

const workspace = vi.hoisted(() => ({
  isDesktopMode: true,
  workspacePath: '/home/asha/Cases/Rao',
  selectedFile: null as Record<string, unknown> | null,
  clearSelection: (() => undefined) as () => void,
}));
vi.mock('./WorkspaceProvider', () => ({ useWorkspace: () => workspace }));

let repo: FakeRepository;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

function Matters() {
  const matters = useMatterProjection((state) => state.matters);
  const loaded = useMatterProjection((state) => state.isLoaded);
  return <p>{loaded ? matters.map((matter) => matter.name).join(', ') : 'loading'}</p>;
}

function mount(children: ReactNode = <Matters />, user: Record<string, unknown> | null = null) {
  const services = createWorkstationServices({ workspacePath: PATH });
  return render(
    <MatterProvider workstationServices={services} user={user}>
      {children}
    </MatterProvider>,
  );
}

describe('MatterProvider', () => {
  it.each<[string, () => unknown]>([
    ['useMatterCommands', useMatterCommands],
    ['useServicePorts', useServicePorts],
    ['useRuntimeUI', useRuntimeUI],
    ['useEphemeralUI', useEphemeralUI],
    ['useNotifications', useNotifications],
    ['useMatter', useMatter],
    ['useActiveMatter', useActiveMatter],
    ['useMatterProjection', () => useMatterProjection((state) => state.matters)],
  ])('%s outside the provider throws its own message', (name, hook) => {
    expect(() => renderHook(hook)).toThrow(`${name} must be used within a <MatterProvider>`);
  });

  it('opens the workspace, publishes the store and the signed-in profile', async () => {
    let profile: unknown;
    function Profile() {
      profile = useMatterProjection((state) => state.userProfile);
      return null;
    }
    mount(
      <>
        <Matters />
        <Profile />
      </>,
      { id: 'user-1', email: 'asha@example.in' },
    );
    expect(await screen.findByText('Rao')).toBeTruthy();
    expect(profile).toEqual({
      id: 'user-1',
      email: 'asha@example.in',
      user: { id: 'user-1', email: 'asha@example.in' },
    });
  });

  it('keeps the active-matter projection while nothing in it changes', async () => {
    const seen: unknown[] = [];
    let notify: ((message: string) => void) | undefined;
    function Active() {
      seen.push(useActiveMatter());
      notify = useNotifications().showToast;
      return null;
    }
    mount(<Active />);
    await waitFor(() => expect(seen.at(-1)).toMatchObject({ id: 'matter-default', pinnedResearch: [] }));
    const before = seen.at(-1);
    act(() => notify!('Saved'));
    expect(seen.at(-1)).toBe(before);
  });
});

describe('the preview across a matter switch', () => {
  function Switcher() {
    const { switchMatter, activeMatterId } = useMatter() as unknown as {
      switchMatter: (id: string) => void;
      activeMatterId: string | null;
    };
    return (
      <button type="button" onClick={() => switchMatter(activeMatterId === 'a' ? 'b' : 'a')}>
        {activeMatterId ?? 'none'}
      </button>
    );
  }

  // A search hit of another matter switches first and opens its document as the switch renders.
  it.each([
    ['a document opened with no matter named', {}, 'open', true],
    ["the previous matter's document", { matterId: 'a' }, 'open', true],
    ['never a document opened for the matter switched to', { matterId: 'b' }, 'switch', false],
  ])('closes %s', async (_, owner, selectedAt, closed) => {
    repo.addMatter({ id: 'a', name: 'State v Rao', updatedAt: '2024-03-02' }, 1);
    repo.addMatter({ id: 'b', name: 'Mehta Contract', updatedAt: '2024-03-01' }, 1);
    const clearSelection = vi.fn();
    workspace.clearSelection = clearSelection;
    const selected = { id: 'd1', documentVersionId: 'v1', ...owner };
    if (selectedAt === 'open') workspace.selectedFile = selected;
    try {
      mount(<Switcher />);
      const button = await screen.findByRole('button', { name: 'a' });
      // Opening the workspace and its first matter is no switch.
      expect(clearSelection).not.toHaveBeenCalled();
      workspace.selectedFile = selected;
      fireEvent.click(button);
      await screen.findByRole('button', { name: 'b' });
      expect(clearSelection).toHaveBeenCalledTimes(closed ? 1 : 0);
    } finally {
      workspace.selectedFile = null;
    }
  });
});

describe('the matter health', () => {
  it('is recomputed once, 300 ms after a burst of document changes settles', async () => {
    const check = vi.fn((matter: { files: unknown[] }) => ({ score: matter.files.length, audit: [] }));
    const ports = { ...interimMatterPorts, loadIntegrityCheck: async () => check };
    let setFiles: ((files: Record<string, unknown>[]) => void) | undefined;
    function Files() {
      setFiles = useMatterProjection((state) => state.setFiles);
      return null;
    }
    render(
      <MatterProvider workstationServices={createWorkstationServices({ workspacePath: PATH })} ports={ports}>
        <Files />
      </MatterProvider>,
    );
    await waitFor(() => expect(check).toHaveBeenCalledTimes(1));
    vi.useFakeTimers();
    try {
      for (let count = 1; count <= 3; count += 1) {
        act(() => setFiles!(Array.from({ length: count }, (_, index) => ({ id: `d${index}` }))));
        await act(async () => vi.advanceTimersByTime(100));
      }
      expect(check).toHaveBeenCalledTimes(1);
      await act(async () => vi.advanceTimersByTime(300));
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(check).toHaveBeenCalledTimes(2));
    expect(check.mock.calls[1][0].files).toHaveLength(3);
  });
});

describe('the locked screen', () => {
  function failOpening() {
    repo.on('initialize_database', () => {
      throw {
        version: 1,
        code: 'NATIVE_COMMAND_FAILED',
        details: { message: 'RECOVERY_REQUIRED: The workspace key is not in the keychain' },
      };
    });
  }

  it('shows the failure with its two actions; Retry reloads', async () => {
    failOpening();
    const reload = vi.spyOn(pageReload, 'reload').mockImplementation(() => undefined);
    mount();
    expect(await screen.findByText('WORKSPACE LOCKED')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Pelmiran stopped before modifying your data' })).toBeTruthy();
    // The marker that tells the page to offer a way out is not for the lawyer to read.
    expect(screen.getByText('The workspace key is not in the keychain')).toBeTruthy();
    expect(screen.queryByText(/RECOVERY_REQUIRED/)).toBeNull();
    expect(screen.queryByText('Backups in this workspace folder')).toBeNull();
    expect(screen.queryByText('loading')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('imports the recovery key with its passphrase, shows a refusal and reloads on success', async () => {
    failOpening();
    const reload = vi.spyOn(pageReload, 'reload').mockImplementation(() => undefined);
    let answerImport: (() => unknown) | undefined;
    repo.on('plugin:dialog|open', () => '/home/asha/keys/Rao.pelmiran-recovery');
    repo.on('import_workspace_recovery_key', () => answerImport!());
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Import Recovery Key' }));
    expect(await screen.findByText('Rao.pelmiran-recovery')).toBeTruthy();
    const dialog = repo.calls.find((call) => call.command === 'plugin:dialog|open');
    expect(dialog?.args).toEqual({
      options: {
        multiple: false,
        directory: false,
        title: 'Select Pelmiran Recovery Key',
        filters: [{ name: 'Pelmiran Recovery Key', extensions: ['pelmiran-recovery'] }],
      },
    });
    const passphrase = screen.getByPlaceholderText('Enter recovery key passphrase');
    expect(document.activeElement).toBe(passphrase);
    const unlock = screen.getByRole('button', { name: 'Unlock Workspace' }) as HTMLButtonElement;
    expect(unlock.disabled).toBe(true);
    fireEvent.change(passphrase, { target: { value: 'correct horse' } });
    expect(unlock.disabled).toBe(false);

    answerImport = () => {
      throw { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'The recovery passphrase is wrong' } };
    };
    fireEvent.click(unlock);
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'The recovery passphrase is wrong');
    expect(reload).not.toHaveBeenCalled();

    let finish!: () => void;
    answerImport = () => new Promise<null>((done) => (finish = () => done(null)));
    fireEvent.click(screen.getByRole('button', { name: 'Unlock Workspace' }));
    expect(await screen.findByRole('button', { name: 'Unlocking...' })).toHaveProperty('disabled', true);
    finish();
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    const call = repo.calls.find((entry) => entry.command === 'import_workspace_recovery_key');
    expect(call?.args).toEqual({
      workspacePath: PATH,
      recoveryPath: '/home/asha/keys/Rao.pelmiran-recovery',
      passphrase: 'correct horse',
    });
  });

  describe('of an empty or damaged database', () => {
    const DAMAGED =
      'RECOVERY_REQUIRED: The workspace database is empty or damaged. Restore it from a backup (the newest is pelmiran-matter-backup-20261217-083500-000.db, 17 Dec 2026, 14:05) or move it aside to start afresh.';
    const newest = {
      name: 'pelmiran-matter-backup-20261217-083500-000.db',
      path: `${PATH}/pelmiran-matter-backup-20261217-083500-000.db`,
      createdAt: '2026-12-17T08:35:00+00:00',
      sizeBytes: 3 * 1024 * 1024,
    };
    const older = {
      ...newest,
      name: 'pelmiran-matter-backup-20261101-043000-000.db',
      path: `${PATH}/older.db`,
      createdAt: '2026-11-01T04:30:00+00:00',
      sizeBytes: 40960,
    };

    function failDamaged(backups: unknown) {
      repo.on('initialize_database', () => {
        throw { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: DAMAGED } };
      });
      repo.on('list_workspace_backups', () => backups);
    }

    it('lists the backups newest first and restores the chosen one with the recovery key', async () => {
      failDamaged({ backups: [newest, older] });
      const reload = vi.spyOn(pageReload, 'reload').mockImplementation(() => undefined);
      repo.on('plugin:dialog|open', () => '/home/asha/keys/Rao.pelmiran-recovery');
      repo.on('schedule_database_restore', () => null);
      mount();
      expect(await screen.findByText(DAMAGED.slice('RECOVERY_REQUIRED: '.length))).toBeTruthy();
      const rows = await screen.findAllByRole('listitem');
      expect(rows.map((row) => row.textContent)).toEqual([
        expect.stringContaining('Newest'),
        expect.stringContaining('pelmiran-matter-backup-20261101-043000-000.db · 40 KB'),
      ]);
      expect(rows[0].textContent).toContain('pelmiran-matter-backup-20261217-083500-000.db · 3.0 MB');
      // The recovery key alone would not bring the matters back.
      expect(screen.queryByRole('button', { name: 'Import Recovery Key' })).toBeNull();
      const restore = screen.getAllByRole('button', { name: /^Restore the backup of / });
      fireEvent.click(restore[1]);
      const passphrase = await screen.findByPlaceholderText('Enter recovery key passphrase');
      expect(screen.getByText(/Restoring the backup of/)).toBeTruthy();
      fireEvent.change(passphrase, { target: { value: 'correct horse' } });
      fireEvent.click(screen.getByRole('button', { name: 'Restore Backup' }));
      await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
      expect(repo.calls.find((call) => call.command === 'schedule_database_restore')?.args).toEqual({
        workspacePath: PATH,
        backupPath: `${PATH}/older.db`,
        recoveryPath: '/home/asha/keys/Rao.pelmiran-recovery',
        passphrase: 'correct horse',
      });
      expect(repo.calls.some((call) => call.command === 'import_workspace_recovery_key')).toBe(false);
    });

    it('shows a refused restore and goes back to the list', async () => {
      failDamaged({ backups: [newest] });
      const reload = vi.spyOn(pageReload, 'reload').mockImplementation(() => undefined);
      repo.on('plugin:dialog|open', () => '/k/Rao.pelmiran-recovery');
      repo.on('schedule_database_restore', () => {
        throw {
          version: 1,
          code: 'NATIVE_COMMAND_FAILED',
          details: { message: 'Recovery passphrase is incorrect or the file was modified' },
        };
      });
      mount();
      fireEvent.click(await screen.findByRole('button', { name: /^Restore the backup of / }));
      fireEvent.change(await screen.findByPlaceholderText('Enter recovery key passphrase'), {
        target: { value: 'wrong one' },
      });
      fireEvent.click(screen.getByRole('button', { name: 'Restore Backup' }));
      expect(await screen.findByRole('alert')).toHaveProperty(
        'textContent',
        'Recovery passphrase is incorrect or the file was modified',
      );
      expect(reload).not.toHaveBeenCalled();
      fireEvent.click(screen.getByRole('button', { name: 'Back' }));
      expect(await screen.findByRole('button', { name: /^Restore the backup of / })).toBeTruthy();
    });

    it.each([
      ['no backups', { backups: [] }, 'No backups were found in the workspace folder.'],
      [
        'a listing that fails',
        new Error('Workspace access has not been approved for this application session'),
        'Workspace access has not been approved for this application session',
      ],
    ])('with %s it says so in plain words', async (_label, answer, words) => {
      failDamaged(null);
      repo.on('list_workspace_backups', () => {
        if (answer instanceof Error) throw answer.message;
        return answer;
      });
      mount();
      expect(await screen.findByText(words)).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    });
  });

  it('goes back to the two actions, forgetting the chosen key', async () => {
    failOpening();
    repo.on('plugin:dialog|open', () => '/k/Rao.pelmiran-recovery');
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Import Recovery Key' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Back' }));
    expect(screen.getByRole('button', { name: 'Import Recovery Key' })).toBeTruthy();
    expect(screen.queryByText('Rao.pelmiran-recovery')).toBeNull();
  });
});
