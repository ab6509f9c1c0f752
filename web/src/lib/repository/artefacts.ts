// Artefacts of a matter: the legal draft and its versions, reviews, Matter
// Intelligence bundles and the controlled-drafting chain.

import { RepositoryClientBase, type Fields, type MatterScope } from './base';
import { anyBlank, byteList, refuse, trimmed } from './checks';
import type { DomainRevisionStore } from './revisionStore';
import type { CommandResult, QueryResult } from './transport';

export const DEFAULT_LEGAL_DRAFT_TITLE = 'Legal draft';
export const DEFAULT_MATTER_INTELLIGENCE_TITLE = 'Matter intelligence';
export const MAX_DELIVERABLE_BYTES = 10_485_760;
export const MAX_ARTEFACT_CONTENT_LENGTH = 1_500_000;
export const MAX_REVIEW_FINDINGS = 500;

const CONTENT_HASH = /^sha256:[0-9a-f]{64}$/;

export interface ArtefactVersionInput {
  artefactId: string;
  title: string;
  content: string;
  contentFormat: string;
  metadata?: Fields;
  createdBy?: string | null;
}

export interface ReviewInput {
  id: string;
  artefactVersionId: string;
  reviewerId?: string | null;
  reviewerEmail?: string | null;
  findings: { code: string; severity?: string; message: string }[];
  note?: string;
}

export interface ReviewDecisionInput {
  id: string;
  reviewId: string;
  artefactVersionId: string;
  status: string;
  decidedBy: string;
  note?: string;
}

export interface MatterIntelligenceBundleInput {
  bundleDigest: string;
  title: string;
  content: string;
  metadata: Fields;
  createdBy?: string | null;
}

export interface ControlledDraftingProposalInput {
  desktopRequestId: string;
  task: unknown;
  result: unknown;
  resultBytes: ArrayLike<number>;
}

export interface ControlledExportRequest {
  artefactId: string;
  artefactVersionId: string;
  contentHash: string;
  blockingLocalChecks: number;
  format: string;
  outputBytes?: ArrayLike<number>;
}

export interface ArtefactClientOptions {
  /**
   * The approval receipt's own check (keys, dates, digests), run before the
   * matter check. The controlled-drafting services supply it; the native side
   * checks every receipt again in any case.
   */
  checkApprovalReceipt?: (receipt: Record<string, unknown>) => void;
}

const utf8 = new TextEncoder();

function ensureTitle(title: string): string {
  const clean = trimmed(title);
  if (clean === '') refuse('Artefact title is required');
  return clean;
}

export class ArtefactRepositoryClient extends RepositoryClientBase {
  private readonly checkApprovalReceipt?: (receipt: Record<string, unknown>) => void;

  constructor(workspacePath: string | null | undefined, options: ArtefactClientOptions = {}) {
    super(workspacePath);
    this.checkApprovalReceipt = options.checkApprovalReceipt;
  }

  async list(matterId: string): Promise<QueryResult> {
    return this.query('artefactList', { matterId });
  }

  async get(matterId: string, artefactId: string): Promise<QueryResult> {
    return this.query('artefactGet', { matterId, artefactId });
  }

  async listVersionReviews(matterId: string, artefactVersionId: string): Promise<QueryResult> {
    return this.query('versionReview', { matterId, artefactVersionId });
  }

  async ensureDefaultDraft(scope: MatterScope, title: string = DEFAULT_LEGAL_DRAFT_TITLE): Promise<CommandResult> {
    return this.inMatter('artefactEnsureDefaultLegalDraft', scope, {
      matterId: scope.matterId,
      title: ensureTitle(title),
    });
  }

  async ensureMatterIntelligence(
    scope: MatterScope,
    title: string = DEFAULT_MATTER_INTELLIGENCE_TITLE,
  ): Promise<CommandResult> {
    return this.inMatter('artefactEnsureMatterIntelligence', scope, {
      matterId: scope.matterId,
      title: ensureTitle(title),
    });
  }

  async persistMatterIntelligenceBundle(
    scope: MatterScope,
    bundle: MatterIntelligenceBundleInput,
  ): Promise<CommandResult> {
    if (typeof bundle.content === 'string' && utf8.encode(bundle.content).length > MAX_DELIVERABLE_BYTES) {
      refuse('Matter intelligence bundle exceeds the 10 MiB deliverable limit');
    }
    return this.inMatter('matterIntelligenceBundlePersist', scope, {
      matterId: scope.matterId,
      bundleDigest: bundle.bundleDigest,
      title: bundle.title,
      content: bundle.content,
      metadata: bundle.metadata,
      createdBy: bundle.createdBy ?? null,
    });
  }

