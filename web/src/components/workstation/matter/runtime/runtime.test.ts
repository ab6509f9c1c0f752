// @vitest-environment node
// The runtime context, its guard and the ports, over stand-in services.
import type { MatterIntelligenceServices } from '../../../../lib/runtime/matterIntelligence';
import { createCopilotPort } from './copilotPort';
import { checkProjection } from './guard';
import { createMatterIntelligencePort } from './matterIntelligencePort';
import { buildRuntimeContext } from './runtimeContext';
import type { JsonObject } from '../../../../lib/json';

const DIAGNOSTIC = {
  disabledReason: null,
  principalId: '',
  citationVerification: 'After an accepted Research result.',
};
let active: string | null;
const activeMatterId = () => active;

beforeEach(() => {
  active = 'm-1';
});

function copilotService(answers: JsonObject = {}) {
  return {
    list: vi.fn(async (matterId: string) => answers.list ?? [{ id: 'c-1', matterId }]),
    start: vi.fn(async (matterId: string) => answers.start ?? { id: 'c-2', matterId }),
    async *subscribe(matterId: string) {
      yield { matterId, turn: 1 };
      yield { matterId: answers.streamMatter ?? matterId, turn: 2 };
    },
  };
}

describe('the runtime context and its guard', () => {
  it('guards every call on the active matter read at call time', async () => {
    const service = copilotService();
    const context = buildRuntimeContext({
      copilotService: service,
      copilotDiagnostic: DIAGNOSTIC,
      principalId: 'user-1',
      matterIntelligenceServices: miServices(),
      activeMatterId,
    });
    await expect(context.copilot!.list!('m-1', 'user-1')).resolves.toEqual([{ id: 'c-1', matterId: 'm-1' }]);
    active = 'm-2';
    await expect(context.copilot!.list!('m-1', 'user-1')).rejects.toThrow('runtime_matter_unauthorized');
    await expect(context.matterIntelligence!.recover('m-1')).rejects.toThrow('runtime_matter_unauthorized');
    active = null;
    await expect(context.copilot!.start!('m-2', 'user-1')).rejects.toThrow('runtime_matter_unauthorized');
    await expect(
      context.matterIntelligence!.prepare({ matterId: 'm-2', matterRevision: 1, documentVersionIds: ['v'] }),
    ).rejects.toThrow('runtime_matter_unauthorized');
    expect(service.start).not.toHaveBeenCalled();
  });

  it.each([
    ['another principal', 'user-1', 'user-2', 'runtime_principal_unauthorized'],
    ['no principal', 'user-1', undefined, 'runtime_principal_unauthorized'],
    ['nobody signed in', null, 'anyone', null],
  ])('tests the principal: %s', async (_label, known, given, code) => {
    const port = createCopilotPort(copilotService(), { activeMatterId, principalId: known })!;
    const call = port.list!('m-1', given);
    if (code) await expect(call).rejects.toThrow(code);
    else await expect(call).resolves.toHaveLength(1);
  });

  it.each([
    ['a list holding another matter', [{ matterId: 'm-1' }, { matterId: 'm-2' }], false],
    ['a record of another matter', { matterId: 'm-2' }, false],
    ['a list member one level down', { items: [{ matterId: 'm-1' }, { matterId: 'm-2' }] }, false],
    ['a null matter', [{ matterId: null }], false],
    ['records without a matter', [{ id: 'x' }, 3, null], true],
    ['deeper levels are not read', { page: { items: [{ matterId: 'm-2' }] } }, true],
  ])('checks the result: %s', (_label, result, passes) => {
    if (passes) expect(checkProjection(result, 'm-1')).toBe(result);
    else expect(() => checkProjection(result, 'm-1')).toThrow('runtime_projection_matter_mismatch');
  });

  it('checks each streamed item as it arrives', async () => {
    const port = createCopilotPort(copilotService({ streamMatter: 'm-2' }), { activeMatterId, principalId: 'user-1' })!;
    const seen: unknown[] = [];
    const read = async () => {
      for await (const item of port.subscribe!('m-1', 'user-1')) seen.push(item);
    };
    await expect(read()).rejects.toThrow('runtime_projection_matter_mismatch');
    expect(seen).toEqual([{ matterId: 'm-1', turn: 1 }]);
  });

  it('offers only the methods the service has', () => {
    const port = createCopilotPort(
      { list: async () => [], unknownMethod: () => 1 },
      { activeMatterId, principalId: null },
    )!;
    expect(Object.keys(port)).toEqual(['list']);
    expect(createCopilotPort(null, { activeMatterId, principalId: null })).toBeNull();
  });

  it('gives the disabled reasons and freezes the diagnostics', () => {
    const context = buildRuntimeContext({
      matterIntelligenceDisabledReason: 'authenticated_credential_unavailable',
      controlledDraftingServices: { any: true },
      controlledDraftingDisabledReason: null,
      copilotDiagnostic: { ...DIAGNOSTIC, disabledReason: 'not_configured' },
      principalId: 'user-1',
      activeMatterId,
    });
    expect(context.matterIntelligence).toBeNull();
    expect(context.controlledDrafting).toBeNull();
    expect(context.diagnostics).toEqual({
      matterIntelligence: { enabled: false, disabledReason: 'authenticated_credential_unavailable' },
      controlledDrafting: { enabled: false, disabledReason: null },
      copilot: {
        enabled: false,
        disabledReason: 'not_configured',
        principalId: 'user-1',
        citationVerification: DIAGNOSTIC.citationVerification,
      },
    });
    expect(Object.keys(context.diagnostics.copilot)).toEqual([
      'enabled',
      'disabledReason',
      'principalId',
      'citationVerification',
    ]);
    expect(Object.isFrozen(context)).toBe(true);
    expect(Object.isFrozen(context.diagnostics.copilot)).toBe(true);
    expect(() => {
      (context.diagnostics.matterIntelligence as JsonObject).enabled = true;
    }).toThrow();
  });

  it('has no Matter Intelligence port for services without a configuration', () => {
    const context = buildRuntimeContext({
      matterIntelligenceServices: miServices({ config: null }),
      matterIntelligenceDisabledReason: null,
      copilotDiagnostic: DIAGNOSTIC,
      principalId: null,
      activeMatterId,
    });
    expect(context.matterIntelligence).toBeNull();
    expect(context.diagnostics.matterIntelligence).toEqual({ enabled: false, disabledReason: null });
  });
});

