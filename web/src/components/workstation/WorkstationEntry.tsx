// The workstation's chunk, loaded on demand once the user is signed in or works offline. The
// composition root and the shell mount here; until they do, this builds the workstation
// services once per workspace path and user, mounts the matter store over them, and shows the
// interim frame: the active folder, its file count and matters, opening or closing a case
// folder, and the store's toast.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { FolderOpen, FolderX } from 'lucide-react';

import { BrandMark } from '../../app/BrandMark';
import { useAuth } from '../../lib/auth/AuthProvider';
import { closeCaseFolder, selectCaseFolder, workspaceNameFromPath, type ShowToast } from '../../lib/folderSelection';
import {
  MatterProvider,
  useEphemeralUI,
  useMatterAvailability,
  useMatterCommands,
  useMatterProjection,
  useNotifications,
} from './matter/MatterProvider';
import type { Toast } from './matter/matterStore';
import { findActiveMatter } from './matter/records';
import { createWorkstationServices } from './matter/services';
import { TOAST_MS } from './matter/session';
import { useWorkspace } from './WorkspaceProvider';
import './WorkstationEntry.css';

function toastClass(type: Toast['type']): string {
  if (type === 'error') return 'qx-toast qx-toast--danger';
  if (type === 'success') return 'qx-toast qx-toast--success';
  if (type === 'warning') return 'qx-toast qx-toast--warning';
  return 'qx-toast';
}

function Frame({ toast, showToast, matters }: { toast: Toast | null; showToast: ShowToast; matters?: ReactNode }) {
  const workspace = useWorkspace();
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
          {matters}
        </section>
      </main>
      <div className="qx-toast-viewport" aria-live="polite">
        {toast && (
          <div className={toastClass(toast.type)} role="status">
            {toast.message}
          </div>
        )}
      </div>
    </div>
  );
}

function MatterList() {
  const matters = useMatterProjection((state) => state.matters);
  const isLoaded = useMatterProjection((state) => state.isLoaded);
  const activeId = useMatterProjection((state) => findActiveMatter(state)?.id ?? null);
  const unavailable = useMatterAvailability();
  const { switchMatter } = useMatterCommands();

  let body: ReactNode;
  if (unavailable) body = <p className="ws-interim__matters-note">{unavailable}</p>;
  else if (!isLoaded) body = <p className="ws-interim__matters-note">Opening matters...</p>;
  else {
    body = (
      <ul className="ws-interim__matter-list">
        {matters.map((matter) => (
          <li key={matter.id}>
            <button
              type="button"
              className="ws-interim__matter"
              aria-current={matter.id === activeId ? 'true' : undefined}
              onClick={() => switchMatter(matter.id)}
            >
              {matter.name}
            </button>
          </li>
        ))}
      </ul>
    );
  }
  return (
    <section className="ws-interim__matters" aria-label="Matters" aria-busy={!isLoaded && !unavailable}>
      <h2 className="ws-interim__matters-title">Matters</h2>
      {body}
    </section>
  );
}

function StoreFrame() {
  const { toast } = useEphemeralUI();
  const { showToast } = useNotifications();
  return <Frame toast={toast} showToast={showToast} matters={<MatterList />} />;
}

/** Without a folder there is no store: the frame keeps its own toast, under one timer as well. */
function FolderlessFrame() {
  const [toast, setToast] = useState<Toast | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const showToast = useCallback<ShowToast>((message, type = 'info') => {
    clearTimeout(timer.current);
    setToast({ message, type });
    timer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  return <Frame toast={toast} showToast={showToast} />;
}

export default function WorkstationEntry() {
  const { workspacePath } = useWorkspace();
  const { user } = useAuth();
  const userId = user?.id ?? null;
  const services = useMemo(
    () => (workspacePath ? createWorkstationServices({ workspacePath, accountId: userId }) : null),
    [workspacePath, userId],
  );
  // The old services are disposed once the new ones are in place.
  useEffect(() => () => services?.dispose(), [services]);

  if (!services) return <FolderlessFrame />;
  return (
    <MatterProvider workstationServices={services} user={user}>
      <StoreFrame />
    </MatterProvider>
  );
}
