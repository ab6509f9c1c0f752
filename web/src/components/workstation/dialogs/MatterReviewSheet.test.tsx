import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../test/host';
import { MatterProvider, useMatterProjection } from '../matter/MatterProvider';
import { createWorkstationServices } from '../composition/workstationServices';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';
import { createWorkstationPorts } from '../composition/workstationPorts';
import { mergeProposals, moveFile } from './MatterReviewSheet';
import { proposeMatters, type WorkspaceFile } from '../../../lib/workspaceClustering';

const PATH = '/home/asha/Cases';

vi.mock('../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;
let imported: { matterId: string; path: string }[];

const file = (relative: string) => ({
  path: `${PATH}/${relative}`,
  name: relative.slice(relative.lastIndexOf('/') + 1),
  extension: relative.slice(relative.lastIndexOf('.') + 1),
  size: 10,
  is_dir: false,
});
const FOLDER = [
  file('CRL.A 45/appeal.pdf'),
  file('CRL.A 45/orders/order.pdf'),
  file('Bail/application.pdf'),
  file('civil/Plaint.md'),
  file('State v Accused - Bail Application.txt'),
  file('notes.txt'),
];

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn', 'info'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  imported = [];
  repo.on('scan_directory_paginated', () => ({ entries: FOLDER, has_more: false }));
  repo.on('import_document', (args) => {
    const input = args.input as { matterId: string; sourcePath: string };
    imported.push({ matterId: input.matterId, path: input.sourcePath.slice(PATH.length + 1) });
    const revision = (repo.matterRevisions.get(input.matterId) ?? 0) + 1;
    repo.matterRevisions.set(input.matterId, revision);
    repo.list(input.matterId, 'documents').push({ id: `doc-${imported.length}`, name: input.sourcePath });
    return {
      documentId: `doc-${imported.length}`,
      documentVersionId: 'v',
      sourceHash: 'a'.repeat(64),
      custodyPath: 'c',
      revision,
      duplicate: false,
      jobId: null,
    };
  });
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

function Matters() {
  const names = useMatterProjection((state) => state.matters.map((matter) => matter.name).join(', '));
  return <p>matters: {names || 'none'}</p>;
}

async function openFolder() {
  const services = createWorkstationServices({ workspacePath: PATH });
  render(
    <MatterProvider workstationServices={services} ports={createWorkstationPorts(services)}>
      <Matters />
    </MatterProvider>,
  );
  return screen.findByRole('dialog', { name: 'Review the matters found in this folder' }, { timeout: 10_000 });
}

const card = (sheet: HTMLElement, name: string) => sheet.querySelector(`[data-proposal="${name}"]`) as HTMLElement;
const proposalNames = (sheet: HTMLElement) =>
  [...sheet.querySelectorAll('.ws-review-sheet__name')].map((input) => (input as HTMLInputElement).value);

describe('the review of the matters found in a folder', { timeout: 20_000 }, () => {
  it('proposes one matter per case folder and the loose top-level files as Unsorted, unticked', () => {
    const proposals = proposeMatters(
      FOLDER.map((entry) => ({ ...entry, relativePath: entry.path.slice(PATH.length + 1) }) as WorkspaceFile),
    );
    expect(proposals.map((p) => [p.name, p.create, p.files.length, p.reason])).toEqual([
      ['Bail', true, 1, 'All in the folder “Bail”.'],
      ['civil', true, 1, 'All in the folder “civil”.'],
      ['CRL.A 45', true, 2, 'All in the folder “CRL.A 45”.'],
      ['Unsorted', false, 2, 'Files at the top of the folder, in no case folder.'],
    ]);
    // Merging joins the files; moving to a new matter splits one off; an emptied proposal goes.
    const merged = mergeProposals(proposals, 'folder:bail', 'folder:crl.a 45');
    expect(merged.map((p) => [p.name, p.files.length])).toEqual([
      ['civil', 1],
      ['CRL.A 45', 3],
      ['Unsorted', 2],
    ]);
    const split = moveFile(merged, 'unsorted', 'notes.txt', '__new__');
    expect(split.map((p) => [p.name, p.files.length, p.create])).toEqual([
      ['civil', 1, true],
      ['CRL.A 45', 3, true],
      ['Unsorted', 1, false],
      ['notes', 1, true],
    ]);
    expect(
      moveFile(split, 'split:notes.txt', 'notes.txt', 'folder:civil').map((p) => [p.name, p.files.length]),
    ).toEqual([
      ['civil', 2],
      ['CRL.A 45', 3],
      ['Unsorted', 1],
    ]);
  });

  it('creates and copies nothing until Create matters; then the merged, renamed matters with their files', async () => {
    const sheet = await openFolder();
    expect(screen.getByText('matters: none')).toBeTruthy();
    expect(proposalNames(sheet)).toEqual(['Bail', 'civil', 'CRL.A 45', 'Unsorted']);
    expect(within(card(sheet, 'Unsorted')).getByText(/Files at the top of the folder/)).toBeTruthy();

    fireEvent.change(within(card(sheet, 'Bail')).getByLabelText('Merge “Bail” into'), {
      target: { value: 'folder:crl.a 45' },
    });
    fireEvent.change(within(card(sheet, 'CRL.A 45')).getByLabelText('Name of the matter'), {
      target: { value: 'State v. Rao' },
    });
    fireEvent.click(within(card(sheet, 'civil')).getByRole('checkbox'));
    expect(proposalNames(sheet)).toEqual(['civil', 'State v. Rao', 'Unsorted']);
    expect(sheet.querySelector('.ws-review-sheet__summary')!.textContent).toBe(
      '1 matter with 3 documents will be created.',
    );
    expect(repo.commands).toEqual([]);
    expect(imported).toEqual([]);

    fireEvent.click(within(sheet).getByRole('button', { name: 'Create matters' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(await screen.findByText('matters: State v. Rao')).toBeTruthy();
    expect(imported.map((entry) => entry.path)).toEqual([
      'CRL.A 45/appeal.pdf',
      'CRL.A 45/orders/order.pdf',
      'Bail/application.pdf',
    ]);
  });

  it('"Not now" sets the review aside: the one default matter, nothing copied', async () => {
    const sheet = await openFolder();
    fireEvent.click(within(sheet).getByRole('button', { name: 'Not now' }));
    expect(await screen.findByText('matters: Cases')).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(imported).toEqual([]);
  });
});
