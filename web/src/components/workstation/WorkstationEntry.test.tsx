import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { removeHost } from '../../lib/desktop/testHost';
import { installFakeRepository, type FakeRepository } from './matter/testRepository';
import WorkstationEntry from './WorkstationEntry';

const workspace = {
  isDesktopMode: true,
  workspacePath: '/home/asha/Cases' as string | null,
  fileTree: [] as unknown[],
  error: null,
  isScanning: false,
  openFileDialog: vi.fn(),
  setWorkspace: vi.fn(),
};

vi.mock('./WorkspaceProvider', () => ({ useWorkspace: () => workspace }));
vi.mock('../../lib/auth/AuthProvider', () => ({ useAuth: () => ({ user: null }) }));

let repo: FakeRepository;

beforeEach(() => {
  for (const level of ['error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  workspace.workspacePath = '/home/asha/Cases';
  repo = installFakeRepository();
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('the interim frame over the matter store', () => {
  it('lists the matters with the active one marked, and switches on a click', async () => {
    repo.addMatter({ id: 'a', name: 'State v. Rao' });
    repo.addMatter({ id: 'b', name: 'State v. Iyer' });
    render(<WorkstationEntry />);
    const first = await screen.findByRole('button', { name: 'State v. Rao' });
    const second = screen.getByRole('button', { name: 'State v. Iyer' });
    expect(first.getAttribute('aria-current')).toBe('true');
    expect(second.getAttribute('aria-current')).toBeNull();
    fireEvent.click(second);
    expect(second.getAttribute('aria-current')).toBe('true');
    await waitFor(() => expect(repo.calls.some((call) => JSON.stringify(call.args).includes('"matterId":"b"'))).toBe(true));
  });

  it("draws the store's toast in its viewport", async () => {
    workspace.openFileDialog.mockRejectedValueOnce(new Error('dialog failed'));
    workspace.openFileDialog.mockResolvedValueOnce({ ok: true, data: '/home/asha/Other' });
    workspace.setWorkspace.mockResolvedValueOnce(true);
    render(<WorkstationEntry />);
    await screen.findByRole('button', { name: 'Cases' });
    fireEvent.click(screen.getByRole('button', { name: 'Open Case Folder' }));
    const failure = await screen.findByText('Error importing folder: dialog failed');
    expect(failure.className).toBe('qx-toast qx-toast--danger');
    expect(failure.getAttribute('role')).toBe('status');
    fireEvent.click(screen.getByRole('button', { name: 'Open Case Folder' }));
    const success = await screen.findByText('Workspace folder set to: Other');
    expect(success.className).toBe('qx-toast qx-toast--success');
    // One toast at a time: the newer replaced the older.
    expect(screen.queryByText('Error importing folder: dialog failed')).toBeNull();
  });

  it('opens another folder over new services and keeps the toast on screen', async () => {
    const view = render(<WorkstationEntry />);
    await screen.findByRole('button', { name: 'Cases' });
    workspace.openFileDialog.mockResolvedValueOnce({ ok: true, data: '/home/asha/Other' });
    workspace.setWorkspace.mockImplementationOnce(async (path: string) => {
      workspace.workspacePath = path;
      return true;
    });
    fireEvent.click(screen.getByRole('button', { name: 'Open Case Folder' }));
    await screen.findByText('Workspace folder set to: Other');
    view.rerender(<WorkstationEntry />);
    expect(await screen.findByRole('heading', { name: 'Other' })).toBeTruthy();
    await waitFor(() =>
      expect(repo.calls.some((call) => call.command === 'initialize_database' && call.args.workspacePath === '/home/asha/Other')).toBe(true),
    );
    expect(screen.getByText('Workspace folder set to: Other')).toBeTruthy();
    await screen.findByRole('button', { name: 'Cases' });
  });

  it('tells a host without the repository query command apart from a locked workspace', async () => {
    repo.on('workspaceIdentity', () => {
      throw 'Command execute_repository_query not found';
    });
    render(<WorkstationEntry />);
    expect(await screen.findByText('Matter data is not available in this version')).toBeTruthy();
    expect(screen.queryByText('WORKSPACE LOCKED')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Cases' })).toBeTruthy();
  });

  it('builds no store without a case folder', async () => {
    workspace.workspacePath = null;
    render(<WorkstationEntry />);
    expect(screen.getByRole('heading', { name: 'No case folder open' })).toBeTruthy();
    expect(screen.queryByLabelText('Matters')).toBeNull();
    expect(repo.calls).toHaveLength(0);
  });
});
