import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createFixtures, mutate, type Message } from '../../../../../e2e/support/runtime/fixtures.mjs';
import { checkRuntimeMessage, createRuntimeMessageChecker, type RuntimeFamily } from './validate';

const fx = createFixtures();
const valid = fx.checkedMessages();
const delivery = valid.milestone7.matterIntelligenceDelivery;
const result = valid.milestone8.controlledDraftingResult;
const task = valid.milestone8.controlledDraftingTask;

const artifactOf = (d: Message, type: string) => d.componentArtifacts.find((a: Message) => a.componentType === type);
const itemOf = (type: string) => structuredClone(artifactOf(delivery, type).items[0]);
const astral = (n: number) => '\u{1F600}'.repeat(n);

describe('checkRuntimeMessage', () => {
  const checked: Array<[RuntimeFamily, string, Message]> = [];
  for (const [family, messages] of Object.entries(valid)) {
    for (const [name, message] of Object.entries(messages)) checked.push([family as RuntimeFamily, name, message]);
  }

  it('covers the ten names the workstation checks', () => {
    expect(checked.map(([f, n]) => `${f}/${n}`).sort()).toEqual(
      [
        'milestone3/egressDecision',
        'milestone3/egressGateInput',
        'milestone3/progressPage',
        'milestone3/protocolNegotiationResult',
        'milestone3/runReconciliationDto',
        'milestone7/matterAuthorizationReceipt',
        'milestone7/matterIntelligenceDelivery',
        'milestone8/controlledDraftingResult',
        'milestone8/controlledDraftingTask',
        'milestone8/draftingAuthorizationReceipt',
      ].sort(),
    );
  });

  it.each(checked)('passes the generator\'s %s %s', async (family, name, message) => {
    expect(await checkRuntimeMessage(family, name, message)).toBe(true);
  });

  const failing: Array<[string, RuntimeFamily, string, unknown]> = [
    // Run protocol.
    ['progressPage with an extra top-level key', 'milestone3', 'progressPage', { ...valid.milestone3.progressPage, extra: 1 }],
    [
      'progressPage with 257 events',
      'milestone3',
      'progressPage',
      fx.progressPage({
        runId: 'run-1',
        events: Array.from({ length: 257 }, (_, i) => fx.progressEvent({ runId: 'run-1', sequence: i + 1 })),
      }),
    ],
    ['an event whose sequence is 0', 'milestone3', 'progressPage', mutate(valid.milestone3.progressPage, (p) => void (p.events[0].sequence = 0))],
    ['a decision expiring on 30 February', 'milestone3', 'egressDecision', { ...valid.milestone3.egressDecision, expiresAt: '2026-02-30T10:00:00Z' }],
    ['a date-time without a time zone', 'milestone3', 'egressDecision', { ...valid.milestone3.egressDecision, expiresAt: '2026-02-10T10:00:00' }],
    ['a digest in upper case', 'milestone3', 'egressDecision', { ...valid.milestone3.egressDecision, decisionDigest: 'sha256:' + 'A'.repeat(64) }],
    ['an unknown outcome', 'milestone3', 'egressDecision', { ...valid.milestone3.egressDecision, outcome: 'maybe' }],
    ['a desktop version with two numbers', 'milestone3', 'protocolNegotiationResult', { ...valid.milestone3.protocolNegotiationResult, minimumDesktopVersion: '1.2' }],
    ['a run id of 257 code points', 'milestone3', 'runReconciliationDto', { ...valid.milestone3.runReconciliationDto, runId: astral(257) }],
    ['a revision that is not an integer', 'milestone3', 'runReconciliationDto', { ...valid.milestone3.runReconciliationDto, revision: 1.5 }],
    ['an egress input with a user confirmation missing its expiry', 'milestone3', 'egressGateInput', {
      ...valid.milestone3.egressGateInput,
      userConfirmation: { confirmationId: 'c', payloadHash: fx.label('p'), providerClass: 'managed' },
    }],
    // Matter Intelligence.
    ['a delivery with thirteen component artifacts', 'milestone7', 'matterIntelligenceDelivery', mutate(delivery, (d) => void d.componentArtifacts.pop())],
    ['a delivery with fifteen component artifacts', 'milestone7', 'matterIntelligenceDelivery', mutate(delivery, (d) => void d.componentArtifacts.push(d.componentArtifacts[0]))],
    ['a bundle with thirteen component receipt digests', 'milestone7', 'matterIntelligenceDelivery', mutate(delivery, (d) => void d.bundle.receipt.componentReceiptDigests.pop())],
    ['a facts artifact holding an entity item', 'milestone7', 'matterIntelligenceDelivery', mutate(delivery, (d) => {
      artifactOf(d, 'facts').items.push(itemOf('entities'));
    })],
    ['an artifact of an unknown component type', 'milestone7', 'matterIntelligenceComponentArtifact', { ...artifactOf(delivery, 'facts'), componentType: 'gossip' }],
    ['a citing relationship inside a delivery without its report', 'milestone7', 'matterIntelligenceDelivery', mutate(delivery, (d) => {
      const item = artifactOf(d, 'relationships').items[0];
      item.relationshipType = 'cites';
      delete item.verifiedCitationReportId;
    })],
    ['a citing relationship without its report', 'milestone7', 'matterRelationship', (() => {
      const item = itemOf('relationships');
      delete item.verifiedCitationReportId;
      return { ...item, relationshipType: 'cites' };
    })()],
    ['a mentioning relationship with a report', 'milestone7', 'matterRelationship', { ...itemOf('relationships'), relationshipType: 'mentions', verifiedCitationReportId: 'report-1' }],
    ['a merge proposal with a single mention', 'milestone7', 'resolvedEntityProposal', { ...artifactOf(delivery, 'entities').items[1], mentionIds: ['entities-0'] }],
    ['an ambiguous proposal without reasons', 'milestone7', 'resolvedEntityProposal', { ...artifactOf(delivery, 'entities').items[1], resolutionStatus: 'ambiguous', ambiguityReasons: [] }],
    ['an entity item that is both forms at once', 'milestone7', 'entityComponentItem', { ...artifactOf(delivery, 'entities').items[1], mentionText: 'x', normalizedText: 'x' }],
    ['a derived item with no anchor and no prior result', 'milestone7', 'matterFact', mutate(itemOf('facts'), (i) => {
      i.provenance.sourceAnchorIds = [];
      i.provenance.verifiedPriorResultIds = [];
    })],
    ['a concept index with embeddings', 'milestone7', 'semanticConceptIndexDescriptor', { ...artifactOf(delivery, 'semantic_concepts').items[0].descriptor, containsEmbeddings: true }],
    ['a concept index living 59 seconds', 'milestone7', 'semanticConceptIndexDescriptor', { ...artifactOf(delivery, 'semantic_concepts').items[0].descriptor, ttlSeconds: 59 }],
    ['an authorisation receipt with a 39-character signature', 'milestone7', 'matterAuthorizationReceipt', { ...valid.milestone7.matterAuthorizationReceipt, signature: 'A'.repeat(39) }],
    ['an authorisation receipt with a padded signature out of the alphabet', 'milestone7', 'matterAuthorizationReceipt', { ...valid.milestone7.matterAuthorizationReceipt, signature: 'A'.repeat(40) + '+' }],
    ['an evidence path pointing at the root', 'milestone7', 'priorResultEvidencePath', { referenceId: 'p', jsonPointer: '/', valueDigest: fx.label('v') }],
    ['a legal research task without its request', 'milestone7', 'runtimeTask', {
      protocolVersion: 1,
      taskType: 'legal.research',
      taskVersion: '1',
      matterReference: 'matter-1',
      inputRevisions: [{ entityType: 'matter', entityId: 'matter-1', revision: 1 }],
      requestedSourceScope: ['matter_document'],
      inputReferences: [],
      resourceBudget: fx.matterTask().resourceBudget,
      corpusManifestId: 'corpus-1',
    }],
    // Controlled drafting.
    ['a task with a key that is not listed', 'milestone8', 'controlledDraftingTask', { ...task, unlisted: true }],
    ['a task without its authorization receipt', 'milestone8', 'controlledDraftingTask', mutate(task, (t) => void delete t.authorizationReceipt)],
    ['a task with one input revision', 'milestone8', 'controlledDraftingTask', mutate(task, (t) => void t.inputRevisions.splice(1))],
    ['a redline counted in UTF-16 code units', 'milestone8', 'draftingRedline', { ...result.redlineProposals[0], offsetUnit: 'utf16_code_unit' }],
    ['a result with 1,001 sections', 'milestone8', 'controlledDraftingResult', mutate(result, (r) => {
      r.sections = Array.from({ length: 1001 }, () => r.sections[0]);
    })],
    ['a result without component receipts', 'milestone8', 'controlledDraftingResult', { ...result, componentReceipts: [] }],
    ['a drafting authorization for an unknown task type', 'milestone8', 'draftingAuthorizationReceipt', { ...valid.milestone8.draftingAuthorizationReceipt, taskType: 'controlled_drafting.publish' }],
    ['a drafting authorization with a 39-character signature', 'milestone8', 'draftingAuthorizationReceipt', { ...valid.milestone8.draftingAuthorizationReceipt, signature: astral(39) }],
    // Names in the wrong family, unknown names and names of the object prototype.
    ['a Matter Intelligence name checked as run protocol', 'milestone3', 'matterIntelligenceDelivery', delivery],
    ['a run-protocol name checked as controlled drafting', 'milestone8', 'progressPage', valid.milestone3.progressPage],
    ['a name no family defines', 'milestone7', 'nothingLikeThis', {}],
    ['a prototype member as a name', 'milestone3', 'constructor', {}],
    ['a prototype member as a name', 'milestone3', '__proto__', {}],
    ['a family that does not exist', 'milestone4' as RuntimeFamily, 'progressPage', valid.milestone3.progressPage],
  ];
  it.each(failing)('fails %s', async (_case, family, name, value) => {
    expect(await checkRuntimeMessage(family, name, value)).toBe(false);
  });

  it('counts lengths in code points', async () => {
    const reconciliation = valid.milestone3.runReconciliationDto;
    // 256 astral characters are 512 UTF-16 code units, still within text[1..256].
    expect(await checkRuntimeMessage('milestone3', 'runReconciliationDto', { ...reconciliation, runId: astral(256) })).toBe(true);
    const receipt = valid.milestone8.draftingAuthorizationReceipt;
    expect(await checkRuntimeMessage('milestone8', 'draftingAuthorizationReceipt', { ...receipt, signature: astral(40) })).toBe(true);
  });

  it('passes a Matter Intelligence task through the wider task union, and the other task forms', async () => {
    expect(await checkRuntimeMessage('milestone7', 'runtimeTask', fx.matterTask())).toBe(true);
    expect(await checkRuntimeMessage('milestone7', 'matterIntelligenceTask', fx.matterTask())).toBe(true);
    const contract = {
      protocolVersion: 1,
      taskType: 'runtime.conformance',
      taskVersion: '1',
      matterReference: 'matter-1',
      inputRevisions: [{ entityType: 'matter', entityId: 'matter-1', revision: 1 }],
      requestedSourceScope: ['matter_document'],
      inputReferences: [{ referenceId: 'r', kind: 'conformance_input', digest: fx.label('r') }],
      resourceBudget: fx.matterTask().resourceBudget,
    };
    expect(await checkRuntimeMessage('milestone7', 'runtimeTask', contract)).toBe(true);
    // A base contract may not claim a task type that has its own form.
    expect(await checkRuntimeMessage('milestone7', 'runtimeTask', { ...contract, taskType: 'matter.intelligence.analyze' })).toBe(false);
  });

  it('reads every name of the five families from the schema files', async () => {
    const schemas = path.resolve(import.meta.dirname, 'schemas');
    const counts: Record<string, number> = { milestone3: 30, milestone5: 37, milestone6: 36, milestone7: 64, milestone8: 25 };
    for (const [family, count] of Object.entries(counts)) {
      const names = Object.keys(JSON.parse(readFileSync(path.join(schemas, `${family}.json`), 'utf8')).$defs);
      expect(names).toHaveLength(count);
      // An empty object is not a valid message of any definition here, but every name is known:
      // a check of a known name runs a validator and answers a boolean without throwing.
      for (const name of names) expect(typeof (await checkRuntimeMessage(family as RuntimeFamily, name, {}))).toBe('boolean');
    }
  });
});

describe('createRuntimeMessageChecker', () => {
  it('fails every check when the chunk does not load, and never loads it again', async () => {
    const load = vi.fn(() => Promise.reject(new Error('chunk missing')));
    const check = createRuntimeMessageChecker(load);
    for (const value of [{}, [], 'text', 1, null]) expect(await check('milestone3', 'progressPage', value)).toBe(false);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('fails a check whose validator throws or is not a function', async () => {
    const check = createRuntimeMessageChecker(async () => ({
      families: {
        milestone3: {
          throws: () => {
            throw new Error('broken');
          },
          truthy: (() => 1) as unknown as (value: unknown) => boolean,
          notAFunction: 'x' as unknown as (value: unknown) => boolean,
        },
        milestone5: {},
        milestone6: {},
        milestone7: {},
        milestone8: {},
      },
    }));
    expect(await check('milestone3', 'throws', {})).toBe(false);
    expect(await check('milestone3', 'truthy', {})).toBe(false);
    expect(await check('milestone3', 'notAFunction', {})).toBe(false);
  });
});
