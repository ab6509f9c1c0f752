// Reading a calendar file (RFC 5545) through ical.js: our own exports, and the files other
// calendars export (Google Calendar, Outlook). Each event is the calendar day it falls on in the
// workspace's zone; a repeating event becomes its dates over the next twelve months. Kept apart
// from the writer so that ical.js is loaded only when a file is read.
import ICAL from 'ical.js';

import {
  addDays,
  addMonths,
  daysFromTo,
  instantOfWallTime,
  isCalendarDate,
  isTimeZoneName,
  workspaceDay,
} from './dates';
import { NOT_A_CALENDAR, type IcsEvent, type IcsFrequency, type IcsSeries } from './icsCalendar';

export interface IcsReadOptions {
  /** The first day a repeating event's dates are taken from (defaults to the workspace's today). */
  today?: string;
}

/** Repeating events are expanded over this many months from today. */
export const REPEAT_WINDOW_MONTHS = 12;
/** Dates taken from one repeating event at most. */
export const MAX_REPEAT_DATES = 400;
// Steps through a series at most (a daily event since 1900 is about 46,000).
const MAX_REPEAT_STEPS = 60_000;

const FREQUENCIES: Record<string, IcsFrequency> = {
  DAILY: 'daily',
  WEEKLY: 'weekly',
  MONTHLY: 'monthly',
  YEARLY: 'yearly',
};

const dayOfTime = (time: ICAL.Time): string | null => {
  const day = `${String(time.year).padStart(4, '0')}-${String(time.month).padStart(2, '0')}-${String(time.day).padStart(2, '0')}`;
  return isCalendarDate(day) ? day : null;
};

/**
 * The calendar day an event's time falls on. A date is as written; a time in UTC, or in a zone
 * the file names (by its IANA name, or by a VTIMEZONE it carries, as Outlook writes "India
 * Standard Time"), is the day it falls on in the workspace's zone; a floating time is as written.
 */
function dayOf(time: ICAL.Time, tzid: string | null, zones: ReadonlyMap<string, ICAL.Timezone>): string | null {
  const written = dayOfTime(time);
  if (!written || time.isDate) return written;
  const wall = {
    year: time.year,
    month: time.month,
    day: time.day,
    hour: time.hour,
    minute: time.minute,
    second: time.second,
  };
  if (time.zone === ICAL.Timezone.utcTimezone)
    return workspaceDay(Date.UTC(wall.year, wall.month - 1, wall.day, wall.hour, wall.minute, wall.second));
  if (tzid && isTimeZoneName(tzid)) return workspaceDay(instantOfWallTime(wall, tzid));
  const zone = tzid ? zones.get(tzid) : undefined;
  if (zone) return workspaceDay(new ICAL.Time({ ...wall, isDate: false }, zone).toUnixTime() * 1000);
  return written;
}

/** The last day an all-day event covers (its DTEND is the day after); else its first. */
function lastDayOf(first: string, start: ICAL.Time, end: ICAL.Time | null): string {
  if (!start.isDate || !end?.isDate) return first;
  const endDay = dayOfTime(end);
  const startDay = dayOfTime(start);
  if (!endDay || !startDay || endDay <= startDay) return first;
  return addDays(first, (daysFromTo(startDay, endDay) ?? 1) - 1);
}

function textOf(component: ICAL.Component, name: string): string {
  const value = component.getFirstPropertyValue(name);
  return typeof value === 'string' ? value : '';
}

/**
 * The events of a calendar file, in file order; each date of a repeating event over the next
 * twelve months is an event of its own, naming its series. Throws NOT_A_CALENDAR for a text that
 * is not one: no VCALENDAR around its content, binary bytes, or components left open.
 */
