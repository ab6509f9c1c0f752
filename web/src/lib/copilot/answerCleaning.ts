// Pure text functions over Copilot answers: is an answer a draft, where do the chat preamble,
// the pleading and the closing advice begin and end, what the pleading looks like once the
// chat residue is gone, and what its title and court are. No DOM, no I/O.
//
// Answers can be megabytes long and come from outside, so every function here runs in time
// linear in its input: lines are scanned once, patterns are tried with sticky regexes at line
// starts, and no pattern has two adjacent quantifiers over the same characters (the source of
// catastrophic backtracking over runs of "#", spaces, digits or parentheses).
//
// Matching is case-insensitive unless a rule says otherwise. Where a line must begin with given
// words, leading blanks and Markdown emphasis ("#" runs, "**", "__") may come first.

import { SAMPLE_AUDIT_EXTRACT_TITLES } from './sampleMatter';

// ---------------------------------------------------------------------------
// Word lists. Each list is one table; phrases are written with single spaces, which match any
// run of blanks on the line. A phrase ending in a letter or digit must end a word.

/** An answer that opens like this is advice about drafts, not a draft. */
export const NOT_DRAFT_OPENINGS: readonly string[] = [
  'Based on the matter',
  'Here are the recommended',
  'I recommend',
  'To answer your query',
  'Regarding your question',
  'In response to your query',
  'Here is an overview',
  'The following legal documents',
  'In this matter, we need',
];

const IN_THE_COURTS = ['HIGH COURT', 'COURT OF', 'PRINCIPAL DISTRICT', 'SUPREME COURT'];
const BEFORE_THE_AUTHORITIES = ['COURT', "HON'BLE", 'SESSIONS', 'MAGISTRATE', 'INVESTIGATING'];
const TO_THE_OFFICER = 'TO, THE INVESTIGATING OFFICER';

/** Openings shared by a draft's headings and the places where a draft begins. */
const PLEADING_OPENINGS: readonly string[] = [
  ...IN_THE_COURTS.map((court) => `IN THE ${court}`),
  ...BEFORE_THE_AUTHORITIES.map((authority) => `BEFORE THE ${authority}`),
  TO_THE_OFFICER,
  'APPLICATION FOR',
  'APPLICATION UNDER',
  'PETITION UNDER',
  'PETITION FOR',
];

/** Lines that mark a pleading's heading. */
export const DRAFT_HEADINGS: readonly string[] = [
  'DRAFT',
  'SYNOPSIS',
  'LIST OF DATES',
  'INDEX',
  ...PLEADING_OPENINGS,
  'BAIL APPLICATION',
  'REPRESENTATION',
  'LEGAL NOTICE',
  'WRITTEN SUBMISSIONS',
  'MEMORANDUM OF',
];

/** Whole words that only pleadings use. */
export const PLEADING_VOCABULARY: readonly string[] = [
  'VERSUS',
  'V/S',
  'V.',
  'PETITIONER',
  'APPLICANT',
  'RESPONDENT',
  'PRAYER',
  'MOST RESPECTFULLY PRAYED',
  'RELIEF CLAIMED',
  'VERIFICATION',
  'ADVOCATE FOR',
  'SUBJECT:',
  'RESPECTED SIR',
  'INVESTIGATING OFFICER',
];

/** Openings of a chat answer that talks about a draft instead of being one. */
export const CHAT_OPENINGS: readonly string[] = [
  'Given the urgency',
  'Here is what',
  'Here is the recommended',
  'Here is a list',
  'Here is an analysis',
  'Based on the matter',
  'Certainly',
  'Sure',
  'I recommend',
  'To address your query',
];

/** Lines where the pleading inside an answer begins. */
export const DRAFT_STARTS: readonly string[] = [
  'SYNOPSIS',
  'LIST OF DATES',
  'INDEX',
  ...PLEADING_OPENINGS,
  'REPLY TO',
  'WRITTEN SUBMISSIONS',
  'WRITTEN SUBMISSION',
  'MEMORANDUM OF',
  'LEGAL NOTICE',
  'REPRESENTATION UNDER',
  'DRAFT:',
];

// Regex sources for the spellings the word lists cannot write as plain phrases.
const COUNSELS_NOTE = String.raw`Counsel(?:['’]?s|['’])?[ \t]+Notes?`;

/** Where the closing advice after a pleading begins (regex sources). */
export const TRAILING_NOTE_STARTS: readonly string[] = [
  String.raw`NOTE:[ \t]*(?:This[ \t]+pleading|The[ \t]+above|All[ \t]+facts|This[ \t]+draft|Please[ \t]+note|Important)`,
  phrase('THIS PLEADING IS READY FOR IMMEDIATE FILING'),
  phrase('END OF PLEADING'),
  phrase('Generated in strict compliance'),
  phrase('GENERATED FOR IMMEDIATE COURT FILING'),
  phrase('VEYRUN COPILOT'),
  phrase('Elite Senior Legal Counsel'),
  String.raw`To[ \t]+file:[ \t]*Replace`,
  String.raw`Next[ \t]+Steps?` + WORD_END(),
  COUNSELS_NOTE + WORD_END(),
  String.raw`(?:Strategic|Strategy|Tactical|Action|Filing)[ \t]+Notes?` + WORD_END(),
  phrase('Why this works'),
  String.raw`Important[ \t]+Notes?` + WORD_END(),
  phrase('Actionable Advice'),
  String.raw`Action[ \t]+Items?` + WORD_END(),
  phrase('Immediate Action'),
  phrase('Would you like'),
  String.raw`Shall[ \t]+I[ \t]+(?:finalize|prepare|draft|proceed|file|execute|review|help)` + WORD_END(),
  String.raw`Should[ \t]+I[ \t]+(?:finalize|prepare|draft|proceed|file)` + WORD_END(),
  phrase('Do you want me to'),
  phrase('Let me know if'),
  phrase('Please let me know'),
  phrase('Filing instructions'),
  phrase('Please note'),
];

