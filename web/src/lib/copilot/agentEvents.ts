// What each event of the legal-query agent's stream does to the conversation snapshot, and how a
// run's answer ends: the draft hand-off, the end of the answer on "done", and the notice when the
// stream ends before it. Pure: the client stores and publishes each snapshot, and hands any draft
// candidate to the drafting pad.

import { cleanCopilotAnswer, looksLikeDraft } from './answerCleaning';
import {
  lastTurn,
  withLastTurnContent,
  withProgressEntry,
  type CopilotConversation,
  type DraftCandidate,
  type DraftOption,
  type DraftReadiness,
  type RequestedMode,
} from './conversation';
import { composeDraftHandoff } from './draftHandoff';
import { recommendationText } from './draftRouting';

export const AGENT_DISCLOSURE = 'Reported by the live Copilot agent backend.';
export const DEFAULT_AGENT_DOCUMENT_TYPE = 'Court Pleading';
/** A draft the agent sent without a quality status has not been through a review. */
export const UNASSESSED = 'NOT_ASSESSED';
export const NO_PLAN_TEXT = 'I reviewed the matter files but could not identify a supported draft yet.';
export const DRAFT_FAILED_TEXT = 'The draft could not be generated. You can refine the request and retry.';
export const DRAFT_PARTIAL_TEXT =
  'The draft generation ended before the document was complete. I kept the conversation available so you can retry.';
export const INTERRUPTED_NOTICE = 'The connection ended before Copilot completed this response. You can retry.';
export const NOT_COMPLETED_TEXT = 'Copilot did not complete the response. You can retry your message.';

/** An "error" event: the run fails, and the fallback answers the turn. */
export class AgentRunError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AgentRunError';
  }
}

export interface AgentEventContext {
  now: string;
  nowMs: number;
  requestedMode: RequestedMode;
}

export interface AgentEventOutcome {
  conversation: CopilotConversation;
  /** A draft to hand to the drafting pad. */
  handoff?: DraftCandidate;
}

type Loose = Record<string, unknown>;

const asRecord = (value: unknown): Loose => (typeof value === 'object' && value !== null ? (value as Loose) : {});
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const firstText = (...values: unknown[]): string => values.map(text).find((value) => value !== '') ?? '';

function readyToRetry(conversation: CopilotConversation, content: string, now: string): CopilotConversation {
  return {
    ...withLastTurnContent(conversation, content, now),
    status: 'ready',
    stage: 'Ready to retry',
    canCancel: false,
  };
}

const READINESS = new Set<DraftReadiness>(['ready', 'needs_information', 'not_recommended']);

/** A recommendation of the agent's plan as a draft option (missing members get their defaults). */
function asDraftOption(value: unknown, index: number): DraftOption {
  const rec = asRecord(value);
  const readiness = text(rec.readiness) as DraftReadiness;
  const rank = typeof rec.rank === 'number' && Number.isFinite(rec.rank) ? rec.rank : index + 1;
  return {
    id: firstText(rec.id) || `recommendation-${index + 1}`,
    rank,
    title: text(rec.title),
    documentType: text(rec.documentType),
    readiness: READINESS.has(readiness) ? readiness : 'ready',
    reason: text(rec.reason),
    missingInformation: Array.isArray(rec.missingInformation) ? rec.missingInformation.map(String) : [],
  };
}

interface HandoffSource {
  content: string;
  artifactId: string;
  artifactTitle: string;
  documentTitle: string;
  documentType: string;
  qualityStatus?: string;
  qualityFindings?: unknown[];
}

/** The draft hand-off: the cleaned draft as the candidate, the hand-off message as the answer. */
function handOff(
  conversation: CopilotConversation,
  source: HandoffSource,
  context: AgentEventContext,
): AgentEventOutcome | null {
  const handoff = composeDraftHandoff({
    content: source.content,
    option: conversation.selectedDraftOption,
    titles: [source.documentTitle, source.artifactTitle],
    documentType: source.documentType,
    defaultDocumentType: DEFAULT_AGENT_DOCUMENT_TYPE,
    artifactId: source.artifactId || `draft-${context.nowMs}`,
    qualityStatus: source.qualityStatus || UNASSESSED,
    qualityFindings: source.qualityFindings,
  });
  if (!handoff) return null;
  return {
    conversation: {
      ...withLastTurnContent(conversation, handoff.message, context.now),
      draftCandidate: handoff.candidate,
    },
    handoff: handoff.candidate,
  };
}

function draftEventHandoff(conversation: CopilotConversation, event: Loose, context: AgentEventContext) {
  const artifact = event.artifact !== undefined ? asRecord(event.artifact) : event;
  const document = asRecord(artifact.document);
  return handOff(
    conversation,
    {
      content: text(artifact.content) || text(event.content),
      artifactId: firstText(artifact.id, event.artifactId),
      artifactTitle: text(artifact.title),
      documentTitle: text(document.title),
      documentType: text(document.documentType),
      qualityStatus: firstText(event.qualityStatus) || undefined,
      qualityFindings: Array.isArray(event.qualityFindings) ? event.qualityFindings : undefined,
    },
    context,
  );
}

