// The Copilot service over the maker's legal-query agent. It keeps each matter's conversations
// in its conversation store (the workspace's encrypted database inside the host, memory
// elsewhere; never with excerpt text), sends each turn with the matter's excerpts to the agent, and turns the agent's event
// stream into conversation snapshots on the run's channel. It routes drafting requests (a plan,
// the chosen option, missing details) and hands finished drafts to the drafting pad.
//
// One outside route per turn, chosen before anything leaves: the agent when this build has its
// endpoint and the credential yields a token; otherwise the fallback run (the user's own
// providers). A failed agent turn reaches the fallback marked as such, so it is never re-sent
// to another provider. A key command is answered by the fallback's key step alone and is only
// ever stored masked.

import { desktopFetch, readProviderKey } from '../desktopBridge';
import { currentAiFeatureSetting, type AiFeatureSetting } from '../aiFeatureSetting';
import { memoryConversationStore, type ConversationStore, type StoredConversation } from '../pageMemory';
import { AgentRunError, applyAgentEvent, interruptedAnswer } from './agentEvents';
import { BoundedCallError, MiB, isAbortError, readBodyBounded, startBoundedCall, type FetchLike } from './boundedHttp';
import {
  newConversation,
  turnId,
  type ContextSelection,
  type CopilotConversation,
  type CopilotTurn,
  type DraftCandidate,
  type DraftOption,
  type ExcerptRecord,
  type RequestedMode,
} from './conversation';
import {
  NEW_CONVERSATION_TITLE,
  PLANNING_REQUEST_TEXT,
  deriveConversationTitle,
  directDocumentRequest,
  draftingMatterSheet,
  draftingRequestText,
  insistsDespiteRisk,
  isDraftingRequest,
  isOptionsQuestion,
  matchDraftOption,
  needsInformationAnswer,
  notRecommendedAnswer,
} from './draftRouting';
import { createEventStreamReader } from './eventStream';
import type { EligibleDocument } from './excerptProvider';
import { simulateLocalAgentRun, type FallbackClient } from './localAgent';
import {
  LOCAL_MODEL_KEY_PROVIDER,
  isAllowedLocalModelUrl,
  localChatCompletionsUrl,
  readLocalModelSettings,
  type LocalModelSettings,
} from './localModel';
import { ModelCallError, streamLocalModel } from './modelProviders';
import { buildEvidenceVault } from './evidenceVault';
import { COPILOT_SYSTEM_PROMPT } from './systemPrompt';
import { parseProviderKeyCommand } from './providerKeys';
import { createSnapshotChannel, type SnapshotChannel } from './snapshotChannel';

export const MAX_CONVERSATIONS = 24;
export const MAX_MESSAGE_CHARS = 16_384;
export const MAX_RECENT_TURNS = 16;
export const PERSIST_INTERVAL_MS = 500;
export const AGENT_HEADER_TIMEOUT_MS = 30_000;
export const AGENT_IDLE_TIMEOUT_MS = 60_000;
export const AGENT_MAX_STREAM_BYTES = 8 * MiB;
export const OPEN_DRAFT_EVENT = 'veyrun-open-generated-draft';

/** A failure of a client operation; `message` is the code. */
export class CopilotClientError extends Error {
  constructor(readonly code: string) {
    super(code);
    this.name = 'CopilotClientError';
  }
}

export interface CopilotContextProvider {
  listEligible(matterId: string): Promise<EligibleDocument[]>;
  loadExcerpts(matterId: string, documentVersionIds?: readonly string[]): Promise<ExcerptRecord[]>;
}

export interface LegalQueryClientOptions {
  /** The agent's endpoint; empty: this build has no agent. */
  endpoint: string;
  credential?: () => Promise<string | null | undefined>;
  fetch?: FetchLike;
  now?: () => string;
  nowMs?: () => number;
  contextProvider?: CopilotContextProvider;
  openDraft?: (candidate: DraftCandidate) => void;
  /** Where the conversations are kept; memory for this run when none is given. */
  store?: ConversationStore;
  /** What the fallback run uses besides this client (keychain, settings, retriever, fetch). */
  fallback?: Partial<Pick<FallbackClient, 'fetch' | 'keyStore' | 'settings' | 'retriever'>>;
  uuid?: () => string;
  /** The lawyer's AI setting, read at each run: "local_only" lets nothing leave this computer. */
  aiSetting?: () => AiFeatureSetting;
  /** The Copilot's provider choice and the local model server, read at each run. */
  localModel?: () => LocalModelSettings;
  /** The local server's optional key, from the keychain. */
  readLocalModelKey?: () => Promise<string | null>;
}

