import { fireEvent, screen, waitFor, within } from '@testing-library/react';

import { financialYearOf } from '../../../../lib/invoicing';
import { removeHost } from '../../../../test/host';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { renderView, sentOf, toastText } from '../../../../test/viewKit';
import BillingPanel from './BillingPanel';

vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn', 'info'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Accused (Bail)', clientId: 'c1', clientName: 'Mehta Traders' }, 2);
  repo.clients.push({ id: 'c1', name: 'Mehta Traders', address: '4 MG Road, Pune' });
});

const FY = financialYearOf(new Date());
const business = () =>
  repo.settings.push({
    key: 'clientTax:c1',
    value: JSON.stringify({ business: true, pan: '', gstin: '27AAPFU0939F1ZV' }),
  });
const invoiceList = () => screen.getByRole('list', { name: 'Invoices' });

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

    fireEvent.click(screen.getByRole('button', { name: 'Create invoice' }));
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

    // No GST for an individual client: the total is the entries' sum.
    fireEvent.click(screen.getByRole('button', { name: 'Create invoice' }));
    await waitFor(() => expect(toast()).toBe(`success: Invoice INV/${FY}/0001 created from the uninvoiced entries`));
    expect(sent('invoiceCreate')[0].payload).toMatchObject({
      invoice_number: `INV/${FY}/`,
      tax_rate: 0,
      total_billed: 11500,
      status: 'Draft',
    });
    expect(sent('billingEntrySetStatus')).toHaveLength(2);
    expect(repo.list('matter-rao', 'billingEntries').map((entry) => entry.status)).toEqual(['Billed', 'Billed']);
    expect(screen.getByText('₹0.00')).toBeTruthy();
    expect(within(invoiceList()).getByText(`INV/${FY}/0001`)).toBeTruthy();
    expect(within(invoiceList()).getByText('₹11,500.00')).toBeTruthy();
    expect(within(invoiceList()).queryByRole('combobox')).toBeNull();
    const record = JSON.parse(
      String(repo.settings.find((setting) => String(setting.key).startsWith('invoiceRecord:'))?.value),
    );
    expect(record.totals).toMatchObject({ taxMode: 'none', totalPaise: 1150000 });

    // Status by action: sent, a part payment with what is outstanding, then the rest.
    fireEvent.click(within(invoiceList()).getByRole('button', { name: `Mark INV/${FY}/0001 sent` }));
    await waitFor(() => expect(repo.list('matter-rao', 'invoices')[0].status).toBe('Sent'));
    fireEvent.click(await within(invoiceList()).findByRole('button', { name: `Record payment for INV/${FY}/0001` }));
    const payment = await screen.findByRole('form', { name: 'Record payment' });
    fireEvent.change(within(payment).getByLabelText('Amount received (₹)'), { target: { value: '20000' } });
    fireEvent.click(within(payment).getByRole('button', { name: 'Record payment' }));
    expect(await within(payment).findByText('The amount is more than what is outstanding (₹11,500.00).')).toBeTruthy();
    fireEvent.change(within(payment).getByLabelText('Amount received (₹)'), { target: { value: '1500' } });
    fireEvent.click(within(payment).getByRole('button', { name: 'Record payment' }));
    await waitFor(() =>
      expect(within(invoiceList()).getByText(/Paid ₹1,500\.00, outstanding ₹10,000\.00/)).toBeTruthy(),
    );
    expect(within(invoiceList()).queryByRole('button', { name: `Void INV/${FY}/0001` })).toBeNull();
    fireEvent.click(within(invoiceList()).getByRole('button', { name: `Record payment for INV/${FY}/0001` }));
    fireEvent.click(
      within(await screen.findByRole('form', { name: 'Record payment' })).getByRole('button', {
        name: 'Record payment',
      }),
    );
    await waitFor(() => expect(repo.list('matter-rao', 'invoices')[0].status).toBe('Paid'));
    await waitFor(() => expect(screen.queryByRole('form', { name: 'Record payment' })).toBeNull());

    // The entries list is read again after the payment; its rows come back a render later.
    const courtFee = await waitFor(() => within(entryRows()[0]).getByRole('button', { name: 'Remove Court fee' }));
    fireEvent.click(courtFee);
    await waitFor(() => expect(entryRows()).toHaveLength(1));
    expect(repo.list('matter-rao', 'billingEntries')).toHaveLength(1);
  });

  it('dates an entry by the workspace calendar: 00:30 in India on 1 April is 1 April, not the UTC 31 March', async () => {
    // The desktop reads UTC; the workspace is in India.
    process.env.TZ = 'UTC';
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.parse('2026-03-31T19:00:00Z'));
    try {
      mount();
      await waitFor(() =>
        expect(within(form()).getByRole('button', { name: 'Add entry' }).hasAttribute('disabled')).toBe(false),
      );
      expect((within(form()).getByLabelText('Date') as HTMLInputElement).value).toBe('2026-04-01');
      await addEntry('Conference at 00:30', 'Time', '1', '2000');
      expect(sent('billingEntryCreate')[0].payload).toMatchObject({ entry_date: '2026-04-01' });
      expect(entryRows()[0].textContent).toContain('01 Apr 2026 |');

      // A date the lawyer picks stays for the next entry.
      fireEvent.change(within(form()).getByLabelText('Date'), { target: { value: '2026-03-28' } });
      await addEntry('Drafting on Saturday', 'Time', '2', '2000');
      expect(sent('billingEntryCreate')[1].payload).toMatchObject({ entry_date: '2026-03-28' });
      expect((within(form()).getByLabelText('Date') as HTMLInputElement).value).toBe('2026-03-28');

      fireEvent.click(screen.getByRole('button', { name: 'Create invoice' }));
      await waitFor(() => expect(sent('invoiceCreate')).toHaveLength(1));
      expect(sent('invoiceCreate')[0].payload).toMatchObject({
        invoice_number: 'INV/2026-27/',
        issue_date: '2026-04-01',
        due_date: '2026-05-01',
      });
    } finally {
      vi.useRealTimers();
      process.env.TZ = 'Asia/Kolkata';
    }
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
    fireEvent.click(screen.getByRole('button', { name: 'Create invoice' }));
    await waitFor(() =>
      expect(toast()).toBe(
        `error: Invoice INV/${FY}/0001 was created, but 2 of 3 entries could not be marked billed; they are still Unbilled.`,
      ),
    );
    expect(marks).toBe(2);
    expect(sent('invoiceCreate')[0].payload).toMatchObject({ tax_rate: 0, total_billed: 1149.99 });
  });

  it('bills a business client under reverse charge, keeps disbursements apart and refuses bad input', async () => {
    business();
    repo.list('matter-rao', 'billingEntries').push(
      {
        id: 'b1',
        description: 'Conference',
        entryType: 'Time',
        quantity: 2.5,
        rate: 4000,
        totalAmount: 10000,
        entryDate: '2026-12-01',
        status: 'Unbilled',
      },
      {
        id: 'b2',
        description: 'Complaint',
        entryType: 'FlatFee',
        quantity: 1,
        rate: 25000,
        totalAmount: 25000,
        entryDate: '2026-12-02',
        status: 'Unbilled',
      },
      {
        id: 'b3',
        description: 'Court fee',
        entryType: 'Expense',
        quantity: 1,
        rate: 1500,
        totalAmount: 1500,
        entryDate: '2026-12-03',
        status: 'Unbilled',
      },
    );
    mount();
    await waitFor(() => expect(entryRows()).toHaveLength(3));
    expect(await screen.findByText(/under reverse charge/)).toBeTruthy();

    // A discount larger than the fees, or below zero, saves nothing.
    for (const discount of ['-5', '35000.01']) {
      fireEvent.change(screen.getByLabelText('Discount on fees (₹)'), { target: { value: discount } });
      fireEvent.click(screen.getByRole('button', { name: 'Create invoice' }));
      expect(toast()).toMatch(/^error: (Enter the discount|The discount cannot be more than the fees)/);
    }
    expect(sent('invoiceCreate')).toHaveLength(0);

    fireEvent.change(screen.getByLabelText('Discount on fees (₹)'), { target: { value: '1000' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create invoice' }));
    await waitFor(() => expect(toast()).toBe(`success: Invoice INV/${FY}/0001 created from the uninvoiced entries`));
    // The court fee is neither discounted nor taxed: 35,000 − 1,000 + 1,500.
    expect(sent('invoiceCreate')[0].payload).toMatchObject({ tax_rate: 0, discount: 1000, total_billed: 35500 });

    fireEvent.click(within(invoiceList()).getByRole('button', { name: `Preview invoice INV/${FY}/0001` }));
    const preview = await screen.findByRole('article', { name: 'Invoice preview' });
    for (const text of [
      'GST on legal services is payable by the recipient under reverse charge',
      'Disbursements (not taxed)',
      'GSTIN: 27AAPFU0939F1ZV',
      'Amount in words: Rupees Thirty-Five Thousand Five Hundred Only',
    ]) {
      expect(within(preview).getByText(text)).toBeTruthy();
    }
    // The advocate has not entered a name yet: nothing is written, and the message says why.
    let dialogs = 0;
    repo.on('plugin:dialog|save', () => {
      dialogs += 1;
      return null;
    });
    fireEvent.click(screen.getByRole('button', { name: 'Save as PDF' }));
    expect(toast()).toBe('error: Add your name in Settings, Profile before saving an invoice.');
    expect(dialogs).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));

    // Void keeps the number; the next invoice takes the next serial.
    fireEvent.click(within(invoiceList()).getByRole('button', { name: `Void INV/${FY}/0001` }));
    fireEvent.click(await screen.findByRole('button', { name: 'Void invoice' }));
    await waitFor(() => expect(repo.list('matter-rao', 'invoices')[0].status).toBe('Void'));
    expect(within(invoiceList()).getByText(`INV/${FY}/0001`)).toBeTruthy();
  });

  it('asks for a linked client before invoicing', async () => {
    repo.matters[0].clientId = null;
    repo.list('matter-rao', 'billingEntries').push({
      id: 'b1',
      description: 'Conference',
      entryType: 'Time',
      quantity: 1,
      rate: 100,
      totalAmount: 100,
      entryDate: '2026-12-01',
      status: 'Unbilled',
    });
    mount();
    await waitFor(() => expect(entryRows()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Create invoice' }));
    expect(toast()).toBe(
      'error: Link this matter to a client before making an invoice (Clients, Link existing matter).',
    );
    expect(sent('invoiceCreate')).toHaveLength(0);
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
