import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { removeHost } from '../../../../test/host';
import { draftRecoveryScopeKey } from '../../../../lib/drafting';
import { displayDateTime } from '../../../../lib/dates';
import { MatterProvider, useMatterCommands, useMatterProjection } from '../../matter/MatterProvider';
import type { MatterCommands } from '../../matter/commands';
import { createWorkstationServices } from '../../composition/workstationServices';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { DraftStateProvider, useDraftState, type DraftState } from './draftState';
import DraftingView from './DraftingView';

const WORKSPACE = '/home/asha/Cases/Rao';
vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases/Rao' }),
}));

vi.setConfig({ testTimeout: 30_000 });

const MATTER = 'matter-rao';
const ARTEFACT = `artefact-${MATTER}`;
const USER = { id: 'user-1', email: 'asha@example.in' };
let repo: FakeRepository;
let draft: DraftState;
let commands: MatterCommands;

function Probe() {
  draft = useDraftState();
  commands = useMatterCommands();
  const shown = useMatterProjection((state) => state.toast);
  return <p data-testid="toast">{shown ? `${shown.type}: ${shown.message}` : ''}</p>;
}

function mount(user: { id?: string; email?: string } | null = USER) {
  const services = createWorkstationServices({ workspacePath: WORKSPACE });
  const view = (show: boolean) => (
    <MatterProvider workstationServices={services} user={user}>
      <DraftStateProvider>
        <Probe />
        {show && <DraftingView />}
      </DraftStateProvider>
    </MatterProvider>
  );
  const result = render(view(true));
  return { ...result, showPad: (show: boolean) => result.rerender(view(show)) };
}

const editor = () => screen.getByRole('textbox', { name: 'Draft pad editor' });
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const lastToast = () => screen.getByTestId('toast').textContent;
const ready = () => waitFor(() => expect(editor().getAttribute('contenteditable')).toBe('true'));

function typeHtml(html: string) {
  const surface = editor();
  const doc = new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
  surface.replaceChildren(...Array.from(doc.body.childNodes).map((node) => document.importNode(node, true)));
  fireEvent.input(surface);
}

function version(number: number, changes: Record<string, unknown> = {}) {
  return {
    id: `v-${number}`,
    artefactId: ARTEFACT,
    versionNumber: number,
    title: `Draft ${number}`,
    content: `<p>text of version ${number}</p>`,
    wordCount: 4,
    metadata: {},
    createdAt: '2026-03-01 04:30:00',
    ...changes,
  };
}

function withVersions(...versions: Record<string, unknown>[]) {
  repo.list(MATTER, 'artefacts').push({ id: ARTEFACT, kind: 'legal-draft', title: 'Legal draft' });
  repo.versions.set(ARTEFACT, versions);
}

/** The host's checkpoint store, keyed as the host keys it. */
function hostCheckpoints() {
  const rows = new Map<string, { title: string; content: string; savedAt: string }>();
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const key = (args: Record<string, unknown>) => `${args.matterId}|${args.scopeKey}`;
  repo.on('save_draft_recovery', (args) => {
    calls.push({ command: 'save', args });
    rows.set(key(args), { title: String(args.title), content: String(args.content), savedAt: '2026-03-01 04:31:00' });
    return { savedAt: '2026-03-01 04:31:00' };
  });
  repo.on('load_draft_recovery', (args) => {
    calls.push({ command: 'load', args });
    return rows.get(key(args)) ?? null;
  });
  repo.on('remove_draft_recovery', (args) => {
    calls.push({ command: 'remove', args });
    rows.delete(key(args));
    return null;
  });
  return {
    rows,
    calls,
    key: (matterId: string) => `${matterId}|${draftRecoveryScopeKey(WORKSPACE, USER.id, matterId)}`,
  };
}

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({
    id: MATTER,
    name: 'State v. Rao',
    court: 'Sessions Court, Saket',
    caseNumber: 'BA 12/2026',
    client: 'Asha Rao',
    opposingParty: 'State',
  });
  repo.addMatter({ id: 'matter-iyer', name: 'Iyer v. Union of India' });
});

afterEach(() => {
  vi.useRealTimers();
  removeHost();
  vi.restoreAllMocks();
});

