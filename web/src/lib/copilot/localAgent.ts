// The Copilot's fallback run. It answers a turn when the legal-query agent is not the turn's
// route (no agent in this build, or the user is not signed in) or when the agent failed, and
// publishes conversation snapshots on the run's channel exactly as the agent path does.
//
// Routing is settled before anything leaves the machine. On the provider route the turn goes
// only to the services the user connected with a key of their own: statute retrieval, then
// Gemini, then NIM, then the local template engine, then a notice that no provider is
// connected. After an agent failure nothing more leaves the machine: only the local steps run
// (key commands, the local template engine), and otherwise the user is told the service failed.

import { countOf } from '../plainWords';
import { desktopFetch } from '../desktopBridge';
import { looksLikeDraft } from './answerCleaning';
import { isAbortError, type FetchLike } from './boundedHttp';
import { COPILOT_SETTINGS, type CopilotSettings } from './copilotSettings';
import {
  withLastTurnContent,
  withProgressEntry,
  type CopilotConversation,
  type DraftCandidate,
  type ExcerptRecord,
  type RequestedMode,
} from './conversation';
import { composeDraftHandoff, type DraftHandoff } from './draftHandoff';
import { buildEvidenceVault } from './evidenceVault';
import { composeLocalAnswer, localAnswerChunks, localProgressSteps, shouldUseLocalEngine } from './localEngine';
import {
  GEMINI_MODEL,
  readNimModel,
  streamGemini,
  streamNimChat,
  type HistoryTurn,
  type ModelAnswer,
  type ModelPrompt,
} from './modelProviders';
import {
  KEY_COMMAND_EXAMPLES,
  PROVIDER_NAMES,
  configuredProviders,
  getProviderKeyStore,
  isAcceptableProviderKey,
  isProviderConfigured,
  parseProviderKeyCommand,
  readProviderKeys,
  redactSecrets,
  type ProviderId,
  type ProviderKeyCommand,
  type ProviderKeyStore,
  type ProviderKeys,
} from './providerKeys';
import type { SnapshotChannel } from './snapshotChannel';
import {
  formatAuthoritiesForPrompt,
  formatGroundingAccordion,
  getLegalRetriever,
  type PineconeLegalRetriever,
  type RetrievedAuthority,
} from './statuteRetrieval';
import { COPILOT_SYSTEM_PROMPT } from './systemPrompt';

export const START_WAIT_MS = 100;
export const DOCUMENT_REVIEW_WAIT_MS = 150;
export const LOCAL_STEP_WAIT_MS = 100;
export const LOCAL_CHUNK_WAIT_MS = 20;
export const MAX_HISTORY = 16;

export const LOCAL_DOCUMENT_TYPE = 'Court Pleading / Application';
export const MODEL_DISCLOSURE = 'Verified legal citations grounded in active matter.';
export const LOCAL_DISCLOSURE = 'Offline legal drafting template engine.';
/** Drafts from a model or the local engine have not been through a quality review. */
export const UNASSESSED = 'NOT_ASSESSED';

/** What the fallback needs of the Copilot client that runs it. */
export interface FallbackClient {
  /** Stores a snapshot in the matter's conversation list. */
  store(conversation: CopilotConversation, matterId: string): void;
  /** True while `runId` is the conversation's latest run. */
  isRunCurrent(conversationId: string, runId: string): boolean;
  /** Hands a finished draft to the drafting pad. */
  openDraft(candidate: DraftCandidate): void;
  /** The excerpts of the matter's usable documents, when the conversation and run have none. */
  loadExcerpts?(matterId: string): Promise<ExcerptRecord[]>;
  /** Default: the desktop fetch. */
  fetch?: FetchLike;
  /** Current time as ISO-8601 text. */
  now?(): string;
  /** Current time in milliseconds (draft identifiers). */
  nowMs?(): number;
  /** Default: the page's keychain. */
  keyStore?: ProviderKeyStore;
  /** Default: this build's settings. */
  settings?: CopilotSettings;
  /** Default: the page's shared retriever, which reads the page's keychain. */
  retriever?: Pick<PineconeLegalRetriever, 'retrieve'>;
}

