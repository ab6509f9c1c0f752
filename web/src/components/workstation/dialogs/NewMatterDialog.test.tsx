import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../test/host';
import { MatterProvider, useMatterCommands, useMatterProjection } from '../matter/MatterProvider';
import { createWorkstationServices } from '../composition/workstationServices';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';
import { createWorkstationPorts } from '../composition/workstationPorts';

const PATH = '/home/asha/Cases';

vi.mock('../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;
let imported: { matterId: string; sourcePath: string; expectedRevision: number }[];

const entry = (relative: string, size = 2048) => ({
  path: `${PATH}/${relative}`,
  name: relative.slice(relative.lastIndexOf('/') + 1),
  extension: relative.slice(relative.lastIndexOf('.') + 1),
  size,
  is_dir: false,
});

function useFolder(entries: ReturnType<typeof entry>[]) {
  repo.on('scan_directory_paginated', () => ({ entries, has_more: false }));
}

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn', 'info'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' }, 2);
  imported = [];
  repo.on('import_document', (args) => {
    const input = args.input as { matterId: string; sourcePath: string; expectedRevision: number };
    imported.push({ matterId: input.matterId, sourcePath: input.sourcePath, expectedRevision: input.expectedRevision });
    const revision = (repo.matterRevisions.get(input.matterId) ?? 0) + 1;
    repo.matterRevisions.set(input.matterId, revision);
    return {
      documentId: `doc-${imported.length}`,
      documentVersionId: `ver-${imported.length}`,
      sourceHash: 'a'.repeat(64),
      custodyPath: `custody/${imported.length}`,
      revision,
      duplicate: false,
      jobId: null,
    };
  });
  useFolder([
    entry('criminal/FIR.pdf', 3174),
    entry('criminal/orders/order.pdf'),
    entry('criminal/orders/stay.pdf'),
    entry('notes.txt', 512),
    entry('ledger.xlsx'),
  ]);
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

function Opener() {
  const { createMatter } = useMatterCommands();
  const active = useMatterProjection(
    (state) => state.matters.find((matter) => matter.id === state.activeMatterId)?.name,
  );
  const loaded = useMatterProjection((state) => state.isLoaded);
  return (
    <div>
      <p>active: {loaded ? active : 'loading'}</p>
      <button type="button" onClick={() => void createMatter('New Case Matter', { court: 'Sessions Court' })}>
        New matter
      </button>
    </div>
  );
}

async function openDialog() {
  const services = createWorkstationServices({ workspacePath: PATH });
  render(
    <MatterProvider workstationServices={services} ports={createWorkstationPorts(services)}>
      <Opener />
    </MatterProvider>,
  );
  await screen.findByText('active: State v. Rao', undefined, { timeout: 10_000 });
  const opener = screen.getByRole('button', { name: 'New matter' });
  opener.focus();
  fireEvent.click(opener);
  return screen.findByRole('dialog', { name: 'Create New Case Matter' }, { timeout: 10_000 });
}

const box = (scope: HTMLElement, name: string) => within(scope).getByRole('checkbox', { name }) as HTMLInputElement;
const sentKinds = () => repo.commands.map((envelope) => (envelope.payload as { type: string }).type);

