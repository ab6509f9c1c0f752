// The active matter's time, expense and fixed-fee entries and its invoices: a form for
// entries, the list, numbered invoices made from every uninvoiced entry with the GST that
// applies to the matter's client, the invoice document, status changes by action (sent, paid,
// void) with the payments received, and the entries exported as a comma-separated file.
import { unableTo } from '../../../../lib/plainWords';
import { useMemo, useState, type FormEvent } from 'react';

import {
  BILLING_CSV_TYPE,
  billingCsv,
  billingCsvFileName,
  formatRupees,
  uninvoicedEntries,
  uninvoicedSubtotal,
} from '../../../../lib/billing';
import { addDays, calendarDaysBetween, formatDisplayDate, isCalendarDate, workspaceDay } from '../../../../lib/dates';
import { isDesktop, saveFileDialog, writeBinaryFile } from '../../../../lib/desktopBridge';
import type { InvoiceDocumentInput } from '../../../../lib/invoiceDocument';
import { DOCUMENT_FONT_SETTING_KEY } from '../../../../lib/documentLayout';
import { MAX_SETTING_VALUE_LENGTH } from '../../../../lib/repository/settingsGraph';
import {
  REVERSE_CHARGE_TEXT,
  clientTaxKey,
  clientTaxOf,
  invoicePrefixOf,
  invoiceRecordKey,
  invoiceSeries,
  invoiceTotals,
  outstandingPaise,
  paidPaise,
  parseInvoiceRecord,
  screenRupees,
  taxModeFor,
  type InvoiceRecord,
} from '../../../../lib/invoicing';
import { useActiveMatter, useMatterCommands, useMatterProjection, useNotifications } from '../../matter/MatterProvider';
import { InvoicePreviewDialog, RecordPaymentDialog } from './InvoiceDialogs';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import { Field, SelectField } from '../../ui/Field';
import { Modal } from '../../ui/Modal';
import '../../../../styles/featurePanels.css';

type Entry = Record<string, unknown> & { id?: unknown };

const ENTRY_TYPES = [
  { value: 'Time', label: 'Time' },
  { value: 'Expense', label: 'Expense' },
  { value: 'FlatFee', label: 'Fixed fee' },
] as const;
export const INVOICE_STATUSES = ['Draft', 'Sent', 'Paid', 'Overdue', 'Void'] as const;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const typeLabel = (value: unknown) => ENTRY_TYPES.find((type) => type.value === value)?.label ?? text(value);
const numberText = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? String(value) : text(value);

// A blank date is today's on the workspace's calendar, so a form left open past midnight still
// dates the next entry today.
const EMPTY_FORM = { description: '', quantity: '1', rate: '0', date: '' };

/** Offers the text as a file: the save dialog and a write in the desktop host, a download in a browser. */
async function offerFile(
  fileName: string,
  contents: string,
): Promise<{ ok: true; saved: boolean } | { ok: false; error: string }> {
  const bytes = new TextEncoder().encode(contents);
  if (isDesktop()) {
    const chosen = await saveFileDialog({
      title: 'Export Billing CSV',
      defaultPath: fileName,
      filters: [{ name: 'CSV Files', extensions: ['csv'] }],
    });
    if (!chosen.ok) return { ok: false, error: chosen.error ?? 'The save dialog could not be opened' };
    const path = typeof chosen.data === 'string' ? chosen.data : '';
    if (!path) return { ok: true, saved: false };
    const written = await writeBinaryFile(path, bytes);
    return written.ok
      ? { ok: true, saved: true }
      : { ok: false, error: written.error ?? 'The file could not be written' };
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: BILLING_CSV_TYPE }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 0);
  return { ok: true, saved: true };
}

