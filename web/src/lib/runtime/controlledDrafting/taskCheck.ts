// The drafting task check, in its fixed order, each broken rule ending it with its code. Run when
// the task is built, before every submission and on recovery, so an authorization or prior
// result that has expired meanwhile stops the run before anything leaves.
import { pageCanonicalJson } from '../protocol/canonicalJson';
import {
  draftingAuthorizationReceiptDigest,
  draftingAuthorizationSignedPayloadDigest,
  draftingPolicyDigest,
  draftingSelectionDigest,
  priorAcknowledgementDigest,
  priorAcknowledgementSignedPayloadDigest,
  priorReviewReceiptDigest,
  priorReviewSignedPayloadDigest,
  spanReferenceDigest,
} from '../protocol/digests';
import { parseInstant } from '../protocol/time';
import type { Json } from './configuration';

function fail(code: string): never {
  throw new Error(code);
}

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value: unknown): Json[] => (Array.isArray(value) ? (value as Json[]) : []);
const hasRepeats = (values: readonly unknown[]) => new Set(values).size !== values.length;
const WHO = ['tenantId', 'principalId', 'organizationId', 'matterReference'] as const;

function canonical(value: unknown): string | null {
  try {
    return pageCanonicalJson(value);
  } catch {
    return null;
  }
}

/**
 * The input references of a task, in their order: the base version, one per exact span, the
 * prior result bindings as they are, the template.
 */
export async function draftingInputReferences(
  baseVersion: Json,
  spans: readonly Json[],
  priorResults: readonly Json[],
  template: Json,
): Promise<Json[]> {
  const spanReferences = await Promise.all(
    spans.map(async (span) => ({
      referenceId: span.anchorId,
      kind: 'matter_document_span',
      digest: await spanReferenceDigest(span),
    })),
  );
  return [
    { referenceId: baseVersion.documentVersionId, kind: 'drafting_base_version', digest: baseVersion.contentHash },
    ...spanReferences,
    ...priorResults,
    { referenceId: template.templateVersionId, kind: 'drafting_template', digest: template.templateDigest },
  ];
}

const hasRevision = (revisions: readonly Json[], entityType: string, entityId: unknown, revision: unknown) =>
  revisions.some(
    (r) => isObject(r) && r.entityType === entityType && r.entityId === entityId && r.revision === revision,
  );

// ---- forbidden placeholder patterns ----

/**
 * Whether a policy pattern may be run at all. This static test refuses the forms that are
 * plainly exponential; it cannot catch every slow pattern, which is why the result check also
 * runs the patterns with a time limit.
 */
export function placeholderPatternSafe(pattern: unknown): boolean {
  if (typeof pattern !== 'string' || pattern.length === 0 || pattern.length > 256) return false;
  if (/\\[1-9]/.test(pattern) || pattern.includes('(?<')) return false;
  // A group holding "+" or "*" with no ")" inside it, directly quantified again.
  return !/\([^)]*[+*][^)]*\)[+*{]/.test(pattern);
}

export function compilePlaceholderPattern(pattern: string): RegExp | null {
  try {
    return new RegExp(pattern, 'iu');
  } catch {
    return null;
  }
}

// ---- prior results ----

const PRIOR_TASK_PREFIX: Record<string, string> = {
  research_result: 'legal.research',
  citation_verification_report: 'citation.verify_research_result',
  matter_intelligence_bundle: 'matter.intelligence.analyze',
  controlled_drafting_result: 'controlled_drafting.',
};

const beforeOrAt = (text: unknown, now: number) => {
  const at = parseInstant(text);
  return at !== null && at <= now;
};
const after = (text: unknown, now: number) => {
  const at = parseInstant(text);
  return at !== null && at > now;
};

function priorScopeValid(prior: Json, task: Json, now: number): boolean {
  if (!WHO.every((key) => prior[key] === task[key])) return false;
  if (prior.terminal !== true) return false;
  if (!beforeOrAt(prior.terminalReceiptIssuedAt, now) || !after(prior.terminalReceiptExpiresAt, now)) return false;
  const reviewed = prior.kind === 'matter_intelligence_bundle' || prior.kind === 'controlled_drafting_result';
  return !reviewed || isObject(prior.review);
}

