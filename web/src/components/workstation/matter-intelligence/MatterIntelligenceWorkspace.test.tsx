// The Matter Intelligence view inside the real matter store, over stand-in Matter Intelligence
// services (so the real port and coordinator run) with messages from the protocol generator.
import { useEffect } from 'react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createFixtures, type Message } from '../../../../../e2e/support/runtime/fixtures.mjs';
import { removeHost } from '../../../test/host';
import type { MatterIntelligenceServices } from '../../../lib/runtime/matterIntelligence';
import { MatterProvider, useMatterCommands, useMatterStore } from '../matter/MatterProvider';
import type { MatterCommands } from '../matter/commands';
import type { MatterStore, Toast } from '../matter/matterStore';
import { createWorkstationServices } from '../composition/workstationServices';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';
import { derivedRecordId } from './derivedItems';
import { InspectorViewModelProvider, useInspectorViewModel } from '../contracts/inspectorViewModel';
import MatterIntelligenceWorkspace, {
  errorBannerText,
  parsePages,
  runAccounting,
  runControls,
} from './MatterIntelligenceWorkspace';

vi.mock('../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases/Rao' }),
}));

// Each case mounts the whole store; a loaded machine running the suite beside it needs more time.
vi.setConfig({ testTimeout: 30_000 });

const MATTER = 'matter-default';
const RUN = 'run-standin-1';
const fx = createFixtures();

// The composition root's workstation configuration.
const CONFIG = {
  tenantId: 'standin-tenant',
  principalId: 'standin-principal',
  organizationId: 'standin-organization',
  providerClass: 'managed',
  orgPolicyDigest: fx.label('org policy'),
  policy: { ...fx.matterSelection().analysisPolicy, minimumConfidence: 0.35, transientIndexTtlSeconds: 900 },
  resourceBudget: {
    ...fx.matterSelection().resourceBudget,
    maxCostMicros: 10_000_000,
    currency: 'USD',
    maxModelTotalTokens: 240_000,
  },
  contextPolicy: {},
  contextLimits: { maxItems: 1024, maxBytes: 10_000_000, maxTokens: 200_000, minItems: 1 },
};

let store: MatterStore;
let repo: FakeRepository;
let task: Message;
let delivery: Message;

function record(state: string, extra: Message = {}) {
  return { desktopRequestId: 'desk-1', matterId: MATTER, state, cloudState: null, cloudRunId: RUN, ...extra };
}

function events(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    runId: RUN,
    sequence: i + 1,
    cursor: String(i + 1),
    stage: `stage-${i + 1}`,
    hashes: i === 0 ? ['sha256:1'] : ['sha256:1', 'sha256:2'],
    tokenUsage: { total: 123_456 },
    cost: { micros: 1_234_500, currency: 'USD' },
  }));
}

function services(overrides: Partial<Record<string, Message>> = {}): MatterIntelligenceServices {
  return {
    config: CONFIG,
    preparation: {
      prepare: vi.fn(async () => ({ record: record('local_created'), task, context: {} })),
      // The scan has no text layer; every other version has extracted text.
      availability: vi.fn(async (_matter: string, ids: string[]) => ({
        ready: ids.filter((id) => id !== 'docver-scan'),
        unavailable: ids.includes('docver-scan') ? [{ documentVersionId: 'docver-scan', reason: 'needs_ocr' }] : [],
      })),
      ...overrides.preparation,
    },
    intelligence: {
      submit: vi.fn(async () => record('submitted', { progressEvents: events(3) })),
      progress: vi.fn(async () => record('result_ready', { progressEvents: events(20) })),
      reconcile: vi.fn(async () => record('result_ready')),
      download: vi.fn(async () => ({ bytes: new Uint8Array(), record: record('downloaded'), delivery })),
      acknowledge: vi.fn(async () => record('acknowledged')),
      ...overrides.intelligence,
    },
    review: {
      savePending: vi.fn(async () => ({ artefactVersionId: 'v-1', reviewId: 'r-1', revision: 7 })),
      decide: vi.fn(async () => ({ revision: 8 })),
      ...overrides.review,
    },
    runs: {
      pause: vi.fn(async () => record('cloud_running', { cloudState: 'paused' })),
      resume: vi.fn(async () => record('cloud_running', { cloudState: 'queued' })),
      cancel: vi.fn(async () => record('cancelled')),
      retry: vi.fn(async () => record('submitted')),
      recoverTask: vi.fn(async () => null),
      ...overrides.runs,
    },
    semanticSearch: vi.fn(async () => [
      { indexId: 'concept-index-1', itemId: 'semantic_concepts-0', concept: 'concept 0' },
    ]),
    ...(overrides.top ?? {}),
  } as unknown as MatterIntelligenceServices;
}

