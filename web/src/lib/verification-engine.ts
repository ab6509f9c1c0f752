// The matter integrity score: a pure reading of one matter's data for statutory, evidentiary
// and procedural weaknesses, condensed into a score from 0 to 100 and an audit list. Only the
// citation, grounding, temporal and evidence factors move the score, and each finding that lowers
// it comes with its line; the electronic-evidence, procedural and checklist checks add findings
// alone. The procedural checks are one table (PROCEDURAL_RULES), a condition and a message per row,
// so that a rule applies only to the kind of matter it is written for.

import { calendarDaysBetween, parseDateValue } from './dates';
import { countOf } from './plainWords';

export type AuditStatus = 'warning' | 'info' | 'success';

export interface AuditEntry {
  status: AuditStatus;
  message: string;
}

export interface MatterIntegrity {
  score: number;
  audit: AuditEntry[];
}

type Item = Record<string, unknown>;

const STALE_ACTS = new Set([
  'IPC',
  'CRPC',
  'IEA',
  'INDIAN PENAL CODE',
  'CODE OF CRIMINAL PROCEDURE',
  'INDIAN EVIDENCE ACT',
]);
const ELECTRONIC_MARKS = [
  'whatsapp',
  'chat',
  'email',
  'cctv',
  'recording',
  'screenshot',
  'electronic',
  'audio',
  'video',
  'call log',
];
const GOVERNMENT_MARKS = ['union of india', 'state of', 'uoi', 'government', 'govt'];
const LIMITATION_DAYS = 3 * 365.25;
const DEMAND_NOTICE_DAYS = 30;
const STATUS_ORDER: Record<AuditStatus, number> = { warning: 0, info: 1, success: 2 };

function list(value: unknown): Item[] {
  return Array.isArray(value) ? (value.filter((entry) => entry !== null && typeof entry === 'object') as Item[]) : [];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
}

function blank(value: unknown): boolean {
  return text(value).trim() === '';
}

function containsAny(haystack: string, needles: readonly string[]): boolean {
  return needles.some((needle) => haystack.includes(needle));
}

/** The latest dated entry (in list order) whose lower-cased event holds one of the marks. */
class DatedMarks {
  private found = new Map<string, { raw: string; time: number }>();

  constructor(private readonly entries: Item[]) {}

  latest(name: string, marks: readonly string[]) {
    if (!this.found.has(name)) {
      for (const entry of this.entries) {
        const date = parseDateValue(text(entry.date));
        if (!date) continue;
        if (containsAny(text(entry.event).toLowerCase(), marks))
          this.found.set(name, { raw: text(entry.date), time: date.getTime() });
      }
    }
    return this.found.get(name) ?? null;
  }
}

/** Rounds halves upwards, as every score of the workstation does. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** A citation of a repealed code that is repealed or names no successor. */
function isStaleCitation(citation: Item): boolean {
  const oldCode = STALE_ACTS.has(text(citation.act).trim().toUpperCase());
  return oldCode && (text(citation.status) === 'repealed' || blank(citation.equivalent));
}

/** A civil or commercial matter, by its category (never a criminal one). */
export function isCivilSuit(matter: Item): boolean {
  const category = `${text(matter.category)} ${text(matter.type)}`.toLowerCase();
  return !category.includes('criminal') && containsAny(category, ['civil', 'commercial']);
}

/**
 * Whether the government is the defending party: the side after "v." / "vs" / "versus" in the
 * matter's name, or the recorded opposite party. "State of Kerala v. Rao" names the State as the
 * prosecuting side, not the defendant.
 */
export function hasGovernmentDefendant(matter: Item): boolean {
  const sides = text(matter.name).split(/\s+(?:v|vs|versus)\.?\s+/i);
  const defendants = [
    sides.length > 1 ? sides.slice(1).join(' ') : '',
    text(matter.oppositeParty),
    text(matter.opposingParty),
  ];
  return defendants.some((side) => containsAny(side.toLowerCase(), GOVERNMENT_MARKS));
}

type Mark = { raw: string; time: number } | null;

export interface ProceduralFacts {
  civilSuit: boolean;
  governmentDefendant: boolean;
  section80Notice: boolean;
  cause: Mark;
  suit: Mark;
  dishonour: Mark;
  notice: Mark;
}