describe('saved drafts', () => {
  it('lists the versions newest first with the active one, and loads the chosen one', async () => {
    withVersions(version(1, { title: '' }), version(2, { createdAt: '' }), version(3));
    mount();
    await ready();
    fireEvent.click(button('Saved Drafts'));
    const panel = screen.getByRole('complementary', { name: 'Saved Drafts (3)' });
    const items = within(panel)
      .getAllByRole('button')
      .filter((node) => node.className.includes('ws-draft-versions__item'));
    expect(items.map((node) => node.textContent)).toEqual([
      `Draft 3ActiveVersion 34 words${displayDateTime(new Date('2026-03-01T04:30:00Z'))}`,
      'Draft 2Version 24 wordsRecently saved',
      expect.stringMatching(/^Untitled DraftVersion 14 words/),
    ]);
    fireEvent.click(items[2]);
    expect(lastToast()).toBe('info: Loaded draft version: Untitled');
    expect(screen.queryByRole('complementary', { name: /Saved Drafts/ })).toBeNull();
    expect(draft.content).toBe('<p>text of version 1</p>');
    fireEvent.click(button('Saved Drafts'));
    const active = within(screen.getByRole('complementary', { name: 'Saved Drafts (3)' })).getByText('Active');
    expect(active.closest('button')?.textContent).toMatch(/^Untitled Draft/);
  });

  it('shows the newest 100 with the note, and the empty text', async () => {
    withVersions(...Array.from({ length: 102 }, (_, index) => version(index + 1)));
    const view = mount();
    await ready();
    fireEvent.click(button('Saved Drafts'));
    const panel = screen.getByRole('complementary', { name: 'Saved Drafts (102)' });
    expect(within(panel).getAllByRole('listitem')).toHaveLength(100);
    expect(within(panel).getAllByRole('listitem')[0].textContent).toMatch(/^Draft 102/);
    expect(
      within(panel).getByText('Showing the 100 newest versions. Refine the matter history to find older drafts.'),
    ).toBeTruthy();
    view.unmount();
    repo.versions.set(ARTEFACT, []);
    mount();
    await ready();
    fireEvent.click(button('Saved Drafts'));
    expect(screen.getByText('No saved drafts found for this matter.')).toBeTruthy();
    expect(screen.getByRole('complementary', { name: 'Saved Drafts (0)' })).toBeTruthy();
  });
});