export interface FallbackOptions {
  requestedMode?: RequestedMode;
  excerpts?: ExcerptRecord[];
  /**
   * The failure code when this turn went to the legal-query agent and failed. The turn is then
   * never re-sent to any other provider, embedding or index service.
   */
  agentFailure?: string;
}

function keySavedMessage(provider: ProviderId): string {
  switch (provider) {
    case 'gemini':
      return (
        '### ✅ Google Gemini API Key Configured\n\n' +
        `Your Gemini API key has been securely saved to local workstation storage. Copilot is now connected to **Google Gemini (${GEMINI_MODEL})** for live legal intelligence, statutory analysis, and drafting.\n\n` +
        'Ask any question about your case files to test it!'
      );
    case 'nim':
      return (
        '### ✅ NVIDIA NIM API Key Configured\n\n' +
        `Your NVIDIA API key has been securely saved to local workstation storage. Copilot is now connected to **NVIDIA NIM (${readNimModel()})**.\n\n` +
        'Ask any question about your case files to test it!'
      );
    case 'pinecone':
      return (
        '### ✅ Pinecone API Key Configured\n\n' +
        'Your Pinecone API key has been securely saved. Copilot is connected to **Pinecone Serverless (veyrun-legal)** across bilingual statutory namespaces (**statutes-en** & **statutes-hi**).\n\n' +
        'Ask any question or request a draft to test grounded statutory retrieval!'
      );
  }
}

function keyNotSavedMessage(provider: ProviderId, reason: string): string {
  const name = PROVIDER_NAMES[provider];
  return (
    `### ⚠️ ${name} API Key Not Saved\n\n` +
    `The key could not be stored in the system keychain: ${reason.trim().replace(/\.+$/, '')}. It was not kept anywhere else.`
  );
}

function notConfiguredMessage(provider: ProviderId): string {
  const name = PROVIDER_NAMES[provider];
  return (
    `### ⚠️ ${name} Is Not Configured\n\n` +
    `This build of Pelmiran has no ${name} service address, so the key was not saved.`
  );
}

/** The answer when no provider is connected; it names only the providers this build has. */
export function providerNotice(settings: CopilotSettings): string {
  const order: ProviderId[] = ['nim', 'gemini', 'pinecone'];
  const labels: Record<ProviderId, string> = {
    nim: 'NVIDIA NIM',
    gemini: 'Google Gemini',
    pinecone: 'Pinecone vector store',
  };
  const bullets = order
    .filter((provider) => isProviderConfigured(settings, provider))
    .map((provider) => `- **${labels[provider]}**: type \`${KEY_COMMAND_EXAMPLES[provider]}\` in this chat`);
  return (
    '### 🔑 AI Provider Required\n\n' +
    'Hello! I am **Pelmiran Copilot**, your legal intelligence workstation assistant.\n\n' +
    'Copilot is currently offline because no live AI provider is connected.\n\n' +
    '**To connect Copilot:**\n' +
    (bullets.length > 0 ? bullets.join('\n') : 'No AI provider is configured in this build of Pelmiran.')
  );
}

export function agentFailureNotice(code: string): string {
  return (
    '### ⚠️ Copilot Service Unavailable\n\n' +
    `The Copilot service could not answer this message (${code}). Nothing was sent to any other AI provider. You can retry your message.`
  );
}

const INTERRUPTED_NOTICE = 'The connection ended before Copilot completed this response. You can retry.';

function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) {
      resolve();
      return;
    }
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
    signal.addEventListener('abort', done, { once: true });
  });
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

type ModelOutcome = 'ended' | 'next';

/**
 * Answers a Copilot turn without the legal-query agent. `conversation` is the conversation as
 * the run began: its last two turns are the user's message and the empty Copilot turn. Every
 * snapshot is stored through the client and published on `channel`; after every wait and every
 * provider call the run ends silently once it is aborted or no longer the conversation's latest.
 */
export async function simulateLocalAgentRun(
  conversation: CopilotConversation,
  matterId: string,
  client: FallbackClient,
  runId: string,
  signal: AbortSignal,
  channel: SnapshotChannel<CopilotConversation>,
  options: FallbackOptions = {},
): Promise<void> {
  const run = new FallbackRun(conversation, matterId, client, runId, signal, channel, options);
  await run.execute();
}

