// Every client operation against native answers of the wrong shape: each rejects with the
// repository failure and its plain-words text, never a TypeError and never a record the native
// side did not send. A right answer with members the page does not know still passes.

import { installHost, removeHost } from '../../test/host';
import { createAnswerChecker } from './answerShape';
import { COMMAND_FIXTURES, FIXTURE_MATTER_ID, fixtureClients } from '../../test/commandFixtures';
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
  UNEXPECTED_ANSWER_MESSAGE,
  setAnswerCheckForTesting,
} from './index';

const WS = '/work/cases/Sharma';
const M = { matterId: FIXTURE_MATTER_ID, matterRevision: 3 };
const UNEXPECTED = { code: 'PERSISTENCE_ERROR', message: UNEXPECTED_ANSWER_MESSAGE };

let answer: (command: string) => unknown;
beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  installHost((command) => answer(command));
});
afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

async function outcome(call: () => Promise<unknown>): Promise<{ value?: unknown; error?: unknown }> {
  try {
    return { value: await call() };
  } catch (error) {
    return { error };
  }
}

async function expectUnexpected(call: () => Promise<unknown>) {
  const { value, error } = await outcome(call);
  expect(value).toBeUndefined();
  expect(error).toBeInstanceOf(RepositoryFailure);
  expect(error).not.toBeInstanceOf(TypeError);
  expect((error as RepositoryFailure).failure).toEqual(UNEXPECTED);
  expect((error as RepositoryFailure).message).toBe(UNEXPECTED_ANSWER_MESSAGE);
}

// The wrong shapes every answer object refuses, whatever its kind.
const NOT_AN_ANSWER = [null, 'xyz', 7, [], {}];
const scoped = (members: Record<string, unknown>) => ({ revision: 1, ...members });
// A list answer's wrong shapes around one record the kind's shape accepts.
const listShapes = (record: Record<string, unknown>) => [
  ...NOT_AN_ANSWER,
  { items: [record] },
  scoped({ revision: '1', items: [record] }),
  scoped({ revision: -1, items: [record] }),
  scoped({ revision: 1.5, items: [record] }),
  scoped({ items: 'xyz' }),
  scoped({ items: null }),
  scoped({ items: { 0: record } }),
  scoped({ items: [null] }),
  scoped({ items: [{ ...record, id: undefined }] }),
  scoped({ items: [{ ...record, id: '' }] }),
  scoped({ items: [{ ...record, id: 42 }] }),
];
const singleShapes = (record: Record<string, unknown>) => [
  ...NOT_AN_ANSWER,
  scoped({ data: null }),
  scoped({ data: 'xyz' }),
  scoped({ data: { ...record, id: undefined } }),
  scoped({ data: record, revision: null }),
];

// [label, the call, an answer of the right shape with a member the page does not know, wrong shapes]
type Row = [string, () => Promise<unknown>, unknown, unknown[]];
const listRow = (
  label: string,
  call: () => Promise<unknown>,
  record: Record<string, unknown>,
  more: unknown[] = [],
): Row => [
  label,
  call,
  scoped({ items: [{ ...record, addedLater: true }], addedLater: 1 }),
  [...listShapes(record), ...more],
];

const matters = () => new MatterRepositoryClient(WS);
const documents = () => new DocumentCustodyClient(WS);
const MATTER = { id: 'm-1', revision: 3, name: 'State v. Sharma', clientId: null, court: 'Sessions Court' };

