// The parts of the Copilot panel's full layout (the shell shows only the sidebar): the
// document-context picker, the inspector sections, the live status line, the run controls and
// the cards of every transcript item that is not a chat turn.
import { useEffect, useState } from 'react';

import type { InspectorViewModel } from '../contracts/inspectorViewModel';
import type { CopilotArtifact } from '../../../lib/copilot/artifactProjection';
import { CitationReport, CopilotMarkdown, ProposalCard, RuntimeActivity } from './CopilotCards';
import type { TranscriptItem } from './copilotTexts';
import type { JsonObject } from '../../../lib/json';
import { displayTime } from '../../../lib/dates';
import { countOf } from '../../../lib/plainWords';

export const CONTEXT_PAGE = 100;
export type Transport = 'idle' | 'streaming' | 'polling' | 'disconnected';

const TRANSPORT_TEXTS: Record<Transport, string> = {
  streaming: 'Runtime progress updates are connected.',
  polling: 'Runtime progress updates are checked periodically.',
  // A lost stream falls back to polling, so it reads as polling.
  disconnected: 'Runtime progress updates are checked periodically.',
  idle: 'Runtime progress updates are idle.',
};

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const list = (value: unknown): JsonObject[] =>
  Array.isArray(value) ? value.filter((entry) => entry && typeof entry === 'object') : [];

/** The stage, the transport and the newest progress entry, as one line. */
/** Tokens, the cost only in rupees (a cost in another currency is not shown), and the note. */
function usageLine(usage: { tokens: number; cost: number; currency: string; disclosure?: string }): string {
  const parts = [countOf(usage.tokens, 'token')];
  if (usage.currency === 'INR' && usage.cost > 0)
    parts.push(new Intl.NumberFormat('en-IN', { style: 'currency', currency: 'INR' }).format(usage.cost));
  if (usage.disclosure) parts.push(usage.disclosure);
  return parts.join(' · ');
}

export function statusLine(conversation: JsonObject | null, transport: Transport): string {
  const progress = list(conversation?.progressPresentation);
  const newest = progress[progress.length - 1];
  const parts = [`${text(conversation?.stage) || 'Ready'}. ${TRANSPORT_TEXTS[transport]}`];
  if (newest) parts.push(text(newest.label));
  return parts.filter(Boolean).join(' ');
}

/** A context document as the selection the service records. */
export function contextSelectionOf(document: JsonObject): JsonObject {
  const pages = Number(document.pageCount);
  return {
    documentId: text(document.documentId),
    documentVersionId: text(document.documentVersionId) || text(document.versionId),
    sourceHash: text(document.sourceHash),
    startPage: 1,
    endPage: Number.isFinite(pages) && pages > 0 ? pages : 1,
    policy: document.policy ?? null,
  };
}

