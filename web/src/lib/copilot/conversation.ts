// The Copilot conversation record. Records are immutable: every change makes a new record, so a
// published snapshot never changes under its reader. The helpers below are the few changes the
// fallback run and the agent client both make.

export type TurnRole = 'user' | 'copilot';

export interface CopilotTurn {
  /** "<conversation id>:user:<n>" or "<conversation id>:copilot:<n>", n counted from 1. */
  id: string;
  role: TurnRole;
  content: string;
}

export type ConversationStatus = 'ready' | 'cloud_running' | 'completed' | 'failed' | 'cancelled';

export interface ProgressEntry {
  /** The conversation identifier, ":" and the entry's position counted from 1. */
  key: string;
  label: string;
  details: string[];
  at: string;
}

export interface CopilotUsage {
  tokens: number | null;
  cost: null;
  disclosure: string;
}

export interface ContextSelection {
  documentId: string;
  documentVersionId: string;
  documentName: string;
  versionNumber: number;
  pageCount: number;
  sourceHash?: string;
}

/** A document excerpt a conversation may use (text at most 12,000 characters). */
export interface ExcerptRecord {
  id: string;
  documentId: string;
  title: string;
  text: string;
  selected: true;
  truncated: boolean;
}

export interface DraftContext {
  documentVersionIds: string[];
  excerpts: ExcerptRecord[];
  binding: string;
  /**
   * The lawyer chose these documents: the set is sent as it is, never widened to the other
   * eligible documents, and a chosen version that changed stops the turn until chosen again.
   */
  chosen?: boolean;
}

export type DraftReadiness = 'ready' | 'needs_information' | 'not_recommended';

export interface DraftOption {
  id: string;
  rank: number;
  title: string;
  /** Snake case, such as "bail_application". */
  documentType: string;
  readiness: DraftReadiness;
  reason: string;
  missingInformation: string[];
}

export interface DraftOptions {
  contextDigest: string;
  options: DraftOption[];
}

export type DraftQualityStatus = 'PASSED' | 'NOT_ASSESSED' | string;

/** The last draft handed to the drafting pad. */
export interface DraftCandidate {
  artifactId: string;
  title: string;
  documentType: string;
  content: string;
  qualityStatus: DraftQualityStatus;
  qualityFindings: unknown[];
}

export interface CopilotConversation {
  id: string;
  matterId: string;
  title: string;
  updatedAt: string;
  turns: CopilotTurn[];
  status: ConversationStatus;
  stage: string;
  canCancel: boolean;
  canRecover: boolean;
  canRetry: boolean;
  canPause: boolean;
  canResume: boolean;
  progressPresentation: ProgressEntry[];
  progress: unknown[];
  timeline: unknown[];
  usage: CopilotUsage;
  contextSelections: ContextSelection[];
  draftContext: DraftContext;
  draftOptions?: DraftOptions | null;
  selectedDraftOption?: DraftOption | null;
  pendingDraftOption?: DraftOption | null;
  pendingDraftDetails?: string;
  draftCandidate?: DraftCandidate | null;
  draftQuality?: unknown;
  sources?: unknown[];
}

export type RequestedMode = 'standard' | 'document_planning' | 'drafting';

export const DEFAULT_DISCLOSURE = 'Live Copilot agent usage.';

/** A new conversation with every default of a loaded one. */
export function newConversation(id: string, matterId: string, now: string): CopilotConversation {
  return {
    id,
    matterId,
    title: 'New conversation',
    updatedAt: now,
    turns: [],
    status: 'ready',
    stage: 'Ready',
    canCancel: false,
    canRecover: false,
    canRetry: false,
    canPause: false,
    canResume: false,
    progressPresentation: [],
    progress: [],
    timeline: [],
    usage: { tokens: null, cost: null, disclosure: DEFAULT_DISCLOSURE },
    contextSelections: [],
    draftContext: { documentVersionIds: [], excerpts: [], binding: '' },
  };
}

export function turnId(conversationId: string, role: TurnRole, position: number): string {
  return `${conversationId}:${role}:${position}`;
}

export function lastTurn(conversation: CopilotConversation): CopilotTurn | undefined {
  return conversation.turns[conversation.turns.length - 1];
}

/** The conversation with its last turn's content replaced. */
export function withLastTurnContent(
  conversation: CopilotConversation,
  content: string,
  now: string,
): CopilotConversation {
  const turns = conversation.turns.slice();
  const last = turns[turns.length - 1];
  if (!last) return conversation;
  turns[turns.length - 1] = { ...last, content };
  return { ...conversation, turns, updatedAt: now };
}

/** The conversation with a progress entry added; the stage becomes its label. */
export function withProgressEntry(
  conversation: CopilotConversation,
  label: string,
  details: string[],
  now: string,
): CopilotConversation {
  const entry: ProgressEntry = {
    key: `${conversation.id}:${conversation.progressPresentation.length + 1}`,
    label,
    details,
    at: now,
  };
  return {
    ...conversation,
    progressPresentation: [...conversation.progressPresentation, entry],
    stage: label,
    updatedAt: now,
  };
}
