// The clients' envelopes against the real native reader: every kind the
// clients build goes through the headless command runner on a real encrypted
// workspace. Nothing may be refused by the envelope reader (a plain text) or
// the binding check; a kind whose handler exists applies, the others answer
// their "not available in this version" refusal.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { installHost, removeHost } from '../../test/host';
import { initializeDb, invokeNative } from '../desktopBridge';
import { COMMAND_FIXTURES, FIXTURE_MATTER_ID, fixtureClients } from '../../test/commandFixtures';
import { COMMAND_KINDS } from './envelope';
import { RUNNER, Runner, type Answer } from '../../test/repositoryRunner';

// The kinds whose native handler is built; every other kind is refused by name.
const APPLIED = new Set([
  'matterCreate',
  'matterUpdate',
  'matterDelete',
  'legacyMatterImport',
  'chronologyAdd',
  'chronologyUpdate',
  'chronologyRemove',
  'chronologyClear',
  'citationAdd',
  'citationRemove',
  'citationSetVerification',
  'citationSetEquivalent',
  'deadlineAdd',
  'deadlineUpdate',
  'deadlineRemove',
  'clientCreate',
  'clientUpdate',
  'clientDelete',
  'clientLinkMatter',
  'billingEntryCreate',
  'billingEntryRemove',
  'billingEntrySetStatus',
  'billingEntrySetDate',
  'invoiceCreate',
  'invoiceRemove',
  'invoiceSetStatus',
  'settingSet',
  'manualGraphAddNode',
  'manualGraphAddEdge',
  'matterBriefSave',
  'documentAttach',
  'documentRemove',
  'issueCreate',
  'partyAdd',
  'issueUpdate',
  'issueDelete',
  'matterClaimCreate',
  'matterClaimUpdate',
  'matterClaimDelete',
  'legalPropositionCreate',
  'legalPropositionUpdate',
  'legalPropositionDelete',
  'evidenceCreate',
  'evidenceUpdate',
  'evidenceDelete',
  'researchNoteAdd',
  'researchNoteRemove',
  'workflowReplace',
  'taskAdd',
  'taskSetStatus',
  'taskSetActive',
  'artefactEnsureDefaultLegalDraft',
  'artefactEnsureMatterIntelligence',
  'matterIntelligenceBundlePersist',
  'artefactVersionSave',
  'reviewSubmit',
  'reviewDecide',
  'controlledDraftingExportAuthorize',
  'controlledDraftingApprove',
]);

// Applied kinds whose fixture names an artefact, version or review by a fixed id, where the
// repository makes its own ids: their handler answers NOT_FOUND, which it gives only after the
// envelope and its binding were read.
const NAMES_MISSING_ROWS = new Set([
  'artefactVersionSave',
  'reviewSubmit',
  'reviewDecide',
  'controlledDraftingExportAuthorize',
]);

// Applied kinds whose fixture is not a verifiable drafting run or a signed receipt: the handler
// refuses it by the contract's first check, after the envelope and its binding were read.
const CONTRACT_REFUSALS = new Map([
  ['controlledDraftingProposalPersist', 'M8 strict shape invalid'],
  ['controlledDraftingApprove', 'M8 strict shape invalid'],
]);

const BINDING_REFUSALS = [
  'command envelope does not match its payload',
  'matter create envelope does not match its payload',
  'commandVersion must be 1',
  'command envelope is invalid',
  'scope is invalid',
  'commandId is invalid',
];

