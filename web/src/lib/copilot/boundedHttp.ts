// Calls to outside services with bounds: a deadline for the answer's headers (or the whole
// answer), a limit on the silence between two pieces of a body, and a limit on its size. A call
// that passes a bound ends as a failure with a code that says which bound, and its connection is
// closed; the caller's own abort signal ends it at once, as an abort.

export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export const MiB = 1024 * 1024;

/** A call ended by one of the bounds. `code` names the bound; the message is for logs. */
export class BoundedCallError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = 'BoundedCallError';
    this.code = code;
  }
}

export function isAbortError(error: unknown): boolean {
  return (
    typeof error === 'object' &&
    error !== null &&
    'name' in error &&
    (error as { name?: unknown }).name === 'AbortError'
  );
}

export function abortError(): Error {
  return new DOMException('The operation was aborted.', 'AbortError');
}

/** Why a call's controller was aborted: the bound it passed, else an abort. */
function abortReason(controller: AbortController): Error {
  const reason: unknown = controller.signal.reason;
  return reason instanceof BoundedCallError ? reason : abortError();
}

/**
 * A request in flight. Its controller is aborted by the caller's signal and by the bounds, with
 * the passed bound as the reason; aborting it closes the connection.
 */
export interface BoundedCall {
  response: Response;
  controller: AbortController;
  /** Stops the deadline timer and unlinks the caller's signal. */
  release(): void;
}

export interface DeadlineOptions {
  /** Milliseconds until the answer's headers arrive. */
  timeoutMs: number;
  /** Code of the failure when the deadline passes. */
  timeoutCode: string;
  signal?: AbortSignal;
  /** Keep the deadline running after the headers, over reading the body too. */
  coverBody?: boolean;
}

/**
 * Starts a request with a deadline. Rejects with `BoundedCallError(timeoutCode)` when the
 * deadline passes first, with an abort error when the caller's signal aborts, and otherwise as
 * the fetch itself rejects.
 */
export async function startBoundedCall(
  fetchImpl: FetchLike,
  input: string,
  init: RequestInit,
  options: DeadlineOptions,
): Promise<BoundedCall> {
  const controller = new AbortController();
  const outer = options.signal;
  if (outer?.aborted) throw abortError();
  const onOuterAbort = () => controller.abort(abortError());
  outer?.addEventListener('abort', onOuterAbort, { once: true });
  let timer: ReturnType<typeof setTimeout> | undefined = setTimeout(() => {
    controller.abort(new BoundedCallError(options.timeoutCode, `no answer within ${options.timeoutMs} ms`));
  }, options.timeoutMs);
  const stopTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const release = () => {
    stopTimer();
    outer?.removeEventListener('abort', onOuterAbort);
  };

  // A fetch that ignores its signal must still lose the race against the deadline.
  const aborted = new Promise<never>((_, reject) => {
    controller.signal.addEventListener('abort', () => reject(abortReason(controller)), { once: true });
  });
  aborted.catch(() => undefined);
  try {
    const response = await Promise.race([fetchImpl(input, { ...init, signal: controller.signal }), aborted]);
    if (!options.coverBody) stopTimer();
    return { response, controller, release };
  } catch (error) {
    release();
    if (controller.signal.aborted) throw abortReason(controller);
    throw error;
  }
}

export interface BodyBounds {
  maxBytes: number;
  /** Milliseconds allowed between two pieces of the body (none when absent). */
  idleTimeoutMs?: number;
  sizeCode: string;
  idleCode: string;
}

/**
 * Reads a body piece by piece within the bounds. Each piece goes to `onBytes`; reading stops
 * early when `onBytes` answers false. The body is cancelled whenever reading ends.
 */
export async function readBodyBounded(
  call: BoundedCall,
  bounds: BodyBounds,
  onBytes: (bytes: Uint8Array) => boolean | void,
): Promise<void> {
  const body = call.response.body;
  if (!body) return;
  const reader = body.getReader();
  let total = 0;
  try {
    for (;;) {
      if (call.controller.signal.aborted) throw abortReason(call.controller);
      const piece = await nextPiece(reader, call, bounds);
      if (piece.done) return;
      const bytes = piece.value;
      total += bytes.byteLength;
      if (total > bounds.maxBytes) {
        throw new BoundedCallError(bounds.sizeCode, `answer larger than ${bounds.maxBytes} bytes`);
      }
      if (onBytes(bytes) === false) return;
    }
  } catch (error) {
    // Close the connection: nothing more of this answer will be read.
    if (!call.controller.signal.aborted) call.controller.abort(error);
    throw error;
  } finally {
    reader.cancel().catch(() => undefined);
    call.release();
  }
}

async function nextPiece(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  call: BoundedCall,
  bounds: BodyBounds,
): Promise<ReadableStreamReadResult<Uint8Array>> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let onAbort: (() => void) | undefined;
  const stalled = new Promise<never>((_, reject) => {
    if (bounds.idleTimeoutMs !== undefined) {
      timer = setTimeout(
        () => reject(new BoundedCallError(bounds.idleCode, `no data for ${bounds.idleTimeoutMs} ms`)),
        bounds.idleTimeoutMs,
      );
    }
    onAbort = () => reject(abortReason(call.controller));
    call.controller.signal.addEventListener('abort', onAbort, { once: true });
  });
  stalled.catch(() => undefined);
  try {
    return await Promise.race([reader.read(), stalled]);
  } finally {
    if (timer !== undefined) clearTimeout(timer);
    if (onAbort) call.controller.signal.removeEventListener('abort', onAbort);
  }
}

/** Reads a whole body as text within the bounds. */
export async function readTextBounded(call: BoundedCall, bounds: BodyBounds): Promise<string> {
  const decoder = new TextDecoder();
  let text = '';
  await readBodyBounded(call, bounds, (bytes) => {
    text += decoder.decode(bytes, { stream: true });
  });
  return text + decoder.decode();
}

/**
 * Reads a body as lines within the bounds, handing each line (without its line end) to
 * `onLine`; reading stops when `onLine` answers false. The last unterminated line is handed
 * over too, with `unterminated` true: the body ended inside it.
 */
export async function readLinesBounded(
  call: BoundedCall,
  bounds: BodyBounds,
  onLine: (line: string, unterminated: boolean) => boolean | void,
): Promise<void> {
  const decoder = new TextDecoder();
  let pending = '';
  let stopped = false;
  const emit = (final: boolean) => {
    let start = 0;
    for (let end = pending.indexOf('\n'); end !== -1; end = pending.indexOf('\n', start)) {
      const line = pending.slice(start, end);
      start = end + 1;
      if (onLine(line.endsWith('\r') ? line.slice(0, -1) : line, false) === false) {
        stopped = true;
        return;
      }
    }
    pending = pending.slice(start);
    if (final && pending !== '' && onLine(pending, true) === false) stopped = true;
  };
  await readBodyBounded(call, bounds, (bytes) => {
    pending += decoder.decode(bytes, { stream: true });
    emit(false);
    return !stopped;
  });
  if (!stopped) {
    pending += decoder.decode();
    emit(true);
  }
}
