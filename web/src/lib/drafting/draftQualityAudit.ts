// The draft-quality audit: a deterministic, on-device check of a draft's legal quality. It
// never changes the draft and never calls the network. Beside it stand the readiness check
// (the matter details and expected sections of a drafting profile) and the citation audit
// (statutory references matched against the matter's citations).
//
// Every pattern here runs over whole drafts of up to 1.5 MB, including hostile ones, so each
// check must stay linear in the length of the text.

import { countOf } from '../plainWords';
import { LEADING_JUDGMENTS, judgmentTitle, type LeadingJudgment } from './clauseLibrary';
import { compareDraftWords, type DraftWordComparison } from './draftCompare';
import { draftAuditText, draftReadinessText, readinessTextOfAuditText } from './draftHtml';
import {
  DRAFTING_PROFILE_VERSION,
  draftFieldLabel,
  draftingProfile,
  matterHasField,
  type DraftingProfile,
} from './draftProfiles';

// ---- types ----

export type FindingSeverity = 'error' | 'warning';

export interface DraftFinding {
  code: string;
  severity: FindingSeverity;
  message: string;
}

/** A matter citation as the matter store holds it; only the members the audit reads. */
export interface MatterCitation {
  id?: string;
  section?: string | null;
  act?: string | null;
  status?: string | null;
  equivalent?: string | null;
  documentId?: string | null;
  sourceReference?: string | null;
  url?: string | null;
  sourceUrl?: string | null;
  verified?: boolean | null;
  verificationStatus?: string | null;
  [member: string]: unknown;
}

export interface DateLedgerEntry {
  normalized?: string | null;
  raw?: string | null;
  type?: string | null;
}

export interface AnnexureManifestEntry {
  label?: string | null;
}

export type BailSubtype = 'anticipatory_bail' | 'regular_bail' | 'default_bail';

export interface DraftAuditOptions {
  offenceDate?: unknown;
  citations?: readonly MatterCitation[] | null;
  annexureManifest?: readonly AnnexureManifestEntry[] | null;
  dateLedger?: readonly DateLedgerEntry[] | null;
  documentSubtype?: BailSubtype | string | null;
  requireSourceGrounding?: boolean;
}

export type CitationStatus = 'unverified' | 'transition-warning' | 'mapped' | 'source-backed';

export interface CitationReference {
  raw: string;
  section: string;
  act: string;
  status: CitationStatus;
  message: string;
  matched: MatterCitation | null;
}

export interface SectionCoverage {
  section: string;
  found: boolean;
}

export interface DraftAuditReport {
  registryVersion: string | null;
  ready: boolean;
  warnings: DraftFinding[];
  blockingWarnings: DraftFinding[];
  placeholders: string[];
  citationAudit: CitationReference[];
  sectionCoverage: SectionCoverage[];
  completeness: number;
}

export interface ReadinessField {
  field: string;
  present: boolean;
}
export interface ReadinessSection {
  section: string;
  present: boolean;
}
export interface DraftReadiness {
  definition: DraftingProfile | null;
  fields: ReadinessField[];
  sections: ReadinessSection[];
  completeness: number;
  ready: boolean;
}

/** A matter as the audit reads it: any record; the aliases name the members. */
export type DraftAuditMatter = Readonly<Record<string, unknown>>;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** A pattern for a phrase as whole words. */
function wholeWords(phrase: string, flags = ''): RegExp {
  return new RegExp(`(?<![\\p{L}\\p{N}_])${escapeRegExp(phrase)}(?![\\p{L}\\p{N}_])`, `u${flags}`);
}

// ---- reading many patterns at once ----

/**
 * Which of several patterns match somewhere in a text, found in one scan per flag set rather
 * than one scan per pattern: an alternation of all patterns still to be found is run from
 * where the last hit began; each hit removes its pattern and the scan goes on from there, so
 * every pattern that matches anywhere is found. (Patterns must carry no global or sticky flag
 * and no named groups.)
 */
export function presentPatterns(text: string, patterns: readonly RegExp[]): Set<RegExp> {
  const present = new Set<RegExp>();
  const byFlags = new Map<string, RegExp[]>();
  for (const pattern of patterns) {
    const group = byFlags.get(pattern.flags);
    if (group) group.push(pattern);
    else byFlags.set(pattern.flags, [pattern]);
  }
  for (const [flags, group] of byFlags) {
    let remaining = [...new Set(group)];
    let from = 0;
    while (remaining.length) {
      const alternation = new RegExp(
        remaining.map((pattern, index) => `(?<p${index}>${pattern.source})`).join('|'),
        `${flags}g`,
      );
      alternation.lastIndex = from;
      const match = alternation.exec(text);
      if (!match?.groups) break;
      const groups = match.groups;
      const hit = remaining.findIndex((_, index) => groups[`p${index}`] !== undefined);
      present.add(remaining[hit]);
      remaining = remaining.filter((_, index) => index !== hit);
      from = match.index;
    }
  }
  return present;
}

/** Answers whether patterns match a text, reading a batch of them in one scan when asked. */
class PatternReader {
  private readonly known = new Map<RegExp, boolean>();

  constructor(readonly subject: string) {}

  prefetch(patterns: readonly RegExp[]): void {
    const wanted = patterns.filter((pattern) => !this.known.has(pattern));
    const present = presentPatterns(this.subject, wanted);
    for (const pattern of wanted) this.known.set(pattern, present.has(pattern));
  }