describe.skipIf(!existsSync(RUNNER))('envelopes through the native reader', () => {
  let temp = '';
  let workspacePath = '';
  let runner: Runner;
  const commandAnswers: Answer[] = [];
  let queriesAvailable = true;
  const revisions = { workspace: 0, matter: 0 };
  let workspaceId = '';

  beforeAll(async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    temp = mkdtempSync(join(tmpdir(), 'pelmiran-reader-'));
    mkdirSync(join(temp, 'ws'));
    workspacePath = realpathSync(join(temp, 'ws'));
    runner = new Runner(temp);
    installHost(async (command, args) => {
      const answer = await runner.call(command, args);
      if (command === 'execute_repository_command') commandAnswers.push(answer);
      if ('error' in answer) throw answer.error;
      return answer.ok;
    });
    await invokeNative('allow_workspace_path', { path: workspacePath });
    expect(await initializeDb(workspacePath)).toEqual({ ok: true });
    const manifest = JSON.parse(readFileSync(join(workspacePath, '.veyrun-workspace.json'), 'utf8'));
    workspaceId = manifest.workspaceUuid;
    // The database on disk is encrypted.
    expect(readFileSync(join(workspacePath, 'veyrun_matter.db')).subarray(0, 15).toString()).not.toBe(
      'SQLite format 3',
    );
    // Starting the runner and creating an encrypted workspace takes more than the default
    // 10 s when the whole suite shares a loaded machine; this bounds a hang, it times nothing.
  }, 60_000);

  afterAll(() => {
    runner?.close();
    removeHost();
    vi.restoreAllMocks();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  async function send(kind: string) {
    const fixture = COMMAND_FIXTURES.find((row) => row.kind === kind)!;
    const scope = COMMAND_KINDS[kind as keyof typeof COMMAND_KINDS].scope;
    const before = commandAnswers.length;
    await fixture
      .send(
        fixtureClients(workspacePath),
        { matterId: FIXTURE_MATTER_ID, matterRevision: revisions.matter },
        { workspaceId, workspaceRevision: revisions.workspace },
      )
      // A read-back query may fail while the query command is missing; the
      // command's own answer is what this test judges.
      .catch(() => undefined);
    expect(commandAnswers.length, kind).toBe(before + 1);
    const answer = commandAnswers[before];
    if ('ok' in answer) {
      const result = answer.ok as { revision: number; event: { eventType: string } };
      const key = scope === 'workspace' ? 'workspace' : 'matter';
      expect(result.revision, kind).toBe(revisions[key] + 1);
      revisions[key] = result.revision;
    }
    return answer;
  }

  it('reads every kind the clients build; built handlers apply, the rest are refused by name', async () => {
    const kinds = COMMAND_FIXTURES.map((row) => row.kind).filter((kind) => kind !== 'matterDelete');
    expect(kinds[0]).toBe('matterCreate');
    for (const kind of kinds) {
      const answer = await send(kind);
      if (NAMES_MISSING_ROWS.has(kind)) {
        expect((answer as { error?: { code?: string } }).error?.code, kind).toBe('NOT_FOUND');
        continue;
      }
      const contractRefusal = CONTRACT_REFUSALS.get(kind);
      if (contractRefusal) {
        expect(answer, kind).toEqual({ error: { code: 'VALIDATION_ERROR', message: contractRefusal } });
        continue;
      }
      if (APPLIED.has(kind)) {
        expect(answer, kind).toHaveProperty('ok');
        continue;
      }
      expect(answer, kind).toEqual({
        error: { code: 'VALIDATION_ERROR', message: `repository command ${kind} is not available in this version` },
      });
    }
    const refusals = commandAnswers
      .filter((answer) => 'error' in answer)
      .map((answer) => (answer as { error: unknown }).error);
    for (const refusal of refusals) {
      expect(typeof refusal).toBe('object');
      expect(BINDING_REFUSALS).not.toContain((refusal as { message?: string }).message);
    }
  });

  it('reads every query the clients send', async (context) => {
    const probe = await runner.call('execute_repository_query', {
      workspacePath,
      envelope: { version: 1, query: { type: 'workspaceIdentity' } },
    });
    queriesAvailable = !('error' in probe && typeof probe.error === 'string' && /not found|unknown/i.test(probe.error));
    if (!queriesAvailable) context.skip();
    const c = fixtureClients(workspacePath);
    const m = FIXTURE_MATTER_ID;
    const calls: [string, () => Promise<unknown>][] = [
      ['workspaceIdentity', () => c.matters.workspaceIdentity()],
      ['matterList', () => c.matters.list()],
      ['matterGet', () => c.matters.get(m)],
      ['documentList', () => c.documents.list(m)],
      ['sourceList', () => c.documents.listSources(m)],
      ['sourceGet', () => c.documents.getSource('source-none')],
      ['sourceSnapshotList', () => c.documents.listSnapshots('source-none')],
      ['research and tasks', () => c.research.load(m)],
      ['matterBriefGet', () => c.brief.get(m)],
      ['clientList', () => c.billing.listClients()],
      ['billingEntryList', () => c.billing.listBilling(m)],
      ['invoiceList', () => c.billing.listInvoices(m)],
      ['settingList', () => c.settings.listSettings()],
      ['manualGraphList', () => c.settings.getGraph(m)],
      ['timeline', () => c.timeline.load(m)],
      ['artefactList', () => c.artefacts.list(m)],
      ['artefactGet', () => c.artefacts.get(m, 'artefact-none')],
      ['versionReview', () => c.artefacts.listVersionReviews(m, 'version-none')],
    ];
    // The host serves the query kinds in steps; a kind it does not serve yet is
    // refused by name, never answered with an empty list.
    const served = new Set([
      'workspaceIdentity',
      'matterList',
      'matterGet',
      'documentList',
      'sourceList',
      'sourceGet',
      'sourceSnapshotList',
      'matterBriefGet',
      'timeline',
      'research and tasks',
      'clientList',
      'billingEntryList',
      'invoiceList',
      'settingList',
      'manualGraphList',
      'artefactList',
      'artefactGet',
      'versionReview',
    ]);
    for (const [label, call] of calls) {
      const failure = await call().then(
        () => null,
        (error: { failure?: { code?: string; message?: string } }) => error.failure,
      );
      // A missing record is the repository's own answer; a refusal of the
      // query reader would arrive as the framework's plain text.
      if (!failure) continue;
      if (failure.code === 'VALIDATION_ERROR' && !served.has(label)) {
        expect(failure.message, label).toMatch(/^repository query [A-Za-z]+ is not available in this version$/);
        continue;
      }
      expect(failure.code, label).toBe('NOT_FOUND');
    }
    const matter = (await c.matters.get(m)).data as { name: string; opposingCounsel: string };
    expect(matter).toMatchObject({ name: 'Renamed', opposingCounsel: 'APP' });
  });

  it('last, the matter holding a bundle refuses its delete and keeps every row', async () => {
    // Bundles keep their matter by design; the refusal is the repository's own, after the reader,
    // and says why.
    expect(await send('matterDelete')).toEqual({
      error: {
        code: 'VALIDATION_ERROR',
        message:
          'This matter has AI run records, which are kept for their audit trail, so it cannot be deleted. Archive it instead.',
      },
    });
    const matter = (await fixtureClients(workspacePath).matters.get(FIXTURE_MATTER_ID)).data as { name: string };
    expect(matter.name).toBe('Renamed');
  });
});
