// The controlled-drafting services over the stand-in Runtime on a random port, the in-memory run
// outbox behind a stand-in host (span listing, outbox and context commands) and a recording
// double of the artefact commands.
import { bytesDigest, canonicalJson, pageDigest } from '../../../../../e2e/support/runtime/canonical.mjs';
import type { Message } from '../../../../../e2e/support/runtime/fixtures.mjs';
import { startRuntimeStandin, type ServedRuntimeStandin } from '../../../../../e2e/support/runtime/server.mjs';
import { installHost, removeHost } from '../../../test/host';
import { ReceiptVerifier, type TrustEntry } from '../receiptVerifier';
import { RepositoryFailure } from '../../repository/transport';
import { exactSpanAssembler } from '../../../test/runtime/exactSpanAssembler';
import { createMemoryRunOutbox, type MemoryRunOutbox } from '../../../test/runtime/memoryRunOutbox';
import {
  DRAFTING_WORKSPACE as WORKSPACE,
  createArtefactDouble,
  standinDraftingServices,
  type ArtefactAnswer,
} from '../../../test/runtime/draftingServices';
import {
  ControlledDraftingRunService,
  ControlledExportService,
  createControlledDraftingServices,
  draftEditableText,
  prepareControlledDraftingTask,
  type ControlledDraftingServices,
} from './index';

vi.setConfig({ testTimeout: 30_000 });

const MATTER = 'matter-1';
// A non-breaking space entity and quotation-mark entities: the editable text keeps "&nbsp;" as
// typed and decodes the quotation marks, as the native proposal check does.
const BASE_HTML = '<p>Two&nbsp; blanks, &quot;the Lessee&quot;</p>';
const BASE = {
  id: 'artefact-draft-1-v2',
  artefactId: 'artefact-draft-1',
  versionNumber: 2,
  content: BASE_HTML,
  contentHash: '',
};
const EGRESS = { protocolVersion: 1, providerClass: 'managed', orgPolicyDigest: '', payload: {} };

let standin: ServedRuntimeStandin;
let verifier: ReceiptVerifier;
let outbox: MemoryRunOutbox;
let services: ControlledDraftingServices;
let listed: { spans: Message[]; omissions: Message[] };
let texts: Map<string, string>;
let commands: Array<{ command: string; args: Record<string, unknown> }>;
let configText: string;

const fx = () => standin.fixtures;
const matter = (revision = 3) => ({
  id: MATTER,
  revision,
  documents: [{ currentVersionId: 'docver-a' }, { documentVersionId: 'docver-b' }, {}],
});

function span(i: number, text: string, o: Message = {}): Message {
  const s = { ...fx().span(i, { matterReference: MATTER, ...o }), ...(o.fields ?? {}) };
  s.extractionHash = bytesDigest(text);
  texts.set(s.anchorId, text);
  return s;
}

const double = createArtefactDouble(BASE);
const { artefacts, calls: artefactCalls } = double;

const build = (overrides: Partial<Parameters<typeof createControlledDraftingServices>[0]> = {}) =>
  standinDraftingServices(standin, verifier, configText, artefacts, overrides);

const prepare = (s: ControlledDraftingServices = services, m = matter()) =>
  prepareControlledDraftingTask(
    s,
    s.config,
    m,
    BASE,
    { id: 'user-1' },
    'Draft a petition from the notice.',
    'controlled_drafting.create_proposal',
    'petition',
  );

