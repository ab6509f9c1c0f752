import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import {
  NOT_A_CALENDAR,
  buildIcsCalendar,
  deadlineUid,
  foldLine,
  planIcsImport,
  type IcsDeadline,
} from './icsCalendar';
import { parseIcsCalendar } from './icsReader';

const fixture = (name: string) => readFileSync(join(__dirname, '__fixtures__', name));
const octets = (text: string) => new TextEncoder().encode(text).length;

/**
 * A strict reading of RFC 5545 as far as these files use it: CRLF only, no line over 75
 * octets, continuation lines begin with one space, components nest and close, the calendar has
 * VERSION and PRODID, each event UID, DTSTAMP and DTSTART, each alarm ACTION and TRIGGER.
 */
function strictCheck(text: string): string[] {
  const problems: string[] = [];
  if (!text.endsWith('\r\n')) problems.push('does not end with CRLF');
  if (/\r(?!\n)|(?<!\r)\n/.test(text)) problems.push('a line break that is not CRLF');
  const physical = text.split('\r\n').slice(0, -1);
  physical.forEach((line, i) => {
    if (octets(line) > 75) problems.push(`line ${i + 1} is ${octets(line)} octets`);
  });
  const logical: string[] = [];
  for (const line of physical) {
    if (line.startsWith(' ')) logical[logical.length - 1] += line.slice(1);
    else logical.push(line);
  }
  const stack: { name: string; props: Set<string> }[] = [];
  const need: Record<string, string[]> = {
    VCALENDAR: ['VERSION', 'PRODID'],
    VEVENT: ['UID', 'DTSTAMP', 'DTSTART'],
    VALARM: ['ACTION', 'TRIGGER'],
  };
  for (const line of logical) {
    const m = /^([A-Z0-9-]+)((?:;[A-Z0-9-]+=(?:"[^"]*"|[^;:,"]*)(?:,(?:"[^"]*"|[^;:,"]*))*)*):(.*)$/.exec(line);
    if (!m) {
      problems.push(`not a content line: ${line}`);
      continue;
    }
    const [, name, , value] = m;
    if (name === 'BEGIN') stack.push({ name: value, props: new Set() });
    else if (name === 'END') {
      const open = stack.pop();
      if (open?.name !== value) problems.push(`END:${value} closes ${open?.name}`);
      else for (const prop of need[value] ?? []) if (!open.props.has(prop)) problems.push(`${value} without ${prop}`);
    } else {
      stack[stack.length - 1]?.props.add(name);
      if (name === 'DTSTART' && line.includes('VALUE=DATE') && !/^\d{8}$/.test(value))
        problems.push(`bad date ${value}`);
    }
  }
  if (stack.length) problems.push('components left open');
  return problems;
}

const deadlines: IcsDeadline[] = [
  {
    id: 'dl-1',
    label: 'Framing of charge',
    date: '2026-03-05',
    deadlineType: 'hearing',
    matterName: 'State v. Iyer',
    court: 'Sessions Court, Pune',
    caseNumber: 'SC 112/2025',
  },
  {
    id: 'dl-2',
    // Long and not ASCII: folding must fall between characters, never inside one.
    label:
      'अपील की परिसीमा — Limitation for the appeal against the decree of the Civil Judge, Senior Division; costs, too',
    date: '2026-04-30',
    deadlineType: 'limitation',
    matterName: 'Apte v. Apte',
  },
  { id: 'dl-3', label: 'No date yet', date: '', deadlineType: 'other' },
];

