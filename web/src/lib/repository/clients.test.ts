import { installHost, removeHost } from '../../test/host';
import {
  ArtefactRepositoryClient,
  ClientsBillingClient,
  DocumentCustodyClient,
  MatterBriefClient,
  MatterRepositoryClient,
  RepositoryFailure,
  ResearchWorkflowClient,
  SettingsGraphClient,
  TimelineClient,
  isRevisionConflict,
  repositoryCommand,
  repositoryQuery,
  toRepositoryFailure,
  type CommandEnvelope,
} from './index';

const WS = '/work/cases/Sharma';
const M = { matterId: 'm-1', matterRevision: 3 };
const WORKSPACE = { workspaceId: 'ws-1', workspaceRevision: 0 };
const task = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  phase: 'P',
  title: 'T',
  description: '',
  status: 'pending',
  ...extra,
});
const entry = (extra: Record<string, unknown>) => ({
  id: 'b1',
  description: 'Drafting',
  entryType: 'Time',
  quantity: 1,
  rate: 1,
  totalAmount: 1,
  entryDate: '2024-01-01',
  status: 'Unbilled',
  ...extra,
});

let host: ReturnType<typeof installHost>;
beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  // Each answer in the shape of its command: the span search answers a list of hits.
  host = installHost((command) => (command === 'search_document_spans' ? [] : { revision: 1, data: null, items: [] }));
});
afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

const documents = () => new DocumentCustodyClient(WS);
const custodyLess = () => new DocumentCustodyClient(WS, { custody: false });

// [label, the call, the refusal or null when it is sent]
type Case = [string, () => Promise<unknown>, string | null];

