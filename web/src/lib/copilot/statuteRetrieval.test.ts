import {
  PineconeLegalRetriever,
  describeMatch,
  formatAuthoritiesForPrompt,
  formatGroundingAccordion,
  isHindiQuery,
  type RetrievedAuthority,
  type RetrieverOptions,
} from './statuteRetrieval';
import type { ProviderKeyStore } from './providerKeys';

const NIM = 'https://nim.test';
const INDEX = 'https://legal-index.pinecone.test';

interface Recorded {
  url: string;
  method?: string;
  headers: Record<string, string>;
  body: unknown;
}

type Responder = (url: string) => Response | Promise<Response> | 'hang';

function fakeFetch(respond: Responder) {
  const calls: Recorded[] = [];
  const fetchImpl = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    calls.push({
      url,
      method: init?.method,
      headers: Object.fromEntries(new Headers(init?.headers).entries()),
      body: typeof init?.body === 'string' ? JSON.parse(init.body) : init?.body,
    });
    const answer = await respond(url);
    if (answer === 'hang') {
      return new Promise<Response>((_, reject) =>
        init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
      );
    }
    return answer;
  });
  return { fetchImpl, calls };
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'content-type': 'application/json' } });

const embedding = () => json({ data: [{ embedding: [0.25, -0.5] }] });

function retriever(respond: Responder, options: RetrieverOptions = {}) {
  const fake = fakeFetch(respond);
  const instance = new PineconeLegalRetriever({
    nvidiaKey: 'nvapi-embedkey',
    pineconeKey: 'pcsk_indexkey',
    nimOrigin: NIM,
    pineconeHost: INDEX,
    useRelay: false,
    embedModel: 'nvidia/nv-embed-v1',
    fetchImpl: fake.fetchImpl,
    ...options,
  });
  return { instance, ...fake };
}

