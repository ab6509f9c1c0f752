// The Copilot panel the shell docks in its right column (or shows as a drawer on narrow
// windows): the active matter's conversations, the transcript of the chosen one while its answer
// streams in, the composer, Stop, "Open in DraftPad" and a notice when a run ends. It speaks only
// to the Copilot port of the runtime context; every call names the active matter and principal.
import {
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
} from 'react';

import { publishActiveCopilotConversation } from '../../../lib/copilot/activeConversation';
import { copyToClipboard, sendNotification } from '../../../lib/desktopRuntime';
import { useActiveMatter, useRuntimeUI } from '../matter/MatterProvider';
import type { CopilotPort } from '../matter/runtime/copilotPort';
import { buildCopilotInspectorModel, usePublishInspectorViewModel } from '../shell/inspectorViewModel';
import { useDialogFocusTrap } from '../ui/useDialogFocusTrap';
import { CopilotMarkdown } from './CopilotCards';
import {
  chatItems,
  disabledText,
  errorText,
  hasDraftBar,
  isRunning,
  NOTIFYING_STATUSES,
  QUICK_PROMPTS,
  transcriptItems,
  type ChatItem,
} from './copilotTexts';
import { projectCopilotArtifacts, type CopilotArtifact } from '../../../lib/copilot/artifactProjection';
import { ContextPicker, InspectorSections, RunControls, TranscriptCard, statusLine, type RunAction, type Transport } from './CopilotFullLayout';
import type { InspectorViewModel } from '../shell/inspectorViewModel';
import './copilot.css';

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export const VISIBLE_ITEMS = 160;
export const HISTORY_ROWS = 200;
export const POLL_MS = 1400;
export const DEEP_ANALYSIS_MS = 8000;
const STICK_PX = 96;
// Below this panel width the full layout's history column becomes a drawer.
const HISTORY_COLUMN_MIN_PANEL = 760;

export interface CopilotWorkspaceProps {
  sidebar?: boolean;
  drawer?: boolean;
  request?: { conversationId: string | null; sequence: number };
  onClose?: () => void;
  onOpenArtifact?: (artifact: unknown) => void;
  panelRef?: { current: HTMLElement | null };
  inspectorViewModel?: unknown;
}

const isAbort = (error: unknown) => error instanceof Error && (error.name === 'AbortError' || error.message === 'aborted');

function randomToken() {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : String(Math.random());
}

function inTextField(target: EventTarget | null) {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName);
}

