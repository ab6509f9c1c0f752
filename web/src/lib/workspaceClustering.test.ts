import { afterEach, describe, expect, it, vi } from 'vitest';

import { installHost, removeHost } from '../test/host';
import { RepositoryFailure } from './repository';
import {
  buildCaseFileTree,
  caseNameForFile,
  clusterWorkspaceFiles,
  isSupportedWorkspaceFile,
  processWorkspace,
  scanWorkspaceFiles,
  type ClusteringServices,
  type WorkspaceFile,
} from './workspaceClustering';

const ROOT = '/cases/Sharma Chambers';

function file(relativePath: string, size = 2048): WorkspaceFile {
  const name = relativePath.slice(relativePath.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return {
    path: `${ROOT}/${relativePath}`,
    name,
    extension: dot >= 0 ? name.slice(dot + 1) : '',
    size,
    is_dir: false,
    relativePath,
  };
}

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('supported files', () => {
  it.each([
    ['criminal/FIR.pdf', true],
    ['Order.PDF', true],
    ['notes.txt', true],
    ['brief.md', true],
    ['ledger.csv', true],
    ['letter.rtf', true],
    ['plaint.docx', true],
    ['order.odt', true],
    ['old-plaint.doc', true],
    ['photo.png', true],
    ['scan.TIFF', true],
    ['ledger.xlsx', false],
    ['veyrun_matter.db', false],
    ['VEYRUN_MATTER.DB-wal', false],
    ['veyrun_matter.db-shm', false],
    ['.hidden.pdf', false],
    ['node_modules/pkg/readme.md', false],
    ['Case/Node_Modules/x.pdf', false],
    ['.pelmiran/custody/a.pdf', false],
    ['.git/notes.txt', false],
    ['drafts/.cache/old.pdf', false],
    ['build/report.pdf', false],
    ['README', false],
  ])('%s → %s', (relativePath, supported) => {
    expect(isSupportedWorkspaceFile(file(relativePath))).toBe(supported);
  });

  it('refuses directories and reads the extension off the name when none is given', () => {
    expect(isSupportedWorkspaceFile({ ...file('a.pdf'), is_dir: true })).toBe(false);
    expect(isSupportedWorkspaceFile({ path: '/x/Petition.DOCX', name: 'Petition.DOCX', is_dir: false })).toBe(true);
    expect(isSupportedWorkspaceFile({ path: 'C:\\Case\\.venv\\a.pdf', is_dir: false })).toBe(false);
  });
});

describe('case names', () => {
  it.each([
    ['criminal/whatever it is.pdf', 'criminal'],
    ['State v Accused - Bail Application.pdf', 'State v Accused'],
    ['WP 1234-2024 (Order).docx', 'WP 1234'],
    ['crl.a 45 of 2023 judgment.pdf', 'CRL.A 45'],
    ['State v Accused bail order.pdf', 'State v Accused'],
    ['notes.txt', 'Sharma Chambers'],
    ['Ramesh Kumar | Rejoinder.pdf', 'Ramesh Kumar'],
    ['Ravi vs Union of India – notice.pdf', 'Ravi vs Union of India'],
    // A parenthesised case number is no split point for a bare title of a document kind.
    ['WP(C) 1234 of 2024 order.pdf', 'WP(C) 1234'],
    ['SLP(C) 55-2023 (Order).pdf', 'SLP(C) 55-2023'],
    ['CS(OS) 301 written statement.docx', 'CS(OS) 301'],
    ['IA (Stay Application).pdf', 'Sharma Chambers'],
  ])('%s → %s', (relativePath, expected) => {
    expect(caseNameForFile(file(relativePath), 'Sharma Chambers')).toBe(expected);
  });

  it('clusters in the order first met, by name without letter case, with the folder as fallback', () => {
    const clusters = clusterWorkspaceFiles(
      [
        file('notes.txt'),
        file('Criminal/a.pdf'),
        file('State v Accused - Bail Application.pdf'),
        file('criminal/b.pdf'),
        file('state v accused bail order.pdf'),
        { ...file('lost.pdf'), path: '', relativePath: '' },
      ],
      ROOT,
    );
    expect(clusters.map((cluster) => [cluster.name, cluster.files.map((f) => f.name)])).toEqual([
      ['Sharma Chambers', ['notes.txt']],
      ['Criminal', ['a.pdf', 'b.pdf']],
      ['State v Accused', ['State v Accused - Bail Application.pdf', 'state v accused bail order.pdf']],
    ]);
    expect(clusterWorkspaceFiles([file('notes.txt')], '')[0].name).toBe('General Case Files');
  });
});

describe('folder scan', () => {
  it('reads one page of 2,000 entries with paths below the folder, and nothing on failure', async () => {
    const host = installHost((command, args) => {
      expect(command).toBe('scan_directory_paginated');
      expect(args).toEqual({ path: ROOT, cursor: 0, pageSize: 2000 });
      return {
        entries: [
          { path: `${ROOT}/criminal`, name: 'criminal', extension: '', size: 0, is_dir: true },
          {
            path: `${ROOT.toUpperCase()}/criminal/FIR.pdf`,
            name: 'FIR.pdf',
            extension: 'pdf',
            size: 10,
            is_dir: false,
          },
          { path: '/elsewhere/x.txt', name: 'x.txt', extension: 'txt', size: 1, is_dir: false },
        ],
        has_more: true,
      };
    });
    const files = await scanWorkspaceFiles(ROOT);
    expect(files.map((entry) => entry.relativePath)).toEqual(['criminal/FIR.pdf', 'x.txt']);
    expect(host.invoke).toHaveBeenCalledTimes(1);

    installHost(() => {
      throw 'Permission denied';
    });
    expect(await scanWorkspaceFiles(ROOT)).toEqual([]);
  });
});

// Stand-in clients over a small in-memory workspace.
function standIn(options: { custody?: boolean } = {}) {
  let workspaceRevision = 3;
  const matters: { id: string; name: string; revision: number }[] = [];
  const docs = new Map<string, { name: string; path: string }[]>();
  const log: string[] = [];
  const failures = {
    create: [] as ((name: string) => unknown)[],
    importing: new Set<string>(),
  };
  const services: ClusteringServices = {
    matters: {
      list: vi.fn(async () => ({ revision: workspaceRevision, items: matters.map((m) => ({ ...m })) })),
      create: vi.fn(async (_workspaceId, revision, fields) => {
        const failure = failures.create.shift()?.(String(fields.name));
        if (failure) throw failure;
        if (revision !== workspaceRevision) {
          throw new RepositoryFailure({ code: 'REVISION_CONFLICT', current_revision: workspaceRevision });
        }
        workspaceRevision += 1;
        const matter = { id: String(fields.id), name: String(fields.name), revision: 0 };
        matters.push(matter);
        log.push(`create ${matter.name} @${revision}`);
        return {
          matter: { ...matter },
          receipt: { commandId: 'c', revision: workspaceRevision, event: {} as never, data: null },
        };
      }),
    },
    documents: {
      supportsSecureCustody: options.custody ?? true,
      list: vi.fn(async (matterId: string) => {
        const matter = matters.find((m) => m.id === matterId)!;
        return { revision: matter.revision, items: (docs.get(matterId) ?? []).map((d) => ({ ...d })) };
      }),
      import: vi.fn(async (matterId: string, sourcePath: string, expected: number) => {
        const matter = matters.find((m) => m.id === matterId)!;
        if (failures.importing.has(sourcePath)) {
          failures.importing.delete(sourcePath);
          matter.revision += 1; // a partial write elsewhere moved the revision
          throw new Error('disk full');
        }
        if (expected !== matter.revision) throw new RepositoryFailure({ code: 'REVISION_CONFLICT' });
        matter.revision += 1;
        const name = sourcePath.slice(sourcePath.lastIndexOf('/') + 1);
        docs.set(matterId, [...(docs.get(matterId) ?? []), { name, path: sourcePath }]);
        log.push(`import ${sourcePath.slice(ROOT.length + 1)} @${expected}`);
        return { revision: matter.revision };
      }),
    },
  };
  return { services, matters, docs, log, failures, revision: () => workspaceRevision };
}

const FOLDER = [
  file('criminal/FIR.pdf'),
  file('criminal/orders/order.pdf'),
  file('criminal/bail/order.pdf'),
  file('State v Accused - Bail Application.pdf'),
  file('notes.txt'),
];

describe('processWorkspace', () => {
  it('creates a matter per case and imports its documents one after another, then adds nothing the second time', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const world = standIn();
    const first = await processWorkspace(FOLDER, world.services, 'ws-1', 1, ROOT);
    expect(world.log).toEqual([
      'create criminal @3',
      'import criminal/FIR.pdf @0',
      // Same name, other folder of the case: taken in as well.
      'import criminal/orders/order.pdf @1',
      'import criminal/bail/order.pdf @2',
      'create State v Accused @4',
      'import State v Accused - Bail Application.pdf @0',
      'create Sharma Chambers @5',
      'import notes.txt @0',
    ]);
    expect(first.revision).toBe(6);
    expect(first.matters.map((m) => [m.name, m.revision])).toEqual([
      ['criminal', 3],
      ['State v Accused', 1],
      ['Sharma Chambers', 1],
    ]);

    world.log.length = 0;
    const second = await processWorkspace(FOLDER, world.services, 'ws-1', 0, ROOT);
    expect(world.log).toEqual([]);
    expect(world.matters).toHaveLength(3);
    expect(second.revision).toBe(6);
    expect(second.matters.map((m) => m.id)).toEqual(first.matters.map((m) => m.id));
    // Every skipped file is logged with its relative path.
    expect(vi.mocked(console.info).mock.calls.flat().join('\n')).toContain('criminal/bail/order.pdf');
  });

  it('skips a cluster whose creation fails, goes on after a failed import with a fresh revision, and retries a conflict once', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const world = standIn();
    world.failures.create.push(() => new Error('refused'));
    world.failures.importing.add(`${ROOT}/State v Accused - Bail Application.pdf`);
    const result = await processWorkspace(
      [...FOLDER, file('State v Accused bail order.pdf')],
      world.services,
      'ws-1',
      3,
      ROOT,
    );
    expect(result.matters.map((m) => m.name)).toEqual(['State v Accused', 'Sharma Chambers']);
    expect(world.log).toEqual([
      'create State v Accused @3',
      // The failed import moved the revision to 1; the documents list gave it back.
      'import State v Accused bail order.pdf @1',
      'create Sharma Chambers @4',
      'import notes.txt @0',
    ]);
    expect(errors.mock.calls.map((call) => call[0])).toEqual([
      'Failed to create matter for cluster',
      'Failed to import',
    ]);

    // Another writer raised the workspace revision after the list was read.
    const stale = standIn();
    let raced = false;
    stale.failures.create.push(() => {
      if (!raced) {
        raced = true;
        return new RepositoryFailure({ code: 'REVISION_CONFLICT', current_revision: 9 });
      }
      return undefined;
    });
    const retried = await processWorkspace(
      [file('notes.txt'), file('criminal/FIR.pdf')],
      stale.services,
      'ws-1',
      3,
      ROOT,
    );
    expect(retried.matters.map((m) => m.name)).toEqual(['Sharma Chambers', 'criminal']);
    expect(stale.services.matters.list).toHaveBeenCalledTimes(2);
  });

  it('uses a matter the conflict revealed instead of creating a second of that name', async () => {
    const world = standIn();
    world.failures.create.push((name) => {
      world.matters.push({ id: 'matter-other', name, revision: 0 });
      return new RepositoryFailure({ code: 'REVISION_CONFLICT' });
    });
    const result = await processWorkspace([file('notes.txt')], world.services, 'ws-1', 3, ROOT);
    expect(result.matters.map((m) => m.id)).toEqual(['matter-other']);
    expect(world.matters).toHaveLength(1);
    expect(world.log).toEqual(['import notes.txt @0']);
  });

  it('creates matters without importing when the client has no custody', async () => {
    const world = standIn({ custody: false });
    await processWorkspace(FOLDER, world.services, 'ws-1', 3, ROOT);
    expect(world.services.documents.import).not.toHaveBeenCalled();
    expect(world.matters.map((m) => m.name)).toEqual(['criminal', 'State v Accused', 'Sharma Chambers']);
  });
});

describe('case file tree', () => {
  it('holds the supported files, folders before files, each by name', () => {
    const tree = buildCaseFileTree([
      file('zeta.pdf'),
      file('Beta.pdf'),
      file('criminal/orders/b.pdf'),
      file('criminal/a.pdf'),
      file('alpha.txt', 512),
      file('criminal/photo.png'),
      file('criminal/ledger.xlsx'),
      file('node_modules/x.pdf'),
    ]);
    const shape = (node: ReturnType<typeof buildCaseFileTree>['children'][number]): unknown =>
      node.type === 'folder' ? { [node.relativePath]: node.children.map(shape) } : node.relativePath;
    expect(tree.name).toBe('Root');
    expect(tree.children.map(shape)).toEqual([
      { criminal: [{ 'criminal/orders': ['criminal/orders/b.pdf'] }, 'criminal/a.pdf', 'criminal/photo.png'] },
      'alpha.txt',
      'Beta.pdf',
      'zeta.pdf',
    ]);
  });
});
