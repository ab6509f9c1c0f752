import { fireEvent, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../test/host';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';
import { renderView, sentOf } from '../../../test/viewKit';
import { MatterDetailsDialog } from './MatterDetailsDialog';

vi.mock('../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;
let onClose: () => void;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'CRL.A 45', court: '', category: 'Criminal', status: 'Active' }, 2);
  repo.clients.push({ id: 'client-asha', name: 'Asha Rao' });
  onClose = vi.fn<() => void>();
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

const mount = () => renderView(() => <MatterDetailsDialog matterId="matter-rao" onClose={onClose} />);
const dialog = () => screen.getByRole('dialog', { name: 'Matter details' });
const field = (name: string) => within(dialog()).getByLabelText(name) as HTMLInputElement;
const payloads = (kind: string) => sentOf(repo, kind).map((envelope) => envelope.payload as Record<string, unknown>);

describe('the matter details', { timeout: 20_000 }, () => {
  it('renames, sets the court, FIR and CNR particulars and links an existing client', async () => {
    mount();
    await waitFor(() => expect(within(dialog()).getByRole('option', { name: 'Asha Rao' })).toBeTruthy());
    fireEvent.change(field('Name'), { target: { value: 'State v. Rao' } });
    fireEvent.change(field('Court'), { target: { value: 'High Court of Delhi' } });
    fireEvent.change(field('FIR number'), { target: { value: '112/2024' } });
    fireEvent.change(field('Police station'), { target: { value: 'Andheri' } });
    fireEvent.change(field('CNR number'), { target: { value: 'DLHC010012342024' } });
    fireEvent.change(field('Client'), { target: { value: 'client-asha' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(payloads('clientLinkMatter')).toEqual([expect.objectContaining({ client_id: 'client-asha' })]);
    expect(payloads('matterUpdate')).toEqual([
      expect.objectContaining({
        name: 'State v. Rao',
        court: 'High Court of Delhi',
        category: 'Criminal',
        fir_number: '112/2024',
        police_station: 'Andheri',
        cnr_number: 'DLHC010012342024',
      }),
    ]);
    // Saving the details leaves the archive state alone.
    expect(payloads('matterUpdate')[0]).not.toHaveProperty('archived');
    expect(repo.matters[0]).toMatchObject({
      name: 'State v. Rao',
      court: 'High Court of Delhi',
      clientId: 'client-asha',
    });
  });

  it('refuses an empty name and says so after a change made elsewhere', async () => {
    mount();
    await waitFor(() => expect(field('Name').value).toBe('CRL.A 45'));
    fireEvent.change(field('Name'), { target: { value: '  ' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Save' }));
    expect(within(dialog()).getByRole('alert').textContent).toBe('A matter needs a name.');
    expect(payloads('matterUpdate')).toEqual([]);

    repo.bump('matter-rao');
    fireEvent.change(field('Name'), { target: { value: 'State v. Rao' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Save' }));
    await waitFor(() =>
      expect(within(dialog()).getByRole('alert').textContent).toMatch(/^Unable to save the matter details/),
    );
    expect(onClose).not.toHaveBeenCalled();
    expect(repo.matters[0].name).toBe('CRL.A 45');
  });

  it('archives and restores, keeping the matter', async () => {
    mount();
    await waitFor(() => expect(field('Name').value).toBe('CRL.A 45'));
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Archive' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    // Archiving is its own flag: the status stays one the workspace stores.
    expect(repo.matters[0]).toMatchObject({ status: 'Active', archivedAt: expect.any(String) });
    expect(within(dialog()).getByText(/This matter is archived/)).toBeTruthy();
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Restore' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(2));
    expect(payloads('matterUpdate').map((payload) => payload.archived)).toEqual([true, false]);
    expect(repo.matters[0]).toMatchObject({ status: 'Active', archivedAt: null });
  });

  it('offers only the statuses and outcomes the workspace stores', async () => {
    mount();
    await waitFor(() => expect(field('Name').value).toBe('CRL.A 45'));
    const options = (name: string) =>
      [...(field(name) as unknown as HTMLSelectElement).options].map((option) => option.value);
    expect(options('Status')).toEqual(['Active', 'Pending', 'Disposed']);
    expect(options('Outcome')).toEqual(['None', 'Won', 'Lost', 'Settled', 'Withdrawn']);
  });

  it('asks before deleting, naming what goes with the matter', async () => {
    mount();
    await waitFor(() => expect(field('Name').value).toBe('CRL.A 45'));
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Delete matter…' }));
    const confirm = screen.getByRole('alertdialog', { name: 'Delete matter “CRL.A 45”?' });
    await waitFor(() =>
      expect(confirm.textContent).toMatch(/chronology, deadlines, citations, notes, drafts and billing entries/),
    );
    expect(confirm.textContent).toMatch(/not touched/);
    fireEvent.click(within(confirm).getByRole('button', { name: 'Keep the matter' }));
    expect(payloads('matterDelete')).toEqual([]);
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Delete matter…' }));
    const confirmButton = within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete matter' });
    await waitFor(() => expect(confirmButton.hasAttribute('disabled')).toBe(false));
    fireEvent.click(confirmButton);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(payloads('matterDelete')).toHaveLength(1);
    expect(repo.matters.find((matter) => matter.id === 'matter-rao')).toBeUndefined();
  });

  it.each([
    ['ai_runs', /has AI run records, which are kept for their audit trail, so it cannot be deleted\. Archive it/],
    ['custody_documents', /holds documents taken into custody, .* so it cannot be deleted\. Archive it/],
  ])('says in advance that a matter keeping %s cannot be deleted, and offers Archive', async (refusal, why) => {
    Object.assign(repo.matters[0], { deletionRefusal: refusal });
    mount();
    await waitFor(() => expect(field('Name').value).toBe('CRL.A 45'));
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Delete matter…' }));
    const refused = await screen.findByRole('alertdialog', { name: '“CRL.A 45” cannot be deleted' });
    expect(refused.textContent).toMatch(why);
    expect(within(refused).queryByRole('button', { name: 'Delete matter' })).toBeNull();
    fireEvent.click(within(refused).getByRole('button', { name: 'Archive' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(payloads('matterDelete')).toEqual([]);
    expect(payloads('matterUpdate').map((payload) => payload.archived)).toEqual([true]);
  });

  it('shows the reason when a kept record arrives after the confirmation showed', async () => {
    mount();
    await waitFor(() => expect(field('Name').value).toBe('CRL.A 45'));
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Delete matter…' }));
    const confirmButton = within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete matter' });
    await waitFor(() => expect(confirmButton.hasAttribute('disabled')).toBe(false));
    Object.assign(repo.matters[0], { deletionRefusal: 'ai_runs' });
    repo.on('matterDelete', () => {
      throw { code: 'VALIDATION_ERROR', message: 'This matter has AI run records' };
    });
    fireEvent.click(confirmButton);
    expect(await screen.findByRole('alertdialog', { name: '“CRL.A 45” cannot be deleted' })).toBeTruthy();
    expect(repo.matters).toHaveLength(1);
  });
});