beforeAll(async () => {
  standin = await startRuntimeStandin();
  verifier = new ReceiptVerifier(standin.trust().controlledDrafting as TrustEntry[]);
  BASE.contentHash = bytesDigest(BASE_HTML).slice('sha256:'.length);
});
afterAll(async () => {
  await standin.close();
});
beforeEach(() => {
  standin.reset();
  texts = new Map();
  commands = [];
  double.reset();
  const selection = fx().draftingSelection();
  const who = {
    tenantId: 'standin-tenant',
    principalId: 'standin-principal',
    organizationId: 'standin-organization',
    matterReference: MATTER,
  };
  EGRESS.orgPolicyDigest = selection.policy.policyDigest;
  configText = JSON.stringify({
    version: 1,
    tenantId: who.tenantId,
    organizationId: who.organizationId,
    principalId: who.principalId,
    orgPolicyDigest: selection.policy.policyDigest,
    template: selection.template,
    policy: selection.policy,
    resourceBudget: selection.resourceBudget,
    contextPolicy: {
      sourceDomain: 'matter_document',
      authorityClass: 'primary',
      verificationState: 'verified',
      sensitivity: 'restricted',
      instructionTrust: 'data_only',
      policyApproved: true,
    },
    providerClass: 'managed',
    priorResults: [fx().draftingPriorBinding(1, who)],
  });
  listed = {
    spans: [
      span(1, 'The notice was served on 14 March 2024.', {
        documentVersionId: 'docver-a',
        documentId: 'doc-a',
        fields: { pageStart: 2, pageEnd: 2 },
      }),
      span(2, 'Annexure R-1: the lease deed.', { documentVersionId: 'docver-b', documentId: 'doc-b' }),
    ],
    omissions: [],
  };
  outbox = createMemoryRunOutbox();
  outbox.addMatter(MATTER, 3);
  outbox.setAssembler(exactSpanAssembler(() => listed.spans, texts));
  installHost(async (command, args) => {
    commands.push({ command, args: structuredClone(args) });
    if (command === 'list_matter_intelligence_spans') return structuredClone(listed);
    return outbox.handle(command, args);
  });
  services = build();
});
afterEach(() => removeHost());

const listings = () => commands.filter((c) => c.command === 'list_matter_intelligence_spans');
const outboxRows = () => commands.filter((c) => c.command === 'create_run_outbox');
const logged = (path: string) => standin.log.filter((entry) => entry.path.startsWith(path));

describe('prepare', () => {
  it('binds the exact base, spans, priors and template, authorised without any text', async () => {
    const prepared = await prepare();
    const task = prepared.task as Message;
    expect(Object.isFrozen(task)).toBe(true);
    expect(task.baseVersion).toEqual({
      documentId: BASE.artefactId,
      documentVersionId: BASE.id,
      revision: 2,
      contentHash: bytesDigest(BASE_HTML),
      lifecycle: 'active',
      editableTextDigest: bytesDigest('Two&nbsp; blanks, "the Lessee"'),
      editableTextEncoding: 'utf-8',
      offsetUnit: 'unicode_code_point',
    });
    expect(draftEditableText(BASE_HTML)).toBe('Two&nbsp; blanks, "the Lessee"');
    expect(task.inputReferences.map((r: Message) => [r.kind ?? 'prior', r.referenceId])).toEqual([
      ['drafting_base_version', BASE.id],
      ['matter_document_span', 'anchor-0001'],
      ['matter_document_span', 'anchor-0002'],
      ['matter_intelligence_bundle', 'drafting-prior-1'],
      ['drafting_template', task.template.templateVersionId],
    ]);
    // The manifest's revisions, then only the missing ones in their order (the matter is there).
    const revisions = task.inputRevisions.map((r: Message) => `${r.entityType}:${r.entityId}:${r.revision}`);
    expect(revisions.filter((r: string) => r.startsWith('matter:'))).toEqual(['matter:matter-1:3']);
    expect(revisions.slice(-2)).toEqual([
      `document_version:${BASE.id}:2`,
      `template_version:${task.template.templateVersionId}:1`,
    ]);
    expect(listings()[0].args.input).toEqual({
      workspacePath: WORKSPACE,
      matterId: MATTER,
      documentVersionIds: ['docver-a', 'docver-b'],
    });
    const [request] = logged('/v1/drafting-authorizations');
    const sent = request.body.toString('utf8');
    for (const text of texts.values()) expect(sent).not.toContain(text);
    expect(outbox.record(prepared.record.desktopRequestId)?.state).toBe('local_created');
  });

  it.each<[string, Partial<ArtefactAnswer>]>([
    ['not the current version', { currentVersionId: 'artefact-draft-1-v3' }],
    ['another stored hash', { contentHash: 'f'.repeat(64) }],
    ['another version number', { versionNumber: 3 }],
    ['not a legal draft', { kind: 'memo' }],
  ])('refuses a base that is %s before any span is read', async (_name, change) => {
    Object.assign(double.answer, change);
    await expect(prepare()).rejects.toThrow('controlled_drafting_base_version_stale');
    expect(listings()).toEqual([]);
  });

  it.each<[string, () => void, string]>([
    ['no spans', () => (listed.spans = []), 'controlled_drafting_source_scope_invalid'],
    [
      'a span of another matter',
      () => (listed.spans[1].matterReference = 'matter-2'),
      'controlled_drafting_source_scope_invalid',
    ],
    [
      'an item digest over the raw bytes',
      () =>
        outbox.setAssembler(
          exactSpanAssembler(
            () => listed.spans,
            texts,
            (c) => bytesDigest(c),
          ),
        ),
      'controlled_drafting_exact_context_mismatch',
    ],
    [
      'an extractionHash in the item-digest form',
      () => (listed.spans[0].extractionHash = pageDigest(texts.get('anchor-0001'))),
      'controlled_drafting_exact_context_mismatch',
    ],
    [
      'an untrusted authorization',
      () => standin.setSwitch('draftingAuthorization', { untrustedSigner: true }),
      'controlled_drafting_authorization_invalid',
    ],
    [
      'an authorization with a wrong digest',
      () => standin.setSwitch('draftingAuthorization', { wrongDigest: true }),
      'drafting_authorization_binding_invalid',
    ],
  ])('refuses %s and keeps no run', async (_name, change, code) => {
    change();
    await expect(prepare()).rejects.toThrow(code);
    expect(outboxRows()).toEqual([]);
  });

  it('refuses without configuration, and a configuration outside the assembler limits gives none', async () => {
    await expect(prepare(build({ configuration: '' }))).rejects.toThrow(
      'controlled_drafting_configuration_unavailable',
    );
    const outside = JSON.stringify({ ...JSON.parse(configText), contextLimits: { maxItems: 2000 } });
    expect(build({ configuration: outside }).config).toBeNull();
  });
});

