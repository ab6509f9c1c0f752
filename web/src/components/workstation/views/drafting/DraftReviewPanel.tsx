// The draft review panel: readiness, citations, a comparison with a saved version and the human
// decision on a saved version's local findings. Everything here is local and deterministic; a
// decision is recorded by a person, never inferred.
import { useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';

import { draftFieldLabel, reviewFindings, type MatterCitation } from '../../../../lib/drafting';
import { useNotifications } from '../../matter/MatterProvider';
import { ControlledApprovalSection } from './controlled/ControlledApprovalSection';
import { useAiFeatureSetting } from '../../settings/useAiFeatureSetting';
import { savedTime } from './SavedDraftsPanel';
import {
  REVIEW_TEXTS,
  isPendingReview,
  statusLabel,
  useDraftReviews,
  type DraftReview,
  type ReviewStatus,
} from './useDraftReviews';

type Item = Record<string, unknown>;

export const REVIEW_TABS = ['readiness', 'citations', 'compare', 'decision'] as const;
export type ReviewTab = (typeof REVIEW_TABS)[number];

export const COMPARE_TRUNCATED = 'Only the first 1,200 words of each text are compared.';

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;
const numberOf = (version: Item | null | undefined) => Number(version?.versionNumber) || 0;
const titleOf = (version: Item) =>
  typeof version.title === 'string' && version.title.trim() ? version.title : 'Untitled';

export function isControlledCandidate(version: Item | null | undefined): boolean {
  const metadata = version?.metadata as Item | undefined;
  return metadata?.controlled === true && metadata?.candidate === true;
}

const DECISIONS: ReadonlyArray<{ status: ReviewStatus; label: string }> = [
  { status: 'approved', label: 'Approve' },
  { status: 'changes-requested', label: 'Request changes' },
  { status: 'rejected', label: 'Reject' },
];

export interface DraftReviewPanelProps {
  versions: readonly Item[];
  workingHtml: string;
  profileKey: string;
  matter: Item | null;
  citations: readonly MatterCitation[];
  onLoadVersion: (version: Item) => void;
  onClose: () => void;
}

export function DraftReviewPanel({
  versions,
  workingHtml,
  profileKey,
  matter,
  citations,
  onLoadVersion,
  onClose,
}: DraftReviewPanelProps) {
  const id = useId();
  const { showToast } = useNotifications();
  const [tab, setTab] = useState<ReviewTab>('readiness');
  const tabRefs = useRef(new Map<ReviewTab, HTMLButtonElement | null>());
  const newestFirst = useMemo(() => [...versions].sort((a, b) => numberOf(b) - numberOf(a)), [versions]);
  const [selectedId, setSelectedId] = useState<unknown>(null);
  // The selection falls back to the newest version when it disappears.
  const selected = newestFirst.find((version) => version.id === selectedId) ?? newestFirst[0] ?? null;
  const reviewState = useDraftReviews(selected);
  const { reviews, isSaving } = reviewState;

  const selectedContent = selected ? String(selected.content ?? '') : null;
  // Computed once per pair of texts (and profile, matter and citations), not on every render.
  const bundle = useMemo(
    () =>
      reviewFindings(
        selectedContent === null ? null : { content: selectedContent },
        workingHtml,
        profileKey,
        matter,
        citations,
      ),
    [selectedContent, workingHtml, profileKey, matter, citations],
  );

  const tabLabel: Record<ReviewTab, string> = {
    readiness: 'Readiness',
    citations: `Citations (${bundle.citationAudit.length})`,
    compare: 'Compare',
    decision: 'Decision',
  };
  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const at = REVIEW_TABS.indexOf(tab);
    const next =
      event.key === 'ArrowRight'
        ? REVIEW_TABS[(at + 1) % REVIEW_TABS.length]
        : event.key === 'ArrowLeft'
          ? REVIEW_TABS[(at - 1 + REVIEW_TABS.length) % REVIEW_TABS.length]
          : event.key === 'Home'
            ? REVIEW_TABS[0]
            : event.key === 'End'
              ? REVIEW_TABS[REVIEW_TABS.length - 1]
              : null;
    if (!next) return;
    event.preventDefault();
    setTab(next);
    tabRefs.current.get(next)?.focus();
  };

  const refusal = (answer: { ok: boolean; error?: string }) => {
    if (!answer.ok && (answer.error === REVIEW_TEXTS.noVersion || answer.error === REVIEW_TEXTS.notPending))
      showToast(answer.error, 'error');
  };

  return (
    <aside className="ws-draft-side ws-draft-side--review" aria-label="Draft review panel">
      <div className="ws-draft-side__head">
        <h2 className="ws-draft-side__title">Draft review</h2>
        <span className="qx-badge ws-draft-review__local">Local checks only</span>
        <button
          type="button"
          className="qx-icon-button qx-icon-button--sm"
          aria-label="Close draft review"
          title="Close draft review"
          onClick={onClose}
        >
          ×
        </button>
      </div>
      <div role="tablist" aria-label="Draft review" className="ws-draft-review__tabs" onKeyDown={onTabKey}>
        {REVIEW_TABS.map((key) => (
          <button
            key={key}
            ref={(node) => {
              tabRefs.current.set(key, node);
            }}
            type="button"
            role="tab"
            id={`${id}-${key}`}
            aria-selected={tab === key}
            aria-controls={`${id}-${key}-panel`}
            tabIndex={tab === key ? 0 : -1}
            className="ws-draft-review__tab"
            onClick={() => setTab(key)}
          >
            {tabLabel[key]}
          </button>
        ))}
      </div>
      <div
        role="tabpanel"
        id={`${id}-${tab}-panel`}
        aria-labelledby={`${id}-${tab}`}
        className="ws-draft-review__panel"
        tabIndex={0}
      >
        {tab === 'readiness' && <ReadinessTab bundle={bundle} />}
        {tab === 'citations' && <CitationsTab bundle={bundle} />}
        {tab === 'compare' && (
          <CompareTab
            versions={newestFirst}
            selected={selected}
            onSelect={setSelectedId}
            bundle={bundle}
            onLoad={() => {
              if (!selected) return;
              onLoadVersion(selected);
              onClose();
            }}
          />
        )}
        {tab === 'decision' && (
          <DecisionTab
            versions={newestFirst}
            selected={selected}
            onSelect={setSelectedId}
            findingsCount={bundle.findings.length}
            reviews={reviews}
            busy={isSaving}
            onSubmit={async () => refusal(await reviewState.submitReview(bundle.findings))}
            onDecide={async (review, status) => refusal(await reviewState.decideReview(review, status))}
            onReload={() => reviewState.reload()}
          />
        )}
      </div>
    </aside>
  );
}

