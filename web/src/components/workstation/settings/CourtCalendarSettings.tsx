// The workspace's time zone (the one clock of every calendar day the workstation records or
// shows) and the court's closed days (its vacations, holidays and, when it sits on none,
// Sundays), which the limitation count carries a last day past. The lawyer keeps the closed
// days here, by hand or from the court's calendar file.
import { useCallback, useRef, useState, type ChangeEvent } from 'react';

import {
  DEFAULT_WORKSPACE_TIME_ZONE,
  formatDisplayDate,
  isTimeZoneName,
  TIME_ZONE_SETTING_KEY,
} from '../../../lib/dates';
import {
  closedPeriodsOfCalendar,
  COURT_CLOSED_DAYS_SETTING_KEY,
  courtClosedDaysOf,
  courtClosedDaysText,
  readClosedPeriod,
  withClosedPeriods,
  type CourtClosedDays,
} from '../../../lib/limitation';
import { countOf, unableTo } from '../../../lib/plainWords';
import { MAX_SETTING_VALUE_LENGTH } from '../../../lib/repository/settingsGraph';
import { Button } from '../ui/Button';
import { Field } from '../ui/Field';
import { useSettingField, type SaveSetting } from './useSettingField';

export const TIME_ZONE_PROBLEM = 'Enter a time zone by its name, as Asia/Kolkata or Europe/London.';
export const CLOSED_DAYS_TOO_LONG =
  'The list of closed days is too long to keep; remove the periods of past years first.';
/** A court's calendar file is small; anything larger is not one the lawyer meant to pick. */
const MAX_CALENDAR_BYTES = 5 * 1024 * 1024;

type Message = (message: string, type: 'success' | 'error' | 'info') => void;

export default function CourtCalendarSettings({
  timeZone,
  closedDays,
  save,
  idBase,
  onMessage,
}: {
  timeZone: string | undefined;
  closedDays: string | undefined;
  save: SaveSetting;
  idBase: string;
  onMessage: Message;
}) {
  const saveZone = useCallback<SaveSetting>(
    async (key, text) =>
      isTimeZoneName(text.trim()) ? save(key, text.trim()) : { ok: false, error: TIME_ZONE_PROBLEM },
    [save],
  );
  const zone = useSettingField(TIME_ZONE_SETTING_KEY, timeZone || DEFAULT_WORKSPACE_TIME_ZONE, saveZone);
  const zoneProblem = isTimeZoneName(zone.text.trim()) ? null : TIME_ZONE_PROBLEM;

  const days = courtClosedDaysOf(closedDays);
  const [draft, setDraft] = useState({ from: '', to: '', label: '' });
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  const store = async (next: CourtClosedDays): Promise<boolean> => {
    const text = courtClosedDaysText(next);
    if (text.length > MAX_SETTING_VALUE_LENGTH) {
      setProblem(CLOSED_DAYS_TOO_LONG);
      return false;
    }
    setBusy(true);
    try {
      const answer = await save(COURT_CLOSED_DAYS_SETTING_KEY, text);
      if (answer.ok) setProblem(null);
      return answer.ok;
    } finally {
      setBusy(false);
    }
  };

  const add = async () => {
    const read = readClosedPeriod(draft.from, draft.to, draft.label);
    if ('error' in read) return setProblem(read.error);
    if (await store(withClosedPeriods(days, [read.period]))) setDraft({ from: '', to: '', label: '' });
  };

  const picked = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    try {
      if (file.size > MAX_CALENDAR_BYTES) throw new Error('This file is too large to be a calendar (.ics) file.');
      const text = await file.text();
      const { parseIcsCalendar } = await import('../../../lib/icsReader');
      const { periods, tooLong } = closedPeriodsOfCalendar(parseIcsCalendar(text));
      const next = withClosedPeriods(days, periods);
      const added = next.periods.length - days.periods.length;
      if (added > 0 && !(await store(next))) return;
      const skipped =
        tooLong > 0 ? ` ${countOf(tooLong, 'event', 'events')} longer than a court closes were left out.` : '';
      onMessage(
        `Added ${countOf(added, 'closed period', 'closed periods')} from ${file.name}.${skipped}`,
        added > 0 ? 'success' : 'info',
      );
    } catch (error) {
      onMessage(unableTo('read the calendar file', error), 'error');
    }
  };

  return (
    <section className="qx-card ws-settings__card" aria-label="Dates and the court calendar">
      <h3 className="ws-settings__strong">Dates and the court calendar</h3>
      <Field
        id={`${idBase}-time-zone`}
        label="Time zone of the workspace"
        hint="Today, billing and invoice dates, the agenda and reminders are days of this zone."
        error={zoneProblem}
      >
        {(control) => (
          <input
            {...control}
            className="qx-input"
            value={zone.text}
            onChange={(event) => zone.setText(event.target.value)}
            onBlur={zone.onBlur}
          />
        )}
      </Field>
      <label className="ws-settings__radio">
        <input
          type="checkbox"
          checked={days.sundays}
          disabled={busy}
          onChange={(event) => void store({ ...days, sundays: event.target.checked })}
        />
        The court does not sit on Sundays
      </label>
      <p className="ws-settings__muted">
        Closed days: a limitation period that ends on one ends on the next day the court sits.
      </p>
      {days.periods.length === 0 ? (
        <p className="ws-settings__muted">No vacations or holidays entered.</p>
      ) : (
        <ul className="ws-settings__closed-days" aria-label="Court closed days">
          {days.periods.map((period, index) => (
            <li key={`${period.from}/${period.to}`}>
              {period.from === period.to
                ? formatDisplayDate(period.from)
                : `${formatDisplayDate(period.from)} to ${formatDisplayDate(period.to)}`}
              {period.label ? ` — ${period.label}` : ''}{' '}
              <Button
                size="sm"
                variant="ghost"
                disabled={busy}
                aria-label={`Remove ${period.label || formatDisplayDate(period.from)}`}
                onClick={() => void store({ ...days, periods: days.periods.filter((_, at) => at !== index) })}
              >
                Remove
              </Button>
            </li>
          ))}
        </ul>
      )}
      <div className="ws-settings__closed-form">
        <Field id={`${idBase}-closed-from`} label="First closed day">
          {(control) => (
            <input
              {...control}
              className="qx-input"
              type="date"
              value={draft.from}
              onChange={(event) => setDraft({ ...draft, from: event.target.value })}
            />
          )}
        </Field>
        <Field id={`${idBase}-closed-to`} label="Last closed day (if more than one)">
          {(control) => (
            <input
              {...control}
              className="qx-input"
              type="date"
              value={draft.to}
              onChange={(event) => setDraft({ ...draft, to: event.target.value })}
            />
          )}
        </Field>
        <Field id={`${idBase}-closed-label`} label="What it is">
          {(control) => (
            <input
              {...control}
              className="qx-input"
              placeholder="Summer vacation"
              value={draft.label}
              onChange={(event) => setDraft({ ...draft, label: event.target.value })}
            />
          )}
        </Field>
      </div>
      {problem && (
        <p className="ws-settings__muted" role="alert">
          {problem}
        </p>
      )}
      <div className="ws-settings__closed-actions">
        <Button size="sm" disabled={busy} onClick={() => void add()}>
          Add closed days
        </Button>
        <Button size="sm" variant="secondary" disabled={busy} onClick={() => picker.current?.click()}>
          Import from a calendar file (.ics)
        </Button>
        <input
          ref={picker}
          type="file"
          accept=".ics,text/calendar"
          hidden
          aria-label="Court calendar file to import"
          onChange={(event) => void picked(event)}
        />
      </div>
    </section>
  );
}