/** A closing block that is dropped from the end of a pleading (regex sources). */
export const CLOSING_BLOCKS: readonly string[] = [
  String.raw`NOTE:[ \t]*This[ \t]+pleading`,
  phrase('THIS PLEADING IS READY FOR IMMEDIATE FILING'),
  phrase('END OF PLEADING'),
  phrase('Generated in strict compliance'),
  phrase('GENERATED FOR IMMEDIATE COURT FILING'),
  COUNSELS_NOTE + WORD_END(),
  phrase('Why this works'),
  String.raw`Shall[ \t]+I[ \t]+(?:finalize|prepare|draft|proceed|file)` + WORD_END(),
];

/** The court headers of which a pleading keeps one. */
export const COURT_HEADERS: readonly string[] = [
  'IN THE COURT OF',
  'IN THE HIGH COURT',
  'IN THE SUPREME COURT',
  'IN THE DISTRICT',
  'BEFORE THE COURT',
  "BEFORE THE HON'BLE",
  'BEFORE THE SESSIONS',
  'BEFORE THE PRINCIPAL',
];

/** Front matter that may stand before the court header and is never cut. */
export const FRONT_MATTER_HEADINGS: readonly string[] = ['SYNOPSIS', 'INDEX', 'LIST OF DATES'];

/** Words that show that short text before the court header is a stray repeat of it. */
export const HEADER_RESIDUE_VOCABULARY: readonly string[] = [
  'COURT',
  'COURTS',
  'VERSUS',
  'V/S',
  'PETITIONER',
  'APPLICANT',
  'FIR NO.',
];

/** Internal document labels that must not appear in a pleading. */
export const INTERNAL_LABELS: readonly string[] = [
  'Client Intake Notes',
  'Cyber Forensics Report',
  'Interim Protection Application',
  'Matter Record',
  'Matter File',
  'Matter Document',
  'Matter Documents',
  ...SAMPLE_AUDIT_EXTRACT_TITLES,
];

/** Headings after which paragraphs are numbered continuously. */
export const SHOWETH_HEADINGS: readonly string[] = ['MOST RESPECTFULLY SHOWETH', 'RESPECTFULLY SHOWETH', 'SHOWETH'];

/** Section titles inside the body that carry no paragraph number. */
export const UNNUMBERED_SECTION_TITLES: readonly string[] = [
  'CHRONOLOGICAL FACTS',
  'FORMAL LEGAL GROUNDS',
  'PRAYER',
  'PROPOSED CONDITIONS',
  'MANDATORY DECLARATIONS',
  'MANDATORY DECLARATION',
];

/** Court-forum openings whose heading must continue past them on the line. */
export const FORUM_OPENINGS_NEEDING_MORE: readonly string[] = [
  'IN THE HIGH COURT OF',
  'IN THE COURT OF',
  'BEFORE THE COURT OF',
  "BEFORE THE HON'BLE",
];

/** Court-forum openings taken with whatever follows them on the line. */
export const FORUM_OPENINGS: readonly string[] = [
  'IN THE PRINCIPAL DISTRICT',
  'BEFORE THE SESSIONS JUDGE',
  'BEFORE THE CHIEF METROPOLITAN MAGISTRATE',
  'BEFORE THE INVESTIGATING OFFICER',
  TO_THE_OFFICER,
];

export const SUPREME_COURT_FORUM = 'IN THE SUPREME COURT OF INDIA';

/** Where a title stops: the cause title and the filing details follow. */
export const TITLE_CUT_WORDS: readonly string[] = ['IN THE MATTER OF', 'VERSUS', 'V/S', 'DATED', 'FILED BY'];

/** Title-rule 1: a document kind, a linking word and the rest of the title. */
export const TITLE_DOCUMENT_KINDS: readonly string[] = [
  'APPLICATION',
  'PETITION',
  'MEMORANDUM',
  'WRITTEN SUBMISSIONS',
  'WRITTEN SUBMISSION',
  'REPLY',
  'REPRESENTATION',
  'LEGAL NOTICE',
];
export const TITLE_LINK_WORDS: readonly string[] = ['FOR', 'UNDER', 'ON BEHALF OF', 'BEFORE', 'TO', 'IN'];

/** Title-rule 2: headings that open with the document's own title. */
export const TITLE_HEADINGS: readonly string[] = [
  'APPLICATION FOR',
  'APPLICATION UNDER',
  'PETITION UNDER',
  'PETITION FOR',
  'REPLY TO',
  'WRITTEN SUBMISSIONS',
  'WRITTEN SUBMISSION',
  'LEGAL NOTICE',
  'MEMORANDUM OF',
];

/** Title case keeps statute abbreviations in their usual form. */
export const TITLE_ABBREVIATIONS: Readonly<Record<string, string>> = {
  Bnss: 'BNSS',
  Bns: 'BNS',
  Bsa: 'BSA',
  Ipc: 'IPC',
  Crpc: 'CrPC',
  Fir: 'FIR',
  Nct: 'NCT',
};
export const TITLE_SMALL_WORDS: readonly string[] = ['Of', 'For', 'Under', 'And', 'In', 'The'];

/** The hand-off message's governing-law line, shown only for bail applications. */
export const BAIL_GOVERNING_LAW =
  'Bharatiya Nagarik Suraksha Sanhita (BNSS), 2023 / Bharatiya Nyaya Sanhita (BNS), 2023';
