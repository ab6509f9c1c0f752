// The Copilot panel in its sidebar layout over a stand-in Copilot service, reached through the
// real Copilot port (so every call is guarded by the active matter and principal).
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { activeCopilotConversation } from '../../../lib/copilot/activeConversation';
import { buildDraftHandoffMessage } from '../../../lib/copilot/answerCleaning';
import { createCopilotPort, type CopilotPort } from '../matter/runtime/copilotPort';
import CopilotWorkspace, { POLL_MS } from './CopilotWorkspace';
import type { JsonObject } from '../../../lib/json';

const desktop = vi.hoisted(() => ({
  sendNotification: vi.fn(async () => ({ ok: true })),
  copyToClipboard: vi.fn(async () => ({ ok: true })),
  openExternalUrl: vi.fn(async () => ({ ok: true })),
}));
vi.mock('../../../lib/desktopRuntime', () => desktop);

// Statute retrieval is a cloud service: its one entry point answers what the test says.
const retrieval = vi.hoisted(() => ({ search: vi.fn() }));
vi.mock('../../../lib/copilot/statuteRetrieval', async (original) => ({
  ...(await original<object>()),
  getLegalRetriever: () => retrieval,
}));

// Rendering hundreds of transcript rows is slow on a loaded machine running the suite beside it.
vi.setConfig({ testTimeout: 30_000 });

const MATTER = 'matter-rao';
const PRINCIPAL = 'principal-asha';
const runtime = vi.hoisted(() => ({ value: null as unknown, aiFeatures: 'on', citations: [] as unknown[] }));
vi.mock('../matter/MatterProvider', () => ({
  useRuntimeUI: () => runtime.value,
  useActiveMatter: () => ({ id: 'matter-rao', name: 'Rao v. State', citations: runtime.citations }),
  useMatterProjection: (select: (state: unknown) => unknown) =>
    select({ appSettings: { aiFeatures: runtime.aiFeatures } }),
}));

function conversation(id: string, extra: JsonObject = {}): JsonObject {
  return {
    id,
    matterId: MATTER,
    title: `Conversation ${id}`,
    updatedAt: '2026-12-16T10:00:00.000Z',
    turns: [],
    status: 'ready',
    stage: 'Ready',
    canCancel: false,
    progressPresentation: [],
    ...extra,
  };
}

function turns(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    id: `c1:${i % 2 ? 'copilot' : 'user'}:${i + 1}`,
    role: i % 2 ? 'copilot' : 'user',
    content: `turn ${i + 1}`,
  }));
}

/** A stand-in Copilot service: conversations in memory, scripted answers and snapshots. */
function standIn(initial: JsonObject[] = []) {
  let list = initial.slice();
  let counter = 0;
  const service = {
    list: vi.fn(async (_m: string, _p: string, query = '') =>
      list.filter((c) => !query || String(c.title).toLowerCase().includes(String(query).toLowerCase())),
    ),
    start: vi.fn(async () => {
      const created = conversation(`new-${++counter}`);
      list = [created, ...list];
      return created;
    }),
    submit: vi.fn(async (_m: string, _p: string, id: string, text: string) => {
      const answered = conversation(id, {
        title: text,
        turns: [
          { id: `${id}:user:1`, role: 'user', content: text },
          { id: `${id}:copilot:1`, role: 'copilot', content: 'The **answer**.' },
        ],
      });
      list = list.map((c) => (c.id === id ? answered : c));
      return answered;
    }) as (...args: any[]) => Promise<JsonObject>, // eslint-disable-line @typescript-eslint/no-explicit-any
    cancel: vi.fn(async (_m: string, _p: string, id: string) => conversation(id, { stage: 'Stopped' })),
    advance: vi.fn(async (_m: string, _p: string, id: string) => list.find((c) => c.id === id)),
    deleteConversation: vi.fn(async (_m: string, _p: string, id: string) => {
      list = list.filter((c) => c.id !== id);
    }),
    deleteAllHistory: vi.fn(async () => {
      list = [];
    }),
    subscribe: vi.fn(async function* (): AsyncGenerator<JsonObject> {}) as (
      ...args: unknown[]
    ) => AsyncIterable<JsonObject>,
    set(next: JsonObject[]) {
      list = next;
    },
  };
  return service;
}

