// Direct calls to the two model services the user may connect with a key of their own: Google
// Gemini's streamed generation and NVIDIA NIM's chat completions. Each call delivers the answer
// piece by piece through a callback and is bounded: 30 s to the answer's headers, 60 s between
// two pieces of its body, 8 MiB of stream and 4 MiB of an error answer. The key travels only in
// a request header, and no error text carries it.

import {
  BoundedCallError,
  MiB,
  isAbortError,
  readLinesBounded,
  readTextBounded,
  startBoundedCall,
  type BoundedCall,
  type FetchLike,
} from './boundedHttp';
import { composeModelUserText } from './evidenceVault';
import { createEventStreamReader } from './eventStream';
import { redactSecrets } from './providerKeys';

export const GEMINI_MODEL = 'gemini-3.1-flash-lite';
export const DEFAULT_NIM_MODEL = 'nvidia/nemotron-3-super-120b-a12b';
export const NIM_MODEL_STORAGE_KEY = 'veyrun_nvidia_model';
export const NIM_RELAY_CHAT_PATH = '/nvidia-nim/v1/chat/completions';
export const NIM_HOSTED_CHAT_PATH = '/v1/chat/completions';

export const MAX_OUTPUT_TOKENS = 8192;
export const TEMPERATURE = 0.2;
export const TOP_P = 0.9;
export const MAX_HISTORY_TURNS = 6;

export interface ModelBounds {
  headerTimeoutMs: number;
  idleTimeoutMs: number;
  maxStreamBytes: number;
  maxJsonBytes: number;
}

export const MODEL_BOUNDS: Readonly<ModelBounds> = {
  headerTimeoutMs: 30_000,
  idleTimeoutMs: 60_000,
  maxStreamBytes: 8 * MiB,
  maxJsonBytes: 4 * MiB,
};

/** Codes of the bounds, as they appear in failures and logs. */
export const BOUND_CODES = {
  headers: 'model_response_timeout',
  stalled: 'model_stream_stalled',
  streamSize: 'model_stream_too_large',
  jsonSize: 'model_response_too_large',
  cut: 'model_stream_cut',
} as const;

const MAX_DETAIL_CHARS = 1_000;

/** The model the user chose for NIM in browser storage, else the default. */
export function readNimModel(storage: Pick<Storage, 'getItem'> | undefined = browserStorage()): string {
  try {
    const value = storage?.getItem(NIM_MODEL_STORAGE_KEY)?.trim();
    return value || DEFAULT_NIM_MODEL;
  } catch {
    return DEFAULT_NIM_MODEL;
  }
}

function browserStorage(): Storage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export interface HistoryTurn {
  role: 'user' | 'copilot';
  content: string;
}

/** What both services receive for one turn. */
export interface ModelPrompt {
  systemPrompt: string;
  statutoryBlock: string;
  vault: string;
  userText: string;
  /** Earlier turns; only the last six with content are sent. */
  history: readonly HistoryTurn[];
}

export interface ModelCallOptions {
  fetchImpl: FetchLike;
  signal?: AbortSignal;
  onChunk: (text: string) => void;
  bounds?: ModelBounds;
}

export interface ModelAnswer {
  /** Pieces of text delivered. */
  chunks: number;
  /** The total the service reported for the call, when its stream carried one. */
  totalTokens: number | null;
}

/** A failed model call. `code` is the HTTP status, a bound's code or "network". */
export class ModelCallError extends Error {
  readonly code: string;
  constructor(message: string, code: string) {
    super(message);
    this.name = 'ModelCallError';
    this.code = code;
  }
}

export function lastHistoryTurns(history: readonly HistoryTurn[]): HistoryTurn[] {
  return history.filter((turn) => turn.content.trim() !== '').slice(-MAX_HISTORY_TURNS);
}

function cut(text: string, secrets: readonly string[]): string {
  const redacted = redactSecrets(text, secrets);
  return redacted.length > MAX_DETAIL_CHARS ? `${redacted.slice(0, MAX_DETAIL_CHARS)}…` : redacted;
}

