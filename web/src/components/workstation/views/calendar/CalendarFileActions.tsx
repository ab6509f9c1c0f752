// "Export to calendar (.ics)" and "Import calendar (.ics)" of the open matter. An import shows
// the events it would add (a repeating one once, with how many of its dates), and how many the
// matter has already, before it adds anything.
import { unableTo } from '../../../../lib/plainWords';
import { useRef, useState, type ChangeEvent } from 'react';

import { AGENDA_MAX_DAYS, DEADLINE_TYPE_LABELS } from '../../../../lib/agenda';
import { addDays, formatDisplayDate } from '../../../../lib/dates';
import {
  deadlineIdOfUid,
  planIcsImport,
  planLines,
  repeatsText,
  type ImportPlan,
  type IcsEvent,
} from '../../../../lib/icsCalendar';
import { useActiveMatter, useMatterCommands, useNotifications, useServicePorts } from '../../matter/MatterProvider';
import { Button } from '../../ui/Button';
import { calendarFileName, exportCalendarFile, readCalendarFile } from './calendarFiles';

type Deadline = Record<string, unknown>;
const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** Deadline identifiers of our own events that another matter already holds. */
async function idsHeldElsewhere(
  events: readonly IcsEvent[],
  matterId: string,
  agenda: (fromDate: string, toDate: string) => Promise<{ items?: unknown[] }>,
): Promise<Set<string>> {
  const dates = [...new Set(events.filter((event) => deadlineIdOfUid(event.uid)).map((event) => event.date))].sort();
  const held = new Set<string>();
  let covered = '';
  for (const date of dates) {
    if (covered && date <= covered) continue;
    covered = addDays(date, AGENDA_MAX_DAYS - 1);
    const answer = await agenda(date, covered);
    for (const raw of answer.items ?? []) {
      const item = (raw ?? {}) as Record<string, unknown>;
      if (item.matterId !== matterId && typeof item.id === 'string') held.add(item.id);
    }
  }
  return held;
}

export default function CalendarFileActions({ deadlines }: { deadlines: readonly Deadline[] }) {
  const matter = useActiveMatter();
  const { addDeadline } = useMatterCommands();
  const { timeline } = useServicePorts();
  const { showToast } = useNotifications();
  const picker = useRef<HTMLInputElement>(null);
  const [plan, setPlan] = useState<(ImportPlan & { fileName: string }) | null>(null);
  const [busy, setBusy] = useState(false);

  const exportMatter = async () => {
    if (!matter) return;
    const record = matter as unknown as Record<string, unknown>;
    const done = await exportCalendarFile(
      deadlines.map((deadline) => ({
        id: text(deadline.id),
        label: text(deadline.label),
        date: text(deadline.date),
        deadlineType: text(deadline.type),
        matterName: matter.name,
        court: text(record.court),
        caseNumber: text(record.caseNumber),
      })),
      calendarFileName(matter.name),
    );
    if (!done.ok) showToast(done.error, 'error');
    else if (done.saved) showToast('Deadlines exported to the calendar file', 'success');
  };

  const picked = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file || !matter) return;
    setBusy(true);
    try {
      const events = await readCalendarFile(file);
      const existing = new Set(deadlines.map((deadline) => text(deadline.id)));
      const elsewhere = await idsHeldElsewhere(events, matter.id, (from, to) => timeline.agenda(from, to));
      setPlan({ ...planIcsImport(events, matter.id, existing, matter.name, elsewhere), fileName: file.name });
    } catch (error) {
      showToast(unableTo('read the calendar file', error), 'error');
    } finally {
      setBusy(false);
    }
  };

  const confirm = async () => {
    if (!plan) return;
    setBusy(true);
    let added = 0;
    let failed = '';
    for (const entry of plan.add) {
      const answer = await addDeadline({
        id: entry.id,
        label: entry.label,
        date: entry.event.date,
        type: entry.deadlineType,
      });
      if (answer.ok) added += 1;
      else if (!failed) failed = answer.error || 'a deadline could not be added';
    }
    setBusy(false);
    setPlan(null);
    if (failed) showToast(`Added ${added} of ${plan.add.length} events; ${failed}`, 'error');
    else showToast(`Added ${added} ${added === 1 ? 'event' : 'events'} from the calendar file`, 'success');
  };

  return (
    <>
      <Button
        size="sm"
        variant="secondary"
        disabled={!matter || deadlines.length === 0}
        onClick={() => void exportMatter()}
      >
        Export to calendar (.ics)
      </Button>
      <Button size="sm" variant="secondary" disabled={!matter || busy} onClick={() => picker.current?.click()}>
        Import calendar (.ics)
      </Button>
      <input
        ref={picker}
        type="file"
        accept=".ics,text/calendar"
        hidden
        aria-label="Calendar file to import"
        data-testid="ics-import-input"
        onChange={(event) => void picked(event)}
      />
      {plan && (
        <section
          className="qx-card ws-feature-form ws-ics-preview"
          style={{ flexBasis: '100%' }}
          aria-label="Calendar import preview"
        >
          <h3 className="ws-feature-form__title">
            Import from {plan.fileName} into {matter?.name ?? 'this matter'}
          </h3>
          {plan.add.length === 0 ? (
            <p>Every event in this file is already in this matter. Nothing will be added.</p>
          ) : (
            <>
              <p>
                {plan.add.length} {plan.add.length === 1 ? 'event' : 'events'} will be added
                {plan.known.length > 0 ? `; ${plan.known.length} already in this matter will be skipped` : ''}.
              </p>
              <ul className="ws-ics-preview__list">
                {planLines(plan.add).map(({ first, dates }) => (
                  <li key={first.id}>
                    {first.event.series
                      ? `${first.label} (${DEADLINE_TYPE_LABELS[first.deadlineType]}) — ${repeatsText(first.event.series.frequency, dates.length)}, ${formatDisplayDate(first.event.date)} to ${formatDisplayDate(dates[dates.length - 1].event.date)}`
                      : `${formatDisplayDate(first.event.date)} — ${first.label} (${DEADLINE_TYPE_LABELS[first.deadlineType]})`}
                  </li>
                ))}
              </ul>
            </>
          )}
          <div className="ws-feature-form__actions">
            <Button size="sm" variant="ghost" onClick={() => setPlan(null)} disabled={busy}>
              Cancel
            </Button>
            {plan.add.length > 0 && (
              <Button size="sm" variant="primary" onClick={() => void confirm()} disabled={busy}>
                Add {plan.add.length} {plan.add.length === 1 ? 'event' : 'events'}
              </Button>
            )}
          </div>
        </section>
      )}
    </>
  );
}
