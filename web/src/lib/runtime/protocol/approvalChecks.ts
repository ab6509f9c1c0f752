// Checks of the controlled-draft approval messages exchanged with the approval authority: the
// request before it is sent and the signed receipt that answers it. Pure checks; each failure
// throws one error code.
import { approvalReceiptDigest, approvalSignedPayloadDigest } from './digests';
import { parseInstant } from './time';

export const APPROVAL_REQUEST_INVALID = 'controlled_draft_approval_request_invalid';
export const APPROVAL_RECEIPT_INVALID = 'controlled_draft_approval_invalid';
export const APPROVAL_ENTITLEMENT = 'controlled_drafting.approve';

const DIGEST = /^sha256:[0-9a-f]{64}$/;

const REQUEST_IDENTIFIERS = [
  'approvalRequestId',
  'requiredReviewerRole',
  'draftAuthorPrincipalId',
  'tenantId',
  'organizationId',
  'matterReference',
  'candidateArtefactId',
  'candidateVersionId',
  'baseArtefactId',
  'baseVersionId',
  'resultId',
  'runId',
  'reviewId',
] as const;

/** The receipt members that repeat, value for value, the request the receipt answers. */
export const APPROVAL_BOUND_MEMBERS = [
  'tenantId',
  'organizationId',
  'matterReference',
  'candidateArtefactId',
  'candidateVersionId',
  'candidateContentHash',
  'baseArtefactId',
  'baseVersionId',
  'baseContentHash',
  'resultId',
  'resultDigest',
  'runId',
  'reviewId',
  'expiresAt',
  'decision',
  'entitlement',
] as const;

/** Every member of an approval receipt: its own, the bound ones, the approver's and the signature's. */
export const APPROVAL_RECEIPT_MEMBERS = [
  'receiptVersion',
  'receiptId',
  ...APPROVAL_BOUND_MEMBERS,
  'principalId',
  'role',
  'selfApprovalAllowed',
  'issuedAt',
  'issuer',
  'issuerCapabilityDigest',
  'signingKeyId',
  'signatureAlgorithm',
  'signedPayloadDigest',
  'signature',
  'receiptDigest',
] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function nonEmpty(value: unknown): boolean {
  return typeof value === 'string' && value.length > 0;
}

function isDigest(value: unknown): boolean {
  return typeof value === 'string' && DIGEST.test(value);
}

function isDecision(value: unknown): boolean {
  return value === 'approved' || value === 'rejected';
}

function requestIsValid(request: unknown, now: string): boolean {
  if (!isRecord(request) || request.requestVersion !== 1) return false;
  if (!REQUEST_IDENTIFIERS.every((key) => nonEmpty(request[key]))) return false;
  if (request.entitlement !== APPROVAL_ENTITLEMENT || !isDecision(request.decision)) return false;
  const policy = request.separationPolicy;
  if (!isRecord(policy)) return false;
  const digests = [request.candidateContentHash, request.baseContentHash, request.resultDigest, policy.policyDigest];
  if (!digests.every(isDigest)) return false;
  const expiresAt = parseInstant(request.expiresAt);
  const current = parseInstant(now);
  return expiresAt !== null && current !== null && expiresAt > current;
}

/** Throws "controlled_draft_approval_request_invalid" unless the request may be sent at `now`. */
export function checkApprovalRequest(request: unknown, now: string = new Date().toISOString()): void {
  if (!requestIsValid(request, now)) throw new Error(APPROVAL_REQUEST_INVALID);
}

async function receiptIsValid(receipt: unknown, now: string): Promise<boolean> {
  if (!isRecord(receipt) || receipt.receiptVersion !== 1) return false;
  if (receipt.entitlement !== APPROVAL_ENTITLEMENT || !isDecision(receipt.decision)) return false;
  if (!nonEmpty(receipt.receiptId) || !nonEmpty(receipt.principalId) || !nonEmpty(receipt.role)) return false;
  const issuedAt = parseInstant(receipt.issuedAt);
  const expiresAt = parseInstant(receipt.expiresAt);
  const current = parseInstant(now);
  if (issuedAt === null || expiresAt === null || current === null) return false;
  try {
    const [signedPayload, digest] = await Promise.all([
      approvalSignedPayloadDigest(receipt),
      approvalReceiptDigest(receipt),
    ]);
    if (receipt.signedPayloadDigest !== signedPayload || receipt.receiptDigest !== digest) return false;
  } catch {
    return false;
  }
  return issuedAt <= current && expiresAt > current;
}

/** Rejects with "controlled_draft_approval_invalid" unless the receipt is well formed and valid at `now`. */
export async function checkApprovalReceipt(receipt: unknown, now: string = new Date().toISOString()): Promise<void> {
  if (!(await receiptIsValid(receipt, now))) throw new Error(APPROVAL_RECEIPT_INVALID);
}
