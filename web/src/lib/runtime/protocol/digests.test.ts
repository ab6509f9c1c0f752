import { createFixtures, type Message } from '../../../../../e2e/support/runtime/fixtures.mjs';
import { pageDigest } from './canonicalJson';
import * as d from './digests';

// The generator computes every digest with its own canonical writer; the page's functions must
// reach the same values on the generator's messages.
const fx = createFixtures();

const who = {
  tenantId: 'standin-tenant',
  principalId: 'standin-principal',
  organizationId: 'standin-organization',
  matterReference: 'matter-1',
};
const spans = [fx.span(1), fx.span(2), fx.span(3, { documentVersionId: 'docver-0001' })];
// Two priors given out of order, and an omission for a selected version that replaces its entry.
const priors = [fx.priorResultReference(2, who), fx.priorResultReference(1, who)];
const omissions = [
  {
    matterReference: 'matter-1',
    documentId: 'doc-9',
    documentVersionId: 'docver-0009',
    documentContentHash: fx.label('omitted'),
    versionLifecycle: 'active',
    reason: 'needs_ocr',
  },
  {
    matterReference: 'matter-1',
    documentId: 'doc-0002',
    documentVersionId: 'docver-0002',
    documentContentHash: fx.label('superseded'),
    versionLifecycle: 'superseded',
    reason: 'extraction_incomplete',
  },
];
const matterTask = fx.matterTask({ spans, priors, omissions });
const matterReceipt = matterTask.authorizationReceipt;
const delivery = fx.matterDelivery(matterTask);
const draftingTask = fx.draftingTask();
const draftingResult = fx.draftingResult(draftingTask, { sections: 3, clausesPerSection: 2 });
const approval = fx.approvalReceipt(fx.approvalRequest());

type Row = [string, () => Promise<string>, string];
const signedRows = (label: string, receipt: Message): Row[] => [
  [`${label} signedPayloadDigest`, () => d.receiptSignedPayloadDigest(receipt), receipt.signedPayloadDigest],
  [`${label} receiptDigest`, () => d.receiptDigest(receipt), receipt.receiptDigest],
];

const draftingRows: Row[] = [
  ['task digest', () => d.draftingTaskDigest(draftingTask), draftingResult.taskDigest],
  [
    'selection digest',
    () => d.draftingSelectionDigest(draftingTask),
    draftingTask.authorizationReceipt.selectionDigest,
  ],
  ['policy digest', () => d.draftingPolicyDigest(draftingTask.policy), draftingTask.policy.policyDigest],
  [
    'authorization signedPayloadDigest',
    () => d.draftingAuthorizationSignedPayloadDigest(draftingTask.authorizationReceipt),
    draftingTask.authorizationReceipt.signedPayloadDigest,
  ],
  [
    'authorization receiptDigest',
    () => d.draftingAuthorizationReceiptDigest(draftingTask.authorizationReceipt),
    draftingTask.authorizationReceipt.receiptDigest,
  ],
  ...draftingResult.componentReceipts.flatMap(
    (r: Message, i: number) =>
      [
        [
          `component receipt ${i} signedPayloadDigest`,
          () => d.draftingReceiptSignedPayloadDigest(r),
          r.signedPayloadDigest,
        ],
        [`component receipt ${i} receiptDigest`, () => d.draftingReceiptDigest(r), r.receiptDigest],
        [`component ${i} subjectDigest`, () => d.componentSubjectDigest(draftingResult.sections[i]), r.subjectDigest],
      ] as Row[],
  ),
  ...signedRows('subject receipt', draftingResult.subjectReceipt),
  ...signedRows('terminal receipt', draftingResult.terminalReceipt),
  [
    'prior review signedPayloadDigest',
    () => d.priorReviewSignedPayloadDigest(draftingTask.priorResults[0].review),
    draftingTask.priorResults[0].review.signedPayloadDigest,
  ],
  [
    'prior review reviewReceiptDigest',
    () => d.priorReviewReceiptDigest(draftingTask.priorResults[0].review),
    draftingTask.priorResults[0].review.reviewReceiptDigest,
  ],
  ['resultDigest', () => d.draftingResultDigest(draftingResult), draftingResult.resultDigest],
  [
    'operationDigest',
    () => d.modelOperationDigest(draftingResult.modelOperation),
    draftingResult.modelOperation.operationDigest,
  ],
  ['usageDigest', () => d.modelUsageDigest(draftingResult.modelOperation), draftingResult.modelOperation.usageDigest],
  ['proposalDigest', () => d.draftingProposalDigest(draftingResult), draftingResult.modelOperation.proposalDigest],
  [
    'span reference digest',
    () => d.spanReferenceDigest(draftingTask.sourceSpans[0]),
    draftingTask.inputReferences[1].digest,
  ],
  ['approval signedPayloadDigest', () => d.approvalSignedPayloadDigest(approval), approval.signedPayloadDigest],
  ['approval receiptDigest', () => d.approvalReceiptDigest(approval), approval.receiptDigest],
  [
    'prior acknowledgementDigest',
    () => d.priorAcknowledgementDigest(draftingTask.priorResults[0].acknowledgement),
    draftingTask.priorResults[0].acknowledgement.acknowledgementDigest,
  ],
  [
    'prior acknowledgement signedPayloadDigest',
    () => d.priorAcknowledgementSignedPayloadDigest(draftingTask.priorResults[0].acknowledgement),
    draftingTask.priorResults[0].acknowledgement.signedPayloadDigest,
  ],
];

