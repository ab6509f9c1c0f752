// Calendar files (RFC 5545) of deadlines: written for one matter or all of them, read back
// from our own files and from those other calendars export (Google Calendar, Outlook). Every
// deadline is an all-day event whose UID is stable, so importing a file again finds the events
// it brought before instead of adding them twice.

export interface IcsDeadline {
  id: string;
  label: string;
  /** YYYY-MM-DD */
  date: string;
  deadlineType?: string;
  matterName?: string;
  court?: string;
  caseNumber?: string;
}

export interface IcsOptions {
  /** Lead times in days, one alarm each; by deadline type, else the default list. */
  leadDays?: Partial<Record<string, readonly number[]>> & { default?: readonly number[] };
  /** The DTSTAMP of every event (defaults to now). */
  now?: Date;
}

export interface IcsEvent {
  uid: string;
  summary: string;
  /** YYYY-MM-DD */
  date: string;
  description: string;
  deadlineType: string;
}

export const ICS_UID_DOMAIN = 'deadlines.pelmiran.app';
export const NOT_A_CALENDAR = 'This file is not a calendar (.ics) file.';

export const DEFAULT_LEAD_DAYS: Readonly<Record<string, readonly number[]>> = Object.freeze({
  hearing: [7, 1, 0],
  filing: [7, 1, 0],
  other: [7, 1, 0],
  limitation: [30, 7, 1],
});

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** The UID of a deadline's event: the same for every export of it. */
export function deadlineUid(id: string): string {
  return `${id}@${ICS_UID_DOMAIN}`;
}

/** The deadline identifier a UID of ours names, or null for an event of another calendar. */
export function deadlineIdOfUid(uid: string): string | null {
  const suffix = `@${ICS_UID_DOMAIN}`;
  return uid.endsWith(suffix) && uid.length > suffix.length ? uid.slice(0, -suffix.length) : null;
}

function escapeText(value: string): string {
  return value
    .replace(/\\/g, '\\\\')
    .replace(/;/g, '\\;')
    .replace(/,/g, '\\,')
    .replace(/\r\n|\r|\n/g, '\\n');
}

function unescapeText(value: string): string {
  return value.replace(/\\([\\;,nN])/g, (_, c: string) => (c === 'n' || c === 'N' ? '\n' : c));
}

const encoder = new TextEncoder();

/** Folds a content line at 75 octets, never inside a UTF-8 sequence; CRLF after each part. */
export function foldLine(line: string): string {
  const parts: string[] = [];
  let current = '';
  let octets = 0;
  let limit = 75;
  for (const ch of line) {
    const size = encoder.encode(ch).length;
    if (octets + size > limit) {
      parts.push(current);
      current = ' ';
      octets = 1;
      limit = 75;
    }
    current += ch;
    octets += size;
  }
  parts.push(current);
  return parts.join('\r\n') + '\r\n';
}

function compactDate(date: string): string {
  return date.replace(/-/g, '');
}

function nextDay(date: string): string {
  const m = DATE.exec(date);
  if (!m) return date;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + 1));
  return d.toISOString().slice(0, 10);
}

function stamp(now: Date): string {
  return now
    .toISOString()
    .replace(/[-:]/g, '')
    .replace(/\.\d{3}/, '');
}

function validDate(date: string): boolean {
  const m = DATE.exec(date);
  if (!m) return false;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return d.toISOString().slice(0, 10) === date;
}

function leadsFor(type: string, options: IcsOptions): readonly number[] {
  const given = options.leadDays;
  return given?.[type] ?? given?.default ?? DEFAULT_LEAD_DAYS[type] ?? DEFAULT_LEAD_DAYS.hearing;
}

