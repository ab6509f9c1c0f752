// Checking the citations of a Copilot answer. The answer's text is read for statute citations
// ("Section 480 of the BNSS", "s. 302 IPC", "BNSS Section 482(1)", "IPC 498-A", "Article 21 of
// the Constitution", "u/s 138 of the N.I. Act") and for case citations ("AIR 1973 SC 1461",
// "(2014) 8 SCC 273", "2023 SCC OnLine SC 1234", "[1950] SCR 88", "2005 Cri LJ 1234",
// "2023 INSC 123", "2024:DHC:1234"). A statute citation is looked for in the matter's own
// citations and, where a cloud call is allowed, in statute retrieval. It is "Verified" only when
// statute retrieval holds the same act and section in this run, or the lawyer marked the matter's
// citation verified; a matter citation not so marked reads "In this matter, not verified"; anything
// else is "Not found", and the report says which sources were asked. A retrieval that fails or
// cannot be asked is never read as "not found there": the report names it instead. Nothing here
// checks case law: a case citation is listed for the lawyer to check in a law report.
//
// Only the citation itself ("Section 480 of the Bharatiya Nagarik Suraksha Sanhita, 2023
// (BNSS)") goes to statute retrieval, never the answer or anything else of the matter.

import { actChoiceOf, sectionLookupKey, type ActChoice } from '../citationTransitions';
import { isAbortError } from './boundedHttp';
import { KEY_COMMAND_EXAMPLES } from './providerKeys';
import type { RetrievedAuthority, RetrieveOptions } from './statuteRetrieval';

export type CitationSource = 'statute_retrieval' | 'matter';

export const SOURCE_NAMES: Readonly<Record<CitationSource, string>> = {
  statute_retrieval: 'statute retrieval',
  matter: "this matter's citations",
};

/** A statute citation read from an answer. */
export interface StatuteCitation {
  kind: 'Section' | 'Article';
  /** The act when it is one of the codes the workstation knows; else null. */
  act: ActChoice | null;
  /** The act's name as shown ("BNSS", "Negotiable Instruments Act, 1881"). */
  actName: string;
  /** As written, with its sub-section ("482(1)", "21A", "498A"). */
  section: string;
  /** "Section 482(1), BNSS". */
  label: string;
}

/** A case citation read from an answer: nothing here checks it. */
export interface CaseCitation {
  kind: 'case';
  /** The report or the form: "AIR", "SCC", "SCC OnLine", "SCR", "Cri LJ", "neutral citation". */
  reporter: string;
  /** As written, its spaces made single: "(2014) 8 SCC 273". */
  label: string;
}

export type AnswerCitation = StatuteCitation | CaseCitation;

/**
 * What the check found: verified (by statute retrieval in this run, or marked verified by the
 * lawyer in the matter); in the matter but never marked verified; found nowhere asked; or case
 * law, which is not checked here.
 */
export type CitationMark = 'verified' | 'matter-unverified' | 'not-found' | 'case-law';

export const MARK_TEXT: Readonly<Record<CitationMark, string>> = {
  verified: 'Verified',
  'matter-unverified': 'In this matter, not verified',
  'not-found': 'Not found',
  'case-law': 'Case law: not checked here — check it in a law report',
};

export interface CitationCheck {
  citation: AnswerCitation;
  mark: CitationMark;
  /** Where it was found, in the order statute retrieval, the matter. */
  foundIn: CitationSource[];
  /** The sources that were actually asked. */
  checked: CitationSource[];
  /** The matter holds it marked verified by the lawyer. */
  markedInMatter: boolean;
}

export interface CitationReport {
  checks: CitationCheck[];
  /** Why statute retrieval was not asked, or what went wrong with it; null when it answered. */
  retrievalNote: string | null;
  /** True when the note is a failure rather than a choice the lawyer made. */
  retrievalFailed: boolean;
}

/** Statute retrieval as the check uses it: a lookup that fails rather than answering none. */
export interface StatuteLookup {
  search(query: string, options?: RetrieveOptions): Promise<RetrievedAuthority[]>;
}

