// The Copilot member of the end-to-end test door: the fallback run as the web view runs it (its
// fetch under the production content security policy, the keychain through the host), on a
// scratch conversation of the active matter that is stored nowhere. Until the Copilot panel
// exists, this is how the real host's tests drive provider keys, model streams and retrieval.
// Reached only through installTestDoor, in the end-to-end build.
import {
  newConversation,
  turnId,
  type CopilotConversation,
  type CopilotTurn,
  type DraftCandidate,
  type ExcerptRecord,
  type RequestedMode,
} from '../copilot/conversation';
import { activeCopilotConversation } from '../copilot/activeConversation';
import { projectCopilotArtifacts } from '../copilot/artifactProjection';
import { openCopilotArtifact, setCopilotServiceOverride } from './copilotOverride';
import { createLongConversationService, createStandinCopilotService, type StandinCall } from './copilotStandin';
import { COPILOT_SETTINGS } from '../copilot/copilotSettings';
import { LegalQueryClient } from '../copilot/legalQueryClient';
import { memoryConversationStore, type StoredConversation } from '../pageMemory';
import { desktopFetch } from '../desktopRuntime';
import { simulateLocalAgentRun, type FallbackClient } from '../copilot/localAgent';
import { createSnapshotChannel } from '../copilot/snapshotChannel';
import { PineconeLegalRetriever } from '../copilot/statuteRetrieval';

export interface CopilotFallbackRequest {
  text: string;
  mode?: RequestedMode;
  excerpts?: ExcerptRecord[];
  /** Earlier turns of the scratch conversation, oldest first. */
  history?: Array<{ role: 'user' | 'copilot'; content: string }>;
  /** A shorter retrieval limit than 15 s, so a test of a slow index need not wait. */
  retrievalTimeoutMs?: number;
  /** Runs the fallback as after a failed agent turn with this code. */
  agentFailure?: string;
}

export interface CopilotFallbackResult {
  /** The last snapshot the run published (null when it published none). */
  final: CopilotConversation | null;
  /** Snapshots a reader of the run's channel received. */
  snapshots: number;
  /** Of those, the ones whose Copilot turn had new text. */
  answerSteps: number;
  openedDrafts: DraftCandidate[];
}

export interface CopilotTestDoor {
  runFallback(request: CopilotFallbackRequest): Promise<CopilotFallbackResult>;
  /** The Copilot panel's active conversation as JSON ("null" when none is shown). */
  active(): string;
  /**
   * Puts a Copilot in the page's own one's place: "preparation", a stand-in service whose one
   * conversation holds a Research proposal; "failing", a service that cannot be built (the
   * Copilot is then off as after a failed composition); "long", a short conversation shown first
   * and one of 500 turns; null, the page's own again.
   */
  installService(kind: ServiceKind): void;
  /** Opens the active conversation's task preparation in the artifact centre; false without one. */
  openPreparation(): boolean;
  /** The calls the stand-in service answered, oldest first, as JSON. */
  standinCalls(): string;
  /**
   * One round of the stream benchmark against the agent endpoint (whatever it streams): a
   * legal-query client of its own to the final snapshot, then the bare loop over the same stream
   * through the same fetch.
   */
  benchStream(): Promise<StreamBenchRound>;
}

type ServiceKind = 'preparation' | 'failing' | 'long' | null;

export interface StreamBenchRound {
  oursMs: number;
  bareMs: number;
  /** Storage writes of the client's run, from the message on. */
  writes: number;
  answerLength: number;
  bareLength: number;
}

function countingStorage() {
  const inner = memoryConversationStore();
  const storage = {
    writes: 0,
    load: (matterId: string) => inner.load(matterId),
    save: (matterId: string, conversation: StoredConversation) => {
      storage.writes += 1;
      return inner.save(matterId, conversation);
    },
    remove: (matterId: string, conversationId?: string) => inner.remove(matterId, conversationId),
  };
  return storage;
}

// Split on blank lines, JSON.parse, append: the least a reader of the stream can do.
async function bareStreamLoop(endpoint: string): Promise<number> {
  const response = await desktopFetch(endpoint, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: '{}',
  });
  const reader = (response.body as ReadableStream<Uint8Array>).getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let answer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    const parts = buffer.split('\n\n');
    buffer = parts.pop() ?? '';
    for (const part of parts) {
      const event = JSON.parse(part.slice(6)) as { type?: string; content?: string };
      if (event.type === 'token') answer += event.content ?? '';
    }
  }
  return answer.length;
}

let benchRuns = 0;

