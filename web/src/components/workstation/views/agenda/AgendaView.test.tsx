import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { fireEvent, screen, waitFor, within } from '@testing-library/react';

import { addDays, formatDisplayDate, workspaceDay } from '../../../../lib/dates';
import { removeHost } from '../../../../test/host';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { renderView, sentOf, toastText } from '../../../../test/viewKit';
import DeadlineTracker from '../calendar/DeadlineTracker';
import AgendaView from './AgendaView';

vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;
const today = workspaceDay();
const day = (offset: number) => addDays(today, offset);
const fixture = (name: string) => readFileSync(join(__dirname, '..', '..', '..', '..', 'lib', '__fixtures__', name));

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' }, 2);
  repo.addMatter({ id: 'matter-apte', name: 'Apte v. Apte' }, 1);
  repo
    .list('matter-rao', 'deadlines')
    .push(
      { id: 'd-today', label: 'Bail hearing', date: day(0), type: 'hearing' },
      { id: 'd-late', label: 'Written statement', date: day(-2), type: 'filing' },
    );
  repo
    .list('matter-apte', 'deadlines')
    .push(
      { id: 'd-today-2', label: 'Mediation report', date: day(0), type: 'other' },
      { id: 'd-week', label: 'Limitation for appeal', date: day(5), type: 'limitation' },
      { id: 'd-far', label: 'Final arguments', date: day(40), type: 'hearing' },
    );
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('the agenda across matters', { timeout: 20_000 }, () => {
  it('groups every matter by day, in date then matter order, and opens a row on its calendar', async () => {
    const { props } = renderView(AgendaView);
    const todayList = await screen.findByRole('list', { name: 'Today' });
    expect(
      within(todayList)
        .getAllByRole('button')
        .map((row) => row.textContent),
    ).toEqual([expect.stringContaining('Mediation report'), expect.stringContaining('Bail hearing')]);
    expect(within(screen.getByRole('list', { name: 'Overdue' })).getByRole('button').textContent).toContain(
      'Written statement',
    );
    expect(within(screen.getByRole('list', { name: 'Next 7 days' })).getByRole('button').textContent).toContain(
      'Apte v. Apte',
    );
    expect(screen.queryByText('Final arguments')).toBeNull();
    expect(screen.queryByRole('list', { name: 'Tomorrow' })).toBeNull();

    fireEvent.click(within(todayList).getAllByRole('button')[1]);
    expect(props.setCurrentView).toHaveBeenCalledWith('calendar');
  });
});

describe('calendar files in the deadline tracker', { timeout: 20_000 }, () => {
  const pick = (name: string, bytes: Buffer) => {
    const input = screen.getByTestId('ics-import-input') as HTMLInputElement;
    const file = new File([new Uint8Array(bytes)], name, { type: 'text/calendar' });
    fireEvent.change(input, { target: { files: [file] } });
  };

  it('refuses a PNG named .ics with a clear message and adds nothing', async () => {
    renderView(DeadlineTracker);
    await screen.findAllByText('Bail hearing');
    pick('photo.ics', fixture('not-a-calendar.ics'));
    await waitFor(() =>
      expect(toastText()).toBe('error: Unable to read the calendar file: this file is not a calendar (.ics) file.'),
    );
    expect(screen.queryByRole('region', { name: 'Calendar import preview' })).toBeNull();
    expect(sentOf(repo, 'deadlineAdd')).toEqual([]);
  });

  it('shows what a Google Calendar file adds, then adds it; the same file again adds nothing', async () => {
    renderView(DeadlineTracker);
    await screen.findAllByText('Bail hearing');
    pick('court.ics', fixture('google-calendar.ics'));
    const preview = await screen.findByRole('region', { name: 'Calendar import preview' });
    expect(within(preview).getByText(/2 events will be added/)).toBeTruthy();
    expect(within(preview).getByText(/15 Apr 2026 — Hearing — Deshpande v. MSEDCL \(Hearing\)/)).toBeTruthy();
    fireEvent.click(within(preview).getByRole('button', { name: 'Add 2 events' }));
    await waitFor(() => expect(sentOf(repo, 'deadlineAdd')).toHaveLength(2));
    await waitFor(() => expect(toastText()).toBe('success: Added 2 events from the calendar file'));

    pick('court.ics', fixture('google-calendar.ics'));
    const again = await screen.findByRole('region', { name: 'Calendar import preview' });
    expect(
      within(again).getByText('Every event in this file is already in this matter. Nothing will be added.'),
    ).toBeTruthy();
    expect(within(again).queryByRole('button', { name: /^Add/ })).toBeNull();
  });

  it('shows a repeating event once with how many of its dates it adds, then adds each', async () => {
    renderView(DeadlineTracker);
    await screen.findAllByText('Bail hearing');
    const compact = (offset: number) => day(offset).replace(/-/g, '');
    const text = [
      'BEGIN:VCALENDAR',
      'VERSION:2.0',
      'BEGIN:VEVENT',
      'UID:mention@court.example',
      `DTSTART;VALUE=DATE:${compact(1)}`,
      'RRULE:FREQ=WEEKLY;COUNT=5',
      'SUMMARY:Hearing for mention',
      'END:VEVENT',
      'END:VCALENDAR',
      '',
    ].join('\r\n');
    pick('mention.ics', Buffer.from(text));
    const preview = await screen.findByRole('region', { name: 'Calendar import preview' });
    expect(within(preview).getByRole('listitem').textContent).toBe(
      `Hearing for mention (Hearing) — repeats weekly: 5 dates will be added, ${formatDisplayDate(day(1))} to ${formatDisplayDate(day(29))}`,
    );
    fireEvent.click(within(preview).getByRole('button', { name: 'Add 5 events' }));
    await waitFor(() => expect(sentOf(repo, 'deadlineAdd')).toHaveLength(5));
    expect(sentOf(repo, 'deadlineAdd').map((envelope) => (envelope.payload as { date: string }).date)).toEqual(
      [1, 8, 15, 22, 29].map(day),
    );
  });
});