const QUERY_ROWS: Row[] = [
  [
    'workspaceIdentity',
    () => matters().workspaceIdentity(),
    scoped({ data: { id: 'ws-1', extra: 1 } }),
    singleShapes({ id: 'ws-1' }),
  ],
  listRow('matters: list', () => matters().list(), MATTER, [
    scoped({ items: [{ ...MATTER, name: 5 }] }),
    scoped({ items: [{ ...MATTER, revision: '3' }] }),
    scoped({ items: [{ ...MATTER, clientId: 9 }] }),
  ]),
  ['matters: get', () => matters().get('m-1'), scoped({ data: { ...MATTER, extra: 1 } }), singleShapes(MATTER)],
  listRow('documents: list', () => documents().list('m-1'), { id: 'd1', name: 'FIR.pdf', currentVersionId: 'v1' }, [
    scoped({ items: [{ id: 'd1', currentVersionId: 3 }] }),
  ]),
  listRow('documents: listSources', () => documents().listSources('m-1'), { id: 's1' }),
  [
    'documents: getSource',
    () => documents().getSource('s1'),
    scoped({ data: { id: 's1', title: 't' } }),
    singleShapes({ id: 's1' }),
  ],
  listRow('documents: listSnapshots', () => documents().listSnapshots('s1'), { id: 'snap-1' }),
  listRow(
    'research: load',
    () => new ResearchWorkflowClient(WS).load('m-1'),
    { id: 'n1', phase: 'Bail', title: 'File', content: 'c', source: 's' },
    [scoped({ items: [{ id: 't1', isActive: 'yes' }] })],
  ),
  [
    'brief: get',
    () => new MatterBriefClient(WS).get('m-1'),
    scoped({ data: { summary: 's', activeRisks: [], openQuestions: [], updatedAt: null, extra: 1 } }),
    [
      ...NOT_AN_ANSWER,
      scoped({ data: 'xyz' }),
      scoped({ data: { activeRisks: 'xyz' } }),
      scoped({ data: { summary: 5 } }),
    ],
  ],
  listRow('billing: listClients', () => new ClientsBillingClient(WS).listClients(), { id: 'c1', name: 'Asha' }, [
    scoped({ items: [{ id: 'c1' }] }),
  ]),
  listRow('billing: listBilling', () => new ClientsBillingClient(WS).listBilling('m-1'), {
    id: 'b1',
    description: 'Drafting',
  }),
  listRow('billing: listInvoices', () => new ClientsBillingClient(WS).listInvoices('m-1'), {
    id: 'i1',
    invoiceNumber: 'INV-1',
  }),
  [
    'settings: listSettings',
    () => new SettingsGraphClient(WS).listSettings(),
    scoped({ items: [{ key: 'theme', value: 'dark', extra: 1 }] }),
    [
      ...NOT_AN_ANSWER,
      scoped({ items: 'xyz' }),
      scoped({ items: [{ key: 'theme' }] }),
      scoped({ items: [{ key: 'theme', value: 1 }] }),
    ],
  ],
  [
    'settings: getGraph',
    () => new SettingsGraphClient(WS).getGraph('m-1'),
    scoped({ nodes: [{ id: 'n1', x: 0, y: 0 }], edges: [{ id: 'e1', sourceNodeId: 'n1', targetNodeId: 'n2' }] }),
    [
      ...NOT_AN_ANSWER,
      scoped({ nodes: [] }),
      scoped({ nodes: 'xyz', edges: [] }),
      scoped({ nodes: [{ label: 'no id' }], edges: [] }),
      scoped({ nodes: [{ id: 'n1', x: '0' }], edges: [] }),
      scoped({ nodes: [], edges: [{ id: 'e1', sourceNodeId: 'n1' }] }),
    ],
  ],
  listRow(
    'timeline: load',
    () => new TimelineClient(WS).load('m-1'),
    { id: 'x1', date: '2024-03-01', event: 'Arrest', label: 'Hearing' },
    [scoped({ items: [{ id: 'x1', notified: 'no' }] })],
  ),
  listRow('artefacts: list', () => new ArtefactRepositoryClient(WS).list('m-1'), {
    id: 'a1',
    kind: 'legal-draft',
    title: 'Draft',
  }),
  [
    'artefacts: get',
    () => new ArtefactRepositoryClient(WS).get('m-1', 'a1'),
    scoped({ data: { id: 'a1' }, versions: [{ id: 'v1' }], reviews: [], extra: 1 }),
    [
      ...NOT_AN_ANSWER,
      scoped({ data: { id: 'a1' }, versions: [] }),
      scoped({ data: { id: 'a1' }, versions: 'xyz', reviews: [] }),
      scoped({ data: { id: 'a1' }, versions: [{}], reviews: [] }),
      scoped({ data: null, versions: [], reviews: [] }),
    ],
  ],
  listRow('artefacts: listVersionReviews', () => new ArtefactRepositoryClient(WS).listVersionReviews('m-1', 'v1'), {
    id: 'r1',
  }),
];

