// The citator's act choices, the preparation of a citation to store and the reading of a stored
// one, over the correspondence of the old criminal codes with the 2023 codes
// (citator/correspondence). A match is only ever a suggestion: nothing here marks a citation
// verified.
import { calendarDayOf, displayDate } from './dates';
import {
  confidenceTextOf,
  NEW_CODE_OF,
  NO_MAPPING,
  RELATIONSHIP_TEXT,
  applicableCodeNote,
  sourceNames,
  changeNoteOf,
  effectiveConfidence,
  equivalentText,
  findByNewSection,
  findByOldSection,
  newSideText,
  officialTextNote,
  oldSideText,
  type Confidence,
  type CorrespondenceRow,
  type NewCode,
  type OldCode,
  type Relationship,
} from './citator/correspondence';

export type ActChoice = 'IPC' | 'CrPC' | 'IEA' | 'BNS' | 'BNSS' | 'BSA' | 'Constitution';

interface ActDefinition {
  key: ActChoice;
  label: string;
  /** The act's full title; the stored act leaves out its parenthesised abbreviation. */
  title: string;
}

const ACTS: readonly ActDefinition[] = [
  { key: 'IPC', label: 'IPC (Old)', title: 'Indian Penal Code (IPC)' },
  { key: 'CrPC', label: 'CrPC (Old)', title: 'Code of Criminal Procedure (CrPC)' },
  { key: 'IEA', label: 'IEA (Old)', title: 'Indian Evidence Act (IEA)' },
  { key: 'BNS', label: 'BNS (New)', title: 'Bharatiya Nyaya Sanhita (BNS)' },
  { key: 'BNSS', label: 'BNSS (New)', title: 'Bharatiya Nagarik Suraksha Sanhita (BNSS)' },
  { key: 'BSA', label: 'BSA (New)', title: 'Bharatiya Sakshya Adhiniyam (BSA)' },
  { key: 'Constitution', label: 'Constitution', title: 'Constitution of India' },
];

/** The stored act: the title without everything from the first "(" to the last ")" and the blanks before it. */
export function storedActName(title: string): string {
  const open = title.indexOf('(');
  const close = title.lastIndexOf(')');
  if (open < 0 || close < open) return title.trim();
  return (title.slice(0, open).trimEnd() + title.slice(close + 1)).trim();
}

export const ACT_CHOICES: readonly { key: ActChoice; label: string; act: string }[] = ACTS.map((act) => ({
  key: act.key,
  label: act.label,
  act: storedActName(act.title),
}));

export const DEFAULT_ACT_CHOICE: ActChoice = 'IPC';

const isOldCode = (key: string): key is OldCode => key === 'IPC' || key === 'CrPC' || key === 'IEA';
const isNewCode = (key: string): key is NewCode => key === 'BNS' || key === 'BNSS' || key === 'BSA';

/** The act choice of a stored act ("Indian Penal Code", or an abbreviation such as "IPC"). */
export function actChoiceOf(act: string): ActChoice | null {
  const wanted = act.trim().toLowerCase();
  if (!wanted) return null;
  const found = ACTS.find(
    (entry) => entry.key.toLowerCase() === wanted || storedActName(entry.title).toLowerCase() === wanted,
  );
  return found?.key ?? null;
}

/** The typed section without a leading "s." or "section" (any letter case) and the blanks after it. */
export function sectionLookupKey(section: string): string {
  return section
    .trim()
    .replace(/^(?:section|s\.)\s*/i, '')
    .trim();
}

// The ways a text names each code, as a whole (anchored by the callers).
const ACT_NAMES: readonly [ActChoice, string][] = [
  ['BNSS', String.raw`B\.?\s?N\.?\s?S\.?\s?S\.?|Bharatiya\s+Nagarik\s+Suraksha\s+Sanhita(?:,?\s*2023)?`],
  ['BNS', String.raw`B\.?\s?N\.?\s?S\.?|Bharatiya\s+Nyaya\s+Sanhita(?:,?\s*2023)?`],
  ['BSA', String.raw`B\.?\s?S\.?\s?A\.?|Bharatiya\s+Sakshya\s+Adhiniyam(?:,?\s*2023)?`],
  ['IPC', String.raw`I\.?\s?P\.?\s?C\.?|Indian\s+Penal\s+Code(?:,?\s*1860)?`],
  ['CrPC', String.raw`Cr\.?\s?P\.?\s?C\.?|Code\s+of\s+Criminal\s+Procedure(?:,?\s*1973)?`],
  ['IEA', String.raw`I\.?\s?E\.?\s?A\.?|(?:Indian\s+)?Evidence\s+Act(?:,?\s*1872)?`],
  ['Constitution', String.raw`Constitution(?:\s+of\s+India)?`],
];
const ACT_AFTER = ACT_NAMES.map(
  ([act, name]) => [act, new RegExp(String.raw`(?:,\s*|\s+)(?:of\s+(?:the\s+)?)?(?:${name})\s*$`, 'i')] as const,
);
const ACT_BEFORE = ACT_NAMES.map(
  ([act, name]) => [act, new RegExp(String.raw`^(?:${name})(?:,\s*|\s+)`, 'i')] as const,
);
const SECTION_WORD = /^(?:under\s+)?(?:u\/s\.?|sections?|secs?\.?|ss?\.|articles?|arts?\.)\s*/i;
const SECTION_TEXT = /^(\d{1,4})\s*-?\s*([A-Za-z]{0,2})\s*((?:\(\s*[0-9A-Za-z]{1,4}\s*\)\s*)*)$/;

