// HTTP through the desktop host, loaded only when a desktop fetch is made.
// One call carries the whole request; bodies travel as base64 text.

import { hostPluginInvoke } from './transport';

interface HostHttpAnswer {
  status: number;
  statusText?: string;
  headers?: Array<[string, string]>;
  body?: string | null;
}

const NULL_BODY_STATUSES = new Set([204, 205, 304]);

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function bodyBytes(body: unknown): Promise<Uint8Array | null> {
  if (body === undefined || body === null) return null;
  if (typeof body === 'string') return new TextEncoder().encode(body);
  if (body instanceof URLSearchParams) return new TextEncoder().encode(body.toString());
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (typeof Blob !== 'undefined' && body instanceof Blob) {
    return new Uint8Array(await body.arrayBuffer());
  }
  // Streams and form data are left to the page's own fetch.
  throw new Error('Request body is not supported by the host HTTP service');
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

export async function hostFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const isRequest = typeof Request !== 'undefined' && input instanceof Request;
  const url = isRequest ? (input as Request).url : String(input);
  const method = (init.method ?? (isRequest ? (input as Request).method : 'GET')).toUpperCase();
  const headers = new Headers(isRequest ? (input as Request).headers : undefined);
  new Headers(init.headers).forEach((value, name) => headers.set(name, value));
  let bytes: Uint8Array | null;
  if (init.body !== undefined) {
    bytes = await bodyBytes(init.body);
    if (init.body instanceof URLSearchParams && !headers.has('content-type')) {
      headers.set('content-type', 'application/x-www-form-urlencoded;charset=UTF-8');
    }
  } else if (isRequest && (input as Request).body !== null) {
    bytes = new Uint8Array(await (input as Request).clone().arrayBuffer());
  } else {
    bytes = null;
  }
  const signal = init.signal ?? (isRequest ? (input as Request).signal : undefined);
  if (signal?.aborted) throw abortError(signal);

  const call = hostPluginInvoke('http', 'fetch', {
    options: {
      url,
      method,
      headers: Array.from(headers.entries()),
      body: bytes === null ? null : bytesToBase64(bytes),
    },
  }) as Promise<HostHttpAnswer>;
  const answer = signal
    ? await new Promise<HostHttpAnswer>((resolve, reject) => {
        const onAbort = () => reject(abortError(signal));
        signal.addEventListener('abort', onAbort, { once: true });
        call.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
      })
    : await call;

  if (!answer || typeof answer.status !== 'number') {
    throw new Error('The host HTTP service answered without a status');
  }
  const responseBody = NULL_BODY_STATUSES.has(answer.status) || !answer.body ? null : base64ToBytes(answer.body);
  return new Response(responseBody as BodyInit | null, {
    status: answer.status,
    statusText: answer.statusText ?? '',
    headers: answer.headers ?? [],
  });
}