const SERVICE_CHECKS: Case[] = [
  [
    'a blank matter name',
    () => new MatterRepositoryClient(WS).create('ws-1', 0, { id: 'm', name: '  ' }),
    'Matter name is required',
  ],
  [
    'a blank name on update',
    () => new MatterRepositoryClient(WS).update({ id: 'm' }, { name: '' }),
    'Matter name is required',
  ],
  [
    'a 63-digit legacy hash',
    () => new MatterRepositoryClient(WS).finalizeLegacyImport('a'.repeat(63)),
    'Legacy matter source hash is invalid',
  ],
  ['an upper-case legacy hash', () => new MatterRepositoryClient(WS).finalizeLegacyImport('A'.repeat(64)), null],
  [
    '500 distinct tasks',
    () =>
      new ResearchWorkflowClient(WS).replaceWorkflow(
        M,
        Array.from({ length: 500 }, (_, i) => task(`t${i}`)),
      ),
    null,
  ],
  [
    '501 tasks',
    () =>
      new ResearchWorkflowClient(WS).replaceWorkflow(
        M,
        Array.from({ length: 501 }, (_, i) => task(`t${i}`)),
      ),
    'Workflow task ids must be unique and limited to 500',
  ],
  [
    'two tasks with one id',
    () => new ResearchWorkflowClient(WS).replaceWorkflow(M, [task('t'), task('t')]),
    'Workflow task ids must be unique and limited to 500',
  ],
  [
    'a task without a phase',
    () => new ResearchWorkflowClient(WS).addTask(M, task('t', { phase: ' ' })),
    'Task id, phase, and title are required',
  ],
  [
    'a note without a source',
    () => new ResearchWorkflowClient(WS).addResearchNote(M, { id: 'n', content: 'c', citations: [], source: '' }),
    'Research note id, content, and source are required',
  ],
  [
    'note citations that are not a list',
    () => new ResearchWorkflowClient(WS).addResearchNote(M, { id: 'n', content: 'c', citations: '[]', source: 's' }),
    'Research note citations must be an array',
  ],
  [
    'brief risks that are not a list',
    () =>
      new MatterBriefClient(WS).save(M, {
        summary: '',
        currentStatus: '',
        activeRisks: 'x',
        openQuestions: [],
        researchSummary: '',
      }),
    'Brief risks and questions must be arrays',
  ],
  [
    'a client without a name',
    () => new ClientsBillingClient(WS).saveClient(WORKSPACE, { id: 'c', name: ' ' }),
    'Client id and name are required',
  ],
  [
    'a billing entry without a date',
    () => new ClientsBillingClient(WS).createBillingEntry(M, entry({ entryDate: '' })),
    'Billing entry id, description, and date are required',
  ],
  [
    'a rate of -1',
    () => new ClientsBillingClient(WS).createBillingEntry(M, entry({ rate: -1 })),
    'Amounts must be finite and non-negative',
  ],
  [
    'an amount that is not finite',
    () => new ClientsBillingClient(WS).createBillingEntry(M, entry({ totalAmount: Infinity })),
    'Amounts must be finite and non-negative',
  ],
  [
    'an invoice without a due date',
    () =>
      new ClientsBillingClient(WS).createInvoice(M, {
        id: 'i',
        invoiceNumber: 'INV-1',
        issueDate: 'd',
        dueDate: '',
        taxRate: 0,
        discount: 0,
        totalBilled: 0,
        status: 'Draft',
      }),
    'Invoice identity and dates are required',
  ],
  [
    'an invoice discount of NaN',
    () =>
      new ClientsBillingClient(WS).createInvoice(M, {
        id: 'i',
        invoiceNumber: 'INV-1',
        issueDate: 'd',
        dueDate: 'd',
        taxRate: 0,
        discount: NaN,
        totalBilled: 0,
        status: 'Draft',
      }),
    'Amounts must be finite and non-negative',
  ],
  [
    'a setting of 10,000 characters',
    () => new SettingsGraphClient(WS).setSetting(WORKSPACE, 'lawyerName', 'x'.repeat(10_000)),
    null,
  ],
  [
    'a setting of 10,001 characters',
    () => new SettingsGraphClient(WS).setSetting(WORKSPACE, 'lawyerName', 'x'.repeat(10_001)),
    'Setting value is too large',
  ],
  [
    'a graph node without a label',
    () => new SettingsGraphClient(WS).addNode(M, { id: 'g', nodeType: 't', label: '', x: 0, y: 0 }),
    'Graph node id, type, and label are required',
  ],
  [
    'a graph node at NaN',
    () => new SettingsGraphClient(WS).addNode(M, { id: 'g', nodeType: 't', label: 'l', x: NaN, y: 0 }),
    'Graph node position is invalid',
  ],
  [
    'an edge without a type',
    () =>
      new SettingsGraphClient(WS).addEdge(M, { id: 'e', sourceNodeId: 'a', targetNodeId: 'b', relationshipType: '' }),
    'Graph edge identity is incomplete',
  ],
  [
    'an edge to itself',
    () =>
      new SettingsGraphClient(WS).addEdge(M, { id: 'e', sourceNodeId: 'a', targetNodeId: 'a', relationshipType: 'r' }),
    'Graph edge cannot reference itself',
  ],
  [
    'a chronology entry without an event',
    () => new TimelineClient(WS).saveChronology(M, { id: 'c', date: 'd', event: ' ' }),
    'Chronology id, date, and event are required',
  ],
  [
    'a citation without an act',
    () => new TimelineClient(WS).addCitation(M, { id: 'c', section: '1', act: '', status: 'unverified' }),
    'Citation id, section, and act are required',
  ],
  [
    'a deadline without a date',
    () => new TimelineClient(WS).saveDeadline(M, { id: 'd', label: 'l', date: '' }),
    'Deadline id, label, and date are required',
  ],
  [
    'a blank artefact title',
    () => new ArtefactRepositoryClient(WS).ensureDefaultDraft(M, '  '),
    'Artefact title is required',
  ],
  [
    'a bundle of 10 MiB and one byte',
    () =>
      new ArtefactRepositoryClient(WS).persistMatterIntelligenceBundle(M, {
        bundleDigest: 'd',
        title: 't',
        content: 'é'.repeat(5_242_880) + 'x',
        metadata: {},
      }),
    'Matter intelligence bundle exceeds the 10 MiB deliverable limit',
  ],
  [
    'a proposal of 10 MiB and one byte',
    () =>
      new ArtefactRepositoryClient(WS).persistControlledDraftingProposal(M, {
        desktopRequestId: 'r',
        task: {},
        result: {},
        resultBytes: new Uint8Array(10_485_761),
      }),
    'Controlled drafting result exceeds the deliverable limit',
  ],
  [
    'an upper-case export hash',
    () =>
      new ArtefactRepositoryClient(WS).authorizeControlledExport(M, {
        artefactId: 'a',
        artefactVersionId: 'v',
        contentHash: 'sha256:' + 'A'.repeat(64),
        blockingLocalChecks: 0,
        format: 'controlled-html',
      }),
    'Controlled export content hash is invalid',
  ],
  [
    'an approval for another matter',
    () =>
      new ArtefactRepositoryClient(WS).approveControlledDraft(M, { candidateVersionId: 'v', matterReference: 'm-2' }),
    'Controlled approval matter mismatch',
  ],
  [
    'a version without a title',
    () =>
      new ArtefactRepositoryClient(WS).saveVersion(M, {
        artefactId: 'a',
        title: '',
        content: '',
        contentFormat: 'html',
      }),
    'Artefact id and title are required',
  ],
  [
    'a version of 1,500,001 characters',
    () =>
      new ArtefactRepositoryClient(WS).saveVersion(M, {
        artefactId: 'a',
        title: 't',
        content: 'x'.repeat(1_500_001),
        contentFormat: 'html',
      }),
    'Artefact content is too large',
  ],
  [
    'a review without a version',
    () => new ArtefactRepositoryClient(WS).submitReview(M, { id: 'r', artefactVersionId: '', findings: [] }),
    'Review id and artefact version are required',
  ],
  [
    '501 review findings',
    () =>
      new ArtefactRepositoryClient(WS).submitReview(M, {
        id: 'r',
        artefactVersionId: 'v',
        findings: Array.from({ length: 501 }, () => ({ code: 'c', message: 'm' })),
      }),
    'Review findings must be an array limited to 500 items',
  ],
  [
    'a finding without a message',
    () =>
      new ArtefactRepositoryClient(WS).submitReview(M, {
        id: 'r',
        artefactVersionId: 'v',
        findings: [{ code: 'c', message: ' ' }],
      }),
    'Review finding code and message are required',
  ],
  [
    'a decision without its reviewer',
    () =>
      new ArtefactRepositoryClient(WS).decideReview(M, {
        id: 'd',
        reviewId: 'r',
        artefactVersionId: 'v',
        status: 'approved',
        decidedBy: '',
      }),
    'Review decision identity is incomplete',
  ],
  // The document client.
  [
    'an import without a source path',
    () => documents().import('m-1', '', 0),
    'Document import requires a matter and source path',
  ],
  ['an import at revision -1', () => documents().import('m-1', '/x.pdf', -1), 'Matter revision is invalid'],
  ['an import at revision 1.5', () => documents().import('m-1', '/x.pdf', 1.5), 'Matter revision is invalid'],
  ['a search with limit 250', () => documents().search('m-1', 'bail', { limit: 250 }), null],
  ['a search with limit 0', () => documents().search('m-1', 'bail', { limit: 0 }), 'Document search limit is invalid'],
  [
    'a search with limit 251',
    () => documents().search('m-1', 'bail', { limit: 251 }),
    'Document search limit is invalid',
  ],
  [
    'a search with limit 2.5',
    () => documents().search('m-1', 'bail', { limit: 2.5 }),
    'Document search limit is invalid',
  ],
  ['a blank search', () => documents().search('m-1', '   '), 'Document search requires a matter and query'],
  ['a job without an identifier', () => documents().getJob(' '), 'Job is required'],
  ['a cancel without an identifier', () => documents().cancelJob(''), 'Job is required'],
  ['versions without a document', () => documents().listVersions(''), 'Document is required'],
  ['a preview without a version', () => documents().getPreview(''), 'Document version is required'],
  ['reviews without a matter', () => documents().listReviews(''), 'Matter is required'],
  [
    'a review resolution without a version',
    () => documents().resolveReview('m-1', '', 'resolved', 0),
    'Document version is required',
  ],
  [
    'a review resolution at a bad revision',
    () => documents().resolveReview('m-1', 'v', 'resolved', -2),
    'Matter revision is invalid',
  ],
  [
    'a review status "open"',
    () => documents().resolveReview('m-1', 'v', 'open', 0),
    'Document review status is invalid',
  ],
  ['an export without a destination', () => documents().exportVersion('v', ''), 'Export destination is required'],
  ['a tombstone at a bad revision', () => documents().tombstoneVersion('v', NaN), 'Matter revision is invalid'],
  ['a backup every 8,760 hours', () => documents().setBackupSchedule(true, 8760), null],
  [
    'a backup every 8,761 hours',
    () => documents().setBackupSchedule(true, 8761),
    'Backup interval must be between 1 and 8760 hours',
  ],
  [
    'a backup every 0 hours',
    () => documents().setBackupSchedule(true, 0),
    'Backup interval must be between 1 and 8760 hours',
  ],
  ['attach with custody', () => documents().attach(M, { id: 'd' }), 'Secure document custody requires importDocument'],
  ['remove with custody', () => documents().remove('m-1', 0, 'd'), 'Secure document custody requires tombstoneVersion'],
  [
    'an import without custody',
    () => custodyLess().import('m-1', '/x.pdf', 0),
    'Secure document custody requires the desktop application',
  ],
  [
    'a backup run without custody',
    () => custodyLess().runDueBackup(),
    'Secure document custody requires the desktop application',
  ],
];

