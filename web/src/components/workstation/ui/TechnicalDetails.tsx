// A closed "Technical details" disclosure: internal identifiers (hashes, run, receipt and key ids)
// stay out of the lawyer's reading but remain there to open, select and copy when support asks.
import type { ReactNode } from 'react';

export interface TechnicalDetailsProps {
  className?: string;
  children: ReactNode;
}

export function TechnicalDetails({ className, children }: TechnicalDetailsProps) {
  return (
    <details className={className ? `qx-disclosure qx-technical ${className}` : 'qx-disclosure qx-technical'}>
      <summary>Technical details</summary>
      <div className="qx-technical__body ws-selectable">{children}</div>
    </details>
  );
}
