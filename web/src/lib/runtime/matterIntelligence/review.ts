// A delivered Matter Intelligence bundle: parsed strictly, checked against the schema, bound to
// its task, its components and its receipts, every signature verified, then saved as a pending
// proposal; and the lawyer's review decision on it.
import type { ArtefactRepositoryClient, CommandResult, MatterScope } from '../../repository';
import { pageCanonicalJson } from '../protocol/canonicalJson';
import {
  bundleDigest,
  bundleReceiptDigest,
  bundleReceiptSignedPayloadDigest,
  componentDigest,
  componentReceiptDigest,
  componentReceiptSignedPayloadDigest,
  matterTaskDigest,
} from '../protocol/digests';
import { checkRuntimeMessage, type RuntimeMessageCheck } from '../protocol/validate';
import type { Json } from './types';

export interface ReceiptVerifierLike {
  verify(receipt: unknown): Promise<boolean>;
}

function fail(code: string): never {
  throw new Error(code);
}

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value: unknown): Json[] => (Array.isArray(value) ? (value as Json[]) : []);

function sameJson(a: unknown, b: unknown): boolean {
  try {
    return pageCanonicalJson(a) === pageCanonicalJson(b);
  } catch {
    return false;
  }
}

// fatal: invalid UTF-8 is refused, never replaced; ignoreBOM: a byte-order mark stays in the
// text, where the JSON parser refuses it, instead of being dropped silently.
const strictUtf8 = () => new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

/**
 * The six checks of a delivery against its task, in order; each failure throws its code. The
 * schema check is the precompiled validator's (`check` is replaceable for tests only).
 */
export async function parseAndValidateDelivery(
  bytes: Uint8Array,
  task: Json,
  verifier: ReceiptVerifierLike,
  check: RuntimeMessageCheck = checkRuntimeMessage,
): Promise<Json> {
  // 1
  let delivery: unknown;
  try {
    delivery = JSON.parse(strictUtf8().decode(bytes));
  } catch {
    fail('matter_intelligence_delivery_invalid');
  }
  // 2
  if (!(await check('milestone7', 'matterIntelligenceDelivery', delivery)))
    fail('matter_intelligence_delivery_schema_invalid');
  const { bundle, componentArtifacts } = delivery as Json;
  const artifacts = list(componentArtifacts);
  const matter = task.matterReference;
  const taskDigest = await matterTaskDigest(task);
  const bundleReceipt: Json = bundle.receipt;

  // 3
  if (
    bundle.matterReference !== matter ||
    bundle.taskDigest !== taskDigest ||
    bundle.proposalOnly !== true ||
    bundle.noMutation !== true ||
    bundle.bundleDigest !== (await bundleDigest(bundle)) ||
    bundleReceipt.receiptDigest !== (await bundleReceiptDigest(bundleReceipt)) ||
    bundle.provenance?.authorizationReceiptDigest !== task.authorizationReceipt?.receiptDigest ||
    !sameJson(bundle.provenance?.sourceAnchors, task.selectedDocumentSpans)
  ) {
    fail('matter_intelligence_delivery_binding_invalid');
  }

  // 4
  const references = new Map<unknown, Json>();
  for (const reference of list(bundle.components)) references.set(reference.componentId, reference);
  if (references.size !== artifacts.length) fail('matter_intelligence_component_binding_invalid');
  for (const artifact of artifacts) {
    const reference = references.get(artifact.componentId);
    const receipt: Json = artifact.receipt;
    if (
      !reference ||
      artifact.matterReference !== matter ||
      artifact.taskDigest !== taskDigest ||
      artifact.executionManifestDigest !== bundle.executionManifestDigest ||
      artifact.itemCount !== list(artifact.items).length ||
      artifact.componentDigest !== (await componentDigest(artifact)) ||
      receipt.receiptDigest !== (await componentReceiptDigest(receipt)) ||
      reference.componentDigest !== artifact.componentDigest ||
      reference.receiptDigest !== receipt.receiptDigest ||
      receipt.matterReference !== matter ||
      receipt.taskDigest !== taskDigest ||
      receipt.runId !== bundleReceipt.runId
    ) {
      fail('matter_intelligence_component_binding_invalid');
    }
  }

  // 5
  const receiptDigests = list(bundleReceipt.componentReceiptDigests) as unknown[];
  if (
    bundleReceipt.matterReference !== matter ||
    bundleReceipt.taskDigest !== taskDigest ||
    bundleReceipt.executionManifestDigest !== bundle.executionManifestDigest ||
    bundleReceipt.bundleDigest !== bundle.bundleDigest ||
    receiptDigests.length !== artifacts.length ||
    artifacts.some((artifact, i) => artifact.receipt.receiptDigest !== receiptDigests[i])
  ) {
    fail('matter_intelligence_bundle_receipt_binding_invalid');
  }

  // 6
  for (const receipt of [...artifacts.map((artifact) => artifact.receipt as Json), bundleReceipt]) {
    const signedPayload =
      receipt === bundleReceipt
        ? await bundleReceiptSignedPayloadDigest(receipt)
        : await componentReceiptSignedPayloadDigest(receipt);
    if (receipt.signedPayloadDigest !== signedPayload || !(await verifier.verify(receipt))) {
      fail('matter_intelligence_receipt_signature_invalid');
    }
  }
  return delivery as Json;
}