describe('calendar files', () => {
  it('writes a strict RFC 5545 calendar: all-day events, stable UIDs, one alarm per lead time', () => {
    const now = new Date('2026-03-01T04:30:00Z');
    const text = buildIcsCalendar(deadlines, { now });
    expect(strictCheck(text)).toEqual([]);
    expect(text).toContain('UID:dl-1@deadlines.pelmiran.app\r\n');
    expect(text).toContain('DTSTART;VALUE=DATE:20260305\r\n');
    expect(text).toContain('DTEND;VALUE=DATE:20260306\r\n');
    expect(text).toContain('SUMMARY:Framing of charge — State v. Iyer\r\n');
    expect(text.replace(/\r\n /g, '')).toContain(
      'DESCRIPTION:Court: Sessions Court\\, Pune\\nCase number: SC 112/2025\\nType: hearing\r\n',
    );
    expect(text.match(/BEGIN:VEVENT/g)).toHaveLength(2);
    // Hearing 7, 1 and the morning of the day; limitation 30, 7, 1.
    const alarms = (uid: string) => {
      const event = text.slice(text.indexOf(`UID:${uid}`), text.indexOf('END:VEVENT', text.indexOf(`UID:${uid}`)));
      return [...event.matchAll(/TRIGGER;RELATED=START:(\S+)/g)].map((m) => m[1]);
    };
    expect(alarms('dl-1')).toEqual(['-P7D', '-P1D', 'PT8H']);
    expect(alarms('dl-2')).toEqual(['-P30D', '-P7D', '-P1D']);
    expect(buildIcsCalendar(deadlines, { now })).toBe(text);
    expect(
      buildIcsCalendar(deadlines.slice(0, 1), { now, leadDays: { hearing: [2] } }).match(/TRIGGER[^\r]*/g),
    ).toEqual(['TRIGGER;RELATED=START:-P2D']);
  });

  it('folds at 75 octets without splitting a character', () => {
    const folded = foldLine(`SUMMARY:${'अ'.repeat(40)}`);
    for (const line of folded.split('\r\n').slice(0, -1)) expect(octets(line)).toBeLessThanOrEqual(75);
    expect(folded.replace(/\r\n /g, '').replace(/\r\n$/, '')).toBe(`SUMMARY:${'अ'.repeat(40)}`);
  });

  it('reads its own file back to the same deadlines, and a second import adds nothing', () => {
    const events = parseIcsCalendar(buildIcsCalendar(deadlines));
    expect(events.map((e) => [e.uid, e.date, e.deadlineType])).toEqual([
      [deadlineUid('dl-1'), '2026-03-05', 'hearing'],
      [deadlineUid('dl-2'), '2026-04-30', 'limitation'],
    ]);
    expect(events[1].summary).toBe(`${deadlines[1].label} — Apte v. Apte`);

    const first = planIcsImport(events, 'm-new', new Set(), 'Apte v. Apte');
    expect(first.add.map((a) => a.id)).toEqual(['dl-1', 'dl-2']);
    expect(first.add[1].label).toBe(deadlines[1].label);
    // Into the matter that has them already: nothing to add.
    const again = planIcsImport(events, 'm-new', new Set(['dl-1', 'dl-2']));
    expect(again.add).toEqual([]);
    expect(again.known).toHaveLength(2);
    // Into another matter while the deadlines live elsewhere: new identifiers, the same ones
    // every time.
    const elsewhere = planIcsImport(events, 'm-b', new Set(), undefined, new Set(['dl-1', 'dl-2']));
    expect(elsewhere.add.map((a) => a.id)).toEqual(
      planIcsImport(events, 'm-b', new Set(), undefined, new Set(['dl-1', 'dl-2'])).add.map((a) => a.id),
    );
    expect(elsewhere.add[0].id).toMatch(/^ics-[0-9a-f]{16}$/);
    const ids = new Set(elsewhere.add.map((a) => a.id));
    expect(planIcsImport(events, 'm-b', ids, undefined, new Set(['dl-1', 'dl-2'])).add).toEqual([]);
  });

  it('imports the Google Calendar and Outlook shapes', () => {
    const google = parseIcsCalendar(fixture('google-calendar.ics').toString('utf8'));
    expect(google.map((e) => [e.date, e.summary])).toEqual([
      ['2026-04-15', 'Hearing — Deshpande v. MSEDCL'],
      ['2026-04-20', 'Filing of rejoinder in the High Court of Judicature at Bombay before the Registrar'],
    ]);
    expect(google[0].description).toBe('Bring the certified copy, and the vakalatnama.');
    const plan = planIcsImport(google, 'm-1', new Set());
    expect(plan.add.map((a) => a.deadlineType)).toEqual(['hearing', 'filing']);

    const outlook = parseIcsCalendar(fixture('outlook-calendar.ics').toString('utf8'));
    expect(outlook).toHaveLength(1);
    expect(outlook[0]).toMatchObject({ date: '2026-05-01', summary: 'Limitation for appeal' });
    expect(outlook[0].uid).toMatch(/^040000008200E00074C5B7101A82E008.*ABCDEF$/);
    expect(planIcsImport(outlook, 'm-1', new Set()).add[0].deadlineType).toBe('limitation');
  });

  it('refuses what is not a calendar, with a clear message', () => {
    // A PNG named .ics, read as text as the page reads a picked file.
    const png = new TextDecoder().decode(fixture('not-a-calendar.ics'));
    for (const text of [
      png,
      '',
      'hello',
      'BEGIN:VCALENDAR\r\nVERSION:2.0\r\n',
      'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n',
      '{"not":"ics"}',
    ])
      expect(() => parseIcsCalendar(text)).toThrow(NOT_A_CALENDAR);
  });
});

