// One record per reported failure: shown as a message where the reporter can notify, and kept,
// without its messages, in a short audit trail in browser storage.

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

export const AUDIT_STORAGE_KEY = 'pelmiran_application_audit';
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

function readAudit(storage: Storage): AuditEntry[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(AUDIT_STORAGE_KEY) ?? '[]');
    return Array.isArray(parsed) ? (parsed as AuditEntry[]) : [];
  } catch {
    return [];
  }
}

export function createBrowserAudit(target: Window & typeof globalThis): ReportAudit {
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
      let storage: Storage | undefined;
      try {
        storage = target.localStorage;
      } catch {
        storage = undefined;
      }
      if (!storage) return;
      const list = readAudit(storage);
      list.push(entry);
      storage.setItem(AUDIT_STORAGE_KEY, JSON.stringify(list.slice(-AUDIT_LIMIT)));
    },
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
