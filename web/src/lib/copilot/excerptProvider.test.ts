import { WorkspaceExcerptProvider, type ExcerptProviderClients, type WorkspaceExcerpt } from './excerptProvider';

const VERSIONS: Record<string, unknown[]> = {
  d1: [
    { id: 'v1a', lifecycleState: 'active', extractionState: 'complete' },
    { id: 'v1b', lifecycleState: 'active', extractionState: 'limited', pageCount: 4, sourceHash: 'sha256:b' },
  ],
  d2: [
    { id: 'v2a', lifecycleState: 'superseded', extractionState: 'complete' },
    { id: 'v2b', lifecycleState: 'active', extractionState: 'needs_ocr' },
  ],
  d3: [{ id: 'v3', lifecycleState: 'tombstoned', extractionState: 'complete' }],
};

const DOCUMENTS = [
  { id: 'd1', name: 'FIR 12 of 2026.pdf', currentVersionId: 'v1b' },
  { id: 'd2', name: 'Draft reply.docx' },
  { id: 'd3', name: 'Old notice.pdf' },
  { id: 'd4', name: 'Witness list.pdf' },
];

const excerpt = (relativePath: string, text = `text of ${relativePath}`, extra: Partial<WorkspaceExcerpt> = {}) => ({
  id: `workspace:${relativePath}`,
  title: relativePath.slice(relativePath.lastIndexOf('/') + 1),
  relativePath,
  text,
  truncated: false,
  sourceHash: `sha256:${relativePath.length}`,
  ...extra,
});

const WORKSPACE = [
  excerpt('Rao v State/FIR copy.txt'),
  excerpt('Mehta Traders/ledger.txt'),
  excerpt('rao-v-state/notes.txt'),
  excerpt('misc/Rao v State summons.txt'),
  excerpt('inbox/Draft reply.docx'),
];

function setup(
  options: { matters?: () => Promise<unknown>; workspace?: WorkspaceExcerpt[]; preview?: (id: string) => unknown } = {},
) {
  const scanWorkspace = vi.fn(async () => options.workspace ?? WORKSPACE);
  const getPreview = vi.fn(async (id: string) => {
    if (options.preview) return options.preview(id) as { text?: unknown };
    if (id === 'v3') throw new Error('Document version is tombstoned');
    return { text: id === 'v1b' ? 'F'.repeat(12_001) : '' };
  });
  const clients: ExcerptProviderClients = {
    workspacePath: '/w',
    scanWorkspace,
    documents: {
      list: async () => ({ items: DOCUMENTS }),
      listVersions: async (id: string) => {
        if (!(id in VERSIONS)) throw new Error('versions unavailable');
        return VERSIONS[id];
      },
      getPreview,
    },
    matters: {
      list: (options.matters ??
        (async () => ({
          items: [
            { id: 'm1', name: ' Rao v State ' },
            { id: 'm2', name: 'Mehta Traders' },
          ],
        }))) as ExcerptProviderClients['matters']['list'],
    },
  };
  return { provider: new WorkspaceExcerptProvider(clients), scanWorkspace, getPreview };
}

