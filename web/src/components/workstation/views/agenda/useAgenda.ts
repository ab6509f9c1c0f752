// The agenda across matters, read from the host for a range of calendar days and read again
// when the day changes or a deadline of the active matter does.
import { useCallback, useEffect, useState } from 'react';

import { agendaItems, type AgendaItem } from '../../../../lib/agenda';
import { msUntilNextWorkspaceDay, workspaceDay } from '../../../../lib/dates';
import { useMatterCommands, useMatterProjection, useServicePorts } from '../../matter/MatterProvider';

export type AgendaState =
  | { status: 'loading'; items: AgendaItem[] }
  | { status: 'ready'; items: AgendaItem[] }
  | { status: 'failed'; items: AgendaItem[]; error: string };

/** Today in the workspace's time zone, read again when the workspace's next day begins. */
export function useWorkspaceToday(): string {
  const [today, setToday] = useState(() => workspaceDay());
  useEffect(() => {
    const timer = window.setTimeout(() => setToday(workspaceDay()), msUntilNextWorkspaceDay() + 50);
    return () => window.clearTimeout(timer);
  }, [today]);
  return today;
}

export function useAgenda(fromDate: string, toDate: string): AgendaState & { reload: () => void } {
  const { timeline } = useServicePorts();
  // A deadline added, changed or removed in the open matter, or a matter removed, shows here.
  const deadlines = useMatterProjection((state) => state.deadlines);
  const matterCount = useMatterProjection((state) => state.matters.length);
  const [state, setState] = useState<AgendaState>({ status: 'loading', items: [] });
  const [round, setRound] = useState(0);
  const reload = useCallback(() => setRound((n) => n + 1), []);
  useEffect(() => {
    let live = true;
    timeline
      .agenda(fromDate, toDate)
      .then((answer) => {
        if (live) setState({ status: 'ready', items: agendaItems(answer.items) });
      })
      .catch((error: unknown) => {
        if (!live) return;
        const message =
          error && typeof error === 'object' && 'message' in error
            ? String((error as { message: unknown }).message)
            : '';
        setState((held) => ({
          status: 'failed',
          items: held.items,
          error: message || 'The agenda could not be read.',
        }));
      });
    return () => {
      live = false;
    };
  }, [timeline, fromDate, toDate, deadlines, matterCount, round]);
  return { ...state, reload };
}

/** Opens the matter of a row on its calendar. */
export function useOpenOnCalendar(setCurrentView: (view: string) => void) {
  const commands = useMatterCommands();
  return (item: AgendaItem) => {
    commands.switchMatter(item.matterId);
    setCurrentView('calendar');
  };
}
