import { removeHost } from '../../../test/host';
import { createCommandSet } from '../matter/commands';
import { createWorkstationServices } from './workstationServices';
import { MatterSession } from '../matter/session';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';
import { createWorkstationPorts } from './workstationPorts';

const PATH = '/home/asha/Cases';
let repo: FakeRepository;
let imports: string[];

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn', 'info'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  repo = installFakeRepository();
  imports = [];
  repo.on('scan_directory_paginated', () => ({
    entries: [
      { path: `${PATH}/criminal`, name: 'criminal', extension: '', size: 0, is_dir: true },
      { path: `${PATH}/criminal/FIR.pdf`, name: 'FIR.pdf', extension: 'pdf', size: 10, is_dir: false },
      {
        path: `${PATH}/State v Accused - Bail Application.pdf`,
        name: 'State v Accused - Bail Application.pdf',
        extension: 'pdf',
        size: 10,
        is_dir: false,
      },
      { path: `${PATH}/node_modules/x.pdf`, name: 'x.pdf', extension: 'pdf', size: 10, is_dir: false },
      { path: `${PATH}/.hidden.txt`, name: '.hidden.txt', extension: 'txt', size: 10, is_dir: false },
    ],
    has_more: false,
  }));
  repo.on('import_document', (args) => {
    const input = args.input as { matterId: string; sourcePath: string };
    imports.push(input.sourcePath.slice(PATH.length + 1));
    const revision = (repo.matterRevisions.get(input.matterId) ?? 0) + 1;
    repo.matterRevisions.set(input.matterId, revision);
    repo
      .list(input.matterId, 'documents')
      .push({ id: `doc-${imports.length}`, name: input.sourcePath.slice(input.sourcePath.lastIndexOf('/') + 1) });
    return {
      documentId: `doc-${imports.length}`,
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

describe('the workstation ports', () => {
  it('turn an empty workspace into the matters the lawyer confirmed, copying nothing before; Sync adds nothing', async () => {
    const services = createWorkstationServices({ workspacePath: PATH });
    const session = new MatterSession(services, createWorkstationPorts(services));
    session.env = { isDesktopMode: true, workspacePath: PATH };
    await session.open();
    // The suggestions wait: no matter, no import.
    const review = session.state.review!;
    expect(review.fromSync).toBe(false);
    expect(review.proposals.map(({ name, create, files }) => [name, create, files.map((f) => f.relativePath)])).toEqual(
      [
        ['criminal', true, ['criminal/FIR.pdf']],
        ['Unsorted', false, ['State v Accused - Bail Application.pdf']],
      ],
    );
    expect(session.state.matters).toEqual([]);
    expect(imports).toEqual([]);
    expect(repo.commands).toEqual([]);

    const commands = createCommandSet(session);
    const [criminal, unsorted] = review.proposals;
    expect(await commands.confirmReview([criminal, { ...unsorted, name: 'State v Accused', create: true }])).toBe(true);
    expect(session.state.review).toBeNull();
    expect(session.state.matters.map((matter) => matter.name).sort()).toEqual(['State v Accused', 'criminal']);
    expect(imports).toEqual(['criminal/FIR.pdf', 'State v Accused - Bail Application.pdf']);
    const revision = session.state.workspaceRevision;
    expect(revision).toBe(2);

    await commands.syncWorkspace();
    expect(session.state.review).toBeNull();
    expect(session.state.matters).toHaveLength(2);
    expect(imports).toHaveLength(2);
    expect(session.state.workspaceRevision).toBe(revision);
    expect(session.state.toast).toEqual({
      message: 'Every document in the workspace folder is already in a matter.',
      type: 'info',
    });
  });

  it('set the review aside with "Not now": the one default matter, nothing copied; Sync offers only unassigned files', async () => {
    const services = createWorkstationServices({ workspacePath: PATH });
    const session = new MatterSession(services, createWorkstationPorts(services));
    session.env = { isDesktopMode: true, workspacePath: PATH };
    await session.open();
    const commands = createCommandSet(session);
    await commands.dismissReview();
    expect(session.state.review).toBeNull();
    expect(session.state.matters.map((matter) => matter.id)).toEqual(['matter-default']);
    expect(imports).toEqual([]);

    await commands.syncWorkspace();
    const proposals = session.state.review!.proposals;
    expect(session.state.review!.fromSync).toBe(true);
    expect(await commands.confirmReview([proposals[0]])).toBe(true);
    expect(imports).toEqual(['criminal/FIR.pdf']);
    // The file now held is not offered again.
    await commands.syncWorkspace();
    expect(session.state.review!.proposals.flatMap((p) => p.files.map((f) => f.relativePath))).toEqual([
      'State v Accused - Bail Application.pdf',
    ]);
  });

  it('load the integrity score on first use', async () => {
    const services = createWorkstationServices({ workspacePath: PATH });
    const check = await createWorkstationPorts(services).loadIntegrityCheck!();
    expect(await check({ name: 'x' } as never)).toMatchObject({ score: 55 });
  });
});