export interface CitationCheckOptions {
  /** The matter's stored citations (`section`, `act`, `status`). */
  matterCitations: readonly unknown[];
  /** Statute retrieval, or null when a cloud call is not allowed. */
  retrieval: StatuteLookup | null;
  /** Why retrieval is null, in words shown to the lawyer. */
  retrievalUnavailable?: string;
  signal?: AbortSignal;
  /** Called before each retrieval call with the citation's place (from 1) and the count. */
  onProgress?: (position: number, total: number) => void;
}

/** Distinct statute citations checked per answer: each costs two calls to the retrieval services. */
export const MAX_CHECKED_CITATIONS = 25;
/** Distinct case citations listed per answer. */
export const MAX_LISTED_CASES = 25;

// ---- reading citations

interface ActForm {
  /** The code when the workstation knows it, else null. */
  act: ActChoice | null;
  /** What two names of one act share. */
  key: string;
  /** Shown in a label. */
  short: string;
  /** Full name for the retrieval query. */
  full: string;
  /** Regex source of the ways the act is written. */
  pattern: string;
  /** The retrieval index's act identifier, when it holds the act. */
  slug: string | null;
}

const KNOWN_ACTS: readonly ActForm[] = [
  {
    act: 'BNSS',
    key: 'BNSS',
    short: 'BNSS',
    full: 'Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)',
    pattern: String.raw`Bharatiya\s+Nagarik\s+Suraksha\s+Sanhita(?:,?\s*2023)?(?:\s*\(BNSS\))?|BNSS`,
    slug: 'bnss-2023',
  },
  {
    act: 'BNS',
    key: 'BNS',
    short: 'BNS',
    full: 'Bharatiya Nyaya Sanhita, 2023 (BNS)',
    pattern: String.raw`Bharatiya\s+Nyaya\s+Sanhita(?:,?\s*2023)?(?:\s*\(BNS\))?|BNS`,
    slug: 'bns-2023',
  },
  {
    act: 'BSA',
    key: 'BSA',
    short: 'BSA',
    full: 'Bharatiya Sakshya Adhiniyam, 2023 (BSA)',
    pattern: String.raw`Bharatiya\s+Sakshya\s+Adhiniyam(?:,?\s*2023)?(?:\s*\(BSA\))?|BSA`,
    slug: 'bsa-2023',
  },
  {
    act: 'IPC',
    key: 'IPC',
    short: 'IPC',
    full: 'Indian Penal Code, 1860 (IPC)',
    pattern: String.raw`Indian\s+Penal\s+Code(?:,?\s*1860)?(?:\s*\(IPC\))?|I\.P\.C\.|IPC`,
    slug: 'ipc-1860',
  },
  {
    act: 'CrPC',
    key: 'CrPC',
    short: 'CrPC',
    full: 'Code of Criminal Procedure, 1973 (CrPC)',
    pattern: String.raw`Code\s+of\s+Criminal\s+Procedure(?:,?\s*1973)?(?:\s*\(Cr\.?\s?P\.?\s?C\.?\))?|Cr\.?\s?P\.?\s?C\.?`,
    slug: 'crpc-1973',
  },
  {
    act: 'IEA',
    key: 'IEA',
    short: 'Indian Evidence Act',
    full: 'Indian Evidence Act, 1872 (IEA)',
    pattern: String.raw`(?:Indian\s+)?Evidence\s+Act(?:,?\s*1872)?(?:\s*\(IEA\))?|IEA`,
    slug: 'iea-1872',
  },
  {
    act: 'Constitution',
    key: 'Constitution',
    short: 'Constitution of India',
    full: 'Constitution of India',
    pattern: String.raw`Constitution(?:\s+of\s+India)?`,
    slug: 'constitution_of_india',
  },
  {
    act: null,
    key: 'CPC',
    short: 'CPC',
    full: 'Code of Civil Procedure, 1908 (CPC)',
    pattern: String.raw`Code\s+of\s+Civil\s+Procedure(?:,?\s*1908)?(?:\s*\(C\.?P\.?C\.?\))?|C\.P\.C\.|CPC`,
    slug: null,
  },
  {
    act: null,
    key: 'NI Act',
    short: 'Negotiable Instruments Act, 1881',
    full: 'Negotiable Instruments Act, 1881',
    pattern: String.raw`Negotiable\s+Instruments\s+Act(?:,?\s*1881)?|N\.?\s?I\.?\s?Act(?:,?\s*1881)?`,
    slug: null,
  },
];

