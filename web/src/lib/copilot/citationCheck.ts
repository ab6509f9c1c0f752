// Checking the statute citations of a Copilot answer. The answer's text is read for citations
// ("Section 480 of the BNSS", "s. 302 IPC", "BNSS Section 482(1)", "Article 21 of the
// Constitution", "Section 138 of the Negotiable Instruments Act, 1881"); each is looked for in
// the matter's own citations and, where a cloud call is allowed, in statute retrieval. A
// citation is "Verified" only when a source holds the same act and section; anything else is
// "Not found", and the report says which sources were asked. A retrieval that fails or cannot be
// asked is never read as "not found there": the report names it instead.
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

/** A citation read from an answer. */
export interface AnswerCitation {
  /** The act when it is one of the codes the workstation knows; else null. */
  act: ActChoice | null;
  /** The act's name as shown ("BNSS", "Negotiable Instruments Act, 1881"). */
  actName: string;
  /** As written, with its sub-section ("482(1)", "21A"). */
  section: string;
  kind: 'Section' | 'Article';
  /** "Section 482(1), BNSS". */
  label: string;
}

export interface CitationCheck {
  citation: AnswerCitation;
  verified: boolean;
  /** Where it was found, in the order statute retrieval, the matter. */
  foundIn: CitationSource[];
  /** The sources that were actually asked. */
  checked: CitationSource[];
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

/** Distinct citations checked per answer: each costs two calls to the retrieval services. */
export const MAX_CHECKED_CITATIONS = 25;

// ---- reading citations

interface ActForm {
  act: ActChoice;
  /** Shown in a label. */
  short: string;
  /** Full name for the retrieval query. */
  full: string;
  /** Regex source of the ways the act is written. */
  pattern: string;
  /** The retrieval index's act identifier. */
  slug: string;
}

const KNOWN_ACTS: readonly ActForm[] = [
  {
    act: 'BNSS',
    short: 'BNSS',
    full: 'Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)',
    pattern: String.raw`Bharatiya\s+Nagarik\s+Suraksha\s+Sanhita(?:,?\s*2023)?(?:\s*\(BNSS\))?|BNSS`,
    slug: 'bnss-2023',
  },
  {
    act: 'BNS',
    short: 'BNS',
    full: 'Bharatiya Nyaya Sanhita, 2023 (BNS)',
    pattern: String.raw`Bharatiya\s+Nyaya\s+Sanhita(?:,?\s*2023)?(?:\s*\(BNS\))?|BNS`,
    slug: 'bns-2023',
  },
  {
    act: 'BSA',
    short: 'BSA',
    full: 'Bharatiya Sakshya Adhiniyam, 2023 (BSA)',
    pattern: String.raw`Bharatiya\s+Sakshya\s+Adhiniyam(?:,?\s*2023)?(?:\s*\(BSA\))?|BSA`,
    slug: 'bsa-2023',
  },
  {
    act: 'IPC',
    short: 'IPC',
    full: 'Indian Penal Code, 1860 (IPC)',
    pattern: String.raw`Indian\s+Penal\s+Code(?:,?\s*1860)?(?:\s*\(IPC\))?|IPC`,
    slug: 'ipc-1860',
  },
  {
    act: 'CrPC',
    short: 'CrPC',
    full: 'Code of Criminal Procedure, 1973 (CrPC)',
    pattern: String.raw`Code\s+of\s+Criminal\s+Procedure(?:,?\s*1973)?(?:\s*\(Cr\.?\s?P\.?\s?C\.?\))?|Cr\.?\s?P\.?\s?C\.?`,
    slug: 'crpc-1973',
  },
  {
    act: 'IEA',
    short: 'Indian Evidence Act',
    full: 'Indian Evidence Act, 1872 (IEA)',
    pattern: String.raw`(?:Indian\s+)?Evidence\s+Act(?:,?\s*1872)?(?:\s*\(IEA\))?|IEA`,
    slug: 'iea-1872',
  },
  {
    act: 'Constitution',
    short: 'Constitution of India',
    full: 'Constitution of India',
    pattern: String.raw`Constitution(?:\s+of\s+India)?`,
    slug: 'constitution_of_india',
  },
];

// Any other act by its name: capitalised words ending in "Act", with its year.
const OTHER_ACT = String.raw`(?:[A-Z][A-Za-z'’()-]*\s+){1,7}Act(?:,?\s*\d{4})?`;
const ACT = `(?:${KNOWN_ACTS.map((form) => form.pattern).join('|')}|${OTHER_ACT})`;
const ONE_SECTION = String.raw`\d{1,4}[A-Z]{0,2}(?:\s?\(\s?[0-9A-Za-z]{1,4}\s?\))*`;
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

const knownForm = (name: string): ActForm | undefined => {
  const flat = name.replace(/\s+/g, ' ').trim();
  return KNOWN_ACTS.find((form) => new RegExp(`^(?:${form.pattern})$`).test(flat));
};

function splitSections(list: string): string[] {
  return list
    .split(/\s*(?:,|\band\b|&|\bor\b|\/)\s*/)
    .map((part) => part.replace(/\s+/g, ''))
    .filter((part) => /^\d/.test(part));
}

function citationOf(word: string, section: string, actText: string): AnswerCitation {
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
  const match = /^\s*(?:S\.|Section|Sec\.?|Article|Art\.?)?\s*(\d+[A-Za-z]*)/i.exec(section);
  return match ? match[1].toUpperCase() : '';
}

const actKey = (citation: { act: ActChoice | null; actName: string }) =>
  citation.act ?? normalisedActName(citation.actName);

function normalisedActName(name: string): string {
  return name
    .toLowerCase()
    .replace(/\([^)]*\)/g, ' ')
    .replace(/,?\s*\d{4}/g, ' ')
    .replace(/^\s*the\s+/, '')
    .replace(/[^a-z]+/g, ' ')
    .trim();
}

