// The banner of the last local check: its heading, the structure coverage and every finding.
import {
  AUDIT_BANNER_TEXTS,
  auditBannerCoverage,
  auditBannerHeading,
  type DraftAuditReport,
} from '../../../../lib/drafting';

export function DraftAuditBanner({ report, onClose }: { report: DraftAuditReport; onClose: () => void }) {
  const findings = report.warnings;
  return (
    <section
      className={`ws-draft-audit${report.ready ? ' ws-draft-audit--ready' : ''}`}
      role="status"
      aria-label="Local checks"
    >
      <div className="ws-draft-audit__summary">
        <strong className="ws-draft-audit__heading">{auditBannerHeading(report)}</strong>
        <span className="ws-draft-audit__coverage">{auditBannerCoverage(report)}</span>
      </div>
      {findings.length === 0 ? (
        <p className="ws-draft-audit__none">{AUDIT_BANNER_TEXTS.noFindings}</p>
      ) : (
        <ul className="ws-draft-audit__findings">
          {findings.map((finding) => (
            <li
              key={finding.code}
              className={
                finding.severity === 'error'
                  ? 'ws-draft-audit__finding ws-draft-audit__finding--error'
                  : 'ws-draft-audit__finding'
              }
            >
              {finding.message}
            </li>
          ))}
        </ul>
      )}
      <button
        type="button"
        className="qx-icon-button qx-icon-button--sm ws-draft-audit__close"
        aria-label={AUDIT_BANNER_TEXTS.close}
        title={AUDIT_BANNER_TEXTS.close}
        onClick={onClose}
      >
        ×
      </button>
    </section>
  );
}
