// The page's HTTP client of the cloud run service (the Runtime).
//
// One request per operation, with the signed-in user's bearer token asked afresh each time.
// Every answer is bounded in time and size and checked (against a protocol schema or an exact
// key set) before any caller sees it; every failure is one small CloudError record whose
// `retryable` flag drives the coordinator's retries. Nothing is retried here.
//
// Bounds hold until the whole body is read: the timer runs through the body, a declared length
// above the limit is refused before any byte is read, and the body is counted as it streams in.
// Redirects are never followed (the token must not reach another address): a redirect is just a
// status outside 200-299.
import { APPROVAL_RECEIPT_MEMBERS, checkApprovalReceipt, checkApprovalRequest } from './protocol/approvalChecks';
import { checkRuntimeMessage, type RuntimeFamily } from './protocol/validate';

export type CloudErrorCode =
  | 'unauthenticated'
  | 'forbidden'
  | 'not_found'
  | 'conflict'
  | 'server'
  | 'timeout'
  | 'offline'
  | 'invalid_response'
  | 'body_too_large';

export interface CloudError {
  readonly code: CloudErrorCode;
  readonly retryable: boolean;
  readonly errorReference: string;
}

const RETRYABLE: ReadonlySet<CloudErrorCode> = new Set(['conflict', 'server', 'timeout', 'offline']);

export function cloudError(code: CloudErrorCode): CloudError {
  return Object.freeze({ code, retryable: RETRYABLE.has(code), errorReference: `error:cloud:${code}` });
}

/** A CloudError is recognised by its text code and reference and its retry flag. */
export function isCloudError(value: unknown): value is CloudError {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.code === 'string' &&
    typeof record.errorReference === 'string' &&
    typeof record.retryable === 'boolean'
  );
}

export function statusError(status: number): CloudError {
  if (status === 401) return cloudError('unauthenticated');
  if (status === 403) return cloudError('forbidden');
  if (status === 404) return cloudError('not_found');
  if (status === 409) return cloudError('conflict');
  if (status >= 500) return cloudError('server');
  return cloudError('invalid_response');
}

export const DEFAULT_TIMEOUT_MS = 15_000;
export const DEFAULT_MAX_RESPONSE_BYTES = 10 * 1024 * 1024;
export const SEMANTIC_QUERY_MAX_CHARACTERS = 4096;
export const CLOUD_URL_MUST_BE_HTTPS = 'cloud_url_must_be_https';

export interface RuntimeProtocolClientOptions {
  /** The cloud service origin; any path is ignored, every request path is absolute. */
  baseUrl: string;
  fetch?: typeof fetch;
  timeoutMs?: number;
  maxResponseBytes?: number;
}

export interface CredentialProvider {
  credential(): Promise<string>;
}

type JsonObject = Record<string, unknown>;

export interface AdmissionLookup {
  found: boolean;
  runId?: string;
  state?: string;
  revision?: number;
}

export interface AcknowledgementReference {
  referenceId: string;
  kind: 'delivery_acknowledgement';
  digest: string;
}

const APPROVAL_ITEM_KEYS = [
  'approvalId',
  'tenantId',
  'matterReference',
  'runId',
  'stepId',
  'runRevision',
  'actionDigest',
  'inputRevisions',
  'artefactRevisions',
  'policyDigest',
  'expiresAt',
];
const APPROVAL_DECISION_KEYS = [
  'protocolVersion',
  'decisionRequestId',
  'approvalId',
  'runId',
  'stepId',
  'approver',
  'expiresAt',
  'decision',
  'policyDigest',
  'actionDigest',
  'inputRevisions',
  'artefactRevisions',
  'recordId',
  'outcome',
  'decidedAt',
];
const DIGEST = /^sha256:[0-9a-f]{64}$/;

// The value of a 204 answer, which has none.
const NO_CONTENT = Symbol('no content');
type Answer = unknown | typeof NO_CONTENT;

