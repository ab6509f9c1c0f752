// The matter integrity score: a pure reading of one matter's data for statutory, evidentiary
// and procedural weaknesses, condensed into a score from 0 to 100 and an audit list. Only the
// citation, grounding, temporal and graph factors move the score; the electronic-evidence,
// procedural and checklist checks add findings alone.

import { calendarDaysBetween, parseDateValue } from './dates';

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

  // 1. Citations still on the repealed codes without their successor.
  let citationFactor: number;
  if (citations.length === 0) {
    citationFactor = 0.5;
    add('info', 'No statutory citations referenced yet. Add applicable codes to the matter.');
  } else {
    let stale = 0;
    for (const citation of citations) {
      const oldCode = STALE_ACTS.has(text(citation.act).trim().toUpperCase());
      if (oldCode && (text(citation.status) === 'repealed' || blank(citation.equivalent))) {
        stale += 1;
        add(
          'warning',
          `Repealed citation: ${text(citation.section)} of ${text(citation.act)} is active under old codes. Specify the BNS/BNSS transition equivalent.`,
        );
      }
    }
    citationFactor = 1 - stale / citations.length;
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

  // 4. Contradicting evidence in the case graph.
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
  const graphFactor = Math.max(0, 1 - 0.25 * contradicting);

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
        `BSA Section 63 Admissibility: Case contains ${electronic} electronic record(s) but no Section 63 admissibility certificate was found in the workspace.`,
      );
    }
  }

  // 6. Procedural checks of civil suits and cheque cases.
  const againstGovernment = containsAny(text(matter.name).toLowerCase(), GOVERNMENT_MARKS);
  const cause = marks.latest('cause', ['cause of action']);
  const suit = marks.latest('suit', ['suit filed', 'plaint filed', 'complaint filed']);
  const dishonour = marks.latest('dishonour', ['cheque bounce', 'dishonor of cheque']);
  const notice = marks.latest('notice', ['demand notice', 'legal notice under section 138']);
  const section80 = chronology.some((entry) =>
    containsAny(text(entry.event).toLowerCase(), ['section 80 notice', 'notice under section 80']),
  );
  if (cause && suit && (calendarDaysBetween(cause.raw, suit.raw) ?? 0) > LIMITATION_DAYS) {
    add(
      'warning',
      `Limitation Warning: Suit filed on ${suit.raw} is more than 3 years after Cause of Action (${cause.raw}). Limitation period may have expired.`,
    );
  }
  if (againstGovernment && !section80) {
    add(
      'warning',
      'Procedural defect: Suit appears to be against a government entity, but no Section 80 CPC notice is recorded in the timeline.',
    );
  }
  if (dishonour && notice && (calendarDaysBetween(dishonour.raw, notice.raw) ?? 0) > DEMAND_NOTICE_DAYS) {
    add(
      'warning',
      `Procedural defect: Demand notice under Section 138 NI Act was sent on ${notice.raw}, which is more than the statutory 30 days after cheque dishonor (${dishonour.raw}).`,
    );
  }

  // 7. The checklist's progress.
  if (tasks.length > 0) {
    const done = tasks.filter((task) => task.status === 'completed' || task.status === 'complete').length;
    if (done < tasks.length) add('info', `Case checklist progress: ${done}/${tasks.length} tasks completed.`);
    else add('success', 'All phase checklist tasks completed successfully.');
  }

  const raw = 100 * (0.3 * citationFactor + 0.3 * groundingFactor + 0.2 * temporalFactor + 0.2 * graphFactor);
  const score = Math.min(100, Math.max(0, roundHalfUp(raw)));
  const ordered = audit
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => STATUS_ORDER[a.entry.status] - STATUS_ORDER[b.entry.status] || a.index - b.index)
    .map(({ entry }) => entry);
  return { score, audit: ordered };
}
