// Every digest that binds the Matter Intelligence and controlled-drafting messages, in one place.
// Each is the page digest ("sha256:" and the SHA-256 of the canonical JSON text) of the value
// named; most are of the message itself without its own digest and signature members.
import { digestWithout, pageDigest } from './canonicalJson';

type Message = object;

function member(value: Message, key: string): unknown {
  return (value as Record<string, unknown>)[key];
}

function pick(value: Message, keys: readonly string[]): Record<string, unknown> {
  const picked: Record<string, unknown> = {};
  for (const key of keys) {
    const v = member(value, key);
    if (v !== undefined) picked[key] = v;
  }
  return picked;
}

// What a signature covers: the receipt without the signature and the digests over it.
const SIGNED_RECEIPT_EXCLUDED = ['signedPayloadDigest', 'signature', 'receiptDigest'] as const;

// ---- receipts shared by both features ----

/** `receiptDigest` of a signed receipt: the receipt without `receiptDigest`. */
export function receiptDigest(receipt: Message): Promise<string> {
  return digestWithout(receipt, ['receiptDigest']);
}

/** `signedPayloadDigest` of a signed receipt: without `signedPayloadDigest`, `signature`, `receiptDigest`. */
export function receiptSignedPayloadDigest(receipt: Message): Promise<string> {
  return digestWithout(receipt, SIGNED_RECEIPT_EXCLUDED);
}

/** `acknowledgementDigest` of a prior result acknowledgement. */
export function priorAcknowledgementDigest(acknowledgement: Message): Promise<string> {
  return digestWithout(acknowledgement, ['acknowledgementDigest']);
}

/** `signedPayloadDigest` of a prior result acknowledgement. */
export function priorAcknowledgementSignedPayloadDigest(acknowledgement: Message): Promise<string> {
  return digestWithout(acknowledgement, ['signature', 'acknowledgementDigest', 'signedPayloadDigest']);
}

/** Digest of a `matterDocumentSpan`: the span input reference's `digest` and `spanDigest`. */
export function spanReferenceDigest(span: Message): Promise<string> {
  return pageDigest(span);
}

// ---- controlled drafting ----

/** Task digest: the whole task, authorization receipt included. */
export function draftingTaskDigest(task: Message): Promise<string> {
  return pageDigest(task);
}

/** `selectionDigest`: the task without `authorizationReceipt`. */
export function draftingSelectionDigest(task: Message): Promise<string> {
  return digestWithout(task, ['authorizationReceipt']);
}

/** `policyDigest` of a `draftingPolicy`. */
export function draftingPolicyDigest(policy: Message): Promise<string> {
  return digestWithout(policy, ['policyDigest']);
}

export const draftingAuthorizationReceiptDigest = receiptDigest;
export const draftingAuthorizationSignedPayloadDigest = receiptSignedPayloadDigest;
export const draftingReceiptDigest = receiptDigest;
export const draftingReceiptSignedPayloadDigest = receiptSignedPayloadDigest;
export const approvalReceiptDigest = receiptDigest;
export const approvalSignedPayloadDigest = receiptSignedPayloadDigest;

/** `reviewReceiptDigest` of a prior review binding. */
export function priorReviewReceiptDigest(review: Message): Promise<string> {
  return digestWithout(review, ['reviewReceiptDigest']);
}

/** `signedPayloadDigest` of a prior review binding. */
export function priorReviewSignedPayloadDigest(review: Message): Promise<string> {
  return digestWithout(review, ['signedPayloadDigest', 'signature', 'reviewReceiptDigest']);
}

/** `resultDigest`: the result without its digest and its three kinds of receipts. */
export function draftingResultDigest(result: Message): Promise<string> {
  return digestWithout(result, ['resultDigest', 'componentReceipts', 'subjectReceipt', 'terminalReceipt']);
}

/** `operationDigest` of a model operation. */
export function modelOperationDigest(operation: Message): Promise<string> {
  return digestWithout(operation, ['operationDigest']);
}

/** `usageDigest` of a model operation: its token counts, cost and latency. */
export function modelUsageDigest(operation: Message): Promise<string> {
  return pageDigest(pick(operation, ['inputTokens', 'outputTokens', 'costMicros', 'latencyMs']));
}

export const PROPOSAL_MEMBERS = [
  'sections',
  'assertions',
  'authorities',
  'verificationStatus',
  'provenance',
  'confidence',
  'outstandingIssues',
  'redlineProposals',
] as const;

/** `proposalDigest`: the proposal members of the result. */
export function draftingProposalDigest(result: Message): Promise<string> {
  return pageDigest(pick(result, PROPOSAL_MEMBERS));
}

