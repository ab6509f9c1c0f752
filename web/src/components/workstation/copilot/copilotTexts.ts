// The Copilot panel's texts and pure rules: the failure texts, the disabled reasons, the
// transcript items built from a conversation and the draft look that earns the draft bar.
import { CHAT_OPENINGS, PLEADING_VOCABULARY } from '../../../lib/copilot/answerCleaning';
import type { JsonObject } from '../../../lib/json';
import { UNKNOWN_CAUSE, plainFailureText, unableTo } from '../../../lib/plainWords';

export const RUNNING_STATUSES: ReadonlySet<string> = new Set([
  'local_created',
  'admission_pending',
  'admitted',
  'staging',
  'submitted',
  'cloud_running',
  'result_ready',
]);
export const NOTIFYING_STATUSES: ReadonlySet<string> = new Set(['completed', 'failed', 'cancelled', 'expired']);

export const isRunning = (status: unknown) => typeof status === 'string' && RUNNING_STATUSES.has(status);

/** A Copilot failure in plain words; one the table does not name says the assistant could not answer. */
export function errorText(error: unknown): string {
  const raw = error instanceof Error ? error.message : String(error ?? '');
  const plain = plainFailureText(error);
  return plain === raw.trim() ? unableTo('get an answer from Pelmiran Copilot', plain) : plain;
}

/** Why the Copilot is off, in plain words. */
export function disabledText(reason: string | null | undefined): string {
  const plain = plainFailureText(reason || 'not_configured');
  return plain === UNKNOWN_CAUSE ? plainFailureText('not_configured') : plain;
}

export interface ChatItem {
  id: string;
  type: 'user' | 'assistant' | 'working';
  content: string;
  at?: string;
}

/** The chat-only transcript: the user and Copilot turns, with the working card while running. */
export function chatItems(conversation: JsonObject | null): ChatItem[] {
  if (!conversation) return [];
  const turns: JsonObject[] = Array.isArray(conversation.turns) ? conversation.turns : [];
  const items: ChatItem[] = turns.map((turn, position) => ({
    id: turn.id || `${conversation.id}:${position}`,
    type: turn.role === 'copilot' || turn.role === 'assistant' ? 'assistant' : 'user',
    content: String(turn.content ?? ''),
    ...(position === turns.length - 1 ? { at: conversation.updatedAt } : {}),
  }));
  if (typeof conversation.naturalAnswer === 'string' && conversation.naturalAnswer !== '') {
    items.push({ id: `natural_answer:${conversation.id}`, type: 'assistant', content: conversation.naturalAnswer });
  }
  if (isRunning(conversation.status)) {
    const working: ChatItem = { id: `working:${conversation.id}`, type: 'working', content: '' };
    const last = items[items.length - 1];
    if (last?.type === 'assistant' && last.content.trim() === '') items[items.length - 1] = working;
    else if (!(last?.type === 'assistant' && last.content.trim() !== '')) items.push(working);
  }
  return items;
}

const DRAFT_LINE = new RegExp(
  String.raw`^#*\s*(?:DRAFT:?(?:\s|$)|IN THE HIGH COURT OF|IN THE COURT OF|BEFORE THE HON'BLE|BEFORE THE INVESTIGATING OFFICER|TO,|THE INVESTIGATING OFFICER|REPRESENTATION|LEGAL NOTICE|WRITTEN SUBMISSIONS|MEMORANDUM OF|PETITION|APPLICATION)`,
);
const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const VOCABULARY = new RegExp(`(?:^|[^A-Za-z])(?:${PLEADING_VOCABULARY.map(escape).join('|')})(?=$|[^A-Za-z])`, 'i');
// The last one is how the Copilot's own hand-off message names the pad: without the bar there
// its draft could not be reopened from the conversation.
const DRAFTPAD_MENTIONS = [
  'loaded into **DraftPad**',
  'ready in **DraftPad**',
  'ready in DraftPad',
  'now open in **DraftPad**',
];

/** Whether an answer looks like a draft of its own. */
export function looksLikePanelDraft(text: string): boolean {
  const trimmed = text.trim();
  const heading = trimmed.split('\n').some((line) => DRAFT_LINE.test(line.trim())) || /^#+\s*Draft/.test(trimmed);
  if (!heading) return false;
  if (!(VOCABULARY.test(trimmed) || trimmed.length > 500)) return false;
  return !CHAT_OPENINGS.some((opening) => trimmed.startsWith(opening));
}

/** Whether a Copilot message carries the "Open in DraftPad" bar. */
export function hasDraftBar(text: string): boolean {
  return looksLikePanelDraft(text) || DRAFTPAD_MENTIONS.some((mention) => text.includes(mention));
}

export const QUICK_PROMPTS = Object.freeze([
  {
    title: 'Draft Pleading / Petition',
    subtitle: 'Draft an urgent bail petition citing recent precedents',
    prompt: 'Draft an urgent bail petition under BNSS citing Supreme Court precedents',
  },
  {
    title: 'Extract Contradictions',
    subtitle: 'Find inconsistencies across matter witness statements',
    prompt: 'Identify evidentiary conflicts and contradictory statements across depositions',
  },
  {
    // What the check under an answer can do: statutes against statute text, case law by the lawyer.
    title: 'Citation Check',
    subtitle: 'List the authorities relied on; statutes are checked, case law is yours to check',
    prompt:
      'List the statute sections and case citations this matter relies on, each with the proposition it is cited for',
  },
  {
    title: 'Matter Strategy Brief',
    subtitle: 'Synthesize key strengths, risks & statutory limits',
    prompt: 'Generate matter strategy brief outlining legal risks, strengths, and statutory bars',
  },
]);

