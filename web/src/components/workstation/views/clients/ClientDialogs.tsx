// The client directory's dialogs: the editor, the delete confirmation, the CSV import with its
// mapping step, and the name of a new case for a client. Each sits on the shared modal (dimmed
// backdrop that closes it, focus trap, Escape).
import { countOf, unableTo } from '../../../../lib/plainWords';
import { useState, type DragEvent, type FormEvent } from 'react';

import {
  autoMapClientColumns,
  CLIENT_FIELDS,
  clientsFromRows,
  parseCsv,
  type ClientMapping,
  type ClientValues,
} from '../../../../lib/clientCsv';
import { gstinProblem, panProblem, type ClientTax } from '../../../../lib/invoicing';
import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';
import { Field, SelectField } from '../../ui/Field';

export type { ClientValues };

export const EMPTY_CLIENT: ClientValues = { name: '', company: '', email: '', phone: '', address: '' };
export const EMPTY_CLIENT_TAX: ClientTax = { business: false, pan: '', gstin: '' };

type Toast = (message: string, type?: 'success' | 'error' | 'info' | 'warning') => void;

function ErrorLine({ message }: { message: string | null }) {
  return message ? (
    <p className="ws-clients-dialog__error" role="alert">
      {message}
    </p>
  ) : null;
}

const EDITOR_FIELDS: readonly {
  key: keyof ClientValues;
  label: string;
  placeholder: string;
  type?: string;
  lines?: boolean;
}[] = [
  { key: 'name', label: 'Client Name *', placeholder: 'e.g. Rajesh Kumar Sharma' },
  { key: 'company', label: 'Company / Organization', placeholder: 'e.g. Sharma Textiles Private Limited' },
  { key: 'email', label: 'Email Address', placeholder: 'e.g. rajesh.sharma@example.in', type: 'email' },
  { key: 'phone', label: 'Phone Number', placeholder: 'e.g. +91 98765 43210', type: 'tel' },
  { key: 'address', label: 'Billing Address', placeholder: 'Address details...', lines: true },
];