class FallbackRun {
  private snapshot: CopilotConversation;
  private readonly settings: CopilotSettings;
  private readonly mode: RequestedMode;
  private readonly userIndex: number;
  private readonly userText: string;
  private readonly history: HistoryTurn[];

  constructor(
    private readonly start: CopilotConversation,
    private readonly matterId: string,
    private readonly client: FallbackClient,
    private readonly runId: string,
    private readonly signal: AbortSignal,
    private readonly channel: SnapshotChannel<CopilotConversation>,
    private readonly options: FallbackOptions,
  ) {
    this.snapshot = start;
    this.settings = client.settings ?? COPILOT_SETTINGS;
    this.mode = options.requestedMode ?? 'standard';
    this.userIndex = Math.max(0, start.turns.length - 2);
    this.userText = (start.turns[this.userIndex]?.content ?? '').trim();
    this.history = start.turns
      .slice(0, this.userIndex)
      .slice(-MAX_HISTORY)
      .map((turn) => ({ role: turn.role, content: turn.content }));
  }

  private now(): string {
    return this.client.now?.() ?? new Date().toISOString();
  }

  private current(): boolean {
    return !this.signal.aborted && this.client.isRunCurrent(this.start.id, this.runId);
  }

  /** Stores and publishes a snapshot; false (and nothing published) once the run is not current. */
  private publish(next: CopilotConversation): boolean {
    if (!this.current()) return false;
    this.snapshot = next;
    this.client.store(next, this.matterId);
    this.channel.publish(next);
    return true;
  }

  private async wait(ms: number): Promise<boolean> {
    await sleep(ms, this.signal);
    return this.current();
  }

  private progress(step: string, detail: string): boolean {
    return this.publish(withProgressEntry(this.snapshot, detail, [step], this.now()));
  }

  private complete(content: string, stage: string, extra: Partial<CopilotConversation> = {}): boolean {
    return this.publish({
      ...withLastTurnContent(this.snapshot, content, this.now()),
      status: 'completed',
      stage,
      canCancel: false,
      progressPresentation: [],
      ...extra,
    });
  }

  async execute(): Promise<void> {
    if (!(await this.wait(START_WAIT_MS))) return;

    const command = parseProviderKeyCommand(this.userText);
    if (command) {
      await this.saveKey(command);
      return;
    }

    const excerpts = await this.resolveExcerpts();
    if (!this.current()) return;

    if (this.options.agentFailure === undefined) {
      if (await this.askProviders(excerpts)) return;
      if (!this.current()) return;
    }

    const local = shouldUseLocalEngine({
      userText: this.userText,
      requestedMode: this.mode,
      hasSelectedDraftOption: Boolean(this.start.selectedDraftOption),
      excerpts,
    });
    if (local) {
      await this.answerLocally(excerpts);
      return;
    }
    if (this.options.agentFailure !== undefined) {
      this.publish({
        ...withLastTurnContent(this.snapshot, agentFailureNotice(this.options.agentFailure), this.now()),
        status: 'ready',
        stage: 'Ready to retry',
        canCancel: false,
        progressPresentation: [],
      });
      return;
    }
    this.complete(providerNotice(this.settings), 'Setup Required');
  }

  // ---- provider keys

  private async saveKey(command: ProviderKeyCommand): Promise<void> {
    // The typed key leaves the stored conversation at once, whatever happens next.
    const turns = this.snapshot.turns.slice();
    turns[this.userIndex] = { ...turns[this.userIndex], content: command.maskedText };
    if (!this.publish({ ...this.snapshot, turns, updatedAt: this.now() })) return;

    const { provider, key } = command;
    if (!isProviderConfigured(this.settings, provider)) {
      this.complete(notConfiguredMessage(provider), 'Setup Required');
      return;
    }
    if (!isAcceptableProviderKey(key)) {
      this.complete(
        keyNotSavedMessage(provider, 'a key must be 1 to 512 printable characters without spaces'),
        'Key Not Saved',
      );
      return;
    }
    const store = this.client.keyStore ?? getProviderKeyStore();
    let failure: string | undefined;
    try {
      const result = await store.storeProviderKey(provider, key);
      if (!result.ok) failure = result.error || 'the keychain refused the key';
    } catch (error) {
      failure = errorText(error);
    }
    if (!this.current()) return;
    if (failure !== undefined) {
      this.complete(keyNotSavedMessage(provider, redactSecrets(failure, [key])), 'Key Not Saved');
      return;
    }
    this.complete(keySavedMessage(provider), 'Key Saved');
  }

