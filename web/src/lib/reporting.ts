// One record per reported failure: shown as a message where the reporter can notify, and kept,
// without its messages, in a short audit trail: the workspace's encrypted database when one is
// open in the host, memory for this run otherwise (never the page's plain-text storage).
import type { AuditStore } from './pageMemory';

export type ReportSeverity = 'error' | 'warning' | (string & {});

export interface ApplicationReport {
  readonly code: string;
  readonly operation: string;
  readonly severity: ReportSeverity;
  readonly userMessage: string;
  readonly technicalMessage: string;
  readonly context: Readonly<Record<string, unknown>>;
  readonly occurredAt: string;
}

export interface ReportInput {
  code: string;
  operation: string;
  severity?: ReportSeverity;
  userMessage?: string;
  context?: Record<string, unknown>;
}

export interface AuditEntry {
  code: string;
  operation: string;
  severity: ReportSeverity;
  context: Record<string, unknown>;
  occurredAt: string;
}

export interface ReportAudit {
  record(report: ApplicationReport): void;
}

export type ReportNotify = (message: string, severity: ReportSeverity) => void;

export interface ApplicationReporter {
  report(input: ReportInput, error?: unknown): ApplicationReport;
}

export const AUDIT_EVENT = 'pelmiran-observability';
export const AUDIT_LIMIT = 100;

function technicalText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error === undefined) return '';
  if (typeof error === 'string') return error;
  try {
    return String(error);
  } catch {
    return '';
  }
}

export function createApplicationReporter({
  audit,
  notify,
}: { audit?: ReportAudit; notify?: ReportNotify } = {}): ApplicationReporter {
  return {
    report(input, error) {
      const technicalMessage = technicalText(error);
      const userMessage =
        input.userMessage !== undefined && input.userMessage !== ''
          ? input.userMessage
          : error instanceof Error
            ? error.message
            : '';
      const report: ApplicationReport = Object.freeze({
        code: input.code,
        operation: input.operation,
        severity: input.severity ?? 'error',
        userMessage,
        technicalMessage,
        context: Object.freeze({ ...(input.context ?? {}) }),
        occurredAt: new Date().toISOString(),
      });
      try {
        audit?.record(report);
      } catch {
        // An audit that cannot record must never hide the failure being reported.
      }
      if (notify && report.userMessage !== '') notify(report.userMessage, report.severity);
      return report;
    },
  };
}

export interface BrowserAudit extends ReportAudit {
  /** This run's entries, the last 100. */
  entries(): AuditEntry[];
}

/** The audit trail: each entry dispatched on the page, kept for this run and, given a store, there. */
export function createBrowserAudit(target: Window & typeof globalThis, store?: AuditStore): BrowserAudit {
  const kept: AuditEntry[] = [];
  return {
    record(report) {
      const entry: AuditEntry = {
        code: report.code,
        operation: report.operation,
        severity: report.severity,
        context: { ...report.context },
        occurredAt: report.occurredAt,
      };
      target.dispatchEvent(new target.CustomEvent(AUDIT_EVENT, { detail: entry }));
      kept.push(entry);
      if (kept.length > AUDIT_LIMIT) kept.splice(0, kept.length - AUDIT_LIMIT);
      store?.append([{ ...entry }]).catch((error: unknown) => {
        // Reported here only: reporting it would record it again.
        console.warn('[Pelmiran] The audit entry could not be kept:', technicalText(error));
      });
    },
    entries: () => kept.map((entry) => ({ ...entry })),
  };
}

let defaultReporter: ApplicationReporter | undefined;

/** The reporter with the browser audit and no notification. */
export function getDefaultReporter(): ApplicationReporter {
  if (!defaultReporter) {
    defaultReporter = createApplicationReporter(
      typeof window === 'undefined' ? {} : { audit: createBrowserAudit(window) },
    );
  }
  return defaultReporter;
}
