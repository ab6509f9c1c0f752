// The citator's act choices, the preparation of a citation to store and the reading of a stored
// one, over the correspondence of the old criminal codes with the 2023 codes
// (citator/correspondence). A match is only ever a suggestion: nothing here marks a citation
// verified.
import { parseDateValue, displayDate, toDateOnlyText } from './dates';
import {
  CONFIDENCE_TEXT,
  NEW_CODE_OF,
  NO_MAPPING,
  RELATIONSHIP_TEXT,
  applicableCodeNote,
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
  const choice = ACTS.find((entry) => entry.key === act);
  if (!section.trim() || !choice) return { ok: false, error: 'Section and Act are required' };
  const key = sectionLookupKey(section);
  if (!key) return { ok: false, error: 'Section and Act are required' };
  const row = isOldCode(choice.key) ? findByOldSection(choice.key, key) : null;
  const equivalent = row ? equivalentText(row) : null;
  const citation: PreparedCitation = {
    section: `S. ${key}`,
    act: storedActName(choice.title),
    status: equivalent ? 'mapping-suggested' : 'unverified',
    equivalent,
  };
  if (row) citation.changeNote = changeNoteOf(row);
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
}

/** What a citation card says about its section's correspondence. */
export interface CitationReading {
  /** The rows that bear on the section: its successor for an old code, its predecessors for a new one. */
  mappings: MappingLine[];
  /** "No mapping on record — check the official text" for an old code's section the data lacks. */
  noMapping: string | null;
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
    confidenceText: CONFIDENCE_TEXT[confidence],
  };
};

/** A stored citation read against the correspondence; the FIR's date decides which code applies. */
export function readCitation(
  citation: { readonly section?: unknown; readonly act?: unknown; readonly equivalent?: unknown },
  firDate: { iso: string; shown: string } | null = null,
): CitationReading {
  const reading: CitationReading = {
    mappings: [],
    noMapping: null,
    storedDiffers: null,
    applicableCode: null,
    officialText: null,
  };
  const choice = actChoiceOf(typeof citation.act === 'string' ? citation.act : '');
  const key = sectionLookupKey((typeof citation.section === 'string' ? citation.section : '').replace(/^S\.\s*/, ''));
  if (!choice || !key) return reading;
  if (isOldCode(choice)) {
    const row = findByOldSection(choice, key);
    reading.applicableCode = applicableCodeNote(choice, firDate);
    reading.officialText = officialTextNote(NEW_CODE_OF[choice]);
    if (!row) {
      reading.noMapping = NO_MAPPING;
      return reading;
    }
    reading.mappings.push(lineOf(row));
    const stored = typeof citation.equivalent === 'string' ? citation.equivalent.trim() : '';
    const current = equivalentText(row);
    if (stored && stored !== current) {
      reading.storedDiffers = current
        ? `Stored earlier as ${stored}; the correspondence table gives ${current}.`
        : `Stored earlier as ${stored}; the correspondence table records no counterpart.`;
    }
  } else if (isNewCode(choice)) {
    reading.mappings = findByNewSection(choice, key).map(lineOf);
    reading.officialText = officialTextNote(choice);
  }
  return reading;
}

/**
 * The FIR's date of a matter, shown and as "YYYY-MM-DD": its `firDate` when it names a date,
 * else the last dated chronology entry about the FIR.
 */
export function firDateOf(matter: { firDate?: unknown; chronology?: unknown }): { iso: string; shown: string } | null {
  const from = (value: unknown) => {
    const date = typeof value === 'string' || typeof value === 'number' ? parseDateValue(value) : null;
    return date ? { iso: toDateOnlyText(date), shown: displayDate(date) ?? '' } : null;
  };
  const direct = from(matter.firDate);
  if (direct) return direct;
  let found: { iso: string; shown: string } | null = null;
  for (const entry of Array.isArray(matter.chronology) ? matter.chronology : []) {
    if (!entry || typeof entry !== 'object') continue;
    const { event, date } = entry as { event?: unknown; date?: unknown };
    if (typeof event !== 'string' || !/\bfir\b|first information report/i.test(event)) continue;
    found = from(date) ?? found;
  }
  return found;
}
