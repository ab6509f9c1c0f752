// The controlled-drafting controller, the runtime approvals and the candidate approval over a
// stand-in port: launch without a saved version sends nothing, recovery resumes, refresh
// reconciles once more, accept acknowledges, typing after preparation needs the base loaded
// again, the runtime approval's echo is compared, and entitlement gates the signed request.
import { act, renderHook, waitFor } from '@testing-library/react';
import { draftEditableTextDigest } from '../../../../../lib/runtime/controlledDrafting';
import { textDigest } from '../../../../../lib/runtime/protocol/canonicalJson';
import type { ControlledDraftingPort } from '../../../matter/runtime/controlledDraftingPort';
import { useControlledApproval } from './useControlledApproval';
import {
  PROPOSAL_SAVED,
  WORKING_COPY_CHANGED,
  useControlledDrafting,
  type DraftVersionLike,
} from './useControlledDrafting';
import { APPROVAL_BINDING_MISMATCH, useRuntimeApprovals } from './useRuntimeApprovals';
import type { JsonObject } from '../../../../../lib/json';

const BASE_HTML = '<p>The petitioner&nbsp; states.</p>';
const MATTER = { id: 'm-1', revision: 3 };
const DIGEST = 'sha256:' + 'a'.repeat(64);
let calls: string[];
let base: DraftVersionLike;

async function preparedRun(): Promise<JsonObject> {
  return {
    record: { desktopRequestId: 'd-1', matterId: 'm-1', state: 'local_created' },
    task: {
      matterReference: 'm-1',
      baseVersion: {
        documentId: 'a-1',
        documentVersionId: 'v-2',
        contentHash: await textDigest(BASE_HTML),
        editableTextDigest: await draftEditableTextDigest(BASE_HTML),
      },
    },
    context: {},
  };
}

function port(o: JsonObject = {}): ControlledDraftingPort {
  const record = (state: string) => ({ desktopRequestId: 'd-1', matterId: 'm-1', state });
  const step = (name: string, answer: unknown) => async () => (
    calls.push(name),
    typeof answer === 'function' ? answer() : answer
  );
  return {
    config: { providerClass: 'managed', orgPolicyDigest: DIGEST },
    approvalPolicy: { policyDigest: DIGEST, reviewerRole: '', selfApprovalAllowed: false, entitlements: [] },
    runtimeApprovals: null,
    controlledExport: { execute: step('export', {}) },
    prepare: step('prepare', preparedRun),
    recover: step('recover', o.recovered ?? null),
    submit: step('submit', record('submitted')),
    resume: step('resume', record('cloud_running')),
    progress: step('progress', record(o.progressState ?? 'cloud_running')),
    reconcile: step('reconcile', record('cloud_running')),
    cancel: step('cancel', record('cancelled')),
    retry: step('retry', record('cloud_running')),
    download: step('download', {
      record: record('downloaded'),
      result: { sections: [] },
      capability: { record: record('downloaded') },
    }),
    accept: step('accept', { revision: 4 }),
    acknowledge: step('acknowledge', record('acknowledged')),
    approvals: null,
    ...o.members,
  } as unknown as ControlledDraftingPort;
}

beforeEach(async () => {
  calls = [];
  base = {
    id: 'v-2',
    artefactId: 'a-1',
    versionNumber: 2,
    contentHash: (await textDigest(BASE_HTML)).slice(7),
    content: BASE_HTML,
  };
});

function controller(p: ControlledDraftingPort | null, o: Partial<Parameters<typeof useControlledDrafting>[0]> = {}) {
  const effects = { content: [] as string[], toasts: [] as string[], loaded: [] as string[], accepted: 0 };
  const props = {
    port: p,
    matter: MATTER,
    documents: [{ currentVersionId: 'docver-a' }],
    savedVersions: [base],
    loadedVersion: null,
    workingContent: BASE_HTML,
    userProfile: { id: 'u-1' },
    setContent: (html: string) => void effects.content.push(html),
    showToast: (text: string) => void effects.toasts.push(text),
    onAccepted: () => void (effects.accepted += 1),
    onLoadBase: (v: DraftVersionLike) => void effects.loaded.push(v.id),
    ...o,
  };
  const hook = renderHook((current: typeof props) => useControlledDrafting(current), { initialProps: props });
  return { ...hook, effects, props };
}

