// The centre view: each module of the view fetched on first use behind its "Loading <label>..."
// skeleton, the whole view inside its own error boundary.
import { lazy, Suspense, useState, type ComponentType, type LazyExoticComponent } from 'react';
import { FolderOpen, Upload } from 'lucide-react';

import { PanelErrorBoundary } from '../../PanelErrorBoundary';
import type { ApplicationReporter } from '../../../lib/reporting';
import { MatterDetailsDialog } from '../dialogs/MatterDetailsDialog';
import { Button } from '../ui/Button';
import type { Loader, ViewEntry, ViewProps } from './workstationViews';

// React.lazy must see one component per module for the page's life, or every render would
// fetch and mount it anew.
// The cache holds them with their props erased (React's lazy() takes ComponentType<any>);
// lazyComponent gives each its own type back.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = ComponentType<any>;
const lazyComponents = new WeakMap<object, LazyExoticComponent<AnyComponent>>();

export function lazyComponent<P>(load: Loader<P>): LazyExoticComponent<ComponentType<P>> {
  let component = lazyComponents.get(load);
  if (!component) {
    component = lazy(load as () => Promise<{ default: AnyComponent }>);
    lazyComponents.set(load, component);
  }
  return component as LazyExoticComponent<ComponentType<P>>;
}

export function LoadingSkeleton({ label }: { label: string }) {
  return (
    <div className="ws-loading" role="status" aria-busy="true">
      <div className="qx-skeleton ws-loading__bar" aria-hidden="true" />
      <div className="qx-skeleton ws-loading__bar ws-loading__bar--short" aria-hidden="true" />
      <span className="ws-loading__text">Loading {label}...</span>
    </div>
  );
}

function Pane({ load, label, props }: { load: Loader<ViewProps>; label: string; props: ViewProps }) {
  const Component = lazyComponent(load);
  return (
    <Suspense fallback={<LoadingSkeleton label={label} />}>
      <Component {...props} />
    </Suspense>
  );
}

export function ViewHost({
  entry,
  props,
  reporter,
}: {
  entry: ViewEntry;
  props: ViewProps;
  reporter: ApplicationReporter;
}) {
  const { panes } = entry;
  return (
    <PanelErrorBoundary key={entry.id} title={entry.boundaryTitle} reporter={reporter}>
      {panes.length === 1 ? (
        <div className="ws-view">
          {panes[0].title ? (
            <section className="ws-view__pane" aria-label={panes[0].title}>
              <h2 className="ws-view__pane-title">{panes[0].title}</h2>
              <Pane load={panes[0].load} label={panes[0].loadingLabel} props={props} />
            </section>
          ) : (
            <Pane load={panes[0].load} label={panes[0].loadingLabel} props={props} />
          )}
        </div>
      ) : (
        <div className="ws-view ws-view--panes qx-split-pane">
          {panes.map((pane) => (
            <section key={pane.loadingLabel} className="ws-view__pane" aria-label={pane.title}>
              {pane.title && <h2 className="ws-view__pane-title">{pane.title}</h2>}
              <Pane load={pane.load} label={pane.loadingLabel} props={props} />
            </section>
          ))}
        </div>
      )}
    </PanelErrorBoundary>
  );
}

/**
 * The overview while the active matter holds no files (or the host has no matter data to give).
 * An empty matter can still be named and described before its first document comes in.
 */
export function OverviewEmptyState({
  isDesktop,
  note = null,
  matterId = null,
  onOpenCaseFolder,
  onImportFiles,
}: {
  isDesktop: boolean;
  note?: string | null;
  matterId?: string | null;
  onOpenCaseFolder: () => void;
  onImportFiles: () => void;
}) {
  const [detailsOpen, setDetailsOpen] = useState(false);
  return (
    <div className="ws-view">
      <section className="qx-empty-state ws-overview-empty" aria-labelledby="ws-overview-empty-title">
        <FolderOpen className="qx-empty-state__icon" size={40} aria-hidden="true" />
        <h1 id="ws-overview-empty-title" className="qx-empty-state__title">
          No Case Files Loaded
        </h1>
        <p className="qx-empty-state__text">{note ?? 'Open a local case folder or import documents to begin.'}</p>
        <div className="qx-empty-state__actions">
          {isDesktop && (
            <Button variant="primary" onClick={onOpenCaseFolder}>
              <FolderOpen size={16} aria-hidden="true" />
              Open Case Folder
            </Button>
          )}
          <Button onClick={onImportFiles}>
            <Upload size={16} aria-hidden="true" />
            Import Documents
          </Button>
          {matterId && <Button onClick={() => setDetailsOpen(true)}>Matter details</Button>}
        </div>
      </section>
      {detailsOpen && matterId && <MatterDetailsDialog matterId={matterId} onClose={() => setDetailsOpen(false)} />}
    </div>
  );
}
