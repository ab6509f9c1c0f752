// The pad's "Controlled drafting" dialog: the request form, the run's stepper and status, its
// controls, the cloud run's own approvals while it waits for them, and the verified proposal
// with its clauses and redlines to take into the working copy one by one.
import { useState } from 'react';
import type { Json } from '../../../../../lib/runtime/controlledDrafting';
import { displayDateTime } from '../../../../../lib/dates';
import { causeClause } from '../../../../../lib/plainWords';
import { useDialogFocusTrap } from '../../../ui/useDialogFocusTrap';
import type { useControlledDrafting } from './useControlledDrafting';
import { useRuntimeApprovals } from './useRuntimeApprovals';
import { Field, SelectField } from '../../../ui/Field';
import { TechnicalDetails } from '../../../ui/TechnicalDetails';
import './controlledDrafting.css';

type Controller = ReturnType<typeof useControlledDrafting>;

export const TASK_TYPES: readonly (readonly [string, string])[] = [
  ['controlled_drafting.create_proposal', 'Create proposal'],
  ['controlled_drafting.review_proposal', 'Review proposal'],
  ['controlled_drafting.edit_proposal', 'Edit proposal'],
];
const DOCUMENT_TYPES: readonly (readonly [string, string])[] = [
  ['pleading', 'Pleading'],
  ['petition', 'Petition'],
  ['notice', 'Notice'],
  ['contract', 'Contract'],
  ['motion', 'Motion'],
];

const PHASES = [
  {
    label: '1. Request',
    detail: 'Authorizing & queueing',
    states: ['authorizing', 'submitting', 'admission_pending', 'admitted', 'staging', 'submitted'],
  },
  { label: '2. Governance', detail: 'Awaiting approvals', states: ['awaiting_approval'] },
  {
    label: '3. Execution',
    detail: 'Running in sandbox',
    states: ['cloud_running', 'downloading', 'verifying', 'reconciliation_required'],
  },
  { label: '4. Proposal', detail: 'Ready for review', states: ['result_ready', 'downloaded', 'acknowledged'] },
] as const;

/** Each phase's mark for a status: completed, current or pending. */
export function stepperMarks(status: string): ('completed' | 'current' | 'pending')[] {
  const at = PHASES.findIndex((phase) => (phase.states as readonly string[]).includes(status));
  return PHASES.map((_, i) => {
    if (at === -1 || i > at) return 'pending';
    if (i < at || at === PHASES.length - 1) return 'completed';
    return 'current';
  });
}

const spaced = (text: unknown) => String(text ?? '').replace(/_/g, ' ');
const list = (value: unknown): Json[] => (Array.isArray(value) ? (value as Json[]) : []);

function RuntimeApprovals({ controller }: { controller: Controller }) {
  const approvals = useRuntimeApprovals(controller.approvalClient, controller.status === 'awaiting_approval');
  const count = approvals.items.length;
  const live = approvals.busy
    ? 'Refreshing Runtime approvals'
    : count > 0
      ? `${count} Runtime approval request${count === 1 ? '' : 's'} available`
      : 'No Runtime actions await approval.';
  return (
    <section aria-label="Runtime approvals" className="ws-controlled__approvals">
      <h3 className="ws-controlled__heading">Runtime approvals</h3>
      <p className="ws-controlled__note">
        These requests were created by Runtime. Decisions are bound to the displayed action digest and run revision.
      </p>
      {approvals.error && (
        <p role="alert" className="ws-controlled__error">
          Approval queue unavailable: {approvals.error}
        </p>
      )}
      <p className="qx-visually-hidden" role="status">
        {live}
      </p>
      {!approvals.busy && count === 0 && <p className="ws-controlled__note">No Runtime actions await approval.</p>}
      <ul className="ws-controlled__approval-list">
        {approvals.items.map((item) => (
          <li key={String(item.approvalId)} className="ws-controlled__approval">
            <span>{String(item.stepId)}</span>
            <span className="ws-controlled__note">
              Expires {displayDateTime(String(item.expiresAt)) ?? 'at an unknown time'}
            </span>
            <TechnicalDetails className="ws-controlled__technical">
              <dl className="ws-controlled__bindings">
                <dt>Run</dt>
                <dd>{String(item.runId)}</dd>
                <dt>Run revision</dt>
                <dd>{String(item.runRevision)}</dd>
                <dt>Action digest</dt>
                <dd>{String(item.actionDigest)}</dd>
              </dl>
            </TechnicalDetails>
            <button
              type="button"
              className="qx-button qx-button--primary qx-button--sm"
              disabled={approvals.busy}
              aria-label={`Approve exact action ${String(item.stepId)}`}
              onClick={() => void approvals.decide(item, 'approve')}
            >
              Approve exact action
            </button>
            <button
              type="button"
              className="qx-button qx-button--secondary qx-button--sm"
              disabled={approvals.busy}
              aria-label={`Reject ${String(item.stepId)}`}
              onClick={() => void approvals.decide(item, 'reject')}
            >
              Reject
            </button>
          </li>
        ))}
      </ul>
      <button
        type="button"
        className="qx-button qx-button--secondary qx-button--sm"
        disabled={approvals.busy}
        onClick={() => void approvals.refresh()}
      >
        {approvals.busy ? 'Refreshing approvals...' : 'Refresh approvals'}
      </button>
    </section>
  );
}