function finiteNumber(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

async function start(
  fetchImpl: FetchLike,
  url: string,
  headers: Record<string, string>,
  body: unknown,
  signal: AbortSignal | undefined,
  bounds: ModelBounds,
): Promise<BoundedCall> {
  return startBoundedCall(
    fetchImpl,
    url,
    { method: 'POST', headers, body: JSON.stringify(body) },
    { timeoutMs: bounds.headerTimeoutMs, timeoutCode: BOUND_CODES.headers, signal },
  );
}

function readError(call: BoundedCall, bounds: ModelBounds): Promise<string> {
  return readTextBounded(call, {
    maxBytes: bounds.maxJsonBytes,
    idleTimeoutMs: bounds.idleTimeoutMs,
    sizeCode: BOUND_CODES.jsonSize,
    idleCode: BOUND_CODES.stalled,
  });
}

function readStream(
  call: BoundedCall,
  bounds: ModelBounds,
  onLine: (line: string, unterminated: boolean) => boolean | void,
) {
  return readLinesBounded(
    call,
    {
      maxBytes: bounds.maxStreamBytes,
      idleTimeoutMs: bounds.idleTimeoutMs,
      sizeCode: BOUND_CODES.streamSize,
      idleCode: BOUND_CODES.stalled,
    },
    onLine,
  );
}

/** The failure's code and text: a bound's code, or "network" and the fetch's message. */
function failureOf(error: unknown): { code: string; message: string } {
  if (error instanceof BoundedCallError) return { code: error.code, message: error.message };
  return { code: 'network', message: error instanceof Error ? error.message : String(error) };
}

/** The text of an error answer, or what stopped reading it; an abort still ends the call. */
async function errorBody(call: BoundedCall, bounds: ModelBounds): Promise<string> {
  try {
    return await readError(call, bounds);
  } catch (error) {
    if (isAbortError(error)) throw error;
    return failureOf(error).message;
  }
}

type Fail = (code: string, detail: string) => ModelCallError;

interface FrameReading {
  /** Lines that carry a frame begin with this. */
  prefix: string;
  /** True for the data that ends the answer. */
  isEnd?: (data: string) => boolean;
  /** The frame's piece of text and the reported token total, either absent. */
  read: (frame: unknown) => { text: unknown; total: unknown };
}

/** Reads a stream of data lines, handing each piece of text to the caller as it arrives. */
async function readFrames(
  call: BoundedCall,
  bounds: ModelBounds,
  options: ModelCallOptions,
  fail: Fail,
  reading: FrameReading,
): Promise<ModelAnswer> {
  const answer: ModelAnswer = { chunks: 0, totalTokens: null };
  try {
    await readStream(call, bounds, (raw, unterminated) => {
      const line = raw.trim();
      if (!line.startsWith(reading.prefix)) return;
      const data = line.slice(reading.prefix.length).trim();
      if (reading.isEnd?.(data)) return false;
      let frame: unknown;
      try {
        frame = JSON.parse(data);
      } catch {
        // A frame the body ended inside: the connection was cut, so the answer is incomplete
        // even though the body seemed to end normally.
        if (unterminated) throw new BoundedCallError(BOUND_CODES.cut, 'the stream ended inside a frame');
        return;
      }
      const { text, total } = reading.read(frame);
      const tokens = finiteNumber(total);
      if (tokens !== null) answer.totalTokens = tokens;
      if (typeof text === 'string' && text !== '') {
        answer.chunks += 1;
        options.onChunk(text);
      }
    });
  } catch (error) {
    if (isAbortError(error)) throw error;
    const { code, message } = failureOf(error);
    throw fail(code, message);
  }
  return answer;
}

// ---------------------------------------------------------------------------
// Gemini

export interface GeminiTarget {
  origin: string;
  key: string;
  model?: string;
}

export function geminiRequestBody(prompt: ModelPrompt) {
  return {
    system_instruction: { parts: [{ text: prompt.systemPrompt }] },
    contents: [
      ...lastHistoryTurns(prompt.history).map((turn) => ({
        role: turn.role === 'copilot' ? 'model' : 'user',
        parts: [{ text: turn.content }],
      })),
      {
        role: 'user',
        parts: [{ text: composeModelUserText(prompt.statutoryBlock, prompt.vault, prompt.userText) }],
      },
    ],
    generationConfig: { temperature: TEMPERATURE, maxOutputTokens: MAX_OUTPUT_TOKENS },
  };
}

/** The address of a streamed generation; the key goes in a header, never here. */
export function geminiStreamUrl(origin: string, model: string): string {
  return `${origin.replace(/\/+$/, '')}/v1beta/models/${encodeURIComponent(model)}:streamGenerateContent?alt=sse`;
}

export async function streamGemini(
  target: GeminiTarget,
  prompt: ModelPrompt,
  options: ModelCallOptions,
): Promise<ModelAnswer> {
  const bounds = options.bounds ?? MODEL_BOUNDS;
  const secrets = [target.key];
  const fail: Fail = (code, detail) => new ModelCallError(`Gemini API error (${code}): ${cut(detail, secrets)}`, code);
  let call: BoundedCall;
  try {
    call = await start(
      options.fetchImpl,
      geminiStreamUrl(target.origin, target.model ?? GEMINI_MODEL),
      { 'Content-Type': 'application/json', 'x-goog-api-key': target.key },
      geminiRequestBody(prompt),
      options.signal,
      bounds,
    );
  } catch (error) {
    if (isAbortError(error)) throw error;
    const { code, message } = failureOf(error);
    throw fail(code, message);
  }
  if (!call.response.ok) throw fail(String(call.response.status), await errorBody(call, bounds));
  return readFrames(call, bounds, options, fail, {
    prefix: 'data: ',
    read: (frame) => {
      const f = frame as GeminiFrame | null;
      return { text: f?.candidates?.[0]?.content?.parts?.[0]?.text, total: f?.usageMetadata?.totalTokenCount };
    },
  });
}

interface GeminiFrame {
  candidates?: Array<{ content?: { parts?: Array<{ text?: unknown }> } }>;
  usageMetadata?: { totalTokenCount?: unknown };
}

// ---------------------------------------------------------------------------
// NVIDIA NIM

export interface NimTarget {
  origin: string;
  key: string;
  model: string;
  /** Try the maker's cloud relay first (only when this build has the agent endpoint). */
  useRelay: boolean;
}

function nimSystemMessage(prompt: ModelPrompt): string {
  let text = prompt.systemPrompt;
  if (prompt.statutoryBlock) text += `\n\n${prompt.statutoryBlock}\n`;
  if (prompt.vault) text += `\n\n${prompt.vault}\n`;
  return text;
}

export function nimRequestBody(model: string, prompt: ModelPrompt) {
  return {
    model,
    messages: [
      { role: 'system', content: nimSystemMessage(prompt) },
      ...lastHistoryTurns(prompt.history).map((turn) => ({
        role: turn.role === 'copilot' ? 'assistant' : 'user',
        content: turn.content,
      })),
      { role: 'user', content: prompt.userText },
    ],
    temperature: TEMPERATURE,
    top_p: TOP_P,
    max_tokens: MAX_OUTPUT_TOKENS,
    stream: true,
  };
}

/** The detail of a NIM error answer: its error message, detail or message, else the text. */
function nimErrorDetail(text: string): string {
  try {
    const parsed = JSON.parse(text) as Record<string, unknown>;
    const error = parsed?.error;
    const fromError = typeof error === 'object' && error !== null ? (error as { message?: unknown }).message : error;
    for (const candidate of [fromError, parsed?.detail, parsed?.message]) {
      if (typeof candidate === 'string' && candidate !== '') return candidate;
    }
  } catch {
    // not JSON: the raw text below
  }
  return text;
}

export async function streamNimChat(
  target: NimTarget,
  prompt: ModelPrompt,
  options: ModelCallOptions,
): Promise<ModelAnswer> {
  const bounds = options.bounds ?? MODEL_BOUNDS;
  const secrets = [target.key];
  const fail: Fail = (code, detail) =>
    new ModelCallError(
      `NVIDIA NIM API Error (${code === 'network' ? 'Network' : code}): ${cut(detail || 'Endpoint unreachable', secrets)}`,
      code,
    );
  const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${target.key}` };
  const body = nimRequestBody(target.model, prompt);
  const urls = [
    ...(target.useRelay ? [NIM_RELAY_CHAT_PATH] : []),
    `${target.origin.replace(/\/+$/, '')}${NIM_HOSTED_CHAT_PATH}`,
  ];

  let call: BoundedCall | undefined;
  let failure: ModelCallError | undefined;
  for (const url of urls) {
    try {
      const attempt = await start(options.fetchImpl, url, headers, body, options.signal, bounds);
      if (attempt.response.ok) {
        call = attempt;
        break;
      }
      failure = fail(String(attempt.response.status), nimErrorDetail(await errorBody(attempt, bounds)));
    } catch (error) {
      if (isAbortError(error)) throw error;
      const { code, message } = failureOf(error);
      failure = fail(code, message);
    }
  }
  if (!call) throw failure ?? fail('network', '');
  return readFrames(call, bounds, options, fail, {
    prefix: 'data:',
    isEnd: (data) => data === '[DONE]',
    read: (frame) => {
      const f = frame as NimFrame | null;
      const choice = f?.choices?.[0];
      return {
        text: choice?.delta?.content ?? choice?.message?.content ?? choice?.text,
        total: f?.usage?.total_tokens,
      };
    },
  });
}

interface NimFrame {
  choices?: Array<{ delta?: { content?: unknown }; message?: { content?: unknown }; text?: unknown }>;
  usage?: { total_tokens?: unknown };
}

// ---------------------------------------------------------------------------
// A model server on this computer (OpenAI-compatible chat completions)

export interface LocalModelTarget {
  /** The chat-completions address (localChatCompletionsUrl of the lawyer's base address). */
  url: string;
  model: string;
  /** The server's own key, when it wants one. */
  key?: string;
}

/**
 * Streams one answer from the local server. Its server-sent events go through the Copilot's
 * event-stream reader; the header and stall bounds are those of the other model calls, so a
 * server that stops sending ends the answer with a clear failure instead of a spinner for ever.
 */
export async function streamLocalModel(
  target: LocalModelTarget,
  prompt: ModelPrompt,
  options: ModelCallOptions,
): Promise<ModelAnswer> {
  const bounds = options.bounds ?? MODEL_BOUNDS;
  const secrets = target.key ? [target.key] : [];
  const fail: Fail = (code, detail) => new ModelCallError(localFailureText(code, cut(detail, secrets)), code);
  const headers: Record<string, string> = { 'Content-Type': 'application/json', Accept: 'text/event-stream' };
  if (target.key) headers.Authorization = `Bearer ${target.key}`;
  const body = { ...nimRequestBody(target.model, prompt), model: target.model };

  let call: BoundedCall;
  try {
    call = await start(options.fetchImpl, target.url, headers, body, options.signal, bounds);
  } catch (error) {
    if (isAbortError(error)) throw error;
    const { code, message } = failureOf(error);
    throw fail(code, message);
  }
  if (!call.response.ok) throw fail(String(call.response.status), nimErrorDetail(await errorBody(call, bounds)));

  const answer: ModelAnswer = { chunks: 0, totalTokens: null };
  const reader = createEventStreamReader();
  const take = (events: unknown[]) => {
    for (const event of events) {
      const frame = event as NimFrame | null;
      const choice = frame?.choices?.[0];
      const text = choice?.delta?.content ?? choice?.message?.content ?? choice?.text;
      const tokens = finiteNumber(frame?.usage?.total_tokens);
      if (tokens !== null) answer.totalTokens = tokens;
      if (typeof text === 'string' && text !== '') {
        answer.chunks += 1;
        options.onChunk(text);
      }
    }
  };
  try {
    await readStream(call, bounds, (line, unterminated) => {
      try {
        take(reader.push(unterminated ? line : `${line}\n`));
      } catch {
        // A frame that is not JSON: the server sent something else than chat completions.
        throw new BoundedCallError('local_model_bad_stream', 'the answer was not a chat-completions stream');
      }
    });
    take(reader.finish());
  } catch (error) {
    if (isAbortError(error)) throw error;
    const { code, message } = failureOf(error);
    throw fail(code, message);
  }
  return answer;
}

/** What the lawyer reads when the local model fails: what happened and what to check. */
export function localFailureText(code: string, detail: string): string {
  if (code === 'network')
    return 'The local model could not be reached. Check that its server is running at the address in Copilot settings.';
  if (code === BOUND_CODES.headers)
    return 'The local model did not start answering in time. Check that its server is running.';
  if (code === BOUND_CODES.stalled)
    return 'The local model stopped sending its answer. The part received is kept; you can retry.';
  if (code === BOUND_CODES.streamSize)
    return 'The local model sent more than an answer may hold; the rest was not read.';
  if (code === 'local_model_bad_stream')
    return 'The local model answered in a form Copilot cannot read. Check that the address ends in /v1.';
  const why = detail ? `: ${detail}` : '';
  return `The local model refused the request (status ${code})${why}`;
}