export const LOCAL_ONLY_SETUP_TEXT = [
  '### Local model required',
  '',
  'AI features are set to **local only**, so Copilot sends nothing to any cloud service.',
  '',
  'Choose **Local model (OpenAI-compatible)** in Copilot settings, with the address and model name of the model server running on this computer.',
].join('\n');

async function keychainLocalModelKey(): Promise<string | null> {
  const answer = await readProviderKey(LOCAL_MODEL_KEY_PROVIDER);
  const key = answer.ok && typeof answer.data === 'string' ? answer.data.trim() : '';
  return key || null;
}

interface RunRecord {
  runId: string;
  controller: AbortController;
  channel: SnapshotChannel<CopilotConversation>;
}

interface RunPlan {
  /** Names the run in its log lines: sendMessage, startPlanning or startDraft. */
  name: 'sendMessage' | 'startPlanning' | 'startDraft';
  mode: RequestedMode;
  operation?: 'recommend' | 'create';
  rawUserText: string;
  option?: DraftOption;
}

const TERMINAL = new Set(['completed', 'failed', 'cancelled', 'ready']);

function defaultOpenDraft(candidate: DraftCandidate) {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(OPEN_DRAFT_EVENT, { detail: candidate }));
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** An eligible document as the conversation's context selection. */
function contextSelection(d: EligibleDocument): ContextSelection {
  return {
    documentId: d.documentId,
    documentVersionId: d.documentVersionId,
    documentName: d.name,
    versionNumber: 1,
    pageCount: d.pageCount ?? 1,
    sourceHash: d.sourceHash,
  };
}

/** The eligibility binding of usable documents: version and source hash, sorted. */
function eligibilityBinding(documents: readonly EligibleDocument[]): string {
  return documents
    .map((d) => `${d.documentVersionId}:${d.sourceHash || 'unknown'}`)
    .sort()
    .join('|');
}