describe('the run', () => {
  async function readyRun() {
    const prepared = await prepare();
    let record = await services.drafting.submit(prepared, EGRESS);
    expect(record.state).toBe('submitted');
    while (record.state !== 'result_ready') record = await services.drafting.progress(record);
    return { prepared, record };
  }

  it('goes from submission to an accepted proposal and an acknowledged run', async () => {
    const { prepared, record } = await readyRun();
    const [egress] = logged('/v1/egress');
    const manifest = JSON.parse(egress.body.toString('utf8')).payload.disclosureManifest as Message[];
    const task = prepared.task as Message;
    expect(manifest.map((m) => m.referenceId)).toEqual([
      ...task.inputReferences.map((r: Message) => r.referenceId),
      task.authorizationReceipt.receiptId,
      `task:${prepared.record.desktopRequestId}`,
    ]);
    expect(manifest.every((m) => m.sensitivity === 'restricted')).toBe(true);
    const downloaded = await services.drafting.download(record, task);
    expect(downloaded.record.state).toBe('downloaded');
    expect(Object.isFrozen(downloaded.capability)).toBe(true);
    const saved = await services.drafting.accept({ matterId: MATTER, matterRevision: 3 }, downloaded.capability);
    expect(saved).toEqual({ artefactVersionId: 'artefact-draft-1-v3', reviewId: 'review-1', revision: 4 });
    const [, , proposal] = artefactCalls.find(([kind]) => kind === 'persist')! as [string, unknown, Message];
    expect(proposal.desktopRequestId).toBe(prepared.record.desktopRequestId);
    expect(new TextDecoder().decode(proposal.resultBytes)).toBe(canonicalJson(downloaded.result));
    expect((await services.drafting.acknowledge(downloaded.record)).state).toBe('acknowledged');
  });

  it('accepts nothing but its own verified download, for the same matter revision', async () => {
    const { prepared, record } = await readyRun();
    const { capability } = await services.drafting.download(record, prepared.task);
    const other = build();
    await expect(services.drafting.accept({ matterId: MATTER, matterRevision: 3 }, { ...capability })).rejects.toThrow(
      'controlled_drafting_verified_download_required',
    );
    await expect(other.drafting.accept({ matterId: MATTER, matterRevision: 3 }, capability)).rejects.toThrow(
      'controlled_drafting_verified_download_required',
    );
    await expect(services.drafting.accept({ matterId: MATTER, matterRevision: 4 }, capability)).rejects.toThrow(
      'controlled_drafting_cross_matter',
    );
    await expect(services.drafting.accept({ matterId: 'matter-2', matterRevision: 3 }, capability)).rejects.toThrow(
      'controlled_drafting_cross_matter',
    );
    expect(artefactCalls.some(([kind]) => kind === 'persist')).toBe(false);
  });

  // A changed receipt whose own digest is made again, so only its signature is wrong.
  const reseal = (receipt: Message, change: Message) => {
    Object.assign(receipt, change);
    const { receiptDigest: _old, ...rest } = receipt;
    void _old;
    receipt.receiptDigest = pageDigest(rest);
  };
  const generated = (hooks: Record<string, (v: Message) => void>) => (run: Message) =>
    canonicalJson(fx().draftingResult(run.request.task, { runId: run.runId, redlineOffset: 0, hooks }));

  it.each<[string, () => void, string]>([
    [
      'bytes that are not UTF-8',
      () => standin.script(null, { result: { base64: Buffer.from([0x7b, 0xff, 0x7d]).toString('base64') } }),
      'controlled_drafting_result_invalid',
    ],
    [
      'bytes that are not JSON',
      () => standin.script(null, { result: { text: 'not json' } }),
      'controlled_drafting_result_invalid',
    ],
    [
      'a result outside the schema',
      () => standin.script(null, { result: { json: { resultId: 'r' } } }),
      'controlled_drafting_result_schema_invalid',
    ],
    [
      'a placeholder',
      () =>
        standin.script(null, { result: generated({ result: (r) => void (r.outstandingIssues = ['[TODO] confirm']) }) }),
      'controlled_drafting_placeholder:result',
    ],
    [
      'a tampered terminal signature',
      () =>
        standin.script(null, {
          result: generated({
            final: (r) => void reseal(r.terminalReceipt, { signature: r.subjectReceipt.signature }),
          }),
        }),
      'controlled_drafting_receipt_signature_invalid',
    ],
    [
      'receipts of another run',
      () =>
        standin.script(null, {
          result: (run: Message) =>
            canonicalJson(fx().draftingResult(run.request.task, { runId: 'run-other', redlineOffset: 0 })),
        }),
      'controlled_drafting_run_binding_invalid',
    ],
    ['a matter written meanwhile', () => void 0, 'controlled_drafting_result_stale'],
  ])('download refuses %s', async (name, change, code) => {
    change();
    const { prepared, record } = await readyRun();
    if (name === 'a matter written meanwhile') outbox.bump('matter', MATTER);
    await expect(services.drafting.download(record, prepared.task)).rejects.toThrow(code);
  });

  it('resumes by state', async () => {
    const prepared = await prepare();
    // local_created: submitted again from the start.
    const submitted = await services.drafting.resume(prepared, EGRESS);
    expect(submitted.state).toBe('submitted');
    // submitted: reconciled with the cloud.
    const reconciled = await services.drafting.resume({ ...prepared, record: submitted }, EGRESS);
    expect(['submitted', 'cloud_running']).toContain(reconciled.state);
    // result_ready and later: unchanged.
    let ready = reconciled;
    while (ready.state !== 'result_ready') ready = await services.drafting.progress(ready);
    expect(await services.drafting.resume({ ...prepared, record: ready }, EGRESS)).toBe(ready);
  });

  it('resumes a run whose upload failed through staging recovery', async () => {
    standin.setSwitch('upload', { status: 500, times: 1 });
    const prepared = await prepare();
    const deferred = await services.drafting.submit(prepared, EGRESS);
    expect(deferred.state).toBe('reconciliation_required');
    expect(deferred.cloudRunId).toBeTruthy();
    const resumed = await services.drafting.resume({ ...prepared, record: deferred }, EGRESS);
    expect(resumed.state).toBe('submitted');
  });

  it('recovers the matter’s run, and refuses one bound to another matter', async () => {
    const prepared = await prepare();
    const recovered = await services.drafting.recover(MATTER);
    expect(recovered?.record.desktopRequestId).toBe(prepared.record.desktopRequestId);
    expect(await services.drafting.recover('matter-2')).toBeNull();
    const foreign = new ControlledDraftingRunService(
      {
        recoverControlled: async () => ({ ...recovered!, record: { ...recovered!.record, matterId: 'matter-2' } }),
      } as never,
      { validateTask: async () => true, validateResult: async () => true },
      verifier,
      artefacts,
    );
    await expect(foreign.recover('matter-2')).rejects.toThrow('controlled_drafting_recovery_binding_invalid');
  });
});