let inspector: unknown;
let commands: MatterCommands;
// Every toast shown, in order: a toast clears itself after a few seconds of real time, which a
// busy machine can spend before the assertion that looks for it.
let toasts: Toast[] = [];
function Harness() {
  store = useMatterStore();
  commands = useMatterCommands();
  const current = store;
  useEffect(
    () =>
      current.subscribe((state, previous) => {
        if (state.toast && state.toast !== previous.toast) toasts.push(state.toast);
      }),
    [current],
  );
  inspector = useInspectorViewModel('intelligence');
  return null;
}

async function mount(
  miServices: MatterIntelligenceServices | null = services(),
  reason: string | null = null,
  user: Message | null = { id: 'user-1', email: 'asha@example.in' },
) {
  const workstationServices = createWorkstationServices({ workspacePath: '/home/asha/Cases/Rao' });
  const view = render(
    <InspectorViewModelProvider>
      <MatterProvider
        workstationServices={workstationServices}
        matterIntelligenceServices={miServices}
        matterIntelligenceDisabledReason={reason}
        user={user}
      >
        <Harness />
        <MatterIntelligenceWorkspace />
      </MatterProvider>
    </InspectorViewModelProvider>,
  );
  await waitFor(() => expect(store.getState().isLoaded).toBe(true));
  return view;
}

