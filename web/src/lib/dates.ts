// The one home of the views' dates and of the workspace's clock.
//
// Two kinds of value are dates here. A calendar day ("2024-05-02", as a date input writes it, or
// a date as the lawyer types it, "01/07/2024") names a day, not an instant: it is that day in
// every zone. An instant (a Date, a time value, a stored stamp "2024-05-02 10:11:12" or an ISO
// time) names a moment, and the day it falls on is the day in the workspace's time zone
// (Asia/Kolkata unless the workspace names another), whatever zone the desktop is set to: the
// lawyer's billing entries, invoices, agenda and reminders all keep one calendar. A stored stamp
// without an offset is UTC, as the database writes it.
//
// Days are counted between calendar dates, so a change of clock (summer time) never shifts a
// count by one.

const MS_PER_DAY = 86_400_000;

export const DEFAULT_WORKSPACE_TIME_ZONE = 'Asia/Kolkata';
/** The workspace setting that names its zone. */
export const TIME_ZONE_SETTING_KEY = 'timeZone';

export type DateInput = string | number | Date | null | undefined;

interface Day {
  year: number;
  month: number;
  day: number;
}

// ---- the workspace's zone ------------------------------------------------------------------

const zoneFormats = new Map<string, Intl.DateTimeFormat>();

function zoneFormat(timeZone: string): Intl.DateTimeFormat {
  let format = zoneFormats.get(timeZone);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
      era: 'short',
    });
    zoneFormats.set(timeZone, format);
  }
  return format;
}

/** Whether the engine knows a time zone by this IANA name ("Asia/Kolkata"). */
export function isTimeZoneName(name: unknown): name is string {
  if (typeof name !== 'string' || !/^[A-Za-z][A-Za-z0-9_+\-/]{0,63}$/.test(name)) return false;
  try {
    zoneFormat(name);
    return true;
  } catch {
    return false;
  }
}

let workspaceZone = DEFAULT_WORKSPACE_TIME_ZONE;

/** The zone whose calendar the workspace keeps. */
export function workspaceTimeZone(): string {
  return workspaceZone;
}

/**
 * Takes the workspace's zone setting into use; a blank or unknown name keeps the default.
 * Answers the zone in force.
 */
export function setWorkspaceTimeZone(name: unknown): string {
  const given = typeof name === 'string' ? name.trim() : '';
  workspaceZone = isTimeZoneName(given) ? given : DEFAULT_WORKSPACE_TIME_ZONE;
  return workspaceZone;
}

export interface ZoneParts extends Day {
  hour: number;
  minute: number;
  second: number;
}

function partsIn(ms: number, timeZone: string): ZoneParts {
  const parts: Record<string, string> = {};
  for (const part of zoneFormat(timeZone).formatToParts(ms)) parts[part.type] = part.value;
  const year = Number(parts.year);
  return {
    year: parts.era === 'BC' || parts.era === 'B' ? 1 - year : year,
    month: Number(parts.month),
    day: Number(parts.day),
    hour: Number(parts.hour) % 24,
    minute: Number(parts.minute),
    second: Number(parts.second),
  };
}

/** Milliseconds since 1970 of a wall time read as UTC; years below 100 are not taken as 19xx. */
function utcMs(year: number, month: number, day: number, hour = 0, minute = 0, second = 0): number {
  const date = new Date(Date.UTC(2000, month - 1, day, hour, minute, second));
  date.setUTCFullYear(year);
  return date.getTime();
}

/** How far the zone's wall clock is ahead of UTC at an instant. */
function zoneOffsetMs(ms: number, timeZone: string): number {
  const p = partsIn(ms, timeZone);
  return utcMs(p.year, p.month, p.day, p.hour, p.minute, p.second) - Math.floor(ms / 1000) * 1000;
}

/** The instant a day begins in the zone. */
function startOfDayIn(day: Day, timeZone: string): number {
  return instantOfWallTime({ ...day, hour: 0, minute: 0, second: 0 }, timeZone);
}

/**
 * The instant a wall-clock time names in a zone (milliseconds since 1970). A time the clocks
 * skip over reads by the offset before the change.
 */
