import {
  BUILT_IN_SEARCH_COMMANDS,
  SERVICES_UNAVAILABLE,
  conversationRows,
  documentRows,
  draftRows,
  emptyQueryGroups,
  rankSearchRows,
  rememberRecentSearch,
  researchNoteRows,
  rowMatches,
  runGlobalSearch,
  searchOptionId,
  searchSnippet,
  type GlobalSearchSources,
  type SearchRow,
  spanPassage,
} from './globalSearch';

const labels = (groups: { rows: SearchRow[] }[]) => groups.flatMap((group) => group.rows.map((row) => row.label));

describe('the fixed rows', () => {
  it('lists sixteen commands in order and, for a blank query, five recents then the first twelve', () => {
    expect(BUILT_IN_SEARCH_COMMANDS.map((row) => row.id)).toEqual([
      'command:new-matter',
      ...[
        'overview',
        'evidence',
        'drafting',
        'research',
        'copilot',
        'intelligence',
        'calendar',
        'clients',
        'graph',
      ].map((v) => `command:${v}`),
      ...[
        'criminal-bail',
        'commercial-contract',
        'writ-petition',
        'civil-recovery',
        'consumer-complaint',
        'family',
      ].map((k) => `template:${k}`),
    ]);
    const recents = ['a', 'b', 'c', 'd', 'e'];
    const groups = emptyQueryGroups(recents);
    expect(groups.map((g) => [g.group, g.rows.length])).toEqual([
      ['Recent searches', 5],
      ['Commands', 10],
      ['Templates', 2],
    ]);
    expect(groups[0].rows[0]).toMatchObject({
      id: 'recent:a',
      detail: 'Search again',
      action: { type: 'set-query', query: 'a' },
    });
    expect(groups[2].rows.map((r) => r.label)).toEqual([
      'New: Criminal Bail Application',
      'New: Commercial Contract Review',
    ]);
  });

  it.each([
    ['label', 'Court cal', 'command:calendar', true],
    ['keyword, any case', 'NAVIGATE', 'command:graph', true],
    ['detail', 'quick', 'command:new-matter', true],
    ['template name keyword', 'writ', 'template:writ-petition', true],
    ['nothing', 'zebra', 'command:overview', false],
  ])('matches on the %s', (_, query, id, expected) => {
    expect(
      rowMatches(
        BUILT_IN_SEARCH_COMMANDS.find((row) => row.id === id)!,
        query,
      ),
    ).toBe(expected);
  });

  it('remembers at most five recent searches, newest first, without repeats', () => {
    expect(rememberRecentSearch(['b', 'a', 'c', 'd', 'e'], ' a ')).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(rememberRecentSearch(['a', 'b', 'c', 'd', 'e'], 'f')).toEqual(['f', 'a', 'b', 'c', 'd']);
  });

  it('makes element identifiers of letters, digits, "_" and "-" only', () => {
    expect(searchOptionId('document:d 1:p/2')).toBe('global-search-option-document-d-1-p-2');
  });
});

describe('snippets', () => {
  const long = `${'x'.repeat(100)} the bail order ${'y'.repeat(200)}`;
  it.each([
    ['near the start: no leading dots', 'lead <b>bail</b>   text', 'bail', 'lead bail text'],
    ['deep in the text: dots at both ends', long, 'bail order', `...${long.slice(105 - 45, 105 - 45 + 150)}...`],
    ['not found: from the start', 'short text', 'zzz', 'short text'],
  ])('%s', (_, text, query, expected) => {
    expect(searchSnippet(text, query)).toBe(expected);
  });
});

describe('ranking', () => {
  const row = (group: string, i: number): SearchRow => ({
    id: `${group}:${i}`,
    group,
    label: `${group} ${i}`,
    detail: '',
    action: { type: 'set-query', query: '' },
  });

  it('keeps at most 5 per group and 30 in all, groups in order of their first taken row, no repeats', () => {
    const candidates = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'].flatMap((group) =>
      [0, 1, 2, 3, 4, 5, 6].map((i) => row(group, i)),
    );
    const ranked = rankSearchRows([row('B', 0), null, ...candidates]);
    expect(ranked.map((g) => g.group)).toEqual(['B', 'A', 'C', 'D', 'E', 'F']);
    expect(ranked.flatMap((g) => g.rows)).toHaveLength(30);
    expect(ranked.every((g) => g.rows.length <= 5)).toBe(true);
    expect(ranked[0].rows.map((r) => r.id)).toEqual(['B:0', 'B:1', 'B:2', 'B:3', 'B:4']);
  });
});

