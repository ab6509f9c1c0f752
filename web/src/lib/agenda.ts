// The workspace agenda: deadlines of every matter grouped as the lawyer reads a day — overdue,
// today, tomorrow, the next seven days — by calendar days in the workspace's time zone.

export const WORKSPACE_TIME_ZONE = 'Asia/Kolkata';
/** How far back the agenda looks for dates already past. */
export const AGENDA_OVERDUE_DAYS = 30;
export const AGENDA_AHEAD_DAYS = 7;
/** The longest range one agenda query may cover. */
export const AGENDA_MAX_DAYS = 366;

export interface AgendaItem {
  id: string;
  matterId: string;
  matterName: string;
  label: string;
  date: string;
  deadlineType: string;
}

export type AgendaGroupId = 'overdue' | 'today' | 'tomorrow' | 'week';

export interface AgendaGroup {
  id: AgendaGroupId;
  title: string;
  items: AgendaItem[];
}

const dayFormat = new Map<string, Intl.DateTimeFormat>();

/** The calendar day (YYYY-MM-DD) of a moment in a time zone. */
export function calendarDayIn(now: Date, timeZone: string = WORKSPACE_TIME_ZONE): string {
  let format = dayFormat.get(timeZone);
  if (!format) {
    format = new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' });
    dayFormat.set(timeZone, format);
  }
  const parts = Object.fromEntries(format.formatToParts(now).map((part) => [part.type, part.value]));
  return `${parts.year}-${parts.month}-${parts.day}`;
}

/** A calendar day moved by whole days; days are counted on the calendar, not in hours. */
export function addCalendarDays(day: string, days: number): string {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d + days)).toISOString().slice(0, 10);
}

export function agendaRange(today: string): { fromDate: string; toDate: string } {
  return { fromDate: addCalendarDays(today, -AGENDA_OVERDUE_DAYS), toDate: addCalendarDays(today, AGENDA_AHEAD_DAYS) };
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function agendaItems(items: readonly unknown[] | undefined): AgendaItem[] {
  return (items ?? []).map((raw) => {
    const item = (raw ?? {}) as Record<string, unknown>;
    return {
      id: text(item.id),
      matterId: text(item.matterId),
      matterName: text(item.matterName),
      label: text(item.label),
      date: text(item.date),
      deadlineType: text(item.deadlineType),
    };
  });
}

/** The groups in reading order; the order inside each is the host's (date, then matter). */
export function agendaGroups(items: readonly AgendaItem[], today: string): AgendaGroup[] {
  const tomorrow = addCalendarDays(today, 1);
  const weekEnd = addCalendarDays(today, AGENDA_AHEAD_DAYS);
  const groups: AgendaGroup[] = [
    { id: 'overdue', title: 'Overdue', items: [] },
    { id: 'today', title: 'Today', items: [] },
    { id: 'tomorrow', title: 'Tomorrow', items: [] },
    { id: 'week', title: 'Next 7 days', items: [] },
  ];
  for (const item of items) {
    if (item.date < today) groups[0].items.push(item);
    else if (item.date === today) groups[1].items.push(item);
    else if (item.date === tomorrow) groups[2].items.push(item);
    else if (item.date <= weekEnd) groups[3].items.push(item);
  }
  return groups;
}

export const DEADLINE_TYPE_LABELS: Readonly<Record<string, string>> = {
  hearing: 'Hearing',
  limitation: 'Limitation',
  filing: 'Filing',
  other: 'Other',
};