  async persistControlledDraftingProposal(
    scope: MatterScope,
    proposal: ControlledDraftingProposalInput,
  ): Promise<CommandResult> {
    if ((proposal.resultBytes?.length ?? 0) > MAX_DELIVERABLE_BYTES) {
      refuse('Controlled drafting result exceeds the deliverable limit');
    }
    return this.inMatter('controlledDraftingProposalPersist', scope, {
      matterId: scope.matterId,
      desktopRequestId: proposal.desktopRequestId,
      task: proposal.task,
      result: proposal.result,
      resultBytes: byteList(proposal.resultBytes),
    });
  }

  async authorizeControlledExport(scope: MatterScope, request: ControlledExportRequest): Promise<CommandResult> {
    if (typeof request.contentHash !== 'string' || !CONTENT_HASH.test(request.contentHash)) {
      refuse('Controlled export content hash is invalid');
    }
    return this.inMatter('controlledDraftingExportAuthorize', scope, {
      matterId: scope.matterId,
      artefactId: request.artefactId,
      artefactVersionId: request.artefactVersionId,
      contentHash: request.contentHash,
      blockingLocalChecks: request.blockingLocalChecks,
      format: request.format,
      outputBytes: byteList(request.outputBytes),
    });
  }

  async approveControlledDraft(scope: MatterScope, approvalReceipt: Record<string, unknown>): Promise<CommandResult> {
    this.checkApprovalReceipt?.(approvalReceipt);
    if (approvalReceipt?.matterReference !== scope.matterId) refuse('Controlled approval matter mismatch');
    return this.inMatter('controlledDraftingApprove', scope, { matterId: scope.matterId, approvalReceipt });
  }

  async saveVersion(scope: MatterScope, version: ArtefactVersionInput): Promise<CommandResult> {
    if (anyBlank(version.artefactId, version.title)) refuse('Artefact id and title are required');
    if (typeof version.content === 'string' && version.content.length > MAX_ARTEFACT_CONTENT_LENGTH) {
      refuse('Artefact content is too large');
    }
    return this.inMatter('artefactVersionSave', scope, {
      matterId: scope.matterId,
      artefactId: version.artefactId,
      title: trimmed(version.title),
      content: version.content,
      contentFormat: version.contentFormat,
      metadata: version.metadata ?? {},
      createdBy: version.createdBy ?? null,
    });
  }

  async submitReview(scope: MatterScope, review: ReviewInput): Promise<CommandResult> {
    if (anyBlank(review.id, review.artefactVersionId)) refuse('Review id and artefact version are required');
    if (!Array.isArray(review.findings) || review.findings.length > MAX_REVIEW_FINDINGS) {
      refuse('Review findings must be an array limited to 500 items');
    }
    if (review.findings.some((finding) => anyBlank(finding?.code, finding?.message))) {
      refuse('Review finding code and message are required');
    }
    return this.inMatter('reviewSubmit', scope, {
      id: review.id,
      matterId: scope.matterId,
      artefactVersionId: review.artefactVersionId,
      reviewerId: review.reviewerId ?? null,
      reviewerEmail: review.reviewerEmail ?? null,
      findings: review.findings,
      note: review.note ?? '',
    });
  }

  async decideReview(scope: MatterScope, decision: ReviewDecisionInput): Promise<CommandResult> {
    if (anyBlank(decision.id, decision.reviewId, decision.artefactVersionId, decision.decidedBy)) {
      refuse('Review decision identity is incomplete');
    }
    return this.inMatter('reviewDecide', scope, {
      id: decision.id,
      matterId: scope.matterId,
      reviewId: decision.reviewId,
      artefactVersionId: decision.artefactVersionId,
      status: decision.status,
      decidedBy: decision.decidedBy,
      note: decision.note ?? '',
    });
  }
}

/** The part of the artefact client the workstation services hand to the views. */
export interface ArtefactServicePort {
  list(matterId: string): Promise<QueryResult>;
  get(matterId: string, artefactId: string): Promise<QueryResult>;
  ensureDefault(scope: MatterScope): Promise<CommandResult>;
  saveVersion(scope: MatterScope, version: ArtefactVersionInput): Promise<CommandResult>;
  submitReview(scope: MatterScope, review: ReviewInput): Promise<CommandResult>;
  decideReview(scope: MatterScope, decision: ReviewDecisionInput): Promise<CommandResult>;
  revisionStore: DomainRevisionStore;
}

export function artefactServicePort(
  client: ArtefactRepositoryClient,
  revisionStore: DomainRevisionStore,
): ArtefactServicePort {
  return Object.freeze({
    list: (matterId: string) => client.list(matterId),
    get: (matterId: string, artefactId: string) => client.get(matterId, artefactId),
    ensureDefault: (scope: MatterScope) => client.ensureDefaultDraft(scope),
    saveVersion: (scope: MatterScope, version: ArtefactVersionInput) => client.saveVersion(scope, version),
    submitReview: (scope: MatterScope, review: ReviewInput) => client.submitReview(scope, review),
    decideReview: (scope: MatterScope, decision: ReviewDecisionInput) => client.decideReview(scope, decision),
    revisionStore,
  });
}
