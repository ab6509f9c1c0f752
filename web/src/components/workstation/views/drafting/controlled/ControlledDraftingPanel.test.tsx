// The dialog over the real controller and a stand-in port: texts of each state, the stepper
// marks per status, the disabled reasons, a launch without a saved version that sends nothing,
// runtime approvals while the run waits, and the proposal view.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ControlledDraftingPort } from '../../../matter/runtime/controlledDraftingPort';
import { ControlledDraftingPanel, stepperMarks } from './ControlledDraftingPanel';
import { useControlledDrafting, type DraftVersionLike } from './useControlledDrafting';
import type { JsonObject } from '../../../../../lib/json';

const DIGEST = 'sha256:' + 'a'.repeat(64);
let calls: string[];

function port(o: JsonObject = {}): ControlledDraftingPort {
  const record = (state: string) => ({ desktopRequestId: 'd-1', matterId: 'm-1', state });
  const step = (name: string, answer: unknown) => async () => (calls.push(name), answer);
  return {
    config: { providerClass: 'managed', orgPolicyDigest: DIGEST },
    approvalPolicy: { policyDigest: DIGEST, reviewerRole: '', selfApprovalAllowed: false, entitlements: [] },
    runtimeApprovals: {
      listApprovals: step('list', [
        {
          approvalId: 'ap-1',
          runId: 'run-1',
          stepId: 'step-1',
          runRevision: 2,
          actionDigest: DIGEST,
          expiresAt: '2030-01-01T00:00:00Z',
        },
      ]),
      decideApproval: step('decide', { approvalId: 'ap-2', decision: 'approve', actionDigest: DIGEST, runId: 'run-1' }),
    },
    prepare: step('prepare', { record: record('local_created'), task: {}, context: {} }),
    recover: step('recover', null),
    submit: step('submit', record(o.submitted ?? 'submitted')),
    progress: step('progress', record('result_ready')),
    download: step('download', {
      record: record('downloaded'),
      capability: {},
      result: {
        documentType: 'petition',
        verificationStatus: 'not_applicable',
        confidence: { band: 'high', score: 0.834, rationale: 'Quoted from the record.' },
        outstandingIssues: [],
        sections: [
          {
            sectionId: 's-1',
            heading: 'Facts',
            clauses: [
              {
                clauseId: 'c-1',
                text: 'The notice was served.',
                confidence: { band: 'high' },
                provenance: { sourceSpanIds: ['anchor-1'] },
              },
            ],
          },
        ],
        authorities: [],
        redlineProposals: [
          { editId: 'e-1', operation: 'insert', startOffset: 0, endOffset: 0, rationale: 'Opening line.' },
        ],
        provenance: { sourceSpanIds: ['anchor-1'] },
      },
    }),
    ...o.members,
  } as unknown as ControlledDraftingPort;
}

const version: DraftVersionLike = {
  id: 'v-1',
  artefactId: 'a-1',
  versionNumber: 1,
  contentHash: '',
  content: '<p>x</p>',
};

function Harness({ p, saved = [version] }: { p: ControlledDraftingPort | null; saved?: DraftVersionLike[] }) {
  const controller = useControlledDrafting({
    port: p,
    matter: { id: 'm-1', revision: 3 },
    documents: [],
    savedVersions: saved,
    loadedVersion: null,
    workingContent: '<p>x</p>',
    userProfile: null,
    setContent: () => {},
    showToast: () => {},
    onAccepted: () => {},
    onLoadBase: () => {},
  });
  return <ControlledDraftingPanel controller={controller} open onClose={() => {}} />;
}

beforeEach(() => {
  calls = [];
});

describe('the controlled-drafting dialog', () => {
  it.each<[string, ('completed' | 'current' | 'pending')[]]>([
    ['authorizing', ['current', 'pending', 'pending', 'pending']],
    ['submitted', ['current', 'pending', 'pending', 'pending']],
    ['awaiting_approval', ['completed', 'current', 'pending', 'pending']],
    ['reconciliation_required', ['completed', 'completed', 'current', 'pending']],
    ['result_ready', ['completed', 'completed', 'completed', 'completed']],
    ['verified', ['pending', 'pending', 'pending', 'pending']],
    ['pending_review', ['pending', 'pending', 'pending', 'pending']],
  ])('marks the stepper for %s', (status, marks) => {
    expect(stepperMarks(status)).toEqual(marks);
  });

  it('says why it is unavailable and keeps the launch disabled', () => {
    render(<Harness p={null} />);
    expect(screen.getByRole('alert').textContent).toBe(
      'Controlled drafting is unavailable: the AI service is not available in this copy of Pelmiran.',
    );
    expect(screen.getByRole('button', { name: 'Authorize and submit' })).toHaveProperty('disabled', true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close controlled drafting' }));
  });

  it('refuses a launch without a saved version and sends nothing', async () => {
    render(<Harness p={port()} saved={[]} />);
    fireEvent.change(screen.getByLabelText('Drafting instructions'), { target: { value: 'Draft the petition.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Authorize and submit' }));
    await screen.findByText('controlled_drafting_configuration_unavailable');
    expect(calls).toEqual(['recover']);
  });

  it('follows a run to the proposal view', async () => {
    render(<Harness p={port()} />);
    fireEvent.change(screen.getByLabelText('Drafting instructions'), { target: { value: 'Draft the petition.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Authorize and submit' }));
    await screen.findByText('Status: submitted');
    expect(screen.getByLabelText('Drafting instructions')).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'Poll / reconcile' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Download and verify' }));
    await screen.findByRole('region', { name: 'Controlled drafting proposal' });
    expect(screen.getByText('Confidence: high (83%) · Quoted from the record.')).toBeTruthy();
    expect(screen.getByText('high confidence · sources anchor-1')).toBeTruthy();
    expect(screen.getByText('Not applicable')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reject clause' }));
    expect(screen.getByText('high confidence · sources anchor-1 Rejected')).toBeTruthy();
    expect(screen.getByText('insert offsets 0-0: Opening line.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Accept as new version pending review' })).toBeTruthy();
  });

  it('shows the runtime approvals while the run waits, and refuses an echo for another approval', async () => {
    render(<Harness p={port({ submitted: 'awaiting_approval' })} />);
    fireEvent.change(screen.getByLabelText('Drafting instructions'), { target: { value: 'Draft.' } });
    fireEvent.click(screen.getByRole('button', { name: 'Authorize and submit' }));
    const approve = await screen.findByRole('button', { name: 'Approve exact action step-1' });
    expect(screen.getByRole('status').textContent).toBe('1 Runtime approval request available');
    // The row reads the step and its expiry; the run, its revision and the digest the decision is
    // bound to wait behind its closed technical disclosure.
    const row = approve.closest('li')!;
    const technical = within(row).getByText('Technical details').closest('details')!;
    expect(technical.open).toBe(false);
    expect([...technical.querySelectorAll('dd')].map((dd) => dd.textContent)).toEqual(['run-1', '2', DIGEST]);
    expect(row.textContent!.replace(technical.textContent!, '')).not.toMatch(/run-1|sha256/);
    fireEvent.click(approve);
    await screen.findByText('Approval queue unavailable: runtime_approval_binding_mismatch');
    await waitFor(() => expect(calls.filter((c) => c === 'list')).toHaveLength(1));
  });
});
