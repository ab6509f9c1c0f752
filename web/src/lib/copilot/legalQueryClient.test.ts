import type { CopilotConversation } from './conversation';
import type { LocalModelSettings } from './localModel';
import type { LegalQueryClientOptions } from './legalQueryClient';
import type { CopilotSettings } from './copilotSettings';
import { PLANNING_REQUEST_TEXT } from './draftRouting';
import {
  AGENT_HEADER_TIMEOUT_MS,
  AGENT_IDLE_TIMEOUT_MS,
  AGENT_MAX_STREAM_BYTES,
  LegalQueryClient,
  MAX_CONVERSATIONS,
  MAX_MESSAGE_CHARS,
  type CopilotContextProvider,
} from './legalQueryClient';
import { controlledBody } from '../../test/copilotStreams';
import type { ProviderKeyStore } from './providerKeys';
import type { StoredConversation } from '../pageMemory';

const SETTINGS: CopilotSettings = {
  nimOrigin: '',
  geminiOrigin: 'https://gemini.test',
  pineconeHost: '',
  embedModel: 'm',
  agentEndpoint: 'https://cloud.test/api/legal-query',
};
const EXCERPT_TEXT = 'The accused was arrested at his shop on 3 March 2026.';

// A conversation store that keeps each matter's list as one JSON text under a key, newest
// first, so a case can read what was kept as the host would hand it back.
function memoryStorage() {
  const items = new Map<string, string>();
  const key = (matterId: string) => `veyrun_copilot_history_${matterId}.scope-1`;
  const read = (matterId: string): StoredConversation[] => JSON.parse(items.get(key(matterId)) ?? '[]');
  const storage = {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, value: string) => void items.set(k, value),
    removeItem: (k: string) => void items.delete(k),
    async load(matterId: string) {
      return read(matterId);
    },
    async save(matterId: string, conversation: StoredConversation) {
      const list = [conversation, ...read(matterId).filter((c) => c.id !== conversation.id)].slice(0, 24);
      storage.setItem(key(matterId), JSON.stringify(list));
    },
    async remove(matterId: string, conversationId?: string) {
      if (conversationId === undefined) storage.removeItem(key(matterId));
      else storage.setItem(key(matterId), JSON.stringify(read(matterId).filter((c) => c.id !== conversationId)));
    },
  };
  return storage;
}

const provider: CopilotContextProvider = {
  listEligible: async () => [
    {
      documentId: 'd1',
      documentVersionId: 'v1',
      name: 'FIR.pdf',
      sourceHash: 'sha256:1',
      usable: true,
      extractionState: 'complete',
      statusLabel: 'Fully extracted',
    },
  ],
  loadExcerpts: async () => [
    { id: 'v1', documentId: 'd1', title: 'FIR.pdf', text: EXCERPT_TEXT, selected: true, truncated: false },
  ],
};

function sse(frames: unknown[], done = true) {
  const text =
    frames.map((f) => `data: ${JSON.stringify(f)}\n\n`).join('') +
    (done ? 'data: {"type":"done","tokensUsed":42}\n\n' : '');
  return new Response(new ReadableStream({ start: (c) => (c.enqueue(new TextEncoder().encode(text)), c.close()) }), {
    status: 200,
  });
}

function setup(
  options: {
    token?: string;
    answer?: (n: number) => Response | Promise<Response>;
    endpoint?: string;
    provider?: CopilotContextProvider;
    extra?: Partial<LegalQueryClientOptions>;
  } = {},
) {
  const storage = memoryStorage();
  // The cases read the sent body at whatever depth each one checks.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const requests: Array<{ url: string; headers: Record<string, string>; body: any }> = [];
  const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    requests.push({
      url: String(url),
      headers: Object.fromEntries(new Headers(init?.headers).entries()),
      body: JSON.parse(String(init?.body)),
    });
    return options.answer
      ? options.answer(requests.length)
      : sse([
          { type: 'agent_step', step: 'retrieval' },
          { type: 'token', content: 'Bail ' },
          { type: 'token', content: 'is likely.' },
        ]);
  });
  const stored: Array<[string, string]> = [];
  const keyStore: ProviderKeyStore = {
    storeProviderKey: vi.fn(async (p, k) => (stored.push([p, k]), { ok: true, data: null })),
    readProviderKey: vi.fn(async () => ({ ok: true, data: null })),
  };
  const openDraft = vi.fn();
  let n = 0;
  const client = new LegalQueryClient({
    endpoint: options.endpoint ?? SETTINGS.agentEndpoint,
    credential: async () => options.token ?? 'session-token',
    fetch,
    contextProvider: options.provider ?? provider,
    store: storage,
    openDraft,
    uuid: () => `id-${++n}`,
    fallback: { keyStore, settings: SETTINGS, fetch: vi.fn() },
    ...options.extra,
  });
  return { client, storage, fetch, requests, keyStore, stored, openDraft };
}