function ProposalView({ controller, result }: { controller: Controller; result: Json }) {
  const [rejected, setRejected] = useState<ReadonlySet<string>>(new Set());
  const reject = (id: string) => setRejected((current) => new Set(current).add(id));
  const confidence = (result.confidence ?? {}) as Json;
  const authorities = list(result.authorities);
  const issues = list(result.outstandingIssues) as unknown as string[];
  const redlines = list(result.redlineProposals);
  return (
    <section aria-label="Controlled drafting proposal" className="ws-controlled__proposal">
      <p className="ws-controlled__summary">
        {String(result.documentType)} · {spaced(result.verificationStatus)}
      </p>
      <p className="ws-controlled__note">
        Confidence: {String(confidence.band)} ({Math.round(Number(confidence.score) * 100)}%) ·{' '}
        {String(confidence.rationale)}
      </p>
      {issues.length > 0 && (
        <div className="ws-controlled__issues">
          <h4 className="ws-controlled__heading">Outstanding issues</h4>
          <ul>
            {issues.map((issue) => (
              <li key={issue}>{issue}</li>
            ))}
          </ul>
        </div>
      )}
      {list(result.sections).map((section) => (
        <div key={String(section.sectionId)} className="ws-controlled__section">
          <h4 className="ws-controlled__heading">{String(section.heading)}</h4>
          {list(section.clauses).map((clause) => {
            const id = `clause:${String(clause.clauseId)}`;
            const sources = list((clause.provenance as Json)?.sourceSpanIds) as unknown as string[];
            return (
              <div key={id} className="ws-controlled__item" data-rejected={rejected.has(id) || undefined}>
                <p className="ws-controlled__clause">{String(clause.text)}</p>
                <p className="ws-controlled__note">
                  {String((clause.confidence as Json)?.band)} confidence · sources{' '}
                  {sources.length ? sources.join(', ') : 'none'}
                  {rejected.has(id) && ' Rejected'}
                </p>
                <button
                  type="button"
                  className="qx-button qx-button--secondary qx-button--sm"
                  onClick={() => void controller.insertClause(clause as { text: string }, true)}
                >
                  Accept clause into working copy
                </button>
                <button type="button" className="qx-button qx-button--ghost qx-button--sm" onClick={() => reject(id)}>
                  Reject clause
                </button>
              </div>
            );
          })}
        </div>
      ))}
      <h4 className="ws-controlled__heading">Authorities</h4>
      {authorities.length === 0 ? (
        <p className="ws-controlled__note">Not applicable</p>
      ) : (
        <ul>
          {authorities.map((a) => (
            <li key={String(a.authorityId)}>
              {String(a.citation)} · {spaced(a.verificationStatus)} · {String(a.proposition)}
            </li>
          ))}
        </ul>
      )}
      {redlines.length > 0 && (
        <div className="ws-controlled__redlines">
          <h4 className="ws-controlled__heading">Proposed redlines</h4>
          {redlines.map((redline) => {
            const id = `redline:${String(redline.editId)}`;
            return (
              <div key={id} className="ws-controlled__item" data-rejected={rejected.has(id) || undefined}>
                <p>
                  {String(redline.operation)} offsets {String(redline.startOffset)}-{String(redline.endOffset)}:{' '}
                  {String(redline.rationale)}
                  {rejected.has(id) && ' Rejected'}
                </p>
                <button
                  type="button"
                  className="qx-button qx-button--secondary qx-button--sm"
                  onClick={() => void controller.applyRedline(redline as never, true)}
                >
                  Accept into working copy
                </button>
                <button type="button" className="qx-button qx-button--ghost qx-button--sm" onClick={() => reject(id)}>
                  Reject
                </button>
              </div>
            );
          })}
        </div>
      )}
      <details className="qx-disclosure ws-controlled__provenance">
        <summary>Provenance</summary>
        <pre>{JSON.stringify(result.provenance, null, 2)}</pre>
      </details>
    </section>
  );
}

