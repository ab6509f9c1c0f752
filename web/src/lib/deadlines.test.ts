import { beforeAll, describe, expect, it } from 'vitest';
import { msUntilNextWorkspaceDay } from './dates';
import { inZones } from '../test/zones';
import {
  deadlineDaysLabel,
  deadlineDaysRemaining,
  deadlineNotifications,
  deadlinesText,
  deadlineUrgency,
  monthGrid,
  researchMemoText,
  sortDeadlines,
  storedDaysRemaining,
} from './deadlines';

describe('urgency and labels', () => {
  it.each([
    [-5, 'overdue', '5d ago'],
    [-1, 'overdue', '1d ago'],
    [0, 'critical', 'TODAY'],
    [1, 'critical', '1d'],
    [3, 'critical', '3d'],
    [4, 'urgent', '4d'],
    [7, 'urgent', '7d'],
    [8, 'warning', '8d'],
    [21, 'warning', '21d'],
    [22, 'ok', '22d'],
  ])('%i days is %s, labelled %s', (days, urgency, label) => {
    expect(deadlineUrgency(days)).toBe(urgency);
    expect(deadlineDaysLabel(days)).toBe(label);
  });
});

describe('day counts in New York across both clock changes', () => {
  inZones('America/New_York');

  it('runs in the zone', () => {
    expect(new Date(2024, 0, 15).getTimezoneOffset()).toBe(300);
  });

  // Instants are made inside the test, once the zone is in force.
  it.each([
    // Autumn: the night of 3 November 2024 has 25 hours; the ceiling of hours would say 3.
    ['autumn', [2024, 10, 2, 23, 30], '2024-11-04', 2],
    ['autumn, same evening', [2024, 10, 3, 0, 10], '2024-11-03', 0],
    // Spring: the night of 10 March 2024 has 23 hours.
    ['spring', [2024, 2, 9, 0, 5], '2024-03-11', 2],
    ['spring, backwards', [2024, 2, 11, 12], '2024-03-09', -2],
  ] as const)('%s', (_name, parts, date, days) => {
    const [y, m, d, h, min = 0] = parts as readonly number[];
    expect(deadlineDaysRemaining(date, new Date(y, m, d, h, min))).toBe(days);
  });

  it('counts the same in the copy text, the notifications and the stored snapshot', () => {
    const now = new Date(2024, 10, 1, 22);
    const deadlines = [{ id: 'd1', label: 'Reply due', date: '2024-11-04', type: 'filing' }];
    expect(deadlinesText('Rao', deadlines, now)).toContain('[3 days left]');
    expect(deadlineNotifications('Rao', deadlines, now)).toEqual([
      { title: 'Deadline Alert — Pelmiran', body: 'Reply due in 3 days (Rao)' },
    ]);
    expect(storedDaysRemaining('2024-11-04', now)).toBe(3);
  });

  it('finds the next midnight on the long night', () => {
    expect(msUntilNextWorkspaceDay(new Date(2024, 10, 3, 0, 0))).toBe(25 * 3_600_000);
  });
});

