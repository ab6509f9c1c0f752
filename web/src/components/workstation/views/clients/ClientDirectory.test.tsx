import { fireEvent, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../../test/host';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { renderView, sentOf, toastText } from '../../../../test/viewKit';
import ClientDirectory, { clientInitials } from './ClientDirectory';

vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn', 'info'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter(
    {
      id: 'matter-rao',
      name: 'State v. Rao',
      clientId: 'client-asha',
      court: 'Sessions Court',
      category: 'Criminal',
      status: 'Active',
    },
    2,
  );
  repo.addMatter({ id: 'matter-lease', name: 'Lease dispute', clientId: 'client-asha', status: 'Closed' }, 1);
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

const mount = () => renderView(ClientDirectory);
const listNames = () => [...document.querySelectorAll('.ws-clients__item-name')].map((node) => node.textContent);
const dialog = () => screen.getByRole('dialog');

describe('the client directory', { timeout: 20_000 }, () => {
  it('shows initials as the first letters of two words', () => {
    expect(['asha rao sen', 'Vikram', '', '  Meera   Iyer '].map(clientInitials)).toEqual(['AR', 'V', '', 'MI']);
  });

  it('adds a client through the editor, edits and deletes it, closing dialogs on the backdrop', async () => {
    mount();
    expect(await screen.findByText('No Client Selected')).toBeTruthy();
    expect(screen.getByText('Create a client card or select one from the directory sidebar.')).toBeTruthy();
    expect(screen.getByText('No clients found.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '+ New Client' }));
    expect(within(dialog()).getByRole('heading', { name: 'Add New Client Profile' })).toBeTruthy();
    expect((within(dialog()).getByLabelText('Phone Number') as HTMLInputElement).placeholder).toBe(
      'e.g. +91 98765 43210',
    );
    expect((within(dialog()).getByLabelText('Billing Address') as HTMLTextAreaElement).placeholder).toBe(
      'Address details...',
    );
    // The backdrop closes the dialog.
    fireEvent.pointerDown(dialog().parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '+ New Client' }));
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Add Client' }));
    expect(within(dialog()).getByRole('alert').textContent).toBe('Client name is required');
    expect(toastText()).toBe('error: Client name is required');
    fireEvent.change(within(dialog()).getByLabelText('Client Name *'), { target: { value: '  Asha Rao ' } });
    fireEvent.change(within(dialog()).getByLabelText('Email Address'), { target: { value: 'asha@example.in' } });
    fireEvent.change(within(dialog()).getByLabelText('Company / Organization'), { target: { value: 'Rao Textiles' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Add Client' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(repo.clients).toMatchObject([{ name: 'Asha Rao', email: 'asha@example.in', company: 'Rao Textiles' }]);
    const profile = screen.getByRole('region', { name: 'Client profile' });
    expect(within(profile).getByRole('heading', { name: 'Asha Rao' })).toBeTruthy();
    expect(within(profile).getByRole('link', { name: 'asha@example.in' }).getAttribute('href')).toBe(
      'mailto:asha@example.in',
    );
    expect(within(profile).getByText('None')).toBeTruthy();
    expect(within(profile).getByText('Linked Cases & Active Matters (0)')).toBeTruthy();
    expect(
      within(profile).getByText('No active case matters linked to this client. Open a new case to link it.'),
    ).toBeTruthy();

    fireEvent.click(within(profile).getByRole('button', { name: 'Edit Profile' }));
    expect((within(dialog()).getByLabelText('Client Name *') as HTMLInputElement).value).toBe('Asha Rao');
    fireEvent.change(within(dialog()).getByLabelText('Phone Number'), { target: { value: '+91 98765 43210' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(repo.clients[0].phone).toBe('+91 98765 43210');
    expect(within(profile).getByRole('link', { name: '+91 98765 43210' }).getAttribute('href')).toBe(
      'tel:+919876543210',
    );

    fireEvent.click(within(profile).getByRole('button', { name: 'Delete' }));
    const confirm = screen.getByRole('alertdialog');
    expect(
      within(confirm).getByText(
        'Are you sure you want to delete client “Asha Rao”? This will disconnect them from all cases.',
      ),
    ).toBeTruthy();
    fireEvent.click(within(confirm).getByRole('button', { name: 'Delete Client' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(repo.clients).toEqual([]);
    expect(screen.getByText('No Client Selected')).toBeTruthy();
  });

  it('lists and searches with linked matters, switches to one and opens a new linked case', async () => {
    repo.clients.push(
      {
        id: 'client-asha',
        name: 'Asha Rao',
        email: 'asha@example.in',
        company: 'Rao Textiles',
        phone: '',
        address: '12 MG Road\nBengaluru',
      },
      { id: 'client-vik', name: 'Vikram Sen', email: 'vik@sen.in', company: 'Sen & Sons', phone: '', address: '' },
    );
    mount();
    await waitFor(() => expect(listNames()).toEqual(['Asha Rao', 'Vikram Sen']));
    expect(document.querySelector('.ws-clients__count')!.textContent).toBe('2');
    fireEvent.change(screen.getByLabelText('Search clients'), { target: { value: 'SONS' } });
    expect(listNames()).toEqual(['Vikram Sen']);
    fireEvent.change(screen.getByLabelText('Search clients'), { target: { value: 'nobody' } });
    expect(screen.getByText('No clients found.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search clients'), { target: { value: '' } });

    const profile = screen.getByRole('region', { name: 'Client profile' });
    expect(within(profile).getByText('Linked Cases & Active Matters (2)')).toBeTruthy();
    const matters = within(profile).getAllByRole('button', { name: /·/ });
    expect(matters.map((button) => button.textContent)).toEqual([
      'State v. Rao · Sessions Court · CriminalActive',
      'Lease dispute · Arbitration Forum · GeneralClosed',
    ]);
    fireEvent.click(matters[1]);
    expect(toastText()).toBe('info: Switched workspace to case: Lease dispute');

    fireEvent.click(within(profile).getByRole('button', { name: 'Open New Case' }));
    const ask = dialog();
    const field = within(ask).getByLabelText('Enter matter/case name for Asha Rao:') as HTMLInputElement;
    expect(field.value).toBe('New Arbitration Case');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.click(within(ask).getByRole('button', { name: 'Create' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sentOf(repo, 'matterCreate')).toHaveLength(0);

    fireEvent.click(within(profile).getByRole('button', { name: 'Open New Case' }));
    fireEvent.change(within(dialog()).getByRole('textbox'), { target: { value: ' Rao v. Mehta ' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(toastText()).toBe('success: Created matter pre-linked to Asha Rao'));
    expect(sentOf(repo, 'matterCreate')[0].payload).toMatchObject({ name: 'Rao v. Mehta', client_id: 'client-asha' });
    await waitFor(() => expect(within(profile).getByText('Linked Cases & Active Matters (3)')).toBeTruthy());
  });

  it('imports a CSV through the file field with its mapping, counting the clients added', async () => {
    let creates = 0;
    repo.on('clientCreate', (_args, payload) => {
      creates += 1;
      // The second client is refused by the repository; the command reports it itself.
      if (creates === 2) throw { code: 'VALIDATION_ERROR', message: 'Client email is not valid' };
      repo.clients.push({
        id: payload.id,
        name: payload.name,
        email: payload.email,
        phone: payload.phone,
        company: payload.company,
        address: payload.address,
      });
      repo.workspaceRevision += 1;
      return { commandId: 'c', revision: repo.workspaceRevision, event: {}, data: { id: payload.id } };
    });
    mount();
    await screen.findByText('No Client Selected');
    fireEvent.click(screen.getByRole('button', { name: 'Import CSV' }));
    const importDialog = dialog();
    expect(within(importDialog).getByText('Select a CSV file, then map its columns before importing.')).toBeTruthy();
    expect(within(importDialog).getByText('Supports columns for Name, Email, Phone, Company, Address')).toBeTruthy();
    const input = within(importDialog).getByLabelText('Client CSV file') as HTMLInputElement;
    expect(input.accept).toBe('.csv,text/csv');
    const csv =
      'Full Name,Email,Mobile,Organization,City Address\r\n"Rao, Asha",asha@example.in,98765 43210,"The ""Best"" Firm",Pune\r\n\r\nBad Mail,bad,,,\r\n,nobody@example.in,,,\r\nVikram Sen,vik@sen.in,,,Delhi\r\n';
    fireEvent.change(input, { target: { files: [new File([csv], 'clients.csv', { type: 'text/csv' })] } });
    expect(await within(importDialog).findByText(/Selected: clients\.csv \(4 rows detected\)/)).toBeTruthy();
    const select = (label: string) => within(importDialog).getByLabelText(label) as HTMLSelectElement;
    expect([...select('Client Name (Required)').options].map((option) => option.textContent)).toEqual([
      '-- Ignore Field --',
      'Column 1: Full Name',
      'Column 2: Email',
      'Column 3: Mobile',
      'Column 4: Organization',
      'Column 5: City Address',
    ]);
    expect(
      ['Client Name (Required)', 'Email Address', 'Phone Number', 'Company Name', 'Billing Address'].map(
        (label) => select(label).value,
      ),
    ).toEqual(['0', '1', '2', '3', '4']);

    fireEvent.change(select('Client Name (Required)'), { target: { value: '' } });
    fireEvent.click(within(importDialog).getByRole('button', { name: 'Perform Import' }));
    expect(within(importDialog).getByRole('alert').textContent).toBe('Name mapping is required');
    expect(creates).toBe(0);
    fireEvent.change(select('Client Name (Required)'), { target: { value: '0' } });
    fireEvent.change(select('Billing Address'), { target: { value: '' } });
    fireEvent.click(within(importDialog).getByRole('button', { name: 'Perform Import' }));
    await waitFor(() => expect(toastText()).toBe('success: Imported 2 clients'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(creates).toBe(3);
    expect(repo.clients).toMatchObject([
      { name: 'Rao, Asha', email: 'asha@example.in', phone: '98765 43210', company: 'The "Best" Firm', address: '' },
      { name: 'Vikram Sen', email: 'vik@sen.in', phone: '', company: '', address: '' },
    ]);
    expect(listNames()).toEqual(['Rao, Asha', 'Vikram Sen']);
  });

  it('refuses a file without data rows', async () => {
    mount();
    await screen.findByText('No Client Selected');
    fireEvent.click(screen.getByRole('button', { name: 'Import CSV' }));
    fireEvent.change(within(dialog()).getByLabelText('Client CSV file'), {
      target: { files: [new File(['Name,Email\n\n'], 'empty.csv')] },
    });
    await within(dialog()).findByText(/Selected: empty\.csv \(0 rows detected\)/);
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Perform Import' }));
    expect(toastText()).toBe('error: No rows to import');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Change file' }));
    expect(within(dialog()).getByText('Select a Client CSV spreadsheet')).toBeTruthy();
  });

  it('keeps a valid PAN and GSTIN beside the client, refuses bad ones, and links an existing matter', async () => {
    repo.clients.push({ id: 'client-asha', name: 'Asha Rao', address: 'Pune' });
    repo.addMatter({ id: 'matter-mehta', name: 'Mehta v. Shah', status: 'Active' }, 3);
    mount();
    const profile = await screen.findByRole('region', { name: 'Client profile' });
    await waitFor(() => expect(within(profile).getByText('Individual')).toBeTruthy());

    fireEvent.click(within(profile).getByRole('button', { name: 'Edit Profile' }));
    for (const [pan, gstin, message] of [
      ['ABCDE1234', '', /A PAN has ten characters/],
      ['ABCDE1234F', '27AAPFU0939F1ZW', /check character does not match/],
      ['', '27AAPFU0939F1Z', /A GSTIN has 15 characters/],
    ] as const) {
      fireEvent.change(within(dialog()).getByLabelText('PAN'), { target: { value: pan } });
      fireEvent.change(within(dialog()).getByLabelText('GSTIN'), { target: { value: gstin } });
      fireEvent.click(within(dialog()).getByRole('button', { name: 'Save Changes' }));
      expect(toastText()).toMatch(message);
    }
    expect(sentOf(repo, 'clientUpdate')).toHaveLength(0);
    fireEvent.change(within(dialog()).getByLabelText('PAN'), { target: { value: 'aapfu0939f' } });
    fireEvent.change(within(dialog()).getByLabelText('GSTIN'), { target: { value: '27AAPFU0939F1ZV' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(JSON.parse(String(repo.settings.find((s) => s.key === 'clientTax:client-asha')?.value))).toEqual({
      business: true,
      pan: 'AAPFU0939F',
      gstin: '27AAPFU0939F1ZV',
    });
    expect(within(profile).getByText('Business · PAN AAPFU0939F · GSTIN 27AAPFU0939F1ZV')).toBeTruthy();

    fireEvent.click(within(profile).getByRole('button', { name: 'Link existing matter' }));
    const picker = within(dialog()).getByLabelText('Matter to link to Asha Rao') as HTMLSelectElement;
    expect([...picker.options].map((option) => option.textContent)).toEqual(['Mehta v. Shah']);
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Link Matter' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sentOf(repo, 'clientLinkMatter')[0].payload).toMatchObject({
      matter_id: 'matter-mehta',
      client_id: 'client-asha',
    });
    expect(within(profile).getByText('Linked Cases & Active Matters (3)')).toBeTruthy();
  });
});
