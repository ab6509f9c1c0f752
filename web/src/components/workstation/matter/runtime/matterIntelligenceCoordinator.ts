// Turns the Matter Intelligence view's selection into a run of the analysis task, and carries
// the run through submission, progress, the verified download and its review, each step only
// for the matter the run belongs to.
import type { CoordinatedRecord } from '../../../../lib/runtime/coordinator';
import {
  MATTER_INTELLIGENCE_TASK_TYPE,
  type Json,
  type MatterIntelligenceConfig,
  type MatterIntelligenceServices,
  type PreparedRun,
} from '../../../../lib/runtime/matterIntelligence';
import { parseInstant } from '../../../../lib/runtime/protocol/time';

export interface PriorResult {
  reviewStatus?: string;
  reference: Json;
}

export interface MatterIntelligenceSelection {
  matterId: string;
  matterRevision: number;
  documentVersionIds: string[];
  pages?: number[] | null;
  selectedAnchorIds?: string[] | null;
  priors?: PriorResult[] | null;
  desktopRequestId?: string | null;
}

export interface DownloadAndPersistInput {
  matterId: string;
  matterRevision: number;
  record: CoordinatedRecord;
  prepared: PreparedRun;
  reviewerId?: string | null;
}

export interface DecideInput {
  matterId: string;
  matterRevision: number;
  reviewId: string;
  artefactVersionId: string;
  decision: string;
  decidedBy: string;
  note?: string;
}

export const SEMANTIC_SEARCH_LIMIT = 20;

function fail(code: string): never {
  throw new Error(code);
}

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

export type CoordinatorServices = Pick<
  MatterIntelligenceServices,
  'preparation' | 'intelligence' | 'review' | 'runs' | 'semanticSearch'
>;

export class MatterIntelligenceCoordinator {
  private readonly services: CoordinatorServices;
  private readonly config: MatterIntelligenceConfig;

  constructor(services: CoordinatorServices, config: MatterIntelligenceConfig) {
    this.services = services;
    this.config = config;
  }

  private belongs(matterId: unknown, record: unknown): asserts record is CoordinatedRecord {
    if (!matterId || !isObject(record) || record.matterId !== matterId)
      fail('matter_intelligence_cross_matter_forbidden');
  }

  async prepare(selection: MatterIntelligenceSelection): Promise<PreparedRun> {
    if (
      !selection?.matterId ||
      !Array.isArray(selection.documentVersionIds) ||
      selection.documentVersionIds.length === 0
    ) {
      fail('matter_intelligence_selection_required');
    }
    const priors = selection.priors ?? [];
    if (
      priors.some(
        (prior) => prior?.reviewStatus !== 'approved' || prior?.reference?.matterReference !== selection.matterId,
      )
    ) {
      fail('matter_intelligence_prior_not_reviewed');
    }
    const runId = selection.desktopRequestId || crypto.randomUUID();
    const config = this.config;
    return this.services.preparation.prepare(
      {
        matterId: selection.matterId,
        authorizationRevision: selection.matterRevision,
        tenantId: config.tenantId,
        principalId: config.principalId,
        organizationId: config.organizationId,
        documentVersionIds: [...new Set(selection.documentVersionIds)],
        pages: selection.pages ?? null,
        selectedAnchorIds: selection.selectedAnchorIds ?? null,
        context: { protocolVersion: 1, runId, desktopRequestId: runId, limits: config.contextLimits },
        policy: config.policy,
        contextPolicy: config.contextPolicy,
        resourceBudget: config.resourceBudget,
        priorResultReferences: priors.map((prior) => prior.reference),
        ...(config.corpusManifestId ? { corpusManifestId: config.corpusManifestId } : {}),
      },
      this.services.runs,
    );
  }

  submit(matterId: string, prepared: PreparedRun): Promise<CoordinatedRecord> {
    this.belongs(matterId, prepared?.record);
    return this.services.intelligence.submit(prepared, {
      protocolVersion: 1,
      providerClass: this.config.providerClass,
      orgPolicyDigest: this.config.orgPolicyDigest,
      payload: {},
    });
  }