describe('service checks', () => {
  it.each(SERVICE_CHECKS)('%s', async (_label, call, refusal) => {
    if (refusal === null) {
      await call();
      expect(host.invoke).toHaveBeenCalledTimes(1);
      return;
    }
    const error = await call().then(
      () => null,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(Error);
    expect(error).not.toBeInstanceOf(RepositoryFailure);
    expect((error as Error).message).toBe(refusal);
    expect(isRevisionConflict(error)).toBe(false);
    expect(host.invoke).not.toHaveBeenCalled();
  });

  it('sends a search without a limit without one, trimmed, and without the options the input owns', async () => {
    await documents().search('m-1', '  anticipatory bail ', { exact: true, query: 'other' } as never);
    expect(host.invoke).toHaveBeenCalledWith('search_document_spans', {
      input: { workspacePath: WS, matterId: 'm-1', query: 'anticipatory bail', exact: true },
    });
  });

  it('reads the document commands with their arguments and answers', async () => {
    const calls: [string, unknown][] = [];
    installHost((command, args) => {
      calls.push([command, args]);
      if (command === 'get_ocr_capabilities') return [];
      return 5;
    });
    const client = documents();
    await expect(client.tombstoneVersion('v1', 4)).resolves.toBe(5);
    await client.getOcrCapabilities();
    await new MatterRepositoryClient(WS).finalizeLegacyImport('ab'.repeat(32));
    expect(calls).toEqual([
      ['tombstone_document_version', { input: { workspacePath: WS, documentVersionId: 'v1', expectedRevision: 4 } }],
      ['get_ocr_capabilities', {}],
      ['finalize_legacy_matter_import', { workspacePath: WS, sourceHash: 'ab'.repeat(32) }],
    ]);
  });
});

describe('queries', () => {
  it('sends exactly the parameters of each kind; loads ask together and answer in order', async () => {
    const queries: unknown[] = [];
    installHost((_command, args) => {
      const envelope = args.envelope as { version: number; query: { type: string } };
      expect(envelope.version).toBe(1);
      queries.push(envelope.query);
      const answer = { id: envelope.query.type };
      return { revision: queries.length, items: [answer], data: answer };
    });
    const timeline = await new TimelineClient(WS).load('m-1');
    expect(timeline.map((r) => r.items)).toEqual([
      [{ id: 'chronologyList' }],
      [{ id: 'citationList' }],
      [{ id: 'deadlineList' }],
    ]);
    await new MatterRepositoryClient(WS).workspaceIdentity();
    await new ArtefactRepositoryClient(WS).listVersionReviews('m-1', 'v-1');
    await new DocumentCustodyClient(WS).listSnapshots('s-1');
    expect(queries).toEqual([
      { type: 'chronologyList', matterId: 'm-1' },
      { type: 'citationList', matterId: 'm-1' },
      { type: 'deadlineList', matterId: 'm-1' },
      { type: 'workspaceIdentity' },
      { type: 'versionReview', matterId: 'm-1', artefactVersionId: 'v-1' },
      { type: 'sourceSnapshotList', sourceId: 's-1' },
    ]);
  });

  it('fails a load when any of its queries fails', async () => {
    installHost((_c, args) => {
      const type = (args.envelope as { query: { type: string } }).query.type;
      if (type === 'taskList') throw { code: 'NOT_FOUND', entity: 'matter' };
      return { revision: 1, items: [] };
    });
    await expect(new ResearchWorkflowClient(WS).load('m-1')).rejects.toThrow('matter');
  });

  it('fails at once without a workspace path', async () => {
    for (const call of [
      () => repositoryQuery('', { type: 'matterList' }),
      () => repositoryCommand(null, {} as CommandEnvelope),
      () => new TimelineClient(null).clearChronology(M),
    ]) {
      const error = await call().catch((e: unknown) => e);
      expect(error).toBeInstanceOf(RepositoryFailure);
      expect((error as RepositoryFailure).name).toBe('RepositoryFailure');
      expect((error as RepositoryFailure).failure).toEqual({
        code: 'PERSISTENCE_ERROR',
        message: 'Native repository is unavailable',
      });
    }
    expect(host.invoke).not.toHaveBeenCalled();
  });
});

describe('failure mapping', () => {
  // [label, what the host rejects with, the failure, its message, a conflict]
  const CASES: [string, unknown, unknown, string, boolean][] = [
    [
      'a document conflict',
      { version: 1, code: 'REVISION_CONFLICT', details: { currentRevision: 7 } },
      { code: 'REVISION_CONFLICT', currentRevision: 7 },
      'REVISION_CONFLICT',
      true,
    ],
    [
      'a native error without a message',
      { version: 1, code: 'DOCUMENT_FOUNDATION_FAILED', details: {} },
      { code: 'PERSISTENCE_ERROR', message: 'DOCUMENT_FOUNDATION_FAILED' },
      'DOCUMENT_FOUNDATION_FAILED',
      false,
    ],
    [
      'a native error with a message',
      { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'Unable to read file' } },
      { code: 'PERSISTENCE_ERROR', message: 'Unable to read file' },
      'Unable to read file',
      false,
    ],
    [
      'a repository conflict',
      { code: 'REVISION_CONFLICT', current_revision: 4 },
      { code: 'REVISION_CONFLICT', current_revision: 4 },
      'REVISION_CONFLICT',
      true,
    ],
    [
      'NOT_FOUND "matter"',
      { code: 'NOT_FOUND', entity: 'matter' },
      { code: 'NOT_FOUND', entity: 'matter' },
      'matter',
      false,
    ],
    [
      'a validation error',
      { code: 'VALIDATION_ERROR', message: 'event is invalid' },
      { code: 'VALIDATION_ERROR', message: 'event is invalid' },
      'event is invalid',
      false,
    ],
    [
      'a plain text of the framework',
      'invalid args `envelope` for command `execute_repository_command`: unknown variant `x`',
      {
        code: 'PERSISTENCE_ERROR',
        message: 'invalid args `envelope` for command `execute_repository_command`: unknown variant `x`',
      },
      'invalid args `envelope` for command `execute_repository_command`: unknown variant `x`',
      false,
    ],
  ];

  it.each(CASES)('%s', async (_label, rejection, failure, message, conflict) => {
    installHost(() => {
      throw rejection;
    });
    const error = await new TimelineClient(WS).clearChronology(M).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RepositoryFailure);
    expect((error as RepositoryFailure).failure).toEqual(failure);
    expect((error as RepositoryFailure).message).toBe(message);
    expect(isRevisionConflict(error)).toBe(conflict);
    // The document road maps the same way.
    const viaDocument = await documents()
      .runDueBackup()
      .catch((e: unknown) => e);
    expect((viaDocument as RepositoryFailure).failure).toEqual(failure);
  });

  it('maps a failure already mapped to itself, and the time-out by rule 4', async () => {
    const failure = new RepositoryFailure({ code: 'NOT_FOUND', entity: 'artefact' });
    expect(toRepositoryFailure(failure)).toBe(failure.failure);
    vi.useFakeTimers();
    try {
      installHost(() => new Promise(() => undefined));
      const pending = new MatterRepositoryClient(WS).list().catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(20_000);
      const error = (await pending) as RepositoryFailure;
      expect(error.failure).toEqual({
        code: 'PERSISTENCE_ERROR',
        message: 'Native operation timed out: execute_repository_query',
      });
      expect(isRevisionConflict(error)).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