async function finalOf(client: LegalQueryClient, conversationId: string, matterId = 'm1') {
  let last: CopilotConversation | undefined;
  for await (const snapshot of client.subscribe(matterId, 'p', conversationId)) last = snapshot;
  return last!;
}

const answer = (c: CopilotConversation) => c.turns[c.turns.length - 1].content;

describe('LegalQueryClient', () => {
  it('sends the turn to the agent and streams its answer, storing no excerpt text under the scoped key', async () => {
    const { client, requests, storage } = setup();
    const started = await client.start('m1', 'p');
    expect(started.draftContext).toMatchObject({ documentVersionIds: ['v1'], binding: 'v1:sha256:1' });
    const submitted = await client.submit('m1', 'p', started.id, '  Can the accused get bail?  ');
    expect(submitted).toMatchObject({
      status: 'cloud_running',
      stage: 'Reviewing your request',
      title: 'Can the accused get bail?',
    });
    const final = await finalOf(client, started.id);
    expect(answer(final)).toBe('Bail is likely.');
    expect(final).toMatchObject({ status: 'completed', stage: 'Completed', usage: { tokens: 42 } });
    expect(final.progressPresentation.map((p) => p.label)).toEqual(['retrieval']);

    expect(requests).toHaveLength(1);
    expect(requests[0].url).toBe(SETTINGS.agentEndpoint);
    expect(requests[0].headers.authorization).toBe('Bearer session-token');
    const { sessionId, turnEnvelope } = requests[0].body;
    expect(sessionId).toBe(started.id);
    expect(turnEnvelope).toMatchObject({
      version: 1,
      rawUserText: 'Can the accused get bail?',
      conversationId: started.id,
      chatId: started.id,
      matterId: 'm1',
      recentTurns: [],
      requestedMode: 'standard',
      capabilities: { desktop: true },
      privacyPolicy: { class: 'cloud', allowCrossProviderFallback: false },
    });
    expect(turnEnvelope.context.documentExcerpts[0].text).toBe(EXCERPT_TEXT);

    const key = 'veyrun_copilot_history_m1.scope-1';
    await vi.waitFor(() => expect(JSON.parse(storage.items.get(key) ?? '[]')[0]?.status).toBe('completed'));
    expect(storage.items.get(key)).not.toContain(EXCERPT_TEXT);
    expect(JSON.parse(storage.items.get(key)!)[0].draftContext).toEqual({
      documentVersionIds: ['v1'],
      binding: expect.any(String),
    });
  });

  it('without a token sends nothing to the agent: the fallback answers', async () => {
    const { client, fetch } = setup({ token: '' });
    const { id } = await client.start('m1', 'p');
    await client.submit('m1', 'p', id, 'What is the limitation period?');
    const final = await finalOf(client, id);
    expect(fetch).not.toHaveBeenCalled();
    expect(final.stage).toBe('Setup Required');
  });

  it('answers a failed agent turn with the failure notice and asks no other provider', async () => {
    const { client, fetch } = setup({ answer: () => new Response('down', { status: 503 }) });
    const { id } = await client.start('m1', 'p');
    await client.submit('m1', 'p', id, 'What is the limitation period?');
    const final = await finalOf(client, id);
    expect(answer(final)).toContain('(veyrun_ai_http_503). Nothing was sent to any other AI provider.');
    expect(final).toMatchObject({ status: 'ready', stage: 'Ready to retry' });
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('keeps a key command masked, stores the key in the keychain and never posts it', async () => {
    const { client, fetch, stored, storage } = setup();
    const { id } = await client.start('m1', 'p');
    const key = 'AIzaSyD-secret_value1';
    const submitted = await client.submit('m1', 'p', id, `set gemini key ${key}`);
    expect(submitted.turns[0].content).toBe('set gemini key ********');
    const final = await finalOf(client, id);
    expect(final.stage).toBe('Key Saved');
    expect(stored).toEqual([['gemini', key]]);
    expect(fetch).not.toHaveBeenCalled();
    expect([...storage.items.values()].join('')).not.toContain(key);
    expect(JSON.stringify(await client.list('m1', 'p', 'AIza'))).not.toContain(key);
  });

  it('marks a stream that ends without done as interrupted, and a stop removes the empty answer', async () => {
    const cut = setup({ answer: () => sse([{ type: 'token', content: 'Half an answer' }], false) });
    const first = await cut.client.start('m1', 'p');
    await cut.client.submit('m1', 'p', first.id, 'Summarise the FIR');
    const final = await finalOf(cut.client, first.id);
    expect(answer(final)).toBe(
      'Half an answer\n\nThe connection ended before Copilot completed this response. You can retry.',
    );
    expect(final.stage).toBe('Interrupted');

    // The connection breaking mid-stream is the same end: the partial answer stays.
    const broken = setup({
      answer: () =>
        new Response(
          new ReadableStream({
            start(c) {
              c.enqueue(new TextEncoder().encode('data: {"type":"token","content":"Half an answer"}\n\ndata: {"ty'));
            },
            // Once the first piece was read, the connection breaks.
            pull(c) {
              if (c.desiredSize !== null && c.desiredSize > 0) c.error(new TypeError('Load failed'));
            },
          }),
          { status: 200 },
        ),
    });
    const third = await broken.client.start('m1', 'p');
    await broken.client.submit('m1', 'p', third.id, 'Summarise the FIR');
    expect(answer(await finalOf(broken.client, third.id))).toBe(
      'Half an answer\n\nThe connection ended before Copilot completed this response. You can retry.',
    );

    // A connection closed mid-frame leaves half an event after the last blank line: the same end.
    const halved = setup({
      answer: () =>
        new Response('data: {"type":"token","content":"Half an answer"}\n\ndata: {"type":"tok', { status: 200 }),
    });
    const fourth = await halved.client.start('m1', 'p');
    await halved.client.submit('m1', 'p', fourth.id, 'Summarise the FIR');
    expect(answer(await finalOf(halved.client, fourth.id))).toBe(
      'Half an answer\n\nThe connection ended before Copilot completed this response. You can retry.',
    );

    const slow = setup({ answer: () => new Promise<Response>(() => undefined) });
    const second = await slow.client.start('m1', 'p');
    await slow.client.submit('m1', 'p', second.id, 'Summarise the FIR');
    const stopped = await slow.client.cancel('m1', 'p', second.id);
    expect(stopped.turns.map((t) => t.role)).toEqual(['user']);
    expect(stopped).toMatchObject({ status: 'ready', stage: 'Stopped', canCancel: false });
  });

  it('plans, asks for missing details, then drafts with them and hands the draft over', async () => {
    const PLEADING =
      'IN THE COURT OF THE SESSIONS JUDGE, SAKET COURTS, NEW DELHI\n\nBAIL APPLICATION NO. ____ OF 2026\n\n' +
      '1. That the applicant was arrested on 3 March 2026.\n\n2. That the applicant has cooperated throughout.\n\nPRAYER\n\nIt is prayed that the applicant be released on bail.';
    const plan = {
      type: 'document_plan',
      plan: {
        draftRecommendations: [
          {
            id: 'r1',
            rank: 1,
            title: 'Legal Notice',
            documentType: 'legal_notice',
            readiness: 'ready',
            reason: 'Dues unpaid.',
          },
          {
            id: 'r2',
            rank: 2,
            title: 'Regular Bail Application',
            documentType: 'bail_application',
            readiness: 'needs_information',
            reason: 'In custody.',
            missingInformation: ['FIR number', 'arrest date'],
          },
        ],
      },
    };
    const answers = [
      () => sse([plan]),
      () => sse([{ type: 'draft.completed', artifact: { id: 'artifact-1', content: PLEADING } }]),
    ];
    const { client, requests, openDraft } = setup({ answer: (n) => answers[n - 1]() });
    const { id } = await client.start('m1', 'p');

    expect((await client.submit('m1', 'p', id, 'Prepare whatever the matter needs')).stage).toBe(
      'Reviewing matter files',
    );
    const planned = await finalOf(client, id);
    expect(planned.draftOptions?.options.map((o) => o.id)).toEqual(['r1', 'r2']);
    expect(requests[0].body.turnEnvelope).toMatchObject({
      requestedMode: 'document_planning',
      operation: 'recommend',
      rawUserText: PLANNING_REQUEST_TEXT,
    });

    const asked = await client.submit('m1', 'p', id, 'draft the second one');
    expect(answer(asked)).toBe(
      'Before I draft **Regular Bail Application**, I need: FIR number; arrest date. Provide those details in one message, and I’ll continue automatically.',
    );
    expect(asked).toMatchObject({
      status: 'completed',
      stage: 'Waiting for details',
      pendingDraftOption: { id: 'r2' },
    });
    expect(requests).toHaveLength(1);

    const drafting = await client.submit('m1', 'p', id, 'FIR 112/2026, arrested 3 March 2026');
    expect(drafting).toMatchObject({
      stage: 'Drafting Regular Bail Application',
      selectedDraftOption: { id: 'r2' },
      pendingDraftOption: null,
    });
    const drafted = await finalOf(client, id);
    const envelope = requests[1].body.turnEnvelope;
    expect(envelope).toMatchObject({
      requestedMode: 'drafting',
      operation: 'create',
      documentType: 'bail_application',
      draftingMatterSheet: {
        documentType: 'bail_application',
        documentSubtype: 'regular_bail',
        userSuppliedDetails: 'FIR 112/2026, arrested 3 March 2026',
      },
    });
    expect(envelope.rawUserText).toContain(
      ' User-supplied missing details: FIR 112/2026, arrested 3 March 2026 Do not invent',
    );
    expect(envelope.recentTurns.length).toBe(4);
    expect(openDraft).toHaveBeenCalledTimes(1);
    expect(drafted.draftCandidate).toMatchObject({
      artifactId: 'artifact-1',
      title: 'Regular Bail Application',
      qualityStatus: 'NOT_ASSESSED',
    });
  });

  it('drafts a document named outright when the conversation has excerpts', async () => {
    const { client, requests } = setup();
    const { id } = await client.start('m1', 'p');
    const submitted = await client.submit('m1', 'p', id, 'Please draft a legal notice');
    expect(submitted).toMatchObject({ stage: 'Drafting Legal Notice', selectedDraftOption: { id: 'direct-request' } });
    await finalOf(client, id);
    expect(requests[0].body.turnEnvelope).toMatchObject({
      requestedMode: 'drafting',
      documentType: 'legal_notice',
      draftingMatterSheet: { documentType: 'legal_notice' },
    });
  });

  it.each([
    ['empty matter', (c: LegalQueryClient, id: string) => c.submit('', 'p', id, 'x'), 'copilot_unauthorized'],
    ['blank message', (c: LegalQueryClient, id: string) => c.submit('m1', 'p', id, '   '), 'copilot_empty_message'],
    [
      'long message',
      (c: LegalQueryClient, id: string) => c.submit('m1', 'p', id, 'x'.repeat(MAX_MESSAGE_CHARS + 1)),
      'copilot_message_too_large',
    ],
    [
      'another matter’s conversation',
      (c: LegalQueryClient, id: string) => c.submit('m2', 'p', id, 'x'),
      'copilot_conversation_not_found',
    ],
    ['pause', (c: LegalQueryClient) => c.pause('m1'), 'progress_stream_unavailable'],
  ])('refuses %s', async (_name, call, code) => {
    const { client } = setup();
    const { id } = await client.start('m1', 'p');
    await expect(call(client, id)).rejects.toThrow(code);
  });

  it('reads a conversation stored mid-run back as interrupted', async () => {
    const storage = memoryStorage();
    storage.setItem(
      'veyrun_copilot_history_m1.scope-1',
      JSON.stringify([
        {
          id: 'c9',
          title: 'Old',
          status: 'cloud_running',
          turns: [
            { id: 'c9:user:1', role: 'user', content: 'q' },
            { id: 'c9:copilot:1', role: 'copilot', content: 'partial' },
          ],
        },
      ]),
    );
    const client = new LegalQueryClient({ endpoint: '', store: storage });
    const [read] = await client.list('m1', 'p');
    expect(read).toMatchObject({ status: 'ready', stage: 'Interrupted', matterId: 'm1' });
    expect(await client.list('m1', 'p', 'partial')).toHaveLength(1);
    // A 16,384-character message is taken.
    await expect(client.submit('m1', 'p', 'c9', 'x'.repeat(MAX_MESSAGE_CHARS))).resolves.toMatchObject({
      status: 'cloud_running',
    });
  });

  describe('while a run is under way', () => {
    async function running() {
      const context = setup({ answer: () => new Promise<Response>(() => undefined) });
      const idle = await context.client.start('m1', 'p');
      const busy = await context.client.start('m1', 'p');
      await context.client.submit('m1', 'p', busy.id, 'Summarise the FIR');
      return { ...context, idle: idle.id, busy: busy.id };
    }

    it.each([
      [
        'deleting the running conversation',
        (c: LegalQueryClient, busy: string) => c.deleteConversation('m1', 'p', busy),
        'copilot_run_already_active',
      ],
      [
        'deleting all history',
        (c: LegalQueryClient) => c.deleteAllHistory('m1', 'p'),
        'copilot_active_conversation_delete_forbidden',
      ],
      [
        'a second message',
        (c: LegalQueryClient, busy: string) => c.submit('m1', 'p', busy, 'And the charge sheet?'),
        'copilot_run_already_active',
      ],
    ])('refuses %s and keeps the list', async (_name, call, code) => {
      const { client, busy, storage } = await running();
      await expect(call(client, busy)).rejects.toThrow(code);
      expect((await client.list('m1', 'p')).map((c) => c.id)).toContain(busy);
      expect(storage.items.get('veyrun_copilot_history_m1.scope-1')).toContain(busy);
    });

    it('deletes another conversation, and the stopped one afterwards, from memory and storage', async () => {
      const { client, idle, busy, storage } = await running();
      await client.deleteConversation('m1', 'p', idle);
      await client.cancel('m1', 'p', busy);
      await client.deleteConversation('m1', 'p', busy);
      expect(await client.list('m1', 'p')).toEqual([]);
      await client.whenSaved();
      expect(JSON.parse(storage.items.get('veyrun_copilot_history_m1.scope-1')!)).toEqual([]);
      await client.start('m1', 'p');
      await client.deleteAllHistory('m1', 'p');
      await client.whenSaved();
      expect(storage.items.has('veyrun_copilot_history_m1.scope-1')).toBe(false);
    });
  });

  it('keeps the 24 most recently changed conversations, in memory and in storage', async () => {
    const { client, storage } = setup();
    const ids: string[] = [];
    for (let i = 0; i < MAX_CONVERSATIONS; i++) ids.push((await client.start('m1', 'p')).id);
    // Changing the oldest one brings it to the front: the 25th pushes out the next oldest.
    await client.setContext('m1', 'p', ids[0], []);
    const newest = (await client.start('m1', 'p')).id;
    const listed = (await client.list('m1', 'p')).map((c) => c.id);
    expect(listed).toHaveLength(MAX_CONVERSATIONS);
    expect(listed.slice(0, 2)).toEqual([newest, ids[0]]);
    expect(listed).not.toContain(ids[1]);
    const stored = JSON.parse(storage.items.get('veyrun_copilot_history_m1.scope-1')!).map((c: { id: string }) => c.id);
    expect(stored).toEqual(listed);
  });

  it('sends a chosen context exactly as chosen, never widened, and stops a turn whose chosen version changed', async () => {
    const hashes: Record<string, string> = { v1: 'sha256:1', v2: 'sha256:2', v3: 'sha256:3' };
    const listEligible = async () =>
      Object.entries(hashes).map(([version, sourceHash]) => ({
        documentId: `d-${version}`,
        documentVersionId: version,
        name: `${version}.pdf`,
        sourceHash,
        usable: true,
        extractionState: 'complete',
        statusLabel: 'Fully extracted',
      }));
    const loadExcerpts = vi.fn(async (_matter: string, ids?: readonly string[]) =>
      (ids ?? Object.keys(hashes)).map((id) => ({
        id,
        documentId: `d-${id}`,
        title: id,
        text: `Text of ${id}`,
        selected: true as const,
        truncated: false,
      })),
    );
    const { client, storage, requests } = setup({ provider: { listEligible, loadExcerpts } });
    const sent = (n: number) => requests[n].body.turnEnvelope.context.documentExcerpts.map((e: { id: string }) => e.id);
    const turn = async (id: string, message: string) => {
      await client.submit('m1', 'p', id, message);
      await finalOf(client, id);
    };

    // A new conversation holds every usable document; unchanged documents are not loaded again.
    const { id } = await client.start('m1', 'p');
    await turn(id, 'Summarise the FIR');
    await turn(id, 'And the notice?');
    expect([sent(0), sent(1)]).toEqual([
      ['v1', 'v2', 'v3'],
      ['v1', 'v2', 'v3'],
    ]);
    expect(loadExcerpts).toHaveBeenCalledTimes(1);

    // Two of three chosen: those two go, turn after turn, and are stored (without their text).
    const selections = [
      { documentId: 'd-v1', documentVersionId: 'v1', sourceHash: 'sha256:1', startPage: 1, endPage: 1 },
      { documentId: 'd-v3', documentVersionId: 'v3', sourceHash: 'sha256:3', startPage: 1, endPage: 1 },
    ];
    const chosen = await client.setContext('m1', 'p', id, selections);
    expect(loadExcerpts).toHaveBeenLastCalledWith('m1', ['v1', 'v3']);
    expect(chosen.contextSelections).toEqual(selections);
    await turn(id, 'Compare them');
    await turn(id, 'Anything else?');
    expect([sent(2), sent(3)]).toEqual([
      ['v1', 'v3'],
      ['v1', 'v3'],
    ]);
    await client.whenSaved();
    const stored = storage.items.get('veyrun_copilot_history_m1.scope-1')!;
    expect(stored).not.toContain('Text of');
    expect(JSON.parse(stored)[0].draftContext).toEqual({
      documentVersionIds: ['v1', 'v3'],
      binding: 'v1,v3',
      chosen: true,
    });

    // Choosing none sends none: nothing is loaded in its place.
    loadExcerpts.mockClear();
    await client.setContext('m1', 'p', id, []);
    await turn(id, 'A general question');
    expect(sent(4)).toEqual([]);
    expect(loadExcerpts).not.toHaveBeenCalled();

    // A chosen version whose text changed stops the turn before anything is sent.
    await client.setContext('m1', 'p', id, selections);
    hashes.v3 = 'sha256:3-changed';
    await expect(client.submit('m1', 'p', id, 'Compare again')).rejects.toThrow('copilot_context_selection_stale');
    expect(requests).toHaveLength(5);
    // Chosen again, it goes.
    await client.setContext('m1', 'p', id, [selections[0], { ...selections[1], sourceHash: 'sha256:3-changed' }]);
    await turn(id, 'Compare again');
    expect(sent(5)).toEqual(['v1', 'v3']);

    // A failing excerpt load leaves the selection without excerpts; it is logged, not thrown.
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    loadExcerpts.mockRejectedValueOnce(new Error('preview failed'));
    const bare = await client.setContext('m1', 'p', id, [selections[0]]);
    expect(bare.draftContext).toMatchObject({ documentVersionIds: ['v1'], excerpts: [] });
    expect(warn).toHaveBeenCalledWith(
      'Failed to load excerpts for selections:',
      expect.stringContaining('preview failed'),
    );
    warn.mockRestore();
    // The next turn loads the chosen version's text again, and only that.
    await turn(id, 'Once more');
    expect(sent(6)).toEqual(['v1']);
  });

  describe('with a model on this computer', () => {
    const LOCAL = { provider: 'local_model' as const, baseUrl: 'http://localhost:11434/v1', model: 'llama3.1' };
    const chatStream = (pieces: string[], tail = 'data: [DONE]\n\n') =>
      new Response(
        pieces.map((p) => `data: ${JSON.stringify({ choices: [{ delta: { content: p } }] })}\n\n`).join('') + tail,
        { status: 200, headers: { 'content-type': 'text/event-stream' } },
      );

    it('streams the answer from the local server alone, with the key and the chosen excerpts', async () => {
      const { client, requests } = setup({
        answer: () => chatStream(['Bail ', 'is likely.']),
        extra: { localModel: () => LOCAL, readLocalModelKey: async () => 'local-secret' },
      });
      const { id } = await client.start('m1', 'p');
      await client.submit('m1', 'p', id, 'Can the accused get bail?');
      const final = await finalOf(client, id);
      expect(requests).toHaveLength(1);
      expect(requests[0].url).toBe('http://127.0.0.1:11434/v1/chat/completions');
      expect(requests[0].headers.authorization).toBe('Bearer local-secret');
      expect(requests[0].body).toMatchObject({ model: 'llama3.1', stream: true });
      const [system, user] = [requests[0].body.messages[0].content, requests[0].body.messages.at(-1).content];
      expect(system).toContain(EXCERPT_TEXT);
      expect(user).toBe('Can the accused get bail?');
      expect(final).toMatchObject({ status: 'completed', stage: 'Completed' });
      expect(answer(final)).toBe('Bail is likely.');
      expect(final.usage.disclosure).toBe('Answered by the local model on this computer.');
    });

    it('under "local only" calls nothing when no local model is chosen, and only the local one when it is', async () => {
      let chosen: LocalModelSettings = { ...LOCAL, provider: 'agent' };
      const { client, requests, fetch } = setup({
        answer: () => chatStream(['Local answer.']),
        extra: { aiSetting: () => 'local_only', localModel: () => chosen, readLocalModelKey: async () => null },
      });
      const { id } = await client.start('m1', 'p');
      await client.submit('m1', 'p', id, 'Summarise the FIR');
      const setupAnswer = await finalOf(client, id);
      expect(fetch).not.toHaveBeenCalled();
      expect(setupAnswer.stage).toBe('Setup Required');
      expect(answer(setupAnswer)).toContain('**local only**');

      chosen = LOCAL;
      await client.submit('m1', 'p', id, 'Summarise the FIR');
      expect(answer(await finalOf(client, id))).toBe('Local answer.');
      expect(requests.map((r) => r.url)).toEqual(['http://127.0.0.1:11434/v1/chat/completions']);
      expect(requests[0].headers.authorization).toBeUndefined();
    });

    it('keeps what arrived and says so when the server fails or cannot be reached', async () => {
      const { client } = setup({
        answer: (n) => {
          if (n === 1) return new Response('model not loaded', { status: 503 });
          throw new TypeError('Failed to fetch');
        },
        extra: { localModel: () => LOCAL, readLocalModelKey: async () => null },
      });
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const { id } = await client.start('m1', 'p');
      await client.submit('m1', 'p', id, 'First');
      const refused = await finalOf(client, id);
      expect(answer(refused)).toBe('The local model refused the request (status 503): model not loaded');
      expect(refused).toMatchObject({ status: 'ready', stage: 'Interrupted', canCancel: false });
      await client.submit('m1', 'p', id, 'Second');
      expect(answer(await finalOf(client, id))).toBe(
        'The local model could not be reached. Check that its server is running at the address in Copilot settings.',
      );
    });
  });

  describe('an option the matter review marked not recommended', () => {
    const plan = {
      type: 'document_plan',
      plan: {
        draftRecommendations: [
          {
            id: 'q1',
            rank: 1,
            title: 'Quashing Petition',
            documentType: 'writ_petition',
            readiness: 'not_recommended',
            reason: 'The trial is at an advanced stage.',
          },
          {
            id: 'q2',
            rank: 2,
            title: 'Legal Notice',
            documentType: 'legal_notice',
            readiness: 'ready',
            reason: 'Dues unpaid.',
          },
        ],
      },
    };

    // Refused locally unless the text insists and names the option; a text naming none is an
    // ordinary turn.
    it.each([
      ['draft the first one', 'refused'],
      ['Draft the Quashing Petition', 'refused'],
      ['Proceed with the Quashing Petition despite the risk', 'drafted'],
      ['Generate the quashing petition anyway, despite risk', 'drafted'],
      ['proceed despite the risk', 'standard'],
    ])('"%s" is %s', async (text, outcome) => {
      const { client, requests } = setup({
        answer: (n) => (n === 1 ? sse([plan]) : sse([{ type: 'token', content: 'IN THE HIGH COURT' }])),
      });
      const { id } = await client.start('m1', 'p');
      await client.submit('m1', 'p', id, 'Prepare whatever the matter needs');
      await finalOf(client, id);
      const next = await client.submit('m1', 'p', id, text);
      if (outcome === 'refused') {
        expect(next).toMatchObject({ status: 'completed', stage: 'Completed' });
        expect(answer(next)).toBe(
          'I have not generated **Quashing Petition** because the matter review marked it strategically risky at this stage. The trial is at an advanced stage.\n\n' +
            'If filing counsel has reviewed that risk and you still want it, name the document and say “proceed despite the risk”.',
        );
        expect(requests).toHaveLength(1);
        return;
      }
      await finalOf(client, id);
      if (outcome === 'drafted') {
        expect(next).toMatchObject({ stage: 'Drafting Quashing Petition', selectedDraftOption: { id: 'q1' } });
        expect(requests[1].body.turnEnvelope).toMatchObject({
          requestedMode: 'drafting',
          documentType: 'writ_petition',
        });
      } else {
        expect(next).toMatchObject({ stage: 'Reviewing your request', draftOptions: null });
        expect(requests[1].body.turnEnvelope).toMatchObject({ requestedMode: 'standard', rawUserText: text });
      }
    });
  });

  it('writes the list at most every 500 ms during a run, at once at its end, and on pagehide', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const body = controlledBody();
      const { client, storage } = setup({ answer: () => body.response });
      const writes: string[] = [];
      const setItem = storage.setItem;
      storage.setItem = (key, value) => (writes.push(value), setItem(key, value));
      const settle = async () => {
        for (let i = 0; i < 5; i++) await new Promise<void>((resolve) => setImmediate(resolve));
      };
      const { id } = await client.start('m1', 'p');
      await client.submit('m1', 'p', id, 'Can the accused get bail?');
      await settle();
      writes.length = 0;
      const token = (content: string) => body.push(`data: ${JSON.stringify({ type: 'token', content })}\n\n`);
      const lastAnswer = () => JSON.parse(writes[writes.length - 1])[0].turns[1].content;

      token('Bail ');
      await settle();
      token('is ');
      token('likely.');
      await settle();
      expect(writes).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(500);
      expect(writes).toHaveLength(1);
      expect(lastAnswer()).toBe('Bail is likely.');

      token(' Surely.');
      await settle();
      window.dispatchEvent(new Event('pagehide'));
      await client.whenSaved();
      expect(writes).toHaveLength(2);
      expect(lastAnswer()).toBe('Bail is likely. Surely.');

      body.push('data: {"type":"done","tokensUsed":7}\n\n');
      body.close();
      await settle();
      expect(writes).toHaveLength(3);
      expect(JSON.parse(writes[2])[0].status).toBe('completed');
      await vi.advanceTimersByTimeAsync(2000);
      expect(writes).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });

  // The agent's call is bounded: without headers in 30 s the agent counts as unreachable (the
  // failure notice); 60 s without a byte, or more than 8 MiB, ends the stream as one cut short.
  const hanging = (pieces: string[]) => () =>
    new Response(
      new ReadableStream({ start: (c) => pieces.forEach((piece) => c.enqueue(new TextEncoder().encode(piece))) }),
      { status: 200 },
    );
  const HALF = 'data: {"type":"token","content":"Half an answer"}\n\n';
  it.each([
    [
      'no headers within 30 s',
      AGENT_HEADER_TIMEOUT_MS,
      () => new Promise<Response>(() => undefined),
      '(veyrun_ai_unreachable). Nothing was sent to any other AI provider.',
    ],
    [
      '60 s without a byte',
      AGENT_IDLE_TIMEOUT_MS,
      hanging([HALF]),
      'Half an answer\n\nThe connection ended before Copilot completed this response. You can retry.',
    ],
    [
      'more than 8 MiB',
      0,
      hanging([HALF, `: ${'x'.repeat(AGENT_MAX_STREAM_BYTES)}\n`]),
      'Half an answer\n\nThe connection ended before Copilot completed this response. You can retry.',
    ],
  ])('ends an agent call after %s', async (_name, bound, answerWith, ending) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const { client, fetch } = setup({ answer: answerWith });
      const { id } = await client.start('m1', 'p');
      await client.submit('m1', 'p', id, 'Summarise the FIR');
      const final = finalOf(client, id);
      if (bound > 0) {
        await vi.advanceTimersByTimeAsync(bound - 1);
        expect((await client.advance('m1', 'p', id)).status).toBe('cloud_running');
      }
      await vi.advanceTimersByTimeAsync(10_000);
      const ended = await final;
      expect(answer(ended)).toContain(ending);
      expect(ended.status).toBe('ready');
      expect(fetch).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('sends the 16 turns before the exchange, each cut to 16,384 characters, as user and assistant turns', async () => {
    const { client, requests, storage } = setup();
    const turns = Array.from({ length: 20 }, (_, i) => ({
      id: `c7:${i % 2 ? 'copilot' : 'user'}:${i + 1}`,
      role: i % 2 ? 'copilot' : 'user',
      content: i === 19 ? 'y'.repeat(MAX_MESSAGE_CHARS + 50) : `turn ${i + 1}`,
    }));
    storage.setItem(
      'veyrun_copilot_history_m1.scope-1',
      JSON.stringify([{ id: 'c7', title: 'Long', status: 'completed', turns }]),
    );
    await client.submit('m1', 'p', 'c7', 'And now?');
    await finalOf(client, 'c7');
    const recent = requests[0].body.turnEnvelope.recentTurns;
    expect(recent).toHaveLength(16);
    expect(recent[0]).toEqual({ role: 'user', content: 'turn 5' });
    expect(recent[1]).toEqual({ role: 'assistant', content: 'turn 6' });
    expect(recent[15].content).toHaveLength(MAX_MESSAGE_CHARS);
  });

  it('leaves unusable documents out of a new conversation, and without excerpts a drafting request is an ordinary turn', async () => {
    const loadExcerpts = vi.fn(async () => []);
    const listEligible = vi.fn(async () => [
      {
        documentId: 'd1',
        documentVersionId: 'v1',
        name: 'FIR.pdf',
        sourceHash: 'sha256:1',
        usable: true,
        extractionState: 'needs_ocr',
        statusLabel: 'OCR required',
      },
      {
        documentId: 'd2',
        documentVersionId: 'v2',
        name: 'Old.pdf',
        sourceHash: 'sha256:2',
        usable: false,
        extractionState: 'complete',
        statusLabel: 'Version is tombstoned',
      },
    ]);
    const { client, requests } = setup({ provider: { listEligible, loadExcerpts } });
    const started = await client.start('m1', 'p');
    expect(started.contextSelections.map((s) => s.documentVersionId)).toEqual(['v1']);
    expect(loadExcerpts).toHaveBeenCalledWith('m1', ['v1']);
    const submitted = await client.submit('m1', 'p', started.id, 'Please draft a legal notice');
    expect(submitted).toMatchObject({ stage: 'Reviewing your request' });
    expect(submitted.selectedDraftOption ?? null).toBeNull();
    await finalOf(client, started.id);
    expect(requests[0].body.turnEnvelope).toMatchObject({
      requestedMode: 'standard',
      rawUserText: 'Please draft a legal notice',
    });
    expect(requests[0].body.turnEnvelope.documentType).toBeUndefined();
  });

  it('asks the agent again in planning mode when the user questions an option, keeping the options', async () => {
    const plan = {
      type: 'document_plan',
      plan: {
        draftRecommendations: [1, 2, 3].map((n) => ({
          id: `o${n}`,
          rank: n,
          title: `Option ${n}`,
          documentType: 'affidavit',
          readiness: 'ready',
          reason: '',
        })),
      },
    };
    const { client, requests } = setup({
      answer: (n) => (n === 1 ? sse([plan]) : sse([{ type: 'token', content: 'Because...' }])),
    });
    const { id } = await client.start('m1', 'p');
    await client.submit('m1', 'p', id, 'Prepare whatever the matter needs');
    await finalOf(client, id);
    await client.submit('m1', 'p', id, 'why the second one?');
    const answered = await finalOf(client, id);
    expect(requests[1].body.turnEnvelope).toMatchObject({
      requestedMode: 'document_planning',
      operation: 'recommend',
      rawUserText: 'why the second one?',
    });
    expect(answered.draftOptions?.options).toHaveLength(3);
    expect(answered.selectedDraftOption ?? null).toBeNull();
  });

  it('lets nothing of a stopped run change the conversation afterwards', async () => {
    const body = controlledBody();
    const { client, storage, fetch } = setup({ answer: () => body.response });
    const { id } = await client.start('m1', 'p');
    await client.submit('m1', 'p', id, 'Summarise the FIR');
    await vi.waitFor(() => expect(fetch).toHaveBeenCalled());
    const stopped = await client.cancel('m1', 'p', id);
    try {
      body.push('data: {"type":"token","content":"late"}\n\ndata: {"type":"done"}\n\n');
      body.close();
    } catch {
      // the reader already closed the body
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(await client.advance('m1', 'p', id)).toEqual(stopped);
    expect(JSON.parse(storage.items.get('veyrun_copilot_history_m1.scope-1')!)[0]).toMatchObject({
      stage: 'Stopped',
      turns: [{ role: 'user' }],
    });
  });
});