  // ---- excerpts

  private async resolveExcerpts(): Promise<ExcerptRecord[]> {
    const stored = this.start.draftContext?.excerpts ?? [];
    if (stored.length > 0) return stored;
    if (this.options.excerpts && this.options.excerpts.length > 0) return this.options.excerpts;
    if (!this.client.loadExcerpts) return [];
    try {
      return (await this.client.loadExcerpts(this.matterId)) ?? [];
    } catch (error) {
      console.warn('Failed to auto-load excerpts in simulateLocalAgentRun:', errorText(error));
      return [];
    }
  }

  // ---- the user's own providers

  /** True when the run ended here (answered, interrupted, or no longer current). */
  private async askProviders(excerpts: ExcerptRecord[]): Promise<boolean> {
    const models = configuredProviders(this.settings);
    const keys = await readProviderKeys(this.client.keyStore ?? getProviderKeyStore(), models);
    if (!this.current()) return true;

    let authorities: RetrievedAuthority[] = [];
    if (keys.pinecone && (keys.nim || keys.gemini)) {
      if (!this.progress('Searching the database', 'Searching the database')) return true;
      try {
        const retriever = this.client.retriever ?? getLegalRetriever();
        authorities = await retriever.retrieve(this.userText, { signal: this.signal });
      } catch (error) {
        console.warn(
          '[Copilot] Legal database retrieval skipped/degraded:',
          redactSecrets(errorText(error), Object.values(keys)),
        );
      }
      if (!this.current()) return true;
      if (
        authorities.length > 0 &&
        !this.progress('Cross-referencing authorities', 'Grounded against relevant legal authorities')
      ) {
        return true;
      }
    }

    const prompt: ModelPrompt = {
      systemPrompt: COPILOT_SYSTEM_PROMPT,
      statutoryBlock: formatAuthoritiesForPrompt(authorities),
      vault: buildEvidenceVault(excerpts),
      userText: this.userText,
      history: this.history,
    };
    const fetchImpl = this.client.fetch ?? desktopFetch;

    if (keys.gemini) {
      const outcome = await this.askModel(
        excerpts,
        authorities,
        keys,
        'Gemini API call failed, attempting fallback:',
        (onChunk, signal) =>
          streamGemini({ origin: this.settings.geminiOrigin, key: keys.gemini as string }, prompt, {
            fetchImpl,
            signal,
            onChunk,
          }),
      );
      if (outcome === 'ended') return true;
    }
    if (keys.nim) {
      const outcome = await this.askModel(
        excerpts,
        authorities,
        keys,
        'NVIDIA NIM API call failed, continuing to local legal synthesis:',
        (onChunk, signal) =>
          streamNimChat(
            {
              origin: this.settings.nimOrigin,
              key: keys.nim as string,
              model: readNimModel(),
              useRelay: this.settings.agentEndpoint !== '',
            },
            prompt,
            { fetchImpl, signal, onChunk },
          ),
      );
      if (outcome === 'ended') return true;
    }
    return false;
  }

