import { describe, expect, it } from 'vitest';

import { addCalendarDays, agendaGroups, agendaItems, agendaRange, calendarDayIn } from './agenda';

describe('the workspace agenda', () => {
  it('reads calendar days in Kolkata, not in the machine zone or UTC', () => {
    // 18:29 UTC is 23:59 in Kolkata; a minute later it is the next day there.
    expect(calendarDayIn(new Date('2026-12-31T18:29:00Z'))).toBe('2026-12-31');
    expect(calendarDayIn(new Date('2026-12-31T18:30:00Z'))).toBe('2027-01-01');
    // Across a change of clocks elsewhere the day count stays whole.
    expect(calendarDayIn(new Date('2026-03-29T01:30:00Z'), 'Europe/London')).toBe('2026-03-29');
    expect(addCalendarDays('2026-03-28', 1)).toBe('2026-03-29');
    expect(addCalendarDays('2024-02-28', 1)).toBe('2024-02-29');
    expect(addCalendarDays('2026-01-01', -1)).toBe('2025-12-31');
    expect(agendaRange('2026-03-10')).toEqual({ fromDate: '2026-02-08', toDate: '2026-03-17' });
  });

  it('groups overdue, today, tomorrow and the next seven days', () => {
    const items = agendaItems(
      ['2026-03-01', '2026-03-10', '2026-03-11', '2026-03-17', '2026-03-18'].map((date, i) => ({
        id: `d${i}`,
        matterId: 'm',
        matterName: 'Apte v. Apte',
        label: 'x',
        date,
        deadlineType: 'hearing',
      })),
    );
    const groups = agendaGroups(items, '2026-03-10');
    expect(groups.map((group) => [group.id, group.items.map((item) => item.id)])).toEqual([
      ['overdue', ['d0']],
      ['today', ['d1']],
      ['tomorrow', ['d2']],
      ['week', ['d3']],
    ]);
  });
});
