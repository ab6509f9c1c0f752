// Preparing a controlled-drafting run: the exact saved base version, the exact spans of the
// matter's documents, the local context assembled from them, the unsigned task, the Runtime's
// signed authorization of it and the task check, all inside the coordinator's `create` so that
// no run record is kept for a task that failed.
import type { CoordinatedRecord } from '../coordinator';
import type { AssembledContext, ContextAssemblyRequest } from '../runOutboxBridge';
import { ensureSha256Prefix } from '../protocol/canonicalJson';
import { draftingAuthorizationSignedPayloadDigest } from '../protocol/digests';
import { documentSelections, exactContextItems, type SpanSource } from '../matterIntelligence/preparation';
import type { ContextLimits, ControlledDraftingConfiguration, Json } from './configuration';
import { DEFAULT_CONTEXT_LIMITS } from './configuration';
import { draftEditableTextDigest } from './editableText';
import { checkDraftingTask, draftingInputReferences } from './taskCheck';

export interface DraftingPreparationRequest {
  matterId: string;
  matterRevision: number;
  tenantId: string;
  principalId: string;
  organizationId: string;
  taskType: string;
  documentType: string;
  baseVersion: Json;
  documentVersionIds: string[];
  pages?: number[] | null;
  selectedAnchorIds?: string[];
  priorResults: readonly Json[];
  template: Json;
  draftingInstructions: string;
  policy: Json;
  contextPolicy: Json;
  resourceBudget: Json;
  context: { protocolVersion: 1; runId: string; desktopRequestId: string; limits: ContextLimits };
}

export interface PreparedDraftingRun {
  record: CoordinatedRecord;
  task: Json;
  context: AssembledContext;
}

/** The base artefact reader: "artefactGet". */
export interface BaseArtefactSource {
  get(matterId: string, artefactId: string): Promise<{ revision: number; data?: unknown; versions?: unknown[] }>;
}

/** The Runtime's drafting authorization and the receipt checks. */
export interface DraftingAuthorizationPort {
  authorize(task: Json): Promise<Json>;
  verify(receipt: unknown): Promise<boolean>;
  validateTask(task: unknown): Promise<boolean>;
}

export interface DraftingRunCreator {
  create(
    request: ContextAssemblyRequest,
    task: (context: AssembledContext) => Promise<Json & { taskType: string; taskVersion: string }>,
  ): Promise<PreparedDraftingRun>;
}

function fail(code: string): never {
  throw new Error(code);
}

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value: unknown): Json[] => (Array.isArray(value) ? (value as Json[]) : []);

/** The manifest's input revisions, then matter, base version and template, each only when missing. */
export function draftingInputRevisions(
  manifestRevisions: readonly Json[],
  request: DraftingPreparationRequest,
): Json[] {
  const revisions = [...manifestRevisions];
  const add = (entityType: string, entityId: unknown, revision: unknown) => {
    if (!revisions.some((r) => r.entityType === entityType && r.entityId === entityId))
      revisions.push({ entityType, entityId, revision });
  };
  add('matter', request.matterId, request.matterRevision);
  add('document_version', request.baseVersion.documentVersionId, request.baseVersion.revision);
  add('template_version', request.template.templateVersionId, request.template.revision);
  return revisions;
}

export interface PreparationOptions {
  now?: () => number;
}

export class ControlledDraftingPreparation {
  constructor(
    private readonly documents: SpanSource,
    private readonly artefacts: BaseArtefactSource,
    private readonly authorization: DraftingAuthorizationPort,
    private readonly options: PreparationOptions = {},
  ) {}

  private now(): string {
    return new Date(this.options.now?.() ?? Date.now()).toISOString();
  }

