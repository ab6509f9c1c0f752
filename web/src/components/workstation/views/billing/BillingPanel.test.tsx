import { fireEvent, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../../test/host';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { renderView, sentOf, toastText } from '../../../../test/viewKit';
import BillingPanel from './BillingPanel';

vi.mock('../../WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn', 'info'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Accused (Bail)' }, 2);
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

const mount = () => renderView(BillingPanel);

const toast = toastText;
const sent = (kind: string) => sentOf(repo, kind);
const entryRows = () =>
  [...(screen.queryByRole('list', { name: 'Billing entries' })?.querySelectorAll('li') ?? [])] as HTMLElement[];
const form = () => screen.getByRole('form', { name: 'Add billing entry' });

async function addEntry(description: string, type: string, quantity: string, rate: string) {
  fireEvent.change(within(form()).getByLabelText('Description'), { target: { value: description } });
  fireEvent.change(within(form()).getByLabelText('Type'), { target: { value: type } });
  fireEvent.change(within(form()).getByLabelText('Quantity'), { target: { value: quantity } });
  fireEvent.change(within(form()).getByLabelText('Rate (INR)'), { target: { value: rate } });
  const before = entryRows().length;
  fireEvent.click(within(form()).getByRole('button', { name: 'Add entry' }));
  await waitFor(() => expect(entryRows()).toHaveLength(before + 1));
}

describe('the billing panel', { timeout: 20_000 }, () => {
  it('refuses bad entries, adds, invoices every uninvoiced entry one after another, and changes a status', async () => {
    mount();
    expect(await screen.findByText('Local time, expense and invoice records for State v. Accused (Bail)')).toBeTruthy();
    expect(screen.getByText('No billing entries recorded.')).toBeTruthy();
    expect(screen.getByText('No invoices created.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Export CSV' }).hasAttribute('disabled')).toBe(true);
    await waitFor(() =>
      expect(within(form()).getByRole('button', { name: 'Add entry' }).hasAttribute('disabled')).toBe(false),
    );

    fireEvent.click(screen.getByRole('button', { name: 'Create draft' }));
    expect(toast()).toBe('error: There are no uninvoiced entries');

    for (const [description, quantity, rate] of [
      ['   ', '1', '10'],
      ['Filing', '0', '10'],
      ['Filing', '', '10'],
      ['Filing', '1', '-1'],
      ['Filing', '1', ''],
    ]) {
      fireEvent.change(within(form()).getByLabelText('Description'), { target: { value: description } });
      fireEvent.change(within(form()).getByLabelText('Quantity'), { target: { value: quantity } });
      fireEvent.change(within(form()).getByLabelText('Rate (INR)'), { target: { value: rate } });
      fireEvent.click(within(form()).getByRole('button', { name: 'Add entry' }));
      expect(toast()).toBe('error: Enter a description, positive quantity and valid rate');
    }
    expect(sent('billingEntryCreate')).toHaveLength(0);

    await addEntry('  Drafting bail application ', 'Time', '2.5', '4000');
    // Description, quantity and rate reset; the type stays.
    expect((within(form()).getByLabelText('Description') as HTMLInputElement).value).toBe('');
    expect((within(form()).getByLabelText('Quantity') as HTMLInputElement).value).toBe('1');
    expect((within(form()).getByLabelText('Rate (INR)') as HTMLInputElement).value).toBe('0');
    await addEntry('Court fee', 'FlatFee', '1', '1500');
    expect((within(form()).getByLabelText('Type') as HTMLSelectElement).value).toBe('FlatFee');
    expect(sent('billingEntryCreate')[0].payload).toMatchObject({
      description: 'Drafting bail application',
      entry_type: 'Time',
      quantity: 2.5,
      rate: 4000,
      total_amount: 10000,
    });
    expect(entryRows()[0].textContent).toContain('| Fixed fee | 1 x ₹1,500.00');
    expect(screen.getByText('₹11,500.00')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Create draft' }));
    await waitFor(() => expect(toast()).toBe('success: Draft invoice created from uninvoiced entries'));
    expect(sent('invoiceCreate')[0].payload).toMatchObject({ tax_rate: 18, total_billed: 13570, status: 'Draft' });
    expect(sent('billingEntrySetStatus')).toHaveLength(2);
    expect(repo.list('matter-rao', 'billingEntries').map((entry) => entry.status)).toEqual(['Billed', 'Billed']);
    expect(screen.getByText('₹0.00')).toBeTruthy();
    const invoices = screen.getByRole('list', { name: 'Invoices' });
    expect(within(invoices).getByText('₹13,570.00')).toBeTruthy();
    const status = within(invoices).getByRole('combobox') as HTMLSelectElement;
    expect([...status.options].map((option) => option.value)).toEqual(['Draft', 'Sent', 'Paid', 'Overdue']);
    fireEvent.change(status, { target: { value: 'Paid' } });
    await waitFor(() => expect(repo.list('matter-rao', 'invoices')[0].status).toBe('Paid'));

    fireEvent.click(within(entryRows()[0]).getByRole('button', { name: 'Remove Court fee' }));
    await waitFor(() => expect(entryRows()).toHaveLength(1));
    expect(repo.list('matter-rao', 'billingEntries')).toHaveLength(1);
  });

  it('stops marking at the first refusal and says how many stay unbilled', async () => {
    repo.list('matter-rao', 'billingEntries').push(
      {
        id: 'b1',
        description: 'Conference',
        entryType: 'Time',
        quantity: 1,
        rate: 999.99,
        totalAmount: 999.99,
        entryDate: '2024-05-02',
        status: 'Unbilled',
      },
      {
        id: 'b2',
        description: 'Drafting',
        entryType: 'Time',
        quantity: 1,
        rate: 100,
        totalAmount: 100,
        entryDate: '2024-05-02',
        status: 'Unbilled',
      },
      {
        id: 'b3',
        description: 'Filing',
        entryType: 'Expense',
        quantity: 1,
        rate: 50,
        totalAmount: 50,
        entryDate: '2024-05-02',
        status: 'Unbilled',
      },
    );
    let marks = 0;
    repo.on('billingEntrySetStatus', () => {
      marks += 1;
      if (marks === 2) throw { code: 'VALIDATION_ERROR', message: 'disk full' };
      return { commandId: 'x', revision: 10 + marks, event: {}, data: {} };
    });
    mount();
    await waitFor(() => expect(entryRows()).toHaveLength(3));
    fireEvent.change(screen.getByLabelText('GST rate'), { target: { value: '0' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create draft' }));
    await waitFor(() =>
      expect(toast()).toMatch(
        /^error: Invoice INV-\d+ was created, but 2 of 3 entries could not be marked billed; they are still Unbilled\.$/,
      ),
    );
    expect(marks).toBe(2);
    expect(sent('invoiceCreate')[0].payload).toMatchObject({ tax_rate: 0, total_billed: 1149.99 });
  });

  it('exports through the save dialog with the file name and the exact bytes', async () => {
    repo.list('matter-rao', 'billingEntries').push({
      id: 'b1',
      description: 'Conference "urgent"',
      entryType: 'Time',
      quantity: 2.5,
      rate: 4000,
      totalAmount: 10000,
      entryDate: '2024-05-02',
      status: 'Unbilled',
    });
    const dialogs: unknown[] = [];
    const writes: { path: string; contents: number[] }[] = [];
    repo.on('plugin:dialog|save', (args) => {
      dialogs.push(args.options);
      return '/home/asha/Exports/bill.csv';
    });
    repo.on('write_selected_export', (args) => {
      writes.push(args as { path: string; contents: number[] });
      return null;
    });
    mount();
    await waitFor(() => expect(entryRows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Export CSV' }));
    await waitFor(() => expect(toast()).toBe('success: Billing entries exported'));
    expect(dialogs[0]).toMatchObject({ defaultPath: 'State-v.-Accused-Bail--billing.csv' });
    expect(writes[0].path).toBe('/home/asha/Exports/bill.csv');
    expect(new TextDecoder().decode(new Uint8Array(writes[0].contents))).toBe(
      '"Date","Description","Type","Quantity","Rate","Amount","Status"\r\n"2024-05-02","Conference ""urgent""","Time","2.5","4000","10000","Unbilled"',
    );
  });
});