export interface ControlledDraftingPanelProps {
  controller: Controller;
  open: boolean;
  onClose: () => void;
  /** The task type the opening asked for. */
  initialTaskType?: string;
}

export function ControlledDraftingPanel({ controller, open, onClose, initialTaskType }: ControlledDraftingPanelProps) {
  const ref = useDialogFocusTrap<HTMLDivElement>(open, onClose);
  const [taskType, setTaskType] = useState(initialTaskType ?? TASK_TYPES[0][0]);
  const [documentType, setDocumentType] = useState('pleading');
  const [instructions, setInstructions] = useState('');
  if (!open) return null;
  const { status, active, enabled, record, result } = controller;
  const showStepper = status !== '' && status !== 'ready' && status !== 'idle';
  const marks = stepperMarks(status);
  return (
    <div
      ref={ref}
      role="dialog"
      aria-modal="true"
      aria-label="Controlled drafting"
      className="ws-draft-side ws-draft-side--controlled ws-controlled"
    >
      <button
        type="button"
        className="qx-icon-button qx-icon-button--sm ws-controlled__close"
        aria-label="Close controlled drafting"
        onClick={onClose}
      >
        x
      </button>
      <h2 className="ws-draft-side__title">Controlled drafting</h2>
      <p className="ws-controlled__note">Proposal only. No automatic draft mutation.</p>
      {!enabled && (
        <p role="alert" className="ws-controlled__unavailable">
          Controlled drafting is unavailable: {causeClause(controller.disabledReason)}.
        </p>
      )}
      {!result && (
        <form
          className="ws-controlled__form"
          onSubmit={(event) => {
            event.preventDefault();
            void controller.launch(instructions, taskType, documentType);
          }}
        >
          <SelectField
            label="Operation"
            value={taskType}
            disabled={active}
            onChange={setTaskType}
            choices={TASK_TYPES.map(([value, label]) => ({ value, label }))}
          />
          <SelectField
            label="Document type"
            value={documentType}
            disabled={active}
            onChange={setDocumentType}
            choices={DOCUMENT_TYPES.map(([value, label]) => ({ value, label }))}
          />
          <Field label="Drafting instructions">
            {(control) => (
              <textarea
                {...control}
                className="qx-textarea"
                required
                rows={6}
                value={instructions}
                disabled={active}
                onChange={(event) => setInstructions(event.target.value)}
              />
            )}
          </Field>
          <button
            type="submit"
            className="qx-button qx-button--primary"
            disabled={!enabled || active || instructions.trim() === ''}
          >
            Authorize and submit
          </button>
        </form>
      )}
      {showStepper && (
        <ol aria-label="Drafting proposal progress" className="ws-controlled__stepper">
          {PHASES.map((phase, i) => (
            <li
              key={phase.label}
              className="ws-controlled__step"
              data-mark={marks[i]}
              aria-current={marks[i] === 'current' ? 'step' : undefined}
            >
              {marks[i] === 'completed' ? '✓ ' : ''}
              {phase.label} <span className="ws-controlled__step-detail">{phase.detail}</span>
            </li>
          ))}
        </ol>
      )}
      {showStepper && (
        <p className={active ? 'ws-controlled__status pulsing' : 'ws-controlled__status'}>Status: {spaced(status)}</p>
      )}
      {controller.error && (
        // The working-copy mismatch is a step the user takes (load the base), not a failure.
        <p role="alert" className={controller.baseLoadRequired ? 'ws-controlled__mismatch' : 'ws-controlled__error'}>
          {controller.error}
        </p>
      )}
      {controller.baseLoadRequired && (
        <button type="button" className="qx-button qx-button--secondary" onClick={controller.loadProposalBase}>
          Load proposal base version
        </button>
      )}
      {status === 'awaiting_approval' && <RuntimeApprovals controller={controller} />}
      {record && (
        <div className="ws-controlled__controls">
          <button
            type="button"
            className="qx-button qx-button--secondary"
            disabled={!active && status !== 'reconciliation_required'}
            onClick={() => void controller.refresh()}
          >
            Poll / reconcile
          </button>
          <button
            type="button"
            className="qx-button qx-button--ghost"
            disabled={!active}
            onClick={() => void controller.cancel()}
          >
            Cancel
          </button>
          {['result_ready', 'downloaded', 'acknowledged'].includes(status) && (
            <button type="button" className="qx-button qx-button--primary" onClick={() => void controller.download()}>
              Download and verify
            </button>
          )}
        </div>
      )}
      {result && (
        <>
          <ProposalView controller={controller} result={result} />
          <button
            type="button"
            className="qx-button qx-button--primary ws-controlled__accept"
            onClick={() => void controller.accept()}
          >
            Accept as new version pending review
          </button>
        </>
      )}
    </div>
  );
}