const JOB = {
  id: 'job-1',
  documentVersionId: 'v1',
  status: 'queued',
  progress: 0,
  cancelRequested: false,
  error: null,
};
const SCHEDULE = { enabled: true, intervalHours: 24, nextDueAt: null };
const revisionRow = (label: string, call: () => Promise<unknown>): Row => [
  label,
  call,
  5,
  [null, '5', 1.5, -1, { revision: 5 }],
];

const DOCUMENT_ROWS: Row[] = [
  [
    'matters: prepareLegacyImport',
    () => matters().prepareLegacyImport(),
    { jsonData: { name: 'Old' }, sourceHash: 'a'.repeat(64), extra: 1 },
    ['xyz', [], { jsonData: {} }, { jsonData: {}, sourceHash: 'short' }, { sourceHash: 'a'.repeat(64) }],
  ],
  [
    'documents: import',
    () => documents().import('m-1', '/x.pdf', 0),
    {
      documentId: 'd1',
      documentVersionId: 'v1',
      sourceHash: 'h',
      custodyPath: 'p',
      revision: 4,
      duplicate: false,
      jobId: null,
      extra: 1,
    },
    [
      ...NOT_AN_ANSWER,
      { documentId: 'd1', documentVersionId: 'v1' },
      { documentId: 'd1', documentVersionId: 'v1', revision: '4' },
      { documentId: '', documentVersionId: 'v1', revision: 4 },
      { documentId: 'd1', documentVersionId: 'v1', revision: 4, jobId: 7 },
    ],
  ],
  [
    'documents: recoverOperations',
    () => documents().recoverOperations(),
    { adopted: 0, imports: 0, jobs: 0 },
    ['xyz', 5, []],
  ],
  ['documents: getJob', () => documents().getJob('job-1'), JOB, [...NOT_AN_ANSWER, { ...JOB, status: 3 }]],
  ['documents: cancelJob', () => documents().cancelJob('job-1'), JOB, [...NOT_AN_ANSWER, { ...JOB, id: undefined }]],
  [
    'documents: search',
    () => documents().search('m-1', 'bail'),
    [
      {
        documentId: 'd1',
        documentVersionId: 'v1',
        page: 1,
        paragraph: null,
        sourceHash: 'h',
        snippet: 'bail',
        extra: 1,
      },
    ],
    [
      null,
      'xyz',
      {},
      { items: [] },
      [null],
      [{ snippet: 'bail' }],
      [{ documentId: 'd1', documentVersionId: 'v1', snippet: 5 }],
    ],
  ],
  [
    'documents: listMatterIntelligenceSpans',
    () => documents().listMatterIntelligenceSpans('m-1', ['v1']),
    { spans: [{ spanId: 's' }], omissions: [] },
    [...NOT_AN_ANSWER, { spans: [] }, { spans: 'xyz', omissions: [] }, { spans: [null], omissions: [] }],
  ],
  [
    'documents: listVersions',
    () => documents().listVersions('d1'),
    [{ id: 'v1', versionNumber: 1 }],
    [null, 'xyz', {}, [{}], [null]],
  ],
  [
    'documents: getPreview',
    () => documents().getPreview('v1'),
    { documentVersionId: 'v1', text: 'FIR' },
    [null, 'xyz', [], { text: 5 }],
  ],
  [
    'documents: listReviews',
    () => documents().listReviews('m-1'),
    [{ documentVersionId: 'v1', status: 'open' }],
    [null, 'xyz', {}, [{ status: 'open' }]],
  ],
  revisionRow('documents: resolveReview', () => documents().resolveReview('m-1', 'v1', 'resolved', 0)),
  revisionRow('documents: tombstoneVersion', () => documents().tombstoneVersion('v1', 0)),
  [
    'documents: exportVersion',
    () => documents().exportVersion('v1', '/out/FIR.pdf'),
    { destinationPath: '/out/FIR.pdf', sourceHash: 'h' },
    [null, 'xyz', []],
  ],
  [
    'documents: validateConsistency',
    () => documents().validateConsistency(),
    { healthy: true, problems: [] },
    [
      ...NOT_AN_ANSWER,
      { healthy: true },
      { healthy: 'yes', problems: [] },
      { healthy: false, problems: 'xyz' },
      { healthy: false, problems: [3] },
    ],
  ],
  ['documents: getOcrCapabilities', () => documents().getOcrCapabilities(), [{ kind: 'text_pdf' }], [null, 'xyz', 5]],
  [
    'documents: setBackupSchedule',
    () => documents().setBackupSchedule(true, 24),
    SCHEDULE,
    [null, 'xyz', [], { enabled: 'yes' }, { intervalHours: 0 }],
  ],
  [
    'documents: getBackupSchedule',
    () => documents().getBackupSchedule(),
    SCHEDULE,
    [null, 'xyz', [], { ...SCHEDULE, nextDueAt: 5 }],
  ],
  ['documents: runDueBackup', () => documents().runDueBackup(), { ran: false, status: 'not_due' }, ['xyz', 5, []]],
];

