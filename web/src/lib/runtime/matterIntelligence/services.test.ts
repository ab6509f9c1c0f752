// The Matter Intelligence services over the stand-in Runtime on a random port and a stand-in
// host that answers the span listing, the repository commands and (through the in-memory run
// outbox) the run outbox and context commands.
import { bytesDigest, canonicalJson, pageDigest } from '../../../../../e2e/support/runtime/canonical.mjs';
import type { Message } from '../../../../../e2e/support/runtime/fixtures.mjs';
import { startRuntimeStandin, type ServedRuntimeStandin } from '../../../../../e2e/support/runtime/server.mjs';
import { installHost, removeHost } from '../../../test/host';
import { ReceiptVerifier, type TrustEntry } from '../receiptVerifier';
import type { ContextAssemblyRequest } from '../runOutboxBridge';
import { exactSpanAssembler } from '../../../test/runtime/exactSpanAssembler';
import { createMemoryRunOutbox, type MemoryRunOutbox } from '../../../test/runtime/memoryRunOutbox';
import {
  checkMatterIntelligenceTask,
  createMatterIntelligenceServices,
  parseAndValidateDelivery,
  type MatterIntelligenceConfig,
  type MatterIntelligenceServices,
  type PreparationRequest,
} from './index';

vi.setConfig({ testTimeout: 30_000 });

const WORKSPACE = '/cases/workspace';
const MATTER = 'matter-1';
const encoder = new TextEncoder();

let standin: ServedRuntimeStandin;
let outbox: MemoryRunOutbox;
let services: MatterIntelligenceServices;
let verifier: ReceiptVerifier;
let config: MatterIntelligenceConfig;
let listed: { spans: Message[]; omissions: Message[] };
let texts: Map<string, string>;
let commands: Array<{ command: string; args: Record<string, unknown> }>;
let commandAnswer: (args: Record<string, unknown>) => unknown;
let counter = 0;

const fx = () => standin.fixtures;
const now = () => new Date().toISOString();

/** A span whose extractionHash is the SHA-256 of its text, as the native listing gives it. */
function span(i: number, text: string, o: Message = {}): Message {
  const s = fx().span(i, { matterReference: MATTER, ...o });
  Object.assign(s, o.fields ?? {});
  s.extractionHash = bytesDigest(text);
  texts.set(s.anchorId, text);
  return s;
}

function exactAssembler(itemDigest?: (content: string) => string) {
  return exactSpanAssembler(() => listed.spans, texts, itemDigest);
}

function request(overrides: Partial<PreparationRequest> = {}): PreparationRequest {
  counter += 1;
  return {
    matterId: MATTER,
    authorizationRevision: 3,
    tenantId: config.tenantId,
    principalId: config.principalId,
    organizationId: config.organizationId,
    documentVersionIds: [...new Set(listed.spans.map((s) => s.documentVersionId as string))],
    pages: null,
    context: {
      protocolVersion: 1,
      runId: `run-${counter}`,
      desktopRequestId: `desk-${counter}`,
      limits: config.contextLimits,
    },
    policy: config.policy,
    contextPolicy: config.contextPolicy,
    resourceBudget: config.resourceBudget,
    priorResultReferences: [],
    ...overrides,
  };
}