/** One VCALENDAR with a VEVENT per deadline that has a calendar date. */
export function buildIcsCalendar(deadlines: readonly IcsDeadline[], options: IcsOptions = {}): string {
  const lines: string[] = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Pelmiran//Deadlines//EN',
    'CALSCALE:GREGORIAN',
    'METHOD:PUBLISH',
  ];
  const dtstamp = stamp(options.now ?? new Date());
  for (const deadline of deadlines) {
    if (!validDate(deadline.date)) continue;
    const type = deadline.deadlineType || 'other';
    const summary = deadline.matterName ? `${deadline.label} — ${deadline.matterName}` : deadline.label;
    const details: string[] = [];
    if (deadline.court) details.push(`Court: ${deadline.court}`);
    if (deadline.caseNumber) details.push(`Case number: ${deadline.caseNumber}`);
    details.push(`Type: ${type}`);
    lines.push(
      'BEGIN:VEVENT',
      `UID:${deadlineUid(deadline.id)}`,
      `DTSTAMP:${dtstamp}`,
      `DTSTART;VALUE=DATE:${compactDate(deadline.date)}`,
      `DTEND;VALUE=DATE:${compactDate(nextDay(deadline.date))}`,
      `SUMMARY:${escapeText(summary)}`,
      `DESCRIPTION:${escapeText(details.join('\n'))}`,
      `CATEGORIES:${escapeText(type)}`,
      'TRANSP:TRANSPARENT',
    );
    for (const lead of leadsFor(type, options)) {
      // All-day events start at midnight; the reminder on the day comes at 08:00.
      const trigger = lead === 0 ? 'PT8H' : `-P${lead}D`;
      lines.push(
        'BEGIN:VALARM',
        'ACTION:DISPLAY',
        `DESCRIPTION:${escapeText(summary)}`,
        `TRIGGER;RELATED=START:${trigger}`,
        'END:VALARM',
      );
    }
    lines.push('END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  return lines.map(foldLine).join('');
}

interface Property {
  name: string;
  params: Record<string, string>;
  value: string;
}

function parseProperty(line: string): Property | null {
  // The name and parameters end at the first colon outside a quoted parameter value.
  let quoted = false;
  let colon = -1;
  for (let i = 0; i < line.length; i += 1) {
    const c = line[i];
    if (c === '"') quoted = !quoted;
    else if (c === ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon <= 0) return null;
  const head = line.slice(0, colon);
  const value = line.slice(colon + 1);
  const pieces = head.match(/(?:[^;"]|"[^"]*")+/g) ?? [];
  const name = (pieces.shift() ?? '').toUpperCase();
  if (!/^[A-Z0-9-]+$/.test(name)) return null;
  const params: Record<string, string> = {};
  for (const piece of pieces) {
    const eq = piece.indexOf('=');
    if (eq <= 0) continue;
    params[piece.slice(0, eq).toUpperCase()] = piece.slice(eq + 1).replace(/^"|"$/g, '');
  }
  return { name, params, value };
}

/** The calendar date of a DTSTART value: a DATE, or the day of a DATE-TIME as written. */
function startDate(property: Property): string | null {
  const m = /^(\d{4})(\d{2})(\d{2})(?:T\d{6}Z?)?$/.exec(property.value.trim());
  if (!m) return null;
  const date = `${m[1]}-${m[2]}-${m[3]}`;
  return validDate(date) ? date : null;
}

/**
 * The events of a calendar file, in file order. Throws NOT_A_CALENDAR for a text that is not
 * one: no VCALENDAR around its content, binary bytes, or components left open.
 */
export function parseIcsCalendar(text: string): IcsEvent[] {
  if (typeof text !== 'string' || text.includes('\u0000') || text.includes('\ufffd')) throw new Error(NOT_A_CALENDAR);
  const body = text.replace(/^\ufeff/, '');
  // Unfold: a line break followed by a space or a tab continues the line.
  const unfolded = body.replace(/\r?\n[ \t]/g, '');
  const lines = unfolded.split(/\r?\n/).filter((line) => line.length > 0);
  if (lines.length < 2 || lines[0].trim().toUpperCase() !== 'BEGIN:VCALENDAR') throw new Error(NOT_A_CALENDAR);
  const stack: string[] = [];
  const events: IcsEvent[] = [];
  let event: Partial<IcsEvent> & { dateSeen?: boolean } = {};
  let ended = false;
  for (const raw of lines) {
    if (ended) throw new Error(NOT_A_CALENDAR);
    const property = parseProperty(raw);
    if (!property) throw new Error(NOT_A_CALENDAR);
    const value = property.value.trim().toUpperCase();
    if (property.name === 'BEGIN') {
      stack.push(value);
      if (value === 'VEVENT') event = {};
      continue;
    }
    if (property.name === 'END') {
      if (stack.pop() !== value) throw new Error(NOT_A_CALENDAR);
      if (value === 'VEVENT' && event.uid && event.date)
        events.push({
          uid: event.uid,
          summary: event.summary ?? '',
          date: event.date,
          description: event.description ?? '',
          deadlineType: event.deadlineType ?? '',
        });
      if (stack.length === 0) ended = true;
      continue;
    }
    if (stack[stack.length - 1] !== 'VEVENT') continue;
    switch (property.name) {
      case 'UID':
        event.uid = property.value.trim();
        break;
      case 'SUMMARY':
        event.summary = unescapeText(property.value);
        break;
      case 'DESCRIPTION':
        event.description = unescapeText(property.value);
        break;
      case 'CATEGORIES':
        event.deadlineType = unescapeText(property.value).split(',')[0]?.trim().toLowerCase() ?? '';
        break;
      case 'DTSTART': {
        const date = startDate(property);
        if (date) event.date = date;
        break;
      }
    }
  }
  if (!ended || stack.length !== 0) throw new Error(NOT_A_CALENDAR);
  return events;
}

/** The deadline type an imported event becomes: ours as written, a known word, else "hearing". */
export function importedDeadlineType(event: IcsEvent): 'hearing' | 'limitation' | 'filing' | 'other' {
  const known = ['hearing', 'limitation', 'filing', 'other'] as const;
  const given = known.find((type) => type === event.deadlineType);
  if (given) return given;
  const words = `${event.summary}`.toLowerCase();
  if (words.includes('limitation')) return 'limitation';
  if (words.includes('filing') || words.includes('file ')) return 'filing';
  if (words.includes('hearing')) return 'hearing';
  return 'other';
}

/** The label an imported event becomes: its summary without " — <matter>" that we added. */
export function importedLabel(event: IcsEvent, matterName?: string): string {
  const summary = event.summary.trim() || 'Calendar event';
  if (matterName && summary.endsWith(` — ${matterName}`)) return summary.slice(0, -(matterName.length + 3));
  return summary;
}

function fnv1a64(text: string): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of encoder.encode(text)) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, '0');
}

export interface ImportPlan {
  /** The events to add, each with the deadline identifier it will have. */
  add: { id: string; event: IcsEvent; label: string; deadlineType: ReturnType<typeof importedDeadlineType> }[];
  /** Events of the file the matter has already. */
  known: IcsEvent[];
}

/**
 * What importing `events` into a matter holding deadlines `existingIds` would add. An event we
 * exported keeps its deadline's identifier; any other gets one made from the matter and its
 * UID, so the same file imported twice adds nothing the second time.
 */
export function planIcsImport(
  events: readonly IcsEvent[],
  matterId: string,
  existingIds: ReadonlySet<string>,
  matterName?: string,
  idsOfOtherMatters: ReadonlySet<string> = new Set(),
): ImportPlan {
  const plan: ImportPlan = { add: [], known: [] };
  const taken = new Set<string>();
  for (const event of events) {
    const own = deadlineIdOfUid(event.uid);
    const id = own && !idsOfOtherMatters.has(own) ? own : `ics-${fnv1a64(`${matterId}\n${event.uid}`)}`;
    if (existingIds.has(id) || taken.has(id)) {
      plan.known.push(event);
      continue;
    }
    taken.add(id);
    plan.add.push({ id, event, label: importedLabel(event, matterName), deadlineType: importedDeadlineType(event) });
  }
  return plan;
}