const flatten = (rows: Row[]) =>
  rows.flatMap(([label, call, , wrong]) =>
    wrong.map((shape) => [`${label} answered ${JSON.stringify(shape)}`, call, shape] as const),
  );

describe('a query answer of the wrong shape', () => {
  it.each(QUERY_ROWS)('%s: the right shape passes as it came, unknown members kept', async (_label, call, right) => {
    answer = () => right;
    const { value, error } = await outcome(call);
    expect(error).toBeUndefined();
    expect(Array.isArray(value) ? value[0] : value).toEqual(right);
  });

  it.each(flatten(QUERY_ROWS))('%s', async (_label, call, shape) => {
    answer = () => shape;
    await expectUnexpected(call);
  });
});

describe('a document command answer of the wrong shape', () => {
  it.each(DOCUMENT_ROWS)('%s: the right shape passes as it came', async (_label, call, right) => {
    answer = () => right;
    await expect(call()).resolves.toEqual(right);
  });

  it.each(flatten(DOCUMENT_ROWS))('%s', async (_label, call, shape) => {
    answer = () => shape;
    await expectUnexpected(call);
  });

  it('passes the answer that means "nothing": no legacy file', async () => {
    answer = () => null;
    await expect(matters().prepareLegacyImport()).resolves.toBeNull();
  });
});