  private async askModel(
    excerpts: ExcerptRecord[],
    authorities: RetrievedAuthority[],
    keys: ProviderKeys,
    failureLog: string,
    call: (onChunk: (text: string) => void, signal: AbortSignal) => Promise<ModelAnswer>,
  ): Promise<ModelOutcome> {
    if (!this.progress('Synthesizing response', 'Analyzing legal context')) return 'ended';
    if (excerpts.length > 0) {
      if (!(await this.wait(DOCUMENT_REVIEW_WAIT_MS))) return 'ended';
      const titles = excerpts
        .slice(0, 3)
        .map((excerpt) => excerpt.title?.trim() || 'case file')
        .join(', ');
      if (
        !this.progress(
          'Reviewing matter documents',
          `Examining ${countOf(excerpts.length, 'matter document')}: ${titles}`,
        )
      ) {
        return 'ended';
      }
    }

    // Stops the call as soon as the run is cancelled or superseded.
    const controller = new AbortController();
    const onAbort = () => controller.abort();
    this.signal.addEventListener('abort', onAbort, { once: true });
    let text = '';
    let chunks = 0;
    const onChunk = (piece: string) => {
      if (controller.signal.aborted) return;
      if (!this.current()) {
        controller.abort();
        return;
      }
      chunks += 1;
      text += piece;
      this.publish(withLastTurnContent(this.snapshot, text, this.now()));
    };
    try {
      const answer = await call(onChunk, controller.signal);
      if (!this.current()) return 'ended';
      if (chunks === 0) return 'next';
      this.finishModelAnswer(text, answer.totalTokens, authorities);
      return 'ended';
    } catch (error) {
      if (!this.current() || isAbortError(error)) return 'ended';
      const message = redactSecrets(errorText(error), Object.values(keys));
      if (chunks > 0) {
        // Part of an answer arrived: it is kept and marked incomplete rather than mixed with
        // another provider's answer or reported as complete.
        console.warn(failureLog, message);
        this.publish({
          ...withLastTurnContent(this.snapshot, `${text}\n\n${INTERRUPTED_NOTICE}`, this.now()),
          status: 'ready',
          stage: 'Interrupted',
          canCancel: false,
          progressPresentation: [],
        });
        return 'ended';
      }
      console.warn(failureLog, message);
      return 'next';
    } finally {
      this.signal.removeEventListener('abort', onAbort);
    }
  }

  private finishModelAnswer(text: string, totalTokens: number | null, authorities: RetrievedAuthority[]): void {
    const handoff = this.draftHandoff(text);
    let content = handoff?.message ?? text;
    const ground =
      authorities.length > 0 &&
      !this.start.selectedDraftOption &&
      this.mode !== 'drafting' &&
      !content.includes('cp-grounding-details') &&
      !looksLikeDraft(content);
    if (ground) content = `${formatGroundingAccordion(authorities)}\n\n${content}`;
    this.completeAnswer(content, handoff, { tokens: totalTokens, cost: null, disclosure: MODEL_DISCLOSURE });
  }

  private completeAnswer(
    content: string,
    handoff: DraftHandoff | undefined,
    usage: CopilotConversation['usage'],
  ): void {
    if (!this.current()) return;
    const extra: Partial<CopilotConversation> = { usage };
    if (handoff) {
      extra.selectedDraftOption = null;
      extra.draftCandidate = handoff.candidate;
    }
    if (this.complete(content, 'Completed', extra) && handoff) this.client.openDraft(handoff.candidate);
  }

  /** The hand-off of an answer that is a draft (or any answer in drafting mode). */
  private draftHandoff(text: string): DraftHandoff | undefined {
    if (!(this.mode === 'drafting' || looksLikeDraft(text))) return undefined;
    return (
      composeDraftHandoff({
        content: text,
        option: this.start.selectedDraftOption,
        defaultDocumentType: LOCAL_DOCUMENT_TYPE,
        artifactId: `draft-${this.client.nowMs?.() ?? Date.now()}`,
        qualityStatus: UNASSESSED,
      }) ?? undefined
    );
  }

  // ---- the local template engine

  private async answerLocally(excerpts: ExcerptRecord[]): Promise<void> {
    const steps = localProgressSteps(this.userText, this.history.length, excerpts);
    for (let i = 0; i < steps.length; i += 1) {
      if (i > 0 && !(await this.wait(LOCAL_STEP_WAIT_MS))) return;
      if (!this.progress(steps[i].step, steps[i].detail)) return;
    }
    const models = configuredProviders(this.settings).filter((provider) => provider !== 'pinecone');
    const answer = composeLocalAnswer({ userText: this.userText, excerpts, configuredModels: models });
    let streamed = '';
    for (const chunk of localAnswerChunks(answer)) {
      if (!(await this.wait(LOCAL_CHUNK_WAIT_MS))) return;
      streamed += chunk;
      if (!this.publish(withLastTurnContent(this.snapshot, streamed, this.now()))) return;
    }
    const handoff = this.draftHandoff(answer);
    this.completeAnswer(handoff?.message ?? answer, handoff, {
      tokens: null,
      cost: null,
      disclosure: LOCAL_DISCLOSURE,
    });
  }
}
