// The active matter's time, expense and fixed-fee entries and its invoices: a form for
// entries, the list, draft invoices made from every uninvoiced entry with GST, invoice
// statuses, and the entries exported as a comma-separated file.
import { useMemo, useState, type FormEvent } from 'react';

import {
  BILLING_CSV_TYPE,
  billingCsv,
  billingCsvFileName,
  draftInvoiceTotals,
  formatRupees,
  uninvoicedEntries,
  uninvoicedSubtotal,
} from '../../../../lib/billing';
import { isDesktop, saveFileDialog, writeBinaryFile } from '../../../../lib/desktopBridge';
import { useActiveMatter, useMatterCommands, useNotifications } from '../../matter/MatterProvider';
import type { ViewProps } from '../../shell/viewContract';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import '../../../../styles/featurePanels.css';

type Entry = Record<string, unknown> & { id?: unknown };

const ENTRY_TYPES = [
  { value: 'Time', label: 'Time' },
  { value: 'Expense', label: 'Expense' },
  { value: 'FlatFee', label: 'Fixed fee' },
] as const;
export const INVOICE_STATUSES = ['Draft', 'Sent', 'Paid', 'Overdue'] as const;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const typeLabel = (value: unknown) => ENTRY_TYPES.find((type) => type.value === value)?.label ?? text(value);
const numberText = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? String(value) : text(value);

const EMPTY_FORM = { description: '', quantity: '1', rate: '0' };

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
  const { addBillingEntry, removeBillingEntry, updateBillingStatus, addInvoice, updateInvoiceStatus } =
    useMatterCommands();
  const { showToast } = useNotifications();
  const [form, setForm] = useState(EMPTY_FORM);
  const [entryType, setEntryType] = useState<string>('Time');
  const [gst, setGst] = useState('18');
  const [invoicing, setInvoicing] = useState(false);
  const [exporting, setExporting] = useState(false);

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
    setForm(EMPTY_FORM);
    await addBillingEntry({ description, entryType, quantity, rate });
  };

  const createDraft = async () => {
    const pending = uninvoicedEntries(entries);
    if (pending.length === 0) {
      showToast('There are no uninvoiced entries', 'error');
      return;
    }
    setInvoicing(true);
    try {
      const totals = draftInvoiceTotals(entries, gst);
      const invoice = await addInvoice({ ...totals, status: 'Draft' });
      // A refused invoice has been reported by the command; the entries stay unbilled.
      if ('ok' in invoice && invoice.ok === false) return;
      // One after another: each write raises the matter's revision that the next one expects.
      let marked = 0;
      for (const entry of pending) {
        const answer = await updateBillingStatus(text(entry.id), 'Billed');
        if (!answer.ok) break;
        marked += 1;
      }
      if (marked < pending.length) {
        const number = text((invoice as Entry).invoiceNumber);
        showToast(
          `Invoice ${number} was created, but ${pending.length - marked} of ${pending.length} entries could not be marked billed; they are still Unbilled.`,
          'error',
        );
        return;
      }
      showToast('Draft invoice created from uninvoiced entries', 'success');
    } finally {
      setInvoicing(false);
    }
  };

  const setInvoiceStatus = (id: string, status: string) => {
    if (!(INVOICE_STATUSES as readonly string[]).includes(status)) {
      showToast('Unsupported invoice status', 'error');
      return;
    }
    void updateInvoiceStatus(id, status);
  };

  const exportCsv = async () => {
    if (entries.length === 0) return;
    setExporting(true);
    try {
      const offered = await offerFile(billingCsvFileName(matter?.name), billingCsv(entries));
      if (!offered.ok) showToast(`Billing export failed: ${offered.error}`, 'error');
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
          <Field id="ws-billing-type" label="Type">
            {(control) => (
              <select
                {...control}
                className="qx-select"
                value={entryType}
                onChange={(event) => setEntryType(event.target.value)}
              >
                {ENTRY_TYPES.map((type) => (
                  <option key={type.value} value={type.value}>
                    {type.label}
                  </option>
                ))}
              </select>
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
                      {text(entry.entryDate)} | {typeLabel(entry.entryType)} | {numberText(entry.quantity)} x{' '}
                      {formatRupees(entry.rate)}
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
          <div className="ws-billing__draft">
            <Field id="ws-billing-gst" label="GST rate">
              {(control) => (
                <input
                  {...control}
                  className="qx-input"
                  type="number"
                  min="0"
                  step="0.1"
                  value={gst}
                  onChange={(event) => setGst(event.target.value)}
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
              Create draft
            </Button>
          </div>
          {invoices.length === 0 ? (
            <p className="ws-empty-box ws-billing__empty">No invoices created.</p>
          ) : (
            <ul className="ws-feature-list" aria-label="Invoices">
              {invoices.map((invoice, index) => {
                const id = text(invoice.id);
                const number = text(invoice.invoiceNumber);
                return (
                  <li key={id || `invoice-${index}`} className="ws-billing__row">
                    <span className="ws-billing__row-body">
                      <span className="ws-billing__row-title">{number}</span>
                      <span className="ws-billing__row-meta">Due {text(invoice.dueDate)}</span>
                    </span>
                    <span className="ws-billing__amount">{formatRupees(invoice.totalBilled)}</span>
                    <select
                      className="qx-select ws-billing__invoice-status"
                      aria-label={`Status of ${number}`}
                      value={text(invoice.status)}
                      onChange={(event) => setInvoiceStatus(id, event.target.value)}
                    >
                      {!(INVOICE_STATUSES as readonly string[]).includes(text(invoice.status)) && (
                        <option value={text(invoice.status)}>{text(invoice.status)}</option>
                      )}
                      {INVOICE_STATUSES.map((status) => (
                        <option key={status} value={status}>
                          {status}
                        </option>
                      ))}
                    </select>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}