type Bundle = ReturnType<typeof reviewFindings>;

function ReadinessTab({ bundle }: { bundle: Bundle }) {
  const { qualityAudit, readiness } = bundle;
  const errors = qualityAudit.warnings.filter((finding) => finding.severity === 'error').length;
  return (
    <div className="ws-draft-review__readiness">
      <p className="ws-draft-review__coverage">
        <strong>{readiness.completeness}%</strong> draft coverage
      </p>
      <h3 className="ws-draft-review__heading">
        {errors === 0 ? 'Quality review passed' : `${plural(errors, 'important warning')} to review`}
      </h3>
      {qualityAudit.warnings.length === 0 ? (
        <p className="ws-draft-review__ok">
          <span aria-hidden="true">✓ </span>No local legal-quality issues detected
        </p>
      ) : (
        <ul className="ws-draft-review__findings">
          {qualityAudit.warnings.map((finding) => (
            <li
              key={finding.code}
              className={finding.severity === 'error' ? 'ws-draft-review__finding--error' : undefined}
            >
              <span aria-hidden="true">{finding.severity === 'error' ? '! ' : '○ '}</span>
              {finding.message}
            </li>
          ))}
        </ul>
      )}
      <h3 className="ws-draft-review__heading">Material matter details</h3>
      <ul className="ws-draft-review__checks">
        {readiness.fields.map((field) => (
          <li key={field.field}>
            <span aria-hidden="true">{field.present ? '✓ ' : '! '}</span>
            {draftFieldLabel(field.field)}
          </li>
        ))}
      </ul>
      <h3 className="ws-draft-review__heading">Expected sections</h3>
      <ul className="ws-draft-review__checks">
        {readiness.sections.map((section) => (
          <li key={section.section}>
            <span aria-hidden="true">{section.present ? '✓ ' : '○ '}</span>
            {section.section}
          </li>
        ))}
      </ul>
    </div>
  );
}

