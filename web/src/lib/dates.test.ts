import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  addDays,
  calendarDaysBetween,
  dateBox,
  displayDateTime,
  displayTime,
  formatDisplayDate,
  isCalendarDate,
  msUntilNextWorkspaceDay,
  numericDate,
  parseDateValue,
  readDateText,
  relativeDeadlineLabel,
  sortByDate,
  toDateOnlyText,
  workspaceDay,
} from './dates';
import { inZones } from '../test/zones';

describe('reading written dates', () => {
  inZones('Asia/Kolkata');

  // What a lawyer or an older file writes, and the day it names.
  it.each([
    ['01/07/2024', '2024-07-01'],
    ['13/06/2024', '2024-06-13'],
    ['1/7/2024', '2024-07-01'],
    ['01.07.2024', '2024-07-01'],
    ['01-07-2024', '2024-07-01'],
    ['29/02/2024', '2024-02-29'],
    ['2024-07-01', '2024-07-01'],
    ['2024/07/01', '2024-07-01'],
    ['1 July 2024', '2024-07-01'],
    ['01 Jul 2024', '2024-07-01'],
    ['01-Jul-2024', '2024-07-01'],
    ['1st July, 2024', '2024-07-01'],
    ['15 SEPT 2023', '2023-09-15'],
    ['July 1, 2024', '2024-07-01'],
    ['  01 / 07 / 2024 ', null],
    // A stamp is the day it falls on in the workspace: 19:30 UTC is 01:00 the next day in India.
    ['2024-06-30T19:30:00Z', '2024-07-01'],
    ['2024-06-30 19:30:00', '2024-07-01'],
    ['2024-07-01T00:30:00+05:30', '2024-07-01'],
  ])('%j is %j', (written, day) => {
    expect(readDateText(written)).toBe(day);
  });

  it.each([
    '31/31/2024',
    '31/04/2024',
    '29/02/2023',
    '2023-02-30',
    '2024-13-01',
    '01/07/24',
    '01/07-2024',
    '7 Juli 2024',
    'next Tuesday',
    '2024',
    '',
    '   ',
  ])('refuses %j', (written) => {
    expect(readDateText(written)).toBeNull();
  });

  it('stores only real days written YYYY-MM-DD', () => {
    expect(isCalendarDate('2024-02-29')).toBe(true);
    expect(isCalendarDate('2023-02-29')).toBe(false);
    expect(isCalendarDate('01/02/2026')).toBe(false);
    expect(isCalendarDate('2024-7-1')).toBe(false);
  });
});

describe('one clock: the workspace zone, whatever the desktop is set to', () => {
  // The desktop in New York, the workspace in India.
  inZones('America/New_York', 'Asia/Kolkata');

  it('runs in the zone', () => {
    expect(new Date(2024, 0, 15).getTimezoneOffset()).toBe(300);
  });

  it('dates an instant by its day in India', () => {
    // 00:30 IST on 1 April is still 31 March in UTC and in New York.
    const halfPastMidnight = Date.parse('2026-03-31T19:00:00Z');
    expect(workspaceDay(halfPastMidnight)).toBe('2026-04-01');
    expect(toDateOnlyText(new Date(halfPastMidnight))).toBe('2026-04-01');
    expect(workspaceDay(Date.parse('2026-12-31T18:29:00Z'))).toBe('2026-12-31');
    expect(workspaceDay(Date.parse('2026-12-31T18:30:00Z'))).toBe('2027-01-01');
    expect(workspaceDay(Date.parse('2026-03-29T01:30:00Z'), 'Europe/London')).toBe('2026-03-29');
  });

  it('reads a stored UTC stamp as UTC and shows it on the workspace clock', () => {
    expect(displayDateTime('2024-05-02 10:11:12', 'en-IN')?.replace(/\s/g, ' ')).toBe('02 May 2024, 3:41 pm');
    expect(displayDateTime('2024-05-02T18:45:00Z', 'en-GB')).toBe('03 May 2024, 0:15');
    expect(displayTime('2024-05-02T23:45:00Z', 'en-GB')).toBe('5:15');
  });

  it('keeps a calendar day the same day in every function', () => {
    const day = parseDateValue('2024-05-02')!;
    expect(toDateOnlyText(day)).toBe('2024-05-02');
    expect(formatDisplayDate(day)).toBe('02 May 2024');
    expect(calendarDaysBetween(day, '2024-05-03')).toBe(1);
  });

  it('counts today from the workspace day', () => {
    // 23:00 in New York on 7 March is 09:30 on 8 March in India.
    const now = Date.parse('2024-03-08T04:00:00Z');
    expect(relativeDeadlineLabel('2024-03-08', now)).toEqual({ label: 'Today', urgency: 'urgent' });
    expect(relativeDeadlineLabel('2024-03-09', now)).toEqual({ label: 'Tomorrow', urgency: 'upcoming' });
  });

  it('waits for the next workspace midnight, not the local one', () => {
    expect(msUntilNextWorkspaceDay(Date.parse('2024-03-08T18:00:00Z'))).toBe(30 * 60_000);
  });

  it('moves days on the calendar', () => {
    expect(addDays('2024-02-28', 1)).toBe('2024-02-29');
    expect(addDays('2026-01-01', -1)).toBe('2025-12-31');
    expect(addDays('2026-03-28', 1)).toBe('2026-03-29');
  });
});

// Each zone is set for the whole block (the desktop's and the workspace's alike); the first
// check proves the zone took effect, so the block can never pass by running in UTC.
const ZONES = [
  { zone: 'America/Los_Angeles', offsetSign: 1 },
  { zone: 'Asia/Kolkata', offsetSign: -1 },
];

describe.each(ZONES)('dates in $zone', ({ zone, offsetSign }) => {
  inZones(zone);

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
    ['13/06/2024', '13 Jun 2024', '13/06/2024', { day: '13', month: 'JUN' }],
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
    ['a date-only text', () => '2024-05-02', 'en-IN', '02 May 2024'],
  ])('writes %s in %s', (_kind, value, locale, expected) => {
    expect(displayDateTime(value(), locale)?.replace(/\s/g, ' ')).toBe(expected);
  });

  it.each([null, '', 'soon', Number.NaN, new Date(Number.NaN)])('writes no time for %j', (value) => {
    expect(displayDateTime(value)).toBeNull();
    expect(displayTime(value)).toBeNull();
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
      { id: 'f', date: '13/06/2024' },
    ];
    expect(sortByDate(entries, (entry) => entry.date).map((entry) => entry.id)).toEqual(['c', 'e', 'b', 'd', 'a', 'f']);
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