function mount(service: unknown, disabledReason: string | null = null, props: JsonObject = {}) {
  const port: CopilotPort | null = service
    ? createCopilotPort(service, { activeMatterId: () => MATTER, principalId: PRINCIPAL })
    : null;
  runtime.value = {
    copilot: port,
    diagnostics: { copilot: { enabled: !!port, disabledReason, principalId: PRINCIPAL, citationVerification: '' } },
  };
  return render(<CopilotWorkspace sidebar drawer={false} {...props} />);
}

const composer = () => screen.getByRole('textbox', { name: 'Message Copilot' }) as HTMLTextAreaElement;

afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('the disabled panel', () => {
  it.each([
    ['workspace_unavailable', 'Open a workspace first.'],
    ['authenticated_credential_unavailable', 'Sign in to use the AI assistant.'],
    ['something_else', 'The AI assistant is not set up in this copy of Pelmiran.'],
    [null, 'The AI assistant is not set up in this copy of Pelmiran.'],
  ])('shows the reason %s', (reason, text) => {
    mount(null, reason);
    expect(screen.getByText('Copilot is safely disabled')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('No request or matter content has left this workstation.')).toBeTruthy();
    expect(screen.queryByRole('textbox')).toBeNull();
  });
});

describe('the header', () => {
  it('says the answers stay on this computer when the local model or "local only" is chosen, and offers the full layout', async () => {
    const note = 'Runs on this computer: nothing leaves it';
    const onExpand = vi.fn();
    const first = mount(standIn(), null, { onExpand });
    expect(screen.queryByText(note)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open full Copilot' }));
    expect(onExpand).toHaveBeenCalledTimes(1);
    first.unmount();

    window.localStorage.setItem('pelmiran_copilot_provider', 'local_model');
    const second = mount(standIn());
    expect(screen.getByText(note)).toBeTruthy();
    second.unmount();
    window.localStorage.removeItem('pelmiran_copilot_provider');

    runtime.aiFeatures = 'local_only';
    mount(standIn());
    expect(screen.getByText(note)).toBeTruthy();
    runtime.aiFeatures = 'on';
  });
});

describe('sending', () => {
  it('a quick prompt fills the composer; sending without a conversation starts one and sends into it', async () => {
    const service = standIn();
    mount(service);
    await waitFor(() => expect(service.list).toHaveBeenCalledWith(MATTER, PRINCIPAL, '', expect.anything()));
    expect(screen.getByRole('heading', { name: 'Ask Copilot' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Citation Check/ }));
    await waitFor(() =>
      expect(composer().value).toBe(
        'List the statute sections and case citations this matter relies on, each with the proposition it is cited for',
      ),
    );
    fireEvent.change(composer(), { target: { value: '  What is the limitation?  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send message' }));
    await screen.findByText('answer');
    expect(service.start).toHaveBeenCalledTimes(1);
    expect(service.submit).toHaveBeenCalledWith(MATTER, PRINCIPAL, 'new-1', 'What is the limitation?');
    expect(composer().value).toBe('');
    expect(JSON.parse(JSON.stringify(activeCopilotConversation())).id).toBe('new-1');
  });

  it.each([
    ['copilot_run_stale', 'The matter changed while the answer was being prepared. Ask again.'],
    ['copilot_conversation_not_found', 'This conversation is no longer there.'],
    ['socket hang up', 'Unable to get an answer from Pelmiran Copilot: socket hang up'],
  ])('a failure %s shows its text and keeps the unsent text', async (code, text) => {
    const service = standIn([conversation('c1')]);
    service.submit = vi.fn(async () => {
      throw new Error(code);
    });
    mount(service);
    await waitFor(() => expect(service.list).toHaveBeenCalled());
    fireEvent.change(composer(), { target: { value: 'Draft a reply' } });
    fireEvent.keyDown(composer(), { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(composer().value).toBe('Draft a reply');
  });

  it('Enter sends; Shift+Enter, input-method composition and a blank text do not', async () => {
    const service = standIn([conversation('c1')]);
    mount(service);
    await waitFor(() => expect(service.list).toHaveBeenCalled());
    fireEvent.change(composer(), { target: { value: '   ' } });
    fireEvent.keyDown(composer(), { key: 'Enter' });
    fireEvent.change(composer(), { target: { value: 'नमस्ते' } });
    fireEvent.keyDown(composer(), { key: 'Enter', shiftKey: true });
    fireEvent.keyDown(composer(), { key: 'Enter', isComposing: true });
    fireEvent.keyDown(composer(), { key: 'Enter', keyCode: 229 });
    expect(service.submit).not.toHaveBeenCalled();
    fireEvent.keyDown(composer(), { key: 'Enter' });
    await waitFor(() => expect(service.submit).toHaveBeenCalledTimes(1));
  });

  it('"Start new chat" on an empty, ready conversation only focuses the composer; Ctrl+Shift+N starts one otherwise', async () => {
    const service = standIn([conversation('c1')]);
    mount(service);
    await waitFor(() => expect(service.list).toHaveBeenCalled());
    fireEvent.click(screen.getByRole('button', { name: 'Start new chat' }));
    await waitFor(() => expect(document.activeElement).toBe(composer()));
    expect(service.start).not.toHaveBeenCalled();

    service.set([conversation('c2', { turns: turns(2) })]);
    fireEvent.click(screen.getByRole('button', { name: 'Conversation history' }));
    fireEvent.submit(screen.getByRole('search', { name: 'Search local conversations' }));
    await screen.findByText('Conversation c2');
    fireEvent.click(screen.getByText('Conversation c2'));
    await screen.findByText('turn 2');
    // Inside a text field the keys belong to the field.
    fireEvent.keyDown(composer(), { key: 'N', ctrlKey: true, shiftKey: true });
    expect(service.start).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'N', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(service.start).toHaveBeenCalledTimes(1));
  });
});

describe('following a run', () => {
  it('polls advance every 1,400 ms after the stream ends still running, and notifies once when it ends', async () => {
    vi.useFakeTimers();
    const running = conversation('c1', {
      status: 'cloud_running',
      stage: 'Drafting',
      canCancel: true,
      turns: [
        { id: 'c1:user:1', role: 'user', content: 'Draft a bail application' },
        { id: 'c1:copilot:1', role: 'copilot', content: '' },
      ],
      progressPresentation: [{ key: 'c1:1', label: 'Reading excerpts', details: ['3 documents'], at: '' }],
    });
    const service = standIn([running, conversation('c2')]);
    mount(service);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText('Working on your answer')).toBeTruthy();
    expect(screen.getByText('Reading excerpts · 3 documents')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Stop generating answer' })).toBeTruthy();
    expect(composer().disabled).toBe(true);

    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_MS - 1);
    });
    expect(service.advance).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(service.advance).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_MS);
    });
    expect(service.advance).toHaveBeenCalledTimes(2);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(DEEP_MS - 2 * POLL_MS);
    });
    expect(screen.getByText('Deep analysis in progress...')).toBeTruthy();

    const done = {
      ...running,
      status: 'completed',
      stage: 'Completed',
      canCancel: false,
      turns: [running.turns[0], { ...running.turns[1], content: 'Done.' }],
    };
    service.set([done, conversation('c2')]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_MS);
    });
    expect(screen.getByText('Done.')).toBeTruthy();
    expect(desktop.sendNotification).toHaveBeenCalledWith('Copilot Runtime', 'Conversation c1: Completed');
    const calls = service.advance.mock.calls.length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    });
    expect(service.advance.mock.calls.length).toBe(calls);

    // Choosing another conversation and coming back does not notify again.
    fireEvent.click(screen.getByRole('button', { name: 'Conversation history' }));
    fireEvent.click(screen.getByText('Conversation c2'));
    fireEvent.click(screen.getByRole('button', { name: 'Conversation history' }));
    fireEvent.click(screen.getByText('Conversation c1'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(desktop.sendNotification).toHaveBeenCalledTimes(1);
  });

  it('a conversation that finished before the panel saw it run does not notify', async () => {
    const service = standIn([conversation('c1', { status: 'completed', stage: 'Completed', turns: turns(2) })]);
    mount(service);
    await screen.findByText('turn 2');
    expect(desktop.sendNotification).not.toHaveBeenCalled();
  });

  it('applies streamed snapshots; Stop cancels the run', async () => {
    const base = conversation('c1', {
      status: 'cloud_running',
      canCancel: true,
      turns: [
        { id: 'c1:user:1', role: 'user', content: 'Q' },
        { id: 'c1:copilot:1', role: 'copilot', content: '' },
      ],
    });
    let release: () => void = () => {};
    const service = standIn([base]);
    service.subscribe = vi.fn(async function* () {
      yield { ...base, turns: [base.turns[0], { ...base.turns[1], content: 'Partial answer' }] };
      await new Promise<void>((resolve) => (release = resolve));
    });
    mount(service);
    await screen.findByText('Partial answer');
    expect(service.subscribe).toHaveBeenCalledWith(MATTER, PRINCIPAL, 'c1', expect.any(AbortSignal));
    fireEvent.click(screen.getByRole('button', { name: 'Stop generating answer' }));
    await waitFor(() => expect(service.cancel).toHaveBeenCalledWith(MATTER, PRINCIPAL, 'c1'));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send message' })).toBeTruthy());
    release();
  });
});

