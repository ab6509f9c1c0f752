// Preparing a Matter Intelligence run: the exact spans of the chosen document versions, the
// local context assembled from them, the task selection, the Runtime's signed authorisation of
// it, and the task check, all before the run record exists (the builder runs inside the
// coordinator's `create`, so the authorisation request, span metadata and digests without any
// text, leaves before the outbox row is written).
import type { AssembledContext, ContextAssemblyRequest, DocumentSelection } from '../runOutboxBridge';
import { pageCanonicalJson, pageDigest, textDigest } from '../protocol/canonicalJson';
import {
  authorizedDocumentVersionsDigest,
  inputRevisionsDigest,
  matterAuthorizationReceiptDigest,
  matterAuthorizationSignedPayloadDigest,
  matterTaskSelection,
  matterTaskSelectionDigest,
  priorAcknowledgementDigest,
  priorAcknowledgementSignedPayloadDigest,
  priorResultsDigest,
  selectedSpansDigest,
  spanReferenceDigest,
} from '../protocol/digests';
import { parseInstant } from '../protocol/time';
import type { Json, PreparationRequest, PreparedRun } from './types';

export { authorizedDocumentVersionsDigest, inputRevisionsDigest, priorResultsDigest, selectedSpansDigest };

export const MATTER_INTELLIGENCE_TASK_TYPE = 'matter.intelligence.analyze';

/** Where the spans come from: the documents client's repository-layer listing. */
export interface SpanSource {
  listMatterIntelligenceSpans(
    matterId: string,
    documentVersionIds: string[],
    pages?: number[] | null,
  ): Promise<{ spans: unknown[]; omissions: unknown[] }>;
}

/** The Runtime's authorisation and the receipt verifier. */
export interface AuthorizationPort {
  authorise(selection: Json): Promise<Json>;
  verify(receipt: unknown): Promise<boolean>;
}

/** The part of the task coordinator preparation uses. */
export interface RunCreator {
  create(
    request: ContextAssemblyRequest,
    task: (context: AssembledContext) => Promise<Json & { taskType: string; taskVersion: string }>,
  ): Promise<PreparedRun>;
}

function fail(code: string): never {
  throw new Error(code);
}

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value: unknown): Json[] => (Array.isArray(value) ? (value as Json[]) : []);
const same = (a: unknown, b: unknown) => {
  try {
    return pageCanonicalJson(a) === pageCanonicalJson(b);
  } catch {
    return false;
  }
};
const hasRepeats = (values: readonly unknown[]) => new Set(values).size !== values.length;
const minimumSpans = (policy: unknown) =>
  isObject(policy) && Number.isInteger(policy.minimumUsableDocumentSpans)
    ? (policy.minimumUsableDocumentSpans as number)
    : 1;

/** The input reference of one exact span: its anchor, bound by the page digest of the span. */
export async function spanInputReference(span: Json): Promise<Json> {
  const digest = await spanReferenceDigest(span);
  return {
    referenceId: span.anchorId,
    kind: 'matter_document_span',
    digest,
    anchorId: span.anchorId,
    documentVersionId: span.documentVersionId,
    spanDigest: digest,
  };
}

/**
 * The exact-span rule between the assembled context and a span. The native item digest is the
 * context digest of the content as a JSON string and `extractionHash` the SHA-256 of the raw
 * UTF-8, so the two never match each other: the payload content must hash to the span's
 * `extractionHash`, and the manifest digest must be the page digest of that content.
 */
async function exactItemMatches(span: Json, manifestItem: Json, payloadItem: Json): Promise<boolean> {
  if (typeof payloadItem.content !== 'string') return false;
  if ((await textDigest(payloadItem.content)) !== span.extractionHash) return false;
  return manifestItem.digest === (await pageDigest(payloadItem.content));
}

/**
 * The one manifest item and one payload item of each span, or null when the context does not
 * hold exactly those, or an item breaks the exact-span rule.
 */
export async function exactContextItems(
  spans: readonly Json[],
  context: AssembledContext,
): Promise<Array<{ manifest: Json; payload: Json }> | null> {
  const manifestItems = list((context?.manifest as unknown as Json)?.items);
  const payloadItems = list((context?.payload as unknown as Json)?.items);
  if (manifestItems.length !== spans.length || payloadItems.length !== spans.length) return null;
  const found: Array<{ manifest: Json; payload: Json }> = [];
  for (const span of spans) {
    const manifest = manifestItems.filter((item) => isObject(item) && item.itemId === span.anchorId);
    const payload = payloadItems.filter((item) => isObject(item) && item.itemId === span.anchorId);
    if (manifest.length !== 1 || payload.length !== 1) return null;
    if (!(await exactItemMatches(span, manifest[0], payload[0]))) return null;
    found.push({ manifest: manifest[0], payload: payload[0] });
  }
  return found;
}

