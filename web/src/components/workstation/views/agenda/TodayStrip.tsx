// The overview's line of what is due today across every matter; a chip opens that matter's
// calendar, "Agenda" the whole list.
import { DEADLINE_TYPE_LABELS } from '../../../../lib/agenda';
import { Button } from '../../ui/Button';
import { useAgenda, useOpenOnCalendar, useWorkspaceToday } from './useAgenda';
import './agenda.css';

export default function TodayStrip({
  setCurrentView,
  hasEntry,
}: {
  setCurrentView: (view: string) => void;
  hasEntry: (id: string) => boolean;
}) {
  const today = useWorkspaceToday();
  const agenda = useAgenda(today, today);
  const open = useOpenOnCalendar(setCurrentView);
  if (agenda.status === 'loading') return null;
  const items = agenda.items;
  return (
    <section className="qx-card ws-today-strip" aria-label="Due today across all matters">
      <h3 className="ws-today-strip__title">
        {agenda.status === 'failed'
          ? "Today's deadlines could not be read"
          : items.length === 0
            ? 'Nothing due today in any matter'
            : `Due today: ${items.length} ${items.length === 1 ? 'deadline' : 'deadlines'}`}
      </h3>
      {items.length > 0 && (
        <ul className="ws-today-strip__list">
          {items.map((item) => (
            <li key={item.id} className="ws-today-strip__item">
              <button type="button" onClick={() => open(item)}>
                {DEADLINE_TYPE_LABELS[item.deadlineType] ?? 'Other'}: {item.label} — {item.matterName}
              </button>
            </li>
          ))}
        </ul>
      )}
      {hasEntry('agenda') && (
        <Button size="sm" variant="ghost" onClick={() => setCurrentView('agenda')}>
          Agenda
        </Button>
      )}
    </section>
  );
}