export default function BillingPanel(_props: ViewProps) {
  const matter = useActiveMatter();
  const { addBillingEntry, removeBillingEntry, updateBillingStatus, addInvoice, updateInvoiceStatus, saveAppSetting } =
    useMatterCommands();
  const { showToast } = useNotifications();
  const settings = useMatterProjection((state) => state.appSettings);
  const clients = useMatterProjection((state) => state.clients) as unknown as (Entry | null)[];
  const [form, setForm] = useState(EMPTY_FORM);
  const [entryType, setEntryType] = useState<string>('Time');
  const [discount, setDiscount] = useState('0');
  const [invoicing, setInvoicing] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [dialog, setDialog] = useState<{ kind: 'preview' | 'payment' | 'void'; id: string } | null>(null);

  const clientId = text(matter?.clientId);
  const client = (clients ?? []).find((c): c is Entry => !!c && typeof c === 'object' && c.id === clientId) ?? null;
  const clientTax = clientTaxOf(settings[clientTaxKey(clientId)]);
  const gstCharge = settings.gstCharge === 'forward' && text(settings.advocateGstin).trim() ? 'forward' : 'none';
  const taxMode = taxModeFor(gstCharge, clientTax);
  const taxRate = Number(settings.gstRate || '18');
  const recordOf = (id: string) => parseInvoiceRecord(settings[invoiceRecordKey(id)]);

  const entries = useMemo(
    () =>
      ((matter?.billingEntries ?? []) as (Entry | null)[]).filter(
        (entry): entry is Entry => !!entry && typeof entry === 'object',
      ),
    [matter?.billingEntries],
  );
  const invoices = useMemo(
    () =>
      ((matter?.invoices ?? []) as (Entry | null)[]).filter(
        (invoice): invoice is Entry => !!invoice && typeof invoice === 'object',
      ),
    [matter?.invoices],
  );
  const subtotal = uninvoicedSubtotal(entries);

  const add = async (event: FormEvent) => {
    event.preventDefault();
    const description = form.description.trim();
    const quantity = Number(form.quantity);
    const rate = Number(form.rate);
    const entryDate = form.date || workspaceDay();
    if (!isCalendarDate(entryDate)) {
      showToast('Enter the date of the work or expense', 'error');
      return;
    }
    if (
      !description ||
      !(form.quantity.trim() !== '' && quantity > 0) ||
      !(form.rate.trim() !== '' && rate >= 0) ||
      !Number.isFinite(quantity) ||
      !Number.isFinite(rate)
    ) {
      showToast('Enter a description, positive quantity and valid rate', 'error');
      return;
    }
    // The date stays for the next entry: several entries of one day are logged one after another.
    setForm({ ...EMPTY_FORM, date: form.date });
    await addBillingEntry({ description, entryType, quantity, rate, entryDate });
  };

  const createDraft = async () => {
    const pending = uninvoicedEntries(entries);
    if (!clientId) {
      showToast('Link this matter to a client before making an invoice (Clients, Link existing matter).', 'error');
      return;
    }
    const prefix = invoicePrefixOf(settings.invoicePrefix);
    if (prefix === null) {
      showToast('The invoice number prefix in Settings is not valid; use letters, digits or hyphens.', 'error');
      return;
    }
    const totals = invoiceTotals(
      pending.map((entry) => ({
        entryId: text(entry.id),
        date: text(entry.entryDate),
        description: text(entry.description),
        entryType: text(entry.entryType),
        quantity: Number(entry.quantity),
        rate: Number(entry.rate),
      })),
      { discount: discount.trim() === '' ? 0 : discount, taxMode, taxRate },
    );
    if ('error' in totals) {
      showToast(pending.length === 0 ? 'There are no uninvoiced entries' : totals.error, 'error');
      return;
    }
    const record: InvoiceRecord = { version: 1, clientId, totals, payments: [] };
    const recordText = JSON.stringify(record);
    if (recordText.length > MAX_SETTING_VALUE_LENGTH) {
      showToast(
        'This invoice has too many entries for one document; mark some entries Billed on a later invoice.',
        'error',
      );
      return;
    }
    setInvoicing(true);
    try {
      const issueDate = workspaceDay();
      const invoice = await addInvoice({
        invoiceNumber: invoiceSeries(prefix, issueDate),
        issueDate,
        dueDate: addDays(issueDate, 30),
        taxRate: totals.taxRate,
        discount: totals.discountPaise / 100,
        totalBilled: totals.totalPaise / 100,
        status: 'Draft',
      });
      // A refused invoice has been reported by the command; the entries stay unbilled.
      if ('ok' in invoice && invoice.ok === false) return;
      const id = text((invoice as Entry).id);
      const number = text((invoice as Entry).invoiceNumber);
      const kept = await saveAppSetting(invoiceRecordKey(id), recordText);
      if (!kept.ok) {
        showToast(`Invoice ${number} was created, but its lines could not be kept: ${kept.error}`, 'error');
        return;
      }
      // One after another: each write raises the matter's revision that the next one expects.
      let marked = 0;
      for (const entry of pending) {
        const answer = await updateBillingStatus(text(entry.id), 'Billed');
        if (!answer.ok) break;
        marked += 1;
      }
      if (marked < pending.length) {
        showToast(
          `Invoice ${number} was created, but ${pending.length - marked} of ${pending.length} entries could not be marked billed; they are still Unbilled.`,
          'error',
        );
        return;
      }
      setDiscount('0');
      showToast(`Invoice ${number} created from the uninvoiced entries`, 'success');
    } finally {
      setInvoicing(false);
    }
  };

  const setInvoiceStatus = async (id: string, status: (typeof INVOICE_STATUSES)[number]) => {
    const answer = await updateInvoiceStatus(id, status);
    if (answer.ok)
      showToast(
        status === 'Void' ? 'Invoice marked void; its number is not used again' : `Invoice marked ${status}`,
        'success',
      );
    return answer.ok;
  };

  const recordPayment = async (id: string, payment: { date: string; amountPaise: number }) => {
    const record = recordOf(id);
    if (!record) return false;
    const next: InvoiceRecord = { ...record, payments: [...record.payments, payment] };
    const kept = await saveAppSetting(invoiceRecordKey(id), JSON.stringify(next));
    if (!kept.ok) return false;
    if (outstandingPaise(next) === 0) await setInvoiceStatus(id, 'Paid');
    else
      showToast(
        `Payment of ${screenRupees(payment.amountPaise)} recorded; ${screenRupees(outstandingPaise(next))} is outstanding`,
        'success',
      );
    return true;
  };

  const documentInput = (invoice: Entry, record: InvoiceRecord): InvoiceDocumentInput => {
    const billed =
      (clients ?? []).find((c): c is Entry => !!c && typeof c === 'object' && c.id === record.clientId) ?? client;
    const tax = clientTaxOf(settings[clientTaxKey(text(billed?.id))]);
    return {
      advocate: {
        name: text(settings.lawyerName).trim(),
        enrolment: text(settings.barEnrollment).trim(),
        address: text(settings.advocateAddress),
        pan: text(settings.advocatePan).trim().toUpperCase(),
        gstin: text(settings.advocateGstin).trim().toUpperCase(),
        bankDetails: text(settings.advocateBankDetails),
      },
      client: {
        name: text(billed?.company) || text(billed?.name),
        address: text(billed?.address),
        pan: tax.pan,
        gstin: tax.gstin,
      },
      matter: { name: text(matter?.name), caseNumber: text(matter?.caseNumber), court: text(matter?.court) },
      invoice: {
        number: text(invoice.invoiceNumber),
        issueDate: text(invoice.issueDate),
        dueDate: text(invoice.dueDate),
        status: text(invoice.status),
      },
      record,
      font: text(settings[DOCUMENT_FONT_SETTING_KEY]).trim(),
    };
  };

  const dialogInvoice = dialog ? (invoices.find((invoice) => invoice.id === dialog.id) ?? null) : null;
  const dialogRecord = dialog ? recordOf(dialog.id) : null;

  const exportCsv = async () => {
    if (entries.length === 0) return;
    setExporting(true);
    try {
      const offered = await offerFile(billingCsvFileName(matter?.name), billingCsv(entries));
      if (!offered.ok) showToast(unableTo('export the billing entries', offered.error), 'error');
      else if (offered.saved) showToast('Billing entries exported', 'success');
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="ws-feature-panel ws-billing">
      <header className="ws-billing__header">
        <div>
          <h2 className="ws-billing__title">Matter Billing</h2>
          <p className="ws-billing__subtitle">
            Local time, expense and invoice records for {matter?.name || 'the active matter'}
          </p>
        </div>
        <Button
          size="sm"
          variant="secondary"
          disabled={entries.length === 0 || exporting}
          aria-busy={exporting || undefined}
          onClick={() => void exportCsv()}
        >
          Export CSV
        </Button>
      </header>

      <form className="ws-feature-form qx-card" aria-label="Add billing entry" onSubmit={add} noValidate>
        <h3 className="ws-feature-form__title">Add billing entry</h3>
        <div className="ws-billing__form-row">
          <Field id="ws-billing-description" label="Description" className="ws-billing__description">
            {(control) => (
              <input
                {...control}
                className="qx-input"
                placeholder="Conference, drafting or filing fee"
                value={form.description}
                onChange={(event) => setForm({ ...form, description: event.target.value })}
              />
            )}
          </Field>
          <SelectField
            id="ws-billing-type"
            label="Type"
            value={entryType}
            onChange={setEntryType}
            choices={ENTRY_TYPES}
          />
          <Field id="ws-billing-date" label="Date">
            {(control) => (
              <input
                {...control}
                className="qx-input"
                type="date"
                value={form.date || workspaceDay()}
                onChange={(event) => setForm({ ...form, date: event.target.value })}
              />
            )}
          </Field>
          <Field id="ws-billing-quantity" label="Quantity">
            {(control) => (
              <input
                {...control}
                className="qx-input"
                type="number"
                min="0.01"
                step="0.01"
                value={form.quantity}
                onChange={(event) => setForm({ ...form, quantity: event.target.value })}
              />
            )}
          </Field>
          <Field id="ws-billing-rate" label="Rate (INR)">
            {(control) => (
              <input
                {...control}
                className="qx-input"
                type="number"
                min="0"
                step="0.01"
                value={form.rate}
                onChange={(event) => setForm({ ...form, rate: event.target.value })}
              />
            )}
          </Field>
          <Button type="submit" variant="primary" size="sm" disabled={!matter}>
            Add entry
          </Button>
        </div>
      </form>

      <div className="ws-billing__grid">
        <section className="qx-card ws-billing__section" aria-labelledby="ws-billing-entries">
          <h3 id="ws-billing-entries" className="ws-billing__section-title">
            Entries
          </h3>
          {entries.length === 0 ? (
            <p className="ws-empty-box ws-billing__empty">No billing entries recorded.</p>
          ) : (
            <ul className="ws-feature-list" aria-label="Billing entries">
              {entries.map((entry, index) => (
                <li
                  key={text(entry.id) || `entry-${index}`}
                  className="ws-billing__row"
                  data-status={text(entry.status)}
                >
                  <span className="ws-billing__row-body">
                    <span className="ws-billing__row-title">{text(entry.description)}</span>
                    <span className="ws-billing__row-meta">
                      {formatDisplayDate(text(entry.entryDate))} | {typeLabel(entry.entryType)} |{' '}
                      {numberText(entry.quantity)} x {formatRupees(entry.rate)}
                    </span>
                  </span>
                  <span className="ws-billing__amount">{formatRupees(entry.totalAmount)}</span>
                  <span
                    className={`qx-badge ws-billing__status${entry.status === 'Unbilled' ? '' : ' qx-badge--success'}`}
                  >
                    {text(entry.status)}
                  </span>
                  <Button
                    size="sm"
                    variant="ghost"
                    aria-label={`Remove ${text(entry.description)}`}
                    onClick={() => void removeBillingEntry(text(entry.id))}
                  >
                    Remove
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </section>

        <section className="qx-card ws-billing__section" aria-labelledby="ws-billing-invoices">
          <h3 id="ws-billing-invoices" className="ws-billing__section-title">
            Invoices
          </h3>
          <p className="ws-billing__subtotal">
            Uninvoiced subtotal: <strong>{formatRupees(subtotal)}</strong>
          </p>
          <p className="ws-billing__row-meta">
            {!clientId
              ? 'No client is linked to this matter; link one to make an invoice.'
              : taxMode === 'reverse'
                ? `${text(client?.name) || 'The client'} is a business: ${REVERSE_CHARGE_TEXT.toLowerCase().replace('gst', 'GST')}.`
                : taxMode === 'forward'
                  ? `GST at ${taxRate}% is charged on the fees (forward charge); disbursements are not taxed.`
                  : `No GST is charged to ${text(client?.name) || 'this client'} (an individual).`}
          </p>
          <div className="ws-billing__draft">
            <Field id="ws-billing-discount" label="Discount on fees (₹)">
              {(control) => (
                <input
                  {...control}
                  className="qx-input"
                  type="number"
                  min="0"
                  step="0.01"
                  value={discount}
                  onChange={(event) => setDiscount(event.target.value)}
                />
              )}
            </Field>
            <Button
              size="sm"
              variant="primary"
              disabled={!matter || invoicing}
              aria-busy={invoicing || undefined}
              onClick={() => void createDraft()}
            >
              Create invoice
            </Button>
          </div>
          {invoices.length === 0 ? (
            <p className="ws-empty-box ws-billing__empty">No invoices created.</p>
          ) : (
            <ul className="ws-feature-list" aria-label="Invoices">
              {invoices.map((invoice, index) => {
                const id = text(invoice.id);
                const number = text(invoice.invoiceNumber);
                const status = text(invoice.status);
                const record = recordOf(id);
                const paid = record ? paidPaise(record) : 0;
                const open = status === 'Draft' || status === 'Sent' || status === 'Overdue';
                return (
                  <li key={id || `invoice-${index}`} className="ws-billing__row" data-status={status}>
                    <span className="ws-billing__row-body">
                      <span className="ws-billing__row-title">{number}</span>
                      <span className="ws-billing__row-meta">
                        Issued {formatDisplayDate(text(invoice.issueDate))} | Due{' '}
                        {formatDisplayDate(text(invoice.dueDate))}
                        {record && paid > 0 && status !== 'Paid'
                          ? ` | Paid ${screenRupees(paid)}, outstanding ${screenRupees(outstandingPaise(record))}`
                          : ''}
                        {open && (calendarDaysBetween(new Date(), text(invoice.dueDate)) ?? 0) < 0 ? ' | Past due' : ''}
                      </span>
                    </span>
                    <span className="ws-billing__amount">{formatRupees(invoice.totalBilled)}</span>
                    <span
                      className={`qx-badge ws-billing__status${status === 'Paid' ? ' qx-badge--success' : status === 'Void' ? ' qx-badge--warning' : ''}`}
                    >
                      {status}
                    </span>
                    <span className="ws-billing__actions">
                      <Button
                        size="sm"
                        variant="secondary"
                        aria-label={`Preview invoice ${number}`}
                        onClick={() =>
                          record
                            ? setDialog({ kind: 'preview', id })
                            : showToast(
                                `Invoice ${number} was made before invoice documents were kept; its lines are not known.`,
                                'error',
                              )
                        }
                      >
                        Preview invoice
                      </Button>
                      {status === 'Draft' && (
                        <Button
                          size="sm"
                          variant="ghost"
                          aria-label={`Mark ${number} sent`}
                          onClick={() => void setInvoiceStatus(id, 'Sent')}
                        >
                          Mark sent
                        </Button>
                      )}
                      {open && record && (
                        <Button
                          size="sm"
                          variant="ghost"
                          aria-label={`Record payment for ${number}`}
                          onClick={() => setDialog({ kind: 'payment', id })}
                        >
                          Record payment
                        </Button>
                      )}
                      {open && paid === 0 && (
                        <Button
                          size="sm"
                          variant="ghost"
                          aria-label={`Void ${number}`}
                          onClick={() => setDialog({ kind: 'void', id })}
                        >
                          Void
                        </Button>
                      )}
                    </span>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      </div>
      {dialogInvoice && dialogRecord && dialog?.kind === 'preview' && (
        <InvoicePreviewDialog
          input={documentInput(dialogInvoice, dialogRecord)}
          onClose={() => setDialog(null)}
          showToast={showToast}
        />
      )}
      {dialogInvoice && dialogRecord && dialog?.kind === 'payment' && (
        <RecordPaymentDialog
          number={text(dialogInvoice.invoiceNumber)}
          outstandingPaise={outstandingPaise(dialogRecord)}
          onClose={() => setDialog(null)}
          onRecord={(payment) => recordPayment(text(dialogInvoice.id), payment)}
        />
      )}
      {dialogInvoice && dialog?.kind === 'void' && (
        <Modal
          open
          role="alertdialog"
          onClose={() => setDialog(null)}
          title={`Void invoice ${text(dialogInvoice.invoiceNumber)}?`}
          description="A void invoice stays in the list with its number, which is never given again. Its entries stay billed."
          footer={
            <>
              <Button variant="ghost" onClick={() => setDialog(null)}>
                Cancel
              </Button>
              <Button
                variant="danger"
                onClick={() => {
                  setDialog(null);
                  void setInvoiceStatus(text(dialogInvoice.id), 'Void');
                }}
              >
                Void invoice
              </Button>
            </>
          }
        />
      )}
    </div>
  );
}