/** The procedural checks: each row's condition over the matter's facts, and the line it adds. */
export const PROCEDURAL_RULES: readonly {
  id: string;
  applies: (facts: ProceduralFacts) => boolean;
  message: (facts: ProceduralFacts) => string;
}[] = [
  {
    id: 'limitation',
    applies: ({ cause, suit }) =>
      !!cause && !!suit && (calendarDaysBetween(cause.raw, suit.raw) ?? 0) > LIMITATION_DAYS,
    message: ({ cause, suit }) =>
      `Limitation Warning: Suit filed on ${suit!.raw} is more than 3 years after Cause of Action (${cause!.raw}). Limitation period may have expired.`,
  },
  {
    // The notice rule binds a civil suit against the government, never a prosecution by it.
    id: 'section-80-notice',
    applies: ({ civilSuit, governmentDefendant, section80Notice }) =>
      civilSuit && governmentDefendant && !section80Notice,
    message: () =>
      'Procedural defect: Suit appears to be against a government entity, but no Section 80 CPC notice is recorded in the timeline.',
  },
  {
    id: 'cheque-demand-notice',
    applies: ({ dishonour, notice }) =>
      !!dishonour && !!notice && (calendarDaysBetween(dishonour.raw, notice.raw) ?? 0) > DEMAND_NOTICE_DAYS,
    message: ({ dishonour, notice }) =>
      `Procedural defect: Demand notice under Section 138 NI Act was sent on ${notice!.raw}, which is more than the statutory 30 days after cheque dishonor (${dishonour!.raw}).`,
  },
];