interface OutgoingBody {
  contentType: 'application/json' | 'application/octet-stream';
  data: string | Uint8Array;
}

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The answer is an object with every required key and no key outside the two lists. */
function hasExactKeys(
  value: unknown,
  required: readonly string[],
  optional: readonly string[] = [],
): value is JsonObject {
  if (!isObject(value)) return false;
  if (!required.every((key) => Object.prototype.hasOwnProperty.call(value, key))) return false;
  return Object.keys(value).every((key) => required.includes(key) || optional.includes(key));
}

function invalid(): never {
  throw cloudError('invalid_response');
}

// Rejects as soon as the signal aborts, whatever the awaited operation does.
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

function discardBody(response: Response): void {
  response.body?.cancel().catch(() => undefined);
}

function concat(chunks: Uint8Array[], total: number): Uint8Array {
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

// Reads the whole body under the size bound. A transport failure while reading is "offline":
// the connection broke, as when the request itself cannot be sent.
async function readBody(response: Response, signal: AbortSignal, maxBytes: number): Promise<Uint8Array> {
  const declared = response.headers.get('content-length');
  if (declared !== null && /^\s*\d+\s*$/.test(declared) && Number(declared) > maxBytes) {
    discardBody(response);
    throw cloudError('body_too_large');
  }
  if (!response.body) {
    const bytes = new Uint8Array(await untilAborted(response.arrayBuffer(), signal));
    if (bytes.byteLength > maxBytes) throw cloudError('body_too_large');
    return bytes;
  }
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      let step: ReadableStreamReadResult<Uint8Array>;
      try {
        step = await untilAborted(reader.read(), signal);
      } catch (error) {
        if (signal.aborted) throw error;
        throw cloudError('offline');
      }
      if (step.done) break;
      total += step.value.byteLength;
      if (total > maxBytes) throw cloudError('body_too_large');
      chunks.push(step.value);
    }
  } catch (error) {
    reader.cancel().catch(() => undefined);
    throw error;
  }
  return concat(chunks, total);
}

export class RuntimeProtocolClient {
  private readonly origin: string;
  private readonly fetchFunction: typeof fetch;
  private readonly timeoutMs: number;
  private readonly maxResponseBytes: number;
  private readonly credentials: CredentialProvider;

  constructor(options: RuntimeProtocolClientOptions, credentials: CredentialProvider) {
    let url: URL;
    try {
      url = new URL(options.baseUrl);
    } catch {
      throw new Error(CLOUD_URL_MUST_BE_HTTPS);
    }
    const loopback = url.hostname === '127.0.0.1' || url.hostname === 'localhost';
    if (!loopback && url.protocol !== 'https:') throw new Error(CLOUD_URL_MUST_BE_HTTPS);
    this.origin = url.origin;
    this.fetchFunction = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    this.maxResponseBytes = options.maxResponseBytes ?? DEFAULT_MAX_RESPONSE_BYTES;
    this.credentials = credentials;
  }

  // ---- transport ----