describe('approvals', () => {
  const scope = { matterId: MATTER, matterRevision: 4 };
  const request = (o: Message = {}) => fx().approvalRequest({ matterReference: MATTER, ...o });

  it('asks the authority, binds the answer to the request and applies it', async () => {
    const sent = request();
    const { receipt, promotion } = await services.approvals.requestAndApply(scope, sent);
    expect(receipt.candidateVersionId).toBe(sent.candidateVersionId);
    expect(promotion).toEqual({ revision: 5, data: { promoted: true } });
    expect(artefactCalls.filter(([kind]) => kind === 'approve')).toHaveLength(1);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    [
      'a request expiring now',
      async () => services.approvals.requestAndApply(scope, request({ expiresAt: new Date().toISOString() })),
      'controlled_draft_approval_request_invalid',
    ],
    [
      'an answer for another candidate',
      async () => {
        const sent = request();
        standin.setSwitch('approvalRequest', {
          body: fx().approvalReceipt(
            { ...sent, candidateVersionId: 'artefact-draft-1-v9' },
            { key: fx().keys.approval },
          ),
        });
        return services.approvals.requestAndApply(scope, sent);
      },
      'controlled_approval_response_binding_mismatch',
    ],
    [
      'a receipt for another matter',
      async () =>
        services.approvals.importAndApply(
          scope,
          fx().approvalReceipt(request({ matterReference: 'matter-2' }), { key: fx().keys.approval }),
        ),
      'controlled_approval_matter_mismatch',
    ],
    [
      'an untrusted signature',
      async () =>
        services.approvals.importAndApply(scope, fx().approvalReceipt(request(), { key: fx().keys.untrusted })),
      'controlled_approval_signature_untrusted',
    ],
    [
      'a receipt expiring now',
      async () =>
        services.approvals.importAndApply(
          scope,
          fx().approvalReceipt(request(), {
            key: fx().keys.approval,
            hook: (r: Message) => void (r.expiresAt = fx().at(-1)),
          }),
        ),
      'controlled_draft_approval_invalid',
    ],
  ])('refuses %s', async (_name, act, code) => {
    await expect(act()).rejects.toThrow(code);
    expect(artefactCalls.some(([kind]) => kind === 'approve')).toBe(false);
  });
});