/** Spans grouped by document version, in order of first appearance: one selection each. */
export function documentSelections(spans: readonly Json[], contextPolicy: Json): DocumentSelection[] {
  const groups = new Map<string, Json[]>();
  for (const span of spans) {
    const group = groups.get(span.documentVersionId);
    if (group) group.push(span);
    else groups.set(span.documentVersionId, [span]);
  }
  return [...groups.entries()].map(([documentVersionId, group]) => ({
    documentVersionId,
    sourceHash: group[0].documentContentHash,
    startPage: Math.min(...group.map((span) => span.pageStart)),
    endPage: Math.max(...group.map((span) => span.pageEnd)),
    policy: contextPolicy,
    spanOrdinals: group.map((span) => span.spanOrdinal),
    anchorIds: group.map((span) => span.anchorId),
    extractionGenerationId: group[0].extractionGenerationId,
    extractionCompletionDigest: group[0].extractionCompletionDigest,
  }));
}

function validWindow(issuedAt: unknown, expiresAt: unknown, now: number): boolean {
  const issued = parseInstant(issuedAt);
  const expires = parseInstant(expiresAt);
  return issued !== null && expires !== null && expires > issued && issued <= now && now < expires;
}

const OFFSET_ENCODING: Readonly<Record<string, string>> = Object.freeze({
  utf8_byte: 'utf-8',
  utf16_code_unit: 'utf-16le',
  unicode_code_point: 'unicode',
});

function spanShapeValid(span: Json, matter: unknown, allowSuperseded: boolean): boolean {
  return (
    isObject(span) &&
    span.matterReference === matter &&
    span.documentLifecycle === 'active' &&
    (span.versionLifecycle === 'active' || (allowSuperseded && span.versionLifecycle === 'superseded')) &&
    span.startOffset < span.endOffset &&
    span.pageStart <= span.pageEnd &&
    span.paragraphStart <= span.paragraphEnd &&
    Object.prototype.hasOwnProperty.call(OFFSET_ENCODING, span.offsetUnit) &&
    OFFSET_ENCODING[span.offsetUnit] === span.offsetEncoding
  );
}

async function priorValid(prior: Json, task: Json, now: number): Promise<boolean> {
  if (!isObject(prior)) return false;
  const who = ['tenantId', 'principalId', 'organizationId'] as const;
  if (who.some((key) => prior[key] !== task[key]) || prior.matterReference !== task.matterReference) return false;
  if (!validWindow(prior.receiptIssuedAt, prior.receiptExpiresAt, now)) return false;
  const ack = prior.acknowledgement;
  if (!isObject(ack)) return false;
  // The acknowledgement names no issuer, so no trust entry can be chosen for its signature:
  // its digests and bindings are checked here, its signature is not.
  return (
    ack.acknowledgementDigest === (await priorAcknowledgementDigest(ack)) &&
    ack.signedPayloadDigest === (await priorAcknowledgementSignedPayloadDigest(ack)) &&
    ack.referenceId === prior.referenceId &&
    ack.resultDigest === prior.digest &&
    ack.receiptDigest === prior.receiptDigest &&
    ack.authorizationReceiptId === prior.authorizationReceiptId &&
    ack.authorizationReceiptDigest === prior.authorizationReceiptDigest &&
    ack.acknowledged === true &&
    who.every((key) => ack[key] === task[key]) &&
    ack.matterReference === task.matterReference &&
    validWindow(ack.issuedAt, ack.expiresAt, now)
  );
}

const hasRevision = (revisions: readonly Json[], entityType: string, entityId: unknown) =>
  revisions.some((entry) => isObject(entry) && entry.entityType === entityType && entry.entityId === entityId);

/**
 * The task check, in its fixed order; each broken rule throws its code. `now` is an RFC 3339
 * instant; an unreadable one fails every time window.
 */