// Any other act by its name: capitalised words (with "and", "of", "for" between them) ending in
// "Act", with its year: "Arbitration and Conciliation Act, 1996".
const OTHER_ACT = String.raw`(?:[A-Z][A-Za-z.'’()-]*\s+(?:(?:and|of|for|on|the)\s+)?){1,7}Act(?:,?\s*\d{4})?`;
const ACT = `(?:${KNOWN_ACTS.map((form) => form.pattern).join('|')}|${OTHER_ACT})`;
// "302", "482(1)", "498A", "498-A", "65 B", "156(3)(a)".
const ONE_SECTION = String.raw`\d{1,4}(?:[-\s]?[A-Z]{1,2}(?![a-z]))?(?:\s?\(\s?[0-9A-Za-z]{1,4}\s?\))*`;
const SECTIONS = String.raw`${ONE_SECTION}(?:\s*(?:,|and|&|or|/)\s*${ONE_SECTION})*`;
const SECTION_WORD = String.raw`(?:[Ss]ections?|[Ss]ecs?\.?|SECTIONS?|[Ss]{1,2}\.|u/s\.?|U/S\.?|[Aa]rticles?|ARTICLES?|[Aa]rts?\.)`;

// "Section 480 of the BNSS", "ss. 437 and 439 CrPC", "u/s 138 Negotiable Instruments Act".
const SECTION_FIRST = new RegExp(
  String.raw`(?<![A-Za-z])(${SECTION_WORD})\s*(${SECTIONS})(?![0-9A-Za-z])\s*,?\s*(?:of\s+(?:the\s+)?)?(${ACT})(?![A-Za-z])`,
  'g',
);
// "BNSS Section 482", "IPC s. 302".
const ACT_FIRST = new RegExp(
  String.raw`(?<![A-Za-z])(${ACT})\s*,?\s*(${SECTION_WORD})\s*(${SECTIONS})(?![0-9A-Za-z])`,
  'g',
);
// "IPC 302", "BNS 103(1)": a code's short name and a number of at most three digits (never a year).
const CODE_NUMBER = new RegExp(
  String.raw`(?<![A-Za-z])(BNSS|BNS|BSA|IPC|Cr\.?P\.?C\.?|CPC)\s+(\d{1,3}(?:-?[A-Z]{1,2}(?![a-z]))?(?:\s?\(\s?[0-9A-Za-z]{1,4}\s?\))*)(?![0-9A-Za-z])`,
  'g',
);