async function streamBenchRound(): Promise<StreamBenchRound> {
  const endpoint = COPILOT_SETTINGS.agentEndpoint;
  if (!endpoint) throw new Error('this build has no agent endpoint');
  const storage = countingStorage();
  const client = new LegalQueryClient({
    endpoint,
    credential: async () => 'bench-token',
    store: storage,
    openDraft: () => undefined,
    uuid: () => `bench-${++benchRuns}`,
  });
  const { id } = await client.start('matter-bench', 'principal');
  const writesBefore = storage.writes;
  const started = performance.now();
  await client.submit('matter-bench', 'principal', id, 'Summarise the bail position');
  let last: CopilotConversation | undefined;
  for await (const snapshot of client.subscribe('matter-bench', 'principal', id))
    last = snapshot as CopilotConversation;
  const oursMs = performance.now() - started;
  if (last?.status !== 'completed') throw new Error(`the run ended ${last?.status} / ${last?.stage}`);
  const writes = storage.writes - writesBefore;
  const bareStarted = performance.now();
  const bareLength = await bareStreamLoop(endpoint);
  const bareMs = performance.now() - bareStarted;
  return { oursMs, bareMs, writes, answerLength: last.turns[last.turns.length - 1].content.length, bareLength };
}

const SCRATCH_MATTER = 'e2e-scratch-matter';

function scratchConversation(id: string, matterId: string, request: CopilotFallbackRequest): CopilotConversation {
  const now = new Date().toISOString();
  const counts = { user: 0, copilot: 0 };
  const turn = (role: 'user' | 'copilot', content: string): CopilotTurn => {
    counts[role] += 1;
    return { id: turnId(id, role, counts[role]), role, content };
  };
  const turns = [
    ...(request.history ?? []).map((entry) => turn(entry.role, entry.content)),
    turn('user', request.text),
    turn('copilot', ''),
  ];
  return { ...newConversation(id, matterId, now), title: 'End-to-end scratch', turns, status: 'cloud_running' };
}

/** `activeMatterId` answers the matter the page has open, or null. */
export function createCopilotTestDoor(activeMatterId: () => string | null): CopilotTestDoor {
  let runs = 0;
  const calls: StandinCall[] = [];
  return Object.freeze({
    async runFallback(request: CopilotFallbackRequest): Promise<CopilotFallbackResult> {
      runs += 1;
      const matterId = activeMatterId() ?? SCRATCH_MATTER;
      const conversation = scratchConversation(`e2e-copilot-${runs}`, matterId, request);
      const runId = `run-${runs}`;
      const channel = createSnapshotChannel<CopilotConversation>();
      const openedDrafts: DraftCandidate[] = [];
      const client: FallbackClient = {
        store: () => undefined,
        isRunCurrent: (conversationId, id) => conversationId === conversation.id && id === runId,
        openDraft: (candidate) => openedDrafts.push(candidate),
        ...(request.retrievalTimeoutMs !== undefined
          ? { retriever: new PineconeLegalRetriever({ timeoutMs: request.retrievalTimeoutMs }) }
          : {}),
      };

      let final: CopilotConversation | null = null;
      let snapshots = 0;
      let answerSteps = 0;
      let lastAnswer = '';
      const reading = (async () => {
        for await (const snapshot of channel.subscribe()) {
          snapshots += 1;
          final = snapshot;
          const answer = snapshot.turns[snapshot.turns.length - 1]?.content ?? '';
          if (answer !== lastAnswer) {
            answerSteps += 1;
            lastAnswer = answer;
          }
        }
      })();
      try {
        await simulateLocalAgentRun(conversation, matterId, client, runId, new AbortController().signal, channel, {
          requestedMode: request.mode,
          excerpts: request.excerpts,
          agentFailure: request.agentFailure,
        });
      } finally {
        channel.finish();
        await reading;
      }
      return { final, snapshots, answerSteps, openedDrafts };
    },
    active: () => JSON.stringify(activeCopilotConversation() ?? null),
    installService(kind: ServiceKind) {
      if (kind === 'long') {
        const service = createLongConversationService(500);
        setCopilotServiceOverride(() => service);
      } else if (kind === 'preparation') {
        calls.length = 0;
        const service = createStandinCopilotService(calls);
        setCopilotServiceOverride(() => service);
      } else if (kind === 'failing') {
        setCopilotServiceOverride(() => {
          throw new Error('stand-in Copilot service refused to build');
        });
      } else {
        setCopilotServiceOverride(null);
      }
    },
    openPreparation() {
      const conversation = activeCopilotConversation() as CopilotConversation | null;
      if (!conversation) return false;
      const preparation = projectCopilotArtifacts(conversation as unknown as Record<string, unknown>, []).find(
        (artifact) => artifact.type === 'agent_task_preparation',
      );
      return !!preparation && openCopilotArtifact(preparation);
    },
    standinCalls: () => JSON.stringify(calls),
    benchStream: streamBenchRound,
  });
}