beforeAll(async () => {
  standin = await startRuntimeStandin();
  verifier = new ReceiptVerifier(standin.trust().matterIntelligence as TrustEntry[]);
});
afterAll(async () => {
  await standin.close();
});
beforeEach(() => {
  standin.reset();
  texts = new Map();
  commands = [];
  commandAnswer = () => ({
    commandId: 'c',
    revision: 4,
    event: {},
    data: { artefactVersionId: 'v-1', reviewId: 'r-1' },
  });
  const selection = fx().matterSelection();
  config = {
    tenantId: 'standin-tenant',
    principalId: 'standin-principal',
    organizationId: 'standin-organization',
    providerClass: 'managed',
    orgPolicyDigest: selection.analysisPolicy.policyDigest,
    policy: selection.analysisPolicy,
    resourceBudget: selection.resourceBudget,
    contextPolicy: {
      sourceDomain: 'matter_document',
      authorityClass: 'primary',
      verificationState: 'verified',
      sensitivity: 'restricted',
      instructionTrust: 'data_only',
      policyApproved: true,
    },
    contextLimits: { maxItems: 1024, maxBytes: 10_000_000, maxTokens: 200_000, minItems: 1 },
  };
  listed = {
    spans: [
      span(1, 'The notice was served on 14 March 2024.', {
        documentVersionId: 'docver-a',
        documentId: 'doc-a',
        fields: { pageStart: 2, pageEnd: 2 },
      }),
      span(2, 'The reply, “without prejudice”, came on 2 April.', {
        documentVersionId: 'docver-a',
        documentId: 'doc-a',
        fields: { pageStart: 5, pageEnd: 5 },
      }),
      span(3, 'Annexure R-1: the lease deed.', { documentVersionId: 'docver-b', documentId: 'doc-b' }),
    ],
    omissions: [],
  };
  outbox = createMemoryRunOutbox();
  outbox.addMatter(MATTER, 3);
  outbox.setAssembler(exactAssembler());
  installHost(async (command, args) => {
    commands.push({ command, args: structuredClone(args) });
    if (command === 'list_matter_intelligence_spans') return structuredClone(listed);
    if (command === 'execute_repository_command') return commandAnswer(args);
    return outbox.handle(command, args);
  });
  services = createMatterIntelligenceServices({
    workspacePath: WORKSPACE,
    cloudUrl: standin.url,
    credential: async () => 'session-token',
    receiptVerifier: verifier,
    config,
  });
});
afterEach(() => removeHost());

const outboxWrites = () => commands.filter((c) => c.command === 'create_run_outbox');
const logged = (path: string) => standin.log.filter((entry) => entry.path.startsWith(path));

describe('prepare', () => {
  it('groups spans by version, authorises the selection without text and records the run', async () => {
    const prepared = await services.preparation.prepare(request({ pages: [2, 5] }), services.runs);
    const listing = commands.find((c) => c.command === 'list_matter_intelligence_spans')!;
    expect(listing.args.input).toEqual({
      workspacePath: WORKSPACE,
      matterId: MATTER,
      documentVersionIds: ['docver-a', 'docver-b'],
      pages: [2, 5],
    });
    const assembled = commands.find((c) => c.command === 'assemble_local_context')!.args
      .request as ContextAssemblyRequest;
    expect(assembled.entities).toEqual([]);
    expect(
      assembled.documents.map((d) => [d.documentVersionId, d.startPage, d.endPage, d.spanOrdinals, d.anchorIds]),
    ).toEqual([
      ['docver-a', 2, 5, [1, 2], ['anchor-0001', 'anchor-0002']],
      ['docver-b', 1, 2, [3], ['anchor-0003']],
    ]);
    expect(assembled.documents[0].sourceHash).toBe(listed.spans[0].documentContentHash);
    expect(prepared.record.state).toBe('local_created');
    expect(prepared.task.inputReferences.map((r: Message) => r.referenceId)).toEqual([
      'anchor-0001',
      'anchor-0002',
      'anchor-0003',
    ]);
    // The authorisation request went out before the record existed, and held no span text.
    const [authorization] = logged('/v1/matter-authorizations');
    const body = authorization.body.toString('utf8');
    expect(body).not.toContain('without prejudice');
    expect(JSON.parse(body).authorizationReceipt).toBeUndefined();
    await expect(checkMatterIntelligenceTask(prepared.task, now())).resolves.toBeUndefined();
  });

  it('refuses too few spans before anything is recorded or sent', async () => {
    const policy = { ...config.policy, minimumUsableDocumentSpans: 4 };
    await expect(services.preparation.prepare(request({ policy }), services.runs)).rejects.toThrow(
      'matter_intelligence_minimum_input_unmet',
    );
    expect(commands.map((c) => c.command)).toEqual(['list_matter_intelligence_spans']);
    // Without pages the listing carries no page filter at all (the host refuses a null one).
    expect(commands[0].args.input).not.toHaveProperty('pages');
    expect(standin.log).toHaveLength(0);
  });

  it.each([
    ['one anchor more than returned', ['anchor-0001', 'anchor-0002', 'anchor-0003', 'anchor-0009']],
    ['a repeated anchor', ['anchor-0001', 'anchor-0001', 'anchor-0002', 'anchor-0003']],
    ['one anchor fewer', ['anchor-0001', 'anchor-0002']],
    ['no anchors', []],
  ])('refuses a selection with %s', async (_label, selectedAnchorIds) => {
    await expect(services.preparation.prepare(request({ selectedAnchorIds }), services.runs)).rejects.toThrow(
      'matter_intelligence_exact_span_selection_mismatch',
    );
    expect(outboxWrites()).toHaveLength(0);
  });

  it.each([
    // The native forms: extractionHash over the raw bytes, the item digest over the JSON string.
    [
      'extractionHash taken as the item digest',
      'span',
      (s: Message) => (s.extractionHash = pageDigest(texts.get(s.anchorId)!)),
    ],
    ['item digest over the raw bytes', 'manifest', null],
  ])('binds exact spans by their own digests: %s', async (_label, where, change) => {
    if (where === 'span') change!(listed.spans[1]);
    else outbox.setAssembler(exactAssembler((content) => bytesDigest(content)));
    await expect(services.preparation.prepare(request(), services.runs)).rejects.toThrow(
      'matter_intelligence_exact_context_mismatch',
    );
    expect(outboxWrites()).toHaveLength(0);
  });

  it.each([
    [{ untrustedSigner: true }, 'matter_authorization_signature_invalid'],
    [{ futureIssuedAt: 1000 }, 'matter_authorization_expired'],
    [{ reorderDimensions: true }, 'matter_authorization_binding_invalid'],
  ])('refuses the authorisation %o', async (fault, code) => {
    standin.setSwitch('matterAuthorization', fault);
    await expect(services.preparation.prepare(request(), services.runs)).rejects.toThrow(code);
    expect(outboxWrites()).toHaveLength(0);
  });
});