export function instantOfWallTime(time: ZoneParts, timeZone: string): number {
  const wall = utcMs(time.year, time.month, time.day, time.hour, time.minute, time.second);
  const first = wall - zoneOffsetMs(wall, timeZone);
  return wall - zoneOffsetMs(first, timeZone);
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

function dayText({ year, month, day }: Day): string {
  return `${pad(year, 4)}-${pad(month)}-${pad(day)}`;
}

/**
 * The calendar day ("YYYY-MM-DD") of an instant in the workspace's zone: the one reading of
 * "today" and of the day a stamp falls on. `timeZone` is for the few callers that ask about
 * another zone.
 */
export function workspaceDay(at: Date | number = Date.now(), timeZone: string = workspaceZone): string {
  const ms = typeof at === 'number' ? at : at.getTime();
  return dayText(partsIn(ms, timeZone));
}

/** Milliseconds from `now` until the workspace's next day begins (at least 1). */
export function msUntilNextWorkspaceDay(now: Date | number = Date.now()): number {
  const ms = typeof now === 'number' ? now : now.getTime();
  const today = partsIn(ms, workspaceZone);
  const next = dayOfNumber(dayNumberOf(today) + 1);
  return Math.max(1, startOfDayIn(next, workspaceZone) - ms);
}

// ---- calendar arithmetic ---------------------------------------------------------------------

function isRealDay(year: number, month: number, day: number): boolean {
  if (!Number.isInteger(year) || !Number.isInteger(month) || !Number.isInteger(day)) return false;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const length = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  return day <= length;
}

function dayNumberOf({ year, month, day }: Day): number {
  return Math.round(utcMs(year, month, day) / MS_PER_DAY);
}

function dayOfNumber(number: number): Day {
  const date = new Date(number * MS_PER_DAY);
  return { year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate() };
}

const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

function isoDay(text: string): Day | null {
  const m = ISO_DAY.exec(text);
  if (!m) return null;
  const day = { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
  return isRealDay(day.year, day.month, day.day) ? day : null;
}

/** Whether a text is a real calendar day written "YYYY-MM-DD", the one form dates are stored in. */
export function isCalendarDate(text: unknown): boolean {
  return typeof text === 'string' && isoDay(text) !== null;
}

/** A "YYYY-MM-DD" day moved by whole calendar days. */
export function addDays(day: string, days: number): string {
  const start = isoDay(day);
  if (!start) throw new RangeError(`not a calendar date: ${day}`);
  return dayText(dayOfNumber(dayNumberOf(start) + days));
}

function lastDayOfMonth(year: number, month: number): number {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

/**
 * A "YYYY-MM-DD" day moved by whole calendar months: the same date of the later month, or that
 * month's last day when it has no such date (31 January and one month is 29 February 2024).
 */
export function addMonths(day: string, months: number): string {
  const start = isoDay(day);
  if (!start) throw new RangeError(`not a calendar date: ${day}`);
  const index = start.year * 12 + (start.month - 1) + months;
  const year = Math.floor(index / 12);
  const month = (index % 12) + 1;
  return dayText({ year, month, day: Math.min(start.day, lastDayOfMonth(year, month)) });
}

/** Whole days from one "YYYY-MM-DD" day to another (negative when `to` is earlier), or null. */
export function daysFromTo(from: string, to: string): number | null {
  const a = isoDay(from);
  const b = isoDay(to);
  return a && b ? dayNumberOf(b) - dayNumberOf(a) : null;
}

/** The day of the week of a "YYYY-MM-DD" day, Sunday 0. */
export function weekdayOf(day: string): number {
  const parts = isoDay(day);
  if (!parts) throw new RangeError(`not a calendar date: ${day}`);
  // 1 January 1970 was a Thursday.
  return (((dayNumberOf(parts) + 4) % 7) + 7) % 7;
}

// ---- reading date text -----------------------------------------------------------------------

const MONTHS: Record<string, number> = {
  jan: 1,
  january: 1,
  feb: 2,
  february: 2,
  mar: 3,
  march: 3,
  apr: 4,
  april: 4,
  may: 5,
  jun: 6,
  june: 6,
  jul: 7,
  july: 7,
  aug: 8,
  august: 8,
  sep: 9,
  sept: 9,
  september: 9,
  oct: 10,
  october: 10,
  nov: 11,
  november: 11,
  dec: 12,
  december: 12,
};

// A stamp: an ISO date and time, with "T" or a blank between them, and an optional offset.
const STAMP =
  /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$/i;
// Year first, one separator throughout: "2024-07-01", "2024/7/1", "2024.07.01".
const YEAR_FIRST = /^(\d{4})([-/.])(\d{1,2})\2(\d{1,2})$/;
// Day first, one separator throughout: "01/07/2024", "1.7.2024", "01-07-2024".
const DAY_FIRST = /^(\d{1,2})([-/.])(\d{1,2})\2(\d{4})$/;
// "1 July 2024", "01 Jul 2024", "01-Jul-2024", "1st July, 2024".
const DAY_MONTH_NAME = /^(\d{1,2})(?:st|nd|rd|th)?[\s./-]*([A-Za-z]{3,9})\.?,?[\s./-]*(\d{4})$/i;
// "July 1, 2024": a named month cannot be misread, whichever comes first.
const MONTH_NAME_DAY = /^([A-Za-z]{3,9})\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})$/i;

/** The instant a stamp names; one without an offset is UTC, as the database writes its stamps. */
function stampInstant(text: string): number | null {
  const m = STAMP.exec(text);
  if (!m) return null;
  const [, y, mo, d, h, mi, s = '00', fraction = '', zone = 'Z'] = m;
  if (!isRealDay(Number(y), Number(mo), Number(d)) || Number(h) > 23 || Number(mi) > 59 || Number(s) > 59) return null;
  let offset = zone.toUpperCase();
  if (offset !== 'Z') {
    const digits = offset.slice(1).replace(':', '');
    offset = `${offset[0]}${digits.slice(0, 2)}:${digits.slice(2, 4) || '00'}`;
  }
  const millis = fraction ? `.${fraction.padEnd(3, '0').slice(0, 3)}` : '';
  const ms = Date.parse(`${y}-${mo}-${d}T${h}:${mi}:${s}${millis}${offset}`);
  return Number.isNaN(ms) ? null : ms;
}

function textDay(text: string): Day | null {
  const make = (year: number, month: number, day: number) =>
    isRealDay(year, month, day) ? { year, month, day } : null;
  let m = YEAR_FIRST.exec(text);
  if (m) return make(Number(m[1]), Number(m[3]), Number(m[4]));
  m = DAY_FIRST.exec(text);
  if (m) return make(Number(m[4]), Number(m[3]), Number(m[1]));
  m = DAY_MONTH_NAME.exec(text);
  if (m) {
    const month = MONTHS[m[2].toLowerCase()];
    return month ? make(Number(m[3]), month, Number(m[1])) : null;
  }
  m = MONTH_NAME_DAY.exec(text);
  if (m) {
    const month = MONTHS[m[1].toLowerCase()];
    return month ? make(Number(m[3]), month, Number(m[2])) : null;
  }
  return null;
}

/**
 * The calendar day a written date names, as "YYYY-MM-DD"; null for a text that names none.
 * Dates are read as they are written in India: day first ("01/07/2024" is 1 July), with
 * slashes, dots or dashes; a year first is ISO ("2024-07-01"); a month by its name ("1 July
 * 2024", "01 Jul 2024", "01-Jul-2024"). A stamp with a time ("2024-06-30T19:30:00Z") is the
 * day it falls on in the workspace's zone. Two-digit years are refused: "01/07/24" could be
 * of either century.
 */
export function readDateText(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const written = text.trim().replace(/\s+/g, ' ');
  if (!written) return null;
  const instant = stampInstant(written);
  if (instant !== null) return workspaceDay(instant);
  const day = textDay(written);
  return day ? dayText(day) : null;
}

// ---- values to days --------------------------------------------------------------------------

type Reading = { kind: 'day'; day: Day } | { kind: 'instant'; ms: number };

function read(value: DateInput): Reading | null {
  if (value === null || value === undefined) return null;
  if (value instanceof Date) {
    const ms = value.getTime();
    return Number.isNaN(ms) ? null : { kind: 'instant', ms };
  }
  if (typeof value === 'number') return Number.isFinite(value) ? { kind: 'instant', ms: value } : null;
  if (typeof value !== 'string') return null;
  const text = value.trim().replace(/\s+/g, ' ');
  if (!text) return null;
  const ms = stampInstant(text);
  if (ms !== null) return { kind: 'instant', ms };
  const day = textDay(text);
  return day ? { kind: 'day', day } : null;
}

function dayOf(value: DateInput): Day | null {
  const reading = read(value);
  if (!reading) return null;
  return reading.kind === 'day' ? reading.day : partsIn(reading.ms, workspaceZone);
}

/**
 * The date a value names, or null when it names none. A calendar day is the instant it begins
 * in the workspace's zone, so every function here reads it back as the same day.
 */
export function parseDateValue(value: DateInput): Date | null {
  const reading = read(value);
  if (!reading) return null;
  return new Date(reading.kind === 'instant' ? reading.ms : startOfDayIn(reading.day, workspaceZone));
}

/** Whether a value names a date. */
export function isDateValue(value: DateInput): boolean {
  return read(value) !== null;
}

/** The value's calendar day as "YYYY-MM-DD" (an instant's in the workspace's zone), or null. */
export function calendarDayOf(value: DateInput): string | null {
  const day = dayOf(value);
  return day ? dayText(day) : null;
}

/** Whole calendar days from `from` to `to` (negative when `to` is earlier), or null. */
export function calendarDaysBetween(from: DateInput, to: DateInput): number | null {
  const a = dayOf(from);
  const b = dayOf(to);
  if (!a || !b) return null;
  return dayNumberOf(b) - dayNumberOf(a);
}

/** The workspace's calendar day of an instant as "YYYY-MM-DD", the form a date input writes. */
export function toDateOnlyText(date: Date): string {
  return workspaceDay(date);
}

// ---- writing dates ---------------------------------------------------------------------------

// Month names come from the locale, read from a UTC date of that month in UTC, so they never
// depend on the zone a formatter was made in.
const monthFormat = new Intl.DateTimeFormat('en-IN', { month: 'short', timeZone: 'UTC' });
const monthNames = Array.from({ length: 12 }, (_, month) => monthFormat.format(new Date(Date.UTC(2000, month, 1))));

/** The en-IN short month name of a month from 1 ("Jan", "Sept"). */
export function shortMonthName(month: number): string {
  return monthNames[month - 1];
}

/**
 * The en-IN display date, "15 Jan 2023": two-digit day, short month and year joined with
 * blanks, as the views write it whatever separators the web view's locale data would use.
 */
export function displayDate(value: DateInput): string | null {
  const day = dayOf(value);
  if (!day) return null;
  return `${pad(day.day)} ${shortMonthName(day.month)} ${day.year}`;
}

/** The display date; "—" when empty, the text itself when it names no date. */
export function formatDisplayDate(value: DateInput): string {
  if (value === null || value === undefined || (typeof value === 'string' && value.trim() === '')) return '—';
  return displayDate(value) ?? String(value);
}

/**
 * The time of day of an instant on the workspace's clock, written as the desktop's locale
 * writes it (its 12- or 24-hour clock, "pm" or "PM"): hours and minutes, no seconds.
 */
export function displayTime(value: DateInput, locale?: string): string | null {
  const date = parseDateValue(value);
  return date ? date.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit', timeZone: workspaceZone }) : null;
}

/**
 * An instant as the views write it, "17 Dec 2026, 10:48 pm": the display date, then the time of
 * day. A calendar day names no instant: only its date.
 */
export function displayDateTime(value: DateInput, locale?: string): string | null {
  const reading = read(value);
  if (!reading) return null;
  if (reading.kind === 'day') return displayDate(value);
  return `${displayDate(reading.ms)}, ${displayTime(reading.ms, locale)}`;
}

/** The date box of a calendar row: the two-digit day and the short month in capitals. */
export function dateBox(value: DateInput): { day: string; month: string } {
  const day = dayOf(value);
  if (!day) return { day: '—', month: '—' };
  return { day: pad(day.day), month: shortMonthName(day.month).toUpperCase() };
}

/** The numeric en-IN date "dd/mm/yyyy", or null. */
export function numericDate(value: DateInput): string | null {
  const day = dayOf(value);
  if (!day) return null;
  return `${pad(day.day)}/${pad(day.month)}/${pad(day.year, 4)}`;
}

export type DeadlineUrgency = 'urgent' | 'upcoming' | 'future';

/** How far a deadline lies from today: "Overdue", "Today", "Tomorrow", "In <n> days" or its date. */
export function relativeDeadlineLabel(
  value: DateInput,
  today: DateInput = new Date(),
): { label: string; urgency: DeadlineUrgency } | null {
  const days = calendarDaysBetween(today, value);
  if (days === null) return null;
  if (days < 0) return { label: 'Overdue', urgency: 'urgent' };
  if (days === 0) return { label: 'Today', urgency: 'urgent' };
  if (days === 1) return { label: 'Tomorrow', urgency: 'upcoming' };
  if (days <= 7) return { label: `In ${days} days`, urgency: 'upcoming' };
  return { label: formatDisplayDate(value), urgency: 'future' };
}

/**
 * A sort key: an instant's time, a calendar day's UTC midnight, or minus infinity for an entry
 * without a readable date.
 */
export function dateSortKey(value: DateInput): number {
  const reading = read(value);
  if (!reading) return Number.NEGATIVE_INFINITY;
  return reading.kind === 'instant' ? reading.ms : utcMs(reading.day.year, reading.day.month, reading.day.day);
}

/** The entries by date, oldest first; undated ones first, equal dates in their given order. */
export function sortByDate<T>(entries: readonly T[], dateOf: (entry: T) => DateInput): T[] {
  return entries
    .map((entry, index) => ({ entry, index, key: dateSortKey(dateOf(entry)) }))
    .sort((a, b) => (a.key === b.key ? a.index - b.index : a.key < b.key ? -1 : 1))
    .map(({ entry }) => entry);
}
