// The invoice's preview with its two saves (PDF and Word, each through the save dialog), and
// the payment form. The preview shows the same blocks the files are written from.
import { unableTo } from '../../../../lib/plainWords';
import { useState, type FormEvent } from 'react';

import { isCalendarDate, workspaceDay } from '../../../../lib/dates';
import { exportInvoicePdf, isDesktop, saveFileDialog, writeBinaryFile } from '../../../../lib/desktopBridge';
import { unprintedMessages } from '../../../../lib/documentLayout';
import {
  invoiceBlocks,
  invoiceDocumentProblems,
  invoiceDocx,
  invoiceFileName,
  invoicePdfDocument,
  type InvoiceBlock,
  type InvoiceDocumentInput,
} from '../../../../lib/invoiceDocument';
import { paiseOf, screenRupees } from '../../../../lib/invoicing';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import { Modal } from '../../ui/Modal';

type Toast = (message: string, type?: 'success' | 'error' | 'info' | 'warning') => void;

const FORMATS = {
  pdf: { name: 'PDF document', type: 'application/pdf', saved: 'Invoice saved as PDF' },
  docx: {
    name: 'Word document',
    type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    saved: 'Invoice saved as a Word file',
  },
} as const;

function PreviewBlock({ block }: { block: InvoiceBlock }) {
  switch (block.kind) {
    case 'title':
      return <h3 className="ws-invoice__title">{block.text}</h3>;
    case 'heading':
      return <h4 className="ws-invoice__heading">{block.text}</h4>;
    case 'text':
      return (
        <p
          className={`ws-invoice__text${block.bold ? ' ws-invoice__text--bold' : ''} ws-invoice__text--${block.size ?? 'normal'}`}
        >
          {block.lines.map((line, i) => (
            <span key={i}>
              {line}
              <br />
            </span>
          ))}
        </p>
      );
    case 'table':
      return (
        <table className="ws-invoice__table">
          <thead>
            <tr>
              {block.head.map((cell, i) => (
                <th key={i} style={{ width: `${block.widths[i] * 100}%`, textAlign: block.align[i] }}>
                  {cell}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {block.rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, i) => (
                  <td key={i} style={{ textAlign: block.align[i] }}>
                    {cell}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    case 'totals':
      return (
        <dl className="ws-invoice__totals">
          {block.rows.map((row) => (
            <div key={row.label} className={row.bold ? 'ws-invoice__text--bold' : undefined}>
              <dt>{row.label}</dt>
              <dd>{row.value}</dd>
            </div>
          ))}
        </dl>
      );
    case 'signature':
      return (
        <p className="ws-invoice__signature">
          {block.lines.map((line, i) => (
            <span key={i}>
              {line}
              <br />
            </span>
          ))}
        </p>
      );
  }
}

export function InvoicePreviewDialog({
  input,
  onClose,
  showToast,
}: {
  input: InvoiceDocumentInput;
  onClose: () => void;
  showToast: Toast;
}) {
  const [saving, setSaving] = useState<'pdf' | 'docx' | null>(null);
  const blocks = invoiceBlocks(input);

  const save = async (format: 'pdf' | 'docx') => {
    const problems = invoiceDocumentProblems(input);
    if (problems.length > 0) {
      showToast(problems.join(' '), 'error');
      return;
    }
    if (format === 'pdf' && !isDesktop()) {
      showToast('Saving an invoice as PDF needs the desktop app; save it as Word here.', 'error');
      return;
    }
    setSaving(format);
    try {
      const name = invoiceFileName(input.invoice.number, format);
      // The Word file is made here; the PDF is laid out and written by the host from the blocks.
      const bytes = format === 'docx' ? await invoiceDocx(blocks) : null;
      if (bytes && !isDesktop()) {
        const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: FORMATS[format].type }));
        const link = document.createElement('a');
        link.href = url;
        link.download = name;
        document.body.append(link);
        link.click();
        link.remove();
        window.setTimeout(() => URL.revokeObjectURL(url), 0);
        showToast(FORMATS[format].saved, 'success');
        return;
      }
      const chosen = await saveFileDialog({
        title: format === 'pdf' ? 'Save Invoice as PDF' : 'Save Invoice as Word',
        defaultPath: name,
        filters: [{ name: FORMATS[format].name, extensions: [format] }],
      });
      if (!chosen.ok) {
        showToast(unableTo('open the save dialog', chosen.error), 'error');
        return;
      }
      const path = typeof chosen.data === 'string' ? chosen.data : '';
      if (!path) return;
      const written = bytes
        ? await writeBinaryFile(path, bytes)
        : await exportInvoicePdf(path, invoicePdfDocument(blocks, input));
      const unprinted = unprintedMessages(written.data);
      if (written.ok && unprinted.length > 0)
        showToast(`${FORMATS[format].saved}. ${unprinted.join('. ')}.`, 'warning');
      else if (written.ok) showToast(FORMATS[format].saved, 'success');
      else showToast(unableTo('save the invoice', written.error), 'error');
    } catch (error) {
      showToast(unableTo('save the invoice', error), 'error');
    } finally {
      setSaving(null);
    }
  };

  return (
    <Modal
      open
      onClose={saving ? () => undefined : onClose}
      title={`Invoice ${input.invoice.number}`}
      closeLabel="Close preview"
      busy={saving !== null}
      className="ws-invoice-dialog"
      footer={
        <>
          <Button variant="ghost" onClick={onClose} disabled={saving !== null}>
            Close
          </Button>
          <Button
            variant="secondary"
            onClick={() => void save('docx')}
            disabled={saving !== null}
            aria-busy={saving === 'docx' || undefined}
          >
            Save as Word
          </Button>
          <Button
            variant="primary"
            onClick={() => void save('pdf')}
            disabled={saving !== null}
            aria-busy={saving === 'pdf' || undefined}
          >
            Save as PDF
          </Button>
        </>
      }
    >
      <article className="ws-invoice" aria-label="Invoice preview">
        {blocks.map((block, i) => (
          <PreviewBlock key={i} block={block} />
        ))}
      </article>
    </Modal>
  );
}

export function RecordPaymentDialog({
  number,
  outstandingPaise,
  onRecord,
  onClose,
}: {
  number: string;
  outstandingPaise: number;
  /** Answers whether the payment was kept. */
  onRecord: (payment: { date: string; amountPaise: number }) => Promise<boolean>;
  onClose: () => void;
}) {
  const [date, setDate] = useState(() => workspaceDay());
  const [amount, setAmount] = useState((outstandingPaise / 100).toFixed(2));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    const paise = paiseOf(amount);
    if (!isCalendarDate(date)) return setError('Enter the date the payment was received.');
    if (paise === null || paise === 0) return setError('Enter the amount received in rupees, more than zero.');
    if (paise > outstandingPaise) {
      return setError(`The amount is more than what is outstanding (${screenRupees(outstandingPaise)}).`);
    }
    setError(null);
    setSaving(true);
    if (await onRecord({ date, amountPaise: paise })) onClose();
    else setSaving(false);
  };

  return (
    <Modal open onClose={saving ? () => undefined : onClose} title={`Record payment for ${number}`} busy={saving}>
      <form className="ws-feature-form" onSubmit={submit} noValidate aria-label="Record payment">
        <p>Outstanding: {screenRupees(outstandingPaise)}</p>
        <Field id="ws-payment-date" label="Date received">
          {(control) => (
            <input
              {...control}
              className="qx-input"
              type="date"
              value={date}
              onChange={(e) => setDate(e.target.value)}
            />
          )}
        </Field>
        <Field id="ws-payment-amount" label="Amount received (₹)" error={error}>
          {(control) => (
            <input
              {...control}
              className="qx-input"
              type="number"
              min="0.01"
              step="0.01"
              value={amount}
              onChange={(e) => setAmount(e.target.value)}
            />
          )}
        </Field>
        <div className="ws-billing__draft">
          <Button variant="ghost" onClick={onClose} disabled={saving}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={saving}>
            {saving ? 'Saving...' : 'Record payment'}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