// The case reports and forms of citation an answer names a judgment by.
const CASE_FORMS: readonly { reporter: string; pattern: RegExp }[] = [
  {
    reporter: 'SCC OnLine',
    pattern: /(?<![0-9A-Za-z])\d{4}\s+SCC\s*On\s?[Ll]ine\s+[A-Z][A-Za-z&-]{0,12}\s+\d{1,6}(?![0-9])/g,
  },
  {
    reporter: 'SCC',
    pattern:
      /(?:\(\d{4}\)\s*\d{1,2}|(?<![0-9])\d{4}\s*\(\d{1,2}\))\s+S\.?\s?C\.?\s?C\.?(?:\s*\((?:Cri|Crl|L&S|Civ)\))?\s+\d{1,5}(?![0-9])/g,
  },
  {
    reporter: 'AIR',
    pattern: /(?<![A-Za-z])AIR\s+\d{4}\s+[A-Z][A-Za-z&.]{0,12}(?:\s[A-Z][A-Za-z&.]{0,12})?\s+\d{1,5}(?![0-9])/g,
  },
  {
    reporter: 'SCR',
    pattern: /[[(]\d{4}[\])]\s*(?:(?:\d{1,2}|Supp\.?l?\.?)\s+)?S\.?\s?C\.?\s?R\.?\s+\d{1,5}(?![0-9])/g,
  },
  { reporter: 'Cri LJ', pattern: /(?<![0-9])\d{4}\s+Cri\.?\s?L\.?\s?J\.?\s+\d{1,5}(?![0-9])/g },
  { reporter: 'neutral citation', pattern: /(?<![0-9])\d{4}\s+INSC\s+\d{1,5}(?![0-9])/g },
  {
    reporter: 'neutral citation',
    pattern: /(?<![0-9A-Za-z])\d{4}:[A-Z]{2,6}(?:-[A-Z]{1,4})?:\d{1,6}(?:-[A-Z]{1,3})?(?![0-9A-Za-z])/g,
  },
];

const knownForm = (name: string): ActForm | undefined => {
  const flat = name.replace(/\s+/g, ' ').trim();
  return KNOWN_ACTS.find((form) => new RegExp(`^(?:${form.pattern})$`).test(flat));
};

function splitSections(list: string): string[] {
  return list
    .split(/\s*(?:,|\band\b|&|\bor\b|\/)\s*/)
    .map((part) => part.replace(/[\s-]+/g, ''))
    .filter((part) => /^\d/.test(part));
}

function citationOf(word: string, section: string, actText: string): StatuteCitation {
  const form = knownForm(actText);
  const article = /^a/i.test(word);
  const kind = article || form?.act === 'Constitution' ? 'Article' : 'Section';
  // Words of the sentence before another act's name are not part of it ("Under the ... Act").
  const actName = form
    ? form.short
    : actText
        .replace(/\s+/g, ' ')
        .trim()
        .replace(/^(?:(?:Under|The|See|In|Per|As|And|Or|Of)\s+)+/, '');
  return { act: form?.act ?? null, actName, section, kind, label: `${kind} ${section}, ${actName}` };
}

/** The section without its sub-sections, upper-cased: "482(1)" and "482" are one section. */
export function baseSection(section: string): string {
  const match = /^\s*(?:S\.|Section|Sec\.?|Article|Art\.?)?\s*(\d+(?:[-\s]?[A-Za-z]+)?)/i.exec(section);
  return match ? match[1].replace(/[-\s]/g, '').toUpperCase() : '';
}

const actKey = (citation: { actName: string }) =>
  knownForm(citation.actName)?.key ?? normalisedActName(citation.actName);

function normalisedActName(name: string): string {
  return name
    .toLowerCase()
    .replace(/\([^)]*\)/g, ' ')
    .replace(/,?\s*\d{4}/g, ' ')
    .replace(/^\s*the\s+/, '')
    .replace(/[^a-z]+/g, ' ')
    .trim();
}

const blankOut = (text: string, at: number, length: number) =>
  text.slice(0, at) + ' '.repeat(length) + text.slice(at + length);