const calendar = (...lines: string[]) => ['BEGIN:VCALENDAR', 'VERSION:2.0', ...lines, 'END:VCALENDAR', ''].join('\r\n');
const vevent = (uid: string, ...lines: string[]) => ['BEGIN:VEVENT', `UID:${uid}`, ...lines, 'END:VEVENT'];
const vtimezone = (tzid: string, offset: string) => [
  'BEGIN:VTIMEZONE',
  `TZID:${tzid}`,
  'BEGIN:STANDARD',
  'DTSTART:16010101T000000',
  `TZOFFSETFROM:${offset}`,
  `TZOFFSETTO:${offset}`,
  'END:STANDARD',
  'END:VTIMEZONE',
];

describe('the day an imported event falls on', () => {
  // The workspace is in Kolkata (UTC+05:30): a time is the day it falls on there.
  it.each([
    ['a date, as written', 'DTSTART;VALUE=DATE:20250131', '2025-01-31'],
    ['20:00 UTC is 01:30 the next day in Kolkata', 'DTSTART:20250131T200000Z', '2025-02-01'],
    ['18:00 UTC is 23:30 the same day', 'DTSTART:20250131T180000Z', '2025-01-31'],
    ['22:00 in New York is 08:30 the next day', 'DTSTART;TZID=America/New_York:20250131T220000', '2025-02-01'],
    [
      'a zone the file defines, as Outlook names it',
      'DTSTART;TZID=Pacific Standard Time:20250131T120000',
      '2025-02-01',
    ],
    ['a floating time, as written', 'DTSTART:20250131T233000', '2025-01-31'],
  ])('%s', (_name, start, date) => {
    const text = calendar(...vtimezone('Pacific Standard Time', '-0800'), ...vevent('e1', start, 'SUMMARY:Hearing'));
    expect(parseIcsCalendar(text).map((event) => event.date)).toEqual([date]);
  });

  it.each([
    ['no such day', 'DTSTART;VALUE=DATE:20250231'],
    ['not a date', 'DTSTART;VALUE=DATE:2025XX01'],
  ])('leaves out an event whose start is %s', (_name, start) => {
    const text = calendar(...vevent('bad', start), ...vevent('good', 'DTSTART;VALUE=DATE:20250301'));
    expect(parseIcsCalendar(text).map((event) => event.uid)).toEqual(['good']);
  });

  it('reads the last day of an all-day event of several days', () => {
    const text = calendar(
      ...vevent('summer', 'DTSTART;VALUE=DATE:20250512', 'DTEND;VALUE=DATE:20250609', 'SUMMARY:Summer vacation'),
      ...vevent('one', 'DTSTART;VALUE=DATE:20250815', 'DTEND;VALUE=DATE:20250816'),
    );
    expect(parseIcsCalendar(text).map((event) => [event.date, event.lastDate])).toEqual([
      ['2025-05-12', '2025-06-08'],
      ['2025-08-15', '2025-08-15'],
    ]);
  });
});