describe('useControlledDrafting', () => {
  it('names why it is unavailable', () => {
    expect(controller(null).result.current.disabledReason).toBe('runtime_unavailable');
    const unconfigured = { ...port(), config: null } as unknown as ControlledDraftingPort;
    expect(controller(unconfigured).result.current.disabledReason).toBe('drafting_policy_unconfigured');
  });

  it('refuses a launch without a saved version and sends nothing', async () => {
    const { result } = controller(port(), { savedVersions: [] });
    await act(() => result.current.launch('Draft.', 'controlled_drafting.create_proposal', 'petition'));
    expect(result.current.status).toBe('error');
    expect(result.current.error).toBe('controlled_drafting_configuration_unavailable');
    expect(calls).toEqual(['recover']);
  });

  it('launches, reconciles a deferred run once more, downloads, accepts and acknowledges', async () => {
    const p = port({ progressState: 'reconciliation_required' });
    const { result, effects } = controller(p);
    await act(() => result.current.launch('Draft.', 'controlled_drafting.create_proposal', 'petition'));
    expect(result.current.status).toBe('submitted');
    expect(result.current.active).toBe(true);
    await act(() => result.current.refresh());
    expect(calls.slice(-2)).toEqual(['progress', 'reconcile']);
    expect(result.current.status).toBe('cloud_running');
    await act(() => result.current.download());
    expect(result.current.status).toBe('verified');
    await act(() => result.current.accept());
    expect(calls.slice(-2)).toEqual(['accept', 'acknowledge']);
    expect(result.current.status).toBe('pending_review');
    expect(effects.accepted).toBe(1);
    expect(effects.toasts).toEqual([PROPOSAL_SAVED]);
  });

  it('recovers the matter’s run and resumes it; a failed resume is reconciliation_required', async () => {
    const recovered = {
      ...(await preparedRun()),
      record: { desktopRequestId: 'd-1', matterId: 'm-1', state: 'submitted' },
    };
    const { result } = controller(port({ recovered }));
    await waitFor(() => expect(result.current.status).toBe('cloud_running'));
    expect(calls).toEqual(['recover', 'resume']);
    const failing = port({
      recovered,
      members: { resume: async () => Promise.reject(new Error('run_retry_not_due')) },
    });
    const second = controller(failing);
    await waitFor(() => expect(second.result.current.status).toBe('reconciliation_required'));
    expect(second.result.current.error).toBe('run_retry_not_due');
  });

  it('needs the exact base loaded again after typing, then takes the clause', async () => {
    const { result, rerender, props, effects } = controller(port());
    await act(() => result.current.launch('Draft.', 'controlled_drafting.create_proposal', 'petition'));
    rerender({ ...props, workingContent: BASE_HTML.replace('states', 'says') });
    let taken = true;
    await act(async () => void (taken = await result.current.insertClause({ text: 'Clause.' }, true)));
    expect(taken).toBe(false);
    expect(result.current.error).toBe(WORKING_COPY_CHANGED);
    expect(result.current.baseLoadRequired?.id).toBe('v-2');
    act(() => result.current.loadProposalBase());
    expect(effects.loaded).toEqual(['v-2']);
    rerender({ ...props, loadedVersion: base, workingContent: BASE_HTML });
    await act(async () => void (taken = await result.current.insertClause({ text: 'Clause & <more>' }, true)));
    expect(taken).toBe(true);
    expect(result.current.error).toBe('');
    expect(effects.content.at(-1)).toBe('<p>The petitioner&nbsp; states.</p><p>Clause &amp; &lt;more&gt;</p>');
  });

  it('binds a just-saved copy whose editor holds the text bare, as the save wraps it', async () => {
    const { result } = controller(port(), { workingContent: 'The petitioner&nbsp; states.' });
    await act(() => result.current.launch('Draft.', 'controlled_drafting.create_proposal', 'petition'));
    let taken = false;
    await act(async () => void (taken = await result.current.insertClause({ text: 'Clause.' }, true)));
    expect(result.current.error).toBe('');
    expect(taken).toBe(true);
  });
});

