import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../../test/host';
import { toDateOnlyText } from '../../../../lib/dates';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { renderView, sentOf, toastText } from '../../../../test/viewKit';
import DeadlineTracker from './DeadlineTracker';

vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;
let clipboard: string[];
let notified: { title: string; body: string }[];

const inDays = (days: number) => {
  const now = new Date();
  return toDateOnlyText(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days));
};

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' }, 2);
  clipboard = [];
  notified = [];
  repo.on('plugin:clipboard-manager|write_text', (args) => {
    clipboard.push((args.options as { text: string }).text);
    return null;
  });
  repo.on('plugin:notification|notify', (args) => {
    notified.push(args.options as { title: string; body: string });
    return null;
  });
});

afterEach(() => {
  removeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const mount = () => renderView(DeadlineTracker);

const toast = toastText;
const rows = () => [...document.querySelectorAll('.ws-deadline')] as HTMLElement[];
const sent = (kind: string) => sentOf(repo, kind);

describe('the deadline tracker', { timeout: 20_000 }, () => {
  it('shows the empty state, refuses a blank form and adds with the days snapshot', async () => {
    mount();
    await screen.findByText('No hearings or deadlines scheduled');
    expect(
      screen.getByText(
        'Add case hearing dates, statute limitations, and filing deadlines to keep track of case timelines.',
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copy All' }));
    expect(toast()).toBe('error: No deadlines to copy');

    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Add deadline' }).hasAttribute('disabled')).toBe(false),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Add deadline' }));
    const form = screen.getByRole('form', { name: 'Add deadline' });
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect((within(form).getByLabelText('TYPE') as HTMLSelectElement).value).toBe('hearing');
    expect((within(form).getByLabelText(/DESCRIPTION/) as HTMLInputElement).placeholder).toBe(
      'e.g. Next hearing date, Limitation for appeal',
    );
    fireEvent.change(within(form).getByLabelText(/DESCRIPTION/), { target: { value: 'Limitation for appeal' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add Deadline' }));
    expect(toast()).toBe('error: Label and date required');
    expect(sent('deadlineAdd')).toHaveLength(0);

    // A past date is stored as 0 days remaining.
    fireEvent.change(within(form).getByLabelText(/DATE/), { target: { value: inDays(-10) } });
    fireEvent.change(within(form).getByLabelText('TYPE'), { target: { value: 'limitation' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add Deadline' }));
    await waitFor(() => expect(toast()).toBe('success: Deadline added'));
    expect(screen.queryByRole('form', { name: 'Add deadline' })).toBeNull();
    expect(sent('deadlineAdd')[0].payload).toMatchObject({
      label: 'Limitation for appeal',
      date: inDays(-10),
      deadline_type: 'limitation',
    });
    expect(rows()).toHaveLength(1);
    expect(within(rows()[0]).getByText('10d ago')).toBeTruthy();
    expect(within(rows()[0]).getByText('Limitation')).toBeTruthy();
    // Adding in this view is not an opening of the view: nothing is notified.
    expect(notified).toEqual([]);
  });

  it('orders by urgency, edits and deletes the chosen rows in the matter`s list, and notifies 0-3 days once', async () => {
    // Stored order differs from the shown order: the commands must get the stored positions.
    repo
      .list('matter-rao', 'deadlines')
      .push(
        { id: 'd-far', label: 'Final arguments', date: inDays(30), type: 'hearing' },
        { id: 'd-tomorrow', label: 'Reply to bail objections', date: inDays(1), type: 'filing' },
        { id: 'd-past', label: 'Written statement', date: inDays(-1), type: 'filing' },
        { id: 'd-four', label: 'Rejoinder', date: inDays(4), type: 'other' },
        { id: 'd-today', label: 'Bail hearing', date: inDays(0), type: 'hearing' },
      );
    const view = mount();
    await waitFor(() => expect(rows()).toHaveLength(5));
    expect(rows().map((row) => row.dataset.urgency)).toEqual(['overdue', 'critical', 'critical', 'urgent', 'ok']);
    expect(rows().map((row) => row.querySelector('.ws-deadline__days')!.textContent)).toEqual([
      '1d ago',
      'TODAY',
      '1d',
      '4d',
      '30d',
    ]);
    await waitFor(() => expect(notified).toHaveLength(2));
    expect(notified).toEqual([
      { title: 'Deadline Alert — Pelmiran', body: 'Bail hearing is TODAY (State v. Rao)' },
      { title: 'Deadline Alert — Pelmiran', body: 'Reply to bail objections in 1 day (State v. Rao)' },
    ]);

    // Edit the row shown fourth ("Rejoinder", stored at position 3).
    fireEvent.click(within(rows()[3]).getByRole('button', { name: 'Edit' }));
    const form = screen.getByRole('form', { name: 'Edit deadline' });
    expect((within(form).getByLabelText('DESCRIPTION') as HTMLInputElement).value).toBe('Rejoinder');
    fireEvent.change(within(form).getByLabelText('DESCRIPTION'), { target: { value: 'Rejoinder to reply' } });
    fireEvent.change(within(form).getByLabelText('DATE'), { target: { value: inDays(40) } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toast()).toBe('success: Deadline updated'));
    expect(sent('deadlineUpdate')[0].payload).toMatchObject({
      id: 'd-four',
      label: 'Rejoinder to reply',
      date: inDays(40),
      deadline_type: 'other',
    });
    expect(rows().at(-1)!.textContent).toContain('Rejoinder to reply');

    // Delete the row shown first ("Written statement", stored at position 2).
    fireEvent.click(within(rows()[0]).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(toast()).toBe('success: Deadline removed'));
    expect(sent('deadlineRemove')[0].payload).toMatchObject({ id: 'd-past' });
    expect(repo.list('matter-rao', 'deadlines').map((d) => d.id)).toEqual(['d-far', 'd-tomorrow', 'd-four', 'd-today']);

    fireEvent.click(screen.getByRole('button', { name: 'Copy All' }));
    await waitFor(() => expect(toast()).toBe('success: Deadlines copied!'));
    expect(clipboard[0].split('\n').slice(0, 5)).toEqual([
      'IMPORTANT DATES & DEADLINES',
      'MATTER: State v. Rao',
      '='.repeat(50),
      '',
      expect.stringMatching(/ — Bail hearing \[TODAY\]$/),
    ]);
    expect(clipboard[0].endsWith('[30 days left]\n')).toBe(false);
    expect(clipboard[0]).toMatch(/Final arguments \[30 days left\]\n.* — Rejoinder to reply \[40 days left\]\n$/);

    // Reopening the view notifies again; staying open does not.
    expect(notified).toHaveLength(2);
    view.unmount();
    mount();
    await waitFor(() => expect(notified).toHaveLength(4));
  });

  it('shows the month with deadline and today marks, moves by month, and marks the new day after midnight', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(2024, 4, 31, 23, 59, 0));
    repo
      .list('matter-rao', 'deadlines')
      .push(
        { id: 'a', label: 'Bail hearing', date: '2024-05-31', type: 'hearing' },
        { id: 'b', label: 'Reply due', date: '2024-05-31', type: 'filing' },
        { id: 'c', label: 'Arguments', date: '2024-06-03', type: 'hearing' },
      );
    mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    await vi.waitFor(() => expect(rows()).toHaveLength(3));
    fireEvent.click(screen.getByRole('button', { name: 'Calendar' }));
    expect(screen.getByRole('button', { name: 'List' })).toBeTruthy();
    const grid = () => screen.getByRole('grid');
    expect(screen.getByText('May 2024')).toBeTruthy();
    expect(
      within(grid())
        .getAllByRole('columnheader')
        .map((cell) => cell.textContent),
    ).toEqual(['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa']);
    // 1 May 2024 is a Wednesday: three empty cells.
    expect(grid().querySelectorAll('.ws-calendar__cell--empty')).toHaveLength(3);
    const cell = (date: string) => grid().querySelector(`[data-date="${date}"]`) as HTMLElement;
    expect(cell('2024-05-31').title).toBe('Bail hearing, Reply due');
    // The deadline mark wins over the today mark.
    expect(cell('2024-05-31').className).toContain('ws-calendar__cell--deadline');
    expect(cell('2024-05-31').className).not.toContain('ws-calendar__cell--today');

    fireEvent.click(screen.getByRole('button', { name: 'Next month' }));
    expect(screen.getByText('June 2024')).toBeTruthy();
    expect(cell('2024-06-03').title).toBe('Arguments');
    expect(cell('2024-06-01').className).not.toContain('today');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(61_000);
    });
    expect(cell('2024-06-01').className).toContain('ws-calendar__cell--today');
    fireEvent.click(screen.getByRole('button', { name: 'Previous month' }));
    fireEvent.click(screen.getByRole('button', { name: 'Previous month' }));
    expect(screen.getByText('April 2024')).toBeTruthy();
  });
});
