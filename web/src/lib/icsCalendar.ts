// Calendar files (RFC 5545) of deadlines: written for one matter or all of them, and planned
// back in from our own files and from those other calendars export (icsReader reads them).
// Every deadline is an all-day event whose UID is stable, so importing a file again finds the
// events it brought before instead of adding them twice.

import { addDays, isCalendarDate } from './dates';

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
  /** The last day it covers (an all-day event of several days), YYYY-MM-DD; else `date`. */
  lastDate: string;
  description: string;
  deadlineType: string;
  /** For a date of a repeating event: its series. */
  series?: IcsSeries;
}

/** How often a repeating event repeats, as its rule says. */
export type IcsFrequency = 'daily' | 'weekly' | 'monthly' | 'yearly' | 'repeating';

/** A repeating event: each of its dates in the window is an event of its own. */
export interface IcsSeries {
  /** The repeating event's own UID. */
  uid: string;
  frequency: IcsFrequency;
}

export const ICS_UID_DOMAIN = 'deadlines.pelmiran.app';
export const NOT_A_CALENDAR = 'This file is not a calendar (.ics) file.';

export const DEFAULT_LEAD_DAYS: Readonly<Record<string, readonly number[]>> = Object.freeze({
  hearing: [7, 1, 0],
  filing: [7, 1, 0],
  other: [7, 1, 0],
  limitation: [30, 7, 1],
});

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

function stamp(now: Date): string {
  return now
    .toISOString()
    .replace(/[-:]/g, '')
    .replace(/\.\d{3}/, '');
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
    if (!isCalendarDate(deadline.date)) continue;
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
      `DTEND;VALUE=DATE:${compactDate(addDays(deadline.date, 1))}`,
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

/** "repeats weekly: 51 dates will be added". */
export function repeatsText(frequency: IcsFrequency, count: number): string {
  const how = frequency === 'repeating' ? 'repeats' : `repeats ${frequency}`;
  return `${how}: ${count} ${count === 1 ? 'date' : 'dates'} will be added`;
}

/** The entries of a plan as the preview lists them: a one-off event alone, a series once with its dates. */
export function planLines<T extends { event: IcsEvent }>(add: readonly T[]): { first: T; dates: T[] }[] {
  const lines: { first: T; dates: T[] }[] = [];
  const bySeries = new Map<string, { first: T; dates: T[] }>();
  for (const entry of add) {
    const series = entry.event.series?.uid;
    const held = series === undefined ? undefined : bySeries.get(series);
    if (held) {
      held.dates.push(entry);
      continue;
    }
    const line = { first: entry, dates: [entry] };
    lines.push(line);
    if (series !== undefined) bySeries.set(series, line);
  }
  return lines;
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