  has(pattern: RegExp): boolean {
    let found = this.known.get(pattern);
    if (found === undefined) {
      found = pattern.test(this.subject);
      this.known.set(pattern, found);
    }
    return found;
  }
}

const NEEDLE_PATTERNS = new Map<string, RegExp>();
/** A case-insensitive pattern for a literal needle, one object per needle. */
function needlePattern(needle: string): RegExp {
  let pattern = NEEDLE_PATTERNS.get(needle);
  if (!pattern) {
    pattern = new RegExp(escapeRegExp(needle), 'i');
    NEEDLE_PATTERNS.set(needle, pattern);
  }
  return pattern;
}

/**
 * The needles of a section check: its long words when it has any (a text holding the whole
 * name holds each of them too), else the name itself.
 */
function sectionNeedles(section: string, split: RegExp, longerThan: number): string[] {
  const name = section.toLowerCase();
  const long = name.split(split).filter((word) => word.length > longerThan);
  return long.length ? long : [name];
}

// ---- placeholders ----

const PLACEHOLDER_KEYWORD = /(?:MISSING|INSERT|TBD|●)/iy;

/**
 * The distinct matches of "\[(?:MISSING|INSERT|TBD|●)[^\]]*\]|_{3,}" (case-insensitive), in
 * order. The pattern run as a regular expression rescans to the end for every opener that is
 * never closed, which is quadratic on hostile text; this finds the same matches with one
 * forward-moving pointer to the next "]".
 */
export function findPlaceholders(text: string): string[] {
  const found = new Set<string>();
  const candidate = /[[_]/g;
  let nextClose = -2;
  let match: RegExpExecArray | null;
  while ((match = candidate.exec(text))) {
    const index = match.index;
    if (match[0] === '[') {
      PLACEHOLDER_KEYWORD.lastIndex = index + 1;
      if (!PLACEHOLDER_KEYWORD.test(text)) continue;
      if (nextClose !== -1 && nextClose < index) nextClose = text.indexOf(']', index);
      if (nextClose === -1) continue;
      found.add(text.slice(index, nextClose + 1));
      candidate.lastIndex = nextClose + 1;
    } else {
      let end = index + 1;
      while (text.charCodeAt(end) === 0x5f /* _ */) end++;
      if (end - index < 3) {
        candidate.lastIndex = end;
        continue;
      }
      found.add(text.slice(index, end));
      candidate.lastIndex = end;
    }
  }
  return [...found];
}

// ---- citations ----

// A statutory reference: "Section", "Sec.", "s." or "S.", the section (digits, letters and an
// optional parenthesised part) and an optional act, followed by punctuation, a joining word
// or the end:
//
//   \b(?:Sec(?:tion|\.)?|s\.|S\.)\s*(\d+[A-Za-z]*(?:\([^)]+\))?)
//   (?:\s+(?:of\s+)?(?:the\s+)?([A-Za-z][A-Za-z .&-]{1,45}?))?
//   (?=[,.;:)\]]|\s(?:and|read|of|under|for|with|is|was|has|shall|the|a)\b|$)   (case-insensitive)
//
// Run whole, its "\([^)]+\)" scans to the next ")" for every opener, which is quadratic on
// text full of unclosed "(". So the reference is matched in parts: the head by one pattern,
// the parenthesised part by a forward-moving pointer to the next ")", and the tail (bounded)
// by a sticky pattern, trying the same alternatives in the same order as the whole pattern.
const REFERENCE_HEAD = /\b(?:Sec(?:tion|\.)?|s\.|S\.)\s*(\d+)([A-Za-z]*)/gi;
const REFERENCE_TAIL =
  /(?:\s+(?:of\s+)?(?:the\s+)?([A-Za-z][A-Za-z .&-]{1,45}?))?(?=[,.;:)\]]|\s(?:and|read|of|under|for|with|is|was|has|shall|the|a)\b|$)/iy;

export interface ReferenceMatch {
  index: number;
  text: string;
  section: string;
  act: string | undefined;
}

/** Every statutory reference of a text, as the whole pattern would match them. */
export function matchStatutoryReferences(text: string): ReferenceMatch[] {
  const found: ReferenceMatch[] = [];
  let close = -2;
  const tail = (start: number, sectionStart: number, sectionEnd: number): ReferenceMatch | null => {
    REFERENCE_TAIL.lastIndex = sectionEnd;
    const match = REFERENCE_TAIL.exec(text);
    if (!match) return null;
    return {
      index: start,
      text: text.slice(start, sectionEnd + match[0].length),
      section: text.slice(sectionStart, sectionEnd),
      act: match[1],
    };
  };
  const head = new RegExp(REFERENCE_HEAD);
  let match: RegExpExecArray | null;
  while ((match = head.exec(text))) {
    const start = match.index;
    const digits = match[1].length;
    const letters = match[2].length;
    const sectionStart = start + match[0].length - digits - letters;
    let reference: ReferenceMatch | null = null;
    // Backtracking order of the whole pattern: the most digits, then the most letters, and
    // the parenthesised part before none.
    for (let d = digits; d >= 1 && !reference; d--) {
      for (let l = d === digits ? letters : 0; l >= 0 && !reference; l--) {
        const end = sectionStart + d + l;
        if (d === digits && l === letters && text.charCodeAt(end) === 0x28 /* ( */) {
          if (close !== -1 && close <= end) close = text.indexOf(')', end + 1);
          if (close > end + 1) reference = tail(start, sectionStart, close + 1);
        }
        if (!reference) reference = tail(start, sectionStart, end);
      }
    }
    if (reference) {
      found.push(reference);
      head.lastIndex = start + reference.text.length;
    } else {
      head.lastIndex = start + 1;
    }
  }
  return found;
}