export interface ReviewDecision {
  reviewId: string;
  artefactVersionId: string;
  status: string;
  decidedBy: string;
  note?: string;
}

export type MatterIntelligenceArtefacts = Pick<
  ArtefactRepositoryClient,
  'persistMatterIntelligenceBundle' | 'decideReview'
>;

export class MatterIntelligenceReview {
  private readonly artefacts: MatterIntelligenceArtefacts;
  private readonly verifier: ReceiptVerifierLike;
  private readonly check: RuntimeMessageCheck;

  constructor(
    artefacts: MatterIntelligenceArtefacts,
    verifier: ReceiptVerifierLike,
    check: RuntimeMessageCheck = checkRuntimeMessage,
  ) {
    this.artefacts = artefacts;
    this.verifier = verifier;
    this.check = check;
  }

  parseAndValidate(bytes: Uint8Array, task: Json): Promise<Json> {
    return parseAndValidateDelivery(bytes, task, this.verifier, this.check);
  }

  /** Saves a verified delivery as a pending version of the matter's Matter Intelligence artefact. */
  async savePending(scope: MatterScope, delivery: Json, reviewerId: string | null | undefined): Promise<Json> {
    const bundle = delivery.bundle;
    const answer: CommandResult | null | undefined = await this.artefacts.persistMatterIntelligenceBundle(scope, {
      bundleDigest: bundle.bundleDigest,
      title: `Matter intelligence ${String(bundle.completedAt)}`,
      content: pageCanonicalJson(delivery),
      metadata: {
        bundleId: bundle.bundleId,
        bundleDigest: bundle.bundleDigest,
        components: list(delivery.componentArtifacts).map((artifact) => ({
          componentId: artifact.componentId,
          componentType: artifact.componentType,
          componentDigest: artifact.componentDigest,
          itemCount: artifact.itemCount,
        })),
      },
      createdBy: reviewerId ?? null,
    });
    if (!isObject(answer) || answer.data === undefined || answer.data === null)
      fail('matter_intelligence_bundle_not_saved');
    return { ...(isObject(answer.data) ? answer.data : { value: answer.data }), revision: answer.revision };
  }

  decide(scope: MatterScope, decision: ReviewDecision): Promise<CommandResult> {
    return this.artefacts.decideReview(scope, {
      id: `matter-intelligence-decision:${crypto.randomUUID()}`,
      reviewId: decision.reviewId,
      artefactVersionId: decision.artefactVersionId,
      status: decision.status,
      decidedBy: decision.decidedBy,
      note: decision.note,
    });
  }
}