/** A typed or stored section as the tables key it. */
export interface SectionReading {
  /** "302", "498A": digits and capital letters. */
  section: string;
  /** The sub-sections as written without blanks, "(1)", "(3)(b)"; empty when none. */
  subSection: string;
  /** The code the text itself names ("302 IPC"), else null. */
  act: ActChoice | null;
}

/**
 * Reads a section however it is typed: "302", "Sec. 302", "S. 302", "u/s 302", "302 IPC",
 * "Section 302 of the Indian Penal Code", "498a", "65-B", "354 A", "156(3)". Null for a text
 * that names no section number.
 */
export function readSectionText(text: string): SectionReading | null {
  let rest = text.trim().replace(/\s+/g, ' ');
  let act: ActChoice | null = null;
  for (const [code, pattern] of ACT_BEFORE) {
    if (pattern.test(rest)) {
      act = code;
      rest = rest.replace(pattern, '');
      break;
    }
  }
  rest = rest.replace(SECTION_WORD, '');
  if (!act) {
    for (const [code, pattern] of ACT_AFTER) {
      if (pattern.test(rest)) {
        act = code;
        rest = rest.replace(pattern, '');
        break;
      }
    }
  }
  const m = SECTION_TEXT.exec(rest.trim());
  if (!m) return null;
  return { section: `${m[1]}${m[2].toUpperCase()}`, subSection: m[3].replace(/\s+/g, ''), act };
}

/** The note for a sub-section the table has no row of: the section's own row stands for it. */
function subSectionNote(reading: SectionReading): string | null {
  return reading.subSection
    ? `No row for ${reading.section}${reading.subSection}: the row for section ${reading.section} is shown.`
    : null;
}

export interface PreparedCitation {
  section: string;
  act: string;
  status: 'unverified' | 'mapping-suggested';
  equivalent: string | null;
  changeNote?: string;
  sourceReference?: string;
}

export type PrepareAnswer = { ok: true; citation: PreparedCitation } | { ok: false; error: string };

/**
 * The citation to store for a typed section, act choice and source. An old code's section is
 * looked up exactly in the correspondence: a row with a new section is stored as a suggested
 * mapping with the row's note; an omitted section, or one the data does not hold, is stored
 * unverified. A section of a 2023 code is stored unverified with the note of the old sections
 * it replaces.
 */
export function prepareCitation({
  section,
  act,
  source,
}: {
  section: string;
  act: string;
  source?: string;
}): PrepareAnswer {
  const chosen = ACTS.find((entry) => entry.key === act);
  if (!section.trim() || !chosen) return { ok: false, error: 'Section and Act are required' };
  const reading = readSectionText(section);
  const key = reading ? `${reading.section}${reading.subSection}` : sectionLookupKey(section);
  if (!key) return { ok: false, error: 'Section and Act are required' };
  // A section typed with its code ("302 IPC") is of that code, whichever was chosen.
  const choice = ACTS.find((entry) => entry.key === reading?.act) ?? chosen;
  const row = reading && isOldCode(choice.key) ? findByOldSection(choice.key, reading.section) : null;
  const equivalent = row ? equivalentText(row) : null;
  const citation: PreparedCitation = {
    section: `S. ${key}`,
    act: storedActName(choice.title),
    status: equivalent ? 'mapping-suggested' : 'unverified',
    equivalent,
  };
  if (row) citation.changeNote = [subSectionNote(reading!), changeNoteOf(row)].filter(Boolean).join(' ');
  else if (isNewCode(choice.key)) {
    const earlier = findByNewSection(choice.key, key);
    if (earlier.length) citation.changeNote = earlier.map(changeNoteOf).join(' ');
  }
  const reference = (source ?? '').trim();
  if (reference) citation.sourceReference = reference;
  return { ok: true, citation };
}

/** One correspondence row as a card shows it. */
export interface MappingLine {
  from: string;
  to: string;
  relationship: Relationship;
  relationshipText: string;
  confidence: Confidence;
  confidenceText: string;
  /** The row's sources by name: "law.emunshi.ai", "an unnamed public compilation". */
  sources: string[];
}

/** What a citation card says about its section's correspondence. */
export interface CitationReading {
  /** The rows that bear on the section: its successor for an old code, its predecessors for a new one. */
  mappings: MappingLine[];
  /** "No mapping on record — check the official text" for an old code's section the data lacks. */
  noMapping: string | null;
  /** The sub-section the table has no row of, and the row shown for it. */
  lookupNote: string | null;
  /** The equivalent stored earlier when the correspondence now gives another. */
  storedDiffers: string | null;
  /** Which code applies by date, for an old code's section. */
  applicableCode: string | null;
  /** Where to check the section, in words. */
  officialText: string | null;
}