const DEEP_MS = 8000;

describe('the transcript', () => {
  it('shows the newest 160 of 500 turns and loads 160 older ones on request', async () => {
    const service = standIn([conversation('c1', { turns: turns(500) })]);
    mount(service);
    await screen.findByText('turn 500');
    expect(screen.queryByText('turn 340')).toBeNull();
    expect(screen.getByText('turn 341')).toBeTruthy();
    expect(screen.getByText('340 older items available.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Load 160 older items' }));
    expect(screen.getByText('turn 181')).toBeTruthy();
    expect(screen.getByText('180 older items available.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Load 160 older items' }));
    fireEvent.click(screen.getByRole('button', { name: 'Load 20 older items' }));
    expect(screen.getByText('turn 1')).toBeTruthy();
    expect(screen.queryByText(/older items available/)).toBeNull();
  });

  it('gives the draft bar to drafts and DraftPad mentions only; "Open in DraftPad" asks for the drafting view', async () => {
    const draft = `IN THE HIGH COURT OF DELHI\n\nBAIL APPLICATION\n\nThe Petitioner most respectfully prays for bail.`;
    const service = standIn([
      conversation('c1', {
        turns: [
          { id: 'a', role: 'user', content: draft },
          { id: 'b', role: 'copilot', content: 'Your notice is loaded into **DraftPad** for review.' },
          { id: 'c', role: 'copilot', content: 'Sure, IN THE COURT OF the magistrate the petitioner may apply.' },
          { id: 'd', role: 'copilot', content: draft },
          { id: 'e', role: 'copilot', content: buildDraftHandoffMessage({ title: 'Legal Notice' }) },
        ],
      }),
    ]);
    const events: string[] = [];
    const onView = (event: Event) => events.push(`view:${(event as CustomEvent).detail}`);
    const onFocus = () => events.push('focus-editor');
    window.addEventListener('veyrun-set-view', onView);
    window.addEventListener('veyrun-focus-draft-editor', onFocus);
    mount(service);
    await screen.findByText(/Your notice is/);
    const bars = screen.getAllByRole('button', { name: 'Open draft in DraftPad' });
    // The user's turn and the chat opening get none; the mention, the draft and the Copilot's own
    // hand-off message get one each.
    expect(bars).toHaveLength(3);
    expect(screen.getAllByText('Court Pleading')).toHaveLength(3);
    fireEvent.click(bars[0]);
    expect(events).toEqual(['view:drafting', 'focus-editor']);
    window.removeEventListener('veyrun-set-view', onView);
    window.removeEventListener('veyrun-focus-draft-editor', onFocus);
  });

  it('copies a message and announces the newest item', async () => {
    const service = standIn([conversation('c1', { turns: turns(2) })]);
    mount(service);
    await screen.findByText('turn 2');
    fireEvent.click(screen.getAllByRole('button', { name: 'Copy assistant message' })[0]);
    expect(desktop.copyToClipboard).toHaveBeenCalledWith('turn 2');
    expect(screen.getByText('New assistant item')).toBeTruthy();
  });
});

