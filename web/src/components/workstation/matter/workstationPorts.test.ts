import { removeHost } from '../../../test/host';
import { createCommandSet } from './commands';
import { createWorkstationServices } from '../composition/workstationServices';
import { MatterSession } from './session';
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
  it('turn an empty workspace into the matters of its cases; Sync adds nothing', async () => {
    const services = createWorkstationServices({ workspacePath: PATH });
    const session = new MatterSession(services, createWorkstationPorts(services));
    session.env = { isDesktopMode: true, workspacePath: PATH };
    await session.open();
    expect(session.state.matters.map((matter) => matter.name)).toEqual(['criminal', 'State v Accused']);
    expect(imports).toEqual(['criminal/FIR.pdf', 'State v Accused - Bail Application.pdf']);
    const revision = session.state.workspaceRevision;
    expect(revision).toBe(2);

    await createCommandSet(session).syncWorkspace();
    expect(session.state.matters).toHaveLength(2);
    expect(imports).toHaveLength(2);
    expect(session.state.workspaceRevision).toBe(revision);
    expect(session.state.toast).toEqual({ message: 'Workspace sorted: 2 matters', type: 'success' });
  });

  it('load the integrity score on first use', async () => {
    const services = createWorkstationServices({ workspacePath: PATH });
    const check = await createWorkstationPorts(services).loadIntegrityCheck!();
    expect(await check({ name: 'x' } as never)).toMatchObject({ score: 55 });
  });
});