// ---- the Matter Intelligence port and coordinator ----

const CONFIG = {
  tenantId: 't-1',
  principalId: 'p-1',
  organizationId: 'o-1',
  providerClass: 'managed',
  orgPolicyDigest: 'sha256:' + 'a'.repeat(64),
  corpusManifestId: 'corpus-1',
  policy: { policyDigest: 'sha256:' + 'b'.repeat(64), dimensions: ['facts'], minimumConfidence: 0.35 },
  resourceBudget: { maxCostMicros: 10_000_000, currency: 'USD' },
  contextPolicy: { sensitivity: 'restricted' },
  contextLimits: { maxItems: 1024, maxBytes: 10_000_000, maxTokens: 200_000, minItems: 1 },
};

function miServices(overrides: JsonObject = {}): MatterIntelligenceServices {
  const record = (matterId = 'm-1') => ({ desktopRequestId: 'd-1', matterId, state: 'result_ready' });
  return {
    config: structuredClone(CONFIG),
    preparation: { prepare: vi.fn(async () => ({ record: record(), task: { t: 1 }, context: {} })) },
    intelligence: {
      submit: vi.fn(async () => record()),
      progress: vi.fn(async () => record()),
      reconcile: vi.fn(async () => record()),
      download: vi.fn(async () => ({
        bytes: new Uint8Array(),
        record: { ...record(), state: 'downloaded' },
        delivery: { d: 1 },
      })),
      acknowledge: vi.fn(async () => ({ ...record(), state: 'acknowledged' })),
    },
    review: {
      savePending: vi.fn(async () => ({ artefactVersionId: 'v-1', reviewId: 'r-1', revision: 5 })),
      decide: vi.fn(async () => ({ revision: 6 })),
    },
    runs: {
      pause: vi.fn(async () => record()),
      resume: vi.fn(async () => record()),
      cancel: vi.fn(async () => record()),
      retry: vi.fn(async () => record()),
      recoverTask: vi.fn(async () => null),
    },
    semanticSearch: vi.fn(async () => [{ indexId: 'idx-1', itemId: 'i-1', concept: 'dowry' }]),
    ...overrides,
  } as unknown as MatterIntelligenceServices;
}

