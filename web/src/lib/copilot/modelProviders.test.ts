import {
  streamLocalModel,
  BOUND_CODES,
  DEFAULT_NIM_MODEL,
  MODEL_BOUNDS,
  ModelCallError,
  readNimModel,
  streamGemini,
  streamNimChat,
  type ModelPrompt,
} from './modelProviders';
import { controlledBody as streamed } from '../../test/copilotStreams';

interface Call {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

function recorder(answer: (url: string, signal: AbortSignal) => Response | Promise<Response>) {
  const calls: Call[] = [];
  const fetchImpl = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    calls.push({
      url: String(input),
      headers: Object.fromEntries(new Headers(init?.headers).entries()),
      body: JSON.parse(String(init?.body)),
    });
    return answer(String(input), init?.signal as AbortSignal);
  });
  return { fetchImpl, calls };
}

const never = (signal: AbortSignal) =>
  new Promise<Response>((_, reject) =>
    signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
  );

const prompt: ModelPrompt = {
  systemPrompt: 'SYSTEM',
  statutoryBlock: 'AUTHORITIES',
  vault: '<matter_evidence_vault>\nV\n</matter_evidence_vault>',
  userText: 'Can the accused get bail?',
  history: [
    { role: 'user', content: 'h1' },
    { role: 'copilot', content: 'h2' },
    { role: 'user', content: '   ' },
    { role: 'user', content: 'h3' },
    { role: 'copilot', content: 'h4' },
    { role: 'user', content: 'h5' },
    { role: 'copilot', content: 'h6' },
    { role: 'user', content: 'h7' },
  ],
};

const GEMINI = { origin: 'https://gemini.test', key: 'AIzaSecretKey' };
const NIM = { origin: 'https://nim.test', key: 'nvapi-secret', model: 'nvidia/test-model', useRelay: false };