/** The distinct citations an answer names, statutes and cases, in the order they first appear. */
export function findCitations(answer: string): AnswerCitation[] {
  let rest = answer ?? '';
  const found: { at: number; citation: AnswerCitation }[] = [];
  // Cases first, so that no statute form reads a report's letters as an act.
  for (const form of CASE_FORMS) {
    for (const match of rest.matchAll(form.pattern)) {
      const label = match[0].replace(/\s+/g, ' ').trim();
      found.push({ at: match.index, citation: { kind: 'case', reporter: form.reporter, label } });
      rest = blankOut(rest, match.index, match[0].length);
    }
  }
  const statutes = (pattern: RegExp, read: (match: RegExpExecArray) => [string, string, string]) => {
    for (const match of rest.matchAll(pattern)) {
      const [word, sections, act] = read(match);
      for (const section of splitSections(sections)) {
        found.push({ at: match.index, citation: citationOf(word, section, act) });
      }
      rest = blankOut(rest, match.index, match[0].length);
    }
  };
  statutes(SECTION_FIRST, (match) => [match[1], match[2], match[3]]);
  statutes(ACT_FIRST, (match) => [match[2], match[3], match[1]]);
  statutes(CODE_NUMBER, (match) => ['Section', match[2], match[1]]);
  found.sort((a, b) => a.at - b.at);
  const seen = new Set<string>();
  const citations: AnswerCitation[] = [];
  for (const { citation } of found) {
    const key =
      citation.kind === 'case'
        ? `case|${citation.label.toUpperCase().replace(/[^0-9A-Z]+/g, '')}`
        : `${actKey(citation)}|${citation.section.toUpperCase()}`;
    if (seen.has(key)) continue;
    seen.add(key);
    citations.push(citation);
  }
  return citations;
}

const isStatute = (citation: AnswerCitation): citation is StatuteCitation => citation.kind !== 'case';

// ---- matching against the sources

/** How the matter holds the citation: marked verified by the lawyer, held unverified, or not at all. */
function inMatter(citation: StatuteCitation, matterCitations: readonly unknown[]): 'verified' | 'held' | null {
  const wanted = baseSection(citation.section);
  let held: 'verified' | 'held' | null = null;
  for (const entry of matterCitations) {
    if (!entry || typeof entry !== 'object') continue;
    const record = entry as Record<string, unknown>;
    // A citation the lawyer rejected is not an authority of the matter.
    if (record.status === 'rejected') continue;
    const act = typeof record.act === 'string' ? record.act : '';
    const section = typeof record.section === 'string' ? record.section : '';
    if (baseSection(sectionLookupKey(section.replace(/^S\.\s*/i, ''))) !== wanted) continue;
    const form = knownForm(act);
    const choice = actChoiceOf(act) ?? form?.act ?? null;
    const same = citation.act
      ? choice === citation.act
      : !choice && (form?.key ?? normalisedActName(act)) === actKey(citation);
    if (!same) continue;
    if (record.status === 'verified') return 'verified';
    held = 'held';
  }
  return held;
}

function authorityMatches(citation: StatuteCitation, authority: RetrievedAuthority): boolean {
  if (baseSection(authority.sectionNumber || authority.sectionLabel) !== baseSection(citation.section)) return false;
  const form = knownForm(citation.actName);
  if (form) {
    if (authority.actSlug && form.slug) return authority.actSlug.toLowerCase() === form.slug;
    return knownForm(authority.actName)?.key === form.key;
  }
  return normalisedActName(authority.actName) === actKey(citation);
}

/** What the retrieval query asks for: the citation with the act's full name. */
export function retrievalQuery(citation: StatuteCitation): string {
  const form = knownForm(citation.actName);
  return `${citation.kind} ${citation.section} of the ${form ? form.full : citation.actName}`;
}

/** A retrieval failure in plain words. */
export function retrievalFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  if (/^missing_(nvidia|pinecone)_api_key/.test(message)) {
    return (
      `Statute retrieval is not set up on this computer, so only this matter's citations were checked. ` +
      `Give Copilot your NVIDIA and Pinecone keys first (for example “${KEY_COMMAND_EXAMPLES.pinecone}”).`
    );
  }
  if (/not configured in this build/.test(message)) {
    return "This installation has no statute retrieval service, so only this matter's citations were checked.";
  }
  return "Statute retrieval could not be reached, so only this matter's citations were checked. Try again in a moment.";
}

const markOf = (check: Omit<CitationCheck, 'mark'>): CitationMark =>
  check.foundIn.includes('statute_retrieval') || check.markedInMatter
    ? 'verified'
    : check.foundIn.includes('matter')
      ? 'matter-unverified'
      : 'not-found';

