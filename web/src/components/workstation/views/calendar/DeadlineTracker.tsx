// The matter's hearings and deadlines: a list by days remaining coloured by urgency, add,
// inline edit and delete through the store's deadline commands, a month calendar, a copy of
// every deadline as text, and desktop notifications for deadlines due within three days, sent
// once each time the view opens.
import { unableTo } from '../../../../lib/plainWords';
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';

import { copyToClipboard, sendNotification } from '../../../../lib/desktopBridge';
import { msUntilNextWorkspaceDay, workspaceDay } from '../../../../lib/dates';
import {
  deadlineDateText,
  deadlineDaysLabel,
  deadlineNotifications,
  deadlinesText,
  deadlineUrgency,
  monthGrid,
  monthTitleText,
  sortDeadlines,
  storedDaysRemaining,
} from '../../../../lib/deadlines';
import { useActiveMatter, useMatterCommands, useNotifications } from '../../matter/MatterProvider';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import { Field, SelectField } from '../../ui/Field';
import CalendarFileActions from './CalendarFileActions';
import '../../../../styles/featurePanels.css';

type Deadline = Record<string, unknown> & { id?: unknown; label?: unknown; date?: unknown; type?: unknown };

const TYPES = [
  { value: 'hearing', label: 'Hearing' },
  { value: 'limitation', label: 'Limitation' },
  { value: 'filing', label: 'Filing' },
  { value: 'other', label: 'Other' },
] as const;

const WEEKDAYS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const typeLabel = (value: unknown) => TYPES.find((type) => type.value === value)?.label ?? (text(value) || 'Other');

/** Now, read again by a timer when the workspace's next day begins. */
function useToday(): Date {
  const [today, setToday] = useState(() => new Date());
  useEffect(() => {
    const timer = window.setTimeout(() => setToday(new Date()), msUntilNextWorkspaceDay(today) + 50);
    return () => window.clearTimeout(timer);
  }, [today]);
  return today;
}

function RequiredMark() {
  return (
    <span className="ws-required" aria-hidden="true">
      *
    </span>
  );
}

function MonthCalendar({ deadlines, today }: { deadlines: readonly Deadline[]; today: Date }) {
  const todayText = workspaceDay(today);
  const [month, setMonth] = useState(() => ({
    year: Number(todayText.slice(0, 4)),
    index: Number(todayText.slice(5, 7)) - 1,
  }));
  const byDate = useMemo(() => {
    const map = new Map<string, string[]>();
    for (const deadline of deadlines) {
      const date = text(deadline.date);
      if (!date) continue;
      map.set(date, [...(map.get(date) ?? []), text(deadline.label)]);
    }
    return map;
  }, [deadlines]);
  const cells = monthGrid(month.year, month.index);
  const move = (by: number) => {
    const index = month.index + by;
    setMonth({ year: month.year + Math.floor(index / 12), index: ((index % 12) + 12) % 12 });
  };
  const title = monthTitleText(month.year, month.index);
  return (
    <section className="qx-card ws-calendar" aria-label="Month calendar">
      <header className="ws-calendar__header">
        <Button size="sm" variant="ghost" aria-label="Previous month" onClick={() => move(-1)}>
          ◀
        </Button>
        <h3 className="ws-calendar__title" aria-live="polite">
          {title}
        </h3>
        <Button size="sm" variant="ghost" aria-label="Next month" onClick={() => move(1)}>
          ▶
        </Button>
      </header>
      <div className="ws-calendar__grid" role="grid" aria-label={title}>
        {WEEKDAYS.map((day) => (
          <span key={day} className="ws-calendar__weekday" role="columnheader">
            {day}
          </span>
        ))}
        {cells.map((cell, index) => {
          if (cell === null)
            return (
              <span key={`empty-${index}`} className="ws-calendar__cell ws-calendar__cell--empty" aria-hidden="true" />
            );
          const labels = byDate.get(cell);
          const mark = labels ? ' ws-calendar__cell--deadline' : cell === todayText ? ' ws-calendar__cell--today' : '';
          return (
            <span
              key={cell}
              role="gridcell"
              className={`ws-calendar__cell${mark}`}
              data-date={cell}
              title={labels ? labels.join(', ') : undefined}
              aria-current={cell === todayText ? 'date' : undefined}
            >
              {Number(cell.slice(8))}
            </span>
          );
        })}
      </div>
    </section>
  );
}