describe('WorkspaceExcerptProvider', () => {
  it('lists the custody documents by their chosen version and the matter’s workspace files, ranked', async () => {
    const { provider, scanWorkspace } = setup();
    const eligible = await provider.listEligible('m1');
    expect(eligible.map((d) => [d.name, d.documentVersionId, d.usable, d.statusLabel])).toEqual([
      ['FIR 12 of 2026.pdf', 'v1b', true, 'Partially extracted; usable with review'],
      ['FIR copy.txt', 'workspace:Rao v State/FIR copy.txt', true, 'Readable workspace text'],
      ['Old notice.pdf', 'v3', false, 'Version is tombstoned'],
      ['Rao v State summons.txt', 'workspace:misc/Rao v State summons.txt', true, 'Readable workspace text'],
      ['Draft reply.docx', 'v2b', true, 'OCR required before Copilot can read this file'],
      ['notes.txt', 'workspace:rao-v-state/notes.txt', true, 'Readable workspace text'],
      ['Witness list.pdf', 'd4', false, 'No secure document version is available'],
    ]);
    expect(eligible[0]).toMatchObject({ pageCount: 4, sourceHash: 'sha256:b', extractionState: 'limited' });
    expect(eligible[1].extractionState).toBe('workspace_text');
    await provider.listEligible('m2');
    expect(scanWorkspace).toHaveBeenCalledTimes(1);
  });

  const TWO_MATTERS = async () => ({
    items: [
      { id: 'm1', name: 'Rao v State' },
      { id: 'm2', name: 'Mehta Traders' },
    ],
  });
  it.each([
    ['a failed matter listing attaches no workspace file', async () => Promise.reject(new Error('locked')), []],
    [
      'a single-matter workspace attaches every workspace file',
      async () => ({ items: [{ id: 'm1', name: 'Rao v State' }] }),
      ['FIR copy.txt', 'ledger.txt', 'notes.txt', 'Rao v State summons.txt'],
    ],
    [
      'a listing that does not name the matter attaches every workspace file',
      async () => ({
        items: [
          { id: 'm2', name: 'Mehta Traders' },
          { id: 'm3', name: 'Khan' },
        ],
      }),
      ['FIR copy.txt', 'ledger.txt', 'notes.txt', 'Rao v State summons.txt'],
    ],
    [
      'a title that starts with the matter’s name attaches the file wherever it lies',
      TWO_MATTERS,
      ['Rao v State order.txt'],
      [
        excerpt('inbox/scan-1.txt', 'order text', { title: 'Rao v State order.txt' }),
        excerpt('inbox/scan-2.txt', 'other', { title: 'Order of Mehta.txt' }),
      ],
    ],
  ])('%s', async (_name, matters, expected, workspace?: WorkspaceExcerpt[]) => {
    const { provider } = setup({ matters, workspace });
    const names = (await provider.listEligible('m1'))
      .filter((d) => d.extractionState === 'workspace_text')
      .map((d) => d.name);
    expect(names.sort()).toEqual([...expected].sort());
  });

  it('loads excerpts from the workspace scan, else the preview, cut at 12,000 characters', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { provider } = setup();
    const excerpts = await provider.loadExcerpts('m1');
    expect(excerpts.map((e) => [e.id, e.title, e.text.length, e.truncated])).toEqual([
      ['v1b', 'FIR 12 of 2026.pdf', 12_000, true],
      ['workspace:Rao v State/FIR copy.txt', 'FIR copy.txt', 'text of Rao v State/FIR copy.txt'.length, false],
      [
        'workspace:misc/Rao v State summons.txt',
        'Rao v State summons.txt',
        'text of misc/Rao v State summons.txt'.length,
        false,
      ],
      // A custody document with a workspace file of its name takes that file's text.
      ['v2b', 'Draft reply.docx', 'text of inbox/Draft reply.docx'.length, false],
      ['workspace:rao-v-state/notes.txt', 'notes.txt', 'text of rao-v-state/notes.txt'.length, false],
    ]);
    expect(excerpts.every((e) => e.selected && e.documentId !== '')).toBe(true);
    expect(String(warn.mock.calls[0])).toContain('Document preview retrieval failed for version');

    const chosen = await provider.loadExcerpts('m1', ['workspace:rao-v-state/notes.txt', 'not-eligible']);
    expect(chosen.map((e) => e.id)).toEqual(['workspace:rao-v-state/notes.txt']);
  });

  it('caps the list at 30 and the excerpts at 12', async () => {
    const workspace = Array.from({ length: 35 }, (_, i) =>
      excerpt(`Rao v State/note ${String(i).padStart(2, '0')}.txt`),
    );
    const { provider } = setup({ workspace, preview: () => ({ text: 'preview' }) });
    const eligible = await provider.listEligible('m1');
    expect(eligible).toHaveLength(30);
    const excerpts = await provider.loadExcerpts('m1');
    expect(excerpts).toHaveLength(12);
    expect(excerpts.map((e) => e.id)).toEqual(eligible.slice(0, 12).map((d) => d.documentVersionId));
  });
});