// The dialog renders over the real store: give a loaded machine time.
describe('the new-matter dialog', { timeout: 20_000 }, () => {
  it('shows the folder as a tree with every supported file ticked and every folder open', async () => {
    const dialog = await openDialog();
    expect(within(dialog).getByText('Name the matter and choose files to place in secure custody.')).toBeTruthy();
    const close = within(dialog).getByRole('button', { name: 'Close new matter dialog' });
    expect(close.textContent).toBe('x');
    const name = within(dialog).getByLabelText('Matter title / name') as HTMLInputElement;
    expect(name.value).toBe('New Case Matter');
    expect(name.placeholder).toMatch(/ v\. /);
    expect(within(dialog).getByRole('heading', { name: 'Case files for this matter' })).toBeTruthy();
    expect(within(dialog).getByText('4 supported files')).toBeTruthy();
    const tree = within(dialog).getByRole('tree', { name: 'Case files to attach' });
    // Folders first, then files, each by name; the PNG is not there.
    expect([...tree.querySelectorAll('.ws-file-tree__name')].map((node) => node.textContent)).toEqual([
      'criminal',
      'orders',
      'order.pdf',
      'stay.pdf',
      'FIR.pdf',
      'notes.txt',
    ]);
    expect(within(tree).getByText('3.1 KB')).toBeTruthy();
    // A file under 1 KB reads in bytes, never "0.5 KB" or "0.0 KB".
    expect(within(tree).getByText('512 B')).toBeTruthy();
    expect(within(tree).getAllByText('▰')).toHaveLength(2);
    expect(within(tree).getAllByText('▱')).toHaveLength(4);
    expect(
      within(tree)
        .getAllByRole('checkbox')
        .every((input) => (input as HTMLInputElement).checked),
    ).toBe(true);
    expect(within(dialog).getByRole('button', { name: 'Create & Attach Files' })).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: 'Cancel' })).toBeTruthy();
    // Focus went into the dialog.
    expect(dialog.contains(document.activeElement)).toBe(true);

    fireEvent.click(within(tree).getByRole('button', { name: 'Collapse orders' }));
    expect(within(tree).queryByText('stay.pdf')).toBeNull();
    expect(within(tree).getByRole('button', { name: 'Expand orders' }).textContent).toBe('▸');
  });

  it('ticks folders tri-state', async () => {
    const dialog = await openDialog();
    const tree = within(dialog).getByRole('tree');
    fireEvent.click(box(tree, 'order.pdf'));
    expect(box(tree, 'orders').indeterminate).toBe(true);
    expect(box(tree, 'orders').getAttribute('aria-checked')).toBe('mixed');
    expect(box(tree, 'criminal').indeterminate).toBe(true);
    // Not all selected: a tick selects them all.
    fireEvent.click(box(tree, 'criminal'));
    expect(box(tree, 'order.pdf').checked).toBe(true);
    expect(box(tree, 'criminal').checked).toBe(true);
    expect(box(tree, 'criminal').indeterminate).toBe(false);
    // All selected: a tick deselects them all.
    fireEvent.click(box(tree, 'criminal'));
    expect(['order.pdf', 'stay.pdf', 'FIR.pdf'].map((file) => box(tree, file).checked)).toEqual([false, false, false]);
    expect(box(tree, 'criminal').checked).toBe(false);
    expect(box(tree, 'criminal').indeterminate).toBe(false);
    fireEvent.click(box(tree, 'notes.txt'));
    expect(within(dialog).getByRole('button', { name: 'Create Matter' })).toBeTruthy();
  });

  it('creates the named matter with the ticked files only, makes it active and closes', async () => {
    const dialog = await openDialog();
    const tree = within(dialog).getByRole('tree');
    fireEvent.click(box(tree, 'orders'));
    fireEvent.change(within(dialog).getByLabelText('Matter title / name'), { target: { value: '  Ravi v. State  ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create & Attach Files' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(await screen.findByText('active: Ravi v. State')).toBeTruthy();
    const created = repo.commands.find((envelope) => (envelope.payload as { type: string }).type === 'matterCreate')!;
    expect(created.payload).toMatchObject({ name: 'Ravi v. State', court: 'Sessions Court' });
    const matterId = (created.payload as { id: string }).id;
    expect(imported).toEqual([
      { matterId, sourcePath: `${PATH}/criminal/FIR.pdf`, expectedRevision: 0 },
      { matterId, sourcePath: `${PATH}/notes.txt`, expectedRevision: 1 },
    ]);
  });

  it('leaves files another matter holds unticked, and asks before attaching one', async () => {
    repo.list('matter-rao', 'documents').push({ id: 'doc-rao', name: 'FIR.pdf' });
    const dialog = await openDialog();
    const tree = within(dialog).getByRole('tree');
    expect(box(tree, 'FIR.pdf').checked).toBe(false);
    expect(within(tree).getByText('Already in “State v. Rao”')).toBeTruthy();
    expect(['order.pdf', 'stay.pdf', 'notes.txt'].map((file) => box(tree, file).checked)).toEqual([true, true, true]);

    fireEvent.click(box(tree, 'FIR.pdf'));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create & Attach Files' }));
    expect(within(dialog).getByRole('alert').textContent).toMatch(/“criminal\/FIR\.pdf” is already in “State v\. Rao”/);
    expect(sentKinds()).not.toContain('matterCreate');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Attach Anyway' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(imported.map((entry) => entry.sourcePath.slice(PATH.length + 1))).toEqual([
      'criminal/FIR.pdf',
      'criminal/orders/order.pdf',
      'criminal/orders/stay.pdf',
      'notes.txt',
    ]);
  });

  it('without files offers a blank matter named "Untitled Matter" when the name is empty', async () => {
    useFolder([entry('ledger.xlsx')]);
    const dialog = await openDialog();
    expect(within(dialog).getByText('No supported files detected in the connected workspace folder.')).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText('Matter title / name'), { target: { value: '   ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create Matter' }));
    expect(await screen.findByText('active: Untitled Matter')).toBeTruthy();
    expect(imported).toEqual([]);
  });

  it.each<[string, (dialog: HTMLElement) => void]>([
    ['Cancel', (dialog) => fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }))],
    [
      'the close button',
      (dialog) => fireEvent.click(within(dialog).getByRole('button', { name: 'Close new matter dialog' })),
    ],
    ['Escape', (dialog) => fireEvent.keyDown(dialog, { key: 'Escape' })],
    ['the backdrop', (dialog) => fireEvent.pointerDown(dialog.parentElement!)],
  ])('closes on %s without creating anything, focus back on the opener', async (_way, closeIt) => {
    const dialog = await openDialog();
    // A press inside the dialog is no backdrop press.
    fireEvent.pointerDown(dialog);
    expect(screen.getByRole('dialog')).toBeTruthy();
    closeIt(dialog);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sentKinds()).not.toContain('matterCreate');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'New matter' }));
  });
});