describe('verifying citations', () => {
  const ANSWER =
    'Bail lies under Section 480 of the BNSS (Satender Kumar Antil, (2022) 10 SCC 51); Section 999 BNSS and s. 138 NI Act do not apply.';
  const answered = () =>
    standIn([
      conversation('c1', {
        status: 'completed',
        turns: [
          { id: 'c1:user:1', role: 'user', content: 'Section 480 BNSS?' },
          { id: 'c1:copilot:1', role: 'copilot', content: 'Which matter do you mean?' },
          { id: 'c1:user:2', role: 'user', content: 'Bail?' },
          { id: 'c1:copilot:2', role: 'copilot', content: ANSWER },
        ],
      }),
    ]);
  afterEach(() => {
    runtime.aiFeatures = 'on';
    runtime.citations = [];
  });

  it('marks each citation after a busy state, from statute retrieval and the matter, and leaves case law to a law report', async () => {
    const { describeMatch } = await import('../../../lib/copilot/statuteRetrieval');
    let answer!: (value: unknown) => void;
    retrieval.search.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    retrieval.search.mockResolvedValue([describeMatch({ id: 'bnss-2023-sec-480', score: 0.9 }, 'statutes-en')]);
    runtime.citations = [
      { id: 'c', section: 'S. 999', act: 'Bharatiya Nagarik Suraksha Sanhita', status: 'unverified' },
    ];
    mount(answered());
    await screen.findByText(/Bail lies under/);
    // Only under an answer that cites something.
    expect(screen.getAllByRole('button', { name: 'Verify citations' })).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Verify citations' }));
    const busy = await screen.findByRole('button', { name: 'Verifying citations…' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Checking citation 1 of 3…')).toBeTruthy();
    answer([describeMatch({ id: 'bnss-2023-sec-480', score: 0.9 }, 'statutes-en')]);
    const check = screen.getByRole('region', { name: 'Citation check' });
    await within(check).findByText('1 of 3 statute citations verified · 1 case citation to check in a law report');
    const rows = within(check)
      .getAllByRole('listitem')
      .map((row) => row.textContent);
    // A matter citation never marked verified is not called verified.
    expect(rows).toEqual([
      'Section 480, BNSSVerifiedFound in statute retrieval',
      '(2022) 10 SCC 51Case law: not checked here — check it in a law report',
      "Section 999, BNSSIn this matter, not verifiedNot in statute retrieval; in this matter's citations, not marked verified",
      "Section 138, Negotiable Instruments Act, 1881Not foundNot in statute retrieval or this matter's citations",
    ]);
    expect(retrieval.search).toHaveBeenCalledTimes(3);
  });

  it('with local only, asks only the matter and says why; a failure reads in plain words', async () => {
    runtime.aiFeatures = 'local_only';
    const first = mount(answered());
    fireEvent.click(await screen.findByRole('button', { name: 'Verify citations' }));
    const check = screen.getByRole('region', { name: 'Citation check' });
    await within(check).findByText('0 of 3 statute citations verified · 1 case citation to check in a law report');
    expect(within(check).getByText(/AI features are set to local only/)).toBeTruthy();
    expect(within(check).getAllByText('Not found')).toHaveLength(3);
    expect(within(check).getAllByText("Not in this matter's citations")).toHaveLength(3);
    expect(retrieval.search).not.toHaveBeenCalled();
    first.unmount();

    runtime.aiFeatures = 'on';
    retrieval.search.mockRejectedValue(new Error('pinecone_query_error_503: busy'));
    mount(answered());
    fireEvent.click(await screen.findByRole('button', { name: 'Verify citations' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      "Statute retrieval could not be reached, so only this matter's citations were checked. Try again in a moment.",
    );
  });
});

describe('the history drawer', () => {
  it('traps focus, searches, deletes one and all, and states what deletion does', async () => {
    const service = standIn([
      conversation('c1', { title: 'Bail hearing' }),
      conversation('c2', { title: 'Lease dispute' }),
    ]);
    mount(service);
    await waitFor(() => expect(service.list).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole('button', { name: 'Conversation history' }));
    const dialog = screen.getByRole('dialog');
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    expect(screen.getByText('Local workspace')).toBeTruthy();
    expect(
      within(dialog).getByText(
        'Deletion removes these transcripts from this workstation. It cannot delete what the Copilot service received.',
      ),
    ).toBeTruthy();
    expect(within(dialog).getByText('About local history').closest('details')?.open).toBe(false);

    fireEvent.change(within(dialog).getByPlaceholderText('Search conversations...'), { target: { value: 'lease' } });
    fireEvent.submit(within(dialog).getByRole('search'));
    await waitFor(() => expect(within(dialog).queryByText('Bail hearing')).toBeNull());
    expect(service.list).toHaveBeenLastCalledWith(MATTER, PRINCIPAL, 'lease', expect.anything());

    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete Lease dispute' }));
    await within(dialog).findByText('No matching local conversations.');
    expect(service.deleteConversation).toHaveBeenCalledWith(MATTER, PRINCIPAL, 'c2');

    fireEvent.change(within(dialog).getByPlaceholderText('Search conversations...'), { target: { value: '' } });
    fireEvent.submit(within(dialog).getByRole('search'));
    await within(dialog).findByText('Bail hearing');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete all local history' }));
    await within(dialog).findByText('No matching local conversations.');
    expect(service.deleteAllHistory).toHaveBeenCalledWith(MATTER, PRINCIPAL);

    fireEvent.keyDown(document.activeElement ?? dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('shows at most 200 rows with the refine note', async () => {
    const many = Array.from({ length: 205 }, (_, i) => conversation(`c${i}`, { title: i === 0 ? '' : `T${i}` }));
    const service = standIn(many);
    mount(service);
    await waitFor(() => expect(service.list).toHaveBeenCalled());
    fireEvent.click(screen.getByRole('button', { name: 'Conversation history' }));
    const dialog = await screen.findByRole('dialog');
    await within(dialog).findByText('Untitled conversation');
    expect(within(dialog).getByRole('button', { name: 'Delete conversation' })).toBeTruthy();
    expect(within(dialog).getAllByRole('listitem')).toHaveLength(200);
    expect(
      within(dialog).getByText('Showing the 200 most recent matches. Refine search to find older conversations.'),
    ).toBeTruthy();
  });
});

it('a shell request selects the conversation and focuses the composer', async () => {
  const service = standIn([
    conversation('c1', { turns: turns(2) }),
    conversation('c2', { turns: [{ id: 'x', role: 'user', content: 'second one' }] }),
  ]);
  const view = mount(service, null, { request: { conversationId: null, sequence: 0 } });
  await screen.findByText('turn 2');
  view.rerender(<CopilotWorkspace sidebar drawer={false} request={{ conversationId: 'c2', sequence: 1 }} />);
  await screen.findByText('second one');
  await waitFor(() => expect(document.activeElement).toBe(composer()));
});