export function parseIcsCalendar(text: string, options: IcsReadOptions = {}): IcsEvent[] {
  if (typeof text !== 'string' || text.includes('\u0000') || text.includes('\ufffd')) throw new Error(NOT_A_CALENDAR);
  const body = text.replace(/^\ufeff/, '');
  if (!/^BEGIN:VCALENDAR\s*$/i.test(body.split(/\r?\n/, 1)[0] ?? '')) throw new Error(NOT_A_CALENDAR);
  let calendar: ICAL.Component;
  try {
    const parsed = ICAL.parse(body);
    const first = Array.isArray(parsed) && Array.isArray(parsed[0]) ? parsed[0] : parsed;
    calendar = new ICAL.Component(first as unknown[]);
  } catch {
    throw new Error(NOT_A_CALENDAR);
  }
  if (calendar.name !== 'vcalendar') throw new Error(NOT_A_CALENDAR);

  const zones = new Map<string, ICAL.Timezone>();
  for (const vtimezone of calendar.getAllSubcomponents('vtimezone')) {
    const tzid = textOf(vtimezone, 'tzid');
    if (tzid) zones.set(tzid, new ICAL.Timezone({ component: vtimezone, tzid }));
  }
  const today = options.today && isCalendarDate(options.today) ? options.today : workspaceDay();
  const windowEnd = addMonths(today, REPEAT_WINDOW_MONTHS);

  const components = calendar.getAllSubcomponents('vevent');
  // A changed date of a repeating event (RECURRENCE-ID) belongs to its series.
  const changed = new Map<string, ICAL.Component[]>();
  for (const component of components) {
    if (!component.hasProperty('recurrence-id')) continue;
    const uid = textOf(component, 'uid').trim();
    changed.set(uid, [...(changed.get(uid) ?? []), component]);
  }

  const events: IcsEvent[] = [];
  for (const component of components) {
    const uid = textOf(component, 'uid').trim();
    if (!uid || component.hasProperty('recurrence-id')) continue;
    let event: ICAL.Event;
    let start: ICAL.Time;
    try {
      event = new ICAL.Event(component, { exceptions: changed.get(uid) ?? [], strictExceptions: true });
      start = event.startDate;
    } catch {
      continue;
    }
    // ical.js moves a day a month has not (31 February) into the next month: such a start is none.
    const written = component.getFirstProperty('dtstart')?.toJSON()[3];
    if (!start || typeof written !== 'string' || !isCalendarDate(written.slice(0, 10))) continue;
    const tzid = component.getFirstProperty('dtstart')?.getParameter('tzid');
    const zoneName = typeof tzid === 'string' ? tzid : null;
    const base = {
      summary: event.summary ?? '',
      description: event.description ?? '',
      deadlineType: categoryOf(component),
    };
    if (!event.isRecurring()) {
      const date = dayOf(start, zoneName, zones);
      if (!date) continue;
      events.push({ uid, ...base, date, lastDate: lastDayOf(date, start, safeEnd(event)) });
      continue;
    }
    const rule = component.getFirstPropertyValue('rrule');
    const frequency = (rule instanceof ICAL.Recur && FREQUENCIES[rule.freq]) || 'repeating';
    const series: IcsSeries = { uid, frequency };
    const dates = new Map<string, string>();
    const startFrom = addMonths(today, -1);
    const stopAfter = addMonths(windowEnd, 1);
    const take = (time: ICAL.Time) => {
      const details = event.getOccurrenceDetails(time);
      const date = dayOf(details.startDate, zoneName, zones);
      if (date && date >= today && date <= windowEnd && !dates.has(date))
        dates.set(date, details.item.summary ?? base.summary);
    };
    try {
      // Dates listed without a rule (RDATE) are added to the start, which is the first of them.
      if (!rule) take(start);
      const steps = event.iterator();
      for (let step = 0, next = steps.next(); next && step < MAX_REPEAT_STEPS; step += 1, next = steps.next()) {
        // The rule's own dates come in order; one moved by the calendar stays within a month of its own.
        const ruleDay = dayOfTime(next);
        if (ruleDay && ruleDay > stopAfter) break;
        if (ruleDay && ruleDay < startFrom) continue;
        take(next);
        if (dates.size >= MAX_REPEAT_DATES) break;
      }
    } catch {
      // A rule ical.js cannot follow adds the dates read before it.
    }
    for (const [date, summary] of [...dates].sort(([a], [b]) => (a < b ? -1 : 1)))
      events.push({ uid: `${uid}#${date}`, ...base, summary, date, lastDate: date, series });
  }
  return events;
}

function safeEnd(event: ICAL.Event): ICAL.Time | null {
  try {
    return event.component.hasProperty('dtend') ? event.endDate : null;
  } catch {
    return null;
  }
}

function categoryOf(component: ICAL.Component): string {
  const value = component.getFirstPropertyValue('categories');
  return typeof value === 'string' ? value.split(',')[0].trim().toLowerCase() : '';
}
