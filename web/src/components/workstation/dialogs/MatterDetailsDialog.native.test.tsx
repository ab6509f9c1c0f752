// The matter details against the real native side: the dialog inside the real store, its
// commands sent through the headless command runner to an encrypted workspace. What the native
// side refuses (a status or outcome it does not keep) shows up here, where the fake repository
// would take anything.
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { initializeDb, invokeNative } from '../../../lib/desktopBridge';
import { installHost, removeHost } from '../../../test/host';
import { RUNNER, Runner } from '../../../test/repositoryRunner';
import { fixtureClients } from '../../../test/commandFixtures';
import { createWorkstationServices } from '../composition/workstationServices';
import { MatterDetailsDialog } from './MatterDetailsDialog';
import { MatterProvider, useMatterProjection } from '../matter/MatterProvider';

const workspace = vi.hoisted(() => ({ path: '' }));
vi.mock('../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: workspace.path }),
}));

describe.skipIf(!existsSync(RUNNER))('the matter details on the native side', { timeout: 60_000 }, () => {
  let temp = '';
  let runner: Runner;

  beforeAll(async () => {
    for (const level of ['debug', 'error', 'warn'] as const)
      vi.spyOn(console, level).mockImplementation(() => undefined);
    temp = mkdtempSync(join(tmpdir(), 'pelmiran-details-'));
    mkdirSync(join(temp, 'ws'));
    workspace.path = realpathSync(join(temp, 'ws'));
    runner = new Runner(temp);
    installHost(async (command, args) => {
      const answer = await runner.call(command, args);
      if ('error' in answer) throw answer.error;
      return answer.ok;
    });
    await invokeNative('allow_workspace_path', { path: workspace.path });
    expect(await initializeDb(workspace.path)).toEqual({ ok: true });
    // Starting the runner and creating an encrypted workspace can take a while on a loaded
    // machine; this bounds a hang, it times nothing.
  }, 60_000);

  afterAll(() => {
    runner?.close();
    removeHost();
    vi.restoreAllMocks();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  function ActiveMatterDetails({ onClose }: { onClose: () => void }) {
    const id = useMatterProjection((state) => state.activeMatterId);
    const loaded = useMatterProjection((state) => state.isLoaded);
    return loaded && id ? <MatterDetailsDialog matterId={id} onClose={onClose} /> : null;
  }

  const stored = async () => {
    const list = await fixtureClients(workspace.path).matters.list();
    return (list.items ?? []) as {
      name: string;
      status: string;
      outcome: string;
      court: string;
      firNumber: string;
      archivedAt: string | null;
    }[];
  };

  it('saves the details, archives, restores and deletes, each accepted by the native side', async () => {
    const onClose = vi.fn<() => void>();
    const { unmount } = render(
      <MatterProvider workstationServices={createWorkstationServices({ workspacePath: workspace.path })}>
        <ActiveMatterDetails onClose={onClose} />
      </MatterProvider>,
    );
    const dialog = () => screen.getByRole('dialog', { name: 'Matter details' });
    const field = (name: string) => within(dialog()).getByLabelText(name) as HTMLInputElement & HTMLSelectElement;
    const press = (name: string) => fireEvent.click(within(dialog()).getByRole('button', { name }));
    await waitFor(() => expect(dialog()).toBeTruthy(), { timeout: 30_000 });

    // Every status and outcome the form offers is one the workspace keeps.
    const offered = (name: string) => [...field(name).options].map((option) => option.value);
    expect(offered('Status')).toEqual(['Active', 'Pending', 'Disposed']);
    expect(offered('Outcome')).toEqual(['None', 'Won', 'Lost', 'Settled', 'Withdrawn']);
    fireEvent.change(field('Name'), { target: { value: 'State v. Rao' } });
    fireEvent.change(field('Court'), { target: { value: 'Sessions Court, Pune' } });
    fireEvent.change(field('FIR number'), { target: { value: '112/2024' } });
    fireEvent.change(field('Status'), { target: { value: 'Pending' } });
    fireEvent.change(field('Outcome'), { target: { value: 'Settled' } });
    press('Save');
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1), { timeout: 20_000 });
    expect(await stored()).toEqual([
      expect.objectContaining({
        name: 'State v. Rao',
        court: 'Sessions Court, Pune',
        firNumber: '112/2024',
        status: 'Pending',
        outcome: 'Settled',
        archivedAt: null,
      }),
    ]);

    press('Archive');
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(2), { timeout: 20_000 });
    const archived = (await stored())[0];
    expect(archived).toMatchObject({ status: 'Pending', outcome: 'Settled', court: 'Sessions Court, Pune' });
    expect(archived.archivedAt).toEqual(expect.any(String));
    expect(within(dialog()).getByText(/This matter is archived/)).toBeTruthy();
    expect(within(dialog()).queryByRole('alert')).toBeNull();

    press('Restore');
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(3), { timeout: 20_000 });
    expect((await stored())[0]).toMatchObject({ name: 'State v. Rao', status: 'Pending', archivedAt: null });

    press('Delete matter…');
    // The workspace is asked first whether the matter keeps records that refuse its deletion.
    const confirm = within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete matter' });
    await waitFor(() => expect(confirm.hasAttribute('disabled')).toBe(false), { timeout: 20_000 });
    fireEvent.click(confirm);
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(4), { timeout: 20_000 });
    // The last matter gone, the store makes an empty one in its place.
    await waitFor(async () => expect((await stored()).map((matter) => matter.name)).toEqual(['New Matter']));
    unmount();
  });
});
