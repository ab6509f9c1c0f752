// The signed approval of a controlled candidate version, in the review panel's Decision tab:
// requested of the organisation's approval authority for the exact candidate, base, result and
// pending review, or imported from a receipt file. Entitlement only enables the buttons; the
// native side is the gate (it refuses self-approval and every mismatch itself).
import { useCallback, useState } from 'react';
import type { Json } from '../../../../../lib/runtime/controlledDrafting';
import { ensureSha256Prefix } from '../../../../../lib/runtime/protocol/canonicalJson';
import { unableTo } from '../../../../../lib/plainWords';
import type { ControlledDraftingPort } from '../../../matter/runtime/controlledDraftingPort';

export const APPROVE_RIGHT = 'controlled_drafting.approve';
const DIGEST = /^sha256:[0-9a-f]{64}$/;
const DEFAULT_TTL_MS = 15 * 60_000;

export interface ApprovalProfile {
  controlledDraftingRole?: string | null;
  role?: string | null;
  entitlements?: readonly string[] | null;
}

export interface ControlledApprovalOptions {
  port: ControlledDraftingPort | null;
  matter: { id: string; revision: number } | null;
  version: { id: string; artefactId: string; contentHash: string; metadata?: Json } | null;
  pendingReview: { id: string } | null;
  profile: ApprovalProfile | null;
  reload: () => void | Promise<void>;
  refreshDrafts: () => void | Promise<void>;
  showToast: (text: string, kind: 'success' | 'error' | 'info') => void;
}

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function approvalRole(profile: ApprovalProfile | null, policyRole: string | undefined): string {
  return text(profile?.controlledDraftingRole) || text(profile?.role) || text(policyRole) || '';
}

export function useControlledApproval(options: ControlledApprovalOptions) {
  const { port, matter, version, pendingReview, profile } = options;
  const [busy, setBusy] = useState(false);
  const [receipt, setReceipt] = useState<Json | null>(null);
  const policy = port?.approvalPolicy ?? null;
  const role = approvalRole(profile, policy?.reviewerRole);
  const rights = profile?.entitlements ?? policy?.entitlements ?? [];
  const entitled = rights.includes(APPROVE_RIGHT) && role !== '';

  const applied = useCallback(
    async (apply: () => Promise<{ receipt: Json }>) => {
      setBusy(true);
      try {
        const answer = await apply();
        setReceipt(answer.receipt);
        await options.reload();
        await options.refreshDrafts();
        options.showToast(
          answer.receipt.decision === 'approved' ? 'Signed promotion applied' : 'Signed decline recorded',
          'success',
        );
      } catch (error) {
        options.showToast(unableTo('record the signed approval', error), 'error');
      } finally {
        setBusy(false);
      }
    },
    [options],
  );

  const decide = useCallback(
    async (decision: 'approved' | 'rejected') => {
      const metadata = isObject(version?.metadata) ? version.metadata : null;
      const base = isObject(metadata?.baseVersion) ? metadata.baseVersion : null;
      if (!port?.approvals || !policy || !matter || !version || !pendingReview || !entitled || !metadata || !base)
        return;
      if (metadata.controlled !== true || metadata.candidate !== true) return;
      const candidateHash = ensureSha256Prefix(text(version.contentHash));
      const baseHash = ensureSha256Prefix(text(base.contentHash));
      if (
        ![candidateHash, baseHash, metadata.resultDigest, policy.policyDigest].every(
          (d) => typeof d === 'string' && DIGEST.test(d),
        )
      )
        return;
      const request = {
        requestVersion: 1,
        approvalRequestId: crypto.randomUUID(),
        tenantId: metadata.tenantId,
        organizationId: metadata.organizationId,
        matterReference: matter.id,
        candidateArtefactId: version.artefactId,
        candidateVersionId: version.id,
        candidateContentHash: candidateHash,
        baseArtefactId: base.documentId,
        baseVersionId: base.documentVersionId,
        baseContentHash: baseHash,
        resultId: metadata.resultId,
        resultDigest: metadata.resultDigest,
        runId: metadata.runId,
        reviewId: pendingReview.id,
        draftAuthorPrincipalId: metadata.draftAuthorPrincipalId,
        requiredReviewerRole: role,
        entitlement: APPROVE_RIGHT,
        decision,
        separationPolicy: {
          selfApprovalAllowed: Boolean(policy.selfApprovalAllowed),
          policyDigest: policy.policyDigest,
        },
        expiresAt: new Date(Date.now() + (policy.ttlMs ?? DEFAULT_TTL_MS)).toISOString(),
      };
      const approvals = port.approvals;
      await applied(() => approvals.requestAndApply({ matterId: matter.id, matterRevision: matter.revision }, request));
    },
    [port, policy, matter, version, pendingReview, entitled, role, applied],
  );

  const importReceipt = useCallback(
    async (file: Blob) => {
      const approvals = port?.approvals;
      if (!approvals || !matter) return;
      await applied(async () =>
        approvals.importAndApply(
          { matterId: matter.id, matterRevision: matter.revision },
          JSON.parse(await file.text()),
        ),
      );
    },
    [port, matter, applied],
  );

  return { busy, decide, entitled, importReceipt, receipt, role };
}
