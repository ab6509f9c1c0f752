// The matter integrity score: a pure reading of one matter's data for statutory, evidentiary
// and procedural weaknesses, condensed into a score from 0 to 100 and an audit list. Only the
// citation, grounding, temporal and evidence factors move the score, and each finding that lowers
// it comes with its line; the electronic-evidence, procedural and checklist checks add findings
// alone. The procedural checks are one table (PROCEDURAL_RULES), a condition and a message per row,
// so that a rule applies only to the kind of matter it is written for. A finding that the lawyer
// can put right in one step (a date written in another form, an equivalent from the former
// tables) carries the correction it offers.

import { actChoiceOf, offenceDateOf, storedEquivalentChange } from './citationTransitions';
import { COMMENCEMENT, CODE_TITLES, NEW_CODE_OF, type OldCode } from './citator/correspondence';
import { addDays, calendarDayOf, calendarDaysBetween, displayDate, isCalendarDate, readDateText } from './dates';
import { closedDaysBetween, lastDayOfLimitation, NO_CLOSED_DAYS, type CourtClosedDays } from './limitation';
import { countOf } from './plainWords';

export type AuditStatus = 'warning' | 'info' | 'success';

/** A correction the audit offers: the record, and the value it would store. */
export type AuditFix =
  | { kind: 'chronologyDate'; id: string; date: string; label: string }
  | { kind: 'deadlineDate'; id: string; date: string; label: string }
  | { kind: 'billingEntryDate'; id: string; date: string; label: string }
  | { kind: 'citationEquivalent'; id: string; equivalent: string | null; changeNote: string; label: string };

export interface AuditEntry {
  status: AuditStatus;
  message: string;
  fix?: AuditFix;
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
// The residuary article for suits the schedule names no other period for.
const SUIT_LIMITATION = { article: 'Article 113', years: 3 } as const;
const DEMAND_NOTICE_DAYS = 30;
const STATUS_ORDER: Record<AuditStatus, number> = { warning: 0, info: 1, success: 2 };

function isClosedDays(value: unknown): value is CourtClosedDays {
  return !!value && typeof value === 'object' && Array.isArray((value as CourtClosedDays).periods);
}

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
  private found = new Map<string, DatedMark>();

  constructor(private readonly entries: Item[]) {}

  latest(name: string, marks: readonly string[], unless: readonly string[] = []) {
    if (!this.found.has(name)) {
      for (const entry of this.entries) {
        const day = calendarDayOf(text(entry.date));
        if (!day) continue;
        const event = text(entry.event).toLowerCase();
        if (containsAny(event, marks) && !containsAny(event, unless))
          this.found.set(name, { raw: text(entry.date), day, time: Date.parse(`${day}T00:00:00Z`) });
      }
    }
    return this.found.get(name) ?? null;
  }
}

/** Rounds halves upwards, as every score of the workstation does. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** The old code a citation's act names, or null for any other act. */
function oldCodeOf(citation: Item): OldCode | null {
  const act = text(citation.act).trim();
  if (!STALE_ACTS.has(act.toUpperCase())) return null;
  const choice = actChoiceOf(act) ?? (act.toUpperCase() === 'CRPC' ? 'CrPC' : null);
  return choice === 'IPC' || choice === 'CrPC' || choice === 'IEA' ? choice : null;
}

/** A citation of a repealed code that is repealed or names no successor. */
function isStaleCitation(citation: Item): boolean {
  return oldCodeOf(citation) !== null && (text(citation.status) === 'repealed' || blank(citation.equivalent));
}

// What the matter's case number, kind or name say it is: a suit ("O.S. 45/2024", "C.S.
// (COMM) 12/2024", "Original Suit", "Civil suit"), or another proceeding (a writ petition, an
// appeal, a revision, an application, a complaint). The first mark in a text decides, so "RFA
// 12/2024 arising out of O.S. 45/2019" is an appeal.
const SUIT_MARK = String.raw`\b(?:original\s+|civil\s+|commercial\s+|money\s+|recovery\s+)?suits?\b|(?<![A-Za-z])(?:O\.\s?S\.|C\.\s?S\.|OS|CS)(?=\s*(?:\(|No\b|\d|\/|$))`;
const OTHER_MARK = String.raw`\b(?:writ|appeals?|revisions?|review|petitions?|applications?|complaints?|bail|execution)\b|(?<![A-Za-z])(?:W\.?\s?P\.?|R\.?F\.?A\.?|R\.?S\.?A\.?|F\.?A\.?O\.?|C\.?R\.?P\.?|C\.?R\.?R\.?|M\.?A\.?|I\.?A\.?|S\.?L\.?P\.?|C\.?C\.?|Crl\.?\s?(?:A|M\.?C|R\.?C|P))(?=[\s.(/\d]|$)`;
const PROCEEDING = new RegExp(`(${SUIT_MARK})|(${OTHER_MARK})`, 'i');