/** A section's key: without a leading "s.", "sec." or "section", no white space, upper case. */
export function citationSectionKey(section: unknown): string {
  return String(section ?? '')
    .replace(/^\s*(?:section|sec|s)\.?(?=[\s\d]|$)/i, '')
    .replace(/\s+/g, '')
    .toUpperCase();
}

function actLetters(act: unknown): string {
  return String(act ?? '')
    .replace(/[^A-Za-z]/g, '')
    .toUpperCase();
}

function presentText(value: unknown): boolean {
  return typeof value === 'string' ? value.trim() !== '' : value !== null && value !== undefined && value !== false;
}

export const CITATION_MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  unverified: 'Not found in matter citations.',
  transition: 'Old-code provision needs an active-code transition mapping.',
  sourceBacked: 'Matched to a verified matter citation and source reference.',
  sourceOnly: 'A source reference is attached, but the legal proposition is not verified.',
  unsourced: 'Matched in the matter, but no verified source is attached.',
});

function citationStatus(matched: MatterCitation | null): { status: CitationStatus; message: string } {
  if (!matched) return { status: 'unverified', message: CITATION_MESSAGES.unverified };
  if (matched.status === 'repealed' && !presentText(matched.equivalent)) {
    return { status: 'transition-warning', message: CITATION_MESSAGES.transition };
  }
  const hasSource =
    presentText(matched.documentId) ||
    presentText(matched.sourceReference) ||
    presentText(matched.url) ||
    presentText(matched.sourceUrl);
  const verified =
    matched.status === 'verified' || matched.verified === true || matched.verificationStatus === 'verified';
  if (hasSource && verified) return { status: 'source-backed', message: CITATION_MESSAGES.sourceBacked };
  if (hasSource) return { status: 'mapped', message: CITATION_MESSAGES.sourceOnly };
  // Verified without a source is still only mapped: a citation is source-backed only when
  // its record points at a document or URL.
  return { status: 'mapped', message: CITATION_MESSAGES.unsourced };
}

