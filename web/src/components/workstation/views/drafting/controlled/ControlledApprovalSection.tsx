// The "Controlled candidate approval" section of the review panel's Decision tab, for a version
// whose metadata marks it a controlled candidate.
import {
  useMatterCommands,
  useActiveMatter,
  useMatterProjection,
  useNotifications,
  useRuntimeUI,
} from '../../../matter/MatterProvider';
import { useControlledApproval } from './useControlledApproval';
import { displayDateTime } from '../../../../../lib/dates';
import { countOf } from '../../../../../lib/plainWords';
import { Field } from '../../../ui/Field';
import { TechnicalDetails } from '../../../ui/TechnicalDetails';
import './controlledDrafting.css';

type Item = Record<string, unknown>;

// The verification states a candidate carries, as the lawyer reads them.
const VERIFICATION_WORDS: Readonly<Record<string, string>> = {
  verified: 'Authorities verified',
  requires_verification: 'Authorities still to be verified',
  not_applicable: 'No authorities cited',
};

function verificationWords(status: string): string {
  return VERIFICATION_WORDS[status] ?? 'Not recorded';
}
export interface ControlledApprovalSectionProps {
  version: Item;
  pendingReview: { id: string } | null;
  reload: () => void | Promise<void>;
}

const text = (value: unknown, fallback = 'Unavailable') =>
  typeof value === 'string' && value !== '' ? value : fallback;
const isObject = (value: unknown): value is Item =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

export function ControlledApprovalSection({ version, pendingReview, reload }: ControlledApprovalSectionProps) {
  const runtime = useRuntimeUI();
  const matter = useActiveMatter();
  const commands = useMatterCommands();
  const profile = useMatterProjection((state) => state.userProfile) as Item | null;
  const { showToast } = useNotifications();
  const metadata = isObject(version.metadata) ? version.metadata : {};
  const base = isObject(metadata.baseVersion) ? metadata.baseVersion : {};
  const provenance = isObject(metadata.provenance) ? metadata.provenance : {};
  const issues = Array.isArray(metadata.outstandingIssues) ? (metadata.outstandingIssues as unknown[]).map(String) : [];
  const approval = useControlledApproval({
    port: runtime.controlledDrafting,
    matter: matter ? { id: matter.id, revision: Number(matter.revision) || 0 } : null,
    version: {
      id: String(version.id ?? ''),
      artefactId: String(version.artefactId ?? ''),
      contentHash: String(version.contentHash ?? ''),
      metadata,
    },
    pendingReview,
    profile: profile
      ? {
          controlledDraftingRole: (profile.controlledDraftingRole as string | undefined) ?? null,
          role: (profile.role as string | undefined) ?? null,
          entitlements: Array.isArray(profile.entitlements) ? (profile.entitlements as string[]) : null,
        }
      : null,
    reload,
    refreshDrafts: () => void commands.refreshDrafts?.(),
    showToast,
  });
  const receipt = approval.receipt;
  return (
    <section aria-label="Controlled candidate approval" className="ws-draft-review__controlled-approval">
      <h3 className="ws-draft-review__heading">Controlled candidate approval</h3>
      <p className="ws-draft-review__note">
        Only the organization authority can issue a signed decision. Promotion remains blocked until the native verifier
        atomically applies it.
      </p>
      <dl className="ws-controlled__bindings">
        <dt>Candidate</dt>
        <dd>{Number(version.versionNumber) > 0 ? `Version ${Number(version.versionNumber)}` : 'Unnumbered version'}</dd>
        <dt>Verification</dt>
        <dd>
          {`${verificationWords(text(metadata.verificationStatus))} (${countOf(
            Number(metadata.unresolvedAuthorityCount) || 0,
            'unresolved authority',
            'unresolved authorities',
          )})`}
        </dd>
      </dl>
      <TechnicalDetails>
        <dl className="ws-controlled__bindings">
          <dt>Candidate version</dt>
          <dd>{text(version.id)}</dd>
          <dt>Content hash</dt>
          <dd>{text(version.contentHash)}</dd>
          <dt>Base version</dt>
          <dd>{text(base.documentVersionId)}</dd>
          <dt>Base hash</dt>
          <dd>{text(base.contentHash)}</dd>
          <dt>Runtime run</dt>
          <dd>{text(metadata.runId)}</dd>
          <dt>Result digest</dt>
          <dd>{text(metadata.resultDigest)}</dd>
          <dt>Provenance</dt>
          <dd>{text(provenance.provenanceDigest, text(provenance.terminalReceiptDigest))}</dd>
        </dl>
      </TechnicalDetails>
      {issues.length > 0 ? (
        <div className="ws-controlled__issues">
          <h4 className="ws-controlled__heading">Outstanding issues</h4>
          <ul>
            {issues.map((issue) => (
              <li key={issue}>{issue}</li>
            ))}
          </ul>
        </div>
      ) : (
        <p className="ws-draft-review__note">No outstanding issues reported.</p>
      )}
      {pendingReview ? (
        <span className="ws-draft-review__buttons">
          <button
            type="button"
            className="qx-button qx-button--primary qx-button--sm"
            disabled={approval.busy || !approval.entitled}
            onClick={() => void approval.decide('approved')}
          >
            Request signed approval
          </button>
          <button
            type="button"
            className="qx-button qx-button--secondary qx-button--sm"
            disabled={approval.busy || !approval.entitled}
            onClick={() => void approval.decide('rejected')}
          >
            Decline candidate
          </button>
        </span>
      ) : (
        <p className="ws-draft-review__note">This candidate has no pending signed decision request.</p>
      )}
      {!approval.entitled && (
        <p role="note" className="ws-controlled__entitlement">
          An authenticated reviewer with the controlled drafting approval entitlement and role is required.
        </p>
      )}
      <Field label="Import signed approval receipt" className="ws-controlled__import">
        {(control) => (
          <input
            {...control}
            type="file"
            accept="application/json,.json"
            disabled={approval.busy}
            onChange={(event) => {
              const file = event.target.files?.[0];
              if (file) void approval.importReceipt(file);
              event.target.value = '';
            }}
          />
        )}
      </Field>
      {receipt && (
        <dl aria-label="Signed decision" className="ws-controlled__bindings">
          <dt>Reviewer identity</dt>
          <dd>{text(receipt.principalId)}</dd>
          <dt>Role</dt>
          <dd>{text(receipt.role)}</dd>
          <dt>Decision</dt>
          <dd>{text(receipt.decision)}</dd>
          <dt>Expires</dt>
          <dd>{displayDateTime(text(receipt.expiresAt, '')) ?? text(receipt.expiresAt)}</dd>
        </dl>
      )}
    </section>
  );
}
