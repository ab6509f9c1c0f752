// The presentational parts of the Copilot panel: its header, the conversation history (a column
// of the full layout or a drawer), the transcript with its empty state, the chat messages, the
// working card and the composer. They hold no conversation state; the panel passes what they show
// and what each control does.
import { useEffect, useState, type FormEvent, type KeyboardEvent, type ReactNode, type RefObject } from 'react';

import { copyToClipboard } from '../../../lib/desktopRuntime';
import type { JsonObject } from '../../../lib/json';
import { CitationVerification, type CitationVerifier } from './CitationVerification';
import { displayDateTime, displayTime } from '../../../lib/dates';
import { CopilotMarkdown } from './CopilotCards';
import { hasDraftBar, QUICK_PROMPTS, type ChatItem, type TranscriptItem } from './copilotTexts';
import { VISIBLE_ITEMS } from './useCopilotTranscript';

export const HISTORY_ROWS = 200;
export const DEEP_ANALYSIS_MS = 8000;

const shortTime = (iso: string | undefined) => (iso ? displayDateTime(iso) : null) ?? '';
const localTime = (iso: string | undefined) => (iso ? displayTime(iso) : null) ?? '';

export function dispatch(name: string, detail?: unknown) {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function WorkingCard({ conversation }: { conversation: JsonObject }) {
  const [deep, setDeep] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setDeep(true), DEEP_ANALYSIS_MS);
    return () => clearTimeout(timer);
  }, []);
  const entries: JsonObject[] = Array.isArray(conversation.progressPresentation)
    ? conversation.progressPresentation
    : [];
  return (
    <div className="copilot-working" role="status">
      <p className="copilot-working__title">{deep ? 'Deep analysis in progress...' : 'Working on your answer'}</p>
      <span className="copilot-working__dots" aria-hidden="true">
        <span />
        <span />
        <span />
      </span>
      <span className="copilot-working__shimmer" aria-hidden="true" />
      {entries.length > 0 && (
        <ul className="copilot-working__steps">
          {entries.map((entry) => {
            const detail = Array.isArray(entry.details) ? entry.details[0] : undefined;
            return (
              <li key={entry.key}>
                {entry.label}
                {detail && detail !== entry.label ? ` · ${detail}` : ''}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

export function Message({
  item,
  newest,
  verifyCitations,
}: {
  item: ChatItem;
  newest: boolean;
  /** Offered under a finished answer. */
  verifyCitations?: CitationVerifier;
}) {
  const role = item.type === 'assistant' ? 'Copilot' : item.type === 'user' ? 'You' : 'System';
  return (
    <article className={`copilot-message copilot-message--${item.type}`}>
      <header className="copilot-message__header">
        <span className="copilot-message__role">{role}</span>
        {newest && item.at && <time dateTime={item.at}>{localTime(item.at)}</time>}
        <button
          type="button"
          className="copilot-message__copy"
          aria-label={`Copy ${item.type} message`}
          onClick={() => void copyToClipboard(item.content)}
        >
          Copy
        </button>
      </header>
      <CopilotMarkdown text={item.content} />
      {item.type === 'assistant' && verifyCitations && item.content.trim() !== '' && (
        <CitationVerification content={item.content} verify={verifyCitations} />
      )}
      {item.type === 'assistant' && hasDraftBar(item.content) && (
        <div className="copilot-draft-bar">
          <span className="copilot-draft-bar__badge">Court Pleading</span>
          <span className="copilot-draft-bar__hint">
            Draft proposals remain isolated from your active brief until confirmed.
          </span>
          <button
            type="button"
            aria-label="Open draft in DraftPad"
            onClick={() => {
              dispatch('veyrun-set-view', 'drafting');
              dispatch('veyrun-focus-draft-editor');
            }}
          >
            Open in DraftPad
          </button>
        </div>
      )}
    </article>
  );
}

export function CopilotHeader(props: {
  matterName: string;
  /** Without a service there is nothing to start or list. */
  withService: boolean;
  historyOpen: boolean;
  onNewChat: () => void;
  onToggleHistory: () => void;
  onClose: () => void;
  /** Opens the full layout; absent where the panel already is the full layout. */
  onExpand?: () => void;
  closeLabel?: string;
  /** A line under the matter's name saying where the answers come from. */
  note?: string | null;
}) {
  const { matterName, withService, historyOpen, onNewChat, onToggleHistory, onClose, onExpand } = props;
  return (
    <header className="copilot-panel__header">
      <span className="copilot-panel__mark" aria-hidden="true">
        C
      </span>
      <div className="copilot-panel__titles">
        <h2 className="copilot-panel__title">Copilot</h2>
        <p className="copilot-panel__matter">{matterName}</p>
        {props.note && <p className="copilot-panel__note">{props.note}</p>}
      </div>
      {withService && (
        <>
          <button
            type="button"
            className="copilot-icon-button"
            aria-label="Start new chat"
            title="Start new chat (Ctrl+Shift+N)"
            onClick={onNewChat}
          >
            +
          </button>
          <button
            type="button"
            className="copilot-icon-button"
            aria-label="Conversation history"
            aria-expanded={historyOpen}
            onClick={onToggleHistory}
          >
            ☰
          </button>
        </>
      )}
      {withService && onExpand && (
        <button
          type="button"
          className="copilot-icon-button"
          aria-label="Open full Copilot"
          title="Open full Copilot: history, document context and artifacts"
          onClick={onExpand}
        >
          ⤢
        </button>
      )}
      <button
        type="button"
        className="copilot-icon-button"
        aria-label={props.closeLabel ?? 'Close Copilot'}
        onClick={onClose}
      >
        ×
      </button>
    </header>
  );
}

export function CopilotHistory(props: {
  /** The newest conversations first, at most HISTORY_ROWS of them. */
  rows: readonly JsonObject[];
  /** How many matched, when more than the rows shown. */
  matched: number;
  anyConversation: boolean;
  activeId: string | null;
  busy: boolean;
  query: string;
  onQuery: (query: string) => void;
  onSearch: () => void;
  onNewConversation: () => void;
  onChoose: (conversation: JsonObject) => void;
  onDelete: (conversationId: string) => void;
  onDeleteAll: () => void;
  onClose: () => void;
}) {
  const { rows, matched, anyConversation, activeId, busy, query } = props;
  return (
    <>
      <header className="copilot-history__header">
        <div>
          <p className="copilot-history__eyebrow">Local workspace</p>
          <h3 id="copilot-history-title">History</h3>
        </div>
        <button
          type="button"
          className="copilot-icon-button"
          aria-label="Close conversation history"
          onClick={props.onClose}
        >
          ×
        </button>
      </header>
      <button type="button" className="copilot-history__new" disabled={busy} onClick={props.onNewConversation}>
        <span aria-hidden="true">+</span> New conversation
      </button>
      <form
        role="search"
        aria-label="Search local conversations"
        onSubmit={(event) => {
          event.preventDefault();
          props.onSearch();
        }}
      >
        <input
          type="search"
          aria-label="Search local conversations"
          placeholder="Search conversations..."
          value={query}
          onChange={(event) => props.onQuery(event.target.value)}
        />
      </form>
      {rows.length === 0 ? (
        <p className="copilot-history__empty">No matching local conversations.</p>
      ) : (
        <ul className="copilot-history__list">
          {rows.map((conversation) => {
            const title = conversation.title || '';
            return (
              <li key={conversation.id} className={conversation.id === activeId ? 'is-active' : undefined}>
                <button
                  type="button"
                  className="copilot-history__item"
                  aria-current={conversation.id === activeId || undefined}
                  onClick={() => props.onChoose(conversation)}
                >
                  <span>{title || 'Untitled conversation'}</span>
                  <time dateTime={conversation.updatedAt}>{shortTime(conversation.updatedAt)}</time>
                </button>
                <button
                  type="button"
                  className="copilot-icon-button"
                  aria-label={`Delete ${title || 'conversation'}`}
                  disabled={busy}
                  onClick={() => props.onDelete(conversation.id)}
                >
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {matched > HISTORY_ROWS && (
        <p>Showing the {HISTORY_ROWS} most recent matches. Refine search to find older conversations.</p>
      )}
      {anyConversation && (
        <button type="button" className="copilot-history__delete-all" disabled={busy} onClick={props.onDeleteAll}>
          Delete all local history
        </button>
      )}
      <details className="copilot-history__note">
        <summary>About local history</summary>
        <p>
          Deletion removes these transcripts from this workstation. It cannot delete what the Copilot service received.
        </p>
      </details>
    </>
  );
}

function CopilotEmpty() {
  return (
    <section className="copilot-empty">
      <span className="copilot-empty__mark" aria-hidden="true">
        C
      </span>
      <h3>Ask Copilot</h3>
      <p>Research the matter, clarify an issue, or test a legal position.</p>
      <p className="copilot-empty__label">Suggested legal workflows</p>
      <div className="copilot-empty__cards">
        {QUICK_PROMPTS.map((card) => (
          <button
            key={card.title}
            type="button"
            className="copilot-empty__card"
            onClick={() => dispatch('veyrun-copilot-fill-prompt', card.prompt)}
          >
            <strong>{card.title}</strong>
            <span>{card.subtitle}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

export function CopilotTranscript(props: {
  transcriptRef: RefObject<HTMLDivElement | null>;
  onScroll: () => void;
  empty: boolean;
  hidden: number;
  onLoadOlder: () => void;
  visible: readonly TranscriptItem[];
  newest: TranscriptItem | undefined;
  /** The card of an item that is not a chat turn. */
  renderCard: (item: TranscriptItem) => ReactNode;
  verifyCitations?: CitationVerifier;
  /** An answer is still arriving: its citations are checked once it is complete. */
  answering?: boolean;
}) {
  const { transcriptRef, onScroll, empty, hidden, onLoadOlder, visible, newest, renderCard } = props;
  const arriving = props.answering ? [...visible].reverse().find((item) => item.type === 'assistant') : undefined;
  return (
    <div className="copilot-transcript" ref={transcriptRef} onScroll={onScroll}>
      {empty ? (
        <CopilotEmpty />
      ) : (
        <>
          {hidden > 0 && (
            <div className="copilot-transcript__older">
              <button type="button" onClick={onLoadOlder}>
                Load {Math.min(VISIBLE_ITEMS, hidden)} older items
              </button>
              <p>{hidden} older items available.</p>
            </div>
          )}
          {visible.map((item) =>
            item.type === 'user' || item.type === 'assistant' ? (
              <Message
                key={item.id}
                item={item as ChatItem}
                newest={item === newest}
                verifyCitations={item === arriving ? undefined : props.verifyCitations}
              />
            ) : (
              renderCard(item)
            ),
          )}
        </>
      )}
      <div className="copilot-sr-only" aria-live="polite">
        {newest ? `New ${newest.type} item` : ''}
      </div>
    </div>
  );
}

export function CopilotComposer(props: {
  composerRef: RefObject<HTMLTextAreaElement | null>;
  text: string;
  enabled: boolean;
  canStop: boolean;
  onText: (text: string) => void;
  onSend: () => void;
  onStop: () => void;
}) {
  const { composerRef, text, enabled, canStop, onText, onSend, onStop } = props;
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey) return;
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    onSend();
  };
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    onSend();
  };
  return (
    <form className="copilot-composer" onSubmit={onSubmit}>
      <textarea
        ref={composerRef}
        aria-label="Message Copilot"
        placeholder="Ask Copilot about this matter..."
        rows={1}
        value={text}
        disabled={!enabled}
        onChange={(event) => onText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      {canStop ? (
        <button type="button" className="copilot-composer__send" aria-label="Stop generating answer" onClick={onStop}>
          Stop
        </button>
      ) : (
        <button
          type="submit"
          className="copilot-composer__send"
          aria-label="Send message"
          disabled={!enabled || text.trim() === ''}
        >
          <span aria-hidden="true">↑</span> Send
        </button>
      )}
    </form>
  );
}