function shortTime(iso: string | undefined) {
  const date = iso ? new Date(iso) : null;
  if (!date || Number.isNaN(date.getTime())) return '';
  return date.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function localTime(iso: string | undefined) {
  const date = iso ? new Date(iso) : null;
  if (!date || Number.isNaN(date.getTime())) return '';
  return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

function dispatch(name: string, detail?: unknown) {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function WorkingCard({ conversation }: { conversation: Json }) {
  const [deep, setDeep] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setDeep(true), DEEP_ANALYSIS_MS);
    return () => clearTimeout(timer);
  }, []);
  const entries: Json[] = Array.isArray(conversation.progressPresentation) ? conversation.progressPresentation : [];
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

function Message({ item, newest }: { item: ChatItem; newest: boolean }) {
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
      {item.type === 'assistant' && hasDraftBar(item.content) && (
        <div className="copilot-draft-bar">
          <span className="copilot-draft-bar__badge">Court Pleading</span>
          <span className="copilot-draft-bar__hint">Draft proposals remain isolated from your active brief until confirmed.</span>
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

export default function CopilotWorkspace(props: CopilotWorkspaceProps) {
  const { sidebar = true, drawer = false, request, onClose, panelRef, onOpenArtifact } = props;
  const runtime = useRuntimeUI();
  const matter = useActiveMatter();
  const service: CopilotPort | null = runtime.copilot;
  const diagnostic = runtime.diagnostics.copilot;
  const principal = diagnostic.principalId ?? '';
  const matterId = (matter?.id as string | undefined) ?? null;
  const matterName = (matter?.name as string | undefined) || 'Copilot';

  const [conversations, setConversations] = useState<Json[]>([]);
  const [active, setActive] = useState<Json | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [text, setText] = useState('');
  const [query, setQuery] = useState('');
  const [historyOpen, setHistoryOpen] = useState(false);
  const [shown, setShown] = useState(VISIBLE_ITEMS);
  const [contextDocuments, setContextDocuments] = useState<Json[]>([]);
  const [bundles, setBundles] = useState<Json[]>([]);
  const [transport, setTransport] = useState<Transport>('idle');
  const [panelWidth, setPanelWidth] = useState<number | null>(null);

  const rootRef = useRef<HTMLDivElement | null>(null);
  const composerRef = useRef<HTMLTextAreaElement | null>(null);
  const transcriptRef = useRef<HTMLDivElement | null>(null);
  const busyToken = useRef<string | null>(null);
  const generation = useRef(0);
  const listing = useRef<{ counter: number; controller: AbortController | null }>({ counter: 0, controller: null });
  const stick = useRef(true);
  const scrollPositions = useRef(new Map<string, number>());
  const seenStatus = useRef(new Map<string, string>());
  const notified = useRef(new Set<string>());
  const olderAnchor = useRef<number | null>(null);

  const scope = useRef({ service, matterId, principal });
  scope.current = { service, matterId, principal };
  const activeRef = useRef(active);
  activeRef.current = active;

  const composerEnabled =
    !busy &&
    !isRunning(active?.status) &&
    !active?.proposalAccepted &&
    active?.status !== 'expired' &&
    active?.status !== 'reconciliation_required';
  const composerEnabledRef = useRef(composerEnabled);
  composerEnabledRef.current = composerEnabled;

  const focusComposer = useCallback(() => {
    if (composerEnabledRef.current && composerRef.current) composerRef.current.focus();
    else (rootRef.current ?? panelRef?.current)?.focus();
  }, [panelRef]);

  // A result applies only while the matter, principal and service are those it started with.
  const current = useCallback((started: number) => started === generation.current, []);

  // A snapshot of a conversation replaces it in the list and, when it is the shown one, the view.
  const apply = useCallback((conversation: Json) => {
    if (!conversation || typeof conversation.id !== 'string') return;
    setConversations((list) => list.map((entry) => (entry.id === conversation.id ? conversation : entry)));
    setActive((shownNow) => (shownNow && shownNow.id === conversation.id ? conversation : shownNow));
  }, []);

  const load = useCallback(
    async (search: string) => {
      const { service: port, matterId: id, principal: who } = scope.current;
      if (!port?.list || !id) return;
      listing.current.controller?.abort();
      const controller = new AbortController();
      const counter = ++listing.current.counter;
      listing.current.controller = controller;
      const started = generation.current;
      try {
        const found = (await port.list(id, who, search, { signal: controller.signal })) as Json[];
        if (controller.signal.aborted || counter !== listing.current.counter || !current(started)) return;
        const list = Array.isArray(found) ? found : [];
        setConversations(list);
        setActive((previous) => list.find((entry) => entry.id === previous?.id) ?? list[0] ?? null);
      } catch (failure) {
        if (controller.signal.aborted || isAbort(failure) || counter !== listing.current.counter) return;
        if (current(started)) setError(errorText(failure));
      }
    },
    [current],
  );

  // A new service, matter or principal starts from nothing.
  useEffect(() => {
    generation.current += 1;
    setConversations([]);
    setActive(null);
    setError(null);
    setQuery('');
    setContextDocuments([]);
    setBundles([]);
    busyToken.current = null;
    setBusy(false);
    void load('');
    // The listing running when the view leaves is the one to stop, not the one of this run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    return () => listing.current.controller?.abort();
  }, [service, matterId, principal, load]);

  useEffect(() => {
    publishActiveCopilotConversation(active);
  }, [active]);
  useEffect(() => () => publishActiveCopilotConversation(null), []);

  // The service's context documents and bundles follow the active conversation.
  const activeId = active?.id ?? null;
  useEffect(() => {
    const { service: port, matterId: id, principal: who } = scope.current;
    if (!port || !id || !activeId) return;
    const started = generation.current;
    const take = (set: (value: Json[]) => void) => (value: unknown) => {
      if (current(started)) set(Array.isArray(value) ? (value as Json[]) : []);
    };
    void port.listContextDocuments?.(id, who).then(take(setContextDocuments), () => undefined);
    void port.listMatterIntelligenceBundles?.(id, who).then(take(setBundles), () => undefined);
  }, [activeId, current]);

  // The inspector's summary of the Copilot's work, under its own view identifier.
  const ownModel = useMemo(() => (active ? buildCopilotInspectorModel(active, contextDocuments) : null), [active, contextDocuments]);
  usePublishInspectorViewModel('copilot', ownModel);

  // One action at a time, held by a random token.
  const runAction = useCallback(
    async (action: (port: CopilotPort, id: string, who: string) => Promise<void>) => {
      const { service: port, matterId: id, principal: who } = scope.current;
      if (!port || !id || busyToken.current) return false;
      const token = randomToken();
      busyToken.current = token;
      setBusy(true);
      const started = generation.current;
      try {
        await action(port, id, who);
        return true;
      } catch (failure) {
        if (current(started)) setError(errorText(failure));
        return false;
      } finally {
        if (busyToken.current === token) {
          busyToken.current = null;
          setBusy(false);
        }
      }
    },
    [current],
  );

  const toFront = useCallback((conversation: Json) => {
    setConversations((list) => [conversation, ...list.filter((entry) => entry.id !== conversation.id)]);
    setActive(conversation);
  }, []);

  const newConversation = useCallback(async () => {
    const shownNow = activeRef.current;
    const turns = Array.isArray(shownNow?.turns) ? shownNow.turns : [];
    if (shownNow && turns.length === 0 && (!shownNow.status || shownNow.status === 'ready')) {
      setTimeout(() => composerRef.current?.focus(), 0);
      return;
    }
    const started = generation.current;
    await runAction(async (port, id, who) => {
      if (!port.start) return;
      const created = (await port.start(id, who)) as Json;
      if (!current(started)) return;
      setError(null);
      toFront(created);
      setTimeout(() => composerRef.current?.focus(), 0);
    });
  }, [current, runAction, toFront]);

  const send = useCallback(async () => {
    const message = text.trim();
    if (message === '') return;
    const started = generation.current;
    await runAction(async (port, id, who) => {
      if (!port.submit) return;
      let target = activeRef.current;
      if (!target) {
        if (!port.start) return;
        target = (await port.start(id, who)) as Json;
        if (!current(started)) return;
        toFront(target);
      }
      const answered = (await port.submit(id, who, target.id, message)) as Json;
      if (!current(started)) return;
      setError(null);
      toFront(answered);
      setText('');
      stick.current = true;
    });
  }, [current, runAction, text, toFront]);

  const stop = useCallback(async () => {
    const target = activeRef.current;
    if (!target || !scope.current.service?.cancel) return;
    const { service: port, matterId: id, principal: who } = scope.current;
    if (!port?.cancel || !id) return;
    const started = generation.current;
    try {
      const stopped = (await port.cancel(id, who, target.id)) as Json;
      if (current(started)) apply(stopped);
    } catch (failure) {
      if (current(started)) setError(errorText(failure));
    }
  }, [apply, current]);

  const deleteOne = useCallback(
    async (conversationId: string) => {
      const ok = await runAction(async (port, id, who) => {
        await port.deleteConversation?.(id, who, conversationId);
      });
      if (ok) await load(query);
    },
    [load, query, runAction],
  );

  const deleteAll = useCallback(async () => {
    const ok = await runAction(async (port, id, who) => {
      await port.deleteAllHistory?.(id, who);
    });
    if (ok) await load(query);
  }, [load, query, runAction]);

  /** A service operation on the active conversation whose answer replaces it. */
  const operate = useCallback(
    async (name: 'pause' | 'resume' | 'retry' | 'advance' | 'declineProposal' | 'verifyCitations' | 'setContext', ...rest: unknown[]) => {
      const target = activeRef.current;
      if (!target) return;
      const started = generation.current;
      await runAction(async (port, id, who) => {
        const method = port[name];
        if (!method) return;
        const answer = (await method(id, who, target.id, ...rest)) as Json;
        if (current(started) && answer && typeof answer === 'object') {
          setError(null);
          apply(answer);
        }
      });
    },
    [apply, current, runAction],
  );

  const accept = useCallback(async () => {
    const target = activeRef.current;
    if (!target) return;
    const started = generation.current;
    await runAction(async (port, id, who) => {
      const method = port.acceptIntent ?? port.acceptProposal;
      if (!method) return;
      const answer = (await method(id, who, target.id)) as Json;
      if (!current(started) || !answer || typeof answer !== 'object') return;
      setError(null);
      apply(answer);
      // A task preparation opens in the artifact centre, where its inputs are confirmed.
      const preparation = projectCopilotArtifacts(answer, []).find((artifact) => artifact.type === 'agent_task_preparation');
      if (preparation) onOpenArtifact?.(preparation);
    });
  }, [apply, current, onOpenArtifact, runAction]);

  const runControl = useCallback(
    (action: RunAction) => {
      if (action === 'cancel') void stop();
      else void operate(action);
    },
    [operate, stop],
  );

  // The full layout's history is a column while the panel is wide enough.
  useEffect(() => {
    const node = rootRef.current;
    if (sidebar || !node || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => setPanelWidth(entry.contentRect.width));
    observer.observe(node);
    return () => observer.disconnect();
  }, [sidebar, service]);

  // Following a run: the snapshot sequence first, then polling `advance` while it still runs.
  const activeStatus = active?.status;
  useEffect(() => {
    const { service: port, matterId: id, principal: who } = scope.current;
    if (!port || !id || !activeId || !isRunning(activeStatus)) return;
    const started = generation.current;
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last: Json | null = activeRef.current;
    const live = () => !controller.signal.aborted && current(started);
    const poll = () => {
      if (!port.advance || !live()) return;
      setTransport('polling');
      timer = setTimeout(async () => {
        try {
          const next = (await port.advance!(id, who, activeId)) as Json;
          if (!live()) return;
          last = next;
          apply(next);
          if (isRunning(next?.status)) poll();
          else setTransport('idle');
        } catch (failure) {
          if (live()) {
            setTransport('disconnected');
            setError(errorText(failure));
          }
        }
      }, POLL_MS);
    };
    (async () => {
      if (!port.subscribe) return poll();
      setTransport('streaming');
      try {
        for await (const snapshot of port.subscribe(id, who, activeId, controller.signal)) {
          if (!live()) return;
          last = snapshot as Json;
          apply(last);
        }
        if (live() && isRunning(last?.status)) poll();
        else if (live()) setTransport('idle');
      } catch (failure) {
        if (!live() || isAbort(failure)) return;
        if (failure instanceof Error && failure.message === 'progress_stream_unavailable') poll();
        else setError(errorText(failure));
      }
    })();
    return () => {
      controller.abort();
      if (timer) clearTimeout(timer);
      setTransport('idle');
    };
    // A new run (the status leaving and re-entering running) follows afresh.
  }, [activeId, activeStatus, apply, current]);

  // A desktop notice when a run seen running here ends, once per conversation and status.
  useEffect(() => {
    if (!active) return;
    const status = String(active.status ?? '');
    const before = seenStatus.current.get(active.id);
    seenStatus.current.set(active.id, status);
    if (!before || !isRunning(before) || !NOTIFYING_STATUSES.has(status)) return;
    const key = `${active.id}\u0000${status}`;
    if (notified.current.has(key)) return;
    notified.current.add(key);
    void sendNotification('Copilot Runtime', `${active.title ?? ''}: ${active.stage ?? ''}`);
  }, [active]);

  // The shell's requests: a conversation to show, then focus.
  const requestSequence = request?.sequence ?? 0;
  const requestedId = request?.conversationId ?? null;
  const conversationsRef = useRef(conversations);
  conversationsRef.current = conversations;
  useEffect(() => {
    if (requestSequence <= 0) return;
    const found = requestedId ? conversationsRef.current.find((entry) => entry.id === requestedId) : undefined;
    if (found) setActive(found);
    const frame = requestAnimationFrame(() => focusComposer());
    return () => cancelAnimationFrame(frame);
  }, [requestSequence, requestedId, focusComposer]);

  // The page events.
  useEffect(() => {
    const onFocus = () => focusComposer();
    const onOpen = (event: Event) => {
      const id = (event as CustomEvent).detail;
      const found = conversationsRef.current.find((entry) => entry.id === id);
      if (found) setActive(found);
    };
    const onFill = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (typeof detail !== 'string' || !composerEnabledRef.current) return;
      setText(detail);
      requestAnimationFrame(() => composerRef.current?.focus());
    };
    window.addEventListener('veyrun-focus-copilot', onFocus);
    window.addEventListener('veyrun-open-copilot-conversation', onOpen);
    window.addEventListener('veyrun-copilot-fill-prompt', onFill);
    return () => {
      window.removeEventListener('veyrun-focus-copilot', onFocus);
      window.removeEventListener('veyrun-open-copilot-conversation', onOpen);
      window.removeEventListener('veyrun-copilot-fill-prompt', onFill);
    };
  }, [focusComposer]);

  const newRef = useRef(newConversation);
  newRef.current = newConversation;
  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.isComposing || inTextField(event.target)) return;
      if (!(event.ctrlKey || event.metaKey) || !event.shiftKey || event.key.toLowerCase() !== 'n') return;
      event.preventDefault();
      void newRef.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  // The transcript, newest 160 items first; each conversation keeps its own scroll position.
  const deferredActive = useDeferredValue(active);
  const items = useMemo(
    () => (sidebar ? chatItems(deferredActive) : transcriptItems(deferredActive, bundles)),
    [sidebar, deferredActive, bundles],
  );
  const hidden = Math.max(0, items.length - shown);
  const visible = hidden > 0 ? items.slice(hidden) : items;
  const newest = items[items.length - 1];

  useEffect(() => {
    setShown(VISIBLE_ITEMS);
    stick.current = true;
    const node = transcriptRef.current;
    if (node && activeId) {
      const remembered = scrollPositions.current.get(activeId);
      if (remembered !== undefined) {
        node.scrollTop = remembered;
        stick.current = node.scrollHeight - node.clientHeight - remembered <= STICK_PX;
      }
    }
  }, [activeId]);

  useLayoutEffect(() => {
    const node = transcriptRef.current;
    if (!node) return;
    if (olderAnchor.current !== null) {
      // Loading older items keeps what the reader sees where it was.
      node.scrollTop = node.scrollHeight - olderAnchor.current;
      olderAnchor.current = null;
    } else if (stick.current) {
      node.scrollTop = node.scrollHeight;
    }
  });

  const onScroll = () => {
    const node = transcriptRef.current;
    if (!node) return;
    stick.current = node.scrollHeight - node.clientHeight - node.scrollTop <= STICK_PX;
    if (activeId) scrollPositions.current.set(activeId, node.scrollTop);
  };

  const loadOlder = () => {
    const node = transcriptRef.current;
    if (node) olderAnchor.current = node.scrollHeight - node.scrollTop;
    setShown((count) => count + Math.min(VISIBLE_ITEMS, hidden));
  };

  const onComposerKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey) return;
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    void send();
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void send();
  };

  // The composer grows with its content.
  useLayoutEffect(() => {
    const node = composerRef.current;
    if (!node) return;
    node.style.height = 'auto';
    if (node.scrollHeight) node.style.height = `${Math.min(node.scrollHeight, 240)}px`;
  }, [text]);

  const closeHistory = useCallback(() => setHistoryOpen(false), []);
  const historyRef = useDialogFocusTrap<HTMLDivElement>(historyOpen, closeHistory);
  const deferredConversations = useDeferredValue(conversations);
  const rows = deferredConversations.slice(0, HISTORY_ROWS);

  const header = (
    <header className="copilot-panel__header">
      <span className="copilot-panel__mark" aria-hidden="true">
        C
      </span>
      <div className="copilot-panel__titles">
        <h2 className="copilot-panel__title">Copilot</h2>
        <p className="copilot-panel__matter">{matterName}</p>
      </div>
      {service && (
        <>
          <button
            type="button"
            className="copilot-icon-button"
            aria-label="Start new chat"
            title="Start new chat (Ctrl+Shift+N)"
            onClick={() => {
              setHistoryOpen(false);
              void newConversation();
            }}
          >
            +
          </button>
          <button
            type="button"
            className="copilot-icon-button"
            aria-label="Conversation history"
            aria-expanded={historyOpen}
            onClick={() => setHistoryOpen((open) => !open)}
          >
            ☰
          </button>
        </>
      )}
      <button type="button" className="copilot-icon-button" aria-label="Close Copilot" onClick={() => onClose?.()}>
        ×
      </button>
    </header>
  );

  const panelProps = {
    ref: rootRef,
    className: `copilot-panel${drawer ? ' copilot-panel--drawer' : ''}`,
    'aria-label': 'Veyrun Copilot secondary sidebar',
    tabIndex: -1,
    ...(drawer ? { role: 'dialog', 'aria-modal': true } : { role: 'complementary' }),
  } as const;

  const historyContent = (
    <>
            <header className="copilot-history__header">
              <div>
                <p className="copilot-history__eyebrow">Local workspace</p>
                <h3 id="copilot-history-title">History</h3>
              </div>
              <button type="button" className="copilot-icon-button" aria-label="Close conversation history" onClick={closeHistory}>
                ×
              </button>
            </header>
            <button
              type="button"
              className="copilot-history__new"
              disabled={busy}
              onClick={() => {
                setHistoryOpen(false);
                void newConversation();
              }}
            >
              <span aria-hidden="true">+</span> New conversation
            </button>
            <form
              role="search"
              aria-label="Search local conversations"
              onSubmit={(event) => {
                event.preventDefault();
                void load(query);
              }}
            >
              <input type="search" aria-label="Search local conversations" placeholder="Search conversations..." value={query} onChange={(event) => setQuery(event.target.value)} />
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
                        onClick={() => {
                          setActive(conversation);
                          setHistoryOpen(false);
                        }}
                      >
                        <span>{title || 'Untitled conversation'}</span>
                        <time dateTime={conversation.updatedAt}>{shortTime(conversation.updatedAt)}</time>
                      </button>
                      <button type="button" className="copilot-icon-button" aria-label={`Delete ${title || 'conversation'}`} disabled={busy} onClick={() => void deleteOne(conversation.id)}>
                        ×
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
            {deferredConversations.length > HISTORY_ROWS && (
              <p>Showing the {HISTORY_ROWS} most recent matches. Refine search to find older conversations.</p>
            )}
            {conversations.length > 0 && (
              <button type="button" className="copilot-history__delete-all" disabled={busy} onClick={() => void deleteAll()}>
                Delete all local history
              </button>
            )}
            <details className="copilot-history__note">
              <summary>About local history</summary>
              <p>Deletion removes these transcripts from this workstation. It cannot delete what the Copilot service received.</p>
            </details>
    </>
  );

  if (!service) {
    return (
      <div {...panelProps}>
        {header}
        <section className="copilot-disabled">
          <h3>Copilot is safely disabled</h3>
          <p>{disabledText(diagnostic.disabledReason)}</p>
          <p>No request or matter content has left this workstation.</p>
        </section>
      </div>
    );
  }

  const canStop = !!active?.canCancel;
  const historyColumn = !sidebar && (panelWidth === null || panelWidth >= HISTORY_COLUMN_MIN_PANEL);
  const artifacts: CopilotArtifact[] = !sidebar && active ? projectCopilotArtifacts(active, bundles) : [];
  const followUps: string[] = Array.isArray(active?.research?.followUps)
    ? active.research.followUps.filter((entry: unknown): entry is string => typeof entry === 'string' && entry.trim() !== '')
    : [];

  const body = (
    <>
      {header}
      {error && (
        <div className="copilot-panel__error" role="alert">
          {error}
        </div>
      )}
      {!sidebar && (
        <>
          <ContextPicker
            documents={contextDocuments}
            selections={Array.isArray(active?.contextSelections) ? active.contextSelections : []}
            bundles={bundles}
            locked={!active || !!active.canCancel || !!active.proposal}
            onChange={(selections) => void operate('setContext', selections)}
          />
          <InspectorSections model={(props.inspectorViewModel as InspectorViewModel | undefined) ?? ownModel} artifacts={artifacts} onOpenArtifact={(artifact) => onOpenArtifact?.(artifact)} />
          <p className="copilot-status-line" role="status" aria-live="polite">
            {statusLine(active, transport)}
          </p>
        </>
      )}
      <div className="copilot-transcript" ref={transcriptRef} onScroll={onScroll}>
        {items.length === 0 ? (
          <section className="copilot-empty">
            <span className="copilot-empty__mark" aria-hidden="true">
              C
            </span>
            <h3>Ask Copilot</h3>
            <p>Research the matter, clarify an issue, or test a legal position.</p>
            <p className="copilot-empty__label">Suggested legal workflows</p>
            <div className="copilot-empty__cards">
              {QUICK_PROMPTS.map((card) => (
                <button key={card.title} type="button" className="copilot-empty__card" onClick={() => dispatch('veyrun-copilot-fill-prompt', card.prompt)}>
                  <strong>{card.title}</strong>
                  <span>{card.subtitle}</span>
                </button>
              ))}
            </div>
          </section>
        ) : (
          <>
            {hidden > 0 && (
              <div className="copilot-transcript__older">
                <button type="button" onClick={loadOlder}>
                  Load {Math.min(VISIBLE_ITEMS, hidden)} older items
                </button>
                <p>{hidden} older items available.</p>
              </div>
            )}
            {visible.map((item) =>
              item.type === 'working' && sidebar ? (
                <WorkingCard key={`${item.id}`} conversation={deferredActive ?? {}} />
              ) : item.type === 'user' || item.type === 'assistant' ? (
                <Message key={item.id} item={item as ChatItem} newest={item === newest} />
              ) : (
                <TranscriptCard
                  key={item.id}
                  item={item}
                  conversation={deferredActive ?? {}}
                  busy={busy}
                  citationVerification={diagnostic.citationVerification}
                  matterIntelligence={runtime.diagnostics.matterIntelligence}
                  reviewedBundles={bundles.length}
                  onAccept={() => void accept()}
                  onDecline={() => void operate('declineProposal')}
                />
              ),
            )}
          </>
        )}
        <div className="copilot-sr-only" aria-live="polite">
          {newest ? `New ${newest.type} item` : ''}
        </div>
      </div>
      <form className="copilot-composer" onSubmit={onSubmit}>
        <textarea
          ref={composerRef}
          aria-label="Message Copilot"
          placeholder="Ask Copilot about this matter..."
          rows={1}
          value={text}
          disabled={!composerEnabled}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onComposerKey}
        />
        {canStop ? (
          <button type="button" className="copilot-composer__send" aria-label="Stop generating answer" onClick={() => void stop()}>
            Stop
          </button>
        ) : (
          <button type="submit" className="copilot-composer__send" aria-label="Send message" disabled={!composerEnabled || text.trim() === ''}>
            <span aria-hidden="true">↑</span> Send
          </button>
        )}
      </form>
      {!sidebar && (
        <div className="copilot-composer__extras">
          {followUps.length > 0 && (
            <div className="copilot-follow-ups" aria-label="Follow-up suggestions" role="group">
              {followUps.map((suggestion) => (
                <button key={suggestion} type="button" disabled={!composerEnabled} onClick={() => setText(suggestion)}>
                  {suggestion}
                </button>
              ))}
            </div>
          )}
          <RunControls conversation={active} busy={busy} onAction={runControl} />
          <p className="copilot-key-hint">
            <kbd>Enter</kbd> send · <kbd>Shift+Enter</kbd> newline
          </p>
        </div>
      )}
    </>
  );
  const historyDrawer = (
    <>
      {historyOpen && !historyColumn && (
        <div className="copilot-history">
          <div className="copilot-history__backdrop" aria-hidden="true" onPointerDown={closeHistory} />
          <div ref={historyRef} className="copilot-history__drawer" role="dialog" aria-modal="true" aria-labelledby="copilot-history-title" tabIndex={-1}>
            {historyContent}
          </div>
        </div>
      )}
    </>
  );

  if (sidebar) {
    return (
      <div {...panelProps}>
        {body}
        {historyDrawer}
      </div>
    );
  }
  return (
    <div {...panelProps} className={`${panelProps.className} copilot-panel--full`}>
      {historyColumn && (
        <aside className="copilot-history-column" aria-label="Conversation history">
          {historyContent}
        </aside>
      )}
      <div className="copilot-panel__main">{body}</div>
      {historyDrawer}
    </div>
  );
}