  progress(matterId: string, record: CoordinatedRecord) {
    this.belongs(matterId, record);
    return this.services.intelligence.progress(record);
  }

  reconcile(matterId: string, record: CoordinatedRecord) {
    this.belongs(matterId, record);
    return this.services.intelligence.reconcile(record);
  }

  pause(matterId: string, record: CoordinatedRecord) {
    this.belongs(matterId, record);
    return this.services.runs.pause(record);
  }

  resume(matterId: string, record: CoordinatedRecord) {
    this.belongs(matterId, record);
    return this.services.runs.resume(record);
  }

  cancel(matterId: string, record: CoordinatedRecord) {
    this.belongs(matterId, record);
    return this.services.runs.cancel(record);
  }

  retry(matterId: string, record: CoordinatedRecord) {
    this.belongs(matterId, record);
    return this.services.runs.retry(record);
  }

  /** The matter's unfinished analysis run, or null. */
  async recover(matterId: string): Promise<PreparedRun | null> {
    if (!matterId) fail('matter_intelligence_cross_matter_forbidden');
    const found = await this.services.runs.recoverTask(matterId, MATTER_INTELLIGENCE_TASK_TYPE);
    if (!found) return null;
    this.belongs(matterId, found.record);
    return found as unknown as PreparedRun;
  }

  async downloadAndPersist(input: DownloadAndPersistInput) {
    this.belongs(input?.matterId, input?.record);
    const downloaded = await this.services.intelligence.download(input.record, input.prepared.task);
    const saved = await this.services.review.savePending(
      { matterId: input.matterId, matterRevision: input.matterRevision },
      downloaded.delivery,
      input.reviewerId ?? null,
    );
    const record = await this.services.intelligence.acknowledge(downloaded.record);
    return { ...downloaded, saved, record };
  }

  decide(input: DecideInput) {
    if (!input?.matterId) fail('matter_intelligence_cross_matter_forbidden');
    return this.services.review.decide(
      { matterId: input.matterId, matterRevision: input.matterRevision },
      {
        reviewId: input.reviewId,
        artefactVersionId: input.artefactVersionId,
        status: input.decision,
        decidedBy: input.decidedBy,
        note: input.note,
      },
    );
  }

  /**
   * Searches the run's transient concept index. A missing or unreadable expiry counts as expired:
   * the index must lie strictly after `now` (milliseconds since the epoch).
   */
  async search(matterId: string, runId: string, delivery: Json, query: string, now: number = Date.now()) {
    const bundle = delivery?.bundle;
    if (!isObject(bundle) || bundle.matterReference !== matterId || !runId || bundle.receipt?.runId !== runId) {
      fail('matter_intelligence_search_binding_invalid');
    }
    const concepts = (Array.isArray(delivery.componentArtifacts) ? delivery.componentArtifacts : []).find(
      (artifact: Json) => artifact?.componentType === 'semantic_concepts',
    );
    const descriptor = concepts?.items?.[0]?.descriptor;
    if (!isObject(descriptor) || descriptor.matterReference !== matterId || descriptor.runId !== runId) {
      fail('matter_intelligence_search_unavailable');
    }
    const expires = parseInstant(descriptor.expiresAt);
    if (expires === null || !(expires > now)) fail('matter_intelligence_search_expired');
    const results = await this.services.semanticSearch(runId, String(query ?? '').trim(), SEMANTIC_SEARCH_LIMIT);
    if (
      !Array.isArray(results) ||
      !results.every(
        (result) =>
          isObject(result) &&
          result.indexId === descriptor.indexId &&
          typeof result.itemId === 'string' &&
          typeof result.concept === 'string',
      )
    ) {
      fail('matter_intelligence_search_result_invalid');
    }
    return { results, expiresAt: descriptor.expiresAt as string };
  }
}