export function ContextPicker(props: {
  documents: readonly JsonObject[];
  selections: readonly JsonObject[];
  bundles: readonly JsonObject[];
  locked: boolean;
  onChange: (selections: JsonObject[]) => void;
}) {
  const { documents, selections, bundles, locked, onChange } = props;
  const [shown, setShown] = useState(CONTEXT_PAGE);
  const chosen = new Set(selections.map((selection) => text(selection.documentVersionId)));
  const toggle = (document: JsonObject) => {
    const selection = contextSelectionOf(document);
    const next = chosen.has(selection.documentVersionId)
      ? selections.filter((entry) => text(entry.documentVersionId) !== selection.documentVersionId)
      : [...selections, selection];
    onChange(next as JsonObject[]);
  };
  const reviewed = bundles.filter(
    (bundle) => !bundle.reviewStatus || bundle.reviewStatus === 'approved' || bundle.reviewStatus === 'reviewed',
  );
  return (
    <section className="copilot-context" aria-labelledby="copilot-context-title">
      <header className="copilot-context__header">
        <h3 id="copilot-context-title">Document context</h3>
        <span>{chosen.size} selected</span>
      </header>
      <p className="copilot-context__note">
        Nothing is uploaded by default. Select exact immutable versions and classify them before sending.
      </p>
      {documents.length === 0 ? (
        <p className="copilot-context__empty">No fully extracted immutable document versions are available.</p>
      ) : (
        <ul className="copilot-context__list">
          {documents.slice(0, shown).map((document) => {
            const selection = contextSelectionOf(document);
            const policy: JsonObject = document.policy && typeof document.policy === 'object' ? document.policy : {};
            const facets = [
              text(document.sensitivity) || text(policy.sensitivity),
              text(document.authority) || text(policy.authority),
              text(document.verification) || text(policy.verification) || text(document.statusLabel),
            ].filter(Boolean);
            const name = text(document.name) || text(document.displayName) || text(document.documentName) || 'Document';
            return (
              <li key={selection.documentVersionId}>
                <label>
                  <input
                    type="checkbox"
                    checked={chosen.has(selection.documentVersionId)}
                    disabled={locked || document.usable === false}
                    onChange={() => toggle(document)}
                  />
                  <span>{name}</span>
                </label>
                {facets.length > 0 && <span className="copilot-context__facets">{facets.join(' · ')}</span>}
              </li>
            );
          })}
        </ul>
      )}
      {documents.length > shown && (
        <button type="button" onClick={() => setShown((count) => count + CONTEXT_PAGE)}>
          Show more documents
        </button>
      )}
      {reviewed.length > 0 && (
        <div className="copilot-context__bundles">
          <h4>Reviewed Matter Intelligence</h4>
          <ul>
            {reviewed.map((bundle, i) => (
              <li key={text(bundle.id) || i}>{text(bundle.title) || 'Matter Intelligence bundle'}</li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

export function InspectorSections(props: {
  model: InspectorViewModel | null | undefined;
  artifacts: readonly CopilotArtifact[];
  onOpenArtifact: (artifact: CopilotArtifact) => void;
}) {
  const { model, artifacts, onOpenArtifact } = props;
  const usage = model?.usage;
  return (
    <div className="copilot-inspector" aria-label="Copilot inspector">
      <section>
        <h4>Context</h4>
        {model && model.context.length > 0 ? (
          <ul>
            {model.context.map((entry) => (
              <li key={entry.versionId || entry.name}>{entry.name}</li>
            ))}
          </ul>
        ) : (
          <p>No document context selected.</p>
        )}
      </section>
      <section>
        <h4>Tasks</h4>
        <p>
          {model ? `${model.task || model.workflow} · ${model.status || 'ready'} · ${model.stage}` : 'No active task.'}
        </p>
      </section>
      <section>
        <h4>Tools</h4>
        {model && model.tools.length > 0 ? (
          <ul>
            {model.tools.map((tool, i) => (
              <li key={`${tool}:${i}`}>{tool}</li>
            ))}
          </ul>
        ) : (
          <p>No approved tools used.</p>
        )}
      </section>
      <section>
        <h4>Artifacts</h4>
        {artifacts.length > 0 ? (
          <ul>
            {artifacts.map((artifact) => (
              <li key={artifact.id}>
                <button type="button" onClick={() => onOpenArtifact(artifact)}>
                  {artifact.title}
                </button>
              </li>
            ))}
          </ul>
        ) : (
          <p>No artifacts yet.</p>
        )}
      </section>
      <section>
        <h4>Usage &amp; cost</h4>
        {usage ? <p>{usageLine(usage)}</p> : <p>Not reported</p>}
      </section>
    </div>
  );
}

export type RunAction = 'cancel' | 'pause' | 'resume' | 'retry' | 'advance';

export function RunControls({
  conversation,
  busy,
  onAction,
}: {
  conversation: JsonObject | null;
  busy: boolean;
  onAction: (action: RunAction) => void;
}) {
  const retryAt = text(conversation?.retryAt);
  const retryTime = retryAt ? Date.parse(retryAt) : NaN;
  const [due, setDue] = useState(false);
  useEffect(() => {
    setDue(false);
    if (!Number.isFinite(retryTime) || conversation?.canRecover) return;
    // The recovery waits for the time the service named, then becomes available here.
    const timer = setTimeout(() => setDue(true), Math.max(0, retryTime - Date.now()));
    return () => clearTimeout(timer);
  }, [retryTime, conversation?.canRecover]);
  if (!conversation) return null;
  const recoverable = !!conversation.canRecover || due;
  const button = (action: RunAction, label: string) => (
    <button type="button" disabled={busy && action !== 'cancel'} onClick={() => onAction(action)}>
      {label}
    </button>
  );
  return (
    <div className="copilot-run-controls" role="group" aria-label="Run controls">
      {conversation.canCancel && button('cancel', 'Cancel Runtime run')}
      {conversation.canPause && button('pause', 'Pause Runtime run')}
      {conversation.canResume && button('resume', 'Resume Runtime run')}
      {conversation.canRetry && button('retry', 'Retry Runtime run')}
      {recoverable && button('advance', 'Retry recovery')}
      {!recoverable && Number.isFinite(retryTime) && <span>Retry available after {displayTime(retryTime)}</span>}
    </div>
  );
}

/** A card for a transcript item that is not a chat turn. */
export function TranscriptCard(props: {
  item: TranscriptItem;
  conversation: JsonObject;
  busy: boolean;
  citationVerification?: string;
  matterIntelligence?: { enabled: boolean; disabledReason: string | null };
  reviewedBundles: number;
  onAccept: () => void;
  onDecline: () => void;
}) {
  const { item, conversation } = props;
  const data = (item.data ?? {}) as JsonObject;
  switch (item.type) {
    case 'tool_result':
    case 'runtime_progress':
    case 'working':
      return (
        <div
          className={`copilot-card copilot-card--${item.type}`}
          role={item.type === 'working' ? 'status' : undefined}
        >
          <strong>{item.label}</strong>
          {item.detail && item.detail !== item.label ? ` · ${item.detail}` : ''}
        </div>
      );
    case 'approval_required':
      return (
        <ProposalCard
          proposal={data}
          busy={props.busy}
          citationVerification={props.citationVerification}
          matterIntelligence={props.matterIntelligence}
          reviewedBundles={props.reviewedBundles}
          onAccept={props.onAccept}
          onDecline={props.onDecline}
        />
      );
    case 'verification':
      return <CitationReport report={data} />;
    case 'timeline':
      return <RuntimeActivity conversation={conversation} />;
    case 'natural_answer':
    case 'no_proposal':
      return (
        <article className="copilot-card">
          <CopilotMarkdown text={item.content ?? ''} />
        </article>
      );
    case 'draft':
      return (
        <article className="copilot-card copilot-card--draft">
          <h4>{text(data.title) || 'Draft proposal'}</h4>
          <CopilotMarkdown text={text(data.content) || text(data.summary)} />
        </article>
      );
    case 'error':
    case 'warning':
    case 'success':
      return (
        <p className={`copilot-card copilot-card--${item.type}`} role={item.type === 'error' ? 'alert' : 'status'}>
          {item.content}
        </p>
      );
    default: {
      const title =
        text(data.title) ||
        text(data.sourceId) ||
        text(data.canonical) ||
        text(data.label) ||
        item.type.replace(/_/g, ' ');
      const body =
        item.content ||
        text(data.summary) ||
        text(data.passage) ||
        text(data.preview) ||
        text(data.text) ||
        text(data.message);
      return (
        <article className={`copilot-card copilot-card--${item.type}`}>
          <h4>{title}</h4>
          {body && <CopilotMarkdown text={body} />}
        </article>
      );
    }
  }
}
