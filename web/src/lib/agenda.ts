// The workspace agenda: deadlines of every matter grouped as the lawyer reads a day — overdue,
// today, tomorrow, the next seven days — by calendar days in the workspace's time zone.
import { addDays } from './dates';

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

export function agendaRange(today: string): { fromDate: string; toDate: string } {
  return { fromDate: addDays(today, -AGENDA_OVERDUE_DAYS), toDate: addDays(today, AGENDA_AHEAD_DAYS) };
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
  const tomorrow = addDays(today, 1);
  const weekEnd = addDays(today, AGENDA_AHEAD_DAYS);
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
