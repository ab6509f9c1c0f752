// The deadline tracker's arithmetic and texts: days remaining counted in calendar days (so a
// change of clock never adds or loses a day), urgency bands, the copy text, the near-deadline
// notifications and the month grid; and the research notebook's memo text.
import { countOf } from './plainWords';
import { addDays, calendarDaysBetween, displayDate, isDateValue, weekdayOf, type DateInput } from './dates';

export type Urgency = 'overdue' | 'critical' | 'urgent' | 'warning' | 'ok';

export interface DeadlineLike {
  id?: unknown;
  label?: unknown;
  date?: unknown;
  type?: unknown;
  [key: string]: unknown;
}

export interface SortedDeadline<T extends DeadlineLike = DeadlineLike> {
  deadline: T;
  /** The row's place in the matter's own list: the deadline commands address it by this. */
  position: number;
  /** Whole calendar days from today to the date; null when the date names no day. */
  days: number | null;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** Calendar days from the workspace's today to the deadline's date; null when it has no date. */
export function deadlineDaysRemaining(date: DateInput, now: DateInput = new Date()): number | null {
  return calendarDaysBetween(now, date);
}

/** The snapshot stored with a deadline when it is added or edited: never below 0. */
export function storedDaysRemaining(date: DateInput, now: DateInput = new Date()): number {
  return Math.max(0, deadlineDaysRemaining(date, now) ?? 0);
}

export function deadlineUrgency(days: number | null): Urgency {
  if (days === null) return 'ok';
  if (days < 0) return 'overdue';
  if (days <= 3) return 'critical';
  if (days <= 7) return 'urgent';
  if (days <= 21) return 'warning';
  return 'ok';
}

export function deadlineDaysLabel(days: number | null): string {
  if (days === null) return '—';
  if (days < 0) return `${Math.abs(days)}d ago`;
  if (days === 0) return 'TODAY';
  return `${days}d`;
}

/** The en-IN date of a deadline, or "Date not set". */
export function deadlineDateText(date: unknown): string {
  return (typeof date === 'string' && displayDate(date)) || 'Date not set';
}

/**
 * The deadlines (null entries skipped) by days remaining, soonest first; equal counts keep their
 * order, and a deadline without a readable date goes last. Each keeps its place in the list.
 */
export function sortDeadlines<T extends DeadlineLike>(
  deadlines: readonly (T | null | undefined)[],
  now: DateInput = new Date(),
): SortedDeadline<T>[] {
  const rows: SortedDeadline<T>[] = [];
  deadlines.forEach((deadline, position) => {
    if (deadline === null || deadline === undefined || typeof deadline !== 'object') return;
    rows.push({ deadline, position, days: deadlineDaysRemaining(text(deadline.date), now) });
  });
  const key = (days: number | null) => (days === null ? Number.POSITIVE_INFINITY : days);
  return rows.sort((a, b) => key(a.days) - key(b.days) || a.position - b.position);
}

function stateText(days: number | null): string {
  if (days === null) return 'Date not set';
  if (days < 0) return 'OVERDUE';
  if (days === 0) return 'TODAY';
  return `${days} days left`;
}

/** "Copy All": the deadlines in list order under a heading. */
export function deadlinesText(
  matterName: string | null | undefined,
  deadlines: readonly (DeadlineLike | null | undefined)[],
  now: DateInput = new Date(),
): string {
  const lines = [
    'IMPORTANT DATES & DEADLINES',
    `MATTER: ${matterName || 'LEGAL CASE'}`,
    '='.repeat(50),
    '',
    ...sortDeadlines(deadlines, now).map(
      ({ deadline, days }) => `${deadlineDateText(deadline.date)} — ${text(deadline.label)} [${stateText(days)}]`,
    ),
  ];
  return `${lines.join('\n')}\n`;
}

export interface DeadlineNotification {
  title: string;
  body: string;
}

export const DEADLINE_ALERT_TITLE = 'Deadline Alert — Pelmiran';

/** One notification per deadline due in 0 to 3 days, in list order. */
export function deadlineNotifications(
  matterName: string | null | undefined,
  deadlines: readonly (DeadlineLike | null | undefined)[],
  now: DateInput = new Date(),
): DeadlineNotification[] {
  return sortDeadlines(deadlines, now)
    .filter(({ days }) => days !== null && days >= 0 && days <= 3)
    .map(({ deadline, days }) => ({
      title: DEADLINE_ALERT_TITLE,
      body: `${text(deadline.label)} ${days === 0 ? 'is TODAY' : `in ${countOf(days ?? 0, 'day')}`} (${matterName || 'Matter'})`,
    }));
}

/**
 * The cells of a month: null for the empty cells before day 1 (as many as its weekday, Sunday
 * 0), then each day as "YYYY-MM-DD". Counted on the calendar, so no zone can shift a cell.
 */
export function monthGrid(year: number, monthIndex: number): (string | null)[] {
  const first = `${String(year).padStart(4, '0')}-${String(monthIndex + 1).padStart(2, '0')}-01`;
  const month = first.slice(0, 8);
  const cells: (string | null)[] = Array.from({ length: weekdayOf(first) }, () => null);
  for (let day = first; day.startsWith(month); day = addDays(day, 1)) cells.push(day);
  return cells;
}

const monthTitle = new Intl.DateTimeFormat('en-IN', { month: 'long', year: 'numeric', timeZone: 'UTC' });

/** The calendar's title, the en-IN long month and year ("December 2026"). */
export function monthTitleText(year: number, monthIndex: number): string {
  const first = new Date(Date.UTC(2000, monthIndex, 1));
  first.setUTCFullYear(year);
  return monthTitle.format(first);
}

export interface ResearchNoteLike {
  content?: unknown;
  source?: unknown;
  [key: string]: unknown;
}

/** "Copy Memo": the notes numbered from 1 under the matter's name. */
export function researchMemoText(
  matterName: string | null | undefined,
  notes: readonly (ResearchNoteLike | null | undefined)[],
): string {
  const blocks = notes
    .filter((note): note is ResearchNoteLike => note !== null && note !== undefined && typeof note === 'object')
    .map((note, index) => `${index + 1}. [${text(note.source) || 'Manual Note'}]\n${text(note.content)}`);
  return `RESEARCH MEMO\nMATTER: ${matterName || 'LEGAL CASE'}\n\n${blocks.join('\n\n')}`;
}

/** Whether a value names a day the tracker can count to. */
export function hasDeadlineDate(value: unknown): boolean {
  return typeof value === 'string' && isDateValue(value);
}