function matches(list: unknown[]) {
  return json({ matches: list });
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function logged(): string {
  return warn.mock.calls.map((args: unknown[]) => args.join(' ')).join('\n');
}

describe('retrieve', () => {
  it('embeds the question and queries the index with exactly these bodies and headers', async () => {
    const { instance, calls } = retriever((url) =>
      url.endsWith('/v1/embeddings') ? embedding() : matches([{ id: 'bnss-2023-sec-482', score: 0.9, metadata: {} }]),
    );
    const found = await instance.retrieve('  anticipatory bail  ', { topK: 3, filter: { act_slug: 'bnss-2023' } });
    expect(found.map((a) => a.sectionLabel)).toEqual(['Section 482']);
    expect(calls).toEqual([
      {
        url: `${NIM}/v1/embeddings`,
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: 'Bearer nvapi-embedkey' },
        body: {
          model: 'nvidia/nv-embed-v1',
          input: ['anticipatory bail'],
          input_type: 'query',
          encoding_format: 'float',
          truncate: 'END',
        },
      },
      {
        url: `${INDEX}/query`,
        method: 'POST',
        headers: {
          'content-type': 'application/json',
          'api-key': 'pcsk_indexkey',
          'x-pinecone-api-version': '2025-01',
        },
        body: {
          vector: [0.25, -0.5],
          topK: 3,
          includeMetadata: true,
          namespace: 'statutes-en',
          filter: { act_slug: 'bnss-2023' },
        },
      },
    ]);
  });

  it('tries the relay first and the hosted API when the relay fails', async () => {
    const { instance, calls } = retriever(
      (url) => {
        if (url === '/nvidia-nim/v1/embeddings') return new Response('bad gateway', { status: 502 });
        if (url.endsWith('/v1/embeddings')) return embedding();
        return matches([]);
      },
      { useRelay: true },
    );
    await instance.retrieve('bail');
    expect(calls.map((c) => c.url)).toEqual(['/nvidia-nim/v1/embeddings', `${NIM}/v1/embeddings`, `${INDEX}/query`]);
    expect((calls[2].body as { namespace: string; filter?: unknown }).filter).toBeUndefined();
  });

  it('sends only the first 2,000 characters and picks the Hindi namespace for Devanagari', async () => {
    const { instance, calls } = retriever((url) => (url.endsWith('/v1/embeddings') ? embedding() : matches([])));
    await instance.retrieve(`bail ${'x'.repeat(3000)} जमानत`);
    const input = (calls[0].body as { input: string[] }).input[0];
    expect(input).toHaveLength(2000);
    expect((calls[1].body as { namespace: string }).namespace).toBe('statutes-hi');
    expect(isHindiQuery('section 438 अग्रिम')).toBe(true);
    expect(isHindiQuery('section 438')).toBe(false);
  });

  it('keeps matches at or above the minimum score, in the index order', async () => {
    const { instance } = retriever((url) =>
      url.endsWith('/v1/embeddings')
        ? embedding()
        : matches([
            { id: 'bns-2023-sec-318', score: 0.38 },
            { id: 'bns-2023-sec-316', score: 0.379 },
            { id: 'bns-2023-sec-1' },
            { id: 'bns-2023-sec-2', score: 0.95 },
          ]),
    );
    expect((await instance.retrieve('cheating')).map((a) => a.id)).toEqual(['bns-2023-sec-318', 'bns-2023-sec-2']);
  });

  it.each([
    ['no embedding key', { nvidiaKey: '' }, 'missing_nvidia_api_key'],
    ['no index key', { pineconeKey: '  ' }, 'missing_pinecone_api_key'],
    ['no NIM origin', { nimOrigin: '' }, 'nvidia_embed_error_network: NVIDIA NIM is not configured in this build'],
    ['no index host', { pineconeHost: '' }, 'pinecone_query_error_network: Pinecone is not configured in this build'],
  ])('with %s nothing is requested and the code is logged', async (_name, options, code) => {
    const { instance, calls } = retriever(() => embedding(), options);
    expect(await instance.retrieve('bail')).toEqual([]);
    expect(calls).toEqual([]);
    expect(logged()).toBe(`[PineconeLegalRetriever] Retrieval degraded gracefully: ${code}`);
  });

  it.each([
    [
      'both targets failing',
      () => new Response('quota exceeded for nvapi-embedkey', { status: 429 }),
      'nvidia_embed_error_429: quota exceeded for ********',
    ],
    ['no embedding list', () => json({ data: [] }), 'invalid_embedding_response_structure'],
    ['an unparsable embedding answer', () => new Response('<html>'), 'invalid_embedding_response_structure'],
    [
      'a network failure',
      () => Promise.reject(new TypeError('Failed to fetch')),
      'nvidia_embed_error_network: Failed to fetch',
    ],
  ])('embedding failure: %s', async (_name, respond, code) => {
    const { instance } = retriever(respond as Responder, { useRelay: true });
    expect(await instance.retrieve('bail')).toEqual([]);
    expect(logged()).toBe(`[PineconeLegalRetriever] Retrieval degraded gracefully: ${code}`);
  });

  it('reports an index failure with its status and text, without the key', async () => {
    const { instance } = retriever((url) =>
      url.endsWith('/v1/embeddings') ? embedding() : new Response('bad key pcsk_indexkey', { status: 401 }),
    );
    expect(await instance.retrieve('bail')).toEqual([]);
    expect(logged()).toBe(
      '[PineconeLegalRetriever] Retrieval degraded gracefully: pinecone_query_error_401: bad key ********',
    );
  });

  it('search fails where retrieve answers none: a missing key, an index failure without its key, an abort', async () => {
    const missing = retriever(() => embedding(), { pineconeKey: '' });
    await expect(missing.instance.search('bail')).rejects.toThrow(/^missing_pinecone_api_key$/);
    expect(missing.calls).toEqual([]);

    const refused = retriever((url) =>
      url.endsWith('/v1/embeddings') ? embedding() : new Response('bad key pcsk_indexkey', { status: 401 }),
    );
    await expect(refused.instance.search('bail')).rejects.toThrow('pinecone_query_error_401: bad key ********');

    const controller = new AbortController();
    const aborted = retriever(() => {
      controller.abort();
      return 'hang';
    });
    await expect(aborted.instance.search('bail', { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(warn).not.toHaveBeenCalled();

    const answering = retriever((url) =>
      url.endsWith('/v1/embeddings') ? embedding() : matches([{ id: 'bnss-2023-sec-480', score: 0.9 }]),
    );
    expect((await answering.instance.search('bail')).map((a) => a.sectionLabel)).toEqual(['Section 480']);
  });

  it('gives up on a silent index after 15,000 ms', async () => {
    vi.useFakeTimers();
    const { instance } = retriever((url) => (url.endsWith('/v1/embeddings') ? embedding() : 'hang'));
    const pending = instance.retrieve('bail');
    await vi.advanceTimersByTimeAsync(14_999);
    expect(warn).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toEqual([]);
    expect(logged()).toBe(
      '[PineconeLegalRetriever] Retrieval degraded gracefully: pinecone_query_error_network: no answer within 15000 ms',
    );
  });

  it('never rejects when the caller aborts', async () => {
    const controller = new AbortController();
    const { instance } = retriever(() => {
      controller.abort();
      return 'hang';
    });
    await expect(instance.retrieve('bail', { signal: controller.signal })).resolves.toEqual([]);
  });

  it('reads the stored keys from the keychain when none are given', async () => {
    const store: ProviderKeyStore = {
      storeProviderKey: vi.fn(),
      readProviderKey: vi.fn(async (provider) => ({
        ok: true,
        data: provider === 'nim' ? ' nvapi-stored ' : 'pcsk_stored',
      })),
    };
    const { instance, calls } = retriever((url) => (url.endsWith('/v1/embeddings') ? embedding() : matches([])), {
      nvidiaKey: undefined,
      pineconeKey: undefined,
      keyStore: store,
    });
    await instance.retrieve('bail');
    expect(calls[0].headers.authorization).toBe('Bearer nvapi-stored');
    expect(calls[1].headers['api-key']).toBe('pcsk_stored');
  });
});

describe('describeMatch', () => {
  it.each([
    [
      'a BNSS section from its identifier',
      { id: 'bnss-2023-sec-482', score: 0.8, metadata: {} },
      {
        actName: 'Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)',
        actSlug: 'bnss-2023',
        actYear: 2023,
        sectionLabel: 'Section 482',
        sectionNumber: '482',
        title: 'Statutory Provision',
        isCurrent: true,
        recordType: 'parent',
      },
    ],
    [
      'a constitutional article',
      { id: 'constitution_of_india-art-21a', metadata: {} },
      {
        actName: 'Constitution of India',
        actYear: 1950,
        sectionLabel: 'Article 21A',
        sectionNumber: '21A',
        title: 'Constitutional Mandate',
        isCurrent: true,
      },
    ],
    [
      'an IPC record is historical',
      { id: 'IPC-1860-sec-420', metadata: { title: 'Cheating' } },
      { actName: 'Indian Penal Code, 1860 (IPC)', sectionLabel: 'Section 420', title: 'Cheating', isCurrent: false },
    ],
    ['an IPC record marked current', { id: 'ipc-1860-sec-420', metadata: { is_current: true } }, { isCurrent: true }],
    [
      'a chunk described by its parent',
      {
        id: 'chunk-7',
        metadata: {
          parent_id: 'bsa-2023-sec-63',
          title_hi: 'इलेक्ट्रॉनिक अभिलेख',
          search_text: 'Admissibility',
          predecessor: 'Section 65B IEA',
        },
      },
      {
        actSlug: 'bsa-2023',
        sectionLabel: 'Section 63',
        title: 'इलेक्ट्रॉनिक अभिलेख',
        text: 'Admissibility',
        recordType: 'child',
        predecessor: 'Section 65B IEA',
      },
    ],
    [
      'an unknown act from its metadata',
      {
        id: 'pmla-2002-x',
        metadata: {
          act_slug: 'pmla-2002',
          act_name: 'Prevention of Money Laundering Act, 2002',
          act_year: 2002,
          section_number: '3',
          content: 'Offence',
          record_type: 'summary',
        },
      },
      {
        actName: 'Prevention of Money Laundering Act, 2002',
        actSlug: 'pmla-2002',
        actYear: 2002,
        sectionLabel: 'Section 3',
        text: 'Offence',
        recordType: 'summary',
        isCurrent: true,
      },
    ],
    [
      'an unknown act without a name or number',
      { id: 'misc', metadata: { act_slug: 'it-act', body: 'Text' } },
      {
        actName: 'IT-ACT',
        actYear: null,
        sectionLabel: '',
        sectionNumber: '',
        title: 'Statutory Provision',
        text: 'Text',
        predecessor: null,
      },
    ],
  ])('%s', (_name, match, expected) => {
    expect(describeMatch(match, 'statutes-en')).toMatchObject(expected);
  });
});

function authority(overrides: Partial<RetrievedAuthority>): RetrievedAuthority {
  return {
    id: 'bnss-2023-sec-482',
    score: 0.8766,
    namespace: 'statutes-en',
    actName: 'Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)',
    actSlug: 'bnss-2023',
    actYear: 2023,
    sectionLabel: 'Section 482',
    sectionNumber: '482',
    title: 'Direction for grant of bail to person apprehending arrest',
    text: '  (1) When any person has reason to believe...  ',
    recordType: 'parent',
    isCurrent: true,
    predecessor: 'Section 438 CrPC',
    metadata: { act_category: 'Criminal Procedure', chapter: 'Chapter XXXV' },
    ...overrides,
  };
}

describe('formats', () => {
  const historical = authority({
    id: 'ipc-1860-x',
    score: 0,
    actName: '',
    actSlug: 'ipc-1860',
    sectionLabel: '',
    sectionNumber: '',
    title: '',
    text: ' ',
    isCurrent: false,
    predecessor: null,
    metadata: {},
  });

  it('writes the prompt block to the character', () => {
    expect(formatAuthoritiesForPrompt([])).toBe('');
    expect(formatAuthoritiesForPrompt([authority({}), historical])).toBe(
      [
        '--- VERIFIED STATUTORY AUTHORITIES (PINECONE RAG) ---',
        'The following official legal provisions were dynamically retrieved from the verified Indian Legal Corpus and must strictly ground your legal reasoning, citations, statutory interpretation, and court pleading grounds:',
        '',
        '### [Authority 1: Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS) — Section 482: Direction for grant of bail to person apprehending arrest] (Relevance: 88%)',
        '- **Record Identifier**: `bnss-2023-sec-482` | Category: Criminal Procedure | Chapter XXXV',
        '- **Predecessor Mapping**: Section 438 CrPC',
        '- **Enforcement Status**: CURRENT LAW (Enforced 2024–Present)',
        '- **Statutory Text**:',
        '```',
        '(1) When any person has reason to believe...',
        '```',
        '',
        '### [Authority 2: IPC-1860 — General Provision]',
        '- **Record Identifier**: `ipc-1860-x`',
        '- **Enforcement Status**: HISTORICAL/PREDECESSOR LAW',
        '',
        'MANDATORY INSTRUCTION: Cite these exact statutory sections and integrate their verified wording in your analysis, grounds, or draft. Do NOT invent or substitute alternate section numbers.',
        '--- END OF VERIFIED STATUTORY AUTHORITIES ---',
      ].join('\n'),
    );
  });

  it('cuts a statutory text to 3,000 characters in the prompt', () => {
    const block = formatAuthoritiesForPrompt([authority({ text: 'y'.repeat(5000) })]);
    expect(block).toContain(`\n${'y'.repeat(3000)}\n`);
    expect(block).not.toContain('y'.repeat(3001));
  });

  it('writes the grounding summary to the character, outside text kept inside its cell', () => {
    expect(formatGroundingAccordion([])).toBe('');
    expect(
      formatGroundingAccordion([
        authority({ namespace: 'statutes-hi', title: 'Bail | extra column\nnew row' }),
        authority({ id: 'x-1', sectionLabel: '', sectionNumber: '7', score: 0, title: '' }),
        historical,
      ]),
    ).toBe(
      [
        '<details className="cp-grounding-details">',
        '<summary>📚 **Statutory Database Grounding (Pinecone RAG • 3 verified provisions)**</summary>',
        '',
        '> **Pinecone Index**: `veyrun-legal` | **Namespace**: `statutes-hi` | **Vector Similarity**: `nv-embed-v1 (4096-dim)`',
        '',
        '| Act / Sanhita | Provision | Subject Matter | Relevance Score |',
        '| :--- | :--- | :--- | :--- |',
        '| **Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)** | `Section 482` | Bail \\| extra column new row | `87.7%` |',
        '| **Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)** | `Section 7` | Current Enforced Provision | `Direct Citation` |',
        '| **IPC-1860** | `ipc-1860-x` | Predecessor Provision | `Direct Citation` |',
        '',
        '</details>',
      ].join('\n'),
    );
    expect(formatGroundingAccordion([authority({})])).toContain('(Pinecone RAG • 1 verified provision)**');
  });
});
