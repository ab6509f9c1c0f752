import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../../test/host';
import { MatterProvider, useMatterProjection } from '../../matter/MatterProvider';
import { createWorkstationServices } from '../../composition/workstationServices';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import ChronologyEngine from './ChronologyEngine';

const PATH = '/home/asha/Cases';

vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;
let clipboard: string[];
const onImportFiles = vi.fn();

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' }, 2);
  clipboard = [];
  repo.on('plugin:clipboard-manager|write_text', (args) => {
    clipboard.push((args.options as { text: string }).text);
    return null;
  });
  onImportFiles.mockReset();
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

function Toast() {
  const toast = useMatterProjection((state) => state.toast);
  return <output data-testid="toast">{toast ? `${toast.type}: ${toast.message}` : ''}</output>;
}

async function mount() {
  const services = createWorkstationServices({ workspacePath: PATH });
  render(
    <MatterProvider workstationServices={services}>
      <ChronologyEngine
        setCurrentView={vi.fn()}
        hasEntry={() => true}
        onImportFiles={onImportFiles}
        onOpenCaseFolder={vi.fn()}
      />
      <Toast />
    </MatterProvider>,
  );
}

const toast = () => screen.getByTestId('toast').textContent;
const cards = () => [...document.querySelectorAll('.ws-timeline__card')] as HTMLElement[];
const sent = (kind: string) => repo.commands.filter((envelope) => (envelope.payload as { type: string }).type === kind);

describe('the chronology', { timeout: 20_000 }, () => {
  it('shows skeleton rows while loading, then the empty state whose button runs the import', async () => {
    await mount();
    expect(screen.getByRole('status', { name: 'Loading chronology' })).toBeTruthy();
    expect(screen.queryByText('No timeline events yet')).toBeNull();
    expect(await screen.findByText('No timeline events yet', undefined, { timeout: 10_000 })).toBeTruthy();
    expect(
      screen.getByText(
        'Add documents to your workspace, then ask Pelmiran to propose source-linked dates for your review.',
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add documents' }));
    expect(onImportFiles).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Copy Court Synopsis' }));
    expect(toast()).toBe('error: No dates to format');
  });

  it('sorts by date with the undated first and marks anomalies by keyword', async () => {
    repo
      .list('matter-rao', 'chronology')
      .push(
        { id: 'c1', date: '2024-05-02', event: 'Bail granted', sourceReference: 'Order' },
        { id: 'c2', date: '2023-01-15', event: 'Witness statement shows a DISCREPANCY', sourceReference: 'Statement' },
        { id: 'c3', date: '', event: 'Clashing accounts of the arrest', sourceReference: 'Memo' },
      );
    await mount();
    await waitFor(() => expect(cards()).toHaveLength(3), { timeout: 10_000 });
    expect(cards().map((card) => card.querySelector('time')!.textContent)).toEqual([
      'Date not set',
      '15 Jan 2023',
      '02 May 2024',
    ]);
    expect(cards().map((card) => card.classList.contains('ws-card--danger'))).toEqual([true, true, false]);
    expect(within(cards()[1]).getByText('Integrity Anomaly')).toBeTruthy();
    expect(within(cards()[2]).getByText('Source: Order')).toBeTruthy();
  });

  it('adds with the required fields only, storing an empty source as "Manual Entry"', async () => {
    await mount();
    await screen.findByText('No timeline events yet', undefined, { timeout: 10_000 });
    fireEvent.click(screen.getByRole('button', { name: '+ Add Date' }));
    const form = screen.getByRole('form', { name: 'Add timeline event' });
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    fireEvent.change(within(form).getByLabelText(/DATE/), { target: { value: '2024-03-01' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add to Timeline' }));
    expect(toast()).toBe('error: Date and Event description are required');
    expect(sent('chronologyAdd')).toHaveLength(0);

    fireEvent.change(within(form).getByLabelText(/EVENT DESCRIPTION/), { target: { value: 'Accused arrested' } });
    expect((within(form).getByLabelText('SOURCE') as HTMLInputElement).placeholder).toBe('e.g. Charge Sheet pg. 42');
    fireEvent.click(within(form).getByRole('button', { name: 'Add to Timeline' }));
    await waitFor(() => expect(toast()).toBe('success: Date added to timeline'));
    expect(screen.queryByRole('form', { name: 'Add timeline event' })).toBeNull();
    expect(sent('chronologyAdd')[0].payload).toMatchObject({
      date: '2024-03-01',
      event: 'Accused arrested',
      source_reference: 'Manual Entry',
    });
    expect(cards()).toHaveLength(1);
  });

  it('edits one entry at a time, saves, deletes, and copies the list of dates', async () => {
    repo
      .list('matter-rao', 'chronology')
      .push(
        { id: 'c1', date: '2024-05-02', event: 'Bail granted', sourceReference: 'Order' },
        { id: 'c2', date: '2023-01-15', event: 'FIR registered', sourceReference: 'FIR' },
      );
    await mount();
    await waitFor(() => expect(cards()).toHaveLength(2), { timeout: 10_000 });
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Edit' }));
    expect(screen.getAllByRole('form', { name: 'Edit timeline event' })).toHaveLength(1);
    // Editing the other entry closes the first form.
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Edit' }));
    const forms = screen.getAllByRole('form', { name: 'Edit timeline event' });
    expect(forms).toHaveLength(1);
    expect((within(forms[0]).getByLabelText(/EVENT DESCRIPTION/) as HTMLInputElement).value).toBe('Bail granted');
    fireEvent.change(within(forms[0]).getByLabelText(/EVENT DESCRIPTION/), {
      target: { value: 'Regular bail granted' },
    });
    fireEvent.change(within(forms[0]).getByLabelText('SOURCE'), { target: { value: '' } });
    fireEvent.click(within(forms[0]).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toast()).toBe('success: Timeline entry updated'));
    expect(sent('chronologyUpdate')[0].payload).toMatchObject({
      id: 'c1',
      event: 'Regular bail granted',
      source_reference: 'Manual Entry',
    });

    fireEvent.click(screen.getByRole('button', { name: 'Copy Court Synopsis' }));
    await waitFor(() => expect(toast()).toBe('success: Timeline copied as Court Synopsis!'));
    expect(clipboard[0]).toContain('MATTER: State v. Rao\n');
    expect(clipboard[0]).toContain('DATE: 15/01/2023\nEVENT: FIR registered\nSOURCE: FIR\n');
    expect(clipboard[0].indexOf('FIR registered')).toBeLessThan(clipboard[0].indexOf('Regular bail granted'));

    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(toast()).toBe('success: Entry removed from timeline'));
    expect(sent('chronologyRemove')[0].payload).toMatchObject({ id: 'c2' });
    expect(cards()).toHaveLength(1);
  });
});