export function ClientEditorDialog({
  mode,
  initial,
  initialTax = EMPTY_CLIENT_TAX,
  onSave,
  onClose,
  showToast,
}: {
  mode: 'add' | 'edit';
  initial: ClientValues;
  initialTax?: ClientTax;
  /** Answers when the command has returned; throws only when the call itself failed. */
  onSave: (values: ClientValues, tax: ClientTax) => Promise<void>;
  onClose: () => void;
  showToast: Toast;
}) {
  const [values, setValues] = useState(initial);
  const [tax, setTax] = useState(initialTax);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    if (!values.name.trim()) {
      setError('Client name is required');
      showToast('Client name is required', 'error');
      return;
    }
    const problem = panProblem(tax.pan) ?? gstinProblem(tax.gstin);
    if (problem) {
      setError(problem);
      showToast(problem, 'error');
      return;
    }
    setError(null);
    setSaving(true);
    try {
      const gstin = tax.gstin.trim().toUpperCase();
      await onSave(
        { ...values, name: values.name.trim() },
        { business: tax.business || gstin !== '', pan: tax.pan.trim().toUpperCase(), gstin },
      );
      onClose();
    } catch {
      const message = mode === 'add' ? 'Failed to add client' : 'Failed to update client';
      setError(message);
      showToast(message, 'error');
      setSaving(false);
    }
  };

  return (
    <Modal
      open
      onClose={saving ? () => undefined : onClose}
      title={mode === 'add' ? 'Add New Client Profile' : 'Edit Client Profile'}
      busy={saving}
      className="ws-clients-dialog"
    >
      <form
        className="ws-clients-dialog__form"
        onSubmit={submit}
        noValidate
        aria-label={mode === 'add' ? 'Add New Client Profile' : 'Edit Client Profile'}
      >
        {EDITOR_FIELDS.map((field) => {
          const id = `ws-client-${field.key}`;
          const common = {
            value: values[field.key],
            placeholder: mode === 'add' ? field.placeholder : undefined,
            onChange: (event: { target: { value: string } }) =>
              setValues({ ...values, [field.key]: event.target.value }),
          };
          return (
            <Field key={field.key} id={id} label={field.label}>
              {(control) =>
                field.lines ? (
                  <textarea {...control} className="qx-textarea" rows={3} {...common} />
                ) : (
                  <input
                    {...control}
                    className="qx-input"
                    type={field.type ?? 'text'}
                    required={field.key === 'name'}
                    autoFocus={field.key === 'name'}
                    {...common}
                  />
                )
              }
            </Field>
          );
        })}
        <label className="ws-clients-dialog__check">
          <input
            type="checkbox"
            checked={tax.business || tax.gstin.trim() !== ''}
            disabled={tax.gstin.trim() !== ''}
            onChange={(event) => setTax({ ...tax, business: event.target.checked })}
          />
          A business (GST on fees is then paid under reverse charge)
        </label>
        <Field
          id="ws-client-pan"
          label="PAN"
          error={panProblem(tax.pan) && tax.pan.trim().length >= 10 ? panProblem(tax.pan) : null}
        >
          {(control) => (
            <input
              {...control}
              className="qx-input"
              placeholder={mode === 'add' ? 'e.g. AAAPS1234K' : undefined}
              value={tax.pan}
              onChange={(event) => setTax({ ...tax, pan: event.target.value })}
            />
          )}
        </Field>
        <Field
          id="ws-client-gstin"
          label="GSTIN"
          error={gstinProblem(tax.gstin) && tax.gstin.trim().length >= 15 ? gstinProblem(tax.gstin) : null}
        >
          {(control) => (
            <input
              {...control}
              className="qx-input"
              placeholder={mode === 'add' ? 'e.g. 27AAAPS1234K1Z5' : undefined}
              value={tax.gstin}
              onChange={(event) => setTax({ ...tax, gstin: event.target.value })}
            />
          )}
        </Field>
        <ErrorLine message={error} />
        <div className="ws-clients-dialog__actions">
          <Button variant="ghost" onClick={onClose} disabled={saving}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={saving}>
            {saving ? 'Saving...' : mode === 'add' ? 'Add Client' : 'Save Changes'}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

export function DeleteClientDialog({
  name,
  onConfirm,
  onClose,
  showToast,
}: {
  name: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
  showToast: Toast;
}) {
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirm = async () => {
    setDeleting(true);
    try {
      await onConfirm();
      onClose();
    } catch (failure) {
      const message = unableTo('delete the client', failure);
      setError(message);
      showToast(message, 'error');
      setDeleting(false);
    }
  };
  return (
    <Modal
      open
      role="alertdialog"
      onClose={deleting ? () => undefined : onClose}
      title="Delete client?"
      description={`Are you sure you want to delete client “${name || 'Unnamed Client'}”? This will disconnect them from all cases.`}
      busy={deleting}
      className="ws-clients-dialog"
      footer={
        <>
          <Button variant="ghost" onClick={onClose} disabled={deleting}>
            Cancel
          </Button>
          <Button variant="danger" onClick={() => void confirm()} disabled={deleting}>
            {deleting ? 'Deleting...' : 'Delete Client'}
          </Button>
        </>
      }
    >
      <ErrorLine message={error} />
    </Modal>
  );
}

export function NewCaseDialog({
  clientName,
  onCreate,
  onClose,
}: {
  clientName: string;
  onCreate: (name: string) => void;
  onClose: () => void;
}) {
  const [name, setName] = useState('New Arbitration Case');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onClose();
    // A blank answer does nothing, as a cancel does.
    if (name.trim()) onCreate(name.trim());
  };
  const prompt = `Enter matter/case name for ${clientName || 'Client'}:`;
  return (
    <Modal open onClose={onClose} title="Open New Case" className="ws-clients-dialog">
      <form className="ws-clients-dialog__form" onSubmit={submit} aria-label="Open New Case">
        <Field id="ws-new-case-name" label={prompt}>
          {(control) => (
            <input
              {...control}
              className="qx-input"
              autoFocus
              value={name}
              onFocus={(event) => event.target.select()}
              onChange={(event) => setName(event.target.value)}
            />
          )}
        </Field>
        <div className="ws-clients-dialog__actions">
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" variant="primary">
            Create
          </Button>
        </div>
      </form>
    </Modal>
  );
}

interface ParsedFile {
  name: string;
  header: string[];
  dataRows: string[][];
}