function auditCitationsOfText(
  text: string,
  citations: readonly MatterCitation[] | null | undefined,
): CitationReference[] {
  const list = Array.isArray(citations) ? citations : [];
  const keyed = list.map((citation) => ({
    citation,
    section: citationSectionKey(citation?.section),
    act: actLetters(citation?.act),
  }));
  const seen = new Set<string>();
  // A draft repeats the same reference many times: the same section and act text always
  // give the same key, so each such pair is keyed once.
  const seenText = new Set<string>();
  const references: CitationReference[] = [];
  for (const match of matchStatutoryReferences(text)) {
    const pair = `${match.section}\u0000${match.act ?? ''}`;
    if (seenText.has(pair)) continue;
    seenText.add(pair);
    const section = match.section;
    const act = (match.act ?? '').trim().replace(/\s+/g, ' ');
    const sectionKey = citationSectionKey(section);
    const letters = actLetters(act);
    const key = `${sectionKey}:${letters}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const found = keyed.find(
      (entry) =>
        entry.section === sectionKey &&
        (!entry.act || !letters || entry.act.includes(letters) || letters.includes(entry.act)),
    );
    const matched = found ? found.citation : null;
    references.push({ raw: match.text.trim(), section, act, ...citationStatus(matched), matched });
  }
  return references;
}

/** The statutory references of a draft, each matched against the matter's citations. */
export function auditCitations(
  contentHtml: string,
  citations: readonly MatterCitation[] | null | undefined,
): CitationReference[] {
  return auditCitationsOfText(draftReadinessText(contentHtml), citations);
}

// ---- the tests ----

interface AuditContext {
  text: string;
  /** What the lower-case tests read, always case-insensitively (see `foldedText`). */
  folded: string;
  /** Whether a pattern matches the text. */
  has: (pattern: RegExp) => boolean;
  /** Whether a pattern matches the text the lower-case tests read. */
  hasFolded: (pattern: RegExp) => boolean;
  profileKey: string;
  profile: DraftingProfile | null;
  options: DraftAuditOptions;
  placeholders: string[];
  citationAudit: CitationReference[];
}

/** A test answers null when it is quiet, else the detail its message is written from. */
type Detail = string | number | true;

export interface DraftAuditTest {
  code: string;
  severity: FindingSeverity;
  /** Tests that run only for anticipatory-bail applications. */
  anticipatoryOnly?: true;
  /** Answers null when quiet; a list gives one finding per entry. */
  test: (context: AuditContext) => Detail | Detail[] | null;
  message: string | ((detail: never) => string);
}

// The patterns read once per audit, as a batch (see `presentPatterns`).
const US_TERMS = /\bstate and federal courts\b|\battorneys['’] fees\b|\$\s*\d|\bpunitive damages\b/i;
const AI_RESIDUE =
  /\b(?:next steps for you|would you like me to|counsel's note for the client|as an ai language model)\b/i;
const CONTEXT_LABEL =
  /\b(?:As per |See |Refer(?:ring)? (?:to )?)?Document\s+\d+(?:\s+(?:provided|uploaded|available|attached))?\s+in the matter(?:\s+file)?\b/i;
const VERIFICATION_WORD = /\bverification\b/i;
const MIXED_SOURCES =
  /\btrue and correct to my personal knowledge and belief,?\s+based on\s+(?:the\s+)?records[^.]{0,120}legal advice/i;
const JURISDICTION_WORD = /\bjurisdiction\b/i;
const LIMITATION_WORD = /\blimitation\b/i;
const AADHAAR_NUMBER = /\b(?:aadhaar|aadhar)(?:\s*(?:no\.?|number))?\s*[:#-]?\s*\d{4}[ -]?\d{4}[ -]?\d{4}\b/i;
const PAN_NUMBER = /\b[A-Z]{5}\d{4}[A-Z]\b/;
const CLOUD_ACCOUNT = /\b(?:AWS|cloud)\s+Account\s+ID\s*[:#-]?\s*\d{10,12}\b/i;
const ANTICIPATORY_WORDS = /\b(?:anticipatory|pre[- ]?arrest) bail\b/i;
const ALWAYS_READ = [
  US_TERMS,
  AI_RESIDUE,
  CONTEXT_LABEL,
  VERIFICATION_WORD,
  MIXED_SOURCES,
  JURISDICTION_WORD,
  LIMITATION_WORD,
  AADHAAR_NUMBER,
  PAN_NUMBER,
  CLOUD_ACCOUNT,
  ANTICIPATORY_WORDS,
];

const SECTION_91_PRODUCTION =
  /\bapplication\s+under\s+section\s+91\s+(?:of\s+the\s+)?bnss\b[^.]{0,180}\b(?:produce|production|summon|document|record|cloudtrail)\b/i;
const ABOVE_SEVEN_YEARS = /\b(?:imprisonment for life|extend to ten years|up to ten years|10 years)\b/i;
const CREDENTIALS = /\b(?:passwords?|access credentials?)\b/i;
const HANDING_OVER = /\b(?:provide|hand over|surrender|undertake)\b/i;
const SECTION_66D = /\bsection\s+66d\b/i;
const SECTION_66D_ANSWERED =
  /(?:section\s+66d.{0,900}(?:ingredients?|not\s+(?:made out|attracted)|absence of personation|no personation)|(?:ingredients?|not\s+(?:made out|attracted)|absence of personation|no personation).{0,900}section\s+66d)/i;
const CLOUDTRAIL = /\bcloudtrail\b/i;
const CONCLUSIVE_PROOF = /\b(?:conclusively|conclusive proof|will prove beyond doubt)\b/i;
const NO_COERCIVE_STEPS = /\bno coercive steps\b/i;
const TWICE_WEEKLY = /\bevery monday and thursday\b/i;
const CONTACT_BAN = /\bnot contact\b[^.]{0,180}\bany employees?\b/i;
const PURELY_CIVIL = /\b(?:purely|entirely) civil(?: and commercial)?\b/i;
const CUSTODY_CONCEPTS = /\bdefault bail\b|\bperiod of incarceration\b|\bhalf the maximum sentence\b/i;
const FIR_NUMBER = /\bFIR\s*(?:NO\.?|NUMBER)\b/i;
// "P.S." ends in a full stop, so no word boundary may follow it: "P.S. Saket" must count.
const POLICE_STATION = /\b(?:POLICE STATION\b|P\.S\.)/i;
const ANTICIPATORY_READ = [
  SECTION_91_PRODUCTION,
  ABOVE_SEVEN_YEARS,
  CREDENTIALS,
  HANDING_OVER,
  SECTION_66D,
  CLOUDTRAIL,
  CONCLUSIVE_PROOF,
  NO_COERCIVE_STEPS,
  TWICE_WEEKLY,
  CONTACT_BAN,
  PURELY_CIVIL,
  CUSTODY_CONCEPTS,
  FIR_NUMBER,
  POLICE_STATION,
];

// Read on the lower-case text (always case-insensitively, see `foldedText`).
const LIST_OF_DATES = /\b(?:synopsis|list of dates|chronology)\b/i;
const APPREHENSION = /\bapprehens(?:ion|ive)|\breason to believe\b|\bnotice under section 35\b/i;
const NON_FILING =
  /\b(?:no other|not filed any other|no such application)\b[^.]{0,180}\b(?:similar|bail application|anticipatory bail|pending)\b/i;
const INTERIM_PRAYER =
  /\b(?:interim|ad-interim|pending final disposal|pending disposal|restrain[^\n\r]{0,60}arrest)\b/i;
const ELECTRONIC_RECORDS = /\b(?:cloudtrail|server logs?|electronic records?|digital forensic)\b/i;
const ANTICIPATORY_READ_FOLDED = [LIST_OF_DATES, APPREHENSION, NON_FILING, INTERIM_PRAYER, ELECTRONIC_RECORDS];

const BNSS_SECTION =
  /\bsection\s+(\d+)\s*(?:\(\d+\)\s*)?(?:of\s+(?:the\s+)?)?(?:bnss|bharatiya nagarik suraksha sanhita)/gi;
const VETTED_BNSS_SECTIONS = new Set(['35', '173', '480', '482', '483', '484', '528', '530']);

const FILING_DATE =
  /\b(?:place\s*:[^\n]{0,80}\s+date\s*:|verified at|dated this)[^\n]{0,100}?\b([0-3]?\d[./-][01]?\d[./-](?:19|20)\d{2})\b/gi;
const DATE_PARTS = /\b([0-3]?\d)[./-]([01]?\d)[./-]((?:19|20)\d{2})\b/;

/** A date as year-month-day with two-digit month and day; other text is answered trimmed. */
export function normalizeLedgerDate(value: unknown): string {
  const text = String(value ?? '').trim();
  const parts = DATE_PARTS.exec(text);
  if (!parts) return text;
  return `${parts[3]}-${parts[2].padStart(2, '0')}-${parts[1].padStart(2, '0')}`;
}

const ANNEXURE_REFERENCE = /\bAnnexure\s+([A-Z]+-?\d+)\b/gi;

function annexureReferences(text: string): string[] {
  const labels = new Set<string>();
  for (const match of text.matchAll(ANNEXURE_REFERENCE)) labels.add(match[1].toUpperCase());
  return [...labels];
}

function manifestLabels(manifest: readonly AnnexureManifestEntry[] | null | undefined): Set<string> {
  const labels = new Set<string>();
  for (const entry of Array.isArray(manifest) ? manifest : []) {
    const label = String(entry?.label ?? '')
      .trim()
      .toUpperCase();
    if (!label) continue;
    labels.add(label);
    labels.add(label.replace(/^ANNEXURE\s+/, ''));
  }
  return labels;
}

function isBail(context: AuditContext): boolean {
  return context.profileKey === 'bail_application';
}

function isAnticipatory(context: AuditContext): boolean {
  return (
    isBail(context) && (context.options.documentSubtype === 'anticipatory_bail' || context.has(ANTICIPATORY_WORDS))
  );
}

function judgmentNamed(text: string, judgments: readonly LeadingJudgment[]): LeadingJudgment | null {
  return judgments.find((judgment) => wholeWords(judgment.firstParty, 'i').test(text)) ?? null;
}

const CERTIFICATE_PHRASES = ['section 63', 'section 65b', 'certificate under'];

function test(
  code: string,
  severity: FindingSeverity,
  check: (context: AuditContext) => Detail | Detail[] | null,
  message: string | ((detail: never) => string),
  anticipatoryOnly = false,
): DraftAuditTest {
  return anticipatoryOnly
    ? { code, severity, anticipatoryOnly: true, test: check, message }
    : { code, severity, test: check, message };
}

const when = (condition: boolean): true | null => (condition ? true : null);

/** The audit's tests, in the order they run and report. */
export const DRAFT_AUDIT_TESTS: readonly DraftAuditTest[] = Object.freeze([
  test('EMPTY_DRAFT', 'error', (c) => when(c.text === ''), 'Draft is empty.'),
  test(
    'UNRESOLVED_PLACEHOLDERS',
    'error',
    (c) => (c.placeholders.length ? c.placeholders.length : null),
    (count: number) => `${countOf(count, 'unresolved placeholder')} ${count === 1 ? 'remains' : 'remain'}.`,
  ),
  test(
    'NON_INDIAN_DEFAULT',
    'error',
    (c) => when(c.has(US_TERMS)),
    'Draft contains US-specific court, currency or remedy terminology.',
  ),
  test(
    'AI_CONVERSATIONAL_RESIDUE',
    'error',
    (c) => when(c.has(AI_RESIDUE)),
    'Conversational AI residue detected in draft text. Strip out advisory and follow-up prompts before court filing.',
  ),
  test(
    'INTERNAL_CONTEXT_LABEL',
    'error',
    (c) => when(c.has(CONTEXT_LABEL)),
    'Internal context label ("Document N") leaked into draft text. Replace with formal Annexure references.',
  ),
  test(
    'UNVERIFIED_BNSS_SECTION',
    'warning',
    (c) => {
      const unvetted = new Set<string>();
      for (const match of c.text.matchAll(BNSS_SECTION)) {
        if (!VETTED_BNSS_SECTIONS.has(match[1])) unvetted.add(match[1]);
      }
      return unvetted.size ? [...unvetted].join(', ') : null;
    },
    (sections: string) =>
      `BNSS section(s) ${sections} cited but not in vetted whitelist. Verify accuracy with counsel before filing.`,
  ),
  test(
    'CRIMINAL_TRANSITION_UNRESOLVED',
    'error',
    (c) =>
      when(
        isBail(c) &&
          !presentText(c.options.offenceDate) &&
          !(c.options.dateLedger ?? []).some((entry) => entry?.type === 'incident-date'),
      ),
    'The relevant criminal-law date is not source-grounded; CrPC/BNSS applicability must be resolved.',
  ),
  test(
    'LIST_OF_DATES_RECOMMENDED',
    'warning',
    (c) => when(isAnticipatory(c) && !c.hasFolded(LIST_OF_DATES)),
    'A Synopsis and List of Dates is standard practice for District and High Court registry filings.',
  ),
  test(
    'MISSING_VERIFICATION',
    'error',
    (c) => when(c.profile !== null && c.profile.verification && !c.has(VERIFICATION_WORD)),
    'Verification section was not detected.',
  ),
  test(
    'MIXED_VERIFICATION_SOURCES',
    'error',
    (c) => when(c.has(MIXED_SOURCES)),
    'Verification combines personal knowledge, records, and legal advice. Allocate paragraph ranges by source of knowledge.',
  ),
  test(
    'MISSING_JURISDICTION',
    'error',
    (c) => when((c.profileKey === 'plaint' || c.profileKey === 'writ_petition') && !c.has(JURISDICTION_WORD)),
    'Jurisdiction pleading was not detected.',
  ),
  test(
    'MISSING_LIMITATION',
    'warning',
    (c) => when((c.profileKey === 'plaint' || c.profileKey === 'consumer_complaint') && !c.has(LIMITATION_WORD)),
    'Limitation pleading was not detected.',
  ),
  test(
    'UNSOURCED_FILING_DATE',
    'error',
    (c) => {
      if (!c.options.requireSourceGrounding) return null;
      const ledger = new Set<string>();
      for (const entry of c.options.dateLedger ?? []) {
        const value = String(entry?.normalized ?? '').trim() || normalizeLedgerDate(entry?.raw);
        if (value) ledger.add(value);
      }
      const unsourced: string[] = [];
      for (const match of c.text.matchAll(FILING_DATE)) {
        if (!ledger.has(normalizeLedgerDate(match[1]))) unsourced.push(match[1]);
      }
      return unsourced.length ? unsourced : null;
    },
    (date: string) => `Filing or verification date ${date} is not present in the source date ledger.`,
  ),
  test(
    'UNVERIFIED_ANNEXURES',
    'error',
    (c) => when(annexureReferences(c.text).length > 0 && manifestLabels(c.options.annexureManifest).size === 0),
    'The draft cites annexures, but no attached-source annexure manifest is available.',
  ),
  test(
    'MISSING_ANNEXURES',
    'error',
    (c) => {
      const referenced = annexureReferences(c.text);
      const attached = manifestLabels(c.options.annexureManifest);
      // Without any manifest label the previous test has spoken.
      if (!referenced.length || !attached.size) return null;
      const missing = referenced.filter((label) => !attached.has(label));
      return missing.length ? missing.join(', ') : null;
    },
    (labels: string) => `Referenced annexure(s) are not attached: ${labels}.`,
  ),
  test(
    'UNMASKED_AADHAAR',
    'error',
    (c) => when(c.has(AADHAAR_NUMBER)),
    'A full Aadhaar number is exposed. Use a masked identifier and a confidential annexure where required.',
  ),
  test('UNMASKED_PAN', 'error', (c) => when(c.has(PAN_NUMBER)), 'A full PAN is exposed in the draft.'),
  test(
    'CLOUD_ACCOUNT_IDENTIFIER',
    'error',
    (c) => when(c.has(CLOUD_ACCOUNT)),
    'A cloud account identifier is exposed. Mask it unless disclosure is necessary and authorised.',
  ),
  test(
    'WRONG_BNSS_PRODUCTION_SECTION',
    'error',
    (c) => when(c.has(SECTION_91_PRODUCTION)),
    'The draft uses Section 91 BNSS for document production. Verify Section 94 BNSS and the precise relief sought.',
    true,
  ),
  test(
    'KOLDRAN_PUNISHMENT_MISMATCH',
    'error',
    (c) => {
      const judgment = judgmentNamed(c.text, LEADING_JUDGMENTS.arrestUpToSevenYears);
      if (!judgment) return null;
      return c.has(ABOVE_SEVEN_YEARS) ? judgment.firstParty : null;
    },
    (name: string) =>
      `${name} is invoked while the draft identifies a count punishable above seven years. Limit and explain its application count by count.`,
    true,
  ),
  test(
    'OVERBROAD_CREDENTIAL_UNDERTAKING',
    'error',
    (c) => when(c.has(CREDENTIALS) && c.has(HANDING_OVER)),
    'The draft offers passwords or unrestricted access credentials. Replace this with lawful, scoped access to relevant evidence.',
    true,
  ),
  test(
    'SECTION_66D_INGREDIENTS_MISSING',
    'error',
    (c) => when(c.has(SECTION_66D) && !SECTION_66D_ANSWERED.test(c.text)),
    'Section 66D is cited without a focused response to cheating by personation through a computer resource.',
    true,
  ),
  test(
    'OVERSTATED_DIGITAL_EVIDENCE',
    'error',
    (c) => when(c.has(CLOUDTRAIL) && c.has(CONCLUSIVE_PROOF)),
    'The draft overstates what CloudTrail evidence can prove. Separate system activity from fund use, contractual performance, and attribution.',
    true,
  ),
  test(
    'OVERBROAD_INTERIM_RELIEF',
    'warning',
    (c) => when(c.has(NO_COERCIVE_STEPS)),
    'Consider seeking focused interim protection from arrest rather than an undefined prohibition on all coercive steps.',
    true,
  ),
  test(
    'DISPROPORTIONATE_REPORTING_OFFER',
    'warning',
    (c) => when(c.has(TWICE_WEEKLY)),
    'Twice-weekly police reporting appears volunteered rather than justified. Confirm client instructions and proportionality.',
    true,
  ),
  test(
    'OVERBROAD_CONTACT_BAN',
    'warning',
    (c) => when(c.has(CONTACT_BAN)),
    'The proposed no-contact condition extends to all employees. Limit it to identified witnesses where necessary.',
    true,
  ),
  test(
    'CIVIL_DISPUTE_OVERSTATEMENT',
    'warning',
    (c) => when(c.has(PURELY_CIVIL)),
    'A contractual setting does not by itself negate criminal ingredients. Tie the submission to inception, entrustment, inducement, attribution, and source-backed performance.',
    true,
  ),
  test(
    'REGULAR_BAIL_CONCEPT_IN_ANTICIPATORY_BAIL',
    'error',
    (c) => when(c.options.documentSubtype === 'anticipatory_bail' && c.has(CUSTODY_CONCEPTS)),
    'The anticipatory-bail draft imports custody or default-bail concepts that do not belong in this pre-arrest application.',
    true,
  ),
  test(
    'APPREHENSION_NOT_PLEADED',
    'error',
    (c) => when(!c.hasFolded(APPREHENSION)),
    'A concrete, source-backed apprehension of arrest was not detected.',
    true,
  ),
  test(
    'MISSING_NON_FILING_DECLARATION',
    'warning',
    (c) => when(!c.hasFolded(NON_FILING)),
    'Court Registry practice requires an explicit declaration that no other or similar anticipatory bail application has been filed before this Court or the High Court.',
    true,
  ),
  test(
    'MISSING_FIR_METADATA_HEADER',
    'warning',
    (c) => when(!c.has(FIR_NUMBER) || !c.has(POLICE_STATION)),
    'The pleading header should explicitly state the FIR Number, Police Station, and Sections.',
    true,
  ),
  test(
    'MISSING_INTERIM_PRAYER',
    'warning',
    (c) => when(!c.hasFolded(INTERIM_PRAYER)),
    'Urgent anticipatory bail applications should include a prayer for ad-interim protection pending final disposal.',
    true,
  ),
  test(
    'BSA_SECTION_63_CHALLENGE_RECOMMENDED',
    'warning',
    (c) => {
      if (!c.hasFolded(ELECTRONIC_RECORDS)) return null;
      const judgments = LEADING_JUDGMENTS.electronicRecordCertificate;
      const phrases = [...CERTIFICATE_PHRASES, ...judgments.map((judgment) => judgment.firstParty.toLowerCase())];
      if (phrases.some((phrase) => wholeWords(phrase, 'i').test(c.folded))) return null;
      return judgments.length ? judgmentTitle(judgments[0]) : '';
    },
    (name: string) =>
      `Prosecution electronic logs should be challenged for want of mandatory certificate under Section 63 BSA, 2023${name ? ` (${name})` : ''}.`,
    true,
  ),
  test(
    'UNVERIFIED_CITATIONS',
    'error',
    (c) => {
      const count = c.citationAudit.filter(
        (reference) => reference.status === 'unverified' || reference.status === 'transition-warning',
      ).length;
      return count ? count : null;
    },
    (count: number) =>
      `${countOf(count, 'statutory citation')} ${count === 1 ? 'is' : 'are'} not verified against the matter citation set.`,
  ),
  test(
    'UNSOURCED_CITATIONS',
    'warning',
    (c) => {
      const count = c.citationAudit.filter((reference) => reference.status === 'mapped').length;
      return count ? count : null;
    },
    (count: number) =>
      `${countOf(count, 'citation')} ${count === 1 ? 'matches the matter but does' : 'match the matter but do'} not have a source document or URL.`,
  ),
]);

function findingsOf(context: AuditContext): DraftFinding[] {
  const findings: DraftFinding[] = [];
  const anticipatory = isAnticipatory(context);
  for (const entry of DRAFT_AUDIT_TESTS) {
    if (entry.anticipatoryOnly && !anticipatory) continue;
    const outcome = entry.test(context);
    if (outcome === null) continue;
    for (const detail of Array.isArray(outcome) ? outcome : [outcome]) {
      const message =
        typeof entry.message === 'string' ? entry.message : (entry.message as (value: Detail) => string)(detail);
      findings.push({ code: entry.code, severity: entry.severity, message });
    }
  }
  return findings;
}

// The two characters whose lower case is (or holds) an ASCII letter: the dotted capital I and
// the Kelvin sign.
const LOWERS_INTO_ASCII = /[\u0130\u212a]/;

/**
 * The text the lower-case tests read. The tests' patterns and needles are ASCII, and apart
 * from two characters no other character's lower case is ASCII, so matching the text itself
 * case-insensitively gives the same answers as matching its lower-case copy, without making
 * that copy of a whole draft. A text holding one of the two is lowered.
 */
function foldedText(text: string): string {
  return LOWERS_INTO_ASCII.test(text) ? text.toLowerCase() : text;
}

function percent(part: number, whole: number): number {
  return Math.round((100 * part) / whole);
}

/** Runs the audit over a draft for a profile ("general" or unknown: no profile). */
export function runDraftQualityAudit(
  contentHtml: string,
  profileKey: string | null | undefined,
  options: DraftAuditOptions = {},
): DraftAuditReport {
  const text = draftAuditText(contentHtml);
  const folded = foldedText(text);
  const profile = draftingProfile(profileKey);
  const textReader = new PatternReader(text);
  const foldedReader = folded === text ? textReader : new PatternReader(folded);
  const context: AuditContext = {
    text,
    folded,
    has: (pattern) => textReader.has(pattern),
    hasFolded: (pattern) => foldedReader.has(pattern),
    profileKey: profile ? profile.key : String(profileKey ?? ''),
    profile,
    options: options ?? {},
    placeholders: findPlaceholders(text),
    citationAudit: auditCitationsOfText(readinessTextOfAuditText(text), options?.citations),
  };
  // What the tests and the section coverage ask of the text, read in two batches.
  textReader.prefetch(ALWAYS_READ);
  const coverageNeedles = (profile?.sections ?? []).map((section) => sectionNeedles(section, /\s+/, 7));
  const foldedBatch = coverageNeedles.flat().map(needlePattern);
  if (isAnticipatory(context)) {
    if (foldedReader === textReader) foldedBatch.push(...ANTICIPATORY_READ);
    else textReader.prefetch(ANTICIPATORY_READ);
    foldedBatch.push(...ANTICIPATORY_READ_FOLDED);
  }
  foldedReader.prefetch(foldedBatch);
  const warnings = findingsOf(context);
  const sectionCoverage = (profile?.sections ?? []).map((section, index) => ({
    section,
    found: coverageNeedles[index].some((needle) => foldedReader.has(needlePattern(needle))),
  }));
  const completeness = sectionCoverage.length
    ? percent(sectionCoverage.filter((entry) => entry.found).length, sectionCoverage.length)
    : 100;
  const blockingWarnings = warnings.filter((finding) => finding.severity === 'error');
  return {
    registryVersion: profile ? DRAFTING_PROFILE_VERSION : null,
    ready: blockingWarnings.length === 0,
    warnings,
    blockingWarnings,
    placeholders: context.placeholders,
    citationAudit: context.citationAudit,
    sectionCoverage,
    completeness,
  };
}

export interface LocalPreflightInput {
  content: string;
  documentType: string | null | undefined;
  matter: DraftAuditMatter | null | undefined;
  citations: readonly MatterCitation[] | null | undefined;
}

/** The pad's own local check: the matter's offence date, its citations, no annexure manifest. */
export function runLocalPreflight({ content, documentType, matter, citations }: LocalPreflightInput): DraftAuditReport {
  return runDraftQualityAudit(content, documentType, {
    offenceDate: matter?.offenceDate,
    citations: citations ?? [],
    annexureManifest: [],
  });
}

/** The material matter details and expected sections of a profile, as present in a draft. */
export function assessReadiness(
  profileKey: string | null | undefined,
  matter: DraftAuditMatter | null | undefined,
  contentHtml: string,
): DraftReadiness {
  const definition = draftingProfile(profileKey);
  if (!definition) return { definition: null, fields: [], sections: [], completeness: 0, ready: false };
  const reader = new PatternReader(foldedText(draftReadinessText(contentHtml)));
  const fields = definition.materialFields.map((field) => ({ field, present: matterHasField(matter, field) }));
  const needles = definition.sections.map((section) => sectionNeedles(section, /\W+/, 6));
  reader.prefetch(needles.flat().map(needlePattern));
  const sections = definition.sections.map((section, index) => ({
    section,
    present: needles[index].some((needle) => reader.has(needlePattern(needle))),
  }));
  const total = fields.length + sections.length;
  const present = fields.filter((entry) => entry.present).length + sections.filter((entry) => entry.present).length;
  return {
    definition,
    fields,
    sections,
    completeness: total ? percent(present, total) : 100,
    ready: fields.every((entry) => entry.present),
  };
}

// ---- review ----

export type ReviewFindingSeverity = 'blocking' | 'warning' | 'info';

export interface ReviewFinding {
  code: string;
  severity: ReviewFindingSeverity;
  message: string;
}

/** The saved version the review panel has selected; only the content is read. */
export interface ReviewedVersion {
  content?: string | null;
}

export interface DraftReviewBundle {
  citationAudit: CitationReference[];
  qualityAudit: DraftAuditReport;
  readiness: DraftReadiness;
  differences: DraftWordComparison;
  findings: ReviewFinding[];
}

function reviewSeverity(severity: string): ReviewFindingSeverity {
  return severity === 'error' ? 'blocking' : severity === 'warning' ? 'warning' : 'info';
}

/**
 * The review panel's bundle: the working copy's citations, audit and readiness, its words
 * against the selected version's, and the findings a review of that version submits (its
 * audit findings, then one warning per material field its readiness misses).
 */
export function reviewFindings(
  version: ReviewedVersion | null | undefined,
  workingHtml: string,
  profileKey: string | null | undefined,
  matter: DraftAuditMatter | null | undefined,
  citations: readonly MatterCitation[] | null | undefined,
): DraftReviewBundle {
  const options: DraftAuditOptions = { offenceDate: matter?.offenceDate, citations: citations ?? [] };
  const qualityAudit = runDraftQualityAudit(workingHtml, profileKey, options);
  const findings: ReviewFinding[] = [];
  if (version) {
    const saved = String(version.content ?? '');
    for (const finding of runDraftQualityAudit(saved, profileKey, options).warnings) {
      findings.push({ code: finding.code, severity: reviewSeverity(finding.severity), message: finding.message });
    }
    for (const field of assessReadiness(profileKey, matter, saved).fields) {
      if (field.present) continue;
      findings.push({
        code: `MISSING_${field.field.toUpperCase()}`,
        severity: 'warning',
        message: `${draftFieldLabel(field.field)} is not present.`,
      });
    }
  }
  return {
    citationAudit: qualityAudit.citationAudit,
    qualityAudit,
    readiness: assessReadiness(profileKey, matter, workingHtml),
    differences: version
      ? compareDraftWords(String(version.content ?? ''), workingHtml)
      : { parts: [], truncated: false },
    findings,
  };
}

// ---- the banner ----

export const AUDIT_BANNER_TEXTS = Object.freeze({
  ready: 'Ready for review',
  noFindings: 'No blocking local checks found.',
  close: 'Close local checks',
  passedToast: 'Local document checks passed',
  reviewToast: 'Local checks found items to review',
});

/** The banner's heading: ready, or the number of findings to review. */
export function auditBannerHeading(report: Pick<DraftAuditReport, 'ready' | 'warnings'>): string {
  if (report.ready) return AUDIT_BANNER_TEXTS.ready;
  const count = report.warnings.length;
  return `${count} item${count === 1 ? '' : 's'} to review`;
}

/** The banner's coverage line. */
export function auditBannerCoverage(report: Pick<DraftAuditReport, 'completeness'>): string {
  const value = Number.isFinite(report.completeness) ? report.completeness : 0;
  return `${Math.round(Math.min(100, Math.max(0, value)))}% structure coverage · processed locally`;
}