export async function checkMatterIntelligenceTask(task: Json, now: string): Promise<void> {
  const nowMs = parseInstant(now) ?? Number.NaN;
  if (!isObject(task)) fail('matter_intelligence_mutation_forbidden');
  // 1
  if (task.proposalOnly !== true || task.noMutation !== true) fail('matter_intelligence_mutation_forbidden');
  // 2
  const receipt = task.authorizationReceipt;
  if (
    !isObject(receipt) ||
    receipt.receiptDigest !== (await matterAuthorizationReceiptDigest(receipt)) ||
    receipt.signedPayloadDigest !== (await matterAuthorizationSignedPayloadDigest(receipt)) ||
    receipt.authorizedTaskSelectionDigest !== (await matterTaskSelectionDigest(task))
  ) {
    fail('matter_authorization_digest_invalid');
  }
  // 3
  const policy: Json = isObject(task.analysisPolicy) ? task.analysisPolicy : {};
  const spans = list(task.selectedDocumentSpans);
  const omissions = list(task.documentOmissions);
  const priors = list(task.priorResultReferences);
  const revisions = list(task.inputRevisions);
  const dimensions = list(policy.dimensions) as unknown[];
  const permitted = list(receipt.permittedDimensions) as unknown[];
  const named = ['tenantId', 'principalId', 'organizationId', 'authorizationRevision', 'taskType', 'taskVersion'];
  if (
    named.some((key) => receipt[key] !== task[key]) ||
    receipt.matterReference !== task.matterReference ||
    receipt.permittedOperation !== 'analyze' ||
    receipt.inputRevisionsDigest !== (await inputRevisionsDigest(revisions)) ||
    receipt.selectedSpansDigest !== (await selectedSpansDigest(spans)) ||
    receipt.authorizedDocumentVersionsDigest !== (await authorizedDocumentVersionsDigest(spans, omissions)) ||
    receipt.priorResultsDigest !== (await priorResultsDigest(priors)) ||
    receipt.policyDigest !== policy.policyDigest ||
    permitted.length !== dimensions.length ||
    permitted.some((dimension, i) => dimension !== dimensions[i])
  ) {
    fail('matter_authorization_binding_invalid');
  }
  // 4
  if (!validWindow(receipt.issuedAt, receipt.expiresAt, nowMs)) fail('matter_authorization_expired');
  // 5
  if (hasRepeats(dimensions) || hasRepeats(permitted) || hasRepeats(priors.map((prior) => prior?.referenceId))) {
    fail('matter_intelligence_duplicate_binding');
  }
  // 6
  const allowSuperseded = policy.allowUnchangedSupersededVersions === true;
  if (
    hasRepeats(spans.map((span) => span?.anchorId)) ||
    hasRepeats(spans.map((span) => `${String(span?.extractionGenerationId)}\u0000${String(span?.spanOrdinal)}`)) ||
    !spans.every((span) => spanShapeValid(span, task.matterReference, allowSuperseded))
  ) {
    fail('matter_document_selection_invalid');
  }
  // 7
  const selectedVersions = new Set(spans.map((span) => span.documentVersionId));
  if (
    hasRepeats(omissions.map((omission) => omission?.documentVersionId)) ||
    !omissions.every(
      (omission) =>
        isObject(omission) &&
        omission.matterReference === task.matterReference &&
        !selectedVersions.has(omission.documentVersionId) &&
        (omission.versionLifecycle === 'active' || (allowSuperseded && omission.versionLifecycle === 'superseded')),
    )
  ) {
    fail('matter_document_omission_invalid');
  }
  // 8
  if (priors.length > 0 && policy.allowPriorResults !== true) fail('matter_prior_result_invalid');
  for (const prior of priors) if (!(await priorValid(prior, task, nowMs))) fail('matter_prior_result_invalid');
  // 9
  const expected = [...(await Promise.all(spans.map(spanInputReference))), ...priors];
  if (!same(task.inputReferences, expected)) fail('matter_input_reference_binding_invalid');
  for (const span of spans) {
    if (
      !hasRevision(revisions, 'document', span.documentId) ||
      !hasRevision(revisions, 'document_version', span.documentVersionId) ||
      !hasRevision(revisions, 'extraction_generation', span.extractionGenerationId)
    ) {
      fail('matter_input_revision_binding_invalid');
    }
  }
  // 10
  if (spans.length < minimumSpans(policy)) fail('matter_minimum_input_unmet');
  // 11
  if (!hasRevision(revisions, 'matter', task.matterReference)) fail('matter_revision_binding_invalid');
}

export interface PreparationOptions {
  /** The clock, in milliseconds since the epoch. */
  now?: () => number;
}

export class MatterIntelligencePreparation {
  private readonly documents: SpanSource;
  private readonly authorization: AuthorizationPort;
  private readonly now: () => number;

  constructor(documents: SpanSource, authorization: AuthorizationPort, options: PreparationOptions = {}) {
    this.documents = documents;
    this.authorization = authorization;
    this.now = options.now ?? (() => Date.now());
  }