export default function DeadlineTracker(_props: ViewProps) {
  const matter = useActiveMatter();
  const { addDeadline, updateDeadline, removeDeadline } = useMatterCommands();
  const { showToast } = useNotifications();
  const today = useToday();
  const [adding, setAdding] = useState(false);
  const [showCalendar, setShowCalendar] = useState(false);
  const [draft, setDraft] = useState({ label: '', date: '', type: 'hearing' });
  const [editing, setEditing] = useState<{ position: number; label: string; date: string } | null>(null);

  const deadlines = useMemo(() => (matter?.deadlines ?? []) as Deadline[], [matter?.deadlines]);
  const rows = useMemo(() => sortDeadlines(deadlines, today), [deadlines, today]);

  // Once per opening, for the matter active when the view opened. The deadlines may arrive
  // after the view mounts, so the first non-empty list of that matter decides; once the
  // lawyer changes the list here, nothing more is sent.
  const alerts = useRef<{ matterId: string | null; done: boolean }>({ matterId: null, done: false });
  if (alerts.current.matterId === null && matter) alerts.current.matterId = matter.id;
  useEffect(() => {
    const state = alerts.current;
    if (state.done || !matter || matter.id !== state.matterId || deadlines.length === 0) return;
    state.done = true;
    const notes = deadlineNotifications(matter.name, deadlines, new Date());
    void (async () => {
      for (const note of notes) {
        try {
          await sendNotification(note.title, note.body);
        } catch {
          // a notification that cannot be shown is not worth an error
        }
      }
    })();
  }, [matter, deadlines]);

  const add = async (event: FormEvent) => {
    event.preventDefault();
    const label = draft.label.trim();
    if (!label || !draft.date) {
      showToast('Label and date required', 'error');
      return;
    }
    alerts.current.done = true;
    const answer = await addDeadline({
      label,
      date: draft.date,
      type: draft.type,
      daysRemaining: storedDaysRemaining(draft.date),
    });
    if (!answer.ok) {
      showToast(unableTo('add the deadline', answer.error), 'error');
      return;
    }
    setDraft({ label: '', date: '', type: 'hearing' });
    setAdding(false);
    showToast('Deadline added', 'success');
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!editing) return;
    const label = editing.label.trim();
    if (!label || !editing.date) {
      showToast('Label and date required', 'error');
      return;
    }
    const answer = await updateDeadline(editing.position, {
      label,
      date: editing.date,
      daysRemaining: storedDaysRemaining(editing.date),
    });
    if (!answer.ok) {
      showToast(unableTo('update the deadline', answer.error), 'error');
      return;
    }
    setEditing(null);
    showToast('Deadline updated', 'success');
  };

  const remove = async (position: number) => {
    alerts.current.done = true;
    if (editing?.position === position) setEditing(null);
    const answer = await removeDeadline(position);
    if (!answer.ok) showToast(unableTo('remove the deadline', answer.error), 'error');
    else showToast('Deadline removed', 'success');
  };

  const copyAll = async () => {
    if (rows.length === 0) {
      showToast('No deadlines to copy', 'error');
      return;
    }
    const copied = await copyToClipboard(deadlinesText(matter?.name, deadlines, new Date()));
    if (copied.ok) showToast('Deadlines copied!', 'success');
    else showToast(unableTo('copy the deadlines', copied.error ?? 'The clipboard is not available.'), 'error');
  };

  return (
    <div className="ws-feature-panel ws-deadlines">
      <div className="ws-feature-toolbar">
        <span className="ws-feature-toolbar__count">
          {rows.length} {rows.length === 1 ? 'deadline' : 'deadlines'}
        </span>
        <div className="ws-feature-toolbar__actions">
          <Button
            size="sm"
            variant="secondary"
            aria-pressed={showCalendar}
            onClick={() => setShowCalendar((shown) => !shown)}
          >
            {showCalendar ? 'List' : 'Calendar'}
          </Button>
          <Button size="sm" variant="secondary" onClick={() => void copyAll()}>
            Copy All
          </Button>
          <Button
            size="sm"
            variant={adding ? 'ghost' : 'primary'}
            aria-expanded={adding}
            disabled={!matter}
            onClick={() => setAdding((open) => !open)}
          >
            {adding ? 'Cancel' : '+ Add Deadline'}
          </Button>
        </div>
      </div>

      <div className="ws-feature-toolbar__actions ws-ics-actions">
        <CalendarFileActions deadlines={deadlines} />
      </div>

      {adding && (
        <form className="ws-feature-form qx-card" aria-label="Add deadline" onSubmit={add} noValidate>
          <h3 className="ws-feature-form__title">Add deadline</h3>
          <div className="ws-form-row">
            <Field
              id="ws-deadline-label"
              label={
                <>
                  DESCRIPTION <RequiredMark />
                </>
              }
              className="ws-form-row__wide"
            >
              {(control) => (
                <input
                  {...control}
                  className="qx-input"
                  required
                  autoFocus
                  placeholder="e.g. Next hearing date, Limitation for appeal"
                  value={draft.label}
                  onChange={(event) => setDraft({ ...draft, label: event.target.value })}
                />
              )}
            </Field>
            <Field
              id="ws-deadline-date"
              label={
                <>
                  DATE <RequiredMark />
                </>
              }
            >
              {(control) => (
                <input
                  {...control}
                  className="qx-input"
                  type="date"
                  required
                  value={draft.date}
                  onChange={(event) => setDraft({ ...draft, date: event.target.value })}
                />
              )}
            </Field>
            <SelectField
              id="ws-deadline-type"
              label="TYPE"
              value={draft.type}
              onChange={(type) => setDraft({ ...draft, type })}
              choices={TYPES}
            />
          </div>
          <div className="ws-feature-form__actions">
            <Button type="submit" variant="primary" size="sm">
              Add Deadline
            </Button>
          </div>
        </form>
      )}

      {showCalendar && <MonthCalendar deadlines={deadlines} today={today} />}

      {rows.length === 0 ? (
        <div className="ws-empty-box">
          <h3 className="ws-empty-box__title">No hearings or deadlines scheduled</h3>
          <p className="ws-empty-box__text">
            Add case hearing dates, statute limitations, and filing deadlines to keep track of case timelines.
          </p>
          <Button size="sm" onClick={() => setAdding(true)} disabled={!matter}>
            Add deadline
          </Button>
        </div>
      ) : (
        <ol className="ws-feature-list" aria-label="Deadlines">
          {rows.map(({ deadline, position, days }) => {
            const urgency = deadlineUrgency(days);
            const key = text(deadline.id) || `deadline-${position}`;
            if (editing?.position === position) {
              return (
                <li key={key}>
                  <form className="ws-feature-form qx-card" aria-label="Edit deadline" onSubmit={save} noValidate>
                    <div className="ws-form-row ws-form-row--two">
                      <Field
                        id={`ws-deadline-edit-label-${position}`}
                        label="DESCRIPTION"
                        className="ws-form-row__wide"
                      >
                        {(control) => (
                          <input
                            {...control}
                            className="qx-input"
                            autoFocus
                            value={editing.label}
                            onChange={(event) => setEditing({ ...editing, label: event.target.value })}
                          />
                        )}
                      </Field>
                      <Field id={`ws-deadline-edit-date-${position}`} label="DATE">
                        {(control) => (
                          <input
                            {...control}
                            className="qx-input"
                            type="date"
                            value={editing.date}
                            onChange={(event) => setEditing({ ...editing, date: event.target.value })}
                          />
                        )}
                      </Field>
                    </div>
                    <div className="ws-feature-form__actions">
                      <Button size="sm" variant="ghost" onClick={() => setEditing(null)}>
                        Cancel
                      </Button>
                      <Button type="submit" size="sm" variant="primary">
                        Save
                      </Button>
                    </div>
                  </form>
                </li>
              );
            }
            return (
              <li key={key} className={`qx-card ws-deadline ws-deadline--${urgency}`} data-urgency={urgency}>
                <span className="ws-deadline__days">{deadlineDaysLabel(days)}</span>
                <span className="ws-deadline__body">
                  <span className="ws-deadline__label">{text(deadline.label)}</span>
                  <span className="ws-deadline__date">{deadlineDateText(deadline.date)}</span>
                </span>
                <span className="qx-badge ws-deadline__type">{typeLabel(deadline.type)}</span>
                <span className="ws-deadline__actions">
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => setEditing({ position, label: text(deadline.label), date: text(deadline.date) })}
                  >
                    Edit
                  </Button>
                  <Button size="sm" variant="ghost" onClick={() => void remove(position)}>
                    Delete
                  </Button>
                </span>
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