describe('useRuntimeApprovals', () => {
  const item = {
    approvalId: 'ap-1',
    runId: 'run-1',
    stepId: 'step-1',
    runRevision: 4,
    actionDigest: DIGEST,
    expiresAt: '2030-01-01T00:00:00Z',
  };
  const client = (answer: JsonObject) => ({
    listApprovals: vi.fn(async () => [item]),
    decideApproval: vi.fn(async () => answer),
  });

  it('sends the item’s revision and action digest and refreshes', async () => {
    const c = client({ approvalId: 'ap-1', decision: 'approve', actionDigest: DIGEST, runId: 'run-1' });
    const { result } = renderHook(() => useRuntimeApprovals(c, true));
    await waitFor(() => expect(result.current.items).toEqual([item]));
    await act(() => result.current.decide(item, 'approve'));
    expect(c.decideApproval).toHaveBeenCalledWith(
      'ap-1',
      expect.objectContaining({ decision: 'approve', expectedRunRevision: 4, actionDigest: DIGEST }),
    );
    expect(c.listApprovals).toHaveBeenCalledTimes(2);
    expect(result.current.error).toBe('');
  });

  it.each<[string, JsonObject]>([
    ['another approval', { approvalId: 'ap-2', decision: 'approve', actionDigest: DIGEST, runId: 'run-1' }],
    ['another decision', { approvalId: 'ap-1', decision: 'reject', actionDigest: DIGEST, runId: 'run-1' }],
    [
      'another action',
      { approvalId: 'ap-1', decision: 'approve', actionDigest: 'sha256:' + 'b'.repeat(64), runId: 'run-1' },
    ],
    ['another run', { approvalId: 'ap-1', decision: 'approve', actionDigest: DIGEST, runId: 'run-2' }],
  ])('refuses an echo naming %s and refreshes nothing', async (_name, answer) => {
    const c = client(answer);
    const { result } = renderHook(() => useRuntimeApprovals(c, true));
    await waitFor(() => expect(result.current.items).toHaveLength(1));
    await act(() => result.current.decide(item, 'approve'));
    expect(result.current.error).toBe(APPROVAL_BINDING_MISMATCH);
    expect(c.listApprovals).toHaveBeenCalledTimes(1);
  });
});

describe('useControlledApproval', () => {
  const version = {
    id: 'v-3',
    artefactId: 'a-1',
    contentHash: 'c'.repeat(64),
    metadata: {
      controlled: true,
      candidate: true,
      baseVersion: { documentId: 'a-1', documentVersionId: 'v-2', contentHash: 'sha256:' + 'd'.repeat(64) },
      tenantId: 't-1',
      organizationId: 'o-1',
      resultId: 'r-1',
      resultDigest: 'sha256:' + 'e'.repeat(64),
      runId: 'run-1',
      draftAuthorPrincipalId: 'author',
    },
  };
  function approval(profile: JsonObject | null, importAndApply?: () => Promise<unknown>) {
    const requests: JsonObject[] = [];
    const toasts: string[] = [];
    const p = {
      ...port(),
      approvals: {
        requestAndApply: async (_scope: unknown, request: JsonObject) => (
          requests.push(request),
          { receipt: { decision: request.decision }, promotion: {} }
        ),
        importAndApply: importAndApply ?? (async () => ({ receipt: { decision: 'approved' }, promotion: {} })),
      },
    } as unknown as ControlledDraftingPort;
    const hook = renderHook(() =>
      useControlledApproval({
        port: p,
        matter: MATTER,
        version,
        pendingReview: { id: 'review-1' },
        profile,
        reload: () => {},
        refreshDrafts: () => {},
        showToast: (text) => void toasts.push(text),
      }),
    );
    return { ...hook, requests, toasts };
  }

  it('sends the exact request when entitled', async () => {
    const { result, requests, toasts } = approval({
      controlledDraftingRole: 'senior-reviewer',
      entitlements: ['controlled_drafting.approve'],
    });
    expect(result.current.entitled).toBe(true);
    await act(() => result.current.decide('approved'));
    expect(requests[0]).toMatchObject({
      candidateVersionId: 'v-3',
      candidateContentHash: 'sha256:' + 'c'.repeat(64),
      baseVersionId: 'v-2',
      reviewId: 'review-1',
      requiredReviewerRole: 'senior-reviewer',
      draftAuthorPrincipalId: 'author',
      separationPolicy: { selfApprovalAllowed: false, policyDigest: DIGEST },
    });
    expect(Date.parse(requests[0].expiresAt) - Date.now()).toBeGreaterThan(14 * 60_000);
    expect(toasts).toEqual(['Signed promotion applied']);
  });

  it('sends nothing without the right', async () => {
    const { result, requests } = approval({ controlledDraftingRole: 'senior-reviewer', entitlements: [] });
    expect(result.current.entitled).toBe(false);
    await act(() => result.current.decide('approved'));
    expect(requests).toEqual([]);
  });

  it('shows the refusal of a receipt file for another matter', async () => {
    const { result, toasts } = approval(null, async () =>
      Promise.reject(new Error('controlled_approval_matter_mismatch')),
    );
    await act(() => result.current.importReceipt(new Blob(['{"matterReference":"m-2"}'])));
    expect(toasts).toEqual([
      'Unable to record the signed approval: the approval receipt was signed for another matter, so it was not used.',
    ]);
  });
});