describe('rows per source', () => {
  it('shows "Version" for a draft without a number, and never lists a research note that is not approved', () => {
    expect(draftRows([{ id: 'd1', title: 'Bail draft', content: 'x' }], 'm1', 'bail')[0].detail).toBe('Version');
    expect(draftRows([{ id: 'd2', title: 'Bail', versionNumber: 3 }], 'm1', 'bail')[0].detail).toBe('Version 3');
    const notes = [
      { id: 'n1', content: 'bail law', source: 'SCC' },
      { id: 'n2', content: 'bail pending', reviewStatus: 'pending' },
      { id: 'n3', content: 'bail', approved: false },
    ];
    expect(researchNoteRows(notes, 'm1', 'bail').map((r) => r.id)).toEqual(['research-note:n1']);
  });

  it('says which document hits lie on a page recognised from a scan, and how sure the reading is', () => {
    const hit = { documentId: 'd1', documentVersionId: 'v1', documentName: 'FIR.pdf', snippet: 'bail' };
    const rows = documentRows(
      [
        { ...hit, spanId: 's1', page: 2, recognised: true, confidence: 94 },
        { ...hit, spanId: 's2', page: 3 },
        { ...hit, spanId: 's3', page: 4, recognised: true },
      ],
      'm1',
      'bail',
      'State v. Rao',
    );
    expect(rows.map((r) => r.detail)).toEqual([
      'State v. Rao · Page 2 · Recognised from a scan · confidence 94 %',
      'State v. Rao · Page 3',
      'State v. Rao · Page 4 · Recognised from a scan',
    ]);
  });

  it('drops a conversation returned for another matter, and gives research and authority rows', () => {
    const rows = conversationRows(
      [
        { id: 'c-other', matterId: 'm2', title: 'bail' },
        {
          id: 'c1',
          matterId: 'm1',
          title: 'Bail strategy',
          stage: 'research',
          turns: [{ content: 'about bail' }],
          research: {
            summary: 'bail factors',
            coverage: 'partial',
            authorities: [{ id: 'AIR 1978 SC 429', role: 'bail precedent', authorityClass: 'judgment' }],
          },
        },
      ],
      'm1',
      'bail',
    );
    expect(rows.map((r) => [r.id, r.group, r.label, r.detail])).toEqual([
      ['conversation:c1', 'Conversations', 'Bail strategy', 'research'],
      ['research:c1', 'Research', 'Research: Bail strategy', 'partial coverage'],
      ['authority:c1:AIR 1978 SC 429', 'Authorities', 'AIR 1978 SC 429', 'judgment · bail precedent'],
    ]);
  });
});

