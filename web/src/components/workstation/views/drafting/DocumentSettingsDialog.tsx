// The document settings and court header: the export format and the header of each format.
// Saving writes back to the matter and the application settings only what the user changed to
// a new, non-empty value; the dialog keeps its edits until saved and drops them on closing.
import { Settings } from 'lucide-react';
import { useId, useState } from 'react';

import {
  DOCUMENT_FORMAT_OPTIONS,
  DOCUMENT_SETTINGS_FIELDS,
  documentSettingsWrites,
  type DocumentFormat,
  type DocumentSettings,
  type DocumentSettingsWrites,
} from '../../../../lib/drafting';
import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';
import { Field, SelectField } from '../../ui/Field';

export interface DocumentSettingsDialogProps {
  open: boolean;
  settings: DocumentSettings;
  /** What the fields hold before the user edits them: only changes from these are written. */
  defaults: DocumentSettings;
  /** Writes the changes; answers whether every write succeeded. */
  onSave: (settings: DocumentSettings, writes: DocumentSettingsWrites) => Promise<boolean>;
  onClose: () => void;
}

export function DocumentSettingsDialog({ open, ...rest }: DocumentSettingsDialogProps) {
  return (
    <Modal
      open={open}
      onClose={rest.onClose}
      closeLabel="Close document settings"
      className="ws-draft-settings"
      title={
        <>
          <Settings size={16} aria-hidden="true" /> Document settings and header
        </>
      }
    >
      {open && <SettingsForm {...rest} />}
    </Modal>
  );
}

function SettingsForm({ settings, defaults, onSave, onClose }: Omit<DocumentSettingsDialogProps, 'open'>) {
  const [draft, setDraft] = useState(settings);
  const [busy, setBusy] = useState(false);
  const formatId = useId();
  const format = draft.documentType;
  const header = draft[format] as unknown as Record<string, string>;

  const setField = (field: string, value: string) =>
    setDraft((current) => ({ ...current, [format]: { ...current[format], [field]: value } }));

  const submit = async () => {
    setBusy(true);
    try {
      if (await onSave(draft, documentSettingsWrites(draft, defaults))) onClose();
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="ws-draft-settings__form"
      aria-busy={busy || undefined}
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <SelectField
        id={formatId}
        label="Document format or type"
        value={format}
        onChange={(documentType) =>
          setDraft((current) => ({ ...current, documentType: documentType as DocumentFormat }))
        }
        choices={DOCUMENT_FORMAT_OPTIONS}
      />
      {DOCUMENT_SETTINGS_FIELDS[format].map((field) => (
        <Field key={`${format}.${field.field}`} label={field.label}>
          {(control) => (
            <input
              {...control}
              className="qx-input"
              value={header[field.field] ?? ''}
              placeholder={field.placeholder}
              onChange={(event) => setField(field.field, event.target.value)}
            />
          )}
        </Field>
      ))}
      <div className="ws-draft-settings__actions">
        <Button type="submit" variant="primary" disabled={busy}>
          Save Document Settings
        </Button>
      </div>
    </form>
  );
}