const lineOf = (row: CorrespondenceRow): MappingLine => {
  const confidence = effectiveConfidence(row);
  return {
    from: oldSideText(row),
    to: newSideText(row),
    relationship: row.relationship,
    relationshipText: RELATIONSHIP_TEXT[row.relationship],
    confidence,
    confidenceText: confidenceTextOf(row),
    sources: sourceNames(row),
  };
};

type StoredCitation = { readonly section?: unknown; readonly act?: unknown; readonly equivalent?: unknown };

/** A stored citation's code and its row in the correspondence, however its section was written. */
function rowOfStored(citation: StoredCitation) {
  const choice = actChoiceOf(typeof citation.act === 'string' ? citation.act : '');
  const reading = readSectionText(typeof citation.section === 'string' ? citation.section : '');
  if (!choice || !reading) return null;
  const row = isOldCode(choice) ? findByOldSection(choice, reading.section) : null;
  return { choice, reading, row };
}

/**
 * The update a citation stored before the tables were corrected needs: its stored equivalent and
 * what the correspondence gives now (null for a section with no counterpart), with the row's
 * note; null when the stored equivalent agrees or the section has no row.
 */
export function storedEquivalentChange(
  citation: StoredCitation,
): { stored: string; current: string | null; changeNote: string } | null {
  const found = rowOfStored(citation);
  if (!found?.row) return null;
  const stored = typeof citation.equivalent === 'string' ? citation.equivalent.trim() : '';
  const current = equivalentText(found.row);
  if (!stored || stored === current) return null;
  return { stored, current, changeNote: changeNoteOf(found.row) };
}

/** A stored citation read against the correspondence; the offence's (or FIR's) date decides which code applies. */
export function readCitation(
  citation: StoredCitation,
  firDate: { iso: string; shown: string } | null = null,
): CitationReading {
  const reading: CitationReading = {
    mappings: [],
    noMapping: null,
    lookupNote: null,
    storedDiffers: null,
    applicableCode: null,
    officialText: null,
  };
  const found = rowOfStored(citation);
  if (!found) return reading;
  const { choice, row } = found;
  if (isOldCode(choice)) {
    reading.applicableCode = applicableCodeNote(choice, firDate);
    reading.officialText = officialTextNote(NEW_CODE_OF[choice]);
    if (!row) {
      reading.noMapping = NO_MAPPING;
      return reading;
    }
    reading.lookupNote = subSectionNote(found.reading);
    reading.mappings.push(lineOf(row));
    const change = storedEquivalentChange(citation);
    if (change) {
      reading.storedDiffers = change.current
        ? `Stored earlier as ${change.stored}; the correspondence table gives ${change.current}.`
        : `Stored earlier as ${change.stored}; the correspondence table records no counterpart.`;
    }
  } else if (isNewCode(choice)) {
    const key = `${found.reading.section}${found.reading.subSection}`;
    reading.mappings = findByNewSection(choice, key).map(lineOf);
    reading.officialText = officialTextNote(choice);
  }
  return reading;
}

export interface DatedFact {
  iso: string;
  shown: string;
}

const datedFact = (value: unknown): DatedFact | null => {
  const iso = typeof value === 'string' || typeof value === 'number' ? calendarDayOf(value) : null;
  return iso ? { iso, shown: displayDate(iso) ?? '' } : null;
};

/** The last dated chronology entry whose event matches. */
function lastDatedEntry(chronology: unknown, pattern: RegExp): DatedFact | null {
  let found: DatedFact | null = null;
  for (const entry of Array.isArray(chronology) ? chronology : []) {
    if (!entry || typeof entry !== 'object') continue;
    const { event, date } = entry as { event?: unknown; date?: unknown };
    if (typeof event !== 'string' || !pattern.test(event)) continue;
    found = datedFact(date) ?? found;
  }
  return found;
}

/**
 * The FIR's date of a matter, shown and as "YYYY-MM-DD": its `firDate` when it names a date,
 * else the last dated chronology entry about the FIR.
 */
export function firDateOf(matter: { firDate?: unknown; chronology?: unknown }): DatedFact | null {
  return datedFact(matter.firDate) ?? lastDatedEntry(matter.chronology, /\bfir\b|first information report/i);
}

/**
 * The date that decides which code an offence falls under: the offence's own date (the matter's
 * `offenceDate`, else a dated chronology entry about the offence or incident), else the FIR's,
 * which is never earlier than the offence it reports.
 */
export function offenceDateOf(matter: {
  offenceDate?: unknown;
  firDate?: unknown;
  chronology?: unknown;
}): (DatedFact & { basis: 'offence' | 'FIR' }) | null {
  const offence =
    datedFact(matter.offenceDate) ??
    lastDatedEntry(
      matter.chronology,
      /\boffen[cs]e\b.*\b(?:committed|occurred|took place)\b|\bincident\b|\boccurrence\b/i,
    );
  if (offence) return { ...offence, basis: 'offence' };
  const fir = firDateOf(matter);
  return fir ? { ...fir, basis: 'FIR' } : null;
}
