// The Copilot panel the shell docks in its right column (or shows as a drawer on narrow
// windows): the active matter's conversations, the transcript of the chosen one while its answer
// streams in, the composer, Stop, "Open in DraftPad" and a notice when a run ends. It speaks only
// to the Copilot port of the runtime context; every call names the active matter and principal.
// The conversations live in useCopilotConversation, the run in useCopilotRun, the transcript's
// scrolling in useCopilotTranscript and the parts it shows in CopilotPanelParts.
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

import { useActiveMatter, useRuntimeUI } from '../matter/MatterProvider';
import type { CopilotPort } from '../matter/runtime/copilotPort';
import {
  buildCopilotInspectorModel,
  usePublishInspectorViewModel,
  type InspectorViewModel,
} from '../contracts/inspectorViewModel';
import { useDialogFocusTrap } from '../ui/useDialogFocusTrap';
import { disabledText, isRunning } from './copilotTexts';
import { projectCopilotArtifacts, type CopilotArtifact } from '../../../lib/copilot/artifactProjection';
import { ContextPicker, InspectorSections, RunControls, TranscriptCard, statusLine } from './CopilotFullLayout';
import {
  CopilotComposer,
  CopilotHeader,
  CopilotHistory,
  CopilotTranscript,
  HISTORY_ROWS,
  WorkingCard,
} from './CopilotPanelParts';
import { PrepareTaskButtons } from './PrepareTaskButtons';
import { useCopilotConversation } from './useCopilotConversation';
import { LOCAL_MODEL_NOTE, readLocalModelSettings } from '../../../lib/copilot/localModel';
import { useAiFeatureSetting } from '../settings/useAiFeatureSetting';
import { cloudCallsAllowed } from '../../../lib/aiFeatureSetting';
import { verifyAnswerCitations } from '../../../lib/copilot/citationCheck';
import { getLegalRetriever } from '../../../lib/copilot/statuteRetrieval';
import type { CitationVerifier } from './CitationVerification';
import { useCopilotPanelEvents, type CopilotPanelRequest } from './useCopilotPanelEvents';
import { useCopilotRun } from './useCopilotRun';
import { useCopilotTranscript } from './useCopilotTranscript';
import './copilot.css';

export { DEEP_ANALYSIS_MS, HISTORY_ROWS } from './CopilotPanelParts';
export { POLL_MS } from './useCopilotRun';
export { VISIBLE_ITEMS } from './useCopilotTranscript';

// Below this panel width the full layout's history column becomes a drawer.
const HISTORY_COLUMN_MIN_PANEL = 760;

// Why a citation check asks only the matter: statute retrieval is a cloud service.
const RETRIEVAL_LOCAL_ONLY =
  "Statute retrieval is a cloud service and AI features are set to local only, so only this matter's citations were checked.";
const RETRIEVAL_LOCAL_MODEL =
  "Copilot runs on this computer, so statute retrieval (a cloud service) was not asked; only this matter's citations were checked.";

export interface CopilotWorkspaceProps {
  sidebar?: boolean;
  drawer?: boolean;
  request?: CopilotPanelRequest;
  onClose?: () => void;
  onOpenArtifact?: (artifact: unknown) => void;
  panelRef?: { current: HTMLElement | null };
  inspectorViewModel?: unknown;
  onExpand?: () => void;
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

  const aiSetting = useAiFeatureSetting().setting;
  // Read at each render: the choice lives in the page's storage and is changed in Settings.
  const runsLocally = aiSetting === 'local_only' || readLocalModelSettings().provider === 'local_model';
  const [text, setText] = useState('');
  const [historyOpen, setHistoryOpen] = useState(false);
  const [panelWidth, setPanelWidth] = useState<number | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const composerRef = useRef<HTMLTextAreaElement | null>(null);
  // Whether the transcript follows its end; a message sent brings it back there.
  const stick = useRef(true);

  const conversation = useCopilotConversation(
    { service, matterId, principal },
    {
      onFresh: () => setTimeout(() => composerRef.current?.focus(), 0),
      onSent: () => {
        setText('');
        stick.current = true;
      },
    },
  );
  const {
    conversations,
    active,
    activeId,
    setActive,
    error,
    busy,
    query,
    setQuery,
    contextDocuments,
    bundles,
    load,
    newConversation,
  } = conversation;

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

  // The inspector's summary of the Copilot's work, under its own view identifier.
  const ownModel = useMemo(
    () => (active ? buildCopilotInspectorModel(active, contextDocuments) : null),
    [active, contextDocuments],
  );
  usePublishInspectorViewModel('copilot', ownModel);

  // The full layout's history is a column while the panel is wide enough.
  useEffect(() => {
    const node = rootRef.current;
    if (sidebar || !node || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => setPanelWidth(entry.contentRect.width));
    observer.observe(node);
    return () => observer.disconnect();
  }, [sidebar, service]);

  const run = useCopilotRun(conversation, onOpenArtifact);