async function addFiles(priors: Message[] = []) {
  act(() => {
    store.getState().setFiles([
      { id: 'doc-1', name: 'FIR 112 of 2024.pdf', currentVersionId: 'docver-1' },
      { id: 'doc-2', name: 'Reply to notice.docx', documentVersionId: 'docver-2' },
    ]);
    const { matters } = store.getState();
    store.setState({
      matters: matters.map((m) => (m.id === MATTER ? { ...m, revision: 5, reviewedPriorResults: priors } : m)),
    });
  });
  await screen.findByLabelText(/FIR 112 of 2024.pdf/);
}

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  toasts = [];
  repo = installFakeRepository();
  task = fx.matterTask({ matterReference: MATTER, omissions: [] });
  delivery = fx.matterDelivery(task, { runId: RUN, itemsPerComponent: 2 });
});
afterEach(() => {
  removeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('fail closed', () => {
  it.each([
    ['desktop_runtime_unavailable', 'This works only in the Pelmiran desktop application.'],
    ['workspace_unavailable', 'Open a workspace first.'],
    ['cloud_runtime_unconfigured', 'The AI assistant is not set up in this copy of Pelmiran.'],
    ['authenticated_credential_unavailable', 'Sign in to use the AI assistant.'],
    ['receipt_trust_unconfigured', 'The AI assistant is not set up in this copy of Pelmiran.'],
    ['invalid_receipt_trust_configuration', 'The AI assistant is set up wrongly in this copy of Pelmiran.'],
    ['invalid_production_configuration', 'The AI assistant could not be started.'],
  ])('without services (%s) gives the reason', async (reason, text) => {
    await mount(null, reason);
    expect(screen.getByText('Not available')).toBeTruthy();
    expect(screen.getByText('Matter Intelligence unavailable')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('with services but no configuration names what must be configured', async () => {
    await mount({ ...services(), config: null } as unknown as MatterIntelligenceServices, null);
    expect(
      screen.getByText(
        'Matter analysis is not set up in this copy of Pelmiran. Nothing from this matter leaves this computer.',
      ),
    ).toBeTruthy();
  });

  it('without a matter asks for one', async () => {
    await mount();
    act(() => store.setState({ matters: [], activeMatterId: null }));
    expect(screen.getByText('Select a matter')).toBeTruthy();
    expect(screen.getByText('Matter Intelligence is always bound to one active matter.')).toBeTruthy();
  });
});

describe('selection', () => {
  it('lists the files, discloses the configuration and prepares the chosen inputs', async () => {
    const mi = services();
    await mount(mi);
    expect(screen.getByText('No extracted document versions are available.')).toBeTruthy();
    expect(screen.getByText('No reviewed Research or Citation results selected. This is optional.')).toBeTruthy();
    const approved = {
      reviewStatus: 'approved',
      reference: { kind: 'research_result', referenceId: 'prior-1', matterReference: MATTER },
    };
    const pending = {
      reviewStatus: 'pending',
      reference: { kind: 'citation_verification_report', referenceId: 'prior-2', matterReference: MATTER },
    };
    await addFiles([approved, pending]);

    expect(screen.getByText('Suggestions for your review')).toBeTruthy();
    expect(screen.getByText('Revision 5')).toBeTruthy();
    expect(screen.getByText('docver-1 · immutable extracted spans')).toBeTruthy();
    expect(screen.getByText('docver-2 · immutable extracted spans')).toBeTruthy();
    const disclosure = screen.getByText('Task policy and resource disclosure').closest('details')!;
    const value = (term: string) => within(disclosure).getByText(term).nextElementSibling?.textContent;
    expect(value('Output')).toBe('Proposal only; no canonical mutation');
    expect(value('Dimensions')).toBe(
      'entities, facts, claims, timeline, issues, relationships, document relationships, conflicts, gaps, summaries, health, insights, related documents, semantic concepts',
    );
    expect(value('Confidence floor')).toBe('0.35');
    expect(value('Maximum cost')).toBe('Not stated in rupees');
    expect(value('Token ceiling')).toBe('2,40,000');
    expect(value('Semantic TTL')).toBe('900s');

    const authorise = button('Review selection and acquire signed authorization');
    expect(authorise.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText(/FIR 112 of 2024.pdf/));
    expect(authorise.disabled).toBe(false);
    expect((screen.getByLabelText(/prior-2/) as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText(/prior-1/));
    fireEvent.change(screen.getByLabelText('Pages (optional, comma-separated)'), { target: { value: '1, 0, a, 3' } });
    fireEvent.click(authorise);
    await waitFor(() => expect(screen.queryByRole('alert')?.textContent ?? 'Ready to submit').toBe('Ready to submit'));
    expect(await screen.findByText('Ready to submit')).toBeTruthy();
    const [request] = (mi.preparation.prepare as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(request).toMatchObject({
      matterId: MATTER,
      authorizationRevision: 5,
      documentVersionIds: ['docver-1'],
      pages: [1, 3],
      priorResultReferences: [approved.reference],
    });
  });

  it('lists a version without extracted text apart, with the reason, and never offers it', async () => {
    const mi = services();
    await mount(mi);
    act(() =>
      store.getState().setFiles([
        { id: 'doc-1', name: 'FIR 112 of 2024.pdf', currentVersionId: 'docver-1' },
        { id: 'doc-scan', name: 'Seizure memo scan.pdf', currentVersionId: 'docver-scan' },
      ]),
    );
    await screen.findByLabelText(/FIR 112 of 2024.pdf/);
    expect(screen.queryByLabelText(/Seizure memo scan/)).toBeNull();
    const apart = screen.getByText('Not offered for analysis').parentElement!;
    expect(within(apart).getByText('Seizure memo scan.pdf').parentElement!.textContent).toBe(
      'Seizure memo scan.pdf needs OCRIt is a scan or image with no text layer. Run text recognition (OCR) on it first.',
    );
    expect(mi.preparation.availability).toHaveBeenLastCalledWith(MATTER, ['docver-1', 'docver-scan']);
  });

  it.each([
    ['1, 0, a, 3', [1, 3]],
    ['', null],
    ['   ', null],
    ['2,2, 7 ', [2, 2, 7]],
    ['-1, 1.5', null],
  ])('reads the pages %j as %j', (text, pages) => {
    expect(parsePages(text)).toEqual(pages);
  });
});

async function authorise(mi = services()) {
  await mount(mi);
  await addFiles();
  fireEvent.click(screen.getByLabelText(/FIR 112 of 2024.pdf/));
  fireEvent.click(button('Review selection and acquire signed authorization'));
  await screen.findByText('Ready to submit');
  return mi;
}

describe('the run', () => {
  it('shows the authorised task, then the running record with its last 8 events', async () => {
    await authorise();
    expect(screen.getByText(`${task.selectedDocumentSpans.length} immutable spans`)).toBeTruthy();
    expect(screen.getByText('1 reviewed priors')).toBeTruthy();
    // The signing key's id waits behind the closed technical disclosure, out of the summary.
    const key = String(task.authorizationReceipt.signingKeyId);
    const run = document.querySelector<HTMLElement>('[aria-labelledby="ws-mi-run-title"]')!;
    const technical = within(run).getByText(`Signing key: ${key}`).closest('details')!;
    expect(technical.open).toBe(false);
    expect(technical.querySelector('summary')!.textContent).toBe('Technical details');
    expect(run.querySelector('.ws-mi__summary')!.textContent).not.toContain(key);
    expect(screen.getByText('Authorization verified')).toBeTruthy();
    const span = task.selectedDocumentSpans[0];
    expect(
      screen.getAllByText(
        `pages ${span.pageStart}-${span.pageEnd}; paragraphs ${span.paragraphStart}-${span.paragraphEnd}; unicode_code_point ${span.startOffset}-${span.endOffset}`,
      ),
    ).toHaveLength(task.selectedDocumentSpans.length);
    // Each span names its file; its version, passage and extraction ids wait behind its own disclosure.
    act(() =>
      store.getState().setFiles([{ id: 'doc-9', name: 'Remand order.pdf', currentVersionId: span.documentVersionId }]),
    );
    const first = screen.getByText(`Passage: ${span.anchorId}`).closest('li')!;
    expect(first.querySelector('strong')!.textContent).toBe('Remand order.pdf');
    expect(within(first).getByText('Technical details').closest('details')!.textContent).toContain(
      `Extraction: ${span.extractionGenerationId}`,
    );
    expect(button('Cancel')).toBeTruthy();

    fireEvent.click(button('Submit to Runtime'));
    expect(await screen.findByRole('heading', { name: 'Waiting to start' })).toBeTruthy();
    fireEvent.click(button('Refresh'));
    expect(await screen.findByText('Bundle ready for verification')).toBeTruthy();
    expect(
      screen.getByText('Bundle ready for verification').parentElement!.querySelector('.qx-badge')!.textContent,
    ).toBe('Results ready');
    const list = screen.getByText('Safe Runtime events').nextElementSibling!;
    expect(
      within(list as HTMLElement)
        .getAllByRole('listitem')
        .map((li) => li.querySelector('strong')!.textContent),
    ).toEqual(Array.from({ length: 8 }, (_, i) => `Stage-${i + 13}`));
    expect(screen.getByText('Tokens').nextElementSibling!.textContent).toBe('1,23,456');
    expect(screen.getByText('Cost').nextElementSibling!.textContent).toBe('Not stated in rupees');
    expect(screen.getByText('Events').nextElementSibling!.textContent).toBe('20');
    expect(within(list as HTMLElement).getAllByText('· 2 integrity hashes')).toHaveLength(8);
    expect(screen.queryByText('Pause')).toBeNull();
    expect(button('Verify and save bundle')).toBeTruthy();
  });

  it.each([
    [
      'a finished run whose last events report only states keeps the last stage and usage reported',
      record('result_ready', {
        progressEvents: [
          {
            sequence: 1,
            stage: 'entity_extraction',
            tokenUsage: { total: 5000 },
            cost: { micros: 2_000_000, currency: 'INR' },
          },
          { sequence: 2, matterIntelligence: { stage: 'timeline_synthesis', inputTokens: 9000, outputTokens: 1000 } },
          { sequence: 3, state: 'result_ready' },
        ],
      }),
      { stage: 'Timeline synthesis', tokens: '10,000', cost: '₹2.00', events: 3 },
    ],
    [
      'a run that reported nothing names its state',
      record('result_ready', { progressEvents: [{ sequence: 1, state: 'result_ready' }] }),
      { stage: 'Results ready', tokens: 'Not reported yet', cost: 'Not reported yet', events: 1 },
    ],
    [
      'a paused run',
      record('cloud_running', { cloudState: 'paused' }),
      { stage: 'Paused', tokens: 'Not reported yet', cost: 'Not reported yet', events: 0 },
    ],
  ])('accounting: %s', (_, given, expected) => {
    expect(runAccounting(given)).toEqual(expected);
  });

  it.each([
    ['submitted', null, ['Refresh', 'Pause', 'Cancel']],
    ['cloud_running', 'paused', ['Resume', 'Cancel']],
    ['reconciliation_required', null, ['Refresh', 'Retry', 'Reconcile', 'Cancel']],
    ['result_ready', null, ['Cancel', 'Verify and save bundle']],
    ['acknowledged', null, []],
    ['failed', null, ['Restart with new authorization']],
    ['local_created', null, ['Cancel']],
  ])('a %s record (cloud %s) shows %j', (state, cloudState, controls) => {
    expect(runControls({ state, cloudState })).toEqual(controls);
  });

  it('a paused run reads "Paused" and offers Resume and Cancel', async () => {
    const mi = await authorise();
    fireEvent.click(button('Submit to Runtime'));
    await screen.findByRole('heading', { name: 'Waiting to start' });
    fireEvent.click(button('Pause'));
    expect(await screen.findByRole('heading', { name: 'Paused' })).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Paused');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(
      expect.arrayContaining(['Resume', 'Cancel']),
    );
    expect(screen.queryByRole('button', { name: 'Pause' })).toBeNull();
    expect(mi.runs.pause).toHaveBeenCalled();
  });

  it('shows a failure in the banner and a toast, and stays in its phase', async () => {
    const mi = services();
    (mi.preparation.prepare as ReturnType<typeof vi.fn>).mockRejectedValueOnce(
      new Error('matter_intelligence_minimum_input_unmet'),
    );
    await mount(mi);
    await addFiles();
    fireEvent.click(screen.getByLabelText(/FIR 112 of 2024.pdf/));
    fireEvent.click(button('Review selection and acquire signed authorization'));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'The matter needs at least one document with readable text first.',
    );
    expect(toasts).toContainEqual({
      message: 'The matter needs at least one document with readable text first.',
      type: 'error',
    });
    expect(button('Review selection and acquire signed authorization')).toBeTruthy();
    expect(errorBannerText('Error: matter_intelligence_result_stale')).toBe(
      'The matter changed while this was being prepared. Start it again.',
    );
  });

  it('enters a recovered run', async () => {
    const recovered = { record: record('cloud_running', { progressEvents: events(2) }), task, context: {} };
    await mount(services({ runs: { recoverTask: vi.fn(async () => recovered) } }));
    expect(await screen.findByText('Recovered interrupted run')).toBeTruthy();
    expect(button('Refresh')).toBeTruthy();
  });
});

async function toReview(mi = services()) {
  await authorise(mi);
  fireEvent.click(button('Submit to Runtime'));
  await screen.findByRole('heading', { name: 'Waiting to start' });
  fireEvent.click(button('Refresh'));
  fireEvent.click(await screen.findByRole('button', { name: 'Verify and save bundle' }));
  await screen.findByText('Proposal review');
  // The review shows while the save's guard still holds the panel busy; a click on the decision
  // buttons before it lets go lands on a disabled button.
  await waitFor(() => expect(button('Reject proposal').disabled).toBe(false));
  return mi;
}

describe('the review', () => {
  it('saves, shows the proposal with its provenance, and records the decision', async () => {
    const mi = await toReview();
    expect(mi.review.savePending).toHaveBeenCalledWith({ matterId: MATTER, matterRevision: 5 }, delivery, 'user-1');
    expect(store.getState().matters.find((m) => m.id === MATTER)?.revision).toBe(7);
    expect(toasts.map((toast) => toast.message)).toContain(
      'Verified bundle saved as an immutable proposal pending review.',
    );
    expect(screen.getByText('27 derived items · confidence 82% · canonical matter remains unchanged')).toBeTruthy();
    expect(screen.getByText('Signed receipt verified')).toBeTruthy();
    // Every component but the concepts (one index item): 13 components of 2 items.
    expect(document.querySelectorAll('.ws-mi__card')).toHaveLength(26);
    const fact = screen.getAllByText('facts')[0].closest('article')!;
    expect(within(fact).getByText('82% high')).toBeTruthy();
    expect(within(fact).getAllByText('Source anchors')).toHaveLength(1);
    expect(within(fact).getByText('Verified prior results').nextElementSibling!.textContent).toBe('None');
    expect(within(fact).getAllByText(/, offsets 0-/)).toHaveLength(1);
    const review = document.querySelector<HTMLElement>('[aria-labelledby="ws-mi-review-title"]')!;
    const receipt = within(review).getByText('Technical details').closest('details')!;
    expect(receipt.open).toBe(false);
    expect(within(receipt).getByText('Run').nextElementSibling!.textContent).toBe(RUN);
    expect(within(receipt).getByText('Bundle digest').nextElementSibling!.textContent).toBe(
      delivery.bundle.bundleDigest,
    );
    await waitFor(() =>
      expect(inspector).toMatchObject({
        source: 'Matter Intelligence',
        status: 'Finished',
        stage: 'Finished',
        intelligence: '27 verified derived items',
      }),
    );

    fireEvent.click(button('Accept reviewed proposal'));
    expect(await screen.findByText('Review approved; no canonical entity or timeline mutation occurred.')).toBeTruthy();
    expect(button('Accept reviewed proposal').disabled).toBe(true);
    expect(button('Reject proposal').disabled).toBe(true);
    expect(mi.review.decide).toHaveBeenCalledWith(
      { matterId: MATTER, matterRevision: 7 },
      { reviewId: 'r-1', artefactVersionId: 'v-1', status: 'approved', decidedBy: 'user-1', note: undefined },
    );
    expect(store.getState().matters.find((m) => m.id === MATTER)?.revision).toBe(8);
    expect(toasts.map((toast) => toast.message)).toContain(
      'Matter Intelligence proposal approved. Canonical matter data was not changed.',
    );
  });

  it('refuses a decision without a saved review', async () => {
    await toReview(services({ review: { savePending: vi.fn(async () => ({ revision: 7 })) } }));
    fireEvent.click(button('Reject proposal'));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'The analysis cannot be reviewed in this copy of Pelmiran.',
    );
  });

  it('searches the concepts and lists the results', async () => {
    const mi = await toReview();
    expect(screen.getByText(/^Expires .*; no local embeddings are stored\.$/)).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search concepts'), { target: { value: ' concept ' } });
    fireEvent.click(button('Search'));
    expect(await screen.findByText('Semantic search results')).toBeTruthy();
    expect(screen.getByText('1 semantic search results')).toBeTruthy();
    expect(mi.semanticSearch).toHaveBeenCalledWith(RUN, 'concept', 20);
    expect(screen.getByText(/"itemId": "semantic_concepts-0"/)).toBeTruthy();
  });

  it('shows an index that expired before the panel opened as expired', async () => {
    delivery = fx.matterDelivery(task, { runId: RUN, descriptorExpiresAt: new Date(Date.now() - 1000).toISOString() });
    await toReview();
    const field = screen.getByPlaceholderText('Index expired') as HTMLInputElement;
    expect(field.disabled).toBe(true);
    expect(button('Search').disabled).toBe(true);
    expect(screen.getByText(/^Expired .*; no local embeddings are stored\.$/)).toBeTruthy();
  });

  it('disables the search when the index expires while the panel is open', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    delivery = fx.matterDelivery(task, {
      runId: RUN,
      descriptorExpiresAt: new Date(Date.now() + 60_000).toISOString(),
    });
    await toReview();
    expect((screen.getByPlaceholderText('Search concepts') as HTMLInputElement).disabled).toBe(false);
    act(() => vi.advanceTimersByTime(61_000));
    expect((screen.getByPlaceholderText('Index expired') as HTMLInputElement).disabled).toBe(true);
  });
});

describe('taking the accepted proposal into the matter', () => {
  const sentKind = (kind: string) =>
    repo.commands.filter((envelope) => (envelope.payload as { type: string }).type === kind);

  async function accepted() {
    await toReview();
    // The file the spans come from, by its version.
    const version = task.selectedDocumentSpans[0].documentVersionId;
    act(() =>
      store
        .getState()
        .setFiles([
          ...store.getState().files,
          { id: 'doc-remand', name: 'Remand order.txt', currentVersionId: version },
        ]),
    );
    expect(screen.queryByRole('button', { name: 'Add to chronology' })).toBeNull();
    fireEvent.click(button('Accept reviewed proposal'));
    await screen.findByText('Review approved; no canonical entity or timeline mutation occurred.');
    // The stand-in review answered revision 8; the repository holds the matter at that revision.
    repo.matterRevisions.set(MATTER, 8);
  }
  const sourceOf = (article: HTMLElement) => article.querySelector('.ws-mi__take-source')!.textContent;
  const card = (title: string) => screen.getByRole('heading', { name: title }).closest('article')!;

  it('adds a dated event to the chronology with its source; the mark follows the record', async () => {
    await accepted();
    const event = card('Event 0');
    const quote = delivery.componentArtifacts.find((a: Message) => a.componentType === 'timeline').items[0].provenance
      .evidenceSlices[0].exactQuote;
    expect(sourceOf(event)).toBe(`Source: Remand order.txt, pages 1–2: “${quote}”`);
    fireEvent.click(within(event).getByRole('button', { name: 'Add to chronology' }));
    expect(await within(event).findByText('Added to chronology')).toBeTruthy();
    const [envelope] = sentKind('chronologyAdd');
    expect(envelope.payload).toMatchObject({
      date: '2024-03-01',
      event: 'Event 0',
      document_id: 'doc-remand',
      source_reference: `Remand order.txt, pages 1–2: “${quote}”`,
    });
    const entry = store.getState().chronology.find((item) => item.event === 'Event 0')!;
    expect(entry.source).toBe(`Remand order.txt, pages 1–2: “${quote}”`);
    // The lawyer removes the entry again: the item can be added once more.
    await act(async () => {
      expect(await commands.removeChronologyEntry(String(entry.id))).toEqual({ ok: true });
    });
    expect(within(event).getByRole('button', { name: 'Add to chronology' })).toBeTruthy();
  });

  it('marks items whose records the matter already holds, and adds an issue, a party and its graph entity', async () => {
    const digest = delivery.bundle.bundleDigest;
    repo
      .list(MATTER, 'issues')
      .push({ id: derivedRecordId(digest, 'issue_clusters', 'issue_clusters-0'), title: 'Issue 0' });
    await accepted();
    expect(await within(card('Issue 0')).findByText('Added to issues')).toBeTruthy();
    fireEvent.click(within(card('Issue 1')).getByRole('button', { name: 'Add to issues' }));
    expect(await within(card('Issue 1')).findByText('Added to issues')).toBeTruthy();
    expect(sentKind('issueCreate').map((envelope) => (envelope.payload as Message).title)).toEqual(['Issue 1']);
    expect((sentKind('issueCreate')[0].payload as Message).description).toMatch(/^Observation 1 .*\n\nFrom /s);

    const party = screen.getByRole('heading', { name: 'entities' }).closest('article')!;
    fireEvent.click(within(party).getByRole('button', { name: 'Add to parties' }));
    expect(await within(party).findByText('Added to parties')).toBeTruthy();
    const [added] = sentKind('partyAdd');
    expect(added.payload as Message).toMatchObject({ name: 'Party 0', role: 'Other', contact_info: null });
    expect(repo.list(MATTER, 'parties').map((row) => row.id)).toEqual([(added.payload as Message).id]);
    // The graph entity is the item's other record, still to be added.
    fireEvent.click(within(party).getByRole('button', { name: 'Add to graph' }));
    expect(await within(party).findByText('Added to graph')).toBeTruthy();
    expect(sentKind('manualGraphAddNode')[0].payload).toMatchObject({ node_type: 'party', label: 'Party 0' });
    // A contradiction becomes a graph entity too; a plain fact offers nothing.
    expect(
      within(screen.getAllByText('conflicts')[0].closest('article')!).getByRole('button', { name: 'Add to graph' }),
    ).toBeTruthy();
    expect(within(screen.getAllByText('facts')[0].closest('article')!).queryByRole('button')).toBeNull();
  });
});