describe('availability', () => {
  it('names the versions with extracted text, and the reason for each other one', async () => {
    listed.omissions = [{ documentVersionId: 'docver-c', reason: 'needs_ocr' }];
    expect(await services.preparation.availability(MATTER, ['docver-a', 'docver-b', 'docver-c'])).toEqual({
      ready: ['docver-a', 'docver-b'],
      unavailable: [{ documentVersionId: 'docver-c', reason: 'needs_ocr' }],
    });
  });

  it('asks version by version when one refused version fails the listing of all', async () => {
    removeHost();
    const asked: string[][] = [];
    installHost(async (_command, args) => {
      const ids = (args.input as { documentVersionIds: string[] }).documentVersionIds;
      asked.push(ids);
      if (ids.includes('docver-gone')) throw new Error('Archived or tombstoned document version is not selectable');
      return { spans: listed.spans.filter((s) => ids.includes(s.documentVersionId as string)), omissions: [] };
    });
    const answer = await services.preparation.availability(MATTER, ['docver-a', 'docver-gone', 'docver-x']);
    expect(asked).toEqual([['docver-a', 'docver-gone', 'docver-x'], ['docver-a'], ['docver-gone'], ['docver-x']]);
    expect(answer.ready).toEqual(['docver-a']);
    expect(answer.unavailable.map((u) => u.documentVersionId)).toEqual(['docver-gone', 'docver-x']);
    expect(answer.unavailable[1].reason).toBe('extraction_incomplete');
  });
});