/** An item of the full transcript: a turn, a progress entry or one of the conversation's results. */
export interface TranscriptItem {
  id: string;
  type: string;
  content?: string;
  at?: string;
  label?: string;
  detail?: string;
  data?: unknown;
}

const listOf = (value: unknown): JsonObject[] =>
  Array.isArray(value) ? value.filter((entry) => entry && typeof entry === 'object') : [];

/** Every item of a conversation, in the order the full layout shows them. */
export function transcriptItems(
  conversation: JsonObject | null,
  bundles: readonly JsonObject[] = [],
): TranscriptItem[] {
  if (!conversation) return [];
  const items: TranscriptItem[] = [];
  const turns: JsonObject[] = Array.isArray(conversation.turns) ? conversation.turns : [];
  turns.forEach((turn, position) => {
    items.push({
      id: turn.id || `${conversation.id}:${position}`,
      type: turn.role === 'copilot' || turn.role === 'assistant' ? 'assistant' : 'user',
      content: String(turn.content ?? ''),
      ...(position === turns.length - 1 ? { at: conversation.updatedAt } : {}),
    });
  });
  const progress = listOf(conversation.progressPresentation);
  for (const entry of progress) {
    items.push({
      id: `progress:${entry.key}`,
      type: entry.approvedTool ? 'tool_result' : 'runtime_progress',
      label: String(entry.label ?? ''),
      detail: Array.isArray(entry.details) ? String(entry.details[0] ?? '') : '',
      data: entry,
    });
  }
  if (isRunning(conversation.status) && progress.length === 0) {
    items.push({
      id: `working:${conversation.id}`,
      type: 'working',
      label: 'Runtime working',
      detail: conversation.stage || 'Work is in progress',
    });
  }
  const single: Array<[string, string, unknown]> = [
    ['natural_answer', 'natural_answer', conversation.naturalAnswer],
    ['no_proposal', 'no_proposal', conversation.noProposalExplanation],
    ['approval_required', 'approval_required', conversation.proposal],
    ['research', 'research', conversation.research],
  ];
  for (const [prefix, type, value] of single) {
    if (value === undefined || value === null || value === '') continue;
    items.push({
      id: `${prefix}:${conversation.id}`,
      type,
      ...(typeof value === 'string' ? { content: value } : { data: value }),
    });
  }
  const research: JsonObject =
    conversation.research && typeof conversation.research === 'object' ? conversation.research : {};
  listOf(research.evidence).forEach((entry, i) =>
    items.push({ id: `evidence:${entry.id ?? i}`, type: 'evidence', data: entry }),
  );
  listOf(research.authorities).forEach((entry, i) =>
    items.push({ id: `authority:${entry.id ?? i}`, type: 'authority', data: entry }),
  );
  const report = conversation.citationVerification;
  if (report && typeof report === 'object') {
    items.push({ id: `verification:${report.id ?? conversation.id}`, type: 'verification', data: report });
    listOf(report.citations).forEach((entry, i) =>
      items.push({ id: `citation:${entry.id ?? i}`, type: 'citation', data: entry }),
    );
  }
  listOf(conversation.sources).forEach((entry, i) =>
    items.push({ id: `source:${entry.id ?? i}`, type: 'source', data: entry }),
  );
  listOf(conversation.relationships).forEach((entry, i) =>
    items.push({ id: `relationship:${entry.id ?? i}`, type: 'relationship', data: entry }),
  );
  listOf(conversation.notices).forEach((entry, i) =>
    items.push({
      id: `notice:${entry.id ?? i}`,
      type: String(entry.type ?? 'notice'),
      content: String(entry.message ?? entry.text ?? ''),
      data: entry,
    }),
  );
  bundles.forEach((bundle, i) =>
    items.push({ id: `matter_intelligence:${bundle.id ?? i}`, type: 'matter_intelligence', data: bundle }),
  );
  if (Array.isArray(conversation.timeline) && conversation.timeline.length > 0) {
    items.push({ id: `timeline:${conversation.id}`, type: 'timeline', data: conversation });
  }
  if (conversation.draft && typeof conversation.draft === 'object')
    items.push({ id: `draft:${conversation.id}`, type: 'draft', data: conversation.draft });
  const status = conversation.status;
  if (status === 'failed')
    items.push({ id: `closing:${conversation.id}`, type: 'error', content: String(conversation.stage ?? '') });
  else if (status === 'cancelled' || status === 'expired' || status === 'reconciliation_required') {
    items.push({ id: `closing:${conversation.id}`, type: 'warning', content: String(conversation.stage ?? '') });
  } else if (status === 'completed') {
    items.push({
      id: `closing:${conversation.id}`,
      type: 'success',
      content: 'Validated Runtime result acknowledged.',
    });
  }
  return items;
}
