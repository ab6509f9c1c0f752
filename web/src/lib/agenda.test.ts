import { describe, expect, it } from 'vitest';

import { agendaGroups, agendaItems, agendaRange } from './agenda';

describe('the workspace agenda', () => {
  it('covers thirty days back and seven ahead', () => {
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