  // Each citation of an answer against the matter's own citations and, when the answer may
  // leave this computer, statute retrieval.
  const matterCitations = matter?.citations;
  const verifyCitations = useCallback<CitationVerifier>(
    (answer, signal, onProgress) => {
      const cloud = cloudCallsAllowed(aiSetting) && !runsLocally;
      return verifyAnswerCitations(answer, {
        matterCitations: matterCitations ?? [],
        retrieval: cloud ? getLegalRetriever() : null,
        retrievalUnavailable: aiSetting === 'local_only' ? RETRIEVAL_LOCAL_ONLY : RETRIEVAL_LOCAL_MODEL,
        signal,
        onProgress,
      });
    },
    [aiSetting, runsLocally, matterCitations],
  );

  useCopilotPanelEvents({
    request,
    conversations,
    setActive,
    focusComposer,
    fillComposer: (prompt) => {
      if (!composerEnabledRef.current) return;
      setText(prompt);
      requestAnimationFrame(() => composerRef.current?.focus());
    },
    newConversation,
  });

  const transcript = useCopilotTranscript(active, bundles, sidebar, stick);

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

  const startNew = () => {
    setHistoryOpen(false);
    void newConversation();
  };
  const header = (
    <CopilotHeader
      matterName={matterName}
      withService={!!service}
      historyOpen={historyOpen}
      onNewChat={startNew}
      onToggleHistory={() => setHistoryOpen((open) => !open)}
      onClose={() => onClose?.()}
      onExpand={sidebar ? props.onExpand : undefined}
      closeLabel={sidebar ? 'Close Copilot' : 'Close full Copilot'}
      note={service && runsLocally ? LOCAL_MODEL_NOTE : null}
    />
  );

  const panelProps = {
    ref: rootRef,
    className: `copilot-panel${drawer ? ' copilot-panel--drawer' : ''}`,
    'aria-label': 'Pelmiran Copilot side panel',
    tabIndex: -1,
    ...(drawer ? { role: 'dialog', 'aria-modal': true } : { role: 'complementary' }),
  } as const;

  const historyContent = (
    <CopilotHistory
      rows={deferredConversations.slice(0, HISTORY_ROWS)}
      matched={deferredConversations.length}
      anyConversation={conversations.length > 0}
      activeId={activeId}
      busy={busy}
      query={query}
      onQuery={setQuery}
      onSearch={() => void load(query)}
      onNewConversation={startNew}
      onChoose={(chosen) => {
        setActive(chosen);
        setHistoryOpen(false);
      }}
      onDelete={(conversationId) => void conversation.deleteOne(conversationId)}
      onDeleteAll={() => void conversation.deleteAll()}
      onClose={closeHistory}
    />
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

  const { deferredActive } = transcript;
  const historyColumn = !sidebar && (panelWidth === null || panelWidth >= HISTORY_COLUMN_MIN_PANEL);
  const artifacts: CopilotArtifact[] = !sidebar && active ? projectCopilotArtifacts(active, bundles) : [];
  const followUps: string[] = Array.isArray(active?.research?.followUps)
    ? active.research.followUps.filter(
        (entry: unknown): entry is string => typeof entry === 'string' && entry.trim() !== '',
      )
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
            onChange={(selections) => void run.operate('setContext', selections)}
          />
          <InspectorSections
            model={(props.inspectorViewModel as InspectorViewModel | undefined) ?? ownModel}
            artifacts={artifacts}
            onOpenArtifact={(artifact) => onOpenArtifact?.(artifact)}
          />
          <p className="copilot-status-line" role="status" aria-live="polite">
            {statusLine(active, run.transport)}
          </p>
        </>
      )}
      <CopilotTranscript
        transcriptRef={transcript.transcriptRef}
        onScroll={transcript.onScroll}
        empty={transcript.visible.length === 0 && transcript.hidden === 0}
        hidden={transcript.hidden}
        onLoadOlder={transcript.loadOlder}
        visible={transcript.visible}
        newest={transcript.newest}
        verifyCitations={verifyCitations}
        answering={isRunning(active?.status)}
        renderCard={(item) =>
          item.type === 'working' && sidebar ? (
            <WorkingCard key={`${item.id}`} conversation={deferredActive ?? {}} />
          ) : (
            <TranscriptCard
              key={item.id}
              item={item}
              conversation={deferredActive ?? {}}
              busy={busy}
              citationVerification={diagnostic.citationVerification}
              matterIntelligence={runtime.diagnostics.matterIntelligence}
              reviewedBundles={bundles.length}
              onAccept={() => void run.accept()}
              onDecline={() => void run.operate('declineProposal')}
            />
          )
        }
      />
      <CopilotComposer
        composerRef={composerRef}
        text={text}
        enabled={composerEnabled}
        canStop={!!active?.canCancel}
        onText={setText}
        onSend={() => void conversation.send(text)}
        onStop={() => void run.stop()}
      />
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
          <RunControls conversation={active} busy={busy} onAction={run.runControl} />
          <PrepareTaskButtons conversationId={activeId ?? ''} onOpen={(artifact) => onOpenArtifact?.(artifact)} />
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
          <div
            ref={historyRef}
            className="copilot-history__drawer"
            role="dialog"
            aria-modal="true"
            aria-labelledby="copilot-history-title"
            tabIndex={-1}
          >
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
