// Test support for the controlled-drafting services over the stand-in Runtime: a recording
// double of the artefact commands (the base version it answers can be changed per test) and
// the services factory with the stand-in's origin, keys and the approval policy the tests use.
import type { ServedRuntimeStandin } from '../../../../e2e/support/runtime/server.mjs';
import type { ReceiptVerifier } from '../../lib/runtime/receiptVerifier';
import { createControlledDraftingServices, type DraftingArtefacts } from '../../lib/runtime/controlledDrafting';

export const DRAFTING_WORKSPACE = '/cases/workspace';

export interface DraftingBaseVersion {
  id: string;
  artefactId: string;
  versionNumber: number;
  contentHash: string;
}

export interface ArtefactAnswer {
  kind: string;
  currentVersionId: string;
  versionNumber: number;
  contentHash: string;
}

export interface ArtefactDouble {
  artefacts: DraftingArtefacts;
  /** Every call as [member, first argument, second argument], in order. */
  calls: Array<[string, unknown, unknown]>;
  /** What `get` answers for the base's artefact; `reset` sets it to the base as given. */
  answer: ArtefactAnswer;
  /** The approval receipts sent, in order. */
  approvals(): Record<string, unknown>[];
  /** Forgets the calls and answers the base again (read when called: the base may be filled in late). */
  reset(): void;
}

export function createArtefactDouble(base: DraftingBaseVersion): ArtefactDouble {
  const double: ArtefactDouble = {
    calls: [],
    answer: {
      kind: 'legal-draft',
      currentVersionId: base.id,
      versionNumber: base.versionNumber,
      contentHash: base.contentHash,
    },
    approvals: () =>
      double.calls
        .filter(([member]) => member === 'approve')
        .map(([, , receipt]) => receipt as Record<string, unknown>),
    reset() {
      double.calls.length = 0;
      double.answer = {
        kind: 'legal-draft',
        currentVersionId: base.id,
        versionNumber: base.versionNumber,
        contentHash: base.contentHash,
      };
    },
    artefacts: {
      async get(matterId, artefactId) {
        double.calls.push(['get', matterId, artefactId]);
        const { answer } = double;
        return {
          revision: 3,
          data: { id: base.artefactId, kind: answer.kind, currentVersionId: answer.currentVersionId },
          versions: [{ id: base.id, versionNumber: answer.versionNumber, contentHash: answer.contentHash }],
        };
      },
      async persistControlledDraftingProposal(scope, proposal) {
        double.calls.push(['persist', scope, proposal]);
        return {
          revision: scope.matterRevision + 1,
          data: { artefactVersionId: 'artefact-draft-1-v3', reviewId: 'review-1' },
        };
      },
      async approveControlledDraft(scope, receipt) {
        double.calls.push(['approve', scope, receipt]);
        return { revision: scope.matterRevision + 1, data: { promoted: receipt.decision === 'approved' } };
      },
      async authorizeControlledExport(scope, request) {
        double.calls.push(['authorize', scope, request]);
        return { revision: scope.matterRevision, data: { authorization: { authorizationId: 'export-1' } } };
      },
    },
  };
  return double;
}

type ServicesOptions = Parameters<typeof createControlledDraftingServices>[0];

/** The services over the stand-in with `configuration` (its JSON text) and the artefact double. */
export function standinDraftingServices(
  standin: ServedRuntimeStandin,
  verifier: ReceiptVerifier,
  configuration: string,
  artefacts: DraftingArtefacts,
  overrides: Partial<ServicesOptions> = {},
) {
  return createControlledDraftingServices({
    workspacePath: DRAFTING_WORKSPACE,
    cloudUrl: standin.url,
    credential: async () => 'session-token',
    receiptVerifier: verifier,
    approvalPolicy: {
      policyDigest: standin.fixtures.label('separation'),
      reviewerRole: 'senior-reviewer',
      selfApprovalAllowed: false,
      entitlements: ['controlled_drafting.approve'],
    },
    configuration,
    artefacts,
    ...overrides,
  });
}
