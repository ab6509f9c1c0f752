import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import {
  NOT_A_CALENDAR,
  buildIcsCalendar,
  deadlineUid,
  foldLine,
  parseIcsCalendar,
  planIcsImport,
  type IcsDeadline,
} from './icsCalendar';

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
