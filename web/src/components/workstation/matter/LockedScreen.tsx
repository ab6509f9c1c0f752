// Shown instead of the workstation when the workspace could not be opened:
// nothing has been written, and the lawyer may import the workspace's
// recovery key or retry.

import { useState, type FormEvent } from 'react';
import { KeyRound, RotateCw } from 'lucide-react';
import { importWorkspaceRecoveryKey, openFileDialog } from '../../../lib/desktopBridge';
import './lockedScreen.css';

export const UNLOCK_FAILED = 'The recovery key could not unlock this workspace.';

function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

/** How the screen reloads the page; replaceable in tests, where jsdom cannot navigate. */
export const pageReload = { reload: () => window.location.reload() };

export interface LockedScreenProps {
  error: string;
  workspacePath: string | null;
  /** Reloads the page: after a retry, and after the key was imported. */
  onReload?: () => void;
}

export function LockedScreen({ error, workspacePath, onReload = () => pageReload.reload() }: LockedScreenProps) {
  const [keyPath, setKeyPath] = useState<string | null>(null);
  const [passphrase, setPassphrase] = useState('');
  const [busy, setBusy] = useState(false);
  const [unlockError, setUnlockError] = useState<string | null>(null);

  async function chooseKey() {
    setUnlockError(null);
    const chosen = await openFileDialog({
      title: 'Select Pelmiran Recovery Key',
      filters: [{ name: 'Pelmiran Recovery Key', extensions: ['pelmiran-recovery'] }],
    });
    if (!chosen.ok) {
      setUnlockError(chosen.error ?? UNLOCK_FAILED);
      return;
    }
    const path = Array.isArray(chosen.data) ? chosen.data[0] : chosen.data;
    if (typeof path === 'string' && path !== '') setKeyPath(path);
  }

  async function unlock(event: FormEvent) {
    event.preventDefault();
    if (!keyPath || passphrase === '' || busy) return;
    setBusy(true);
    setUnlockError(null);
    const answer = await importWorkspaceRecoveryKey(workspacePath ?? '', keyPath, passphrase);
    if (answer.ok) {
      onReload();
      return;
    }
    setBusy(false);
    setUnlockError(answer.error || UNLOCK_FAILED);
  }

  function back() {
    setKeyPath(null);
    setPassphrase('');
    setUnlockError(null);
  }

  return (
    <main className="ws-locked" aria-labelledby="ws-locked-heading">
      <section className="ws-locked__card qx-card">
        <p className="ws-locked__label">WORKSPACE LOCKED</p>
        <h1 id="ws-locked-heading" className="ws-locked__heading">
          Pelmiran stopped before modifying your data
        </h1>
        <p className="ws-locked__error ws-selectable">{error}</p>
        {keyPath === null ? (
          <div className="ws-locked__actions">
            <button type="button" className="qx-button qx-button--primary" onClick={() => void chooseKey()}>
              <KeyRound size={16} aria-hidden="true" />
              Import Recovery Key
            </button>
            <button type="button" className="qx-button qx-button--secondary" onClick={onReload}>
              <RotateCw size={16} aria-hidden="true" />
              Retry
            </button>
          </div>
        ) : (
          <form className="ws-locked__unlock" onSubmit={(event) => void unlock(event)}>
            <p className="ws-locked__key">
              Selected key: <strong>{fileName(keyPath)}</strong>
            </p>
            <input
              className="qx-input"
              type="password"
              aria-label="Recovery key passphrase"
              placeholder="Enter recovery key passphrase"
              autoComplete="off"
              autoFocus
              value={passphrase}
              onChange={(event) => setPassphrase(event.target.value)}
            />
            <div className="ws-locked__actions">
              <button type="submit" className="qx-button qx-button--primary" disabled={busy || passphrase === ''}>
                {busy ? 'Unlocking...' : 'Unlock Workspace'}
              </button>
              <button type="button" className="qx-button qx-button--secondary" onClick={back} disabled={busy}>
                Back
              </button>
            </div>
          </form>
        )}
        {unlockError && (
          <p className="ws-locked__failure" role="alert">
            {unlockError}
          </p>
        )}
      </section>
    </main>
  );
}