describe('a repeating event', () => {
  const today = '2025-01-01';
  const datesOf = (text: string) => parseIcsCalendar(text, { today });

  it('becomes its dates over the next twelve months, without the dates it excludes', () => {
    const events = datesOf(
      calendar(
        ...vevent(
          'weekly',
          'DTSTART;TZID=Asia/Kolkata:20241230T103000',
          'RRULE:FREQ=WEEKLY;BYDAY=MO',
          'EXDATE;TZID=Asia/Kolkata:20250113T103000',
          'SUMMARY:Mention before the Registrar',
        ),
      ),
    );
    // Mondays from 6 January 2025 (30 December 2024 is past) to 29 December 2025, less 13 January.
    expect(events).toHaveLength(51);
    expect(events.slice(0, 2).map((event) => event.date)).toEqual(['2025-01-06', '2025-01-20']);
    expect(events.at(-1)?.date).toBe('2025-12-29');
    expect(new Set(events.map((event) => event.uid)).size).toBe(51);
    expect(events[0]).toMatchObject({ uid: 'weekly#2025-01-06', series: { uid: 'weekly', frequency: 'weekly' } });
    // Imported twice, it adds nothing the second time.
    const plan = planIcsImport(events, 'm-1', new Set());
    expect(planIcsImport(events, 'm-1', new Set(plan.add.map((entry) => entry.id))).add).toEqual([]);
  });

  it.each([
    [
      'three monthly dates',
      ['DTSTART;VALUE=DATE:20250115', 'RRULE:FREQ=MONTHLY;COUNT=3'],
      'monthly',
      ['2025-01-15', '2025-02-15', '2025-03-15'],
    ],
    [
      'a yearly holiday since 2010, once',
      ['DTSTART;VALUE=DATE:20100126', 'RRULE:FREQ=YEARLY'],
      'yearly',
      ['2025-01-26'],
    ],
    ['a series that ended', ['DTSTART;VALUE=DATE:20200101', 'RRULE:FREQ=DAILY;UNTIL=20200110'], 'daily', []],
    [
      'a UTC time in the evening, by the Kolkata day',
      ['DTSTART:20250105T200000Z', 'RRULE:FREQ=WEEKLY;COUNT=2'],
      'weekly',
      ['2025-01-06', '2025-01-13'],
    ],
    [
      'dates listed without a rule',
      ['DTSTART;VALUE=DATE:20250201', 'RDATE;VALUE=DATE:20250301,20250401'],
      'repeating',
      ['2025-02-01', '2025-03-01', '2025-04-01'],
    ],
  ])('%s', (_name, lines, frequency, dates) => {
    const events = datesOf(calendar(...vevent('s', ...lines)));
    expect(events.map((event) => event.date)).toEqual(dates);
    for (const event of events) expect(event.series?.frequency).toBe(frequency);
  });

  it('takes a date moved by the calendar where it was moved to, and a daily event at most a year of days', () => {
    const moved = datesOf(
      calendar(
        ...vevent('m', 'DTSTART;VALUE=DATE:20250106', 'RRULE:FREQ=WEEKLY;COUNT=3', 'SUMMARY:Hearing'),
        ...vevent('m', 'RECURRENCE-ID;VALUE=DATE:20250113', 'DTSTART;VALUE=DATE:20250114', 'SUMMARY:Hearing (moved)'),
      ),
    );
    expect(moved.map((event) => [event.date, event.summary])).toEqual([
      ['2025-01-06', 'Hearing'],
      ['2025-01-14', 'Hearing (moved)'],
      ['2025-01-20', 'Hearing'],
    ]);
    const daily = datesOf(calendar(...vevent('d', 'DTSTART;VALUE=DATE:19900101', 'RRULE:FREQ=DAILY')));
    expect([daily.length, daily[0].date, daily.at(-1)?.date]).toEqual([366, '2025-01-01', '2026-01-01']);
  });
});