describe('controlled export', () => {
  const version = { id: BASE.id, artefactId: BASE.artefactId };

  it('authorises the editor content and hands the authorization to the host', async () => {
    const consumed: unknown[][] = [];
    const s = build({
      consumeExport: async (...args) => (consumed.push(args), { ok: true, data: { bytesWritten: 10 } }),
    });
    const answer = await s.controlledExport.execute({
      matter: matter(4),
      version,
      content: '<p>Edited</p>',
      blockingLocalChecks: 0,
      destinationPath: '/out/a.html',
    });
    expect(answer).toEqual({ ok: true, data: { bytesWritten: 10 } });
    const [, authorizedScope, authorized] = artefactCalls.find(([kind]) => kind === 'authorize')! as [
      string,
      unknown,
      Message,
    ];
    expect(authorizedScope).toEqual({ matterId: MATTER, matterRevision: 4 });
    expect(authorized).toMatchObject({
      artefactId: BASE.artefactId,
      artefactVersionId: BASE.id,
      contentHash: bytesDigest('<p>Edited</p>'),
      format: 'controlled-html',
      blockingLocalChecks: 0,
    });
    expect(consumed).toEqual([[WORKSPACE, { authorizationId: 'export-1' }, '/out/a.html']]);
  });

  it('refuses without a version and passes the host refusal on', async () => {
    const s = build({ consumeExport: async () => ({ ok: false, error: 'controlled export authorization denied' }) });
    await expect(
      s.controlledExport.execute({
        matter: matter(),
        version: null,
        content: '',
        blockingLocalChecks: 0,
        destinationPath: '/x',
      }),
    ).rejects.toThrow('Controlled export version is unavailable');
    await expect(
      s.controlledExport.execute({
        matter: matter(),
        version,
        content: 'x',
        blockingLocalChecks: 0,
        destinationPath: '/x',
      }),
    ).rejects.toThrow('controlled export authorization denied');
  });

  it("passes on what the rendered PDF could not print with the written file's answer", async () => {
    const unprinted = [
      {
        script: 'Korean',
        characters: '가',
        message: 'Characters in Korean could not be printed: install a Korean font (fonts-noto-cjk)',
      },
    ];
    const artefacts = {
      authorizeControlledExport: async () => ({ revision: 4, data: { authorization: 'export-1', unprinted } }),
    };
    const consume = async () => ({ ok: true as const, data: { destinationPath: '/o', outputDigest: 'sha256:x' } });
    const written = await new ControlledExportService(artefacts, WORKSPACE, consume).execute({
      matter: matter(3),
      version,
      content: '<p>가</p>',
      blockingLocalChecks: 0,
      destinationPath: '/o',
      format: 'controlled-pdf',
    });
    expect(written.data).toEqual({ destinationPath: '/o', outputDigest: 'sha256:x', unprinted });
  });

  describe('a revision conflict', () => {
    // An authorizer whose matter stands at revision `current`: a stale scope conflicts.
    function authorizer(current: { revision: number }) {
      const scopes: number[] = [];
      return {
        scopes,
        authorizeControlledExport: async (scope: { matterRevision: number }) => {
          scopes.push(scope.matterRevision);
          if (scope.matterRevision !== current.revision)
            throw new RepositoryFailure({ code: 'REVISION_CONFLICT', currentRevision: current.revision });
          current.revision += 1;
          return { revision: current.revision, data: { authorization: 'export-1' } };
        },
      };
    }
    const input = { matter: matter(3), version, content: '<p>x</p>', blockingLocalChecks: 0, destinationPath: '/o' };
    const consume = async () => ({ ok: true as const, data: {} });

    it('is asked again once on the reloaded revision, and the new revision is reported', async () => {
      for (const reload of [true, false]) {
        const current = { revision: 7 };
        const artefacts = authorizer(current);
        const seen: number[] = [];
        const service = new ControlledExportService(artefacts, WORKSPACE, consume);
        await service.execute({
          ...input,
          format: 'controlled-pdf',
          // Without a reload the conflict's own revision is used.
          reloadRevision: reload ? async () => current.revision : undefined,
          onRevision: (revision) => void seen.push(revision),
        });
        expect(artefacts.scopes).toEqual([3, 7]);
        expect(seen).toEqual([8]);
      }
    });

    it('that happens again is passed on, not retried a third time', async () => {
      const current = { revision: 7 };
      const artefacts = authorizer(current);
      const service = new ControlledExportService(artefacts, WORKSPACE, consume);
      // The reload reads a revision that another write has already moved past.
      const failure = await service
        .execute({ ...input, reloadRevision: async () => current.revision - 1 })
        .catch((error: unknown) => error);
      expect((failure as RepositoryFailure).failure.code).toBe('REVISION_CONFLICT');
      expect(artefacts.scopes).toEqual([3, 6]);
    });
  });
});