export const BAIL_CORE_GROUNDS: readonly string[] = [
  'Strict compliance with Section 35(3) BNSS notice and continuous cooperation with investigation',
  'Custodial interrogation is impermissible under the standards of *Arnesh Kumar v. State of Bihar* and *Satender Kumar Antil v. CBI*',
  'Establishing bona fide commercial origin and absence of fraudulent mens rea',
  'Deep roots in society with zero flight risk or apprehension of evidence tampering',
];

// ---------------------------------------------------------------------------
// Pattern building

// Word edges are ASCII: every listed phrase begins and ends in ASCII. The patterns over whole
// answers avoid the "u" flag, because with "i" it makes V8's engine many times slower.
function WORD_END(): string {
  return String.raw`(?![A-Za-z0-9_])`;
}

const WORD_START = String.raw`\b`;

function escapeRegex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/**
 * Regex source of a phrase: words joined by runs of blanks (after a comma, by any white space,
 * so "TO," and the next line's words still read as one phrase), apostrophes straight or curly,
 * and a word end after a final letter or digit.
 */
function phrase(words: string): string {
  const tokens = words.split(' ');
  let source = '';
  tokens.forEach((token, index) => {
    if (index > 0) source += tokens[index - 1].endsWith(',') ? String.raw`\s*` : String.raw`[ \t]+`;
    source += escapeRegex(token).replace(/'/g, "['’]");
  });
  return /[A-Za-z0-9]$/.test(words) ? source + WORD_END() : source;
}

function alternation(sources: readonly string[]): string {
  return `(?:${sources.join('|')})`;
}

function phrases(list: readonly string[]): string {
  // Longer phrases first, so that "Matter Documents" wins over "Matter Document".
  return alternation([...list].sort((a, b) => b.length - a.length).map(phrase));
}

function sticky(source: string): RegExp {
  return new RegExp(source, 'iy');
}

const NOT_DRAFT_OPENING_RE = sticky(phrases(NOT_DRAFT_OPENINGS));
const DRAFT_HEADING_RE = sticky(phrases(DRAFT_HEADINGS));
const PLEADING_VOCABULARY_RE = new RegExp(WORD_START + phrases(PLEADING_VOCABULARY), 'i');
const CHAT_OPENING_RE = sticky(phrases(CHAT_OPENINGS));
const DRAFT_START_RE = sticky(phrases(DRAFT_STARTS));
const TRAILING_NOTE_RE = sticky(alternation(TRAILING_NOTE_STARTS));
const CLOSING_BLOCK_RE = sticky(alternation(CLOSING_BLOCKS));
const VEYRUN_COPILOT_RE = sticky(phrase('VEYRUN COPILOT'));
const ELITE_COUNSEL_RE = new RegExp(phrase('Elite Senior Legal Counsel'), 'gi');
const COURT_HEADER_RE = sticky(phrases(COURT_HEADERS));
const FRONT_MATTER_RE = sticky(phrases(FRONT_MATTER_HEADINGS));
const HEADER_RESIDUE_RE = new RegExp(
  WORD_START + alternation([phrases(HEADER_RESIDUE_VOCABULARY), String.raw`SECTION[ \t]+\d`]),
  'i',
);
const NON_CONTROLLED_BANNER_RE = sticky(String.raw`NON-CONTROLLED[ \t]+DRAFT`);
const DRAFT_WORD_RE = sticky(String.raw`DRAFT` + WORD_END());
const HEADED_DRAFT_RE = /^#[# \t]*Draft/i;
const SHOWETH_RE = new RegExp(WORD_START + phrases(SHOWETH_HEADINGS), 'i');
const UNNUMBERED_TITLE_LINE_RE = new RegExp(
  String.raw`\d+\.[ \t]*(` + phrases(UNNUMBERED_SECTION_TITLES) + String.raw`)[ \t:*_#]*(?=\n|$)`,
  'iy',
);
// Case-sensitive on purpose: a paragraph begins with a capital or a digit.
const NUMBERED_PARAGRAPH_RE = /([ \t]*)\d+\.([ \t]+)(?=[\p{Lu}0-9])/uy;
const SUPREME_COURT_RE = new RegExp(phrase(SUPREME_COURT_FORUM), 'i');
const ADVOCATE_ON_RECORD_RE = /(?<![A-Za-z0-9_-])ADVOCATE-ON-RECORD(?![A-Za-z0-9_-])/g;

// Court forum: the first opening anywhere, with the heading that follows it on its line.
const FORUM_RE = new RegExp(
  WORD_START +
    alternation([
      phrases(FORUM_OPENINGS_NEEDING_MORE) + String.raw`[^\n,]+`,
      phrases(FORUM_OPENINGS) + String.raw`[^\n,]*`,
      phrase(SUPREME_COURT_FORUM),
    ]),
  'i',
);

const TITLE_CUT_RE = new RegExp(WORD_START + phrases(TITLE_CUT_WORDS), 'i');
const TITLE_RULE_1_RE = new RegExp(
  WORD_START +
    phrases(TITLE_DOCUMENT_KINDS) +
    String.raw`[ \t]+` +
    phrases(TITLE_LINK_WORDS) +
    String.raw`[ \t]+[^\n]{4,90}`,
  'i',
);
const TITLE_HEADING_RE = sticky(phrases(TITLE_HEADINGS) + String.raw`[^*#\n]*`);
const SUBJECT_LINE_RE = sticky(String.raw`SUBJECT[ \t]*:[ \t]*([^\n]*)`);
const BOLD_DRAFT_LINE_RE = /^\*\*[ \t]*Draft[ \t]*:/i;
const LEADING_DRAFT_RE = /^Draft(?![A-Za-z0-9_])[ \t]*:?[ \t]*/i;
const COURT_TITLE_OPENING_RE = /^(?:IN[ \t]+THE(?![A-Za-z0-9_])|BEFORE[ \t]+THE(?![A-Za-z0-9_])|TO,)/i;