describe('checkMatterIntelligenceTask', () => {
  const at = (ms: number) => new Date(Date.now() + ms).toISOString();
  const spanOf = (t: Message) => t.selectedDocumentSpans[0];
  // One mutation of a generator task per check, in the check's order.
  const cases: Array<[string, Message | (() => Message), string]> = [
    [
      '1 proposal only',
      { task: (t: Message) => void (t.noMutation = false) },
      'matter_intelligence_mutation_forbidden',
    ],
    [
      '2 selection changed after signing',
      { task: (t: Message) => void (t.resourceBudget.maxToolCalls = 1) },
      'matter_authorization_digest_invalid',
    ],
    [
      '2 receipt digest',
      { task: (t: Message) => void (t.authorizationReceipt.receiptDigest = pageDigest('x')) },
      'matter_authorization_digest_invalid',
    ],
    [
      '3 dimensions reordered',
      { receipt: { hook: (r: Message) => void r.permittedDimensions.reverse() } },
      'matter_authorization_binding_invalid',
    ],
    [
      '3 another principal',
      { receipt: { hook: (r: Message) => void (r.principalId = 'someone-else') } },
      'matter_authorization_binding_invalid',
    ],
    // Built when the row runs: a second ahead of the check's own clock.
    ['4 issued a second ahead', () => ({ receipt: { issuedAt: at(1000) } }), 'matter_authorization_expired'],
    ['4 expired', { receipt: { issuedAt: at(-7200_000), expiresAt: at(-1000) } }, 'matter_authorization_expired'],
    [
      '5 repeated dimension',
      { hook: (s: Message) => void s.analysisPolicy.dimensions.push('facts') },
      'matter_intelligence_duplicate_binding',
    ],
    [
      '6 offset unit against its encoding',
      {
        hook: (s: Message) => void Object.assign(spanOf(s), { offsetUnit: 'utf16_code_unit', offsetEncoding: 'utf-8' }),
      },
      'matter_document_selection_invalid',
    ],
    [
      '6 archived document',
      { hook: (s: Message) => void (spanOf(s).documentLifecycle = 'archived') },
      'matter_document_selection_invalid',
    ],
    [
      '7 omission of a selected version',
      {
        hook: (s: Message) =>
          void s.documentOmissions.push({
            matterReference: 'matter-1',
            documentId: spanOf(s).documentId,
            documentVersionId: spanOf(s).documentVersionId,
            documentContentHash: spanOf(s).documentContentHash,
            versionLifecycle: 'active',
            reason: 'needs_ocr',
          }),
      },
      'matter_document_omission_invalid',
    ],
    [
      '8 priors not allowed',
      { hook: (s: Message) => void (s.analysisPolicy.allowPriorResults = false) },
      'matter_prior_result_invalid',
    ],
    [
      '8 acknowledgement of another result',
      { hook: (s: Message) => void (s.priorResultReferences[0].digest = pageDigest('other')) },
      'matter_prior_result_invalid',
    ],
    [
      '9 input references reordered',
      { hook: (s: Message) => void s.inputReferences.reverse() },
      'matter_input_reference_binding_invalid',
    ],
    [
      '9 generation revision missing',
      {
        hook: (s: Message) =>
          void (s.inputRevisions = s.inputRevisions.filter((e: Message) => e.entityType !== 'extraction_generation')),
      },
      'matter_input_revision_binding_invalid',
    ],
    [
      '10 minimum spans',
      { hook: (s: Message) => void (s.analysisPolicy.minimumUsableDocumentSpans = 3) },
      'matter_minimum_input_unmet',
    ],
    [
      '11 matter revision missing',
      {
        hook: (s: Message) =>
          void (s.inputRevisions = s.inputRevisions.filter((e: Message) => e.entityType !== 'matter')),
      },
      'matter_revision_binding_invalid',
    ],
  ];

  it('passes the generator task', async () => {
    await expect(checkMatterIntelligenceTask(fx().matterTask(), now())).resolves.toBeUndefined();
  });

  it.each(cases)('check %s', async (_label, options, code) => {
    const task = fx().matterTask(typeof options === 'function' ? options() : options);
    await expect(checkMatterIntelligenceTask(task, now())).rejects.toThrow(code);
  });

  it('reads an unreadable clock as outside every window', async () => {
    await expect(checkMatterIntelligenceTask(fx().matterTask(), '2026-02-30T10:00:00Z')).rejects.toThrow(
      'matter_authorization_expired',
    );
  });
});