/** The distinct statute citations an answer names, in the order they first appear. */
export function findCitations(answer: string): AnswerCitation[] {
  const source = answer ?? '';
  const found: { at: number; citation: AnswerCitation }[] = [];
  let blanked = source;
  for (const match of source.matchAll(SECTION_FIRST)) {
    for (const section of splitSections(match[2])) {
      found.push({ at: match.index ?? 0, citation: citationOf(match[1], section, match[3]) });
    }
    blanked =
      blanked.slice(0, match.index) + ' '.repeat(match[0].length) + blanked.slice((match.index ?? 0) + match[0].length);
  }
  for (const match of blanked.matchAll(ACT_FIRST)) {
    for (const section of splitSections(match[3])) {
      found.push({ at: match.index ?? 0, citation: citationOf(match[2], section, match[1]) });
    }
  }
  found.sort((a, b) => a.at - b.at);
  const seen = new Set<string>();
  const citations: AnswerCitation[] = [];
  for (const { citation } of found) {
    const key = `${actKey(citation)}|${citation.section.toUpperCase()}`;
    if (seen.has(key)) continue;
    seen.add(key);
    citations.push(citation);
  }
  return citations;
}

// ---- matching against the sources

function inMatter(citation: AnswerCitation, matterCitations: readonly unknown[]): boolean {
  const wanted = baseSection(citation.section);
  return matterCitations.some((entry) => {
    if (!entry || typeof entry !== 'object') return false;
    const record = entry as Record<string, unknown>;
    // A citation the lawyer rejected is not an authority of the matter.
    if (record.status === 'rejected') return false;
    const act = typeof record.act === 'string' ? record.act : '';
    const section = typeof record.section === 'string' ? record.section : '';
    if (baseSection(sectionLookupKey(section.replace(/^S\.\s*/i, ''))) !== wanted) return false;
    const choice = actChoiceOf(act) ?? knownForm(act)?.act ?? null;
    return citation.act ? choice === citation.act : !choice && normalisedActName(act) === actKey(citation);
  });
}

function authorityMatches(citation: AnswerCitation, authority: RetrievedAuthority): boolean {
  if (baseSection(authority.sectionNumber || authority.sectionLabel) !== baseSection(citation.section)) return false;
  const form = citation.act ? KNOWN_ACTS.find((entry) => entry.act === citation.act) : undefined;
  if (form) {
    if (authority.actSlug) return authority.actSlug.toLowerCase() === form.slug;
    return knownForm(authority.actName)?.act === form.act;
  }
  return normalisedActName(authority.actName) === actKey(citation);
}

/** What the retrieval query asks for: the citation with the act's full name. */
export function retrievalQuery(citation: AnswerCitation): string {
  const form = citation.act ? KNOWN_ACTS.find((entry) => entry.act === citation.act) : undefined;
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

/**
 * Checks each citation of the answer. The matter's citations are read first (no call); then,
 * when allowed, statute retrieval is asked once per citation, one at a time. The first
 * retrieval failure stops retrieval for the rest, which are reported against the matter alone.
 */
export async function verifyAnswerCitations(answer: string, options: CitationCheckOptions): Promise<CitationReport> {
  const citations = findCitations(answer).slice(0, MAX_CHECKED_CITATIONS);
  const checks: CitationCheck[] = citations.map((citation) => {
    const found = inMatter(citation, options.matterCitations);
    return { citation, verified: found, foundIn: found ? ['matter'] : [], checked: ['matter'] };
  });
  let retrievalNote: string | null = null;
  let retrievalFailed = false;
  if (!options.retrieval) {
    retrievalNote = citations.length > 0 ? (options.retrievalUnavailable ?? null) : null;
  } else {
    for (const [index, check] of checks.entries()) {
      options.onProgress?.(index + 1, checks.length);
      let authorities: RetrievedAuthority[];
      try {
        authorities = await options.retrieval.search(retrievalQuery(check.citation), { signal: options.signal });
      } catch (error) {
        if (isAbortError(error)) throw error;
        retrievalNote = retrievalFailureText(error);
        retrievalFailed = true;
        break;
      }
      check.checked = ['statute_retrieval', 'matter'];
      if (authorities.some((authority) => authorityMatches(check.citation, authority))) {
        check.foundIn = ['statute_retrieval', ...check.foundIn];
        check.verified = true;
      }
    }
  }
  return { checks, retrievalNote, retrievalFailed };
}

function joined(sources: readonly CitationSource[], word: 'and' | 'or'): string {
  const names = sources.map((source) => SOURCE_NAMES[source]);
  return names.length > 1 ? `${names.slice(0, -1).join(', ')} ${word} ${names.at(-1)}` : (names[0] ?? '');
}

/** The line beside a citation's mark: where it was found, or what was searched without finding it. */
export function checkDetail(check: CitationCheck): string {
  return check.verified ? `Found in ${joined(check.foundIn, 'and')}` : `Not in ${joined(check.checked, 'or')}`;
}