/** A component receipt's `subjectDigest`: the whole section. */
export function componentSubjectDigest(section: Message): Promise<string> {
  return pageDigest(section);
}

// ---- Matter Intelligence ----

export const MATTER_TASK_SELECTION_MEMBERS = [
  'protocolVersion',
  'taskType',
  'taskVersion',
  'tenantId',
  'principalId',
  'organizationId',
  'authorizationRevision',
  'matterReference',
  'inputRevisions',
  'requestedSourceScope',
  'inputReferences',
  'resourceBudget',
  'corpusManifestId',
  'contextManifest',
  'policyLabels',
  'proposalOnly',
  'noMutation',
  'selectedDocumentSpans',
  'documentOmissions',
  'priorResultReferences',
  'analysisPolicy',
] as const;

/** The task selection: exactly the selection members of the task, absent ones left out. */
export function matterTaskSelection(task: Message): Record<string, unknown> {
  return pick(task, MATTER_TASK_SELECTION_MEMBERS);
}

export function matterTaskSelectionDigest(task: Message): Promise<string> {
  return pageDigest(matterTaskSelection(task));
}

/** Task digest: the whole task, authorisation receipt included. */
export function matterTaskDigest(task: Message): Promise<string> {
  return pageDigest(task);
}

export const matterAuthorizationReceiptDigest = receiptDigest;
export const matterAuthorizationSignedPayloadDigest = receiptSignedPayloadDigest;

/** `componentDigest` of a component artifact: without `componentDigest` and `receipt`. */
export function componentDigest(artifact: Message): Promise<string> {
  return digestWithout(artifact, ['componentDigest', 'receipt']);
}

export const componentReceiptDigest = receiptDigest;
export const componentReceiptSignedPayloadDigest = receiptSignedPayloadDigest;

/** `bundleDigest`: the bundle without `bundleDigest` and `receipt`. */
export function bundleDigest(bundle: Message): Promise<string> {
  return digestWithout(bundle, ['bundleDigest', 'receipt']);
}

export const bundleReceiptDigest = receiptDigest;
export const bundleReceiptSignedPayloadDigest = receiptSignedPayloadDigest;

/**
 * Code-point order of two texts. The binding digests sort with it, never with localeCompare:
 * under the C locale of a web view localeCompare is code-point order while Node's ICU orders
 * case-insensitively first, so the same selection would bind differently in each engine.
 */
export function compareCodePoints(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.codePointAt(i) as number;
    const y = b.codePointAt(i) as number;
    if (x !== y) return x < y ? -1 : 1;
    if (x > 0xffff) i++;
  }
  return a.length === b.length ? 0 : a.length < b.length ? -1 : 1;
}

function byCodePoint(key: string) {
  return (a: Record<string, unknown>, b: Record<string, unknown>) => compareCodePoints(String(a[key]), String(b[key]));
}

/** `inputRevisionsDigest`: the task's `inputRevisions`. */
export function inputRevisionsDigest(inputRevisions: readonly unknown[]): Promise<string> {
  return pageDigest(inputRevisions);
}

/** `selectedSpansDigest`: the task's `selectedDocumentSpans`. */
export function selectedSpansDigest(spans: readonly unknown[]): Promise<string> {
  return pageDigest(spans);
}

/**
 * `authorizedDocumentVersionsDigest`: {documentVersionId, versionLifecycle} of the selected
 * spans and then the omissions, a later entry for a version replacing an earlier one, sorted
 * by `documentVersionId`.
 */
export function authorizedDocumentVersionsDigest(
  spans: readonly Message[],
  omissions: readonly Message[],
): Promise<string> {
  const versions = new Map<unknown, Record<string, unknown>>();
  for (const entry of [...spans, ...omissions]) {
    const documentVersionId = member(entry, 'documentVersionId');
    versions.set(documentVersionId, { documentVersionId, versionLifecycle: member(entry, 'versionLifecycle') });
  }
  return pageDigest([...versions.values()].sort(byCodePoint('documentVersionId')));
}

/**
 * `priorResultsDigest`: the prior results sorted by `referenceId`, each as its reference id,
 * result digest, receipt digest and acknowledgement digest.
 */
export function priorResultsDigest(priors: readonly Message[]): Promise<string> {
  const entries = priors.map((prior) => ({
    referenceId: member(prior, 'referenceId'),
    resultDigest: member(prior, 'digest'),
    receiptDigest: member(prior, 'receiptDigest'),
    acknowledgementDigest: member((member(prior, 'acknowledgement') ?? {}) as Message, 'acknowledgementDigest'),
  }));
  return pageDigest(entries.sort(byCodePoint('referenceId')));
}
