import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  calendarDaysBetween,
  dateBox,
  displayDateTime,
  displayTime,
  formatDisplayDate,
  numericDate,
  parseDateValue,
  relativeDeadlineLabel,
  sortByDate,
  toDateOnlyText,
} from './dates';

// Each zone is set for the whole block; the first check proves the zone took effect, so the
// block can never pass by running in UTC.
const ZONES = [
  { zone: 'America/Los_Angeles', offsetSign: 1 },
  { zone: 'Asia/Kolkata', offsetSign: -1 },
];

describe.each(ZONES)('dates in $zone', ({ zone, offsetSign }) => {
  let saved: string | undefined;
  beforeAll(() => {
    saved = process.env.TZ;
    process.env.TZ = zone;
  });
  afterAll(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });

  it('runs in the zone', () => {
    expect(Math.sign(new Date(2024, 0, 15).getTimezoneOffset())).toBe(offsetSign);
  });

  it('reads a date-only text as that local calendar day', () => {
    const date = parseDateValue('2024-05-02')!;
    expect([date.getFullYear(), date.getMonth(), date.getDate(), date.getHours()]).toEqual([2024, 4, 2, 0]);
    expect(toDateOnlyText(date)).toBe('2024-05-02');
  });

  it.each([
    ['2024-05-02', '02 May 2024', '02/05/2024', { day: '02', month: 'MAY' }],
    ['2023-01-15', '15 Jan 2023', '15/01/2023', { day: '15', month: 'JAN' }],
    ['2024-12-31', '31 Dec 2024', '31/12/2024', { day: '31', month: 'DEC' }],
    ['2024-02-29', '29 Feb 2024', '29/02/2024', { day: '29', month: 'FEB' }],
  ])('formats %s', (text, display, numeric, box) => {
    expect(formatDisplayDate(text)).toBe(display);
    expect(numericDate(text)).toBe(numeric);
    expect(dateBox(text)).toEqual(box);
  });

  it.each([
    ['', '—', null],
    [null, '—', null],
    ['next Tuesday', 'next Tuesday', null],
    ['2023-02-30', '2023-02-30', null],
    ['2023-13-01', '2023-13-01', null],
  ])('treats %j as no date', (text, display, numeric) => {
    expect(formatDisplayDate(text)).toBe(display);
    expect(numericDate(text)).toBe(numeric);
    expect(dateBox(text)).toEqual({ day: '—', month: '—' });
  });

  // The time of day is the desktop locale's; the date part never is. Instants are made inside
  // the test, once the zone is set.
  it.each([
    ['a Date', () => new Date(2026, 11, 17, 22, 48, 52), 'en-IN', '17 Dec 2026, 10:48 pm'],
    ['a Date', () => new Date(2026, 11, 17, 22, 48, 52), 'en-US', '17 Dec 2026, 10:48 PM'],
    ['a Date', () => new Date(2026, 11, 17, 22, 48, 52), 'en-GB', '17 Dec 2026, 22:48'],
    ['a time value', () => new Date(2026, 0, 5, 9, 7).getTime(), 'en-IN', '05 Jan 2026, 9:07 am'],
    ['a local text', () => '2024-05-02 23:30:00', 'en-IN', '02 May 2024, 11:30 pm'],
    ['a date-only text', () => '2024-05-02', 'en-IN', '02 May 2024'],
  ])('writes %s in %s', (_kind, value, locale, expected) => {
    expect(displayDateTime(value(), locale)?.replace(/\s/g, ' ')).toBe(expected);
  });

  it.each([null, '', 'soon', Number.NaN, new Date(Number.NaN)])('writes no time for %j', (value) => {
    expect(displayDateTime(value)).toBeNull();
    expect(displayTime(value)).toBeNull();
  });

  it('reads a local date-time with a blank as that local time', () => {
    const date = parseDateValue('2024-05-02 23:30:00')!;
    expect([date.getDate(), date.getHours(), date.getMinutes()]).toEqual([2, 23, 30]);
  });

  it('counts calendar days across the change of clock', () => {
    // Los Angeles moves its clocks on 10 March and 3 November 2024; India does not.
    expect(calendarDaysBetween('2024-03-09', '2024-03-11')).toBe(2);
    expect(calendarDaysBetween('2024-11-02', '2024-11-04')).toBe(2);
    expect(calendarDaysBetween('2024-03-11', '2024-03-09')).toBe(-2);
    expect(calendarDaysBetween('2021-01-01', '2024-01-03')).toBe(3 * 365 + 2);
    expect(calendarDaysBetween('2024-01-01', 'soon')).toBeNull();
  });

  it.each([
    [-1, 'Overdue', 'urgent'],
    [0, 'Today', 'urgent'],
    [1, 'Tomorrow', 'upcoming'],
    [2, 'In 2 days', 'upcoming'],
    [7, 'In 7 days', 'upcoming'],
  ])('labels a deadline %i days away', (offset, label, urgency) => {
    // Late in the evening, when the UTC date is already the next day east of UTC or still the
    // same west of it.
    const today = new Date(2024, 2, 8, 23, 30);
    const target = new Date(2024, 2, 8 + offset);
    expect(relativeDeadlineLabel(toDateOnlyText(target), today)).toEqual({ label, urgency });
  });

  it('labels a deadline eight days away with its date, and none without a date', () => {
    const today = new Date(2024, 2, 8, 0, 5);
    expect(relativeDeadlineLabel('2024-03-16', today)).toEqual({ label: '16 Mar 2024', urgency: 'future' });
    expect(relativeDeadlineLabel('', today)).toBeNull();
  });

  it('sorts undated entries first and keeps the order of equal dates', () => {
    const entries = [
      { id: 'a', date: '2024-05-02' },
      { id: 'b', date: '2023-01-15' },
      { id: 'c', date: '' },
      { id: 'd', date: '2023-01-15' },
      { id: 'e', date: 'unknown' },
    ];
    expect(sortByDate(entries, (entry) => entry.date).map((entry) => entry.id)).toEqual(['c', 'e', 'b', 'd', 'a']);
  });
});

// Every date and time a screen shows is written here: a component that formats one itself
// brings back the month-first, seconds-long and numeric forms the lawyer would otherwise read.
describe('the date gate', () => {
  const COMPONENTS = join(dirname(fileURLToPath(import.meta.url)), '..', 'components');
  const FORMATTER = /\.toLocale(?:Date|Time)?String\s*\(|\bIntl\s*\.\s*DateTimeFormat\b/;

  function sourceFiles(folder: string): string[] {
    return readdirSync(folder).flatMap((name) => {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) return sourceFiles(path);
      return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
  }

  it('finds a formatter however it is called', () => {
    for (const line of [
      'd.toLocaleString()',
      'd.toLocaleDateString("en-IN")',
      'd.toLocaleTimeString ()',
      'new Intl.DateTimeFormat()',
    ])
      expect(FORMATTER.test(line)).toBe(true);
    expect(FORMATTER.test('displayDateTime(at)')).toBe(false);
  });

  it('lets no component format a date itself', () => {
    const files = sourceFiles(COMPONENTS);
    expect(files.length).toBeGreaterThan(50);
    const offences = files.flatMap((path) =>
      readFileSync(path, 'utf8')
        .split('\n')
        .flatMap((line, index) => (FORMATTER.test(line) ? [`${relative(COMPONENTS, path)}:${index + 1}`] : [])),
    );
    expect(offences).toEqual([]);
  });
});
