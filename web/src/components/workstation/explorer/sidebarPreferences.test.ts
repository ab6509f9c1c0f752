import {
  type ExplorerNode,
  buildExplorerTree,
  readSidebarPreferences,
  recentMatters,
  sidebarPreferencesKey,
  togglePinned,
  writeSidebarPreferences,
} from './sidebarPreferences';

beforeEach(() => window.localStorage.clear());

describe('sidebar preferences', () => {
  it('keys on the FNV-1a hash of workspace and principal, with "browser" and "offline" for blanks', () => {
    expect(sidebarPreferencesKey('', '')).toBe(sidebarPreferencesKey('browser', 'offline'));
    expect(sidebarPreferencesKey('/w', 'u')).toMatch(/^pelmiran\.ui\.sidebar\.v1\.[0-9a-z]+$/);
    expect(sidebarPreferencesKey('/w', 'u')).not.toBe(sidebarPreferencesKey('/w', 'v'));
  });

  it.each([
    [
      'twenty ids read back as the first 12 distinct',
      { version: 1, compact: true, pinnedMatterIds: ['a', 'a', ...Array.from({ length: 18 }, (_, i) => `m${i}`)] },
      true,
      ['a', ...Array.from({ length: 11 }, (_, i) => `m${i}`)],
    ],
    [
      'ids of the wrong length or type dropped',
      { version: 1, pinnedMatterIds: ['', 'x'.repeat(161), 7, 'ok', 'x'.repeat(160)] },
      false,
      ['ok', 'x'.repeat(160)],
    ],
    ['another version discarded', { version: 2, compact: true, pinnedMatterIds: ['a'] }, false, []],
    ['a list that is not a list discarded', { version: 1, compact: true, pinnedMatterIds: 'a' }, false, []],
  ])('%s', (_, stored, compact, pinned) => {
    window.localStorage.setItem(sidebarPreferencesKey('/w', 'u'), JSON.stringify(stored));
    expect(readSidebarPreferences('/w', 'u')).toEqual({ version: 1, compact, pinnedMatterIds: pinned });
  });

  it('reads unreadable storage as the defaults and writes what it reads back', () => {
    window.localStorage.setItem(sidebarPreferencesKey('/w', 'u'), '{not json');
    expect(readSidebarPreferences('/w', 'u')).toEqual({ version: 1, compact: false, pinnedMatterIds: [] });
    writeSidebarPreferences('/w', 'u', { version: 1, compact: true, pinnedMatterIds: ['m1'] });
    expect(readSidebarPreferences('/w', 'u')).toEqual({ version: 1, compact: true, pinnedMatterIds: ['m1'] });
  });

  it('puts a new pin first and drops the oldest past twelve; unpinning removes it', () => {
    const twelve = Array.from({ length: 12 }, (_, i) => `m${i}`);
    expect(togglePinned(twelve, 'new')).toEqual(['new', ...twelve.slice(0, 11)]);
    expect(togglePinned(['a', 'b'], 'a')).toEqual(['b']);
  });
});

describe('recent matters and the tree', () => {
  it('orders by updatedAt, keeps one per trimmed lower-cased name, at most 8', () => {
    const matters = [
      { id: 'old', name: 'State v Rao', updatedAt: '2024-01-01' },
      { id: 'new', name: ' state v rao ', updatedAt: '2024-03-01' },
      ...Array.from({ length: 10 }, (_, i) => ({ id: `m${i}`, name: `M${i}`, updatedAt: `2024-02-0${i}` })),
    ];
    const recent = recentMatters(matters);
    expect(recent).toHaveLength(8);
    expect(recent[0].id).toBe('new');
    expect(recent.some((m) => m.id === 'old')).toBe(false);
  });

  it('roots the files under the workspace folder with their versions and lower-cased extensions', () => {
    const tree = buildExplorerTree('C:\\Cases\\Rao', [
      { id: 'd1', name: 'FIR.PDF', currentVersionId: 'v1' },
      { id: 'd2', name: 'notes' },
    ]);
    expect(tree).toMatchObject({ id: 'folder:C:\\Cases\\Rao', path: 'C:/Cases/Rao', name: 'Rao' });
    expect(tree.children).toEqual([
      {
        id: 'file:d1',
        name: 'FIR.PDF',
        kind: 'file',
        path: undefined,
        sourceId: 'd1',
        documentVersionId: 'v1',
        extension: 'pdf',
      },
      {
        id: 'file:d2',
        name: 'notes',
        kind: 'file',
        path: undefined,
        sourceId: 'd2',
        documentVersionId: undefined,
        extension: '',
      },
    ]);
    expect(buildExplorerTree(null, []).name).toBe('Documents');
  });

  it("places each file in the lawyer's folder the scan found it in, folders first, by name", () => {
    const scanned = [
      { path: '/home/a/Case Papers/Rao', name: 'Rao', is_dir: true },
      { path: '/home/a/Case Papers/Rao/FIR 112.txt', name: 'FIR 112.txt' },
      { path: '/home/a/Case Papers/Rao/Orders/Bail order 10.pdf', name: 'Bail order 10.pdf' },
      { path: '/home/a/Case Papers/Rao/Orders/Bail order 9.pdf', name: 'Bail order 9.pdf' },
      // The same name in two folders: either could be the document's, so it stays at the top.
      { path: '/home/a/Case Papers/Rao/index.txt', name: 'index.txt' },
      { path: '/home/a/Case Papers/Mehta/INDEX.txt', name: 'INDEX.txt' },
      // Outside the workspace folder.
      { path: '/home/a/Other/Vakalatnama.pdf', name: 'Vakalatnama.pdf' },
    ];
    const files = ['Vakalatnama.pdf', 'index.txt', 'Bail order 10.pdf', 'fir 112.txt', 'Bail order 9.pdf'].map(
      (name, at) => ({ id: `d${at}`, name, currentVersionId: `v${at}` }),
    );
    const tree = buildExplorerTree('/home/a/Case Papers/', files, scanned);
    const outline = (node: ExplorerNode, depth = 0): string[] => [
      `${'  '.repeat(depth)}${node.name}`,
      ...(node.children ?? []).flatMap((child) => outline(child, depth + 1)),
    ];
    expect(outline(tree)).toEqual([
      'Case Papers',
      '  Rao',
      '    Orders',
      '      Bail order 9.pdf',
      '      Bail order 10.pdf',
      '    fir 112.txt',
      '  index.txt',
      '  Vakalatnama.pdf',
    ]);
    const orders = tree.children![0].children![0];
    expect(orders).toMatchObject({ kind: 'folder', id: 'folder:/home/a/Case Papers/Rao/Orders' });
  });
});