describe('parseAndValidateDelivery', () => {
  let task: Message;
  beforeEach(() => {
    task = fx().matterTask();
  });
  const bytesOf = (delivery: Message) => encoder.encode(canonicalJson(delivery));
  const check = (bytes: Uint8Array) => parseAndValidateDelivery(bytes, task, verifier);

  it('answers the delivery of a sound bundle', async () => {
    const delivery = fx().matterDelivery(task, { itemsPerComponent: 2 });
    await expect(check(bytesOf(delivery))).resolves.toEqual(delivery);
  });

  it.each([
    ['an overlong encoding', [0xc0, 0xaf]],
    ['an encoded surrogate', [0xed, 0xa0, 0x80]],
    ['a truncated sequence', [0xe2, 0x82]],
  ])('refuses invalid UTF-8 a lenient decoder accepts: %s', async (_label, bad) => {
    const text = canonicalJson(fx().matterDelivery(task));
    const at = text.indexOf('Observation') + 3;
    const good = encoder.encode(text);
    const bytes = new Uint8Array([...good.slice(0, at), ...bad, ...good.slice(at)]);
    expect(() => JSON.parse(new TextDecoder().decode(bytes))).not.toThrow();
    await expect(check(bytes)).rejects.toThrow('matter_intelligence_delivery_invalid');
  });

  it.each([
    ['a byte-order mark', (t: string) => '\uFEFF' + t],
    ['not JSON', (t: string) => t.slice(0, -1)],
  ])('refuses %s', async (_label, change) => {
    const bytes = encoder.encode(change(canonicalJson(fx().matterDelivery(task))));
    await expect(check(bytes)).rejects.toThrow('matter_intelligence_delivery_invalid');
  });

  const cases: Array<[string, () => Message, string]> = [
    [
      'thirteen components',
      () => mutateDelivery((d) => d.componentArtifacts.pop()),
      'matter_intelligence_delivery_schema_invalid',
    ],
    [
      'another matter in the bundle',
      () => delivery({ bundle: (b) => void (b.matterReference = 'matter-2') }),
      'matter_intelligence_delivery_binding_invalid',
    ],
    [
      'another task',
      () => fx().matterDelivery(fx().matterTask({ matterRevision: 9 })),
      'matter_intelligence_delivery_binding_invalid',
    ],
    [
      'source anchors short of the task',
      () => delivery({ bundle: (b) => void b.provenance.sourceAnchors.pop() }),
      'matter_intelligence_delivery_binding_invalid',
    ],
    [
      'a component item count one more',
      () => delivery({ artifact: (a, i) => void (i === 3 && (a.itemCount += 1)) }),
      'matter_intelligence_component_binding_invalid',
    ],
    [
      'a component of another run',
      () => delivery({ artifact: (a, i) => void (i === 0 && (a.receipt.runId = 'run-other')) }),
      'matter_intelligence_component_binding_invalid',
    ],
    [
      'component receipts reordered',
      () =>
        delivery({
          bundleReceipt: (r) => {
            const [a, b, ...rest] = r.componentReceiptDigests;
            r.componentReceiptDigests = [b, a, ...rest];
          },
        }),
      'matter_intelligence_bundle_receipt_binding_invalid',
    ],
    [
      'a component receipt by an untrusted key',
      () => fx().matterDelivery(task, { componentKey: (i) => (i === 5 ? fx().keys.untrusted : undefined) }),
      'matter_intelligence_receipt_signature_invalid',
    ],
    [
      'a bundle receipt with a wrong signed payload digest',
      () =>
        mutateDelivery((d) => {
          const receipt = d.bundle.receipt;
          receipt.signedPayloadDigest = pageDigest('x');
          receipt.receiptDigest = pageDigest(
            Object.fromEntries(Object.entries(receipt).filter(([k]) => k !== 'receiptDigest')),
          );
        }),
      'matter_intelligence_receipt_signature_invalid',
    ],
  ];
  function delivery(hooks: Record<string, (value: Message, index?: number) => void>) {
    return fx().matterDelivery(task, { hooks });
  }
  function mutateDelivery(change: (d: Message) => void) {
    const d = fx().matterDelivery(task);
    change(d);
    return d;
  }

  it.each(cases)('refuses %s', async (_label, make, code) => {
    await expect(check(bytesOf(make()))).rejects.toThrow(code);
  });
});

describe('review', () => {
  it('saves the canonical delivery as a pending proposal with its metadata', async () => {
    const task = fx().matterTask();
    const delivery = fx().matterDelivery(task);
    const saved = await services.review.savePending({ matterId: MATTER, matterRevision: 3 }, delivery, 'user-1');
    expect(saved).toEqual({ artefactVersionId: 'v-1', reviewId: 'r-1', revision: 4 });
    const { envelope } = commands.find((c) => c.command === 'execute_repository_command')!.args as Message;
    expect(envelope.expectedRevision).toBe(3);
    expect(envelope.payload).toEqual({
      type: 'matterIntelligenceBundlePersist',
      matter_id: MATTER,
      bundle_digest: delivery.bundle.bundleDigest,
      title: `Matter intelligence ${delivery.bundle.completedAt}`,
      content: canonicalJson(delivery),
      metadata: {
        bundleId: delivery.bundle.bundleId,
        bundleDigest: delivery.bundle.bundleDigest,
        components: delivery.componentArtifacts.map((a: Message) => ({
          componentId: a.componentId,
          componentType: a.componentType,
          componentDigest: a.componentDigest,
          itemCount: a.itemCount,
        })),
      },
      created_by: 'user-1',
    });
  });

  it('reports an answer without data as not saved', async () => {
    commandAnswer = () => ({ commandId: 'c', revision: 4, event: {}, data: null });
    const delivery = fx().matterDelivery(fx().matterTask());
    await expect(services.review.savePending({ matterId: MATTER, matterRevision: 3 }, delivery, null)).rejects.toThrow(
      'matter_intelligence_bundle_not_saved',
    );
  });

  it('records a decision under a fresh identifier', async () => {
    await services.review.decide(
      { matterId: MATTER, matterRevision: 4 },
      { reviewId: 'r-1', artefactVersionId: 'v-1', status: 'approved', decidedBy: 'user-1' },
    );
    const { envelope } = commands.find((c) => c.command === 'execute_repository_command')!.args as Message;
    expect(envelope.payload).toMatchObject({
      type: 'reviewDecide',
      review_id: 'r-1',
      artefact_version_id: 'v-1',
      status: 'approved',
    });
    expect(envelope.payload.id).toMatch(/^matter-intelligence-decision:[0-9a-f-]{36}$/);
  });
});