export function ImportClientsDialog({
  onImport,
  onClose,
  showToast,
}: {
  /** Hands one client to the directory; answers whether the client was added. */
  onImport: (client: ClientValues) => Promise<boolean>;
  onClose: () => void;
  showToast: Toast;
}) {
  const [file, setFile] = useState<ParsedFile | null>(null);
  const [mapping, setMapping] = useState<ClientMapping | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [dragging, setDragging] = useState(false);

  const refuse = (message: string) => {
    setError(message);
    showToast(message, 'error');
  };

  const read = async (chosen: File | undefined | null) => {
    if (!chosen) return;
    setError(null);
    try {
      const rows = parseCsv(await chosen.text());
      const [header = [], ...dataRows] = rows;
      setFile({ name: chosen.name, header, dataRows });
      setMapping(autoMapClientColumns(header));
    } catch {
      refuse('Failed to read CSV file');
    }
  };

  const drop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    void read(event.dataTransfer.files?.[0]);
  };

  const perform = async () => {
    if (!file || !mapping || importing) return;
    if (file.dataRows.length === 0) return refuse('No rows to import');
    if (mapping.name === null) return refuse('Name mapping is required');
    setError(null);
    setImporting(true);
    let added = 0;
    try {
      // One after another, in file order: each answer is awaited before the next is sent.
      for (const client of clientsFromRows(file.dataRows, mapping)) {
        if (await onImport(client)) added += 1;
      }
    } catch {
      setImporting(false);
      refuse('Failed to import clients');
      return;
    }
    showToast(`Imported ${countOf(added, 'client')}`, 'success');
    onClose();
  };
  const columnChoices = [
    { value: '', label: '-- Ignore Field --' },
    ...(file?.header ?? []).map((header, index) => ({ value: String(index), label: `Column ${index + 1}: ${header}` })),
  ];

  return (
    <Modal
      open
      onClose={importing ? () => undefined : onClose}
      title="Import clients from CSV"
      description="Select a CSV file, then map its columns before importing."
      busy={importing}
      className="ws-clients-dialog ws-clients-import"
    >
      {!file || !mapping ? (
        <label
          className={`ws-clients-import__drop${dragging ? ' ws-clients-import__drop--over' : ''}`}
          htmlFor="ws-client-import-file"
          onDragOver={(event) => {
            event.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={drop}
        >
          <strong>Select a Client CSV spreadsheet</strong>
          <span>or drag and drop it here</span>
          <span className="ws-clients-import__hint">Supports columns for Name, Email, Phone, Company, Address</span>
          <input
            id="ws-client-import-file"
            className="ws-clients-import__file"
            type="file"
            accept=".csv,text/csv"
            aria-label="Client CSV file"
            onChange={(event) => void read(event.target.files?.[0])}
          />
        </label>
      ) : (
        <div className="ws-clients-import__mapping">
          <p className="ws-clients-import__selected">
            Selected: {file.name} ({file.dataRows.length} rows detected){' '}
            <Button
              size="sm"
              variant="ghost"
              disabled={importing}
              onClick={() => {
                setFile(null);
                setMapping(null);
                setError(null);
              }}
            >
              Change file
            </Button>
          </p>
          <fieldset className="ws-clients-import__fields" disabled={importing}>
            <legend>Map spreadsheet columns</legend>
            {CLIENT_FIELDS.map(({ field, label }) => (
              <SelectField
                key={field}
                id={`ws-client-map-${field}`}
                label={label}
                value={mapping[field] === null ? '' : String(mapping[field])}
                onChange={(column) => setMapping({ ...mapping, [field]: column === '' ? null : Number(column) })}
                choices={columnChoices}
              />
            ))}
          </fieldset>
        </div>
      )}
      <ErrorLine message={error} />
      <div className="ws-clients-dialog__actions">
        <Button variant="ghost" onClick={onClose} disabled={importing}>
          Cancel
        </Button>
        <Button
          variant="primary"
          onClick={() => void perform()}
          disabled={!file || importing}
          aria-busy={importing || undefined}
        >
          {importing ? 'Importing...' : 'Perform Import'}
        </Button>
      </div>
    </Modal>
  );
}

/** A picker of the matters not yet linked to this client; linking one moves it from any other client. */
export function LinkMatterDialog({
  clientName,
  matters,
  onLink,
  onClose,
}: {
  clientName: string;
  matters: readonly { id: string; name: string; clientName: string }[];
  /** Answers whether the link was made. */
  onLink: (matterId: string) => Promise<boolean>;
  onClose: () => void;
}) {
  const [matterId, setMatterId] = useState(matters[0]?.id ?? '');
  const [linking, setLinking] = useState(false);
  const chosen = matters.find((matter) => matter.id === matterId);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!chosen || linking) return;
    setLinking(true);
    const linked = await onLink(chosen.id);
    if (linked) onClose();
    else setLinking(false);
  };
  return (
    <Modal
      open
      onClose={linking ? () => undefined : onClose}
      title="Link existing matter"
      busy={linking}
      className="ws-clients-dialog"
    >
      <form className="ws-clients-dialog__form" onSubmit={submit} aria-label="Link existing matter">
        {matters.length === 0 ? (
          <p className="ws-clients__none">Every matter in this workspace is already linked to {clientName}.</p>
        ) : (
          <SelectField
            id="ws-link-matter"
            label={`Matter to link to ${clientName || 'this client'}`}
            hint={
              chosen?.clientName
                ? `This matter is now linked to ${chosen.clientName}; linking moves it to ${clientName}.`
                : undefined
            }
            value={matterId}
            autoFocus
            onChange={setMatterId}
            choices={matters.map((matter) => ({
              value: matter.id,
              label: `${matter.name || 'Untitled Matter'}${matter.clientName ? ` (${matter.clientName})` : ''}`,
            }))}
          />
        )}
        <div className="ws-clients-dialog__actions">
          <Button variant="ghost" onClick={onClose} disabled={linking}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" disabled={!chosen || linking}>
            {linking ? 'Linking...' : 'Link Matter'}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