describe('the draft review panel', () => {
  const openReview = async () => {
    fireEvent.click(button('Draft Review'));
    return screen.getByRole('complementary', { name: 'Draft review panel' });
  };

  it('moves between its four tabs with the keys, with the readiness and citation plurals', async () => {
    withVersions(version(1, { content: '<p>Bail under Section 438 CrPC.</p>' }));
    mount();
    await ready();
    const panel = await openReview();
    const tabs = within(panel).getAllByRole('tab');
    expect(tabs.map((tab) => tab.textContent)).toEqual([
      'Readiness',
      expect.stringMatching(/^Citations \(\d+\)$/),
      'Compare',
      'Decision',
    ]);
    expect(within(panel).getByText('Local checks only')).toBeTruthy();
    const tablist = within(panel).getByRole('tablist');
    const selected = () =>
      within(panel)
        .getAllByRole('tab')
        .find((tab) => tab.getAttribute('aria-selected') === 'true')?.textContent;
    for (const [key, name] of [
      ['ArrowLeft', 'Decision'],
      ['ArrowRight', 'Readiness'],
      ['ArrowRight', /^Citations/],
      ['End', 'Decision'],
      ['Home', 'Readiness'],
    ] as const) {
      fireEvent.keyDown(tablist, { key });
      expect(selected()).toMatch(name);
      expect(document.activeElement?.textContent).toMatch(name);
    }
    expect(within(panel).getByText(/draft coverage/)).toBeTruthy();
    expect(
      within(panel).getByRole('heading', { name: /^(Quality review passed|\d+ important warnings? to review)$/ }),
    ).toBeTruthy();
    expect(within(panel).getByText('Material matter details')).toBeTruthy();
    expect(within(panel).getByText('Expected sections')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('tab', { name: /^Citations/ }));
    expect(within(panel).getByText(/only when its matter record has a document or URL/)).toBeTruthy();
    expect(within(panel).getByRole('tab', { name: /^Citations/ }).textContent).not.toBe('Citations (0)');
    expect(within(panel).queryByText('No statutory references detected in this draft.')).toBeNull();
    typeHtml('<p>Bail on merits.</p>');
    await waitFor(() =>
      expect(within(panel).getByRole('tab', { name: /^Citations/ }).textContent).toBe('Citations (0)'),
    );
    expect(within(panel).getByText('No statutory references detected in this draft.')).toBeTruthy();
    fireEvent.click(button('Close draft review'));
    expect(screen.queryByRole('complementary', { name: 'Draft review panel' })).toBeNull();
  });

  it('compares with the chosen version, says when the words were cut, and loads it', async () => {
    const many = (word: string) => `<p>${Array.from({ length: 1300 }, (_, i) => `${word}${i}`).join(' ')}</p>`;
    withVersions(version(1, { content: many('w') }), version(2));
    mount();
    await ready();
    const panel = await openReview();
    fireEvent.click(within(panel).getByRole('tab', { name: 'Compare' }));
    expect(within(panel).getByText('Added')).toBeTruthy();
    expect(within(panel).getByText('Removed')).toBeTruthy();
    expect(within(panel).queryByText('Only the first 1,200 words of each text are compared.')).toBeNull();
    const base = within(panel).getByRole('combobox', { name: 'Base version' }) as HTMLSelectElement;
    expect(Array.from(base.options).map((option) => option.textContent)).toEqual([
      expect.stringMatching(/^Draft 2 · /),
      expect.stringMatching(/^Draft 1 · /),
    ]);
    fireEvent.change(base, { target: { value: 'v-1' } });
    expect(within(panel).getByText('Only the first 1,200 words of each text are compared.')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('button', { name: 'Load selected version' }));
    expect(lastToast()).toBe('info: Loaded draft version: Draft 1');
    expect(screen.queryByRole('complementary', { name: 'Draft review panel' })).toBeNull();
    expect(draft.content.startsWith('<p>w0 w1')).toBe(true);
  });

  it('says what to do without a saved version', async () => {
    mount();
    await ready();
    const panel = await openReview();
    fireEvent.click(within(panel).getByRole('tab', { name: 'Compare' }));
    expect(within(panel).getByText('Save a draft version to compare it with the working copy.')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('tab', { name: 'Decision' }));
    expect(within(panel).getByText('Save a draft version before submitting a review.')).toBeTruthy();
  });

  it('submits the findings as pending and records a decision that names the review', async () => {
    withVersions(version(1), version(2, { content: '<p>Bail application [MISSING DATE]</p>' }));
    mount();
    await ready();
    const panel = await openReview();
    fireEvent.click(within(panel).getByRole('tab', { name: 'Decision' }));
    const versionSelect = within(panel).getByRole('combobox', { name: 'Saved immutable version' }) as HTMLSelectElement;
    expect(Array.from(versionSelect.options).map((option) => option.textContent)).toEqual([
      'v2 · Draft 2',
      'v1 · Draft 1',
    ]);
    expect(
      within(panel).getByText(
        'Local deterministic findings are submitted as pending. A human decision is recorded separately and never inferred.',
      ),
    ).toBeTruthy();
    expect(within(panel).getByText('No pending human decision for this version.')).toBeTruthy();
    const submit = within(panel).getByRole('button', { name: /^Submit pending review \(\d+ findings?\)$/ });
    const count = Number(/\((\d+) finding/.exec(submit.textContent!)![1]);
    expect(count).toBeGreaterThan(0);
    fireEvent.click(submit);
    await waitFor(() => expect(lastToast()).toBe('success: Review submitted for version 2'));
    const submitted = repo.commands.find(
      (envelope) => (envelope.payload as Record<string, unknown>).type === 'reviewSubmit',
    )!.payload as Record<string, unknown>;
    expect(submitted).toMatchObject({
      artefact_version_id: 'v-2',
      reviewer_id: 'user-1',
      reviewer_email: 'asha@example.in',
      note: '',
    });
    expect(String(submitted.id)).toMatch(/^review-[0-9a-f-]{36}$/);
    expect((submitted.findings as unknown[]).length).toBe(count);

    const pending = await within(panel).findByText(`Pending review · ${count} finding${count === 1 ? '' : 's'}`);
    const row = pending.closest('li')!;
    expect(
      within(row)
        .getAllByRole('button')
        .map((node) => node.textContent),
    ).toEqual(['Approve', 'Request changes', 'Reject']);
    fireEvent.click(within(row).getByRole('button', { name: 'Request changes' }));
    await waitFor(() => expect(lastToast()).toBe('success: Review marked changes requested'));
    const decided = repo.commands.find(
      (envelope) => (envelope.payload as Record<string, unknown>).type === 'reviewDecide',
    )!.payload as Record<string, unknown>;
    expect(decided).toMatchObject({
      review_id: submitted.id,
      artefact_version_id: 'v-2',
      status: 'changes-requested',
      decided_by: 'user-1',
    });
    expect(String(decided.id)).toMatch(/^review-decision-[0-9a-f-]{36}$/);
    await within(panel).findByText('v2: changes requested');
    expect(within(panel).getByText('No pending human decision for this version.')).toBeTruthy();
  });

  it('decides as the e-mail or "local-user" without an identifier', async () => {
    withVersions(version(1));
    repo.reviews.push({
      id: 'review-a',
      artefactVersionId: 'v-1',
      status: 'pending',
      findings: [],
      note: '',
      reviewer: null,
      decisionOfReviewId: null,
    });
    mount(null);
    await ready();
    const panel = await openReview();
    fireEvent.click(within(panel).getByRole('tab', { name: 'Decision' }));
    fireEvent.click(await within(panel).findByRole('button', { name: 'Approve' }));
    await waitFor(() => expect(lastToast()).toBe('success: Review marked approved'));
    const decided = repo.commands.find(
      (envelope) => (envelope.payload as Record<string, unknown>).type === 'reviewDecide',
    )!.payload as Record<string, unknown>;
    expect(decided.decided_by).toBe('local-user');
  });

  it('reloads on a conflict, shows other failures, and is busy while writing', async () => {
    withVersions(version(1));
    mount();
    await ready();
    const panel = await openReview();
    fireEvent.click(within(panel).getByRole('tab', { name: 'Decision' }));
    const gets = () =>
      repo.calls.filter((call) => (call.args.envelope as { query?: { type?: string } })?.query?.type === 'artefactGet')
        .length;
    const before = gets();
    repo.on('reviewSubmit', () => {
      throw { code: 'REVISION_CONFLICT', current_revision: 7 };
    });
    fireEvent.click(within(panel).getByRole('button', { name: /^Submit pending review/ }));
    await waitFor(() =>
      expect(lastToast()).toBe('info: Review state changed elsewhere. Versions and reviews were reloaded.'),
    );
    expect(gets()).toBeGreaterThan(before);
    repo.on('reviewSubmit', () => {
      throw { code: 'VALIDATION_ERROR', message: 'Review findings must be an array limited to 500 items' };
    });
    fireEvent.click(within(panel).getByRole('button', { name: /^Submit pending review/ }));
    await waitFor(() =>
      expect(lastToast()).toBe(
        'error: Unable to save the review: review findings must be an array limited to 500 items',
      ),
    );
    let release: () => void = () => undefined;
    repo.on(
      'reviewSubmit',
      () => new Promise((resolve) => (release = () => resolve({ commandId: 'c', revision: 1, event: {}, data: {} }))),
    );
    const submit = within(panel).getByRole('button', { name: /^Submit pending review/ });
    fireEvent.click(submit);
    await waitFor(() => expect(submit.hasAttribute('disabled')).toBe(true));
    await act(async () => release());
    await waitFor(() => expect(submit.hasAttribute('disabled')).toBe(false));
  });

  it('lists controlled candidates and offers them no local decision', async () => {
    withVersions(
      version(1),
      version(2, {
        metadata: {
          controlled: true,
          candidate: true,
          verificationStatus: 'not_applicable',
          unresolvedAuthorityCount: 0,
        },
      }),
    );
    repo.reviews.push({
      id: 'review-c',
      artefactVersionId: 'v-2',
      status: 'pending',
      findings: [{ code: 'X', severity: 'warning', message: 'x' }],
      note: '',
      reviewer: null,
      decisionOfReviewId: null,
    });
    mount();
    await ready();
    const panel = await openReview();
    fireEvent.click(within(panel).getByRole('tab', { name: 'Decision' }));
    const candidates = within(panel).getByRole('region', { name: 'Pending controlled candidates' });
    expect(within(candidates).getByRole('button').textContent).toBe('v2 · Draft 2');
    await within(panel).findByText('Pending review · 1 finding');
    expect(
      within(panel).getByText(
        'Controlled candidates require an independently authenticated entitlement decision. Local self-approval is disabled.',
      ),
    ).toBeTruthy();
    expect(within(panel).queryByRole('button', { name: 'Approve' })).toBeNull();
    // The approval names the candidate by its number; its ids and hashes wait behind the closed
    // technical disclosure.
    const approval = within(panel).getByRole('region', { name: 'Controlled candidate approval' });
    expect(within(approval).getByText('Candidate').nextElementSibling!.textContent).toBe('Version 2');
    expect(within(approval).getByText('Verification').nextElementSibling!.textContent).toBe(
      'No authorities cited (0 unresolved authorities)',
    );
    const technical = within(approval).getByText('Technical details').closest('details')!;
    expect(technical.open).toBe(false);
    expect(within(technical).getByText('Candidate version').nextElementSibling!.textContent).toBe('v-2');
  });

  it.each(['off', 'local_only'])('offers no controlled approval with AI features %s', async (setting) => {
    withVersions(version(1), version(2, { metadata: { controlled: true, candidate: true } }));
    repo.settings.push({ key: 'aiFeatures', value: setting });
    mount();
    await ready();
    const panel = await openReview();
    fireEvent.click(within(panel).getByRole('tab', { name: 'Decision' }));
    await within(panel).findByRole('region', { name: 'Pending controlled candidates' });
    expect(within(panel).queryByRole('region', { name: 'Controlled candidate approval' })).toBeNull();
  });
});

describe('the review hook refuses locally', () => {
  it('a decision on a review that is no longer pending', async () => {
    const { renderHook } = await import('@testing-library/react');
    const { useDraftReviews } = await import('./useDraftReviews');
    withVersions(version(1));
    repo.reviews.push(
      {
        id: 'review-a',
        artefactVersionId: 'v-1',
        status: 'pending',
        findings: [],
        note: '',
        reviewer: null,
        decisionOfReviewId: null,
      },
      {
        id: 'review-b',
        artefactVersionId: 'v-1',
        status: 'approved',
        findings: [],
        note: '',
        reviewer: 'u',
        decisionOfReviewId: 'review-a',
      },
    );
    const services = createWorkstationServices({ workspacePath: WORKSPACE });
    const { result } = renderHook(() => useDraftReviews(version(1)), {
      wrapper: ({ children }) => (
        <MatterProvider workstationServices={services} user={USER}>
          {children}
        </MatterProvider>
      ),
    });
    await waitFor(() => expect(result.current.reviews).toHaveLength(2));
    expect(result.current.reviews[1].reviewerId).toBe('u');
    const answer = await result.current.decideReview(result.current.reviews[0], 'approved');
    expect(answer).toEqual({ ok: false, error: 'Select a pending review for this exact saved version.' });
    expect(
      repo.commands.some((envelope) => (envelope.payload as Record<string, unknown>).type === 'reviewDecide'),
    ).toBe(false);
  });
});

describe('recovery checkpoints in the host', () => {
  const footer = () =>
    screen.getByText(
      /^(Local recovery ready|Saving local checkpoint\.\.\.|Local checkpoint saved.*|Local checkpoint failed - save a version)$/,
    );

  it('writes 1,200 ms after the last change, on hiding and on closing, and restores after a restart', async () => {
    const host = hostCheckpoints();
    const view = mount();
    await ready();
    await waitFor(() => expect(footer().textContent).toBe('Local recovery ready'));
    vi.useFakeTimers();
    typeHtml('<p>first words</p>');
    await act(async () => vi.advanceTimersByTimeAsync(600));
    typeHtml('<p>first words and more</p>');
    await act(async () => vi.advanceTimersByTimeAsync(1199));
    expect(host.calls.filter((call) => call.command === 'save')).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    vi.useRealTimers();
    await waitFor(() => expect(footer().textContent).toMatch(/^Local checkpoint saved at \d{1,2}:\d{2}/));
    const saved = host.calls.filter((call) => call.command === 'save');
    expect(saved).toHaveLength(1);
    expect(saved[0].args).toEqual({
      workspacePath: WORKSPACE,
      matterId: MATTER,
      scopeKey: draftRecoveryScopeKey(WORKSPACE, USER.id, MATTER),
      title: 'Untitled Draft',
      content: '<p>first words and more</p>',
    });
    // Hidden: written at once.
    typeHtml('<p>hidden now</p>');
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    fireEvent(document, new Event('visibilitychange'));
    delete (document as { visibilityState?: string }).visibilityState;
    await waitFor(() => expect(host.rows.get(host.key(MATTER))?.content).toBe('<p>hidden now</p>'));
    // Unload: written at once.
    typeHtml('<p>before unload</p>');
    fireEvent(window, new Event('beforeunload'));
    await waitFor(() => expect(host.rows.get(host.key(MATTER))?.content).toBe('<p>before unload</p>'));
    // The pad closing writes the last change.
    typeHtml('<p>last words before the crash</p>');
    view.showPad(false);
    await waitFor(() => expect(host.rows.get(host.key(MATTER))?.content).toBe('<p>last words before the crash</p>'));
    view.unmount();
    // Start again: the checkpoint differs from the (empty) working copy and is offered.
    mount();
    await ready();
    const banner = await screen.findByRole('alert', { name: 'Unsaved local work' });
    expect(banner.textContent).toMatch(/^Unsaved local work is availableUntitled Draft · 5 words · saved /);
    const savesBefore = host.calls.filter((call) => call.command === 'save').length;
    fireEvent.click(within(banner).getByRole('button', { name: 'Restore checkpoint' }));
    expect(lastToast()).toBe('success: Recovered local draft checkpoint');
    expect(draft.content).toBe('<p>last words before the crash</p>');
    expect(screen.queryByRole('alert', { name: 'Unsaved local work' })).toBeNull();
    expect(footer().textContent).toMatch(/^Local checkpoint saved at/);
    expect(host.calls.filter((call) => call.command === 'save')).toHaveLength(savesBefore);
  });

  it('"Keep current" removes the checkpoint; one equal to the working copy is not offered', async () => {
    const host = hostCheckpoints();
    host.rows.set(host.key(MATTER), { title: 'Bail', content: '<p>lost work</p>', savedAt: '2026-03-01 04:31:00' });
    const view = mount();
    await ready();
    const banner = await screen.findByRole('alert', { name: 'Unsaved local work' });
    fireEvent.click(within(banner).getByRole('button', { name: 'Keep current' }));
    await waitFor(() => expect(host.rows.has(host.key(MATTER))).toBe(false));
    expect(footer().textContent).toBe('Local recovery ready');
    view.unmount();
    // A checkpoint equal to the newest saved version: nothing to offer, status saved.
    withVersions(version(1, { title: 'Bail', content: '<p>saved text</p>' }));
    host.rows.set(host.key(MATTER), { title: 'Bail', content: '<p>saved text</p>', savedAt: '2026-03-01 04:31:00' });
    mount();
    await ready();
    await waitFor(() => expect(footer().textContent).toMatch(/^Local checkpoint saved at/));
    expect(screen.queryByRole('alert', { name: 'Unsaved local work' })).toBeNull();
  });

  it('moves a browser checkpoint into the host once, and never writes the browser form in the host', async () => {
    const host = hostCheckpoints();
    const scope = draftRecoveryScopeKey(WORKSPACE, USER.id, MATTER);
    const key = `pelmiran_draft_recovery_${encodeURIComponent(scope)}`;
    window.localStorage.setItem(
      key,
      JSON.stringify({
        version: 2,
        scope,
        matterId: MATTER,
        title: 'Old',
        content: '<p>old browser text</p>',
        savedAt: new Date().toISOString(),
      }),
    );
    mount();
    await ready();
    await screen.findByRole('alert', { name: 'Unsaved local work' });
    expect(host.rows.get(host.key(MATTER))).toMatchObject({ title: 'Old', content: '<p>old browser text</p>' });
    expect(window.localStorage.getItem(key)).toBeNull();
    fireEvent.click(button('Keep current'));
    await waitFor(() => expect(footer().textContent).toBe('Local recovery ready'));
    // The host refuses a write: the footer says so and the browser stays empty.
    repo.on('save_draft_recovery', () => {
      throw 'disk full';
    });
    typeHtml('<p>typed</p>');
    await waitFor(() => expect(footer().textContent).toBe('Local checkpoint failed - save a version'), {
      timeout: 5000,
    });
    expect(Object.keys(window.localStorage).filter((name) => name.startsWith('pelmiran_draft_recovery_'))).toEqual([]);
  });

  it('a successful save writes the checkpoint of the saved text', async () => {
    const host = hostCheckpoints();
    mount();
    await ready();
    await waitFor(() => expect(footer().textContent).toBe('Local recovery ready'));
    typeHtml('Bare words');
    fireEvent.click(button('Save'));
    await waitFor(() => expect(lastToast()).toBe('success: Draft version 1 saved'));
    await waitFor(() => expect(host.rows.get(host.key(MATTER))?.content).toBe('<p>Bare words</p>'));
  });

  it('keeps each matter\u2019s checkpoint apart when the matter changes mid-timer and mid-load', async () => {
    const host = hostCheckpoints();
    mount();
    await ready();
    await waitFor(() => expect(footer().textContent).toBe('Local recovery ready'));
    // Mid-timer: the change waiting for its timer is written under its own matter.
    typeHtml('<p>Rao text</p>');
    let releaseLoad: () => void = () => undefined;
    repo.on('load_draft_recovery', (args) =>
      args.matterId === 'matter-iyer'
        ? new Promise(
            (resolve) =>
              (releaseLoad = () =>
                resolve({ title: 'Rao', content: '<p>wrong matter</p>', savedAt: '2026-03-01 04:31:00' })),
          )
        : (host.rows.get(`${args.matterId}|${args.scopeKey}`) ?? null),
    );
    await act(async () => commands.switchMatter('matter-iyer'));
    await waitFor(() => expect(host.rows.get(host.key(MATTER))?.content).toBe('<p>Rao text</p>'));
    await waitFor(() => expect(draft.matterId).toBe('matter-iyer'));
    // Mid-load: the new matter is not ready while its load is out, so nothing is written for it.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(host.rows.has(host.key('matter-iyer'))).toBe(false);
    // Back to the first matter before the second's answer: that answer is dropped.
    await act(async () => commands.switchMatter(MATTER));
    await act(async () => releaseLoad());
    await waitFor(() => expect(draft.matterId).toBe(MATTER));
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(screen.queryByText('wrong matter')).toBeNull();
    expect(host.rows.get(host.key(MATTER))?.content).toBe('<p>Rao text</p>');
    expect(host.calls.filter((call) => call.command === 'save').every((call) => call.args.matterId === MATTER)).toBe(
      true,
    );
  });
});

describe('exports from the menu', () => {
  it('runs the checks first and shows the manual notice; copies the watermarked texts', async () => {
    const copied: string[] = [];
    repo.on('plugin:clipboard-manager|write_text', (args) => {
      copied.push(String((args.options as { text: string }).text));
      return null;
    });
    mount();
    await ready();
    typeHtml('<p>One <strong>bold</strong> line.</p><p>Two.</p>');
    await waitFor(() => expect(button('Export').hasAttribute('disabled')).toBe(false));
    fireEvent.click(button('Export'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Copy for WhatsApp' }));
    await waitFor(() => expect(lastToast()).toBe('success: Copied for WhatsApp'));
    expect(screen.getByRole('status', { name: 'Local checks' })).toBeTruthy();
    expect(copied[0]).toBe(
      'NON-CONTROLLED DRAFT · NOT VERIFIED OR COURT-READY\n\nOne *bold* line.\n\nTwo.\n\n- Researched on Pelmiran',
    );
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(button('Copy draft text'));
    await waitFor(() => expect(lastToast()).toBe('success: Copied to clipboard'));
    expect(copied[1]).toBe('NON-CONTROLLED DRAFT · NOT VERIFIED OR COURT-READY\n\nOne bold line.\n\nTwo.');
  });

  it('shares through the system browser, and says so when the host cannot open it', async () => {
    const opened: string[] = [];
    repo.on('plugin:shell|open', (args) => {
      opened.push(String((args.options as { url: string }).url));
      return null;
    });
    mount();
    await ready();
    typeHtml('<p>Hearing soon.</p>');
    await waitFor(() => expect(button('Export').hasAttribute('disabled')).toBe(false));
    fireEvent.click(button('Export'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Share via WhatsApp' }));
    await waitFor(() => expect(lastToast()).toBe('success: Opening WhatsApp...'));
    expect(opened[0]).toBe(
      `https://wa.me/?text=${encodeURIComponent('NON-CONTROLLED DRAFT · NOT VERIFIED OR COURT-READY\n\nHearing soon.\n\n- Researched on Pelmiran')}`,
    );
    fireEvent.click(button('Export'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Client Briefing Update' }));
    await waitFor(() => expect(lastToast()).toBe('success: Client update template sent to WhatsApp'));
    expect(decodeURIComponent(opened[1].split('?text=')[1])).toMatch(
      /regarding your matter \(BA 12\/2026\)\.\n\nAs of .*:\nHearing soon\.\n\n/,
    );
    repo.on('plugin:shell|open', () => {
      throw 'no browser';
    });
    fireEvent.click(button('Export'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Share via WhatsApp' }));
    await waitFor(() => expect(lastToast()).toBe('error: Could not open WhatsApp: no browser'));
  });

  it('saves as PDF through the host with the centred heading kept, and no watermark once "Mark as draft" is off', async () => {
    const written: Record<string, unknown>[] = [];
    repo.on('plugin:dialog|save', () => '/home/asha/Cases/bail.pdf');
    repo.on('export_draft_pdf', (args) => {
      written.push(args);
      return { path: args.path, bytes_written: 1024, fingerprint: 'f' };
    });
    mount();
    await ready();
    typeHtml('<p style="text-align: center">IN THE COURT OF SESSIONS AT PUNE</p><p>The applicant seeks bail.</p>');
    await waitFor(() => expect(button('Export').hasAttribute('disabled')).toBe(false));
    fireEvent.click(button('Export'));
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: /Mark as draft/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Save as PDF' }));
    await waitFor(() => expect(lastToast()).toBe('success: Draft saved as PDF'));
    expect(written).toHaveLength(1);
    expect(written[0].path).toBe('/home/asha/Cases/bail.pdf');
    const document = written[0].document as {
      watermark?: string;
      blocks: { align: string; runs: { text: string }[] }[];
    };
    const paragraphs = document.blocks;
    const texts = paragraphs.map((paragraph) => paragraph.runs.map((run) => run.text).join(''));
    expect(texts.some((text) => text.includes('NON-CONTROLLED'))).toBe(false);
    expect(document.watermark).toBeUndefined();
    expect(paragraphs[texts.indexOf('IN THE COURT OF SESSIONS AT PUNE')].align).toBe('center');
    expect(paragraphs[texts.indexOf('The applicant seeks bail.')].align).toBe('both');
  });

  it('prints once, in a frame of its own that holds the print page', async () => {
    mount();
    await ready();
    typeHtml('<p>Print me.</p>');
    await waitFor(() => expect(button('Export').hasAttribute('disabled')).toBe(false));
    vi.useFakeTimers();
    fireEvent.click(button('Export'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Export as PDF (Print Ready)' }));
    const frame = document.getElementById('veyrun-print-frame') as HTMLIFrameElement;
    expect(frame).not.toBeNull();
    const frameDoc = frame.contentDocument!;
    expect(frameDoc.querySelector('.veyrun-print-banner')?.textContent).toBe(
      'NON-CONTROLLED DRAFT · NOT VERIFIED OR COURT-READY',
    );
    expect(frameDoc.querySelector('.veyrun-print-content')?.textContent).toBe('Print me.');
    expect(frameDoc.querySelector('script')).toBeNull();
    const print = vi.fn();
    frame.contentWindow!.print = print;
    await act(async () => vi.advanceTimersByTimeAsync(249));
    expect(print).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(print).toHaveBeenCalledTimes(1);
    expect(lastToast()).toBe('success: PDF print dialog opened');
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(document.getElementById('veyrun-print-frame')).toBeNull();
  });
});