// Internal-label cleaning. The blanks before a removed reference go too; they are taken off in
// code (replaceTakingBlanksBefore), since a leading "[ \t]*" would be retried at every blank.
const INTERNAL_LABEL_RE = new RegExp(
  String.raw`(?:\bSee[ \t]+)?` + WORD_START + phrases(INTERNAL_LABELS) + String.raw`[ \t]*(?:[,;][ \t]*)?`,
  'gi',
);
const DATES_POINTER_RE =
  /[,;][ \t]*List[ \t]+of[ \t]+Dates[ \t]*,[ \t]*S\.?[ \t]*No\.?[ \t]*\d+(?:[ \t]*[-–][ \t]*\d+)?/gi;
const PARA_POINTER_RE = new RegExp(
  WORD_START + String.raw`paras?\.?[ \t]*\d+(?:\.\d+)*(?:[ \t]*(?:-|–|to|and|&)[ \t]*\d+(?:\.\d+)*)?`,
  'gi',
);
const DOC_REFERENCE_RE = new RegExp(
  String.raw`[(\[][ \t]*(?:(?:as[ \t]+per|per|see|referring[ \t]+to|refer)[ \t]+)?` +
    String.raw`(?:Documents?|Docs?|File)(?![A-Za-z])\.?[ \t]*(?:No\.?[ \t]*)?\d+` +
    String.raw`(?:[ \t]*[-–,&][ \t]*\d+)*[ \t]*(?:[,;][ \t]*)?[)\]]`,
  'gi',
);
const BARE_DOC_RE = new RegExp(
  WORD_START +
    String.raw`(?:Document|Doc)(?![A-Za-z])\.?[ \t]*(?:No\.?[ \t]*)?\d+` +
    String.raw`(?:[ \t]*,[ \t]*paras?\.?[ \t]*\d+(?:\.\d+)*)?`,
  'gi',
);

// ---------------------------------------------------------------------------
// Line helpers

function normalizeNewlines(text: string): string {
  return text.indexOf('\r') === -1 ? text : text.replace(/\r\n?/g, '\n');
}

function isBlank(code: number): boolean {
  return code === 32 || code === 9;
}

