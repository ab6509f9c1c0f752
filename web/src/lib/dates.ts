// The one home of the views' date texts. A date-only text ("2024-05-02", as a date input writes
// it) names a calendar day, not an instant: it is read as that day in the local calendar. Read
// as the engine's date parser does (UTC midnight), every card, list of dates and deadline label
// west of UTC would show the day before. Days are counted between calendar dates, so a change
// of clock (summer time) never shifts a count by one.

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
// A date and a time written with a blank between them ("2024-05-02 10:11:12"), which not every
// engine reads; with a "T" it is the standard form.
const DATE_BLANK_TIME = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}.*)$/;
const MS_PER_DAY = 86_400_000;

export type DateInput = string | number | Date | null | undefined;

/** A calendar day from its parts; null when the parts name no real day (2023-02-30). */
function calendarDay(year: number, month: number, day: number): Date | null {
  const date = new Date(year, month - 1, day);
  // Years 0-99 are taken by the Date constructor as 1900-1999.
  if (year < 100) date.setFullYear(year);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

/**
 * The date a value names, or null when it names none. A date-only text is local midnight of
 * that day; other texts are read by the engine (a time without an offset is local time).
 */
export function parseDateValue(value: DateInput): Date | null {
  if (value === null || value === undefined) return null;
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return null;
    return new Date(value);
  }
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (!text) return null;
  const only = DATE_ONLY.exec(text);
  if (only) return calendarDay(Number(only[1]), Number(only[2]), Number(only[3]));
  const blank = DATE_BLANK_TIME.exec(text);
  const time = Date.parse(blank ? `${blank[1]}T${blank[2]}` : text);
  return Number.isNaN(time) ? null : new Date(time);
}

/** Whether a value names a date. */
export function isDateValue(value: DateInput): boolean {
  return parseDateValue(value) !== null;
}

/** The value's calendar day as a whole number of days (same for every instant of that local day). */
export function calendarDayNumber(date: Date): number {
  return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / MS_PER_DAY);
}

/** Whole calendar days from `from` to `to` (negative when `to` is earlier), or null. */
export function calendarDaysBetween(from: DateInput, to: DateInput): number | null {
  const a = parseDateValue(from);
  const b = parseDateValue(to);
  if (!a || !b) return null;
  return calendarDayNumber(b) - calendarDayNumber(a);
}

/** The local calendar date as "YYYY-MM-DD", the form a date input writes. */
export function toDateOnlyText(date: Date): string {
  const pad = (n: number, width = 2) => String(n).padStart(width, '0');
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// Month names come from the locale; day and year from the local calendar. The name is read
// from a UTC date of that month in UTC, so it never depends on the zone a formatter was made in.
const monthFormat = new Intl.DateTimeFormat('en-IN', { month: 'short', timeZone: 'UTC' });
const monthNames = Array.from({ length: 12 }, (_, month) => monthFormat.format(new Date(Date.UTC(2000, month, 1))));

/** The en-IN short month name of a date ("Jan", "Sept"). */
export function shortMonth(date: Date): string {
  return monthNames[date.getMonth()];
}

/**
 * The en-IN display date, "15 Jan 2023": two-digit day, short month and year joined with
 * blanks, as the views write it whatever separators the web view's locale data would use.
 */
export function displayDate(value: DateInput): string | null {
  const date = parseDateValue(value);
  if (!date) return null;
  return `${String(date.getDate()).padStart(2, '0')} ${shortMonth(date)} ${date.getFullYear()}`;
}

/** The display date; "—" when empty, the text itself when it names no date. */
export function formatDisplayDate(value: DateInput): string {
  if (value === null || value === undefined || (typeof value === 'string' && value.trim() === '')) return '—';
  return displayDate(value) ?? String(value);
}

// The time of day follows the desktop's own locale (its 12- or 24-hour clock, "pm" or "PM"):
// hours and minutes, no seconds.
const TIME_OF_DAY: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };

/** The time of day as the desktop's locale writes it ("10:48 pm"), or null. */
export function displayTime(value: DateInput, locale?: string): string | null {
  const date = parseDateValue(value);
  return date ? date.toLocaleTimeString(locale, TIME_OF_DAY) : null;
}

/**
 * An instant as the views write it, "17 Dec 2026, 10:48 pm": the display date, then the time of
 * day in the desktop's locale. A date-only text names a day, not an instant: only its date.
 */
export function displayDateTime(value: DateInput, locale?: string): string | null {
  const date = parseDateValue(value);
  if (!date) return null;
  if (typeof value === 'string' && DATE_ONLY.test(value.trim())) return displayDate(date);
  return `${displayDate(date)}, ${displayTime(date, locale)}`;
}

/** The date box of a calendar row: the two-digit day and the short month in capitals. */
export function dateBox(value: DateInput): { day: string; month: string } {
  const date = parseDateValue(value);
  if (!date) return { day: '—', month: '—' };
  return { day: String(date.getDate()).padStart(2, '0'), month: shortMonth(date).toUpperCase() };
}

/** The numeric en-IN date "dd/mm/yyyy", or null. */
export function numericDate(value: DateInput): string | null {
  const date = parseDateValue(value);
  if (!date) return null;
  const pad = (n: number, width = 2) => String(n).padStart(width, '0');
  return `${pad(date.getDate())}/${pad(date.getMonth() + 1)}/${pad(date.getFullYear(), 4)}`;
}

export type DeadlineUrgency = 'urgent' | 'upcoming' | 'future';

/** How far a deadline lies from today: "Overdue", "Today", "Tomorrow", "In <n> days" or its date. */
export function relativeDeadlineLabel(
  value: DateInput,
  today: Date = new Date(),
): { label: string; urgency: DeadlineUrgency } | null {
  const days = calendarDaysBetween(today, value);
  if (days === null) return null;
  if (days < 0) return { label: 'Overdue', urgency: 'urgent' };
  if (days === 0) return { label: 'Today', urgency: 'urgent' };
  if (days === 1) return { label: 'Tomorrow', urgency: 'upcoming' };
  if (days <= 7) return { label: `In ${days} days`, urgency: 'upcoming' };
  return { label: formatDisplayDate(value), urgency: 'future' };
}

/** A sort key: the date's time, or minus infinity for an entry without a readable date. */
export function dateSortKey(value: DateInput): number {
  return parseDateValue(value)?.getTime() ?? Number.NEGATIVE_INFINITY;
}

/** The entries by date, oldest first; undated ones first, equal dates in their given order. */
export function sortByDate<T>(entries: readonly T[], dateOf: (entry: T) => DateInput): T[] {
  return entries
    .map((entry, index) => ({ entry, index, key: dateSortKey(dateOf(entry)) }))
    .sort((a, b) => (a.key === b.key ? a.index - b.index : a.key < b.key ? -1 : 1))
    .map(({ entry }) => entry);
}
