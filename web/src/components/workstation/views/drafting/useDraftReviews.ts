// The reviews of one saved draft version: read with the version's artefact, submitted as pending
// findings, decided by a separate record that names the pending one. A revision conflict reloads
// instead of retrying.
import { unableTo } from '../../../../lib/plainWords';
import { useCallback, useEffect, useRef, useState } from 'react';

import { isRevisionConflict } from '../../../../lib/repository/transport';
import type { ReviewFinding } from '../../../../lib/drafting';
import {
  useActiveMatter,
  useMatterProjection,
  useMatterStore,
  useNotifications,
  useServicePorts,
} from '../../matter/MatterProvider';
import { draftVersionOf } from '../../matter/session';

type Item = Record<string, unknown>;

export type ReviewStatus = 'pending' | 'approved' | 'changes-requested' | 'rejected';

export interface DraftReview {
  id: string;
  artefactVersionId: string;
  status: string;
  findings: ReviewFinding[];
  note: string;
  reviewerId: string | null;
  reviewerEmail: string | null;
  decisionOfReviewId: string | null;
  submittedAt: string | null;
  decidedAt: string | null;
}

export type ReviewAnswer = { ok: true } | { ok: false; error: string; conflict?: boolean };

export const REVIEW_TEXTS = Object.freeze({
  noVersion: 'Save a draft version before submitting a review.',
  notPending: 'Select a pending review for this exact saved version.',
  conflict: 'Review state changed elsewhere. Versions and reviews were reloaded.',
  loadFailed: 'Failed to load artefact reviews',
});

const textOrNull = (value: unknown) => (typeof value === 'string' && value ? value : null);

function reviewOf(item: Item): DraftReview {
  // The repository answers the reviewer as one member: an e-mail address, else the identifier.
  const reviewer = textOrNull(item.reviewer);
  const reviewerEmail = textOrNull(item.reviewerEmail) ?? (reviewer && reviewer.includes('@') ? reviewer : null);
  const reviewerId = textOrNull(item.reviewerId) ?? (reviewer && !reviewer.includes('@') ? reviewer : null);
  return {
    id: String(item.id ?? ''),
    artefactVersionId: String(item.artefactVersionId ?? ''),
    status: String(item.status ?? ''),
    findings: Array.isArray(item.findings) ? (item.findings as ReviewFinding[]) : [],
    note: typeof item.note === 'string' ? item.note : '',
    reviewerId,
    reviewerEmail,
    decisionOfReviewId: textOrNull(item.decisionOfReviewId),
    submittedAt: textOrNull(item.submittedAt),
    decidedAt: textOrNull(item.decidedAt),
  };
}

/** Pending while its status says so and no other review decides it. */
export function isPendingReview(review: DraftReview, reviews: readonly DraftReview[]): boolean {
  return review.status === 'pending' && !reviews.some((other) => other.decisionOfReviewId === review.id);
}

/** "changes-requested" → "changes requested": the status as the panel words it. */
export const statusLabel = (status: string) => status.replace('-', ' ');

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useDraftReviews(version: Item | null | undefined) {
  const matter = useActiveMatter();
  const matterId = matter?.id ?? null;
  const store = useMatterStore();
  const { artefacts } = useServicePorts();
  const { showToast } = useNotifications();
  const profile = useMatterProjection((state) => state.userProfile);
  const [reviews, setReviews] = useState<DraftReview[]>([]);
  const [isSaving, setSaving] = useState(false);
  const versionId = version?.id === undefined || version?.id === null ? null : String(version.id);
  const artefactId =
    version?.artefactId === undefined || version?.artefactId === null ? null : String(version.artefactId);
  const versionNumber = version?.versionNumber;
  const loads = useRef(0);

  const reload = useCallback(async () => {
    const load = ++loads.current;
    if (!matterId || !versionId || !artefactId) {
      setReviews([]);
      return;
    }
    const owner = store.getState().matterPersistenceScope;
    try {
      const answer = await artefacts.get(matterId, artefactId);
      if (load !== loads.current) return;
      const state = store.getState();
      state.setMatterRevision(matterId, answer.revision);
      state.setDraftVersions(((answer.versions ?? []) as Item[]).map(draftVersionOf), owner);
      setReviews(
        ((answer.reviews ?? []) as Item[]).map(reviewOf).filter((review) => review.artefactVersionId === versionId),
      );
    } catch (error) {
      if (load === loads.current) console.error(REVIEW_TEXTS.loadFailed, error);
    }
  }, [matterId, versionId, artefactId, store, artefacts]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const scope = useCallback(() => {
    const record = store.getState().matters.find((entry) => entry.id === matterId);
    return { matterId: matterId!, matterRevision: Number(record?.revision) || 0 };
  }, [store, matterId]);

  const write = useCallback(
    async (call: () => Promise<{ revision: number }>, success: string): Promise<ReviewAnswer> => {
      setSaving(true);
      try {
        const answer = await call();
        store.getState().setMatterRevision(matterId!, answer.revision);
        showToast(success, 'success');
        await reload();
        return { ok: true };
      } catch (error) {
        if (isRevisionConflict(error)) {
          await reload();
          showToast(REVIEW_TEXTS.conflict, 'info');
          return { ok: false, error: messageOf(error), conflict: true };
        }
        showToast(unableTo('save the review', error), 'error');
        return { ok: false, error: messageOf(error) };
      } finally {
        setSaving(false);
      }
    },
    [store, matterId, showToast, reload],
  );

  const submitReview = useCallback(
    async (findings: readonly ReviewFinding[], note = ''): Promise<ReviewAnswer> => {
      if (!matterId || !versionId) return { ok: false, error: REVIEW_TEXTS.noVersion };
      return write(
        () =>
          artefacts.submitReview(scope(), {
            id: `review-${crypto.randomUUID()}`,
            artefactVersionId: versionId,
            reviewerId: profile?.id ?? null,
            reviewerEmail: profile?.email || null,
            findings: findings.map(({ code, severity, message }) => ({ code, severity, message })),
            note,
          }),
        `Review submitted for version ${versionNumber}`,
      );
    },
    [matterId, versionId, versionNumber, write, artefacts, scope, profile],
  );

  const decideReview = useCallback(
    async (review: DraftReview | null | undefined, status: ReviewStatus, note = ''): Promise<ReviewAnswer> => {
      if (
        !matterId ||
        !versionId ||
        !review ||
        review.artefactVersionId !== versionId ||
        !isPendingReview(review, reviews)
      ) {
        return { ok: false, error: REVIEW_TEXTS.notPending };
      }
      return write(
        () =>
          artefacts.decideReview(scope(), {
            id: `review-decision-${crypto.randomUUID()}`,
            reviewId: review.id,
            artefactVersionId: versionId,
            status,
            decidedBy: profile?.id || profile?.email || 'local-user',
            note,
          }),
        `Review marked ${statusLabel(status)}`,
      );
    },
    [matterId, versionId, reviews, write, artefacts, scope, profile],
  );

  return { reviews, isSaving, reload, submitReview, decideReview };
}
