// Shown instead of the workstation when the workspace could not be opened:
// nothing has been written, and the lawyer may import the workspace's
// recovery key or retry. When the database itself is empty or damaged it lists
// the backups beside it, each of which can be restored with the recovery key.

import { useEffect, useState, type FormEvent } from 'react';
import { KeyRound, RotateCw } from 'lucide-react';
import {
  importWorkspaceRecoveryKey,
  listWorkspaceBackups,
  openFileDialog,
  scheduleDatabaseRestore,
  type WorkspaceBackupEntry,
} from '../../../lib/desktopBridge';
import { displayDateTime } from '../../../lib/dates';
import { saysDatabaseDamaged } from '../../../lib/repository/openingCause';
import { plainFailureText } from '../../../lib/plainWords';
import './lockedScreen.css';

export const UNLOCK_FAILED = 'The recovery key could not unlock this workspace.';
export const RESTORE_FAILED = 'The backup could not be restored.';
export const NO_BACKUPS = 'No backups were found in the workspace folder.';

/** "17 Dec 2026, 2:05 pm" in the computer's time zone; the text itself when it is no time. */
function backupTime(createdAt: string): string {
  const at = new Date(createdAt);
  return displayDateTime(Number.isNaN(at.getTime()) ? null : at) ?? createdAt;
}

function backupSize(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

type Backups =
  { state: 'loading' } | { state: 'listed'; backups: WorkspaceBackupEntry[] } | { state: 'failed'; error: string };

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
  // The backup being restored; null while the key unlocks the workspace itself.
  const [restoreFrom, setRestoreFrom] = useState<WorkspaceBackupEntry | null>(null);
  const damaged = saysDatabaseDamaged(error);
  const [backups, setBackups] = useState<Backups>({ state: 'loading' });

  useEffect(() => {
    if (!damaged || !workspacePath) return;
    let live = true;
    void listWorkspaceBackups(workspacePath).then((answer) => {
      if (!live) return;
      if (answer.ok) setBackups({ state: 'listed', backups: answer.data ?? [] });
      else setBackups({ state: 'failed', error: answer.error ?? 'The backups could not be listed.' });
    });
    return () => {
      live = false;
    };
  }, [damaged, workspacePath]);

  async function chooseKey(backup: WorkspaceBackupEntry | null = null) {
    setUnlockError(null);
    setRestoreFrom(backup);
    const chosen = await openFileDialog({
      title: 'Select Pelmiran Recovery Key',
      filters: [{ name: 'Pelmiran Recovery Key', extensions: ['pelmiran-recovery'] }],
    });
    if (!chosen.ok) {
      setUnlockError(chosen.error ? plainFailureText(chosen.error) : UNLOCK_FAILED);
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
    // A scheduled restore takes effect at the next opening, which the reload starts.
    const answer = restoreFrom
      ? await scheduleDatabaseRestore(workspacePath ?? '', restoreFrom.path, keyPath, passphrase)
      : await importWorkspaceRecoveryKey(workspacePath ?? '', keyPath, passphrase);
    if (answer.ok) {
      onReload();
      return;
    }
    setBusy(false);
    setUnlockError(answer.error ? plainFailureText(answer.error) : restoreFrom ? RESTORE_FAILED : UNLOCK_FAILED);
  }

  function back() {
    setRestoreFrom(null);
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
        <p className="ws-locked__error ws-selectable">{plainFailureText(error)}</p>
        {damaged && keyPath === null && (
          <section className="ws-locked__backups" aria-labelledby="ws-locked-backups-heading">
            <h2 id="ws-locked-backups-heading" className="ws-locked__subheading">
              Backups in this workspace folder
            </h2>
            {backups.state === 'loading' && <p className="ws-locked__note">Looking for backups…</p>}
            {backups.state === 'failed' && <p className="ws-locked__note">{backups.error}</p>}
            {backups.state === 'listed' && backups.backups.length === 0 && (
              <p className="ws-locked__note">{NO_BACKUPS}</p>
            )}
            {backups.state === 'listed' && backups.backups.length > 0 && (
              <>
                <p className="ws-locked__note">
                  Restoring needs the workspace&apos;s recovery key. The current file is kept beside the restored one.
                </p>
                <ul className="ws-locked__backup-list">
                  {backups.backups.map((backup, index) => (
                    <li key={backup.path} className="ws-locked__backup">
                      <span className="ws-locked__backup-when">
                        <strong>{backupTime(backup.createdAt)}</strong>
                        {index === 0 && <span className="ws-locked__backup-tag">Newest</span>}
                        <span className="ws-locked__backup-name ws-selectable">
                          {backup.name} · {backupSize(backup.sizeBytes)}
                        </span>
                      </span>
                      <button
                        type="button"
                        className="qx-button qx-button--secondary"
                        aria-label={`Restore the backup of ${backupTime(backup.createdAt)}`}
                        onClick={() => void chooseKey(backup)}
                      >
                        Restore
                      </button>
                    </li>
                  ))}
                </ul>
              </>
            )}
          </section>
        )}
        {keyPath === null ? (
          <div className="ws-locked__actions">
            {!damaged && (
              <button type="button" className="qx-button qx-button--primary" onClick={() => void chooseKey()}>
                <KeyRound size={16} aria-hidden="true" />
                Import Recovery Key
              </button>
            )}
            <button type="button" className="qx-button qx-button--secondary" onClick={onReload}>
              <RotateCw size={16} aria-hidden="true" />
              Retry
            </button>
          </div>
        ) : (
          <form className="ws-locked__unlock" onSubmit={(event) => void unlock(event)}>
            {restoreFrom && (
              <p className="ws-locked__key">
                Restoring the backup of <strong>{backupTime(restoreFrom.createdAt)}</strong>
              </p>
            )}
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
                {restoreFrom ? (busy ? 'Restoring...' : 'Restore Backup') : busy ? 'Unlocking...' : 'Unlock Workspace'}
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