function CitationsTab({ bundle }: { bundle: Bundle }) {
  return (
    <div className="ws-draft-review__citations">
      <p className="ws-draft-review__note">
        A citation is “source-backed” only when its matter record has a document or URL. A mapped citation is not
        represented as independently verified.
      </p>
      {bundle.citationAudit.length === 0 ? (
        <p>No statutory references detected in this draft.</p>
      ) : (
        <ul className="ws-draft-review__references">
          {bundle.citationAudit.map((reference, index) => (
            <li key={`${reference.raw}-${index}`}>
              <strong>{reference.raw}</strong>{' '}
              <span className="qx-badge">{statusLabel(reference.status).replace(/-/g, ' ')}</span>
              <p>{reference.message}</p>
              {reference.matched?.equivalent && <p>Transition: {reference.matched.equivalent}</p>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

interface VersionPickerProps {
  versions: readonly Item[];
  selected: Item | null;
  onSelect: (id: unknown) => void;
}

function CompareTab({
  versions,
  selected,
  onSelect,
  bundle,
  onLoad,
}: VersionPickerProps & { bundle: Bundle; onLoad: () => void }) {
  const id = useId();
  if (versions.length === 0) return <p>Save a draft version to compare it with the working copy.</p>;
  const { parts, truncated } = bundle.differences;
  return (
    <div className="ws-draft-review__compare">
      <label htmlFor={id}>Base version</label>
      <select
        id={id}
        value={String(selected?.id ?? '')}
        onChange={(event) => onSelect(versions.find((version) => String(version.id) === event.target.value)?.id)}
      >
        {versions.map((version) => (
          <option key={String(version.id)} value={String(version.id)}>
            {titleOf(version)} · {savedTime(version.savedAt)}
          </option>
        ))}
      </select>
      <p className="ws-draft-review__legend">
        <span className="ws-draft-diff--added">Added</span> <span className="ws-draft-diff--removed">Removed</span>
      </p>
      <h3 className="ws-draft-review__heading">Changes from selected version</h3>
      <p className="ws-draft-review__diff" aria-label="Changes from selected version">
        {parts.map((part, index) => (
          <span key={index} className={`ws-draft-diff--${part.type}`}>
            {part.type === 'added' ? (
              <ins>{part.text}</ins>
            ) : part.type === 'removed' ? (
              <del>{part.text}</del>
            ) : (
              part.text
            )}{' '}
          </span>
        ))}
      </p>
      {truncated && <p className="ws-draft-review__note">{COMPARE_TRUNCATED}</p>}
      <button type="button" className="qx-button qx-button--secondary qx-button--sm" onClick={onLoad}>
        Load selected version
      </button>
    </div>
  );
}

interface DecisionTabProps extends VersionPickerProps {
  findingsCount: number;
  reviews: readonly DraftReview[];
  busy: boolean;
  onSubmit: () => void;
  onReload: () => void | Promise<void>;
  onDecide: (review: DraftReview, status: ReviewStatus) => void;
}

function DecisionTab({
  versions,
  selected,
  onSelect,
  findingsCount,
  reviews,
  busy,
  onSubmit,
  onDecide,
  onReload,
}: DecisionTabProps) {
  const id = useId();
  // The approval of a controlled candidate is a controlled-drafting step: it goes where that goes.
  const approvalShown = useAiFeatureSetting().shows('controlledDrafting');
  if (!selected) return <p>{REVIEW_TEXTS.noVersion}</p>;
  const candidates = versions.filter(isControlledCandidate);
  const controlled = isControlledCandidate(selected);
  const pending = reviews.filter((review) => isPendingReview(review, reviews));
  const decisions = reviews.filter((review) => review.decisionOfReviewId);
  return (
    <div className="ws-draft-review__decision">
      <label htmlFor={id}>Saved immutable version</label>
      <select
        id={id}
        value={String(selected.id ?? '')}
        onChange={(event) => onSelect(versions.find((version) => String(version.id) === event.target.value)?.id)}
      >
        {versions.map((version) => (
          <option key={String(version.id)} value={String(version.id)}>
            v{numberOf(version)} · {titleOf(version)}
          </option>
        ))}
      </select>
      <p className="ws-draft-review__note">
        Local deterministic findings are submitted as pending. A human decision is recorded separately and never
        inferred.
      </p>
      {candidates.length > 0 && (
        <section aria-label="Pending controlled candidates">
          <h3 className="ws-draft-review__heading">Pending controlled candidates</h3>
          <ul className="ws-draft-review__candidates">
            {candidates.map((version) => (
              <li key={String(version.id)}>
                <button
                  type="button"
                  className="qx-button qx-button--ghost qx-button--sm"
                  aria-pressed={version.id === selected.id}
                  onClick={() => onSelect(version.id)}
                >
                  v{numberOf(version)} · {titleOf(version)}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <button type="button" className="qx-button qx-button--primary qx-button--sm" disabled={busy} onClick={onSubmit}>
        Submit pending review ({plural(findingsCount, 'finding')})
      </button>
      {pending.length === 0 ? (
        <p>No pending human decision for this version.</p>
      ) : (
        <ul className="ws-draft-review__pending">
          {pending.map((review) => (
            <li key={review.id}>
              <span>Pending review · {plural(review.findings.length, 'finding')}</span>
              {controlled ? (
                <p className="ws-draft-review__note">
                  Controlled candidates require an independently authenticated entitlement decision. Local self-approval
                  is disabled.
                </p>
              ) : (
                <span className="ws-draft-review__buttons">
                  {DECISIONS.map((decision) => (
                    <button
                      key={decision.status}
                      type="button"
                      className="qx-button qx-button--secondary qx-button--sm"
                      disabled={busy}
                      onClick={() => onDecide(review, decision.status)}
                    >
                      {decision.label}
                    </button>
                  ))}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
      {decisions.length > 0 && (
        <ul className="ws-draft-review__decisions" aria-label="Decisions">
          {decisions.map((review) => (
            <li key={review.id}>
              v{numberOf(selected)}: {statusLabel(review.status)}
            </li>
          ))}
        </ul>
      )}
      {controlled && approvalShown && (
        <ControlledApprovalSection version={selected} pendingReview={pending[0] ?? null} reload={onReload} />
      )}
    </div>
  );
}
