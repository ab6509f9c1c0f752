// Limitation as the Limitation Act, 1963 counts it. The day from which the period runs is left
// out (s.12(1)); a period of years or months runs by the calendar, to the same date of the
// later month (or that month's last day when it has no such date), never by a count of 365-day
// years; and a period that ends on a day the court is closed ends instead on the day it reopens
// (s.4). The court's closed days (its vacations, holidays and, where the lawyer says so, every
// Sunday) are a workspace setting the lawyer keeps.
import { addDays, addMonths, isCalendarDate, readDateText, weekdayOf } from './dates';

export type LimitationPeriod = { years: number } | { months: number } | { days: number };

function wholeCount(period: LimitationPeriod): { unit: 'years' | 'months' | 'days'; count: number } {
  const [unit, count] = Object.entries(period)[0] ?? [];
  if ((unit !== 'years' && unit !== 'months' && unit !== 'days') || !Number.isInteger(count) || count < 0)
    throw new RangeError('a limitation period is a whole number of years, months or days');
  return { unit, count };
}

/**
 * The last day on which a suit, appeal or application is in time, as "YYYY-MM-DD": the period
 * counted from the day after `fromDate`, carried past every day of `closedDays` ("YYYY-MM-DD")
 * on which it would end. Three years from 15 January 2020 end on 15 January 2023, a leap day
 * between or not; one month from 31 January 2024 ends on 29 February 2024.
 */
export function lastDayOfLimitation(fromDate: string, period: LimitationPeriod, closedDays: readonly string[]): string {
  if (!isCalendarDate(fromDate)) throw new RangeError(`not a calendar date: ${fromDate}`);
  const { unit, count } = wholeCount(period);
  let last = unit === 'days' ? addDays(fromDate, count) : addMonths(fromDate, unit === 'years' ? count * 12 : count);
  const closed = new Set(closedDays);
  // A year of closed days at most: a list that closes every day is a mistake, not a court.
  for (let carried = 0; closed.has(last) && carried < 366; carried += 1) last = addDays(last, 1);
  return last;
}

// ---- the court's closed days ---------------------------------------------------------------

/** The workspace setting that holds them. */
export const COURT_CLOSED_DAYS_SETTING_KEY = 'courtClosedDays';

/** A closed day or a run of them (a vacation), with what it is. */
export interface ClosedPeriod {
  from: string;
  to: string;
  label: string;
}

export interface CourtClosedDays {
  /** The court sits on no Sunday. */
  sundays: boolean;
  periods: ClosedPeriod[];
}

export const NO_CLOSED_DAYS: CourtClosedDays = Object.freeze({ sundays: true, periods: [] }) as CourtClosedDays;

/** The longest run one period may cover: a long vacation, not a typing slip of years. */
export const MAX_CLOSED_PERIOD_DAYS = 120;

function periodOf(value: unknown): ClosedPeriod | null {
  if (!Array.isArray(value)) return null;
  const [from, to, label] = value as unknown[];
  if (typeof from !== 'string' || typeof to !== 'string') return null;
  if (!isCalendarDate(from) || !isCalendarDate(to) || to < from) return null;
  return { from, to, label: typeof label === 'string' ? label : '' };
}

/**
 * The stored setting ({"sundays": true, "periods": [["2024-05-20", "2024-06-30", "Summer
 * vacation"], ...]}, kept compact: one setting holds some years of a court's calendar). A
 * setting never saved closes Sundays only; an unreadable period is left out.
 */
export function courtClosedDaysOf(stored: string | undefined): CourtClosedDays {
  if (!stored) return { ...NO_CLOSED_DAYS, periods: [] };
  try {
    const value = JSON.parse(stored) as { sundays?: unknown; periods?: unknown };
    const periods = Array.isArray(value.periods)
      ? value.periods.map(periodOf).filter((period): period is ClosedPeriod => period !== null)
      : [];
    return { sundays: value.sundays !== false, periods: sortPeriods(periods) };
  } catch {
    return { ...NO_CLOSED_DAYS, periods: [] };
  }
}

function sortPeriods(periods: ClosedPeriod[]): ClosedPeriod[] {
  return [...periods].sort((a, b) => (a.from === b.from ? a.to.localeCompare(b.to) : a.from.localeCompare(b.from)));
}

/** The setting's text for the closed days. */
export function courtClosedDaysText(days: CourtClosedDays): string {
  return JSON.stringify({
    sundays: days.sundays,
    periods: sortPeriods(days.periods).map((period) => [period.from, period.to, period.label]),
  });
}

/** The periods with those added; a period already held (same days) is not added twice. */
export function withClosedPeriods(days: CourtClosedDays, added: readonly ClosedPeriod[]): CourtClosedDays {
  const held = new Set(days.periods.map((period) => `${period.from}/${period.to}`));
  const periods = [...days.periods];
  for (const period of added) {
    const key = `${period.from}/${period.to}`;
    if (held.has(key)) continue;
    held.add(key);
    periods.push(period);
  }
  return { ...days, periods: sortPeriods(periods) };
}

/**
 * Every closed day ("YYYY-MM-DD") from `from` to `to`: the days of each period and, when the
 * court sits on no Sunday, the Sundays.
 */
export function closedDaysBetween(days: CourtClosedDays, from: string, to: string): string[] {
  const closed = new Set<string>();
  for (const period of days.periods) {
    if (period.to < from || period.from > to) continue;
    for (let day = period.from > from ? period.from : from; day <= period.to && day <= to; day = addDays(day, 1))
      closed.add(day);
  }
  if (days.sundays) {
    let sunday = addDays(from, (7 - weekdayOf(from)) % 7);
    for (; sunday <= to; sunday = addDays(sunday, 7)) closed.add(sunday);
  }
  return [...closed].sort();
}

/** A closed period typed by the lawyer: its dates read as written; the words of what is wrong, or the period. */
export function readClosedPeriod(
  fromText: string,
  toText: string,
  label: string,
): { period: ClosedPeriod } | { error: string } {
  const from = readDateText(fromText);
  if (!from) return { error: 'Enter the first day the court is closed.' };
  const to = toText.trim() ? readDateText(toText) : from;
  if (!to) return { error: 'Enter the last day the court is closed, or leave it empty for one day.' };
  if (to < from) return { error: 'The last closed day is before the first.' };
  if (addDays(from, MAX_CLOSED_PERIOD_DAYS) < to)
    return { error: `A closed period may cover at most ${MAX_CLOSED_PERIOD_DAYS} days; enter a longer one in parts.` };
  return { period: { from, to, label: label.trim() } };
}

/**
 * The closed periods a court's calendar file gives: each event its days, by its summary. An
 * event longer than MAX_CLOSED_PERIOD_DAYS is counted, not kept: no court closes that long.
 */
export function closedPeriodsOfCalendar(events: readonly { date: string; lastDate: string; summary: string }[]): {
  periods: ClosedPeriod[];
  tooLong: number;
} {
  const periods: ClosedPeriod[] = [];
  let tooLong = 0;
  for (const event of events) {
    if (!isCalendarDate(event.date) || !isCalendarDate(event.lastDate) || event.lastDate < event.date) continue;
    if (addDays(event.date, MAX_CLOSED_PERIOD_DAYS) < event.lastDate) {
      tooLong += 1;
      continue;
    }
    periods.push({ from: event.date, to: event.lastDate, label: event.summary.trim() });
  }
  return { periods, tooLong };
}