// These always match, so the greedy path is taken once and never backtracked.
const LINE_PREFIX_RE = /[ \t]*(?:(?:#+|\*\*|__)[ \t]*)*/y;
const BLANKS_RE = /[ \t]*/y;
const WHITE_RE = /[ \t\n]*/y;

function skipWith(re: RegExp, text: string, position: number): number {
  re.lastIndex = position;
  re.test(text);
  return re.lastIndex;
}

/** Position after the blanks and Markdown emphasis that may open a line. Never crosses a line. */
function skipLinePrefix(text: string, position: number): number {
  return skipWith(LINE_PREFIX_RE, text, position);
}

function matchesAt(re: RegExp, text: string, position: number): boolean {
  re.lastIndex = position;
  return re.test(text);
}

function execAt(re: RegExp, text: string, position: number): RegExpExecArray | null {
  re.lastIndex = position;
  return re.exec(text);
}

/** Start of the first line (at or after `from`) whose body matches `re`, or -1. */
function findLineStart(text: string, re: RegExp, from = 0): number {
  let lineStart = from;
  while (lineStart <= text.length) {
    if (matchesAt(re, text, skipLinePrefix(text, lineStart))) return lineStart;
    const next = text.indexOf('\n', lineStart);
    if (next === -1) return -1;
    lineStart = next + 1;
  }
  return -1;
}

function startsLikeAnyLine(text: string, re: RegExp): boolean {
  return findLineStart(text, re) !== -1;
}

function trimBlanksEnd(text: string): string {
  let end = text.length;
  while (end > 0 && isBlank(text.charCodeAt(end - 1))) end -= 1;
  return end === text.length ? text : text.slice(0, end);
}

// ---------------------------------------------------------------------------
// cleanCopilotAnswer

const VEYRUN_TAG_RE = /<\/?veyrun-[^<>]*>/gi;
// Answers can have hundreds of thousands of lines. The line walks below work on positions in
// the text and build their result from slices of it: arrays of that many lines cost V8 more
// than linear time (a plain copy of 67,000 elements takes three times as long as of 33,000).
// Each line is first judged by its first non-blank character; only candidates meet a regex.
const LONE_LIST_NUMBER_RE = /[ \t]*\d+\.[ \t]*(?=\n|$)/y;
const LIST_MARKER_ONLY_RE = /[ \t]*(?:\d+\.|[-*])[ \t]*(?=\n|$)/y;
const LIST_MARKER_START_RE = /[ \t]*(?:\d+\.|[-*])(?=[ \t\n]|$)/y;
const JOINABLE_START_RE = /[\p{L}\p{N}_*#[]/uy;
// One to six "#" and a blank; "## " with nothing after it counts, seven or more "#" do not.
const HEADING_LINE_RE = /[ \t]*#{1,6}[ \t]/y;

function isDigit(code: number): boolean {
  return code >= 48 && code <= 57;
}

/** End of the line that starts at `start` (its line feed, or the text's end). */
function lineEndAt(text: string, start: number): number {
  const end = text.indexOf('\n', start);
  return end === -1 ? text.length : end;
}

function isBlankAt(text: string, start: number, end: number): boolean {
  return skipBlanks(text, start) >= end;
}

function mayBeListMarkerAt(text: string, start: number): boolean {
  const c = text.charCodeAt(skipBlanks(text, start));
  return isDigit(c) || c === 45 || c === 42;
}

function isHeadingAt(text: string, start: number): boolean {
  return text.charCodeAt(skipBlanks(text, start)) === 35 && matchesAt(HEADING_LINE_RE, text, start);
}

/** Joins a list number alone on its line with the text of the next non-empty line. */
function joinLoneListNumbers(text: string): string {
  let out = '';
  let kept = 0; // text before this position is already in `out`
  let start = 0;
  for (;;) {
    const end = lineEndAt(text, start);
    if (isDigit(text.charCodeAt(skipBlanks(text, start))) && matchesAt(LONE_LIST_NUMBER_RE, text, start)) {
      let next = end + 1;
      while (next < text.length && isBlankAt(text, next, lineEndAt(text, next))) next = lineEndAt(text, next) + 1;
      if (next < text.length) {
        const content = skipBlanks(text, next);
        if (matchesAt(JOINABLE_START_RE, text, content)) {
          out += `${text.slice(kept, start)}${trimBlanksEnd(text.slice(start, end))} `;
          kept = content;
          const nextEnd = lineEndAt(text, next);
          if (nextEnd === text.length) break;
          start = nextEnd + 1;
          continue;
        }
      }
    }
    if (end === text.length) break;
    start = end + 1;
  }
  return kept === 0 ? text : out + text.slice(kept);
}

/**
 * Drops a line holding only a list marker when the next line is another marker or empty,
 * then a heading whose next non-blank content is another heading or nothing. One backward
 * walk does both: the heading rule sees the lines the marker rule kept.
 */
function dropStrayMarkersAndEmptyHeadings(text: string): string {
  // Kept lines are gathered from the end; the run of kept lines not yet copied is
  // [runStart, runEnd), copied whole when a dropped line interrupts it.
  let out = '';
  let hasOut = false;
  let runEnd = -1;
  let runStart = -1;
  const flush = () => {
    if (runEnd === -1) return;
    const run = text.slice(runStart, runEnd);
    out = hasOut ? `${run}\n${out}` : run;
    hasOut = true;
    runEnd = -1;
  };
  let nextKind: 'none' | 'heading' | 'content' = 'none';
  let nextStart = -1; // start of the line after the current one, -1 for none
  let start = text.lastIndexOf('\n') + 1;
  let end = text.length;
  for (;;) {
    let keep = true;
    if (mayBeListMarkerAt(text, start) && matchesAt(LIST_MARKER_ONLY_RE, text, start)) {
      keep = !(
        nextStart === -1 ||
        isBlankAt(text, nextStart, lineEndAt(text, nextStart)) ||
        (mayBeListMarkerAt(text, nextStart) && matchesAt(LIST_MARKER_START_RE, text, nextStart))
      );
    }
    if (keep && !isBlankAt(text, start, end)) {
      if (isHeadingAt(text, start)) {
        keep = nextKind === 'content';
        nextKind = 'heading';
      } else {
        nextKind = 'content';
      }
    }
    if (keep) {
      if (runEnd === -1) runEnd = end;
      runStart = start;
    } else {
      flush();
    }
    if (start === 0) break;
    nextStart = start;
    end = start - 1;
    start = end === 0 ? 0 : text.lastIndexOf('\n', end - 1) + 1;
  }
  flush();
  return out;
}

/** Tidies an ordinary (non-draft) answer for display. */
export function cleanCopilotAnswer(answer: string): string {
  let text = normalizeNewlines(answer ?? '');
  if (text.indexOf('<') !== -1) text = text.replace(VEYRUN_TAG_RE, '');
  text = dropStrayMarkersAndEmptyHeadings(joinLoneListNumbers(text));
  return text.replace(/\n{4,}/g, '\n\n\n').trim();
}

// ---------------------------------------------------------------------------
// looksLikeDraft

/** True when the answer is itself a pleading or letter rather than a chat answer about one. */
export function looksLikeDraft(answer: string): boolean {
  const text = normalizeNewlines(answer ?? '').trim();
  if (text === '') return false;
  const opening = skipLinePrefix(text, 0);
  if (matchesAt(NOT_DRAFT_OPENING_RE, text, opening)) return false;
  const hasHeading = startsLikeAnyLine(text, DRAFT_HEADING_RE) || HEADED_DRAFT_RE.test(text);
  if (!hasHeading) return false;
  if (!(text.length > 400 || PLEADING_VOCABULARY_RE.test(text))) return false;
  return !matchesAt(CHAT_OPENING_RE, text, opening);
}

// ---------------------------------------------------------------------------
// separateTrailingNotes

export interface SeparatedDraft {
  cleanDraft: string;
  trailingNotes: string;
}

const NOTES_MIN_OFFSET = 50;

/** Position after an optional separator ("---" or longer, "***", "*") at `p`. */
const DASHES_RE = /-*/y;

function skipSeparator(text: string, p: number): number {
  if (text.startsWith('---', p)) return skipWith(DASHES_RE, text, p);
  if (text.startsWith('***', p)) return p + 3;
  if (text[p] === '*' && text[p + 1] !== '*') return p + 1;
  return p;
}

function skipWhite(text: string, p: number): number {
  return skipWith(WHITE_RE, text, p);
}

function skipBlanks(text: string, p: number): number {
  return skipWith(BLANKS_RE, text, p);
}

/**
 * The first line feed after `minOffset` that opens the closing advice, or -1. A line feed
 * followed by a blank line is skipped: the last line feed of the run reaches the same text
 * and also sees a separator there, and each run of blank lines is read only once.
 */
function findNoteStart(text: string, minOffset: number): number {
  let p = text.indexOf('\n', minOffset + 1);
  while (p !== -1) {
    let q = skipBlanks(text, p + 1);
    if (text[q] !== '\n') {
      q = skipBlanks(text, skipSeparator(text, q));
      q = skipLinePrefix(text, skipWhite(text, q));
      if (matchesAt(TRAILING_NOTE_RE, text, q)) return p;
    }
    p = text.indexOf('\n', p + 1);
  }
  return -1;
}

function stripLeadingSeparators(notes: string): string {
  let text = notes;
  for (;;) {
    const match = /^(?:-{3,}|\*{3,}|\*)(?=\s|$)\s*/.exec(text);
    if (!match || match[0] === '') return text;
    text = text.slice(match[0].length);
  }
}

/** Start of a closing block (a line feed) or -1. */
function findClosingBlock(text: string): number {
  // "VEYRUN COPILOT" closes only when "Elite Senior Legal Counsel" follows on a later line.
  let lastEliteLineStart: number | undefined;
  const lastElite = () => {
    if (lastEliteLineStart === undefined) {
      lastEliteLineStart = -1;
      ELITE_COUNSEL_RE.lastIndex = 0;
      for (let m = ELITE_COUNSEL_RE.exec(text); m; m = ELITE_COUNSEL_RE.exec(text)) {
        lastEliteLineStart = text.lastIndexOf('\n', m.index) + 1;
      }
    }
    return lastEliteLineStart;
  };
  let p = text.indexOf('\n');
  while (p !== -1) {
    let q = p;
    while (text[q] === '\n') q += 1;
    const body = skipLinePrefix(text, q);
    if (matchesAt(CLOSING_BLOCK_RE, text, body)) return p;
    if (matchesAt(VEYRUN_COPILOT_RE, text, body) && lastElite() > q) return p;
    p = text.indexOf('\n', q);
  }
  return -1;
}

/** Splits a pleading from the advice that follows it. */
export function separateTrailingNotes(input: string): SeparatedDraft {
  const text = normalizeNewlines(input ?? '');
  // Both kinds of closing advice begin after a line feed.
  if (text.indexOf('\n') === -1) return { cleanDraft: text.trim(), trailingNotes: '' };
  const start = findNoteStart(text, NOTES_MIN_OFFSET);
  if (start !== -1) {
    return {
      cleanDraft: text.slice(0, start).trim(),
      trailingNotes: stripLeadingSeparators(text.slice(start).trim()).trim(),
    };
  }
  const closing = findClosingBlock(text);
  if (closing !== -1) return { cleanDraft: text.slice(0, closing).trim(), trailingNotes: '' };
  return { cleanDraft: text.trim(), trailingNotes: '' };
}

// ---------------------------------------------------------------------------
// cleanDraftText

function removeDraftBanner(text: string): string {
  const body = skipLinePrefix(text, 0);
  const banner =
    matchesAt(NON_CONTROLLED_BANNER_RE, text, body) || (text.startsWith('#') && matchesAt(DRAFT_WORD_RE, text, body));
  if (!banner) return text;
  const lineEnd = text.indexOf('\n');
  return lineEnd === -1 ? '' : text.slice(lineEnd + 1).trim();
}

const SECOND_HEADER_WINDOW = 600;
const RESIDUE_MAX_LENGTH = 500;

function keepSingleCourtHeader(input: string): string {
  let text = input;
  const first = findLineStart(text, COURT_HEADER_RE);
  if (first === -1) return text;
  const firstBody = skipLinePrefix(text, first);
  const firstMatch = execAt(COURT_HEADER_RE, text, firstBody);
  const openingEnd = firstBody + (firstMatch ? firstMatch[0].length : 0);
  const afterFirstLine = text.indexOf('\n', first);
  if (afterFirstLine !== -1) {
    const second = findLineStart(text, COURT_HEADER_RE, afterFirstLine + 1);
    if (second !== -1 && skipLinePrefix(text, second) - openingEnd < SECOND_HEADER_WINDOW) {
      // A repeated header: the block from the first header up to the second goes.
      text = text.slice(0, first) + text.slice(second);
    }
  }
  const before = text.slice(0, first);
  if (
    before.trim() !== '' &&
    before.length < RESIDUE_MAX_LENGTH &&
    HEADER_RESIDUE_RE.test(before) &&
    !startsLikeAnyLine(before, FRONT_MATTER_RE)
  ) {
    text = text.slice(first);
  }
  return text;
}

const LABEL_OPEN_SIDE = new Set(['\n', '(', '[']);
const LABEL_CLOSE_SIDE = new Set(['\n', ')', ']', '.', ',', ';', ':']);

/**
 * Replaces every match of the global `re`, also removing the blanks just before it. `replace`
 * sees the character before (after those blanks) and after the match.
 */
function replaceTakingBlanksBefore(
  text: string,
  re: RegExp,
  replace: (before: string, after: string) => string,
): string {
  re.lastIndex = 0;
  const parts: string[] = [];
  // The last character written so far; reading it back from a growing string would copy it.
  let lastWritten = '\n';
  let last = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    if (m[0] === '') {
      re.lastIndex += 1;
      continue;
    }
    const kept = trimBlanksEnd(text.slice(last, m.index));
    if (kept !== '') {
      parts.push(kept);
      lastWritten = kept[kept.length - 1];
    }
    last = m.index + m[0].length;
    const replacement = replace(lastWritten, text[last] ?? '\n');
    if (replacement !== '') {
      parts.push(replacement);
      lastWritten = replacement[replacement.length - 1];
    }
  }
  if (last === 0) return text;
  parts.push(text.slice(last));
  return parts.join('');
}

const removeAll = () => '';

function removeInternalLabels(input: string): string {
  // One space stays between two words; none next to a bracket, punctuation or a line end.
  let text = replaceTakingBlanksBefore(input, INTERNAL_LABEL_RE, (before, after) =>
    LABEL_OPEN_SIDE.has(before) || LABEL_CLOSE_SIDE.has(after) ? '' : ' ',
  );
  // Document references before paragraph pointers, so "Document 3, para 4" goes as one.
  // Each pass is skipped when a character it needs is absent: a pass over a long run of blanks
  // costs as much as the whole plain scan, and most texts lack most of these characters.
  const has = (chars: string) => [...chars].some((c) => text.indexOf(c) !== -1);
  if (has(',;')) text = text.replace(DATES_POINTER_RE, '');
  if (has('([')) text = text.replace(DOC_REFERENCE_RE, '');
  text = replaceTakingBlanksBefore(text, BARE_DOC_RE, removeAll);
  text = replaceTakingBlanksBefore(text, PARA_POINTER_RE, removeAll);
  if (has(',;')) text = text.replace(/([,;])(?:[ \t]*[,;])+/g, '$1');
  if (has(';')) text = text.replace(/\.[ \t]*;/g, '. ');
  if (has('(')) text = text.replace(/\([ \t]*[,;][ \t]*/g, '(');
  if (has(')')) text = replaceTakingBlanksBefore(text, /[,;][ \t]*\)/g, () => ')');
  if (has('(') && has(')')) text = text.replace(/\([ \t]*(?:See[ \t]*)?\)/gi, '');
  return text.replace(/[ \t]{2,}/g, ' ');
}

function renumberParagraphs(text: string): string {
  const heading = SHOWETH_RE.exec(text);
  if (!heading) return text;
  const headingEnd = text.indexOf('\n', heading.index);
  if (headingEnd === -1) return text;
  let out = '';
  let kept = 0; // text before this position is already in `out`
  let counter = 0;
  for (let start = headingEnd + 1; start <= text.length;) {
    const end = lineEndAt(text, start);
    const prefixEnd = skipLinePrefix(text, start);
    const title = execAt(UNNUMBERED_TITLE_LINE_RE, text, prefixEnd);
    if (title) {
      // The section title loses its number and does not advance the count.
      out += text.slice(kept, prefixEnd);
      kept = prefixEnd + title[0].indexOf(title[1]);
    } else if (isDigit(text.charCodeAt(skipBlanks(text, start)))) {
      const numbered = execAt(NUMBERED_PARAGRAPH_RE, text, start);
      if (numbered) {
        counter += 1;
        out += `${text.slice(kept, start)}${numbered[1]}${counter}.${numbered[2]}`;
        kept = start + numbered[0].length;
      }
    }
    if (end === text.length) break;
    start = end + 1;
  }
  return kept === 0 ? text : out + text.slice(kept);
}

function fixAdvocateDesignation(text: string): string {
  if (text.indexOf('ADVOCATE-ON-RECORD') === -1 || SUPREME_COURT_RE.test(text)) return text;
  return text.replace(ADVOCATE_ON_RECORD_RE, 'ADVOCATE');
}

/** The pleading as the drafting pad receives it ("" for empty input). */
export function cleanDraftText(input: string): string {
  const source = normalizeNewlines(input ?? '');
  if (source.trim() === '') return '';
  const { cleanDraft } = separateTrailingNotes(source);
  let text = (cleanDraft || source).trim();
  text = removeDraftBanner(text);
  text = keepSingleCourtHeader(text);
  text = removeInternalLabels(text);
  text = renumberParagraphs(text);
  text = fixAdvocateDesignation(text);
  return text.trim();
}

// ---------------------------------------------------------------------------
// splitDraftAnswer

export interface SplitDraftAnswer {
  preamble: string;
  draftContent: string;
  trailingNotes: string;
}

/** Cuts an answer into the chat preamble, the cleaned pleading and the closing advice. */
export function splitDraftAnswer(answer: string): SplitDraftAnswer {
  const text = normalizeNewlines(answer ?? '').trim();
  const start = findLineStart(text, DRAFT_START_RE);
  let preamble = '';
  let draftPart = text;
  if (start > 0) {
    preamble = text.slice(0, start).trim();
    draftPart = text.slice(start);
  } else if (!looksLikeDraft(text)) {
    return { preamble: text, draftContent: '', trailingNotes: '' };
  }
  const { cleanDraft, trailingNotes } = separateTrailingNotes(draftPart);
  return { preamble, draftContent: cleanDraftText(cleanDraft), trailingNotes };
}

// ---------------------------------------------------------------------------
// Court forum and title

/** The court or authority a draft is addressed to, or "". */
export function extractCourtForum(draft: string): string {
  const match = FORUM_RE.exec(normalizeNewlines(draft ?? ''));
  if (!match) return '';
  // "TO," and the officer may stand on two lines; the forum is shown on one.
  return match[0]
    .replace(/[*_`#]+/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

function titleCase(text: string): string {
  let result = text
    .toLowerCase()
    .replace(/(^|[^\p{L}\p{N}'’])(\p{L})/gu, (_m, lead: string, letter: string) => lead + letter.toUpperCase());
  result = result.replace(/(?<![\p{L}\p{N}_])\p{Lu}\p{Ll}*(?![\p{L}\p{N}_])/gu, (word) => {
    if (Object.prototype.hasOwnProperty.call(TITLE_ABBREVIATIONS, word)) return TITLE_ABBREVIATIONS[word];
    return TITLE_SMALL_WORDS.includes(word) ? word.toLowerCase() : word;
  });
  return result.charAt(0).toUpperCase() + result.slice(1);
}

const TITLE_TRAILING = new Set([':', '-', '–', '—', ' ', '\t']);
const TITLE_MAX_LENGTH = 80;

/** Normalises a candidate title line. */
export function normalizeDraftTitle(raw: string): string {
  let title = raw
    .replace(/[*_`#]+/g, '')
    .trim()
    .replace(LEADING_DRAFT_RE, '')
    .trim();
  const cut = title.search(TITLE_CUT_RE);
  if (cut !== -1) title = title.slice(0, cut);
  let end = title.length;
  while (end > 0 && TITLE_TRAILING.has(title[end - 1])) end -= 1;
  title = title.slice(0, end).slice(0, TITLE_MAX_LENGTH).trim();
  const hasLetters = title.toLowerCase() !== title.toUpperCase();
  if (hasLetters && title === title.toUpperCase() && title.length > 8) title = titleCase(title);
  return title;
}

function headingTitle(text: string): string {
  let lineStart = 0;
  while (lineStart <= text.length) {
    const p0 = skipBlanks(text, lineStart);
    if (text[p0] === '#' || text.startsWith('**', p0)) {
      const match = execAt(TITLE_HEADING_RE, text, skipLinePrefix(text, lineStart));
      if (match) return match[0];
    }
    const next = text.indexOf('\n', lineStart);
    if (next === -1) break;
    lineStart = next + 1;
  }
  return '';
}

function subjectTitle(text: string): string {
  const start = findLineStart(text, SUBJECT_LINE_RE);
  if (start === -1) return '';
  return execAt(SUBJECT_LINE_RE, text, skipLinePrefix(text, start))?.[1] ?? '';
}

function firstHeadingLineTitle(text: string): string {
  for (let start = 0; start <= text.length;) {
    const end = lineEndAt(text, start);
    const at = skipBlanks(text, start);
    if (text[at] === '#' || BOLD_DRAFT_LINE_RE.test(text.slice(at, Math.min(end, at + 64)))) {
      const candidate = text
        .slice(at, end)
        .replace(/[*_`#]+/g, '')
        .trim()
        .replace(/^Draft[ \t]*:[ \t]*/i, '')
        .trim();
      if (candidate.length > 3 && !COURT_TITLE_OPENING_RE.test(candidate)) return candidate;
    }
    if (end === text.length) break;
    start = end + 1;
  }
  return '';
}

const MIN_TITLE_LENGTH = 5;

/** A title for the draft, from its own wording. */
export function deriveDraftTitle(draft: string): string {
  const text = normalizeNewlines(draft ?? '');
  const rules: Array<() => string> = [
    () => TITLE_RULE_1_RE.exec(text)?.[0] ?? '',
    () => headingTitle(text),
    () => subjectTitle(text),
    () => firstHeadingLineTitle(text),
  ];
  for (const rule of rules) {
    const raw = rule();
    if (!raw) continue;
    const title = normalizeDraftTitle(raw);
    if (title.length > MIN_TITLE_LENGTH) return title;
  }
  const forum = extractCourtForum(text);
  return forum ? `Legal Draft (${forum.slice(0, 40)})` : 'Generated Legal Draft';
}

// ---------------------------------------------------------------------------
// Hand-off message

export interface DraftHandoffInput {
  title: string;
  courtForum?: string;
  docType?: string;
  preamble?: string;
  trailingNotes?: string;
}

const CLOSING_SENTENCE =
  '*The full court-ready pleading is now open in **DraftPad** on the left for your review, clause adjustments, and export.*';

function notesBlock(notes: string): string {
  if (!notes.trim()) return '';
  const body = notes.replace(/^([ \t]*)#+/gm, '$1**').replace(/\*{3,}/g, '**');
  return `\n\n### 💡 **Next Steps & Tactical Action Items**\n${body}`;
}

function namesBailApplication(...values: string[]): boolean {
  return values.some((value) => /(?<![A-Za-z])bail(?![A-Za-z])/i.test(value));
}

/** The chat message that accompanies a draft handed to the drafting pad. */
export function buildDraftHandoffMessage(input: DraftHandoffInput): string {
  const title = input.title ?? '';
  const forum = (input.courtForum ?? '').trim();
  const docType = (input.docType ?? '').trim();
  const preamble = (input.preamble ?? '').trim();
  const forumLine = forum ? `- **Forum / Court:** ${forum}\n` : '';
  const typeLine = docType ? `- **Document Type:** ${docType}\n` : '';
  const notes = notesBlock(input.trailingNotes ?? '');
  if (preamble.length > 25) {
    return (
      `${preamble}\n\n---\n\n### 📋 **${title}**\n${forumLine}${typeLine}` +
      `- **Status:** Complete court-ready draft loaded into **DraftPad**\n${notes}\n\n${CLOSING_SENTENCE}`
    );
  }
  // The bail-specific lines would be wrong for a plaint, a contract or a notice.
  const bail = namesBailApplication(title, docType)
    ? `- **Governing Law:** ${BAIL_GOVERNING_LAW}\n- **Core Grounds Highlighted:**\n` +
      BAIL_CORE_GROUNDS.map((ground) => `  - ${ground}\n`).join('')
    : '';
  return (
    `I have prepared the formal **${title}** based on the matter case files and applicable legal standards.\n\n` +
    `### 📋 **Draft Summary & Strategic Overview**\n- **Document Title:** ${title}\n` +
    `${forumLine}${typeLine}${bail}${notes}\n\n---\n${CLOSING_SENTENCE}`
  );
}