describe('the search over every matter', () => {
  const matters = Array.from({ length: 40 }, (_, i) => ({ id: `m${i}`, name: `Matter ${i}` }));
  const base = (over: Partial<GlobalSearchSources> = {}): GlobalSearchSources => ({
    activeMatterId: 'm0',
    matters,
    principalId: 'u1',
    ...over,
  });
  const span = (matterId: string, i: number) => ({
    matterId,
    documentId: `${matterId}-d${i}`,
    documentVersionId: `v${i}`,
    page: i,
    snippet: 'the bail order',
    documentName: `Doc ${i}`,
  });

  it('asks every matter at once and keeps at most 5 "Documents" rows and 30 in all', async () => {
    const asked: string[] = [];
    const groups = await runGlobalSearch(
      'matter',
      base({
        searchMatterDocuments: async (matterId, _query, options) => {
          asked.push(`${matterId}:${options.limit}`);
          return [span(matterId, 1), span(matterId, 2)];
        },
      }),
      new AbortController().signal,
    );
    expect(asked).toHaveLength(40);
    expect(asked[0]).toBe('m0:12');
    const docs = groups.find((g) => g.group === 'Documents')!;
    expect(docs.rows).toHaveLength(5);
    expect(groups.flatMap((g) => g.rows).length).toBeLessThanOrEqual(30);
    expect(groups.map((g) => g.group)).toEqual(['Commands', 'Templates', 'Matters', 'Documents']);
  });

  it('gives the rows as the answers come, ranked in the order the requests were started', async () => {
    const answers = new Map<string, (spans: unknown[]) => void>();
    const seen: string[][] = [];
    const search = runGlobalSearch(
      'bail order',
      base({
        matters: [
          { id: 'm0', name: 'A' },
          { id: 'm1', name: 'B' },
        ],
        searchMatterDocuments: (matterId) => new Promise((resolve) => answers.set(matterId, resolve)),
      }),
      new AbortController().signal,
      (groups) => seen.push(labels(groups)),
    );
    await vi.waitFor(() => expect(answers.size).toBe(2));
    // The second matter answers first and is shown at once; the first one's rows then go before it.
    answers.get('m1')!([span('m1', 1)]);
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    expect(seen[0]).toEqual(['Doc 1']);
    answers.get('m0')!([span('m0', 2)]);
    const final = labels(await search);
    expect(final).toEqual(['Doc 2', 'Doc 1']);
    expect(seen.at(-1)).toEqual(final);
  });

  it('drops spans of another matter or without identifiers, and puts a missing active matter first', async () => {
    const asked: string[] = [];
    const groups = await runGlobalSearch(
      'order',
      base({
        activeMatterId: 'm-new',
        matters: [{ id: 'm1', name: 'One' }],
        searchMatterDocuments: async (matterId) => {
          asked.push(matterId);
          return [
            span(matterId, 1),
            { ...span('m9', 2) },
            { documentId: 'x', snippet: 'bail' },
            { documentId: 'y', versionId: 'v7', snippet: 'bail' },
          ];
        },
      }),
      new AbortController().signal,
    );
    expect(asked).toEqual(['m-new', 'm1']);
    // A hit of the open matter says where it is; another matter's names that matter too.
    expect(groups[0].rows.map((r) => [r.id, r.label, r.detail])).toEqual([
      ['document:m-new-d1:1', 'Doc 1', 'Page 1'],
      ['document:y:v7', 'Document', 'Document passage'],
      ['document:m1-d1:1', 'Doc 1', 'One · Page 1'],
    ]);
    expect(groups[0].rows[0]).toMatchObject({
      detail: 'Page 1',
      action: { type: 'open-document', matterId: 'm-new', passage: 'the bail order' },
    });
  });

  it.each([
    [
      'the span search snippet, its marks and cut points removed',
      { snippet: '...was taken to [Kothrud] [police] station...' },
      'was taken to Kothrud police station',
    ],
    ['a whole span', { snippet: 'Bail [granted].' }, 'Bail granted.'],
    ['a passage given as such', { passage: '  the   [2024] order ', snippet: '[x]' }, 'the [2024] order'],
    ['neither', {}, ''],
  ])('takes the passage of %s', (_, span, passage) => {
    expect(spanPassage(span)).toBe(passage);
  });

  it.each([
    [
      'every request fails',
      () => Promise.reject(new Error('down')),
      () => Promise.reject(new Error('down')),
      SERVICES_UNAVAILABLE,
    ],
    ['some fail', () => Promise.reject(new Error('down')), async () => [{ id: 'd1', title: 'affidavit draft' }], null],
  ])('when %s', async (_, spans, drafts, message) => {
    const search = runGlobalSearch(
      'affidavit',
      base({ matters: [{ id: 'm0', name: 'X' }], searchMatterDocuments: spans, listMatterDrafts: drafts }),
      new AbortController().signal,
    );
    if (message) await expect(search).rejects.toThrow(message);
    else expect(labels(await search)).toEqual(['affidavit draft']);
  });

  it('ends a cancelled search with "Search cancelled"', async () => {
    const controller = new AbortController();
    const search = runGlobalSearch('bail', base({ searchMatterDocuments: async () => [] }), controller.signal);
    controller.abort();
    await expect(search).rejects.toMatchObject({ name: 'AbortError', message: 'Search cancelled' });
  });

  it('searches the loaded drafts of the active matter alone when there is no draft lister', async () => {
    const groups = await runGlobalSearch(
      'petition',
      base({
        matters: [
          { id: 'm0', name: 'A' },
          { id: 'm1', name: 'B' },
        ],
        activeDrafts: [{ id: 'd1', title: 'Petition', versionNumber: 2 }],
      }),
      new AbortController().signal,
    );
    expect(groups.find((g) => g.group === 'Drafts')?.rows.map((r) => r.action)).toEqual([
      { type: 'open-draft', matterId: 'm0', draftId: 'd1' },
    ]);
  });
});
