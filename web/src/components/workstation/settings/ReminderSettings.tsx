// The settings of deadline reminders (kept in the workspace as "deadlineReminders", read by the
// host at each reminder pass) and the switch that starts the application with the session.
import { useEffect, useState } from 'react';

import { getLoginAutostart, setLoginAutostart } from '../../../lib/desktopBridge';
import { Button } from '../ui/Button';
import type { SaveSetting } from './useSettingField';

export const REMINDER_SETTING_KEY = 'deadlineReminders';
export const DEFAULT_HEARING_LEAD_DAYS = '7, 1, 0';
export const DEFAULT_LIMITATION_LEAD_DAYS = '30, 7, 1';

export interface ReminderChoice {
  enabled: boolean;
  hearingLeadDays: string;
  limitationLeadDays: string;
}

export function reminderChoice(stored: string | undefined): ReminderChoice {
  const choice = {
    enabled: true,
    hearingLeadDays: DEFAULT_HEARING_LEAD_DAYS,
    limitationLeadDays: DEFAULT_LIMITATION_LEAD_DAYS,
  };
  try {
    const value = JSON.parse(stored ?? '') as Record<string, unknown>;
    if (typeof value.enabled === 'boolean') choice.enabled = value.enabled;
    if (typeof value.hearingLeadDays === 'string') choice.hearingLeadDays = value.hearingLeadDays;
    if (typeof value.limitationLeadDays === 'string') choice.limitationLeadDays = value.limitationLeadDays;
  } catch {
    // nothing stored yet: the defaults
  }
  return choice;
}

/** "7, 1, 0" as the host reads it, or the words of what is wrong with it. */
export function leadDaysProblem(text: string): string | null {
  const parts = text.split(',').map((part) => part.trim());
  if (parts.some((part) => !/^\d{1,3}$/.test(part) || Number(part) > 366))
    return 'Write whole days from 0 to 366, separated by commas (0 is the morning of the day).';
  if (new Set(parts).size !== parts.length) return 'Give each number of days once.';
  if (parts.length > 8) return 'Give at most eight reminders.';
  return null;
}

export default function ReminderSettings({
  stored,
  save,
  idBase,
}: {
  stored: string | undefined;
  save: SaveSetting;
  idBase: string;
}) {
  const current = reminderChoice(stored);
  const [draft, setDraft] = useState(current);
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [autostartError, setAutostartError] = useState('');
  useEffect(() => setDraft(reminderChoice(stored)), [stored]);
  useEffect(() => {
    let live = true;
    void getLoginAutostart().then((answer) => {
      if (!live) return;
      if (answer.ok) setAutostart(answer.data ?? false);
      else setAutostartError(answer.error ?? 'Not available');
    });
    return () => {
      live = false;
    };
  }, []);

  const hearingProblem = leadDaysProblem(draft.hearingLeadDays);
  const limitationProblem = leadDaysProblem(draft.limitationLeadDays);
  const changed =
    draft.enabled !== current.enabled ||
    draft.hearingLeadDays !== current.hearingLeadDays ||
    draft.limitationLeadDays !== current.limitationLeadDays;

  const toggleAutostart = async (enabled: boolean) => {
    const answer = await setLoginAutostart(enabled);
    if (answer.ok) {
      setAutostart(enabled);
      setAutostartError('');
    } else setAutostartError(answer.error ?? 'The change could not be made.');
  };

  return (
    <section className="qx-card ws-settings__card" aria-label="Deadline reminders">
      <h3 className="ws-settings__strong">Deadline reminders</h3>
      <label className="ws-settings__radio">
        <input
          type="checkbox"
          checked={draft.enabled}
          onChange={(event) => setDraft({ ...draft, enabled: event.target.checked })}
        />
        Remind me of hearings, filings and limitation dates of every matter
      </label>
      <label htmlFor={`${idBase}-hearing-leads`} className="ws-settings__muted">
        Hearings and filings: days before
      </label>
      <input
        id={`${idBase}-hearing-leads`}
        className="qx-input"
        value={draft.hearingLeadDays}
        disabled={!draft.enabled}
        aria-invalid={hearingProblem ? true : undefined}
        onChange={(event) => setDraft({ ...draft, hearingLeadDays: event.target.value })}
      />
      {hearingProblem && (
        <p className="ws-settings__muted" role="alert">
          {hearingProblem}
        </p>
      )}
      <label htmlFor={`${idBase}-limitation-leads`} className="ws-settings__muted">
        Limitation dates: days before
      </label>
      <input
        id={`${idBase}-limitation-leads`}
        className="qx-input"
        value={draft.limitationLeadDays}
        disabled={!draft.enabled}
        aria-invalid={limitationProblem ? true : undefined}
        onChange={(event) => setDraft({ ...draft, limitationLeadDays: event.target.value })}
      />
      {limitationProblem && (
        <p className="ws-settings__muted" role="alert">
          {limitationProblem}
        </p>
      )}
      <Button
        size="sm"
        disabled={!changed || Boolean(hearingProblem || limitationProblem)}
        onClick={() => void save(REMINDER_SETTING_KEY, JSON.stringify(draft))}
      >
        Save reminder settings
      </Button>
      <label className="ws-settings__radio">
        <input
          type="checkbox"
          checked={autostart === true}
          disabled={autostart === null}
          onChange={(event) => void toggleAutostart(event.target.checked)}
        />
        Start Pelmiran when I log in (in the tray)
      </label>
      {autostartError && <p className="ws-settings__muted">Starting with the session: {autostartError}</p>}
    </section>
  );
}