const matterRows: Row[] = [
  ['task selection digest', () => d.matterTaskSelectionDigest(matterTask), matterReceipt.authorizedTaskSelectionDigest],
  ['task digest', () => d.matterTaskDigest(matterTask), delivery.bundle.taskDigest],
  ['authorisation receiptDigest', () => d.matterAuthorizationReceiptDigest(matterReceipt), matterReceipt.receiptDigest],
  [
    'authorisation signedPayloadDigest',
    () => d.matterAuthorizationSignedPayloadDigest(matterReceipt),
    matterReceipt.signedPayloadDigest,
  ],
  [
    'prior acknowledgementDigest',
    () => d.priorAcknowledgementDigest(priors[0].acknowledgement),
    priors[0].acknowledgement.acknowledgementDigest,
  ],
  [
    'prior acknowledgement signedPayloadDigest',
    () => d.priorAcknowledgementSignedPayloadDigest(priors[0].acknowledgement),
    priors[0].acknowledgement.signedPayloadDigest,
  ],
  ...delivery.componentArtifacts.flatMap(
    (a: Message) =>
      [
        [`${a.componentType} componentDigest`, () => d.componentDigest(a), a.componentDigest],
        [
          `${a.componentType} receipt receiptDigest`,
          () => d.componentReceiptDigest(a.receipt),
          a.receipt.receiptDigest,
        ],
        [
          `${a.componentType} receipt signedPayloadDigest`,
          () => d.componentReceiptSignedPayloadDigest(a.receipt),
          a.receipt.signedPayloadDigest,
        ],
      ] as Row[],
  ),
  ['bundleDigest', () => d.bundleDigest(delivery.bundle), delivery.bundle.bundleDigest],
  [
    'bundle receipt receiptDigest',
    () => d.bundleReceiptDigest(delivery.bundle.receipt),
    delivery.bundle.receipt.receiptDigest,
  ],
  [
    'bundle receipt signedPayloadDigest',
    () => d.bundleReceiptSignedPayloadDigest(delivery.bundle.receipt),
    delivery.bundle.receipt.signedPayloadDigest,
  ],
  ['inputRevisionsDigest', () => d.inputRevisionsDigest(matterTask.inputRevisions), matterReceipt.inputRevisionsDigest],
  [
    'selectedSpansDigest',
    () => d.selectedSpansDigest(matterTask.selectedDocumentSpans),
    matterReceipt.selectedSpansDigest,
  ],
  [
    'authorizedDocumentVersionsDigest',
    () => d.authorizedDocumentVersionsDigest(matterTask.selectedDocumentSpans, matterTask.documentOmissions),
    matterReceipt.authorizedDocumentVersionsDigest,
  ],
  [
    'priorResultsDigest',
    () => d.priorResultsDigest(matterTask.priorResultReferences),
    matterReceipt.priorResultsDigest,
  ],
  ['span input reference digest', () => d.spanReferenceDigest(spans[0]), matterTask.inputReferences[0].spanDigest],
];

describe('controlled-drafting digests', () => {
  it.each(draftingRows)('%s', async (_name, compute, expected) => {
    expect(expected).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(await compute()).toBe(expected);
  });

  it('the selection digest is the task digest without the authorization receipt', async () => {
    const { authorizationReceipt, ...selection } = draftingTask;
    expect(authorizationReceipt).toBeDefined();
    expect(await d.draftingSelectionDigest(draftingTask)).toBe(await d.draftingTaskDigest(selection));
    expect(await d.draftingSelectionDigest(draftingTask)).not.toBe(await d.draftingTaskDigest(draftingTask));
  });
});

describe('Matter Intelligence digests', () => {
  it.each(matterRows)('%s', async (_name, compute, expected) => {
    expect(expected).toMatch(/^sha256:[0-9a-f]{64}$/);
    expect(await compute()).toBe(expected);
  });

  it('the task selection keeps only its members and leaves absent ones out', async () => {
    const selection = d.matterTaskSelection({ ...matterTask, extra: 1, corpusManifestId: undefined });
    expect(Object.keys(selection)).not.toContain('authorizationReceipt');
    expect(Object.keys(selection)).not.toContain('extra');
    expect(Object.keys(selection)).not.toContain('corpusManifestId');
    expect(await pageDigest(selection)).toBe(matterReceipt.authorizedTaskSelectionDigest);
  });

  it('the authorised versions sort by version id and a later entry replaces an earlier one', async () => {
    const forward = await d.authorizedDocumentVersionsDigest(spans, omissions);
    expect(await d.authorizedDocumentVersionsDigest([...spans].reverse(), omissions)).toBe(forward);
    expect(await d.authorizedDocumentVersionsDigest(spans, [])).not.toBe(forward);
    expect(await d.priorResultsDigest([...priors].reverse())).toBe(await d.priorResultsDigest(priors));
  });

  it("the binding sorts are code-point order, whatever the engine's locale", async () => {
    // ICU would put "docver-a" before "docver-B"; code points put upper case first, and an astral
    // character after U+FFFF (UTF-16 code units would put it before).
    expect(['docver-a', 'docver-B', '\u{10000}', '\uFFFF'].sort(d.compareCodePoints)).toEqual([
      'docver-B',
      'docver-a',
      '\uFFFF',
      '\u{10000}',
    ]);
    const mixed = [fx.span(1, { documentVersionId: 'docver-a' }), fx.span(2, { documentVersionId: 'docver-B' })];
    const task = fx.matterTask({ spans: mixed, priorCount: 0 });
    expect(await d.authorizedDocumentVersionsDigest(mixed, [])).toBe(
      task.authorizationReceipt.authorizedDocumentVersionsDigest,
    );
    const expected = await pageDigest([
      { documentVersionId: 'docver-B', versionLifecycle: 'active' },
      { documentVersionId: 'docver-a', versionLifecycle: 'active' },
    ]);
    expect(task.authorizationReceipt.authorizedDocumentVersionsDigest).toBe(expected);
  });
});
