// The workstation's chunk, loaded on demand once the user is signed in or works offline. The
// composition root and the shell mount here; until they do, this is the interim frame: the
// active folder, its file count, and opening or closing a case folder.
import { useCallback, useEffect, useRef, useState } from 'react';
import { FolderOpen, FolderX } from 'lucide-react';

import { BrandMark } from '../../app/BrandMark';
import { closeCaseFolder, selectCaseFolder, workspaceNameFromPath, type ToastKind } from '../../lib/folderSelection';
import { useWorkspace } from './WorkspaceProvider';

interface Toast {
  id: number;
  message: string;
  kind: ToastKind;
}

const TOAST_MS = 4000;

function toastClass(kind: ToastKind): string {
  if (kind === 'error') return 'qx-toast qx-toast--danger';
  if (kind === 'success') return 'qx-toast qx-toast--success';
  if (kind === 'warning') return 'qx-toast qx-toast--warning';
  return 'qx-toast';
}

export default function WorkstationEntry() {
  const workspace = useWorkspace();
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const showToast = useCallback((message: string, kind: ToastKind = 'info') => {
    const id = nextId.current++;
    setToasts((list) => [...list, { id, message, kind }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((list) => list.filter((toast) => toast.id !== id));
    }, TOAST_MS);
    timers.current.add(timer);
  }, []);

  const { workspacePath, fileTree, error, isScanning } = workspace;
  const files = fileTree.filter((entry) => !entry.is_dir).length;

  return (
    <div className="ws-interim">
      <header className="ws-interim__bar">
        <BrandMark size="sm" />
        <span className="ws-interim__product">Pelmiran</span>
      </header>
      <main className="ws-interim__body">
        <section className="ws-interim__card qx-card" aria-label="Case folder">
          {workspacePath ? (
            <>
              <h1 className="ws-interim__name">{workspaceNameFromPath(workspacePath)}</h1>
              <p className="ws-interim__path ws-selectable">{workspacePath}</p>
            </>
          ) : (
            <h1 className="ws-interim__name">No case folder open</h1>
          )}
          <p className="ws-interim__status" role="status">
            {error
              ? error
              : isScanning
                ? 'Scanning the folder...'
                : workspacePath
                  ? `${files} ${files === 1 ? 'file' : 'files'}`
                  : 'Open a case folder to begin.'}
          </p>
          <div className="ws-interim__actions">
            <button
              type="button"
              className="qx-button qx-button--primary"
              onClick={() =>
                void selectCaseFolder({
                  openFileDialog: workspace.openFileDialog,
                  setWorkspace: workspace.setWorkspace,
                  showToast,
                })
              }
            >
              <FolderOpen size={16} aria-hidden="true" />
              Open Case Folder
            </button>
            <button
              type="button"
              className="qx-button qx-button--secondary"
              disabled={!workspacePath}
              onClick={() => void closeCaseFolder({ setWorkspace: workspace.setWorkspace, showToast })}
            >
              <FolderX size={16} aria-hidden="true" />
              Close Case Folder
            </button>
          </div>
        </section>
      </main>
      <div className="qx-toast-viewport" aria-live="polite">
        {toasts.map((toast) => (
          <div key={toast.id} className={toastClass(toast.kind)} role={toast.kind === 'error' ? 'alert' : 'status'}>
            {toast.message}
          </div>
        ))}
      </div>
    </div>
  );
}
