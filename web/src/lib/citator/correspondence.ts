// The correspondence of the three predecessor criminal codes with the 2023 codes, as the checked
// CSV beside this file gives it (the build turns it into rows, vite.config.ts). Every answer here
// is a row of that file or "no mapping on record"; nothing is guessed, and no answer claims more
// certainty than its row and its sources carry.
import rows from './criminal-law-correspondence.csv';

export type OldCode = 'IPC' | 'CrPC' | 'IEA';
export type NewCode = 'BNS' | 'BNSS' | 'BSA';
export type Relationship = 'same' | 'modified' | 'merged' | 'split' | 'omitted';
export type Confidence = 'high' | 'medium' | 'low';

export interface CorrespondenceRow {
  oldAct: OldCode;
  oldSection: string;
  oldTitle: string;
  newAct: NewCode;
  /** Empty for an omitted section; "351(2) and 351(3)" for a split one. */
  newSection: string;
  newTitle: string;
  relationship: Relationship;
  sources: readonly string[];
  confidence: Confidence;
}

export const CORRESPONDENCE: readonly CorrespondenceRow[] = rows;

export const NEW_CODE_OF: Record<OldCode, NewCode> = { IPC: 'BNS', CrPC: 'BNSS', IEA: 'BSA' };

/** The official short titles, as India Code lists them. */
export const CODE_TITLES: Record<OldCode | NewCode, string> = {
  IPC: 'Indian Penal Code, 1860',
  CrPC: 'Code of Criminal Procedure, 1973',
  IEA: 'Indian Evidence Act, 1872',
  BNS: 'Bharatiya Nyaya Sanhita, 2023',
  BNSS: 'Bharatiya Nagarik Suraksha Sanhita, 2023',
  BSA: 'Bharatiya Sakshya Adhiniyam, 2023',
};

/** The day the three 2023 codes came into force. */
export const COMMENCEMENT = '2024-07-01';

const byOld = new Map(CORRESPONDENCE.map((row) => [`${row.oldAct} ${row.oldSection}`, row]));

/** The row of an old code's section, looked up exactly (letter case included); null when the data holds none. */
export function findByOldSection(code: OldCode, section: string): CorrespondenceRow | null {
  return byOld.get(`${code} ${section}`) ?? null;
}

/** The sections a row's new side names: "351(2) and 351(3)" gives both. */
export function newSectionParts(section: string): string[] {
  return section
    .split(/\s+and\s+/)
    .map((part) => part.trim())
    .filter(Boolean);
}

const baseSection = (part: string) => /^\d+[A-Z]*/.exec(part)?.[0] ?? part;

/**
 * The rows whose new side names this section of a 2023 code: "118(1)" matches that sub-section
 * exactly, "118" every row in section 118.
 */
export function findByNewSection(code: NewCode, section: string): CorrespondenceRow[] {
  const key = section.trim();
  if (!key) return [];
  return CORRESPONDENCE.filter(
    (row) =>
      row.newAct === code && newSectionParts(row.newSection).some((part) => part === key || baseSection(part) === key),
  );
}

const RANK: Record<Confidence, number> = { low: 0, medium: 1, high: 2 };

// The sources column names a web page by its address, or an unnamed compilation of the tables
// by this word.
const UNNAMED_COMPILATION = 'public-repository-compilation';
const UNNAMED_NAME = 'an unnamed public compilation';
// Where the enacted text itself is published: the Gazette, India Code and the ministries.
const OFFICIAL_HOSTS =
  /(?:^|\.)(?:indiacode\.nic\.in|egazette\.gov\.in|egazette\.nic\.in|mha\.gov\.in|legislative\.gov\.in|lawmin\.gov\.in|sci\.gov\.in)$/;

function hostOf(source: string): string | null {
  try {
    return new URL(source).hostname.replace(/^www\./, '').toLowerCase();
  } catch {
    return null;
  }
}

/** The row's sources by name, each once: a page's site, or "an unnamed public compilation". */
export function sourceNames(row: Pick<CorrespondenceRow, 'sources'>): string[] {
  const names = row.sources.map((source) =>
    source === UNNAMED_COMPILATION ? UNNAMED_NAME : (hostOf(source) ?? source),
  );
  return [...new Set(names)];
}

/** Whether any source of the row publishes the enacted text. */
export function hasOfficialSource(row: Pick<CorrespondenceRow, 'sources'>): boolean {
  return row.sources.some((source) => OFFICIAL_HOSTS.test(hostOf(source) ?? ''));
}

