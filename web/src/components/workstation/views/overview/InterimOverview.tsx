// The overview until the dashboard is built: the active matter's name and how many files it
// holds. (A matter without files shows the shell's empty state instead.)
import { useActiveMatter } from '../../matter/MatterProvider';
import type { ViewProps } from '../../shell/workstationViews';

export default function InterimOverview(_props: ViewProps) {
  const matter = useActiveMatter();
  if (!matter) return null;
  const count = matter.files.length;
  return (
    <section className="ws-interim-overview qx-panel" aria-labelledby="ws-interim-overview-title">
      <header className="qx-panel__header">
        <h1 id="ws-interim-overview-title" className="qx-panel__title">
          {matter.name}
        </h1>
        <p className="qx-panel__description">
          {count} {count === 1 ? 'file' : 'files'}
        </p>
      </header>
    </section>
  );
}