/**
 * Whether the matter is a suit: the first of its case number, kind and name that names a
 * proceeding names a suit. A civil matter of no stated proceeding is not taken for one.
 */
export function isSuit(matter: Item): boolean {
  for (const value of [matter.caseNumber, matter.category, matter.type, matter.name]) {
    const found = PROCEEDING.exec(text(value));
    if (found) return found[1] !== undefined;
  }
  return false;
}

/** A civil suit: a suit, never of a criminal matter. */
export function isCivilSuit(matter: Item): boolean {
  const kind = `${text(matter.category)} ${text(matter.type)}`.toLowerCase();
  return !kind.includes('criminal') && isSuit(matter);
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

interface DatedMark {
  raw: string;
  /** "YYYY-MM-DD" */
  day: string;
  time: number;
}
type Mark = DatedMark | null;

export interface ProceduralFacts {
  civilSuit: boolean;
  governmentDefendant: boolean;
  section80Notice: boolean;
  cause: Mark;
  suit: Mark;
  dishonour: Mark;
  notice: Mark;
  /** The court's closed days, which carry a period's last day to the day it reopens. */
  closedDays: CourtClosedDays;
}

/** The last day a suit is in time, counted from the cause of action, and the day it would be were the court never closed. */
export function suitLimitation(cause: string, closed: CourtClosedDays): { last: string; uncarried: string } {
  const period = { years: SUIT_LIMITATION.years };
  const uncarried = lastDayOfLimitation(cause, period, []);
  // The closed days a carried end can cross: the vacations are at most some months long.
  const last = lastDayOfLimitation(cause, period, closedDaysBetween(closed, uncarried, addDays(uncarried, 400)));
  return { last, uncarried };
}

/** The procedural checks: each row's condition over the matter's facts, and the line it adds. */
export const PROCEDURAL_RULES: readonly {
  id: string;
  applies: (facts: ProceduralFacts) => boolean;
  message: (facts: ProceduralFacts) => string;
}[] = [
  {
    // Counted as the Act counts (the day of the cause left out, years by the calendar, a closed
    // last day carried to the reopening), for a civil suit only, under the period it names.
    id: 'limitation',
    applies: ({ civilSuit, cause, suit, closedDays }) =>
      civilSuit && !!cause && !!suit && suit.day > suitLimitation(cause.day, closedDays).last,
    message: ({ cause, suit, closedDays }) => {
      const { last, uncarried } = suitLimitation(cause!.day, closedDays);
      const carried = last === uncarried ? '' : `, carried from ${displayDate(uncarried)} when the court was closed`;
      return `Limitation Warning: Suit filed on ${suit!.raw} is after ${displayDate(last)}, the last day of limitation from the Cause of Action (${cause!.raw}) under ${SUIT_LIMITATION.article}: ${SUIT_LIMITATION.years} years${carried}. Limitation period may have expired; check the article that governs this suit.`;
    },
  },
  {
    // The notice rule binds a suit against the government, never a writ, an appeal or a
    // prosecution by it.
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

const quoted = (value: unknown, length = 40) => {
  const words = text(value);
  return `"${words.length > length ? `${words.slice(0, length)}...` : words}"`;
};

type DateKind = Extract<AuditFix['kind'], 'chronologyDate' | 'deadlineDate' | 'billingEntryDate'> | 'invoice';

/** The records of the matter whose stored dates are not calendar days, each with what it reads as. */
function undatedRecords(matter: Item): { message: string; fix?: AuditFix }[] {
  const found: { message: string; fix?: AuditFix }[] = [];
  const check = (kind: DateKind, id: unknown, stored: unknown, what: string, where: string) => {
    const written = text(stored);
    if (isCalendarDate(written)) return;
    const day = readDateText(written);
    const shown = written.trim() ? `'${written}'` : 'no date';
    if (kind === 'invoice') {
      found.push({
        message: `Date to correct: ${what} has ${shown}${day ? `, which reads as ${displayDate(day)}` : ', which is not a date'}. An issued invoice keeps its record: correct it with a credit note and a new invoice.`,
      });
      return;
    }
    if (day && !blank(id)) {
      found.push({
        message: `Date to correct: ${what} has ${shown}, which reads as ${displayDate(day)}.`,
        fix: { kind, id: text(id), date: day, label: `Correct to ${displayDate(day)}` },
      });
    } else {
      found.push({ message: `Date not readable: ${what} has ${shown}, which is not a date. Correct it in ${where}.` });
    }
  };
  for (const entry of list(matter.chronology))
    check('chronologyDate', entry.id, entry.date, `chronology entry ${quoted(entry.event)}`, 'the chronology');
  for (const deadline of list(matter.deadlines))
    check('deadlineDate', deadline.id, deadline.date, `deadline ${quoted(deadline.label)}`, 'the calendar');
  for (const entry of list(matter.billingEntries))
    check('billingEntryDate', entry.id, entry.entryDate, `billing entry ${quoted(entry.description)}`, 'Billing');
  for (const invoice of list(matter.invoices)) {
    const number = text(invoice.invoiceNumber) || 'an invoice';
    check('invoice', invoice.id, invoice.issueDate, `invoice ${number} (issue date)`, 'Billing');
    check('invoice', invoice.id, invoice.dueDate, `invoice ${number} (due date)`, 'Billing');
  }
  return found;
}

export function verifyMatterIntegrity(matter: Item | null | undefined): MatterIntegrity {
  if (!matter || typeof matter !== 'object') {
    return { score: 0, audit: [{ status: 'warning', message: 'No matter context loaded.' }] };
  }
  const audit: AuditEntry[] = [];
  const add = (status: AuditStatus, message: string, fix?: AuditFix) =>
    audit.push(fix ? { status, message, fix } : { status, message });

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
    // The offence's date (else the FIR's) decides whether an old code still governs.
    const dated = offenceDateOf({ offenceDate: matter.offenceDate, firDate: matter.firDate, chronology });
    for (const citation of citations) {
      const oldCode = oldCodeOf(citation);
      if (oldCode && isStaleCitation(citation)) {
        const newCode = NEW_CODE_OF[oldCode];
        const cited = `${text(citation.section)} of ${text(citation.act)}`;
        if (dated && dated.iso < COMMENCEMENT) {
          add(
            'info',
            `Old-code citation: ${cited} governs here: the ${dated.basis === 'offence' ? 'offence' : 'FIR'} is dated ${dated.shown}, before the ${newCode} came into force on 1 July 2024.`,
          );
        } else {
          stale += 1;
          add(
            'warning',
            dated
              ? `Repealed citation: ${cited} is cited, but the ${dated.basis === 'offence' ? 'offence' : 'FIR'} is dated ${dated.shown}, on or after 1 July 2024. Specify the ${CODE_TITLES[newCode]} (${newCode}) equivalent.`
              : `Repealed citation: ${cited} is of a repealed code. Record the date of the offence or the FIR: before 1 July 2024 the old code governs; from that day specify the ${CODE_TITLES[newCode]} (${newCode}) equivalent.`,
          );
          continue;
        }
      }
      const change = oldCode ? storedEquivalentChange(citation) : null;
      if (change && !blank(citation.id)) {
        add(
          'warning',
          change.current
            ? `Outdated equivalent: ${text(citation.section)} of ${text(citation.act)} is stored with ${change.stored}; the correspondence table gives ${change.current}.`
            : `Outdated equivalent: ${text(citation.section)} of ${text(citation.act)} is stored with ${change.stored}; the correspondence table records no counterpart.`,
          {
            kind: 'citationEquivalent',
            id: text(citation.id),
            equivalent: change.current,
            changeNote: change.changeNote,
            label: change.current ? `Update to ${change.current}` : 'Remove the equivalent',
          },
        );
      }
      if (text(citation.status) !== 'verified') {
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
  const noticeMarks = ['demand notice', 'legal notice under section 138', 'notice under section 138'];
  const facts: ProceduralFacts = {
    civilSuit: isCivilSuit(matter),
    governmentDefendant: hasGovernmentDefendant(matter),
    section80Notice: chronology.some((entry) =>
      containsAny(text(entry.event).toLowerCase(), [
        'section 80 notice',
        'notice under section 80',
        'notice u/s 80',
        's. 80 notice',
        's.80 notice',
      ]),
    ),
    cause: marks.latest('cause', ['cause of action']),
    suit: marks.latest('suit', ['suit filed', 'plaint filed', 'plaint presented', 'suit instituted']),
    // "dishonour" and "dishonor" hold "dishonoured", "dishonored" and "dishonour of cheque"; an
    // entry about the demand notice is the notice, whatever it says of the dishonour.
    dishonour: marks.latest('dishonour', ['cheque bounce', 'cheque bounced', 'dishonour', 'dishonor'], noticeMarks),
    notice: marks.latest('notice', noticeMarks),
    closedDays: isClosedDays(matter.courtClosedDays) ? matter.courtClosedDays : NO_CLOSED_DAYS,
  };
  for (const rule of PROCEDURAL_RULES) if (rule.applies(facts)) add('warning', rule.message(facts));

  // 7. Dates stored before every date had to be a calendar day (no effect on the score): each
  // is named, with its correction where its text reads as a day.
  for (const finding of undatedRecords(matter)) add('warning', finding.message, finding.fix);

  // 8. The checklist's progress.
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