async function priorBindingValid(prior: Json, task: Json, now: number): Promise<boolean> {
  const prefix = PRIOR_TASK_PREFIX[String(prior.kind)];
  if (!prefix || typeof prior.sourceTaskType !== 'string' || !prior.sourceTaskType.startsWith(prefix)) return false;
  const ack = prior.acknowledgement;
  if (!isObject(ack)) return false;
  if (
    ack.referenceId !== prior.referenceId ||
    ack.resultDigest !== prior.digest ||
    ack.receiptDigest !== prior.terminalReceiptDigest
  ) {
    return false;
  }
  if (!WHO.every((key) => ack[key] === task[key]) || !after(ack.expiresAt, now)) return false;
  if (ack.acknowledgementDigest !== (await priorAcknowledgementDigest(ack))) return false;
  if (ack.signedPayloadDigest !== (await priorAcknowledgementSignedPayloadDigest(ack))) return false;
  const review = prior.review;
  if (review === undefined) return true;
  if (!isObject(review)) return false;
  if (review.referenceId !== prior.referenceId || review.resultDigest !== prior.digest) return false;
  if (review.terminalReceiptDigest !== prior.terminalReceiptDigest) return false;
  if (!beforeOrAt(review.reviewedAt, now) || !after(review.expiresAt, now)) return false;
  return (
    review.signedPayloadDigest === (await priorReviewSignedPayloadDigest(review)) &&
    review.reviewReceiptDigest === (await priorReviewReceiptDigest(review))
  );
}

// ---- the check ----

/** Throws the code of the first broken rule; `now` is an RFC 3339 instant. */
export async function checkDraftingTask(task: Json, now: string = new Date().toISOString()): Promise<void> {
  const nowMs = parseInstant(now) ?? Number.NaN;
  if (!isObject(task)) fail('drafting_mutation_or_input_invalid');
  const base = isObject(task.baseVersion) ? task.baseVersion : {};
  const template = isObject(task.template) ? task.template : {};
  const policy = isObject(task.policy) ? task.policy : {};
  const spans = list(task.sourceSpans);
  const priors = list(task.priorResults);
  const revisions = list(task.inputRevisions);
  // 1
  if (task.proposalOnly !== true || task.noCanonicalMutation !== true) fail('drafting_mutation_or_input_invalid');
  if (
    typeof task.draftingInstructions !== 'string' ||
    task.draftingInstructions.trim() === '' ||
    base.lifecycle !== 'active'
  ) {
    fail('drafting_mutation_or_input_invalid');
  }
  // 2
  let expected: string | null = null;
  try {
    expected = canonical(await draftingInputReferences(base, spans, priors, template));
  } catch {
    expected = null;
  }
  if (expected === null || canonical(task.inputReferences) !== expected) fail('drafting_exact_input_binding_invalid');
  // 3
  if (
    !hasRevision(revisions, 'matter', task.matterReference, task.matterRevision) ||
    !hasRevision(revisions, 'document_version', base.documentVersionId, base.revision) ||
    spans.some((span) => !isObject(span) || span.matterReference !== task.matterReference)
  ) {
    fail('drafting_revision_binding_invalid');
  }
  // 4
  if (
    hasRepeats(spans.map((span) => span.anchorId)) ||
    hasRepeats(priors.map((prior) => isObject(prior) && prior.referenceId)) ||
    priors.some(
      (prior) => !isObject(prior) || !isObject(prior.acknowledgement) || prior.acknowledgement.acknowledged !== true,
    )
  ) {
    fail('drafting_duplicate_or_unacknowledged_input');
  }
  // 5
  if (
    template.lifecycle !== 'active' ||
    !hasRevision(revisions, 'template_version', template.templateVersionId, template.revision)
  ) {
    fail('drafting_template_binding_invalid');
  }
  // 6
  const patterns = list(policy.forbiddenPlaceholderPatterns) as unknown[];
  if (!patterns.every(placeholderPatternSafe)) fail('drafting_regex_unsafe');
  if (!patterns.every((pattern) => compilePlaceholderPattern(pattern as string))) fail('drafting_regex_invalid');
  // 7
  if (!priors.every((prior) => priorScopeValid(prior, task, nowMs))) fail('drafting_prior_binding_invalid');
  // 8
  if (hasRepeats(priors.map((prior) => prior.terminalReceiptId))) fail('drafting_prior_binding_invalid');
  for (const prior of priors)
    if (!(await priorBindingValid(prior, task, nowMs))) fail('drafting_prior_binding_invalid');
  // 9
  const receipt = task.authorizationReceipt;
  if (!isObject(receipt)) fail('drafting_authorization_binding_invalid');
  const bound = await (async () => {
    try {
      return (
        policy.policyDigest === (await draftingPolicyDigest(policy)) &&
        receipt.selectionDigest === (await draftingSelectionDigest(task)) &&
        receipt.policyDigest === policy.policyDigest &&
        receipt.receiptDigest === (await draftingAuthorizationReceiptDigest(receipt)) &&
        receipt.signedPayloadDigest === (await draftingAuthorizationSignedPayloadDigest(receipt))
      );
    } catch {
      return false;
    }
  })();
  const same = (
    [
      'taskType',
      'taskVersion',
      'tenantId',
      'principalId',
      'organizationId',
      'matterReference',
      'matterRevision',
    ] as const
  ).every((key) => receipt[key] === task[key]);
  if (!bound || !same || !beforeOrAt(receipt.issuedAt, nowMs) || !after(receipt.expiresAt, nowMs)) {
    fail('drafting_authorization_binding_invalid');
  }
}
