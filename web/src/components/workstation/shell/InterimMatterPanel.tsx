// The explorer slot's interim panel until the sidebar explorer is built: the workspace's
// matters, the active one marked; choosing one makes it active.
import { useMatterAvailability, useMatterCommands, useMatterProjection } from '../matter/MatterProvider';
import { findActiveMatter } from '../matter/records';
import { useWorkspace } from '../WorkspaceProvider';
import type { ExplorerPanelProps } from './workstationViews';

export default function InterimMatterPanel({ overlay, setSidebarOpen }: ExplorerPanelProps) {
  const { workspacePath } = useWorkspace();
  const matters = useMatterProjection((state) => state.matters);
  const isLoaded = useMatterProjection((state) => state.isLoaded);
  const activeId = useMatterProjection((state) => findActiveMatter(state)?.id ?? null);
  const unavailable = useMatterAvailability();
  const { switchMatter } = useMatterCommands();

  let note: string | null = null;
  if (!workspacePath) note = 'No case folder open';
  else if (unavailable) note = unavailable;
  else if (!isLoaded) note = 'Opening matters...';
  else if (matters.length === 0) note = 'No matters yet';

  return (
    <section className="ws-matter-panel" aria-label="Matters" aria-busy={!!workspacePath && !isLoaded && !unavailable}>
      <h2 className="ws-matter-panel__title">Matters</h2>
      {note ? (
        <p className="ws-matter-panel__note">{note}</p>
      ) : (
        <ul className="ws-matter-panel__list">
          {matters.map((matter) => (
            <li key={matter.id}>
              <button
                type="button"
                className="ws-matter-panel__matter"
                aria-current={matter.id === activeId ? 'true' : undefined}
                onClick={() => {
                  switchMatter(matter.id);
                  if (overlay) setSidebarOpen(false);
                }}
              >
                {matter.name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
