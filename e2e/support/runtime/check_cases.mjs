// One table of runtime-protocol checks with their expected answers, shared by the Vitest
// checker tests and the end-to-end test that asks the web view's checker the same questions
// under the production content security policy: both must answer every row alike.
//
//   checkCases(fx) -> [{ label, family, name, value, expected }]
//
// The rows: the generator's valid message for each name the workstation checks; single
// mutations of the edge cases (closed objects, lengths in code points, formats, the
// conditional rules and unions); names in the wrong family, unknown and prototype names.
import { mutate } from './fixtures.mjs';

/** The ten names the workstation checks, as "family/name". */
export const CHECKED_NAMES = Object.freeze([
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
]);

export function checkCases(fx) {
  const valid = fx.checkedMessages();
  const delivery = valid.milestone7.matterIntelligenceDelivery;
  const result = valid.milestone8.controlledDraftingResult;
  const task = valid.milestone8.controlledDraftingTask;
  const artifactOf = (d, type) => d.componentArtifacts.find((a) => a.componentType === type);
  const itemOf = (type) => structuredClone(artifactOf(delivery, type).items[0]);
  const astral = (n) => '\u{1F600}'.repeat(n);

  const passing = [];
  for (const [family, messages] of Object.entries(valid)) {
    for (const [name, message] of Object.entries(messages))
      passing.push([`the generator's ${family} ${name}`, family, name, message]);
  }
  // Lengths count code points: 256 astral characters are 512 UTF-16 code units, still within
  // text[1..256]; 40 of them still within a 40-character minimum.
  passing.push([
    'a run id of 256 astral code points',
    'milestone3',
    'runReconciliationDto',
    { ...valid.milestone3.runReconciliationDto, runId: astral(256) },
  ]);
  passing.push([
    'a signature of 40 astral code points',
    'milestone8',
    'draftingAuthorizationReceipt',
    { ...valid.milestone8.draftingAuthorizationReceipt, signature: astral(40) },
  ]);
  // The task union: a Matter Intelligence task through the wider union, and a base contract.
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
  passing.push(['a Matter Intelligence task as a runtime task', 'milestone7', 'runtimeTask', fx.matterTask()]);
  passing.push(['a Matter Intelligence task', 'milestone7', 'matterIntelligenceTask', fx.matterTask()]);
  passing.push(['a base task contract', 'milestone7', 'runtimeTask', contract]);

  const failing = [
    // Run protocol.
    [
      'progressPage with an extra top-level key',
      'milestone3',
      'progressPage',
      { ...valid.milestone3.progressPage, extra: 1 },
    ],
    [
      'progressPage with 257 events',
      'milestone3',
      'progressPage',
      fx.progressPage({
        runId: 'run-1',
        events: Array.from({ length: 257 }, (_, i) => fx.progressEvent({ runId: 'run-1', sequence: i + 1 })),
      }),
    ],
    [
      'an event whose sequence is 0',
      'milestone3',
      'progressPage',
      mutate(valid.milestone3.progressPage, (p) => void (p.events[0].sequence = 0)),
    ],
    [
      'a decision expiring on 30 February',
      'milestone3',
      'egressDecision',
      { ...valid.milestone3.egressDecision, expiresAt: '2026-02-30T10:00:00Z' },
    ],
    [
      'a date-time without a time zone',
      'milestone3',
      'egressDecision',
      { ...valid.milestone3.egressDecision, expiresAt: '2026-02-10T10:00:00' },
    ],
    [
      'a digest in upper case',
      'milestone3',
      'egressDecision',
      { ...valid.milestone3.egressDecision, decisionDigest: 'sha256:' + 'A'.repeat(64) },
    ],
    ['an unknown outcome', 'milestone3', 'egressDecision', { ...valid.milestone3.egressDecision, outcome: 'maybe' }],
    [
      'a desktop version with two numbers',
      'milestone3',
      'protocolNegotiationResult',
      { ...valid.milestone3.protocolNegotiationResult, minimumDesktopVersion: '1.2' },
    ],
    [
      'a run id of 257 code points',
      'milestone3',
      'runReconciliationDto',
      { ...valid.milestone3.runReconciliationDto, runId: astral(257) },
    ],
    [
      'a revision that is not an integer',
      'milestone3',
      'runReconciliationDto',
      { ...valid.milestone3.runReconciliationDto, revision: 1.5 },
    ],
    [
      'an egress input with a user confirmation missing its expiry',
      'milestone3',
      'egressGateInput',
      {
        ...valid.milestone3.egressGateInput,
        userConfirmation: { confirmationId: 'c', payloadHash: fx.label('p'), providerClass: 'managed' },
      },
    ],
    // Matter Intelligence.
    [
      'a delivery with thirteen component artifacts',
      'milestone7',
      'matterIntelligenceDelivery',
      mutate(delivery, (d) => void d.componentArtifacts.pop()),
    ],
    [
      'a delivery with fifteen component artifacts',
      'milestone7',
      'matterIntelligenceDelivery',
      mutate(delivery, (d) => void d.componentArtifacts.push(d.componentArtifacts[0])),
    ],
    [
      'a bundle with thirteen component receipt digests',
      'milestone7',
      'matterIntelligenceDelivery',
      mutate(delivery, (d) => void d.bundle.receipt.componentReceiptDigests.pop()),
    ],
    [
      'a facts artifact holding an entity item',
      'milestone7',
      'matterIntelligenceDelivery',
      mutate(delivery, (d) => {
        artifactOf(d, 'facts').items.push(itemOf('entities'));
      }),
    ],
    [
      'an artifact of an unknown component type',
      'milestone7',
      'matterIntelligenceComponentArtifact',
      { ...artifactOf(delivery, 'facts'), componentType: 'gossip' },
    ],
    [
      'a citing relationship inside a delivery without its report',
      'milestone7',
      'matterIntelligenceDelivery',
      mutate(delivery, (d) => {
        const item = artifactOf(d, 'relationships').items[0];
        item.relationshipType = 'cites';
        delete item.verifiedCitationReportId;
      }),
    ],
    [
      'a citing relationship without its report',
      'milestone7',
      'matterRelationship',
      (() => {
        const item = itemOf('relationships');
        delete item.verifiedCitationReportId;
        return { ...item, relationshipType: 'cites' };
      })(),
    ],
    [
      'a mentioning relationship with a report',
      'milestone7',
      'matterRelationship',
      { ...itemOf('relationships'), relationshipType: 'mentions', verifiedCitationReportId: 'report-1' },
    ],
    [
      'a merge proposal with a single mention',
      'milestone7',
      'resolvedEntityProposal',
      { ...artifactOf(delivery, 'entities').items[1], mentionIds: ['entities-0'] },
    ],
    [
      'an ambiguous proposal without reasons',
      'milestone7',
      'resolvedEntityProposal',
      { ...artifactOf(delivery, 'entities').items[1], resolutionStatus: 'ambiguous', ambiguityReasons: [] },
    ],
    [
      'an entity item that is both forms at once',
      'milestone7',
      'entityComponentItem',
      { ...artifactOf(delivery, 'entities').items[1], mentionText: 'x', normalizedText: 'x' },
    ],
    [
      'a derived item with no anchor and no prior result',
      'milestone7',
      'matterFact',
      mutate(itemOf('facts'), (i) => {
        i.provenance.sourceAnchorIds = [];
        i.provenance.verifiedPriorResultIds = [];
      }),
    ],
    [
      'a concept index with embeddings',
      'milestone7',
      'semanticConceptIndexDescriptor',
      { ...artifactOf(delivery, 'semantic_concepts').items[0].descriptor, containsEmbeddings: true },
    ],
    [
      'a concept index living 59 seconds',
      'milestone7',
      'semanticConceptIndexDescriptor',
      { ...artifactOf(delivery, 'semantic_concepts').items[0].descriptor, ttlSeconds: 59 },
    ],
    [
      'an authorisation receipt with a 39-character signature',
      'milestone7',
      'matterAuthorizationReceipt',
      { ...valid.milestone7.matterAuthorizationReceipt, signature: 'A'.repeat(39) },
    ],
    [
      'an authorisation receipt with a padded signature out of the alphabet',
      'milestone7',
      'matterAuthorizationReceipt',
      { ...valid.milestone7.matterAuthorizationReceipt, signature: 'A'.repeat(40) + '+' },
    ],
    [
      'an evidence path pointing at the root',
      'milestone7',
      'priorResultEvidencePath',
      { referenceId: 'p', jsonPointer: '/', valueDigest: fx.label('v') },
    ],
    [
      'a legal research task without its request',
      'milestone7',
      'runtimeTask',
      {
        protocolVersion: 1,
        taskType: 'legal.research',
        taskVersion: '1',
        matterReference: 'matter-1',
        inputRevisions: [{ entityType: 'matter', entityId: 'matter-1', revision: 1 }],
        requestedSourceScope: ['matter_document'],
        inputReferences: [],
        resourceBudget: fx.matterTask().resourceBudget,
        corpusManifestId: 'corpus-1',
      },
    ],
    // Controlled drafting.
    ['a task with a key that is not listed', 'milestone8', 'controlledDraftingTask', { ...task, unlisted: true }],
    [
      'a task without its authorization receipt',
      'milestone8',
      'controlledDraftingTask',
      mutate(task, (t) => void delete t.authorizationReceipt),
    ],
    [
      'a task with one input revision',
      'milestone8',
      'controlledDraftingTask',
      mutate(task, (t) => void t.inputRevisions.splice(1)),
    ],
    [
      'a redline counted in UTF-16 code units',
      'milestone8',
      'draftingRedline',
      { ...result.redlineProposals[0], offsetUnit: 'utf16_code_unit' },
    ],
    [
      'a result with 1,001 sections',
      'milestone8',
      'controlledDraftingResult',
      mutate(result, (r) => {
        r.sections = Array.from({ length: 1001 }, () => r.sections[0]);
      }),
    ],
    [
      'a result without component receipts',
      'milestone8',
      'controlledDraftingResult',
      { ...result, componentReceipts: [] },
    ],
    [
      'a drafting authorization for an unknown task type',
      'milestone8',
      'draftingAuthorizationReceipt',
      { ...valid.milestone8.draftingAuthorizationReceipt, taskType: 'controlled_drafting.publish' },
    ],
    [
      'a drafting authorization with a 39-character signature',
      'milestone8',
      'draftingAuthorizationReceipt',
      { ...valid.milestone8.draftingAuthorizationReceipt, signature: astral(39) },
    ],
    // Names in the wrong family, unknown names and names of the object prototype.
    ['a Matter Intelligence name checked as run protocol', 'milestone3', 'matterIntelligenceDelivery', delivery],
    ['a run-protocol name checked as controlled drafting', 'milestone8', 'progressPage', valid.milestone3.progressPage],
    ['a name no family defines', 'milestone7', 'nothingLikeThis', {}],
    ['a prototype member as a name', 'milestone3', 'constructor', {}],
    ['a prototype member as a name', 'milestone3', '__proto__', {}],
    ['a family that does not exist', 'milestone4', 'progressPage', valid.milestone3.progressPage],
  ];
  // A base contract may not claim a task type that has its own form.
  failing.push([
    'a base contract claiming the Matter Intelligence task type',
    'milestone7',
    'runtimeTask',
    { ...contract, taskType: 'matter.intelligence.analyze' },
  ]);

  return [
    ...passing.map(([label, family, name, value]) => ({ label, family, name, value, expected: true })),
    ...failing.map(([label, family, name, value]) => ({ label, family, name, value, expected: false })),
  ];
}
