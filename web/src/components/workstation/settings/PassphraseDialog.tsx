// The settings drawer's passphrase dialogs: password fields in a dialog of the page (never a
// browser prompt, which shows what is typed), with a second field to repeat a new passphrase
// so a typo cannot make a key file nobody can open. The host's rule on the length stays the
// only length check.
import { useState, type FormEvent } from 'react';

import { Button } from '../ui/Button';
import { Modal } from '../ui/Modal';
import { Field } from '../ui/Field';

export const PASSPHRASES_DIFFER = 'Passphrases do not match';

export interface PassphraseDialogProps {
  title: string;
  label: string;
  /** A new passphrase is asked twice. */
  repeat?: boolean;
  onSubmit: (passphrase: string) => void;
  onCancel: () => void;
}

export default function PassphraseDialog({ title, label, repeat = false, onSubmit, onCancel }: PassphraseDialogProps) {
  const [passphrase, setPassphrase] = useState('');
  const [again, setAgain] = useState('');
  const [error, setError] = useState<string | null>(null);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!passphrase) return;
    if (repeat && passphrase !== again) {
      setError(PASSPHRASES_DIFFER);
      return;
    }
    onSubmit(passphrase);
  };

  return (
    <Modal open onClose={onCancel} title={title} className="ws-passphrase">
      <form className="ws-passphrase__form" onSubmit={submit} noValidate>
        <Field label={label}>
          {(control) => (
            <input
              {...control}
              className="qx-input"
              type="password"
              autoComplete={repeat ? 'new-password' : 'current-password'}
              value={passphrase}
              onChange={(event) => {
                setPassphrase(event.target.value);
                setError(null);
              }}
            />
          )}
        </Field>
        {repeat && (
          <Field label="Repeat passphrase">
            {(control) => (
              <input
                {...control}
                className="qx-input"
                type="password"
                autoComplete="new-password"
                value={again}
                aria-invalid={error ? true : undefined}
                aria-describedby={error ? 'ws-passphrase-error' : undefined}
                onChange={(event) => {
                  setAgain(event.target.value);
                  setError(null);
                }}
              />
            )}
          </Field>
        )}
        {error && (
          <p id="ws-passphrase-error" className="qx-field__message qx-field__message--error" role="alert">
            {error}
          </p>
        )}
        <div className="ws-passphrase__actions">
          <Button onClick={onCancel}>Cancel</Button>
          <Button type="submit" variant="primary" disabled={!passphrase || (repeat && !again)}>
            Continue
          </Button>
        </div>
      </form>
    </Modal>
  );
}
