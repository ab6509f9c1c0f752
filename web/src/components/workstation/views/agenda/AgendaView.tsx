// Every matter's hearings and deadlines in one list: overdue, today, tomorrow and the next seven
// days. A row opens its matter's calendar; the whole coming year can be exported as a calendar
// file.
import { countOf } from '../../../../lib/plainWords';
import { useState } from 'react';

import {
  AGENDA_MAX_DAYS,
  DEADLINE_TYPE_LABELS,
  agendaGroups,
  agendaItems,
  agendaRange,
  type AgendaItem,
} from '../../../../lib/agenda';
import { addDays, formatDisplayDate } from '../../../../lib/dates';
import { useMatterProjection, useNotifications, useServicePorts } from '../../matter/MatterProvider';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import { exportCalendarFile } from '../calendar/calendarFiles';
import { useAgenda, useOpenOnCalendar, useWorkspaceToday } from './useAgenda';
import '../../../../styles/featurePanels.css';
import './agenda.css';

export function AgendaRow({ item, onOpen }: { item: AgendaItem; onOpen: (item: AgendaItem) => void }) {
  return (
    <li className="ws-agenda__row">
      <button
        type="button"
        className="ws-agenda__open"
        onClick={() => onOpen(item)}
        aria-label={`${item.label}, ${item.matterName}, ${formatDisplayDate(item.date)}. Open the matter's calendar`}
      >
        <span className="ws-agenda__date">{formatDisplayDate(item.date)}</span>
        <span className="ws-agenda__label">{item.label || 'Untitled deadline'}</span>
        <span className="ws-agenda__matter">{item.matterName || 'Untitled matter'}</span>
        <span className="qx-badge ws-agenda__type">{DEADLINE_TYPE_LABELS[item.deadlineType] ?? 'Other'}</span>
      </button>
    </li>
  );
}

export default function AgendaView({ setCurrentView }: ViewProps) {
  const today = useWorkspaceToday();
  const { fromDate, toDate } = agendaRange(today);
  const agenda = useAgenda(fromDate, toDate);
  const open = useOpenOnCalendar(setCurrentView);
  const { timeline } = useServicePorts();
  const matters = useMatterProjection((state) => state.matters);
  const { showToast } = useNotifications();
  const [exporting, setExporting] = useState(false);
  const groups = agendaGroups(agenda.items, today);
  const empty = groups.every((group) => group.items.length === 0);

  const exportAll = async () => {
    setExporting(true);
    try {
      const answer = await timeline.agenda(today, addDays(today, AGENDA_MAX_DAYS - 1));
      const byId = new Map(matters.map((matter) => [matter.id, matter]));
      const deadlines = agendaItems(answer.items).map((item) => ({
        id: item.id,
        label: item.label,
        date: item.date,
        deadlineType: item.deadlineType,
        matterName: item.matterName,
        court: byId.get(item.matterId)?.court,
        caseNumber: byId.get(item.matterId)?.caseNumber,
      }));
      const done = await exportCalendarFile(deadlines, 'all-matters-deadlines.ics');
      if (!done.ok) showToast(done.error, 'error');
      else if (done.saved)
        showToast(`Exported ${countOf(deadlines.length, 'deadline')} to the calendar file`, 'success');
    } catch {
      showToast('The deadlines could not be read for the calendar file.', 'error');
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="ws-feature-panel ws-agenda">
      <div className="ws-feature-toolbar">
        <span className="ws-feature-toolbar__count">Agenda across all matters</span>
        <div className="ws-feature-toolbar__actions">
          <Button size="sm" variant="secondary" onClick={() => void exportAll()} disabled={exporting}>
            {exporting ? 'Exporting…' : 'Export all matters (.ics)'}
          </Button>
        </div>
      </div>
      {agenda.status === 'failed' && (
        <p className="ws-agenda__error" role="alert">
          The agenda could not be read: {agenda.error}{' '}
          <Button size="sm" variant="ghost" onClick={agenda.reload}>
            Try again
          </Button>
        </p>
      )}
      {agenda.status === 'loading' && <p className="ws-agenda__status">Loading the agenda…</p>}
      {agenda.status === 'ready' && empty && (
        <div className="ws-empty-box">
          <h3 className="ws-empty-box__title">Nothing due in the next 7 days</h3>
          <p className="ws-empty-box__text">
            No matter has a hearing or deadline from today to {formatDisplayDate(toDate)}, and none is overdue.
          </p>
        </div>
      )}
      {groups
        .filter((group) => group.items.length > 0)
        .map((group) => (
          <section
            key={group.id}
            className={`ws-agenda__group ws-agenda__group--${group.id}`}
            aria-labelledby={`ws-agenda-${group.id}`}
          >
            <h3 id={`ws-agenda-${group.id}`} className="ws-agenda__title">
              {group.title} <span className="ws-agenda__count">({group.items.length})</span>
            </h3>
            <ol className="ws-agenda__list" aria-label={group.title}>
              {group.items.map((item) => (
                <AgendaRow key={item.id} item={item} onOpen={open} />
              ))}
            </ol>
          </section>
        ))}
    </div>
  );
}