/**
 * Checks each statute citation of the answer and lists its case citations. The matter's
 * citations are read first (no call); then, when allowed, statute retrieval is asked once per
 * statute citation, one at a time. The first retrieval failure stops retrieval for the rest,
 * which are reported against the matter alone. Case citations are asked of no one.
 */
export async function verifyAnswerCitations(answer: string, options: CitationCheckOptions): Promise<CitationReport> {
  const found = findCitations(answer);
  const statutes = found.filter(isStatute).slice(0, MAX_CHECKED_CITATIONS);
  const cases = found.filter((citation) => citation.kind === 'case').slice(0, MAX_LISTED_CASES);
  const checks = new Map<AnswerCitation, CitationCheck>();
  for (const citation of statutes) {
    const held = inMatter(citation, options.matterCitations);
    const check = {
      citation,
      foundIn: held ? (['matter'] as CitationSource[]) : [],
      checked: ['matter'] as CitationSource[],
      markedInMatter: held === 'verified',
    };
    checks.set(citation, { ...check, mark: markOf(check) });
  }
  for (const citation of cases)
    checks.set(citation, { citation, mark: 'case-law', foundIn: [], checked: [], markedInMatter: false });
  let retrievalNote: string | null = null;
  let retrievalFailed = false;
  if (!options.retrieval) {
    retrievalNote = statutes.length > 0 ? (options.retrievalUnavailable ?? null) : null;
  } else {
    for (const [index, citation] of statutes.entries()) {
      const check = checks.get(citation)!;
      options.onProgress?.(index + 1, statutes.length);
      let authorities: RetrievedAuthority[];
      try {
        authorities = await options.retrieval.search(retrievalQuery(citation), { signal: options.signal });
      } catch (error) {
        if (isAbortError(error)) throw error;
        retrievalNote = retrievalFailureText(error);
        retrievalFailed = true;
        break;
      }
      check.checked = ['statute_retrieval', 'matter'];
      if (authorities.some((authority) => authorityMatches(citation, authority))) {
        check.foundIn = ['statute_retrieval', ...check.foundIn];
      }
      check.mark = markOf(check);
    }
  }
  return {
    checks: found.filter((citation) => checks.has(citation)).map((citation) => checks.get(citation)!),
    retrievalNote,
    retrievalFailed,
  };
}

function joined(sources: readonly CitationSource[], word: 'and' | 'or'): string {
  const names = sources.map((source) => SOURCE_NAMES[source]);
  return names.length > 1 ? `${names.slice(0, -1).join(', ')} ${word} ${names.at(-1)}` : (names[0] ?? '');
}

/** The line beside a citation's mark: where it was found, or what was searched without finding it. */
export function checkDetail(check: CitationCheck): string {
  switch (check.mark) {
    case 'case-law':
      return '';
    case 'verified':
      return check.foundIn.includes('statute_retrieval')
        ? `Found in ${joined(check.foundIn, 'and')}`
        : "Marked verified in this matter's citations";
    case 'matter-unverified':
      return check.checked.includes('statute_retrieval')
        ? "Not in statute retrieval; in this matter's citations, not marked verified"
        : "In this matter's citations, not marked verified";
    case 'not-found':
      return `Not in ${joined(check.checked, 'or')}`;
  }
}

/** "1 of 3 statute citations verified · 2 case citations to check in a law report". */
export function reportSummary(report: CitationReport): string {
  const statutes = report.checks.filter((check) => check.mark !== 'case-law');
  const cases = report.checks.length - statutes.length;
  const verified = statutes.filter((check) => check.mark === 'verified').length;
  const parts: string[] = [];
  if (statutes.length > 0)
    parts.push(
      `${verified} of ${statutes.length} statute ${statutes.length === 1 ? 'citation' : 'citations'} verified`,
    );
  if (cases > 0) parts.push(`${cases} case ${cases === 1 ? 'citation' : 'citations'} to check in a law report`);
  return parts.join(' · ');
}
