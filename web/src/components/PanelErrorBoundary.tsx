// Contains a crashing panel: the rest of the workstation keeps working, the crash is reported
// once, and "Reset Panel" renders the children again.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';

import { getDefaultReporter, type ApplicationReporter } from '../lib/reporting';

export const DEFAULT_PANEL_TITLE = 'Panel Execution Error';
export const DEFAULT_PANEL_MESSAGE =
  'A runtime error occurred in this section of the workstation. Other parts of the application remain active.';

export interface PanelErrorBoundaryProps {
  title?: string;
  message?: string;
  fallback?: ReactNode;
  minHeight?: string;
  reporter?: ApplicationReporter;
  onReset?: () => void;
  children?: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.stack || `${error.name}: ${error.message}`;
  return String(error);
}

export class PanelErrorBoundary extends Component<PanelErrorBoundaryProps, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const reporter = this.props.reporter ?? getDefaultReporter();
    reporter.report(
      {
        code: 'REACT_RENDER_CRASH',
        operation: 'react.errorBoundary',
        userMessage: '',
        context: {
          componentStack: info.componentStack ?? '',
          title: this.props.title ?? DEFAULT_PANEL_TITLE,
        },
      },
      error,
    );
  }

  private reset = () => {
    this.setState({ error: null, failed: false });
    this.props.onReset?.();
  };

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    const title = this.props.title ?? DEFAULT_PANEL_TITLE;
    return (
      <section className="ws-panel-error" role="alert" style={{ minHeight: this.props.minHeight ?? '300px' }}>
        <AlertTriangle className="ws-panel-error__icon" aria-hidden="true" size={28} />
        <h2 className="ws-panel-error__title">{title}</h2>
        <p className="ws-panel-error__message">{this.props.message ?? DEFAULT_PANEL_MESSAGE}</p>
        <pre className="ws-panel-error__detail ws-selectable">{errorText(this.state.error)}</pre>
        <button type="button" className="qx-button qx-button--secondary" onClick={this.reset}>
          Reset Panel
        </button>
      </section>
    );
  }
}