export class LegalQueryClient {
  private endpoint: string;
  private credential: () => Promise<string | null | undefined>;
  private contextProvider?: CopilotContextProvider;
  private readonly fetchImpl: FetchLike;
  private readonly store: ConversationStore;
  private readonly lists = new Map<string, CopilotConversation[]>();
  private readonly loading = new Map<string, Promise<void>>();
  // The conversations changed since their last write, per matter.
  private readonly dirty = new Map<string, Set<string>>();
  // The store's writes, one after another in the order they were made.
  private writes: Promise<void> = Promise.resolve();
  private readonly runs = new Map<string, RunRecord>();
  private readonly latestRun = new Map<string, string>();
  private readonly pendingWrites = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly options: LegalQueryClientOptions) {
    this.endpoint = options.endpoint.trim();
    this.credential = options.credential ?? (async () => '');
    this.contextProvider = options.contextProvider;
    this.fetchImpl = options.fetch ?? desktopFetch;
    this.store = options.store ?? memoryConversationStore();
    if (typeof window !== 'undefined') window.addEventListener('pagehide', () => this.flushAll());
  }

  updateCredential(credential: () => Promise<string | null | undefined>) {
    this.credential = credential;
  }

  updateContextProvider(provider: CopilotContextProvider | undefined) {
    this.contextProvider = provider;
  }

  private now() {
    return this.options.now?.() ?? new Date().toISOString();
  }

  private uuid() {
    return this.options.uuid?.() ?? crypto.randomUUID();
  }

  // ---- storage

  /** Reads the matter's conversations from the store once; every operation waits for it. */
  private loaded(matterId: string): Promise<void> {
    if (this.lists.has(matterId)) return Promise.resolve();
    let pending = this.loading.get(matterId);
    if (!pending) {
      pending = this.store
        .load(matterId)
        .then(
          (records) => this.readList(matterId, records),
          (error) => {
            console.warn('[Copilot] Failed to read conversation history:', errorText(error));
            return [];
          },
        )
        .then((list) => {
          if (!this.lists.has(matterId)) this.lists.set(matterId, list);
        })
        .finally(() => this.loading.delete(matterId));
      this.loading.set(matterId, pending);
    }
    return pending;
  }

  private readList(matterId: string, records: readonly StoredConversation[]): CopilotConversation[] {
    const list: CopilotConversation[] = [];
    for (const stored of records) {
      if (typeof stored !== 'object' || stored === null || typeof stored.id !== 'string') continue;
      const base = newConversation(stored.id, matterId, this.now());
      const draftContext = (typeof stored.draftContext === 'object' && stored.draftContext) || {};
      const read: CopilotConversation = {
        ...base,
        ...(stored as Partial<CopilotConversation>),
        matterId,
        draftContext: { ...base.draftContext, ...draftContext, excerpts: [] },
      };
      // Stored mid-run (the application closed): read back as interrupted, not as running.
      list.push(interruptedAnswer(read, read.updatedAt));
    }
    return list.slice(0, MAX_CONVERSATIONS);
  }

  private listOf(matterId: string): CopilotConversation[] {
    let list = this.lists.get(matterId);
    if (!list) {
      list = [];
      this.lists.set(matterId, list);
    }
    return list;
  }

  private enqueue(operation: () => Promise<void>) {
    this.writes = this.writes.then(operation).catch((error) => {
      console.warn('[Copilot] Failed to persist conversation history:', errorText(error));
    });
  }

  /** Resolves once every write made so far has reached the store. */
  whenSaved(): Promise<void> {
    return this.writes;
  }

  private write(matterId: string) {
    const timer = this.pendingWrites.get(matterId);
    if (timer !== undefined) clearTimeout(timer);
    this.pendingWrites.delete(matterId);
    const changed = this.dirty.get(matterId);
    this.dirty.delete(matterId);
    if (!changed) return;
    // Excerpt text is never stored: only which versions the context holds.
    for (const c of this.lists.get(matterId) ?? []) {
      if (!changed.has(c.id)) continue;
      const stored: StoredConversation = {
        ...c,
        draftContext: {
          documentVersionIds: c.draftContext.documentVersionIds,
          binding: c.draftContext.binding,
          ...(c.draftContext.chosen ? { chosen: true } : {}),
        },
      };
      this.enqueue(() => this.store.save(matterId, stored));
    }
  }

  /** Writes now, or (during a run) at most once every 500 ms. */
  private persist(matterId: string, now = true) {
    if (now) {
      this.write(matterId);
      return;
    }
    if (this.pendingWrites.has(matterId)) return;
    this.pendingWrites.set(
      matterId,
      setTimeout(() => this.write(matterId), PERSIST_INTERVAL_MS),
    );
  }

  private flushAll() {
    for (const matterId of [...this.pendingWrites.keys()]) this.write(matterId);
  }

  private replace(conversation: CopilotConversation, matterId: string, now = true) {
    const changed = this.dirty.get(matterId) ?? new Set<string>();
    changed.add(conversation.id);
    this.dirty.set(matterId, changed);
    const list = this.listOf(matterId).filter((c) => c.id !== conversation.id);
    list.unshift(conversation);
    this.lists.set(matterId, list.slice(0, MAX_CONVERSATIONS));
    this.persist(matterId, now);
  }

  private find(matterId: string, conversationId: string): CopilotConversation {
    // Only the given matter's list: a conversation of another matter is never taken over.
    const found = this.listOf(matterId).find((c) => c.id === conversationId);
    if (!found) throw new CopilotClientError('copilot_conversation_not_found');
    return found;
  }

  private static authorize(matterId: string) {
    if (!matterId) throw new CopilotClientError('copilot_unauthorized');
  }

  // ---- operations

  async list(matterId: string, _principalId: string, query = ''): Promise<CopilotConversation[]> {
    LegalQueryClient.authorize(matterId);
    await this.loaded(matterId);
    const q = query.trim().toLowerCase();
    const list = this.listOf(matterId);
    if (q === '') return list;
    return list.filter(
      (c) => c.title.toLowerCase().includes(q) || c.turns.some((t) => t.content.toLowerCase().includes(q)),
    );
  }

  async start(matterId: string, _principalId: string): Promise<CopilotConversation> {
    LegalQueryClient.authorize(matterId);
    await this.loaded(matterId);
    let selections: ContextSelection[] = [];
    let excerpts: ExcerptRecord[] = [];
    let ids: string[] = [];
    let usable: EligibleDocument[] = [];
    try {
      usable = (await this.contextProvider?.listEligible(matterId))?.filter((d) => d.usable !== false) ?? [];
      ids = usable.map((d) => d.documentVersionId);
      selections = usable.map(contextSelection);
      if (ids.length > 0) excerpts = (await this.contextProvider?.loadExcerpts(matterId, ids)) ?? [];
    } catch (error) {
      console.warn('Failed to initialize context in start:', errorText(error));
    }
    const conversation: CopilotConversation = {
      ...newConversation(this.uuid(), matterId, this.now()),
      title: NEW_CONVERSATION_TITLE,
      contextSelections: selections,
      draftContext: { documentVersionIds: ids, excerpts, binding: eligibilityBinding(usable) },
    };
    this.replace(conversation, matterId);
    return conversation;
  }

  async advance(matterId: string, _principalId: string, conversationId: string) {
    LegalQueryClient.authorize(matterId);
    await this.loaded(matterId);
    return this.find(matterId, conversationId);
  }

  async pause(matterId: string): Promise<never> {
    LegalQueryClient.authorize(matterId);
    throw new CopilotClientError('progress_stream_unavailable');
  }

  async resume(matterId: string): Promise<never> {
    return this.pause(matterId);
  }

  async listMatterIntelligenceBundles(matterId: string): Promise<unknown[]> {
    LegalQueryClient.authorize(matterId);
    return [];
  }

  async listContextDocuments(matterId: string, _principalId: string) {
    LegalQueryClient.authorize(matterId);
    try {
      const documents = (await this.contextProvider?.listEligible(matterId)) ?? [];
      return documents.map((d) => ({ ...contextSelection(d), usable: d.usable, statusLabel: d.statusLabel }));
    } catch {
      return [];
    }
  }

  async setContext(matterId: string, _principalId: string, conversationId: string, selections: unknown[]) {
    LegalQueryClient.authorize(matterId);
    await this.loaded(matterId);
    const conversation = this.find(matterId, conversationId);
    const ids = selections.map((s) => {
      const record = (typeof s === 'object' && s !== null ? s : {}) as { documentVersionId?: unknown; id?: unknown };
      return String(record.documentVersionId ?? record.id ?? s);
    });
    let excerpts: ExcerptRecord[] = [];
    // An empty choice loads nothing: asked for no identifier, the provider would give the first
    // eligible documents.
    if (ids.length > 0) {
      try {
        excerpts = (await this.contextProvider?.loadExcerpts(matterId, ids)) ?? [];
      } catch (error) {
        console.warn('Failed to load excerpts for selections:', errorText(error));
      }
    }
    const next: CopilotConversation = {
      ...conversation,
      contextSelections: selections as ContextSelection[],
      draftContext: { documentVersionIds: ids, excerpts, binding: ids.join(','), chosen: true },
      updatedAt: this.now(),
    };
    this.replace(next, matterId);
    return next;
  }

  async deleteConversation(matterId: string, _principalId: string, conversationId: string) {
    LegalQueryClient.authorize(matterId);
    await this.loaded(matterId);
    const list = this.listOf(matterId);
    if (list.find((c) => c.id === conversationId)?.status === 'cloud_running') {
      throw new CopilotClientError('copilot_run_already_active');
    }
    this.lists.set(
      matterId,
      list.filter((c) => c.id !== conversationId),
    );
    this.dirty.get(matterId)?.delete(conversationId);
    this.enqueue(() => this.store.remove(matterId, conversationId));
  }

  async deleteAllHistory(matterId: string, _principalId: string) {
    LegalQueryClient.authorize(matterId);
    await this.loaded(matterId);
    if (this.listOf(matterId).some((c) => c.status === 'cloud_running')) {
      throw new CopilotClientError('copilot_active_conversation_delete_forbidden');
    }
    this.lists.set(matterId, []);
    const timer = this.pendingWrites.get(matterId);
    if (timer !== undefined) clearTimeout(timer);
    this.pendingWrites.delete(matterId);
    this.dirty.delete(matterId);
    this.enqueue(() => this.store.remove(matterId));
  }

  /** The snapshots of the conversation's current run; empty when it has none. */
  subscribe(matterId: string, _principalId: string, conversationId: string, signal?: AbortSignal) {
    LegalQueryClient.authorize(matterId);
    const run = this.runs.get(conversationId);
    return (run?.channel ?? finishedChannel()).subscribe(signal);
  }

  async cancel(matterId: string, _principalId: string, conversationId: string) {
    LegalQueryClient.authorize(matterId);
    await this.loaded(matterId);
    const conversation = this.find(matterId, conversationId);
    const run = this.runs.get(conversationId);
    run?.controller.abort();
    this.latestRun.set(conversationId, this.uuid());
    const turns = conversation.turns.slice();
    const last = turns[turns.length - 1];
    if (last && last.role === 'copilot' && last.content === '') turns.pop();
    const stopped: CopilotConversation = {
      ...conversation,
      turns,
      status: 'ready',
      stage: 'Stopped',
      canCancel: false,
      progressPresentation: [],
      updatedAt: this.now(),
    };
    this.replace(stopped, matterId);
    run?.channel.publish(stopped);
    run?.channel.finish();
    this.runs.delete(conversationId);
    return stopped;
  }

  // ---- submitting

  async submit(matterId: string, _principalId: string, conversationId: string, message: string) {
    LegalQueryClient.authorize(matterId);
    const text = (message ?? '').trim();
    if (text === '') throw new CopilotClientError('copilot_empty_message');
    if (text.length > MAX_MESSAGE_CHARS) throw new CopilotClientError('copilot_message_too_large');
    await this.loaded(matterId);
    let conversation = this.find(matterId, conversationId);
    if (!TERMINAL.has(conversation.status)) throw new CopilotClientError('copilot_run_already_active');

    // A key command goes nowhere but the keychain, and is stored only masked.
    const keyCommand = parseProviderKeyCommand(text);
    if (keyCommand) {
      const masked = this.withExchange(conversation, keyCommand.maskedText, 'Saving key', 'standard');
      this.replace(masked, matterId);
      const raw = {
        ...masked,
        turns: masked.turns.map((t, i) => (i === masked.turns.length - 2 ? { ...t, content: text } : t)),
      };
      this.beginRun(raw, matterId, { name: 'sendMessage', mode: 'standard', rawUserText: text }, { agent: false });
      return masked;
    }

    conversation = await this.refreshContext(conversation, matterId);

    if (conversation.pendingDraftOption) {
      const option = conversation.pendingDraftOption;
      return this.startDraft(
        { ...conversation, pendingDraftOption: null, pendingDraftDetails: text },
        matterId,
        text,
        option,
      );
    }

    const options = conversation.draftOptions?.options ?? [];
    const chosen = options.length > 0 ? matchDraftOption(text, options) : null;
    if (chosen) {
      if (chosen.readiness === 'not_recommended' && !insistsDespiteRisk(text, chosen)) {
        return this.answerLocally(conversation, matterId, text, notRecommendedAnswer(chosen));
      }
      if (chosen.readiness === 'needs_information' && chosen.missingInformation.length > 0) {
        return this.answerLocally(conversation, matterId, text, needsInformationAnswer(chosen), {
          pendingDraftOption: chosen,
          stage: 'Waiting for details',
        });
      }
      return this.startDraft(conversation, matterId, text, chosen);
    }

    if (isDraftingRequest(text) && conversation.draftContext.excerpts.length > 0) {
      const direct = directDocumentRequest(text);
      if (direct) return this.startDraft(conversation, matterId, text, direct);
      const planning = this.withExchange(conversation, text, 'Reviewing matter files', 'document_planning');
      this.replace(planning, matterId);
      this.beginRun(planning, matterId, {
        name: 'startPlanning',
        mode: 'document_planning',
        operation: 'recommend',
        rawUserText: PLANNING_REQUEST_TEXT,
      });
      return planning;
    }

    const askingAboutOptions = options.length > 0 && !conversation.selectedDraftOption && isOptionsQuestion(text);
    const base = askingAboutOptions ? conversation : { ...conversation, draftOptions: null };
    const next = this.withExchange(base, text, 'Reviewing your request', 'standard');
    this.replace(next, matterId);
    this.beginRun(
      next,
      matterId,
      askingAboutOptions
        ? { name: 'sendMessage', mode: 'document_planning', operation: 'recommend', rawUserText: text }
        : { name: 'sendMessage', mode: 'standard', rawUserText: text },
    );
    return next;
  }

  /** The user turn and an empty Copilot turn; the run is about to start. */
  private withExchange(
    conversation: CopilotConversation,
    text: string,
    stage: string,
    _mode: RequestedMode,
    title?: string,
  ) {
    const users = conversation.turns.filter((t) => t.role === 'user').length;
    const copilots = conversation.turns.filter((t) => t.role === 'copilot').length;
    const turns: CopilotTurn[] = [
      ...conversation.turns,
      { id: turnId(conversation.id, 'user', users + 1), role: 'user', content: text },
      { id: turnId(conversation.id, 'copilot', copilots + 1), role: 'copilot', content: '' },
    ];
    const untitled = conversation.title === '' || conversation.title.startsWith(NEW_CONVERSATION_TITLE);
    return {
      ...conversation,
      turns,
      title: untitled ? (title ?? deriveConversationTitle(text)) : conversation.title,
      status: 'cloud_running' as const,
      stage,
      canCancel: true,
      progressPresentation: [],
      updatedAt: this.now(),
    };
  }

  private answerLocally(
    conversation: CopilotConversation,
    matterId: string,
    text: string,
    answer: string,
    extra: Partial<CopilotConversation> = {},
  ) {
    const exchange = this.withExchange(conversation, text, 'Completed', 'standard');
    const turns = exchange.turns.slice();
    turns[turns.length - 1] = { ...turns[turns.length - 1], content: answer };
    const next: CopilotConversation = {
      ...exchange,
      turns,
      status: 'completed',
      stage: 'Completed',
      canCancel: false,
      ...extra,
    };
    this.replace(next, matterId);
    return next;
  }

  private startDraft(conversation: CopilotConversation, matterId: string, text: string, option: DraftOption) {
    const derived = deriveConversationTitle(text);
    const title = derived !== NEW_CONVERSATION_TITLE ? derived : option.title;
    const next = {
      ...this.withExchange(conversation, text, `Drafting ${option.title}`, 'drafting', title),
      selectedDraftOption: option,
    };
    this.replace(next, matterId);
    this.beginRun(next, matterId, {
      name: 'startDraft',
      mode: 'drafting',
      operation: 'create',
      option,
      rawUserText: draftingRequestText(option, next.pendingDraftDetails),
    });
    return next;
  }

  /** Reloads the excerpts when the usable documents changed since the context was bound. */
  private async refreshContext(conversation: CopilotConversation, matterId: string): Promise<CopilotConversation> {
    if (conversation.draftContext.chosen) return this.checkChosenContext(conversation, matterId);
    try {
      const usable = (await this.contextProvider?.listEligible(matterId))?.filter((d) => d.usable !== false) ?? [];
      const binding = eligibilityBinding(usable);
      if (usable.length > 0 && binding !== conversation.draftContext.binding) {
        const ids = usable.map((d) => d.documentVersionId);
        const excerpts = (await this.contextProvider?.loadExcerpts(matterId, ids)) ?? [];
        return {
          ...conversation,
          draftContext: { documentVersionIds: ids, excerpts, binding },
          draftOptions: null,
          selectedDraftOption: null,
        };
      }
      if (conversation.draftContext.excerpts.length === 0 && conversation.draftContext.documentVersionIds.length > 0) {
        // Read back from the store: the excerpts of the stored versions, loaded again.
        const excerpts =
          (await this.contextProvider?.loadExcerpts(matterId, conversation.draftContext.documentVersionIds)) ?? [];
        return { ...conversation, draftContext: { ...conversation.draftContext, excerpts } };
      }
    } catch {
      // the turn goes on with what it has
    }
    return conversation;
  }

  /**
   * The lawyer's own choice goes as it is. A chosen version that is no longer eligible, or whose
   * text changed since it was chosen, stops the turn so that the lawyer chooses again; nothing
   * else is ever added. A listing that fails leaves the choice as it was.
   */
  private async checkChosenContext(conversation: CopilotConversation, matterId: string) {
    let eligible: EligibleDocument[] | null = null;
    try {
      eligible = (await this.contextProvider?.listEligible(matterId)) ?? null;
    } catch {
      eligible = null;
    }
    if (eligible) {
      const byVersion = new Map(eligible.filter((d) => d.usable !== false).map((d) => [d.documentVersionId, d]));
      const stale = conversation.contextSelections.some((selection) => {
        const document = byVersion.get(selection.documentVersionId);
        return (
          !document || (!!selection.sourceHash && !!document.sourceHash && selection.sourceHash !== document.sourceHash)
        );
      });
      if (stale) throw new CopilotClientError('copilot_context_selection_stale');
    }
    const ids = conversation.draftContext.documentVersionIds;
    if (conversation.draftContext.excerpts.length === 0 && ids.length > 0) {
      try {
        const excerpts = (await this.contextProvider?.loadExcerpts(matterId, ids)) ?? [];
        return { ...conversation, draftContext: { ...conversation.draftContext, excerpts } };
      } catch {
        // the turn goes on with what it has
      }
    }
    return conversation;
  }

  // ---- the run

  private beginRun(
    conversation: CopilotConversation,
    matterId: string,
    plan: RunPlan,
    route: { agent?: boolean } = {},
  ) {
    const run: RunRecord = { runId: this.uuid(), controller: new AbortController(), channel: createSnapshotChannel() };
    this.runs.get(conversation.id)?.controller.abort();
    this.runs.set(conversation.id, run);
    this.latestRun.set(conversation.id, run.runId);
    void this.execute(conversation, matterId, plan, run, route.agent !== false)
      .catch((error) =>
        console.error(
          plan.name === 'sendMessage' ? 'Copilot run failed:' : `Copilot ${plan.name} failed:`,
          errorText(error),
        ),
      )
      .finally(() => {
        if (this.latestRun.get(conversation.id) === run.runId) this.runs.delete(conversation.id);
        run.channel.finish();
      });
  }

  private isCurrent(conversationId: string, run: RunRecord) {
    return !run.controller.signal.aborted && this.latestRun.get(conversationId) === run.runId;
  }

  private async execute(
    start: CopilotConversation,
    matterId: string,
    plan: RunPlan,
    run: RunRecord,
    agentAllowed: boolean,
  ) {
    let excerpts = start.draftContext.excerpts;
    if (agentAllowed && excerpts.length === 0 && !start.draftContext.chosen && this.contextProvider) {
      try {
        excerpts = await this.contextProvider.loadExcerpts(matterId);
      } catch (error) {
        console.warn(`Failed to auto-load excerpts in ${plan.name}:`, errorText(error));
      }
    }
    // A key command is kept on this computer by the fallback whatever the setting; every other
    // turn goes to the local model when it is chosen, and nowhere else under "local only".
    const setting = (this.options.aiSetting ?? currentAiFeatureSetting)();
    const local = (this.options.localModel ?? readLocalModelSettings)();
    if (agentAllowed && (setting !== 'on' || local.provider === 'local_model')) {
      if (!this.isCurrent(start.id, run)) return;
      await this.askLocalModel(start, matterId, plan, run, excerpts, local);
      return;
    }
    const token = agentAllowed && this.endpoint !== '' ? ((await this.credential().catch(() => '')) ?? '') : '';
    if (!this.isCurrent(start.id, run)) return;
    if (token === '') {
      await this.fallback(start, matterId, run, plan, excerpts);
      return;
    }
    try {
      await this.askAgent(start, matterId, plan, run, excerpts, token);
    } catch (error) {
      if (!this.isCurrent(start.id, run) || isAbortError(error)) return;
      // A passed bound reports its code: its message is a log line ("no answer within ...").
      const code =
        error instanceof BoundedCallError
          ? error.code
          : error instanceof AgentRunError || error instanceof CopilotClientError
            ? error.message
            : 'veyrun_ai_unreachable';
      console.warn('Copilot run failed:', errorText(error));
      await this.fallback(start, matterId, run, plan, excerpts, code);
    }
  }

  private requestBody(start: CopilotConversation, plan: RunPlan, excerpts: ExcerptRecord[]) {
    const recent = start.turns.slice(0, -2).slice(-MAX_RECENT_TURNS);
    const envelope: Record<string, unknown> = {
      version: 1,
      rawUserText: plan.rawUserText,
      conversationId: start.id,
      chatId: start.id,
      matterId: start.matterId,
      recentTurns: recent.map((t) => ({
        role: t.role === 'copilot' ? 'assistant' : 'user',
        content: t.content.slice(0, MAX_MESSAGE_CHARS),
      })),
      requestedMode: plan.mode,
      context: { documentExcerpts: excerpts },
      capabilities: { desktop: true },
      privacyPolicy: { class: 'cloud', allowCrossProviderFallback: false },
    };
    if (plan.operation) envelope.operation = plan.operation;
    if (plan.mode === 'drafting' && plan.option) {
      envelope.documentType = plan.option.documentType;
      envelope.draftingMatterSheet = draftingMatterSheet(plan.option, start.pendingDraftDetails || undefined);
    }
    return { sessionId: start.id, turnEnvelope: envelope };
  }

  private async askAgent(
    start: CopilotConversation,
    matterId: string,
    plan: RunPlan,
    run: RunRecord,
    excerpts: ExcerptRecord[],
    token: string,
  ) {
    const call = await startBoundedCall(
      this.fetchImpl,
      this.endpoint,
      {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
        body: JSON.stringify(this.requestBody(start, plan, excerpts)),
      },
      { timeoutMs: AGENT_HEADER_TIMEOUT_MS, timeoutCode: 'veyrun_ai_unreachable', signal: run.controller.signal },
    );
    if (!call.response.ok) {
      call.release();
      call.controller.abort();
      throw new CopilotClientError(`veyrun_ai_http_${call.response.status}`);
    }
    let snapshot = start;
    const reader = createEventStreamReader();
    const handle = (events: unknown[]) => {
      for (const event of events) {
        if (!this.isCurrent(start.id, run)) return;
        const outcome = applyAgentEvent(snapshot, event, {
          now: this.now(),
          nowMs: this.options.nowMs?.() ?? Date.now(),
          requestedMode: plan.mode,
        });
        snapshot = outcome.conversation;
        this.replace(snapshot, matterId, false);
        run.channel.publish(snapshot);
        if (outcome.handoff) (this.options.openDraft ?? defaultOpenDraft)(outcome.handoff);
      }
    };
    try {
      await readBodyBounded(
        call,
        {
          maxBytes: AGENT_MAX_STREAM_BYTES,
          idleTimeoutMs: AGENT_IDLE_TIMEOUT_MS,
          sizeCode: 'stream_too_large',
          idleCode: 'stream_stalled',
        },
        (bytes) => {
          handle(reader.push(bytes));
          return this.isCurrent(start.id, run);
        },
      );
      let rest: unknown[] = [];
      try {
        rest = reader.finish();
      } catch (error) {
        // Half an event after the last blank line: the connection was cut mid-frame, which is
        // a stream that ended before "done", not bad data.
        if (!(error instanceof SyntaxError)) throw error;
      }
      handle(rest);
    } catch (error) {
      // A bound passed, or the connection broke after the answer began: the stream counts as one
      // that ended before "done", and what arrived stays. An "error" event, data that is not
      // JSON and a stop are no such end.
      if (error instanceof AgentRunError || error instanceof SyntaxError || isAbortError(error)) throw error;
    }
    if (!this.isCurrent(start.id, run)) return;
    snapshot = interruptedAnswer(snapshot, this.now());
    this.replace(snapshot, matterId);
    run.channel.publish(snapshot);
  }

  /** One turn answered by the model server on this computer, through the agent's event handling. */
  private async askLocalModel(
    start: CopilotConversation,
    matterId: string,
    plan: RunPlan,
    run: RunRecord,
    excerpts: ExcerptRecord[],
    local: LocalModelSettings,
  ) {
    let snapshot = start;
    const apply = (event: unknown) => {
      if (!this.isCurrent(start.id, run)) return;
      const outcome = applyAgentEvent(snapshot, event, {
        now: this.now(),
        nowMs: this.options.nowMs?.() ?? Date.now(),
        requestedMode: plan.mode,
      });
      snapshot = outcome.conversation;
      this.replace(snapshot, matterId, false);
      run.channel.publish(snapshot);
      if (outcome.handoff) (this.options.openDraft ?? defaultOpenDraft)(outcome.handoff);
    };
    const finish = (text: string, stage: string, status: CopilotConversation['status']) => {
      if (!this.isCurrent(start.id, run)) return;
      const turns = [...snapshot.turns];
      turns[turns.length - 1] = { ...turns[turns.length - 1], content: text };
      snapshot = {
        ...snapshot,
        turns,
        status,
        stage,
        canCancel: false,
        progressPresentation: [],
        updatedAt: this.now(),
      };
      this.replace(snapshot, matterId);
      run.channel.publish(snapshot);
    };
    if (local.provider !== 'local_model' || !local.model || !isAllowedLocalModelUrl(local.baseUrl)) {
      finish(LOCAL_ONLY_SETUP_TEXT, 'Setup Required', 'completed');
      return;
    }
    const key = await (this.options.readLocalModelKey ?? keychainLocalModelKey)().catch(() => null);
    if (!this.isCurrent(start.id, run)) return;
    apply({ type: 'agent_step', step: 'local_model', detail: 'Asking the local model' });
    let received = '';
    try {
      const answer = await streamLocalModel(
        { url: localChatCompletionsUrl(local.baseUrl), model: local.model, key: key ?? undefined },
        {
          systemPrompt: COPILOT_SYSTEM_PROMPT,
          statutoryBlock: '',
          vault: excerpts.length > 0 ? buildEvidenceVault(excerpts) : '',
          userText: plan.rawUserText,
          history: start.turns.slice(0, -2).map((turn) => ({ role: turn.role, content: turn.content })),
        },
        {
          fetchImpl: this.fetchImpl,
          signal: run.controller.signal,
          onChunk: (text) => {
            received += text;
            apply({ type: 'token', content: text });
          },
        },
      );
      apply({ type: 'done', tokensUsed: answer.totalTokens });
      if (this.isCurrent(start.id, run) && snapshot.status === 'completed') {
        snapshot = {
          ...snapshot,
          usage: { ...snapshot.usage, disclosure: 'Answered by the local model on this computer.' },
        };
        this.replace(snapshot, matterId);
        run.channel.publish(snapshot);
      }
    } catch (error) {
      if (!this.isCurrent(start.id, run) || isAbortError(error)) return;
      console.warn('Copilot local model failed:', errorText(error));
      const message = error instanceof ModelCallError ? error.message : 'The local model could not answer.';
      finish(received.trim() ? `${received.trim()}\n\n${message}` : message, 'Interrupted', 'ready');
    }
  }

  private async fallback(
    start: CopilotConversation,
    matterId: string,
    run: RunRecord,
    plan: RunPlan,
    excerpts: ExcerptRecord[],
    agentFailure?: string,
  ) {
    const client: FallbackClient = {
      ...this.options.fallback,
      store: (conversation, matter) =>
        this.replace(conversation, matter || matterId, conversation.status !== 'cloud_running'),
      isRunCurrent: (conversationId, runId) =>
        conversationId === start.id && runId === run.runId && this.isCurrent(start.id, run),
      openDraft: (candidate) => (this.options.openDraft ?? defaultOpenDraft)(candidate),
      // A context the lawyer chose is never filled up with other documents.
      loadExcerpts:
        this.contextProvider && !start.draftContext.chosen ? (id) => this.contextProvider!.loadExcerpts(id) : undefined,
      now: () => this.now(),
      nowMs: this.options.nowMs,
    };
    await simulateLocalAgentRun(
      start,
      start.matterId || matterId,
      client,
      run.runId,
      run.controller.signal,
      run.channel,
      {
        requestedMode: plan.mode,
        excerpts,
        agentFailure,
      },
    );
    this.persist(matterId);
  }
}

function finishedChannel(): SnapshotChannel<CopilotConversation> {
  const channel = createSnapshotChannel<CopilotConversation>();
  channel.finish();
  return channel;
}
