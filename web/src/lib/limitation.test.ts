import { describe, expect, it } from 'vitest';

import {
  closedDaysBetween,
  closedPeriodsOfCalendar,
  courtClosedDaysOf,
  courtClosedDaysText,
  lastDayOfLimitation,
  readClosedPeriod,
  withClosedPeriods,
  type LimitationPeriod,
} from './limitation';

describe('the last day of limitation', () => {
  it.each<[string, string, LimitationPeriod, string[], string]>([
    // The first day is left out and years run by the calendar: the leap day of 2020 changes nothing.
    ['three years over a leap day', '2020-01-15', { years: 3 }, [], '2023-01-15'],
    ['three years without one', '2021-01-15', { years: 3 }, [], '2024-01-15'],
    ['a year from a leap day', '2024-02-29', { years: 1 }, [], '2025-02-28'],
    ['four years from a leap day', '2024-02-29', { years: 4 }, [], '2028-02-29'],
    ['a month from the 31st', '2024-01-31', { months: 1 }, [], '2024-02-29'],
    ['three months across a year', '2024-11-30', { months: 3 }, [], '2025-02-28'],
    ['thirty days', '2024-01-31', { days: 30 }, [], '2024-03-01'],
    ['ninety days over a leap day', '2023-12-01', { days: 90 }, [], '2024-02-29'],
    // The court is closed on the last day: the period ends when it reopens (s.4).
    ['closed on the last day', '2020-01-15', { years: 3 }, ['2023-01-15'], '2023-01-16'],
    [
      'a vacation over the last day',
      '2021-05-25',
      { years: 3 },
      ['2024-05-24', '2024-05-25', '2024-05-26', '2024-05-27'],
      '2024-05-28',
    ],
    ['closed days before the end do not count', '2020-01-15', { years: 3 }, ['2023-01-14'], '2023-01-15'],
  ])('%s', (_name, from, period, closed, last) => {
    expect(lastDayOfLimitation(from, period, closed)).toBe(last);
  });

  it('refuses what is not a date or a whole period', () => {
    expect(() => lastDayOfLimitation('15/01/2020', { years: 3 }, [])).toThrow(RangeError);
    expect(() => lastDayOfLimitation('2020-01-15', { years: 1.5 }, [])).toThrow(RangeError);
  });
});

describe("the court's closed days", () => {
  it('are Sundays until the lawyer says otherwise, and read back what was saved', () => {
    expect(courtClosedDaysOf(undefined)).toEqual({ sundays: true, periods: [] });
    const days = withClosedPeriods(courtClosedDaysOf(undefined), [
      { from: '2024-10-02', to: '2024-10-02', label: 'Gandhi Jayanti' },
      { from: '2024-05-20', to: '2024-06-30', label: 'Summer vacation' },
    ]);
    const stored = courtClosedDaysText({ ...days, sundays: false });
    expect(courtClosedDaysOf(stored)).toEqual({
      sundays: false,
      periods: [
        { from: '2024-05-20', to: '2024-06-30', label: 'Summer vacation' },
        { from: '2024-10-02', to: '2024-10-02', label: 'Gandhi Jayanti' },
      ],
    });
    // The same period imported again is not held twice; an unreadable one is left out.
    expect(withClosedPeriods(days, [{ from: '2024-10-02', to: '2024-10-02', label: 'Holiday' }]).periods).toHaveLength(
      2,
    );
    expect(
      courtClosedDaysOf('{"periods":[["2024-02-30","2024-03-01",""],["2024-03-02","2024-03-01",""]]}').periods,
    ).toEqual([]);
    expect(courtClosedDaysOf('not json')).toEqual({ sundays: true, periods: [] });
  });

  it('list the days of each period and the Sundays between two days', () => {
    const days = { sundays: true, periods: [{ from: '2024-05-30', to: '2024-06-02', label: 'Vacation' }] };
    expect(closedDaysBetween(days, '2024-05-29', '2024-06-10')).toEqual([
      '2024-05-30',
      '2024-05-31',
      '2024-06-01',
      '2024-06-02',
      '2024-06-09',
    ]);
    // 15 January 2023 was a Sunday: a three-year period from 15 January 2020 ends on the 16th.
    const closed = closedDaysBetween({ sundays: true, periods: [] }, '2023-01-01', '2023-01-31');
    expect(lastDayOfLimitation('2020-01-15', { years: 3 }, closed)).toBe('2023-01-16');
  });

  it.each([
    ['20/05/2024', '30/06/2024', { period: { from: '2024-05-20', to: '2024-06-30', label: 'Summer vacation' } }],
    ['2 Oct 2024', '', { period: { from: '2024-10-02', to: '2024-10-02', label: 'Summer vacation' } }],
    ['31/31/2024', '', { error: 'Enter the first day the court is closed.' }],
    ['30/06/2024', '20/05/2024', { error: 'The last closed day is before the first.' }],
    ['01/01/2024', '31/12/2024', { error: 'A closed period may cover at most 120 days; enter a longer one in parts.' }],
  ])('reads a typed period %s – %s', (from, to, answer) => {
    expect(readClosedPeriod(from, to, ' Summer vacation ')).toEqual(answer);
  });

  it("takes a court calendar's events as closed periods, counting one longer than a court closes", () => {
    expect(
      closedPeriodsOfCalendar([
        { date: '2025-05-12', lastDate: '2025-06-08', summary: ' Summer vacation ' },
        { date: '2025-01-26', lastDate: '2025-01-26', summary: 'Republic Day' },
        { date: '2025-01-01', lastDate: '2025-12-31', summary: 'The whole year' },
      ]),
    ).toEqual({
      periods: [
        { from: '2025-05-12', to: '2025-06-08', label: 'Summer vacation' },
        { from: '2025-01-26', to: '2025-01-26', label: 'Republic Day' },
      ],
      tooLong: 1,
    });
  });
});