/**
 * The certainty a card may claim for a row: its stated confidence, but never more than its
 * sources carry. Sources count once each (three entries of one unnamed compilation are one
 * source); without a source it is low, with one at most medium, and without an official one
 * never high.
 */
export function effectiveConfidence(row: Pick<CorrespondenceRow, 'confidence' | 'sources'>): Confidence {
  const count = sourceNames(row).length;
  let cap: Confidence = count === 0 ? 'low' : count === 1 ? 'medium' : 'high';
  if (cap === 'high' && !hasOfficialSource(row)) cap = 'medium';
  return RANK[cap] < RANK[row.confidence] ? cap : row.confidence;
}

export const CONFIDENCE_TEXT: Record<Confidence, string> = {
  high: 'checked against more than one source',
  medium: 'checked against one source',
  low: 'mapping uncertain — check the official text',
};

export const UNOFFICIAL_ONLY_TEXT = 'unofficial compilations only — check the official text';

/** What a card says of a row's certainty: "unofficial compilations only" where that is all there is. */
export function confidenceTextOf(row: Pick<CorrespondenceRow, 'confidence' | 'sources'>): string {
  const confidence = effectiveConfidence(row);
  if (confidence !== 'low' && !hasOfficialSource(row)) return UNOFFICIAL_ONLY_TEXT;
  return CONFIDENCE_TEXT[confidence];
}

export const RELATIONSHIP_TEXT: Record<Relationship, string> = {
  same: 'Same provision under a new number',
  modified: 'Modified in the new code',
  merged: 'Merged into a wider section of the new code',
  split: 'Split across more than one section of the new code',
  omitted: 'Omitted: no counterpart in the new code',
};

export const NO_MAPPING = 'No mapping on record — check the official text';

/** The new section a row suggests, "S. 118(1) BNS"; null for an omitted section. */
export function equivalentText(row: CorrespondenceRow): string | null {
  return row.newSection ? `S. ${row.newSection} ${row.newAct}` : null;
}

/** "IPC 324 (Voluntarily causing hurt by dangerous weapons or means)". */
export function oldSideText(row: CorrespondenceRow): string {
  return `${row.oldAct} ${row.oldSection} (${row.oldTitle})`;
}

/** "BNS 118(1) (Voluntarily causing hurt …)", or the row's note when the section was omitted. */
export function newSideText(row: CorrespondenceRow): string {
  return row.newSection ? `${row.newAct} ${row.newSection} (${row.newTitle})` : `${row.newAct}: ${row.newTitle}`;
}

/** The note stored with a citation: the row's two sides, its relationship and its certainty. */
export function changeNoteOf(row: CorrespondenceRow): string {
  return `${oldSideText(row)} → ${newSideText(row)}. ${RELATIONSHIP_TEXT[row.relationship]}; ${confidenceTextOf(row)}.`;
}

/** Where to check a section, in words: the act's official text on India Code. */
export function officialTextNote(code: OldCode | NewCode): string {
  return `Check against the official text of the ${CODE_TITLES[code]} on India Code (indiacode.nic.in).`;
}

/**
 * Which code applies by the date of the offence, with the FIR's date standing in for it when the
 * offence's own is not recorded: an offence before 1 July 2024 stays under the old penal code;
 * an FIR from that day leaves the offence's own date to decide. The procedure and evidence codes
 * follow the date of the proceedings instead, which the page does not know.
 */
export function applicableCodeNote(
  oldCode: OldCode,
  dated: { iso: string; shown: string; basis?: 'offence' | 'FIR' } | null,
): string {
  const newCode = NEW_CODE_OF[oldCode];
  if (oldCode !== 'IPC') {
    return `The ${CODE_TITLES[newCode]} applies from 1 July 2024; check which code governs the proceedings by their date.`;
  }
  if (!dated) return 'An offence committed before 1 July 2024 stays under the IPC; from that day the BNS applies.';
  if (dated.basis === 'offence')
    return dated.iso < COMMENCEMENT
      ? `Offence dated ${dated.shown}, before 1 July 2024: it falls under the IPC.`
      : `Offence dated ${dated.shown}, on or after 1 July 2024: it falls under the BNS.`;
  return dated.iso < COMMENCEMENT
    ? `FIR dated ${dated.shown}, before 1 July 2024: the offence falls under the IPC.`
    : `FIR dated ${dated.shown}: the BNS applies if the offence was committed on or after 1 July 2024; an earlier offence stays under the IPC.`;
}