function collect() {
  const chunks: string[] = [];
  return { chunks, onChunk: (text: string) => chunks.push(text) };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('Gemini', () => {
  it('sends the key in a header only, with the request body of the turn', async () => {
    const stream = streamed();
    stream.close();
    const { fetchImpl, calls } = recorder(() => stream.response);
    await streamGemini(GEMINI, prompt, { fetchImpl, ...collect() });
    expect(calls).toEqual([
      {
        url: 'https://gemini.test/v1beta/models/gemini-3.1-flash-lite:streamGenerateContent?alt=sse',
        headers: { 'content-type': 'application/json', 'x-goog-api-key': 'AIzaSecretKey' },
        body: {
          system_instruction: { parts: [{ text: 'SYSTEM' }] },
          contents: [
            { role: 'model', parts: [{ text: 'h2' }] },
            { role: 'user', parts: [{ text: 'h3' }] },
            { role: 'model', parts: [{ text: 'h4' }] },
            { role: 'user', parts: [{ text: 'h5' }] },
            { role: 'model', parts: [{ text: 'h6' }] },
            { role: 'user', parts: [{ text: 'h7' }] },
            {
              role: 'user',
              parts: [
                {
                  text: 'AUTHORITIES\n\n<matter_evidence_vault>\nV\n</matter_evidence_vault>\n\nUser Question:\nCan the accused get bail?',
                },
              ],
            },
          ],
          generationConfig: { temperature: 0.2, maxOutputTokens: 8192 },
        },
      },
    ]);
    expect(calls[0].url).not.toContain('AIza');
  });

  it('reads text pieces split across network pieces, skips what it cannot parse, keeps the reported total', async () => {
    const stream = streamed();
    const { fetchImpl } = recorder(() => stream.response);
    const sink = collect();
    const pending = streamGemini(GEMINI, prompt, { fetchImpl, ...sink });
    stream.push('data: {"candidates":[{"content":{"parts":[{"text":"Bail "}]}}]}\r\n\r\ndata: {"candi');
    stream.push('dates":[{"content":{"parts":[{"text":"is likely."}]}}],"usageMetadata":{"totalTokenCount":57}}\n');
    stream.push('data: not json\n: keep-alive\ndata: {"candidates":[]}\n');
    stream.close();
    expect(await pending).toEqual({ chunks: 2, totalTokens: 57 });
    expect(sink.chunks).toEqual(['Bail ', 'is likely.']);
  });

  it('fails on a non-2xx answer with its status and body, never the key', async () => {
    const { fetchImpl } = recorder(() => new Response('API key AIzaSecretKey not valid', { status: 400 }));
    const failure = await streamGemini(GEMINI, prompt, { fetchImpl, ...collect() }).catch((e) => e);
    expect(failure).toBeInstanceOf(ModelCallError);
    expect(failure.message).toBe('Gemini API error (400): API key ******** not valid');
  });
});

describe('NVIDIA NIM', () => {
  it('tries the relay, then the hosted API, with the chat request of the turn', async () => {
    const stream = streamed();
    const { fetchImpl, calls } = recorder((url) =>
      url.startsWith('/') ? new Response('unavailable', { status: 503 }) : stream.response,
    );
    const sink = collect();
    const pending = streamNimChat({ ...NIM, useRelay: true }, prompt, { fetchImpl, ...sink });
    stream.push('data: {"choices":[{"delta":{"content":"Yes"}}]}\n');
    stream.push('data:{"choices":[{"message":{"content":", likely"}}],"usage":{"total_tokens":99}}\n');
    stream.push('data: {"choices":[{"text":"."}]}\ndata: [DONE]\ndata: {"choices":[{"text":"after done"}]}\n');
    expect(await pending).toEqual({ chunks: 3, totalTokens: 99 });
    expect(sink.chunks).toEqual(['Yes', ', likely', '.']);
    expect(stream.state.cancelled).toBe(true);
    expect(calls.map((c) => c.url)).toEqual([
      '/nvidia-nim/v1/chat/completions',
      'https://nim.test/v1/chat/completions',
    ]);
    expect(calls[1].headers).toEqual({ 'content-type': 'application/json', authorization: 'Bearer nvapi-secret' });
    expect(calls[1].body).toEqual({
      model: 'nvidia/test-model',
      messages: [
        {
          role: 'system',
          content: 'SYSTEM\n\nAUTHORITIES\n\n\n<matter_evidence_vault>\nV\n</matter_evidence_vault>\n',
        },
        { role: 'assistant', content: 'h2' },
        { role: 'user', content: 'h3' },
        { role: 'assistant', content: 'h4' },
        { role: 'user', content: 'h5' },
        { role: 'assistant', content: 'h6' },
        { role: 'user', content: 'h7' },
        { role: 'user', content: 'Can the accused get bail?' },
      ],
      temperature: 0.2,
      top_p: 0.9,
      max_tokens: 8192,
      stream: true,
    });
  });

  it.each([
    [
      'the JSON error message',
      () => new Response('{"error":{"message":"model not found"}}', { status: 404 }),
      'NVIDIA NIM API Error (404): model not found',
    ],
    [
      'a detail member',
      () => new Response('{"detail":"Unauthorized for nvapi-secret"}', { status: 401 }),
      'NVIDIA NIM API Error (401): Unauthorized for ********',
    ],
    ['the raw text', () => new Response('gateway down', { status: 502 }), 'NVIDIA NIM API Error (502): gateway down'],
    ['an empty answer', () => new Response('', { status: 500 }), 'NVIDIA NIM API Error (500): Endpoint unreachable'],
    [
      'a network failure',
      () => Promise.reject(new TypeError('Failed to fetch')),
      'NVIDIA NIM API Error (Network): Failed to fetch',
    ],
  ])('reports %s', async (_name, answer, message) => {
    const { fetchImpl, calls } = recorder(answer as () => Response);
    const failure = await streamNimChat(NIM, prompt, { fetchImpl, ...collect() }).catch((e) => e);
    expect(failure.message).toBe(message);
    expect(calls).toHaveLength(1);
  });
});

describe('bounds', () => {
  it.each([
    [
      'Gemini',
      (fetchImpl: typeof fetch) => streamGemini(GEMINI, prompt, { fetchImpl, ...collect() }),
      'Gemini API error (model_response_timeout): no answer within 30000 ms',
    ],
    [
      'NIM',
      (fetchImpl: typeof fetch) => streamNimChat(NIM, prompt, { fetchImpl, ...collect() }),
      'NVIDIA NIM API Error (model_response_timeout): no answer within 30000 ms',
    ],
  ])('%s waits 30,000 ms for headers', async (_name, call, message) => {
    vi.useFakeTimers();
    const { fetchImpl } = recorder((_url, signal) => never(signal));
    const failure = call(fetchImpl as unknown as typeof fetch).catch((e) => e);
    await vi.advanceTimersByTimeAsync(MODEL_BOUNDS.headerTimeoutMs);
    expect((await failure).message).toBe(message);
  });

  it('ends a stream silent for 60,000 ms and closes it', async () => {
    vi.useFakeTimers();
    const stream = streamed();
    const { fetchImpl } = recorder(() => stream.response);
    const sink = collect();
    const failure = streamGemini(GEMINI, prompt, { fetchImpl, ...sink }).catch((e) => e);
    stream.push('data: {"candidates":[{"content":{"parts":[{"text":"part"}]}}]}\n');
    await vi.advanceTimersByTimeAsync(59_999);
    stream.push(': still here\n');
    await vi.advanceTimersByTimeAsync(59_999);
    expect(sink.chunks).toEqual(['part']);
    await vi.advanceTimersByTimeAsync(1);
    const error = await failure;
    expect(error.code).toBe(BOUND_CODES.stalled);
    expect(error.message).toBe('Gemini API error (model_stream_stalled): no data for 60000 ms');
    expect(stream.state.cancelled).toBe(true);
  });

  it('stops a stream larger than its limit', async () => {
    const stream = streamed();
    const { fetchImpl } = recorder(() => stream.response);
    const bounds = { ...MODEL_BOUNDS, maxStreamBytes: 64 };
    const failure = streamNimChat(NIM, prompt, { fetchImpl, bounds, ...collect() }).catch((e) => e);
    stream.push(`data: {"choices":[{"delta":{"content":"${'x'.repeat(80)}"}}]}\n`);
    const error = await failure;
    expect(error.message).toBe('NVIDIA NIM API Error (model_stream_too_large): answer larger than 64 bytes');
    expect(stream.state.cancelled).toBe(true);
    expect(MODEL_BOUNDS).toEqual({
      headerTimeoutMs: 30_000,
      idleTimeoutMs: 60_000,
      maxStreamBytes: 8 * 1024 * 1024,
      maxJsonBytes: 4 * 1024 * 1024,
    });
  });

  it.each([
    [
      'Gemini',
      (fetchImpl: typeof fetch) => streamGemini(GEMINI, prompt, { fetchImpl, ...collect() }),
      'data: {"candidates":[{"content":{"parts":[{"text":"one"}]}}]}\r\n\r\ndata: {"candidates":[{"con',
      'Gemini API error (model_stream_cut): the stream ended inside a frame',
    ],
    [
      'NIM',
      (fetchImpl: typeof fetch) => streamNimChat(NIM, prompt, { fetchImpl, ...collect() }),
      'data: {"choices":[{"delta":{"content":"one"}}]}\n\ndata: {"choi',
      'NVIDIA NIM API Error (model_stream_cut): the stream ended inside a frame',
    ],
  ])('%s fails a stream whose body ends inside a frame', async (_name, call, text, message) => {
    const stream = streamed();
    const { fetchImpl } = recorder(() => stream.response);
    const failure = call(fetchImpl as unknown as typeof fetch).catch((e) => e);
    stream.push(text);
    stream.close();
    const error = await failure;
    expect(error.code).toBe(BOUND_CODES.cut);
    expect(error.message).toBe(message);
  });

  it('ends with an abort error when the caller aborts during the stream', async () => {
    const stream = streamed();
    const controller = new AbortController();
    const { fetchImpl } = recorder(() => stream.response);
    const pending = streamGemini(GEMINI, prompt, {
      fetchImpl,
      signal: controller.signal,
      onChunk: () => controller.abort(),
    }).catch((e) => e);
    stream.push('data: {"candidates":[{"content":{"parts":[{"text":"one"}]}}]}\n');
    const error = await pending;
    expect(error.name).toBe('AbortError');
    expect(stream.state.cancelled).toBe(true);
  });
});

it('reads the NIM model from browser storage', () => {
  expect(readNimModel({ getItem: () => ' meta/llama-x ' })).toBe('meta/llama-x');
  expect(readNimModel({ getItem: () => null })).toBe(DEFAULT_NIM_MODEL);
  expect(
    readNimModel({
      getItem: () => {
        throw new Error('denied');
      },
    }),
  ).toBe(DEFAULT_NIM_MODEL);
});

describe('the local model stream', () => {
  const prompt = { systemPrompt: 'S', statutoryBlock: '', vault: '', userText: 'Q', history: [] };
  const bounds = { headerTimeoutMs: 1_000, idleTimeoutMs: 50, maxStreamBytes: 1024, maxJsonBytes: 1024 };
  const frame = (text: string) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;

  it('reads events split anywhere, multi-line data and the usage, and ends at [DONE]', async () => {
    const body =
      frame('Hello') +
      ': comment\r\n\r\n' +
      frame(' there') +
      'data: {"choices":[],"usage":{"total_tokens":7}}\n\ndata: [DONE]\n\n';
    const pieces = [body.slice(0, 9), body.slice(9, 40), body.slice(40)];
    const chunks: string[] = [];
    const answer = await streamLocalModel({ url: 'http://127.0.0.1:8080/v1/chat/completions', model: 'm' }, prompt, {
      fetchImpl: async () =>
        new Response(
          new ReadableStream({
            start: (c) => (pieces.forEach((p) => c.enqueue(new TextEncoder().encode(p))), c.close()),
          }),
        ),
      onChunk: (text) => chunks.push(text),
      bounds,
    });
    expect(chunks.join('')).toBe('Hello there');
    expect(answer).toEqual({ chunks: 2, totalTokens: 7 });
  });

  it('ends a stream that stops sending with a plain failure, after what arrived', async () => {
    const chunks: string[] = [];
    const call = streamLocalModel({ url: 'http://127.0.0.1:8080/v1/chat/completions', model: 'm' }, prompt, {
      fetchImpl: async () =>
        new Response(new ReadableStream({ start: (c) => c.enqueue(new TextEncoder().encode(frame('Partly'))) })),
      onChunk: (text) => chunks.push(text),
      bounds,
    });
    await expect(call).rejects.toThrow(
      'The local model stopped sending its answer. The part received is kept; you can retry.',
    );
    expect(chunks).toEqual(['Partly']);
  });

  it('refuses a body that is not a chat-completions stream', async () => {
    const call = streamLocalModel({ url: 'http://127.0.0.1:8080/v1/chat/completions', model: 'm' }, prompt, {
      fetchImpl: async () => new Response('data: <html>\n\n'),
      onChunk: () => undefined,
      bounds,
    });
    await expect(call).rejects.toThrow('Check that the address ends in /v1.');
  });
});