describe('deadlines in Kolkata', () => {
  inZones('Asia/Kolkata');
  let now: Date;
  beforeAll(() => {
    now = new Date(2024, 4, 10, 0, 1); // just after local midnight on 10 May 2024
  });

  it('runs in the zone', () => {
    expect(new Date(2024, 0, 15).getTimezoneOffset()).toBe(-330);
  });

  const deadlines = [
    { id: 'a', label: 'Limitation for appeal', date: '2024-06-01', type: 'limitation' }, // 22 days
    { id: 'b', label: 'Next hearing', date: '2024-05-11', type: 'hearing' }, // tomorrow
    null,
    { id: 'c', label: 'Written statement', date: '2024-05-09', type: 'filing' }, // yesterday
    { id: 'd', label: 'Rejoinder', date: '2024-05-14', type: 'filing' }, // 4 days
    { id: 'e', label: 'Arguments', date: '2024-05-10', type: 'hearing' }, // today
    { id: 'f', label: 'Undated', date: '', type: 'other' },
  ];

  it('sorts by days remaining, keeping each row`s place in the matter`s list', () => {
    expect(sortDeadlines(deadlines, now).map(({ deadline, position, days }) => [deadline.id, position, days])).toEqual([
      ['c', 3, -1],
      ['e', 5, 0],
      ['b', 1, 1],
      ['d', 4, 4],
      ['a', 0, 22],
      ['f', 6, null],
    ]);
  });

  it('writes the copy text', () => {
    expect(deadlinesText('State v. Rao', deadlines, now)).toBe(
      [
        'IMPORTANT DATES & DEADLINES',
        'MATTER: State v. Rao',
        '='.repeat(50),
        '',
        '09 May 2024 — Written statement [OVERDUE]',
        '10 May 2024 — Arguments [TODAY]',
        '11 May 2024 — Next hearing [1 days left]',
        '14 May 2024 — Rejoinder [4 days left]',
        '01 Jun 2024 — Limitation for appeal [22 days left]',
        'Date not set — Undated [Date not set]',
        '',
      ].join('\n'),
    );
    expect(deadlinesText('', [], now)).toBe(`IMPORTANT DATES & DEADLINES\nMATTER: LEGAL CASE\n${'='.repeat(50)}\n\n`);
  });

  it('notifies 0 to 3 days only, in list order', () => {
    expect(deadlineNotifications('State v. Rao', deadlines, now).map((n) => n.body)).toEqual([
      'Arguments is TODAY (State v. Rao)',
      'Next hearing in 1 day (State v. Rao)',
    ]);
    expect(deadlineNotifications(undefined, [deadlines[4]], now)).toEqual([]);
    expect(deadlineNotifications(undefined, [{ label: 'X', date: '2024-05-13' }], now)[0].body).toBe(
      'X in 3 days (Matter)',
    );
  });

  it('stores a past date as 0 days remaining', () => {
    expect(storedDaysRemaining('2024-01-01', now)).toBe(0);
    expect(storedDaysRemaining('2024-05-12', now)).toBe(2);
  });

  it('finds the next local midnight', () => {
    expect(msUntilNextWorkspaceDay(new Date(2024, 4, 10, 23, 59, 59, 500))).toBe(500);
  });
});

describe('the month grid', () => {
  it.each([
    // May 2024 starts on a Wednesday; February 2024 is a leap month starting on Thursday.
    [2024, 4, 3, 31, '2024-05-01', '2024-05-31'],
    [2024, 1, 4, 29, '2024-02-01', '2024-02-29'],
    [2023, 1, 3, 28, '2023-02-01', '2023-02-28'],
    [2026, 2, 0, 31, '2026-03-01', '2026-03-31'],
  ])('%i-%i: %i empty cells, %i days', (year, month, empty, days, first, last) => {
    const cells = monthGrid(year, month);
    expect(cells.slice(0, empty)).toEqual(Array(empty).fill(null));
    expect(cells[empty]).toBe(first);
    expect(cells).toHaveLength(empty + days);
    expect(cells.at(-1)).toBe(last);
  });
});

describe('the research memo', () => {
  it('numbers the notes with their sources, blank source as Manual Note', () => {
    expect(
      researchMemoText('State v. Rao', [
        { content: 'Bail is the rule.', source: '' },
        null,
        { content: 'See s. 480 BNSS.', source: 'Commentary' },
      ]),
    ).toBe(
      'RESEARCH MEMO\nMATTER: State v. Rao\n\n1. [Manual Note]\nBail is the rule.\n\n2. [Commentary]\nSee s. 480 BNSS.',
    );
    expect(researchMemoText(null, [{ content: 'x', source: 'y' }])).toBe(
      'RESEARCH MEMO\nMATTER: LEGAL CASE\n\n1. [y]\nx',
    );
  });
});