export function verifyMatterIntegrity(matter: Item | null | undefined): MatterIntegrity {
  if (!matter || typeof matter !== 'object') {
    return { score: 0, audit: [{ status: 'warning', message: 'No matter context loaded.' }] };
  }
  const audit: AuditEntry[] = [];
  const add = (status: AuditStatus, message: string) => audit.push({ status, message });

  const files = list(matter.files);
  const chronology = list(matter.chronology);
  const citations = list(matter.citations);
  const tasks = list(matter.workflowTasks);
  const graph = matter.graph && typeof matter.graph === 'object' ? (matter.graph as Item) : {};

  // 1. Citations: one still on a repealed code without its successor counts fully against the
  // score, one not yet verified half; each says why.
  let citationFactor: number;
  if (citations.length === 0) {
    citationFactor = 0.5;
    add('info', 'No statutory citations referenced yet. Add applicable codes to the matter.');
  } else {
    let stale = 0;
    let unverified = 0;
    for (const citation of citations) {
      if (isStaleCitation(citation)) {
        stale += 1;
        add(
          'warning',
          `Repealed citation: ${text(citation.section)} of ${text(citation.act)} is active under old codes. Specify the BNS/BNSS transition equivalent.`,
        );
      } else if (text(citation.status) !== 'verified') {
        unverified += 1;
        add(
          'warning',
          `Unverified citation: ${text(citation.section)} of ${text(citation.act)} has not been checked against the official text.`,
        );
      }
    }
    citationFactor = 1 - (stale + 0.5 * unverified) / citations.length;
    if (stale === 0) add('success', 'All referenced statutory codes have active transition acts mapped.');
  }

  // 2. Chronology entries without a document or a source reference.
  let groundingFactor: number;
  if (chronology.length === 0) {
    groundingFactor = 0;
    add('warning', 'Timeline chronology is completely empty. Extract dates from documents to build the timeline.');
  } else {
    const fileKeys = new Set<string>();
    for (const file of files) {
      if (!blank(file.id)) fileKeys.add(text(file.id));
      if (!blank(file.path)) fileKeys.add(text(file.path));
    }
    let ungrounded = 0;
    for (const entry of chronology) {
      const documented = !blank(entry.documentId) && fileKeys.has(text(entry.documentId));
      if (!documented && blank(entry.sourceReference)) {
        ungrounded += 1;
        add(
          'warning',
          `Ungrounded event: timeline entry "${text(entry.event).slice(0, 40)}..." is missing a verified source document or reference.`,
        );
      }
    }
    groundingFactor = 1 - ungrounded / chronology.length;
    if (ungrounded === 0) add('success', 'Case chronology timeline is fully mapped with source references.');
  }

  // 3. The order of FIR, arrest, bail and charge sheet.
  let temporalFactor = 1;
  const marks = new DatedMarks(chronology);
  if (chronology.length >= 2) {
    const fir = marks.latest('fir', ['fir', 'first information report']);
    const arrest = marks.latest('arrest', ['arrest', 'detained', 'custody']);
    const bail = marks.latest('bail', ['bail application', 'applied for bail', 'filed bail']);
    const chargeSheet = marks.latest('chargeSheet', ['charge sheet', 'chargesheet', 'police report']);
    let comparisons = 0;
    let contradictions = 0;
    const compare = (earlier: typeof fir, later: typeof fir, message: () => string) => {
      if (!earlier || !later) return;
      comparisons += 1;
      if (later.time < earlier.time) {
        contradictions += 1;
        add('warning', message());
      }
    };
    compare(
      fir,
      arrest,
      () =>
        `Temporal contradiction: Arrest date (${arrest!.raw}) is recorded prior to the FIR registration date (${fir!.raw}).`,
    );
    compare(
      arrest,
      bail,
      () =>
        `Temporal contradiction: Bail application is listed on ${bail!.raw}, prior to the arrest date (${arrest!.raw}).`,
    );
    compare(
      fir,
      chargeSheet,
      () =>
        `Temporal contradiction: Police charge sheet is recorded on ${chargeSheet!.raw}, prior to the FIR registration date (${fir!.raw}).`,
    );
    if (comparisons > 0) temporalFactor = 1 - contradictions / comparisons;
  }

  // 4. Evidence: each contradicting link of the case graph and each open document review.
  const labels = new Map<string, string>();
  for (const node of list(graph.nodes)) {
    if (!blank(node.id)) labels.set(text(node.id), text(node.label) || text(node.id));
  }
  let contradicting = 0;
  for (const edge of list(graph.edges)) {
    if (text(edge.type ?? edge.relationship_type) !== 'CONTRADICTS' && text(edge.relationship_type) !== 'CONTRADICTS')
      continue;
    contradicting += 1;
    const source = text(edge.source ?? edge.source_node_id);
    const target = text(edge.target ?? edge.target_node_id);
    add(
      'warning',
      `Evidentiary Contradiction: "${labels.get(source) ?? source}" contradicts "${labels.get(target) ?? target}".`,
    );
  }
  const openReviews = list(matter.openReviews).filter((review) => blank(review.status) || review.status === 'open');
  for (const review of openReviews) {
    const name = text(review.documentName) || text(review.name) || text(review.fileName) || 'A document';
    const reason = text(review.reason).replace(/_/g, ' ').trim();
    add(
      'warning',
      `Open document review: ${name}${reason ? ` (${reason})` : ''} has not been reviewed yet, so its extracted text is not relied on.`,
    );
  }
  const evidenceFactor = Math.max(0, 1 - 0.25 * contradicting - 0.1 * openReviews.length);

  // 5. Electronic records need their admissibility certificate.
  const fileTexts = files.map((file) => (text(file.name) || text(file.path)).toLowerCase());
  const electronic = fileTexts.filter((name) => containsAny(name, ELECTRONIC_MARKS)).length;
  if (electronic > 0) {
    // "certificate" alone would accept any certificate (a death certificate); the section
    // number must be there.
    const certified = fileTexts.some(
      (name) =>
        (name.includes('63') && containsAny(name, ['bsa', 'certificate', 'adhiniyam'])) ||
        name.includes('65b') ||
        name.includes('65-b'),
    );
    if (certified) add('success', 'Section 63 BSA certificate for electronic records is verified in the workspace.');
    else {
      add(
        'warning',
        `BSA Section 63 Admissibility: Case contains ${countOf(electronic, 'electronic record')} but no Section 63 admissibility certificate was found in the workspace.`,
      );
    }
  }

  // 6. Procedural checks, each row of the table applying to its own kind of matter.
  const facts: ProceduralFacts = {
    civilSuit: isCivilSuit(matter),
    governmentDefendant: hasGovernmentDefendant(matter),
    section80Notice: chronology.some((entry) =>
      containsAny(text(entry.event).toLowerCase(), ['section 80 notice', 'notice under section 80']),
    ),
    cause: marks.latest('cause', ['cause of action']),
    suit: marks.latest('suit', ['suit filed', 'plaint filed', 'complaint filed']),
    dishonour: marks.latest('dishonour', ['cheque bounce', 'dishonor of cheque']),
    notice: marks.latest('notice', ['demand notice', 'legal notice under section 138']),
  };
  for (const rule of PROCEDURAL_RULES) if (rule.applies(facts)) add('warning', rule.message(facts));

  // 7. The checklist's progress.
  if (tasks.length > 0) {
    const done = tasks.filter((task) => task.status === 'completed' || task.status === 'complete').length;
    if (done < tasks.length) add('info', `Case checklist progress: ${done}/${tasks.length} tasks completed.`);
    else add('success', 'All phase checklist tasks completed successfully.');
  }

  const raw = 100 * (0.3 * citationFactor + 0.3 * groundingFactor + 0.2 * temporalFactor + 0.2 * evidenceFactor);
  const score = Math.min(100, Math.max(0, roundHalfUp(raw)));
  const ordered = audit
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => STATUS_ORDER[a.entry.status] - STATUS_ORDER[b.entry.status] || a.index - b.index)
    .map(({ entry }) => entry);
  return { score, audit: ordered };
}