function delivery(descriptor: JsonObject = {}, runId = 'run-1') {
  return {
    bundle: { matterReference: 'm-1', receipt: { runId } },
    componentArtifacts: [
      { componentType: 'facts', items: [] },
      {
        componentType: 'semantic_concepts',
        items: [
          {
            descriptor: {
              indexId: 'idx-1',
              matterReference: 'm-1',
              runId: 'run-1',
              expiresAt: '2026-03-01T10:15:00Z',
              ...descriptor,
            },
            results: [],
          },
        ],
      },
    ],
  };
}

describe('the Matter Intelligence port', () => {
  const clock = { ms: Date.UTC(2026, 2, 1, 10, 0, 0) };
  const port = (services = miServices()) =>
    createMatterIntelligencePort(services, { activeMatterId, now: () => clock.ms })!;

  it('prepares with the configuration, unique versions and the given run id', async () => {
    const services = miServices();
    const priors = [{ reviewStatus: 'approved', reference: { referenceId: 'prior-1', matterReference: 'm-1' } }];
    await port(services).prepare({
      matterId: 'm-1',
      matterRevision: 4,
      documentVersionIds: ['v-1', 'v-2', 'v-1'],
      pages: [2],
      priors,
      desktopRequestId: 'desk-9',
    });
    const [request, runs] = (services.preparation.prepare as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(request).toEqual({
      matterId: 'm-1',
      authorizationRevision: 4,
      tenantId: 't-1',
      principalId: 'p-1',
      organizationId: 'o-1',
      documentVersionIds: ['v-1', 'v-2'],
      pages: [2],
      selectedAnchorIds: null,
      context: { protocolVersion: 1, runId: 'desk-9', desktopRequestId: 'desk-9', limits: CONFIG.contextLimits },
      policy: CONFIG.policy,
      contextPolicy: CONFIG.contextPolicy,
      resourceBudget: CONFIG.resourceBudget,
      priorResultReferences: [priors[0].reference],
      corpusManifestId: 'corpus-1',
    });
    expect(runs).toBe(services.runs);
  });

  it.each([
    ['no document version', { documentVersionIds: [] }, 'matter_intelligence_selection_required'],
    [
      'a prior pending review',
      { priors: [{ reviewStatus: 'pending', reference: { matterReference: 'm-1' } }] },
      'matter_intelligence_prior_not_reviewed',
    ],
    [
      'a prior of another matter',
      { priors: [{ reviewStatus: 'approved', reference: { matterReference: 'm-2' } }] },
      'matter_intelligence_prior_not_reviewed',
    ],
  ])('refuses a selection with %s', async (_label, change, code) => {
    const services = miServices();
    await expect(
      port(services).prepare({ matterId: 'm-1', matterRevision: 1, documentVersionIds: ['v-1'], ...change }),
    ).rejects.toThrow(code);
    expect(services.preparation.prepare).not.toHaveBeenCalled();
  });

  it('refuses runs of another matter, a recovered one included', async () => {
    const services = miServices();
    const foreign = { record: { matterId: 'm-2', desktopRequestId: 'd' }, task: {}, context: {} };
    const p = port(services);
    await expect(p.submit('m-1', foreign as never)).rejects.toThrow('matter_intelligence_cross_matter_forbidden');
    for (const operation of ['progress', 'reconcile', 'pause', 'resume', 'cancel', 'retry'] as const) {
      await expect(p[operation]('m-1', foreign.record as never)).rejects.toThrow(
        'matter_intelligence_cross_matter_forbidden',
      );
    }
    await expect(
      p.downloadAndPersist({
        matterId: 'm-1',
        matterRevision: 1,
        record: foreign.record as never,
        prepared: foreign as never,
      }),
    ).rejects.toThrow('matter_intelligence_cross_matter_forbidden');
    (services.runs.recoverTask as ReturnType<typeof vi.fn>).mockResolvedValueOnce(foreign);
    await expect(p.recover('m-1')).rejects.toThrow('matter_intelligence_cross_matter_forbidden');
    expect(services.runs.recoverTask).toHaveBeenCalledWith('m-1', 'matter.intelligence.analyze');
    expect(services.intelligence.submit).not.toHaveBeenCalled();
  });

  it('submits with the configured egress input and persists, then acknowledges, a download', async () => {
    const services = miServices();
    const p = port(services);
    const prepared = { record: { matterId: 'm-1' }, task: { t: 1 }, context: {} };
    await p.submit('m-1', prepared as never);
    expect(services.intelligence.submit).toHaveBeenCalledWith(prepared, {
      protocolVersion: 1,
      providerClass: 'managed',
      orgPolicyDigest: CONFIG.orgPolicyDigest,
      payload: {},
    });
    const answer = await p.downloadAndPersist({
      matterId: 'm-1',
      matterRevision: 4,
      record: prepared.record as never,
      prepared: prepared as never,
      reviewerId: 'user-1',
    });
    expect(services.review.savePending).toHaveBeenCalledWith(
      { matterId: 'm-1', matterRevision: 4 },
      { d: 1 },
      'user-1',
    );
    expect(answer.record.state).toBe('acknowledged');
    expect(answer.saved).toEqual({ artefactVersionId: 'v-1', reviewId: 'r-1', revision: 5 });
    await p.decide({
      matterId: 'm-1',
      matterRevision: 5,
      reviewId: 'r-1',
      artefactVersionId: 'v-1',
      decision: 'approved',
      decidedBy: 'user-1',
    });
    expect(services.review.decide).toHaveBeenCalledWith(
      { matterId: 'm-1', matterRevision: 5 },
      { reviewId: 'r-1', artefactVersionId: 'v-1', status: 'approved', decidedBy: 'user-1', note: undefined },
    );
  });

  it('deep-freezes its configuration', () => {
    const p = port();
    expect(p.config).toEqual({ policy: CONFIG.policy, resourceBudget: CONFIG.resourceBudget });
    expect(Object.isFrozen(p.config.policy.dimensions)).toBe(true);
  });

  it('searches the run index with the trimmed query and a limit of 20', async () => {
    const services = miServices();
    await expect(port(services).search('m-1', 'run-1', delivery(), '  dowry  ')).resolves.toEqual({
      results: [{ indexId: 'idx-1', itemId: 'i-1', concept: 'dowry' }],
      expiresAt: '2026-03-01T10:15:00Z',
    });
    expect(services.semanticSearch).toHaveBeenCalledWith('run-1', 'dowry', 20);
  });

  it.each([
    ['another run', delivery({}, 'run-2'), 'matter_intelligence_search_binding_invalid'],
    ['a descriptor of another run', delivery({ runId: 'run-2' }), 'matter_intelligence_search_unavailable'],
    [
      'an index that expired a second ago',
      delivery({ expiresAt: '2026-03-01T09:59:59Z' }),
      'matter_intelligence_search_expired',
    ],
    [
      'an index that expires now',
      delivery({ expiresAt: '2026-03-01T10:00:00Z' }),
      'matter_intelligence_search_expired',
    ],
    ['no expiry', delivery({ expiresAt: undefined }), 'matter_intelligence_search_expired'],
    ['an unreadable expiry', delivery({ expiresAt: '2026-02-30T10:00:00Z' }), 'matter_intelligence_search_expired'],
  ])('refuses a search on %s', async (_label, d, code) => {
    const services = miServices();
    await expect(port(services).search('m-1', 'run-1', d, 'dowry')).rejects.toThrow(code);
    expect(services.semanticSearch).not.toHaveBeenCalled();
  });

  it.each([
    [[{ indexId: 'idx-2', itemId: 'i', concept: 'c' }]],
    [[{ indexId: 'idx-1', concept: 'c' }]],
    [[{ indexId: 'idx-1', itemId: 'i', concept: 3 }]],
  ])('refuses search results %j', async (results) => {
    const services = miServices({ semanticSearch: vi.fn(async () => results) });
    await expect(port(services).search('m-1', 'run-1', delivery(), 'dowry')).rejects.toThrow(
      'matter_intelligence_search_result_invalid',
    );
  });
});