describe('a command answer of the wrong shape', () => {
  const RECEIPT = { commandId: 'c-1', revision: 4, event: { eventId: 'e-1' }, data: { id: 'x' } };
  const WRONG_RECEIPTS = [
    null,
    'xyz',
    [],
    {},
    { ...RECEIPT, revision: '4' },
    { ...RECEIPT, revision: -1 },
    { ...RECEIPT, commandId: 5 },
    { ...RECEIPT, event: 'e' },
  ];
  const WORKSPACE = { workspaceId: 'ws-1', workspaceRevision: 2 };
  const rows = COMMAND_FIXTURES.flatMap((fixture) =>
    WRONG_RECEIPTS.map((shape) => [`${fixture.kind} answered ${JSON.stringify(shape)}`, fixture, shape] as const),
  );

  it.each(rows)('%s', async (_label, fixture, shape) => {
    answer = () => shape;
    await expectUnexpected(() => fixture.send(fixtureClients(WS), M, WORKSPACE));
  });

  it.each([
    [
      'clientUpdate with affected matters that are not a list',
      () => new ClientsBillingClient(WS).saveClient(WORKSPACE, { id: 'c1', name: 'Asha' }, true),
      { affectedMatters: 'xyz' },
    ],
    [
      'clientDelete with an affected matter without its revision',
      () => new ClientsBillingClient(WS).deleteClient(WORKSPACE, 'c1'),
      { affectedMatters: [{ id: 'm-1' }] },
    ],
    [
      'artefactVersionSave with a version without its id',
      () =>
        new ArtefactRepositoryClient(WS).saveVersion(M, {
          artefactId: 'a1',
          title: 't',
          content: '',
          contentFormat: 'html',
        }),
      { versionNumber: 2 },
    ],
  ] as const)('%s', async (_label, call, data) => {
    answer = () => ({ ...RECEIPT, data });
    await expectUnexpected(call);
  });

  it('takes a deleted client, which leaves no client id, as the native side answers it', async () => {
    const data = { affectedMatters: [{ id: 'm-1', revision: 3 }], clientId: null, clientName: '', id: 'c1' };
    answer = () => ({ ...RECEIPT, data });
    await expect(new ClientsBillingClient(WS).deleteClient(WORKSPACE, 'c1')).resolves.toMatchObject({ data });
  });

  it('creates no matter from a read-back of the wrong shape', async () => {
    answer = (command) =>
      command === 'execute_repository_command' ? RECEIPT : { revision: 4, data: { name: 'Untitled Matter' } };
    await expectUnexpected(() => matters().create('ws-1', 0, { id: 'm-2', name: 'New' }));
  });
});

describe('a refusal of the wrong shape', () => {
  it.each([
    ['a code that is not a text', { code: 5, message: 'x' }],
    ['a message that is not a text', { code: 'VALIDATION_ERROR', message: { text: 'x' } }],
    ['an entity that is not a text', { code: 'NOT_FOUND', entity: 7 }],
    ['a conflict revision that is not a number', { code: 'REVISION_CONFLICT', current_revision: '4' }],
    ['details that are not an object', { code: 'PERSISTENCE_ERROR', message: 'x', details: 'recovery' }],
  ])('%s', async (_label, rejection) => {
    installHost(() => {
      throw rejection;
    });
    await expectUnexpected(() => matters().list());
    await expectUnexpected(() => new TimelineClient(WS).clearChronology(M));
  });

  it('passes a repository error with its details object, as the native side sent it', async () => {
    const rejection = {
      code: 'PERSISTENCE_ERROR',
      message: 'The local repository operation failed',
      details: { cause: 'recovery_required' },
    };
    installHost(() => {
      throw rejection;
    });
    const error = await matters()
      .list()
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RepositoryFailure);
    expect((error as RepositoryFailure).failure).toEqual(rejection);
  });
});

describe('a check that cannot run', () => {
  it('fails every answer closed without its validators, the right shapes included', async () => {
    const previous = setAnswerCheckForTesting(createAnswerChecker(null));
    try {
      answer = () => scoped({ items: [MATTER] });
      await expectUnexpected(() => matters().list());
      answer = () => ({ healthy: true, problems: [] });
      await expectUnexpected(() => documents().validateConsistency());
    } finally {
      setAnswerCheckForTesting(previous);
    }
  });

  it('fails an answer whose name has no validator, and one whose validator throws', () => {
    const check = createAnswerChecker({
      query_matterList: () => {
        throw new Error('broken');
      },
    });
    expect(check('query_matterList', scoped({ items: [] }))).toBe(false);
    expect(check('query_somethingNew', scoped({ items: [] }))).toBe(false);
    expect(check('command_somethingNew', { revision: 1 }, 'command')).toBe(false);
  });
});