  private async exchange<T>(
    method: string,
    path: string,
    body: OutgoingBody | undefined,
    read: (response: Response, signal: AbortSignal) => Promise<T>,
  ): Promise<T> {
    const controller = new AbortController();
    const signal = controller.signal;
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort(new DOMException('The runtime request timed out.', 'TimeoutError'));
    }, this.timeoutMs);
    try {
      let response: Response;
      try {
        const token = await untilAborted(
          Promise.resolve().then(() => this.credentials.credential()),
          signal,
        );
        const headers: Record<string, string> = { authorization: `Bearer ${token}` };
        if (body) headers['content-type'] = body.contentType;
        response = await this.fetchFunction(new URL(path, this.origin).href, {
          method,
          headers,
          body: body ? (body.data as BodyInit) : undefined,
          redirect: 'manual',
          credentials: 'omit',
          signal,
        });
      } catch (error) {
        if (isCloudError(error)) throw error;
        throw cloudError(timedOut ? 'timeout' : 'offline');
      }
      if (response.status < 200 || response.status > 299) {
        discardBody(response);
        throw statusError(response.status);
      }
      try {
        return await read(response, signal);
      } catch (error) {
        if (timedOut) throw cloudError('timeout');
        if (isCloudError(error)) throw error;
        throw cloudError('invalid_response');
      }
    } finally {
      clearTimeout(timer);
    }
  }

  private readJson = async (response: Response, signal: AbortSignal): Promise<Answer> => {
    if (response.status === 204) {
      discardBody(response);
      return NO_CONTENT;
    }
    const bytes = await readBody(response, signal, this.maxResponseBytes);
    try {
      return JSON.parse(new TextDecoder().decode(bytes)) as unknown;
    } catch {
      return invalid();
    }
  };

  private async json<T>(
    method: string,
    path: string,
    body: unknown,
    accept: (answer: Answer) => T | Promise<T>,
  ): Promise<T> {
    const outgoing: OutgoingBody | undefined =
      body === undefined ? undefined : { contentType: 'application/json', data: JSON.stringify(body) };
    return this.exchange(method, path, outgoing, async (response, signal) =>
      accept(await this.readJson(response, signal)),
    );
  }

  private path(template: string, ...segments: string[]): string {
    let index = 0;
    return template.replace(/\{\w+\}/g, () => encodeURIComponent(segments[index++]));
  }

  // ---- answer checks ----

  private schema(family: RuntimeFamily, name: string) {
    return async (answer: Answer): Promise<JsonObject> => {
      if (answer === NO_CONTENT || !(await checkRuntimeMessage(family, name, answer))) invalid();
      return answer as JsonObject;
    };
  }

  private keys(required: readonly string[], optional: readonly string[] = []) {
    return (answer: Answer): JsonObject => {
      if (!hasExactKeys(answer, required, optional)) invalid();
      return answer as JsonObject;
    };
  }

  // ---- operations ----

  negotiate(request: unknown): Promise<JsonObject> {
    return this.json('POST', '/v1/negotiate', request, this.schema('milestone3', 'protocolNegotiationResult'));
  }

  async evaluateEgress(input: unknown): Promise<JsonObject> {
    if (!(await checkRuntimeMessage('milestone3', 'egressGateInput', input))) invalid();
    return this.json('POST', '/v1/egress-decisions', input, this.schema('milestone3', 'egressDecision'));
  }

  admit(request: unknown): Promise<JsonObject> {
    return this.json('POST', '/v1/admissions', request, this.keys(['runId', 'state', 'duplicate', 'resourceDecision']));
  }

  uploadInput(runId: string, bytes: Uint8Array): Promise<JsonObject> {
    const accept = this.keys(['runId', 'state', 'inputReference', 'inputHash', 'cloudRevision']);
    return this.exchange(
      'PUT',
      this.path('/v1/runs/{runId}/input', runId),
      { contentType: 'application/octet-stream', data: bytes },
      async (response, signal) => accept(await this.readJson(response, signal)),
    );
  }

  resumeStaging(runId: string): Promise<JsonObject> {
    return this.json(
      'POST',
      this.path('/v1/runs/{runId}/input/resume', runId),
      {},
      this.keys(['runId', 'state', 'uploadRequired', 'cloudRevision'], ['inputReference', 'inputHash']),
    );
  }

  progress(runId: string, cursor?: string | null): Promise<JsonObject> {
    let path = this.path('/v1/runs/{runId}/progress', runId);
    if (cursor !== undefined && cursor !== null) path += `?cursor=${encodeURIComponent(cursor)}`;
    return this.json('GET', path, undefined, this.schema('milestone3', 'progressPage'));
  }

  cancel(runId: string): Promise<JsonObject> {
    return this.json('POST', this.path('/v1/runs/{runId}/cancel', runId), {}, this.keys(['runId', 'state']));
  }

  pause(runId: string): Promise<JsonObject> {
    return this.json('POST', this.path('/v1/runs/{runId}/pause', runId), {}, this.keys(['runId', 'state']));
  }

  resume(runId: string): Promise<JsonObject> {
    return this.json('POST', this.path('/v1/runs/{runId}/resume', runId), {}, this.keys(['runId', 'state']));
  }

  reconcile(runId: string, expectedRevision?: number): Promise<JsonObject> {
    const body = expectedRevision === undefined ? {} : { expectedRevision };
    return this.json(
      'POST',
      this.path('/v1/runs/{runId}/reconcile', runId),
      body,
      this.schema('milestone3', 'runReconciliationDto'),
    );
  }

  reconcileAdmission(desktopRequestId: string): Promise<AdmissionLookup> {
    return this.json('GET', this.path('/v1/admissions/{desktopRequestId}', desktopRequestId), undefined, (answer) => {
      if (!hasExactKeys(answer, ['found'], ['runId', 'state', 'revision'])) return invalid();
      if (answer.found === false) return { found: false };
      const { runId, state, revision } = answer;
      if (
        answer.found === true &&
        typeof runId === 'string' &&
        typeof state === 'string' &&
        typeof revision === 'number' &&
        Number.isFinite(revision)
      ) {
        return { found: true, runId, state, revision };
      }
      return invalid();
    });
  }

  download(runId: string, resultId: string): Promise<Uint8Array> {
    return this.exchange(
      'GET',
      this.path('/v1/runs/{runId}/results/{resultId}', runId, resultId),
      undefined,
      (response, signal) => readBody(response, signal, this.maxResponseBytes),
    );
  }

  async acknowledge(runId: string, acknowledgement: AcknowledgementReference): Promise<void> {
    await this.json('POST', this.path('/v1/runs/{runId}/acknowledge', runId), acknowledgement, () => undefined);
  }

  issueMatterAuthorization(selection: unknown): Promise<JsonObject> {
    return this.json(
      'POST',
      '/v1/matter-authorizations',
      selection,
      this.schema('milestone7', 'matterAuthorizationReceipt'),
    );
  }

  issueDraftingAuthorization(selection: unknown): Promise<JsonObject> {
    return this.json(
      'POST',
      '/v1/drafting-authorizations',
      selection,
      this.schema('milestone8', 'draftingAuthorizationReceipt'),
    );
  }

  async requestControlledDraftApproval(request: unknown): Promise<JsonObject> {
    try {
      checkApprovalRequest(request);
    } catch {
      invalid();
    }
    return this.json('POST', '/v1/controlled-draft-approvals', request, async (answer) => {
      if (!hasExactKeys(answer, APPROVAL_RECEIPT_MEMBERS)) invalid();
      await checkApprovalReceipt(answer);
      return answer as JsonObject;
    });
  }

  listApprovals(): Promise<JsonObject[]> {
    return this.json('GET', '/v1/approvals', undefined, (answer) => {
      if (!Array.isArray(answer)) invalid();
      for (const item of answer as unknown[]) {
        if (
          !hasExactKeys(item, APPROVAL_ITEM_KEYS) ||
          !Number.isInteger(item.runRevision) ||
          typeof item.actionDigest !== 'string' ||
          !DIGEST.test(item.actionDigest) ||
          typeof item.expiresAt !== 'string' ||
          !Array.isArray(item.inputRevisions) ||
          !Array.isArray(item.artefactRevisions)
        ) {
          invalid();
        }
      }
      return answer as JsonObject[];
    });
  }

  decideApproval(approvalId: string, decision: unknown): Promise<JsonObject> {
    return this.json(
      'POST',
      this.path('/v1/approvals/{approvalId}/decision', approvalId),
      decision,
      this.keys(APPROVAL_DECISION_KEYS),
    );
  }

  async semanticSearch(runId: string, query: string, limit = 20): Promise<JsonObject[]> {
    // Refused before anything is sent; the query itself goes out untrimmed.
    if (
      typeof query !== 'string' ||
      query.trim() === '' ||
      [...query].length > SEMANTIC_QUERY_MAX_CHARACTERS ||
      !Number.isInteger(limit) ||
      limit < 1 ||
      limit > 100
    ) {
      invalid();
    }
    const path =
      this.path('/v1/runs/{runId}/matter-concepts', runId) +
      `?q=${encodeURIComponent(query)}&limit=${encodeURIComponent(String(limit))}`;
    return this.json('GET', path, undefined, (answer) => {
      if (!Array.isArray(answer) || !answer.every(isObject)) invalid();
      return answer as JsonObject[];
    });
  }
}
