// How the Copilot client routes a message about drafting, without the agent: whether it asks for
// a draft, whether it asks about the options on offer, which offered option it names, a document
// type named outright, the conversation title, and the texts of the drafting requests and of the
// local answers. Pure functions; every pattern is bounded, so each runs in time linear in its text.

import type { DraftOption } from './conversation';

const wordsPattern = (words: readonly string[]) => words.map((w) => w.replace(/\s+/g, String.raw`\s+`)).join('|');
const anyWord = (words: readonly string[]) => new RegExp(String.raw`\b(?:${wordsPattern(words)})\b`, 'i');

const DRAFTING_WORDS = anyWord(['draft', 'prepare', 'write', 'draw up']);
const NOT_A_DRAFTING_REQUEST = [
  'what other',
  'which other',
  'what drafts',
  'which drafts',
  'do we need',
  'are needed',
  'should we draft',
  'recommended drafts',
  'what documents',
  'which documents',
];

/** True when the text asks for a document to be drafted, not about which ones are needed. */
export function isDraftingRequest(text: string): boolean {
  const lower = text.toLowerCase();
  return DRAFTING_WORDS.test(text) && !NOT_A_DRAFTING_REQUEST.some((phrase) => lower.includes(phrase));
}

const OPTION_QUESTION_WORDS = anyWord([
  'why',
  'which one',
  'explain',
  'compare',
  'recommend',
  'option',
  'rank',
  'suggest',
  'first one',
  'second one',
  'third one',
  'alternative',
]);
// Whole words, so that "generate" or "separate" do not read as "rate", nor "showcase" as "case".
const NOT_AN_OPTION_QUESTION = /\b(?:rate|grade|review\s+this|what'?s\s+wrong|help\s+me\s+with\s+that|case)\b/i;

export const OPTION_QUESTION_MAX_CHARS = 120;

/** True when a short message asks about the options on offer rather than choosing one. */
export function isOptionsQuestion(text: string): boolean {
  const trimmed = text.trim();
  return (
    trimmed.length < OPTION_QUESTION_MAX_CHARS &&
    OPTION_QUESTION_WORDS.test(trimmed) &&
    !NOT_AN_OPTION_QUESTION.test(trimmed)
  );
}

const QUESTION_START = /^(?:why|how|what|which|explain|compare|tell\s+me|elaborate)\b/i;
const ACTION_WORDS = anyWord(['draft', 'write', 'prepare', 'create', 'proceed', 'start']);
const NUMBERED = /(?:\b(?:option|choice|number|item|recommendation)|#)\s*#?\s*(\d+)/gi;
const BARE_NUMBER = /^(?:let'?s\s+(?:go\s+with|do|take|pick)\s+(?:the\s+)?)?#?(\d+)\s*(?:please|st|nd|rd|th)?$/i;
const ORDINALS: ReadonlyArray<readonly [string, number]> = [
  ['first', 1],
  ['1st', 1],
  ['second', 2],
  ['2nd', 2],
  ['third', 3],
  ['3rd', 3],
  ['fourth', 4],
  ['4th', 4],
  ['fifth', 5],
  ['5th', 5],
];
const ORDINAL = new RegExp(String.raw`\b(${ORDINALS.map(([word]) => word).join('|')})\b`, 'gi');
const SPELLED = /\b(?:option|choice|number|item)\s+(one|two|three|four|five)\b/gi;
const SPELLED_NUMBERS: Readonly<Record<string, number>> = { one: 1, two: 2, three: 3, four: 4, five: 5 };
const CHOOSING_WORDS = anyWord(['draft', 'prepare', 'generate', 'write', 'file', 'proceed', 'go with']);

/**
 * The offered option the text names, or null. The rules are tried in order; the first that
 * yields an option in range wins (option numbers count from 1). A question that asks for no
 * action names nothing.
 */
export function matchDraftOption(text: string, options: readonly DraftOption[]): DraftOption | null {
  const trimmed = text.trim();
  const lower = trimmed.toLowerCase();
  if ((QUESTION_START.test(trimmed) || trimmed.endsWith('?')) && !ACTION_WORDS.test(trimmed)) return null;

  const inRange = (n: number) => (Number.isInteger(n) && n >= 1 && n <= options.length ? options[n - 1] : null);
  const firstInRange = (pattern: RegExp, number: (match: RegExpExecArray) => number) => {
    pattern.lastIndex = 0;
    for (let match = pattern.exec(trimmed); match; match = pattern.exec(trimmed)) {
      const option = inRange(number(match));
      if (option) return option;
    }
    return null;
  };

  const numbered = firstInRange(NUMBERED, (m) => Number(m[1]));
  if (numbered) return numbered;
  const bare = BARE_NUMBER.exec(trimmed);
  if (bare && inRange(Number(bare[1]))) return inRange(Number(bare[1]));
  const ordinal = firstInRange(ORDINAL, (m) => ORDINALS.find(([word]) => word === m[1].toLowerCase())?.[1] ?? 0);
  if (ordinal) return ordinal;
  const spelled = firstInRange(SPELLED, (m) => SPELLED_NUMBERS[m[1].toLowerCase()] ?? 0);
  if (spelled) return spelled;

  const named = options.find(
    (option) =>
      (option.title !== '' && lower.includes(option.title.toLowerCase())) ||
      (option.documentType !== '' && lower.includes(option.documentType.replace(/_/g, ' ').toLowerCase())),
  );
  if (named) return named;

  if (!CHOOSING_WORDS.test(trimmed)) return null;
  const words = new Set(lower.match(/[\p{L}\p{N}]+/gu) ?? []);
  return (
    options.find((option) =>
      (option.title.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []).some((word) => word.length > 3 && words.has(word)),
    ) ?? null
  );
}

const DESPITE_RISK = /\b(?:proceed|draft|generate)\b[\s\S]{0,80}?\bdespite\s+(?:the\s+)?risk\b/i;

/** True when the text asks for a strategically risky option anyway, naming it by its title. */
export function insistsDespiteRisk(text: string, option: DraftOption): boolean {
  return DESPITE_RISK.test(text) && option.title !== '' && text.toLowerCase().includes(option.title.toLowerCase());
}

const DIRECT_REQUESTS: ReadonlyArray<readonly [string, string, string]> = [
  ['anticipatory bail application', 'Anticipatory Bail Application', 'bail_application'],
  ['regular bail application', 'Regular Bail Application', 'bail_application'],
  ['legal notice', 'Legal Notice', 'legal_notice'],
  ['affidavit', 'Affidavit', 'affidavit'],
  ['plaint', 'Plaint', 'plaint'],
  ['written submission', 'Written Submissions', 'written_submissions'],
  ['appeal', 'Appeal', 'writ_petition'],
  ['petition', 'Petition', 'writ_petition'],
  ['contract', 'Contract', 'commercial_agreement'],
  ['agreement', 'Agreement', 'commercial_agreement'],
  ['motion', 'Motion', 'interim_application'],
  ['application', 'Application', 'interim_application'],
];

export const DIRECT_REQUEST_ID = 'direct-request';

/** The document a drafting request names outright (first row of the table that matches), or null. */
export function directDocumentRequest(text: string): DraftOption | null {
  const lower = text.toLowerCase();
  const row = DIRECT_REQUESTS.find(([phrase]) => lower.includes(phrase));
  if (!row) return null;
  return {
    id: DIRECT_REQUEST_ID,
    rank: 1,
    title: row[1],
    documentType: row[2],
    readiness: 'ready',
    reason: '',
    missingInformation: [],
  };
}

export const NEW_CONVERSATION_TITLE = 'New conversation';
const TITLE_MAX_CHARS = 50;
const TITLE_CUT_CHARS = 47;

/** A conversation's title from its first message. */
export function deriveConversationTitle(text: string): string {
  const stripped = text
    .trim()
    .replace(/^[#*_\s]+/, '')
    .replace(/^(?:please|can\s+you|i\s+want\s+you\s+to|help\s+me)\b\s*/i, '');
  if (stripped === '') return NEW_CONVERSATION_TITLE;
  const line = stripped.split('\n', 1)[0].replace(/\r$/, '');
  const title = line.charAt(0).toUpperCase() + line.slice(1);
  return title.length > TITLE_MAX_CHARS ? `${title.slice(0, TITLE_CUT_CHARS).trim()}...` : title;
}

export interface DraftRecommendation {
  rank: number | string;
  title: string;
  reason?: string;
  missingInformation?: readonly string[];
}

/** The agent's ranked plan, as the Copilot's answer. */
export function recommendationText(recommendations: readonly DraftRecommendation[]): string {
  const items = recommendations.map((rec) => {
    const missing = rec.missingInformation ?? [];
    const line = `${rec.rank}. **${rec.title}** — ${rec.reason ?? ''}`;
    return missing.length > 0 ? `${line}\n   Missing: ${missing.join('; ')}` : line;
  });
  return (
    'Based on the matter files, I recommend:\n\n' +
    items.join('\n\n') +
    '\n\nTell me which one to draft, for example “draft the first one”.'
  );
}

const isAnticipatoryBail = (title: string) => /anticipatory bail/i.test(title);
const isRegularBail = (title: string) => /regular bail/i.test(title);

export interface DraftingMatterSheet {
  documentType: string;
  documentSubtype?: string;
  userSuppliedDetails?: string;
}

/** The matter sheet of a drafting request for the option. */
export function draftingMatterSheet(option: DraftOption, details?: string): DraftingMatterSheet {
  let sheet: DraftingMatterSheet;
  if (isAnticipatoryBail(option.title))
    sheet = { documentType: 'bail_application', documentSubtype: 'anticipatory_bail' };
  else if (isRegularBail(option.title)) sheet = { documentType: 'bail_application', documentSubtype: 'regular_bail' };
  else sheet = { documentType: option.documentType };
  if (details) sheet.userSuppliedDetails = details;
  return sheet;
}

/** The raw user text of a drafting request for the option. */
export function draftingRequestText(option: DraftOption, details?: string): string {
  const suffix = isAnticipatoryBail(option.title)
    ? ' under Section 482 BNSS'
    : isRegularBail(option.title)
      ? ' under the verified applicable BNSS bail provision'
      : '';
  return (
    `Draft a complete ${option.title}${suffix} from the matter files and verified Pinecone authorities.` +
    (details ? ` User-supplied missing details: ${details}` : '') +
    ' Do not invent missing facts or cite any authority that was not retrieved.'
  );
}

export const PLANNING_REQUEST_TEXT =
  'Review the matter files and recommend the legal documents that should be drafted next. Rank the options and identify only genuinely missing information.';

/** The local answer to a chosen option that the matter review marked strategically risky. */
export function notRecommendedAnswer(option: DraftOption): string {
  return (
    `I have not generated **${option.title}** because the matter review marked it strategically risky at this stage. ${option.reason}\n\n` +
    'If filing counsel has reviewed that risk and you still want it, name the document and say “proceed despite the risk”.'
  );
}

/** The local answer to a chosen option that needs information first (its first five items). */
export function needsInformationAnswer(option: DraftOption): string {
  return `Before I draft **${option.title}**, I need: ${option.missingInformation.slice(0, 5).join('; ')}. Provide those details in one message, and I’ll continue automatically.`;
}
