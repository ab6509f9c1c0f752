import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';

import { removeHost } from '../../test/host';
import { installFakeRepository, type FakeRepository } from '../../test/matterRepository';
import { resetDoubles, workspaceDouble } from '../../test/shellDoubles';
import WorkstationEntry from './WorkstationEntry';

vi.mock('../../lib/auth/AuthProvider', async () => (await import('../../test/shellDoubles')).fakeAuthModule);
vi.mock('./matter/WorkspaceProvider', async () => (await import('../../test/shellDoubles')).fakeWorkspaceModule);

// The whole store and the shell's lazy modules mount in each case; the first case also pays for
// transforming them and the AI services, which on a loaded machine takes more than 5 s.
configure({ asyncUtilTimeout: 15_000 });
vi.setConfig({ testTimeout: 30_000 });

let repo: FakeRepository;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  resetDoubles();
  workspaceDouble.set({ workspacePath: '/home/asha/Cases' });
  repo = installFakeRepository();
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('the workstation entry: the composition root with the shell', () => {
  it('opens another folder over new services and keeps the toast on screen', async () => {
    repo.addMatter({ id: 'a', name: 'State v. Rao' });
    render(<WorkstationEntry />);
    await screen.findByRole('button', { name: 'State v. Rao' });
    const { openFileDialog, setWorkspace } = workspaceDouble.get();
    vi.mocked(openFileDialog).mockResolvedValueOnce({ ok: true, data: '/home/asha/Other' });
    vi.mocked(setWorkspace).mockImplementationOnce(async (path) => {
      act(() => workspaceDouble.set({ workspacePath: path }));
      return true;
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Open Case Folder' }));
    await screen.findByText('Workspace folder set to: Other');
    // The path changed in the same step: the new services are in place and the toast stayed.
    // (Checked at once: the toast leaves on its own after three seconds.)
    expect(workspaceDouble.get().workspacePath).toBe('/home/asha/Other');
    expect(screen.getByText('Workspace folder set to: Other')).toBeTruthy();
    await waitFor(() =>
      expect(
        repo.calls.some(
          (call) => call.command === 'initialize_database' && call.args.workspacePath === '/home/asha/Other',
        ),
      ).toBe(true),
    );
  });

  it('tells a host without the repository query command apart from a locked workspace', async () => {
    repo.on('workspaceIdentity', () => {
      throw 'Command execute_repository_query not found';
    });
    render(<WorkstationEntry />);
    // The overview and the matter list both say so.
    expect((await screen.findAllByText('Matter data is not available in this version')).length).toBeGreaterThan(0);
    expect(screen.queryByText('WORKSPACE LOCKED')).toBeNull();
  });
});