  async prepare(request: DraftingPreparationRequest, coordinator: DraftingRunCreator): Promise<PreparedDraftingRun> {
    const base = request.baseVersion;
    // 1
    if (!request.matterId || !(request.matterRevision >= 1) || base?.lifecycle !== 'active') {
      fail('controlled_drafting_matter_not_authorized');
    }
    // 2: only the artefact's current version can be a base, read before any span is.
    const answer = await this.artefacts.get(request.matterId, String(base.documentId));
    const artefact = isObject(answer?.data) ? answer.data : null;
    const version = list(answer?.versions).find((v) => v.id === base.documentVersionId);
    if (
      !artefact ||
      artefact.kind !== 'legal-draft' ||
      artefact.currentVersionId !== base.documentVersionId ||
      !version ||
      ensureSha256Prefix(String(version.contentHash ?? '')) !== base.contentHash ||
      Number(version.versionNumber) !== base.revision
    ) {
      fail('controlled_drafting_base_version_stale');
    }
    // 3
    const { spans } = await this.documents.listMatterIntelligenceSpans(
      request.matterId,
      request.documentVersionIds,
      request.pages,
    );
    const listed = list(spans);
    // 4
    if (request.selectedAnchorIds !== undefined) {
      const selected = new Set(request.selectedAnchorIds);
      if (
        selected.size === 0 ||
        selected.size !== request.selectedAnchorIds.length ||
        selected.size !== listed.length ||
        !listed.every((span) => selected.has(span.anchorId as string))
      ) {
        fail('controlled_drafting_exact_span_selection_mismatch');
      }
    }
    // 5
    if (listed.length === 0 || listed.some((span) => span.matterReference !== request.matterId)) {
      fail('controlled_drafting_source_scope_invalid');
    }
    const priorIds = request.priorResults.map((prior) => prior.referenceId);
    if (
      request.priorResults.some(
        (prior) => !isObject(prior.acknowledgement) || prior.acknowledgement.acknowledged !== true,
      ) ||
      new Set(priorIds).size !== priorIds.length
    ) {
      fail('controlled_drafting_prior_result_invalid');
    }
    // 6, 7
    const assembly: ContextAssemblyRequest = {
      ...request.context,
      matterId: request.matterId,
      documents: documentSelections(listed, request.contextPolicy),
      entities: [],
    };
    return coordinator.create(assembly, async (context) => {
      // 8
      if (!(await exactContextItems(listed, context))) fail('controlled_drafting_exact_context_mismatch');
      // 9, 10
      const manifest = context.manifest as unknown as Json;
      const unsigned: Json & { taskType: string; taskVersion: string } = {
        protocolVersion: 1,
        taskType: request.taskType,
        taskVersion: '1',
        tenantId: request.tenantId,
        principalId: request.principalId,
        organizationId: request.organizationId,
        matterReference: request.matterId,
        matterRevision: request.matterRevision,
        inputRevisions: draftingInputRevisions(list(manifest.inputRevisions), request),
        requestedSourceScope: ['matter_document'],
        inputReferences: await draftingInputReferences(base, listed, request.priorResults, request.template),
        resourceBudget: request.resourceBudget,
        documentType: request.documentType,
        proposalOnly: true,
        noCanonicalMutation: true,
        baseVersion: base,
        sourceSpans: listed,
        priorResults: request.priorResults,
        template: request.template,
        draftingInstructions: request.draftingInstructions,
        policy: request.policy,
      };
      // 11
      const receipt = await this.authorization.authorize(unsigned);
      const task = { ...unsigned, authorizationReceipt: receipt };
      // 12
      let authorized = false;
      try {
        authorized =
          isObject(receipt) &&
          (await this.authorization.validateTask(task)) &&
          receipt.signedPayloadDigest === (await draftingAuthorizationSignedPayloadDigest(receipt)) &&
          (await this.authorization.verify(receipt));
      } catch {
        authorized = false;
      }
      if (!authorized) fail('controlled_drafting_authorization_invalid');
      // 13
      await checkDraftingTask(task, this.now());
      return Object.freeze(task);
    });
  }
}

export interface ActiveMatterLike {
  id: string;
  revision: number;
  documents?: readonly Json[];
}

export interface BaseVersionLike {
  id: string;
  artefactId: string;
  versionNumber: number;
  contentHash: string;
  content: string;
}

export interface DraftingServicesLike {
  preparation: ControlledDraftingPreparation;
  runs: DraftingRunCreator;
}

/** Builds the preparation request from the pad's state and prepares the run. */
export async function prepareControlledDraftingTask(
  services: DraftingServicesLike | null | undefined,
  config: ControlledDraftingConfiguration | null | undefined,
  activeMatter: ActiveMatterLike | null | undefined,
  base: BaseVersionLike | null | undefined,
  userProfile: { id?: string | null } | null | undefined,
  instructions: string,
  taskType: string,
  documentType: string,
): Promise<PreparedDraftingRun> {
  if (!services || !config || !activeMatter || !base) fail('controlled_drafting_configuration_unavailable');
  const editableTextDigest = await draftEditableTextDigest(String(base.content ?? ''));
  const id = crypto.randomUUID();
  const documentVersionIds = (activeMatter.documents ?? [])
    .map((document) => document.currentVersionId || document.documentVersionId)
    .filter((value): value is string => typeof value === 'string' && value !== '');
  return services.preparation.prepare(
    {
      matterId: activeMatter.id,
      matterRevision: activeMatter.revision,
      tenantId: config.tenantId,
      organizationId: config.organizationId,
      principalId: config.principalId ?? String(userProfile?.id ?? ''),
      taskType,
      documentType,
      baseVersion: {
        documentId: base.artefactId,
        documentVersionId: base.id,
        revision: base.versionNumber,
        contentHash: ensureSha256Prefix(base.contentHash),
        lifecycle: 'active',
        editableTextDigest,
        editableTextEncoding: 'utf-8',
        offsetUnit: 'unicode_code_point',
      },
      documentVersionIds,
      priorResults: config.priorResults ?? [],
      template: config.template,
      policy: config.policy,
      contextPolicy: config.contextPolicy,
      resourceBudget: config.resourceBudget,
      draftingInstructions: instructions,
      context: {
        protocolVersion: 1,
        runId: id,
        desktopRequestId: id,
        limits: { ...(config.contextLimits ?? DEFAULT_CONTEXT_LIMITS) },
      },
    },
    services.runs,
  );
}