  /**
   * Which of the versions have extracted text to analyse, and why the others have none. One
   * version the listing refuses (archived, removed) must not hide the state of the rest, so a
   * refused listing is asked again version by version.
   */
  async availability(
    matterId: string,
    documentVersionIds: string[],
  ): Promise<{ ready: string[]; unavailable: { documentVersionId: string; reason: string }[] }> {
    const ask = async (ids: string[]) => {
      const listed = await this.documents.listMatterIntelligenceSpans(matterId, ids, null);
      const withText = new Set(list(listed?.spans).map((span) => String(span?.documentVersionId ?? '')));
      const reasons = new Map(
        list(listed?.omissions).map((omission) => [
          String(omission?.documentVersionId ?? ''),
          String(omission?.reason ?? ''),
        ]),
      );
      return ids.map((id) => ({
        id,
        reason: withText.has(id) ? null : reasons.get(id) || 'extraction_incomplete',
      }));
    };
    let answers: { id: string; reason: string | null }[];
    try {
      answers = documentVersionIds.length === 0 ? [] : await ask(documentVersionIds);
    } catch {
      answers = (
        await Promise.all(
          documentVersionIds.map((id) =>
            ask([id]).catch((error: unknown) => [
              { id, reason: error instanceof Error && error.message ? error.message : 'not_selectable' },
            ]),
          ),
        )
      ).flat();
    }
    return {
      ready: answers.filter((answer) => answer.reason === null).map((answer) => answer.id),
      unavailable: answers
        .filter((answer) => answer.reason !== null)
        .map((answer) => ({ documentVersionId: answer.id, reason: answer.reason as string })),
    };
  }

  async prepare(request: PreparationRequest, coordinator: RunCreator): Promise<PreparedRun> {
    const listed = await this.documents.listMatterIntelligenceSpans(
      request.matterId,
      request.documentVersionIds,
      request.pages ?? null,
    );
    const spans = list(listed?.spans);
    const omissions = list(listed?.omissions);

    const anchors = request.selectedAnchorIds;
    if (anchors !== undefined && anchors !== null) {
      const returned = spans.map((span) => span?.anchorId);
      if (
        anchors.length === 0 ||
        hasRepeats(anchors) ||
        returned.length !== anchors.length ||
        hasRepeats(returned) ||
        !returned.every((anchor) => anchors.includes(anchor))
      ) {
        fail('matter_intelligence_exact_span_selection_mismatch');
      }
    }
    if (spans.length < minimumSpans(request.policy)) fail('matter_intelligence_minimum_input_unmet');

    const contextRequest: ContextAssemblyRequest = {
      ...request.context,
      matterId: request.matterId,
      documents: documentSelections(spans, request.contextPolicy),
      entities: [],
    };
    const priors = request.priorResultReferences ?? [];

    return coordinator.create(contextRequest, async (context) => {
      if (!(await exactContextItems(spans, context))) fail('matter_intelligence_exact_context_mismatch');
      const selection: Json = {
        protocolVersion: 1,
        taskType: MATTER_INTELLIGENCE_TASK_TYPE,
        taskVersion: '1',
        tenantId: request.tenantId,
        principalId: request.principalId,
        organizationId: request.organizationId,
        authorizationRevision: request.authorizationRevision,
        matterReference: request.matterId,
        inputRevisions: (context.manifest as unknown as Json).inputRevisions,
        requestedSourceScope: ['matter_document'],
        inputReferences: [...(await Promise.all(spans.map(spanInputReference))), ...priors],
        resourceBudget: request.resourceBudget,
        ...(request.corpusManifestId ? { corpusManifestId: request.corpusManifestId } : {}),
        proposalOnly: true,
        noMutation: true,
        selectedDocumentSpans: spans,
        documentOmissions: omissions,
        priorResultReferences: priors,
        analysisPolicy: request.policy,
      };
      const receipt = await this.authorization.authorise(matterTaskSelection(selection));
      const task = { ...selection, authorizationReceipt: receipt } as unknown as Json & {
        taskType: string;
        taskVersion: string;
      };
      if (
        !(await this.authorization.verify(receipt)) ||
        !isObject(receipt) ||
        receipt.authorizedTaskSelectionDigest !== (await matterTaskSelectionDigest(task))
      ) {
        fail('matter_authorization_signature_invalid');
      }
      await checkMatterIntelligenceTask(task, new Date(this.now()).toISOString());
      return task;
    });
  }
}