describe('a run from submission to acknowledgement', () => {
  async function runToReady() {
    const prepared = await services.preparation.prepare(request(), services.runs);
    const egress = {
      protocolVersion: 1 as const,
      providerClass: 'managed',
      orgPolicyDigest: config.orgPolicyDigest,
      payload: {},
    };
    let record = await services.intelligence.submit(prepared, egress);
    expect(record.state).toBe('submitted');
    while (record.state !== 'result_ready') record = await services.intelligence.progress(record);
    return { prepared, record };
  }

  it('discloses every restricted input and verifies the delivery built from the uploaded spans', async () => {
    const { prepared, record } = await runToReady();
    const [egress] = logged('/v1/egress-decisions');
    const manifest = JSON.parse(egress.body.toString('utf8')).payload.disclosureManifest;
    expect(manifest.map((m: Message) => m.referenceId)).toEqual([
      'anchor-0001',
      'anchor-0002',
      'anchor-0003',
      prepared.task.authorizationReceipt.receiptId,
      `task:${record.desktopRequestId}`,
    ]);
    expect(manifest[0].digest).toBe(pageDigest(texts.get('anchor-0001')!));
    expect(manifest.every((m: Message) => m.sensitivity === 'restricted')).toBe(true);

    const downloaded = await services.intelligence.download(record, prepared.task);
    expect(downloaded.record.state).toBe('downloaded');
    const quote =
      downloaded.delivery.componentArtifacts[1].items[0].evidenceSlices?.[0] ??
      downloaded.delivery.componentArtifacts[1].items[0].provenance.evidenceSlices[0];
    expect(texts.get(quote.anchorId)!.startsWith(quote.exactQuote)).toBe(true);
    const acknowledged = await services.intelligence.acknowledge(downloaded.record);
    expect(acknowledged.state).toBe('acknowledged');
  });

  it('refuses a stale result and leaves it downloaded', async () => {
    const { prepared, record } = await runToReady();
    // A re-extraction between submission and download.
    outbox.addEntity(
      MATTER,
      { entityType: 'extraction_generation', entityId: listed.spans[0].extractionGenerationId, text: '' },
      2,
    );
    await expect(services.intelligence.download(record, prepared.task)).rejects.toThrow(
      'matter_intelligence_result_stale',
    );
    expect(outbox.record(record.desktopRequestId)).toMatchObject({ state: 'downloaded', stale: true });
  });

  it('refuses a delivery whose component count is off and leaves the record downloaded', async () => {
    standin.setSwitch('matterDelivery', { itemCountOffByOne: true });
    const { prepared, record } = await runToReady();
    await expect(services.intelligence.download(record, prepared.task)).rejects.toThrow(
      'matter_intelligence_component_binding_invalid',
    );
    expect(outbox.record(record.desktopRequestId)?.state).toBe('downloaded');
  });

  it('refuses a disclosure whose context no longer binds the spans', async () => {
    const prepared = await services.preparation.prepare(request(), services.runs);
    const changed = structuredClone(prepared);
    changed.task.selectedDocumentSpans[0].extractionHash = pageDigest('other');
    const egress = {
      protocolVersion: 1 as const,
      providerClass: 'managed',
      orgPolicyDigest: config.orgPolicyDigest,
      payload: {},
    };
    await expect(services.intelligence.submit(changed, egress)).rejects.toThrow(
      'matter_intelligence_disclosure_context_mismatch',
    );
    expect(logged('/v1/egress-decisions')).toHaveLength(0);
  });
});