/** The end of an answer on "done": a draft is handed off, any other answer is cleaned. */
function endOfAnswer(conversation: CopilotConversation, context: AgentEventContext): AgentEventOutcome {
  const last = lastTurn(conversation);
  if (!last || last.role !== 'copilot' || conversation.draftCandidate) return { conversation };
  if (context.requestedMode === 'drafting' || looksLikeDraft(last.content)) {
    const outcome = handOff(
      conversation,
      { content: last.content, artifactId: '', artifactTitle: '', documentTitle: '', documentType: '' },
      context,
    );
    if (outcome) return outcome;
  }
  return { conversation: withLastTurnContent(conversation, cleanCopilotAnswer(last.content), context.now) };
}

/** One event's effect. An "error" event throws AgentRunError. Unknown types change nothing. */
export function applyAgentEvent(
  conversation: CopilotConversation,
  value: unknown,
  context: AgentEventContext,
): AgentEventOutcome {
  const event = asRecord(value);
  const now = context.now;
  switch (text(event.type)) {
    case 'token':
    case 'section': {
      const piece = text(event.content);
      if (piece === '') return { conversation };
      return { conversation: withLastTurnContent(conversation, (lastTurn(conversation)?.content ?? '') + piece, now) };
    }
    case 'replace':
    case 'replacement':
    case 'final_answer':
      if (conversation.draftCandidate) return { conversation };
      return { conversation: withLastTurnContent(conversation, cleanCopilotAnswer(text(event.content)), now) };
    case 'agent_step': {
      const label = firstText(event.detail, event.step) || 'Agent step';
      return { conversation: withProgressEntry(conversation, label, [firstText(event.step) || 'agent'], now) };
    }
    case 'citations':
      return { conversation: { ...conversation, sources: Array.isArray(event.citations) ? event.citations : [] } };
    case 'document_plan': {
      const plan = asRecord(event.plan);
      const recommendations = Array.isArray(plan.draftRecommendations) ? plan.draftRecommendations : [];
      const options = recommendations.map(asDraftOption);
      const answer =
        options.length > 0 ? recommendationText(options) : firstText(asRecord(plan.summary).body) || NO_PLAN_TEXT;
      return {
        conversation: {
          ...withLastTurnContent(conversation, answer, now),
          draftOptions: { contextDigest: conversation.draftContext.documentVersionIds.join(':'), options },
        },
      };
    }
    case 'draft_quality':
      return { conversation: { ...conversation, draftQuality: value } };
    case 'draft.completed':
      return draftEventHandoff(conversation, event, context) ?? { conversation };
    case 'draft.failed': {
      if (text(asRecord(event.error).code) === 'DRAFT_QUALITY_BLOCKED') {
        return draftEventHandoff(conversation, event, context) ?? { conversation };
      }
      return {
        conversation: readyToRetry(conversation, firstText(asRecord(event.error).message) || DRAFT_FAILED_TEXT, now),
      };
    }
    case 'draft.partial':
      return {
        conversation: {
          ...readyToRetry(conversation, DRAFT_PARTIAL_TEXT, now),
          draftQuality: {
            status: firstText(event.qualityStatus) || 'INCOMPLETE',
            findings: Array.isArray(event.qualityFindings) ? event.qualityFindings : [],
          },
        },
      };
    case 'error':
      throw new AgentRunError(firstText(event.message, event.code) || 'veyrun_ai_failed');
    case 'done': {
      const ended = endOfAnswer(conversation, context);
      const tokens =
        typeof event.tokensUsed === 'number' && Number.isFinite(event.tokensUsed) ? event.tokensUsed : null;
      return {
        ...ended,
        conversation: {
          ...ended.conversation,
          status: 'completed',
          stage: 'Completed',
          canCancel: false,
          usage: { tokens, cost: null, disclosure: AGENT_DISCLOSURE },
        },
      };
    }
    default:
      return { conversation };
  }
}

/** The snapshot when the stream ended while the run was still running (no "done"). */
export function interruptedAnswer(conversation: CopilotConversation, now: string): CopilotConversation {
  if (conversation.status !== 'cloud_running') return conversation;
  const cleaned = cleanCopilotAnswer(lastTurn(conversation)?.content ?? '');
  return {
    ...withLastTurnContent(
      conversation,
      cleaned === '' ? NOT_COMPLETED_TEXT : `${cleaned}\n\n${INTERRUPTED_NOTICE}`,
      now,
    ),
    status: 'ready',
    stage: 'Interrupted',
    canCancel: false,
  };
}
