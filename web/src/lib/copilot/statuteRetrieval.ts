// Statute retrieval for the Copilot: embed the question with NVIDIA's embedding model, query
// the Pinecone index of Indian statutes, keep the close matches and describe them twice — as a
// block of authorities for the model prompt and as a grounding table above the answer.
//
// Retrieval never fails its caller: every problem is logged with its code and yields no
// authorities. Only the question's first 2,000 characters reach the embedding service, and only
// the vector, namespace and topK reach the index.

import { desktopFetch } from '../desktopBridge';
import { MiB, isAbortError, readTextBounded, startBoundedCall, type FetchLike } from './boundedHttp';
import { COPILOT_SETTINGS, type CopilotSettings } from './copilotSettings';
import { getProviderKeyStore, readProviderKeys, redactSecrets, type ProviderKeyStore } from './providerKeys';

export const NAMESPACE_EN = 'statutes-en';
export const NAMESPACE_HI = 'statutes-hi';
export const INDEX_NAME = 'veyrun-legal';
export const DEFAULT_TOP_K = 5;
export const DEFAULT_MIN_SCORE = 0.38;
export const DEFAULT_RETRIEVAL_TIMEOUT_MS = 15_000;
export const EMBED_QUERY_MAX_CHARS = 2_000;
export const PROMPT_TEXT_MAX_CHARS = 3_000;
export const RELAY_EMBEDDINGS_PATH = '/nvidia-nim/v1/embeddings';
export const HOSTED_EMBEDDINGS_PATH = '/v1/embeddings';
export const PINECONE_API_VERSION = '2025-01';
/** Largest JSON answer read from the embedding or index service. */
export const MAX_JSON_ANSWER_BYTES = 4 * MiB;
/** Longest piece of an outside answer quoted in a log line. */
const MAX_DETAIL_CHARS = 1_000;

export interface KnownAct {
  slug: string;
  name: string;
  year: number;
  current: boolean;
}

/** Acts recognised by the start of a record's base identifier. */
export const KNOWN_ACTS: readonly KnownAct[] = [
  { slug: 'bnss-2023', name: 'Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)', year: 2023, current: true },
  { slug: 'bns-2023', name: 'Bharatiya Nyaya Sanhita, 2023 (BNS)', year: 2023, current: true },
  { slug: 'bsa-2023', name: 'Bharatiya Sakshya Adhiniyam, 2023 (BSA)', year: 2023, current: true },
  { slug: 'constitution_of_india', name: 'Constitution of India', year: 1950, current: true },
  { slug: 'crpc-1973', name: 'Code of Criminal Procedure, 1973 (CrPC)', year: 1973, current: false },
  { slug: 'ipc-1860', name: 'Indian Penal Code, 1860 (IPC)', year: 1860, current: false },
  { slug: 'iea-1872', name: 'Indian Evidence Act, 1872 (IEA)', year: 1872, current: false },
];

const CONSTITUTION_SLUG = 'constitution_of_india';

export type Metadata = Record<string, unknown>;

export interface IndexMatch {
  id: string;
  score?: number;
  metadata?: Metadata;
}

export interface RetrievedAuthority {
  id: string;
  score: number;
  namespace: string;
  actName: string;
  actSlug: string;
  actYear: number | string | null;
  sectionLabel: string;
  sectionNumber: string;
  title: string;
  text: string;
  recordType: string;
  isCurrent: boolean;
  predecessor: string | null;
  metadata: Metadata;
}

export interface RetrieverOptions {
  /** Vector-index key; else the user's stored Pinecone key. */
  pineconeKey?: string;
  /** Index host origin; else the build setting. */
  pineconeHost?: string;
  /** Embedding key; else the user's stored NIM key. */
  nvidiaKey?: string;
  embedModel?: string;
  /** Hosted NIM origin for embeddings; else the build setting. */
  nimOrigin?: string;
  /** Try the cloud's relay path first; else only when the build has an agent endpoint. */
  useRelay?: boolean;
  fetchImpl?: FetchLike;
  minScore?: number;
  timeoutMs?: number;
  /** Where stored keys are read from; else the page's keychain. */
  keyStore?: ProviderKeyStore;
  settings?: CopilotSettings;
}

export interface RetrieveOptions {
  namespace?: string;
  topK?: number;
  filter?: Record<string, unknown>;
  signal?: AbortSignal;
}

/** A retrieval failure; `message` begins with one of the five codes. */
export class RetrievalError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RetrievalError';
  }
}

export function isHindiQuery(text: string): boolean {
  return /[\u0900-\u097F]/.test(text);
}

function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function boolOf(value: unknown): boolean | undefined {
  if (typeof value === 'boolean') return value;
  if (value === 'true') return true;
  if (value === 'false') return false;
  return undefined;
}

function detail(text: string, secrets: readonly (string | undefined)[]): string {
  const redacted = redactSecrets(text, secrets);
  return redacted.length > MAX_DETAIL_CHARS ? `${redacted.slice(0, MAX_DETAIL_CHARS)}…` : redacted;
}

/** Describes one index match with the known-acts table and the record's metadata. */
export function describeMatch(match: IndexMatch, namespace: string): RetrievedAuthority {
  const metadata: Metadata = match.metadata && typeof match.metadata === 'object' ? match.metadata : {};
  const id = textOf(match.id);
  const baseId = textOf(metadata.parent_id) || id;
  const lowerBase = baseId.toLowerCase();
  const known = KNOWN_ACTS.find((act) => lowerBase.startsWith(act.slug));
  const actSlug = known ? known.slug : textOf(metadata.act_slug);
  const act = known ?? {
    name: textOf(metadata.act_name) || actSlug.toUpperCase(),
    year: metadata.act_year ?? null,
    current: true,
  };

  const fromMetadata = textOf(metadata.section_number);
  const sectionPart = /-sec-([A-Za-z0-9]+)/i.exec(baseId);
  const articlePart = /-art-([A-Za-z0-9]+)/i.exec(baseId);
  let number = fromMetadata;
  let markedArticle = false;
  if (!number && sectionPart) number = sectionPart[1].toUpperCase();
  if (!number && articlePart) {
    number = articlePart[1].toUpperCase();
    markedArticle = true;
  }
  const isArticle = markedArticle || actSlug === CONSTITUTION_SLUG;
  const sectionLabel = number ? `${isArticle ? 'Article' : 'Section'} ${number}` : '';

  const year = metadata.act_year ?? act.year;
  return {
    id,
    score: typeof match.score === 'number' && Number.isFinite(match.score) ? match.score : 0,
    namespace,
    actName: textOf(metadata.act_name) || act.name,
    actSlug,
    actYear: typeof year === 'number' || typeof year === 'string' ? year : null,
    sectionLabel,
    sectionNumber: number || fromMetadata,
    title:
      textOf(metadata.title) ||
      textOf(metadata.title_hi) ||
      (isArticle ? 'Constitutional Mandate' : 'Statutory Provision'),
    text: textOf(metadata.text) || textOf(metadata.search_text) || textOf(metadata.content) || textOf(metadata.body),
    recordType: textOf(metadata.record_type) || (id.includes('chunk') ? 'child' : 'parent'),
    isCurrent: boolOf(metadata.is_current) ?? act.current,
    predecessor: textOf(metadata.predecessor) || null,
    metadata,
  };
}

function actLabel(authority: RetrievedAuthority): string {
  return authority.actName || authority.actSlug.toUpperCase() || 'Indian Statute';
}

/** The block of verified authorities placed before the evidence in a model prompt. */
export function formatAuthoritiesForPrompt(authorities: readonly RetrievedAuthority[]): string {
  if (authorities.length === 0) return '';
  const lines = [
    '--- VERIFIED STATUTORY AUTHORITIES (PINECONE RAG) ---',
    'The following official legal provisions were dynamically retrieved from the verified Indian Legal Corpus and must strictly ground your legal reasoning, citations, statutory interpretation, and court pleading grounds:',
  ];
  authorities.forEach((authority, index) => {
    const provision =
      authority.sectionLabel || (authority.sectionNumber ? `Section ${authority.sectionNumber}` : 'General Provision');
    const title = authority.title ? `: ${authority.title}` : '';
    const relevance = authority.score ? ` (Relevance: ${Math.round(authority.score * 100)}%)` : '';
    lines.push('', `### [Authority ${index + 1}: ${actLabel(authority)} — ${provision}${title}]${relevance}`);
    const category = textOf(authority.metadata.act_category);
    const chapter = textOf(authority.metadata.chapter);
    lines.push(
      `- **Record Identifier**: \`${authority.id}\`${category ? ` | Category: ${category}` : ''}${chapter ? ` | ${chapter}` : ''}`,
    );
    if (authority.predecessor) lines.push(`- **Predecessor Mapping**: ${authority.predecessor}`);
    lines.push(
      authority.isCurrent
        ? '- **Enforcement Status**: CURRENT LAW (Enforced 2024–Present)'
        : '- **Enforcement Status**: HISTORICAL/PREDECESSOR LAW',
    );
    const text = authority.text.trim();
    if (text) lines.push('- **Statutory Text**:', '```', text.slice(0, PROMPT_TEXT_MAX_CHARS), '```');
  });
  lines.push(
    '',
    'MANDATORY INSTRUCTION: Cite these exact statutory sections and integrate their verified wording in your analysis, grounds, or draft. Do NOT invent or substitute alternate section numbers.',
    '--- END OF VERIFIED STATUTORY AUTHORITIES ---',
  );
  return lines.join('\n');
}

/** A table cell from outside text: it can neither add columns nor rows. */
function cell(text: string): string {
  return text.replace(/\r\n|[\r\n]/g, ' ').replace(/\|/g, '\\|');
}

/** The collapsible grounding summary shown above a model's answer. */
export function formatGroundingAccordion(authorities: readonly RetrievedAuthority[]): string {
  if (authorities.length === 0) return '';
  const count = authorities.length;
  const namespace = authorities[0].namespace || NAMESPACE_EN;
  const lines = [
    '<details className="cp-grounding-details">',
    `<summary>📚 **Statutory Database Grounding (Pinecone RAG • ${count} verified ${count > 1 ? 'provisions' : 'provision'})**</summary>`,
    '',
    `> **Pinecone Index**: \`${INDEX_NAME}\` | **Namespace**: \`${cell(namespace)}\` | **Vector Similarity**: \`nv-embed-v1 (4096-dim)\``,
    '',
    '| Act / Sanhita | Provision | Subject Matter | Relevance Score |',
    '| :--- | :--- | :--- | :--- |',
  ];
  for (const authority of authorities) {
    const provision =
      authority.sectionLabel || (authority.sectionNumber ? `Section ${authority.sectionNumber}` : authority.id);
    const subject = authority.title || (authority.isCurrent ? 'Current Enforced Provision' : 'Predecessor Provision');
    const relevance = authority.score ? `${(authority.score * 100).toFixed(1)}%` : 'Direct Citation';
    const cells = [`**${cell(actLabel(authority))}**`, `\`${cell(provision)}\``, cell(subject), `\`${relevance}\``];
    lines.push(`| ${cells.join(' | ')} |`);
  }
  lines.push('', '</details>');
  return lines.join('\n');
}

interface JsonAnswer {
  status: number;
  ok: boolean;
  text: string;
}

export class PineconeLegalRetriever {
  private readonly options: RetrieverOptions;

  constructor(options: RetrieverOptions = {}) {
    this.options = options;
  }

  private get settings(): CopilotSettings {
    return this.options.settings ?? COPILOT_SETTINGS;
  }

  private get fetchImpl(): FetchLike {
    return this.options.fetchImpl ?? desktopFetch;
  }

  private get timeoutMs(): number {
    return this.options.timeoutMs ?? DEFAULT_RETRIEVAL_TIMEOUT_MS;
  }

  /** The authorities for a question, in the index's order; [] on any problem. */
  async retrieve(query: string, options: RetrieveOptions = {}): Promise<RetrievedAuthority[]> {
    const secrets: string[] = [];
    try {
      return await this.lookUp(query, options, secrets);
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      console.warn('[PineconeLegalRetriever] Retrieval degraded gracefully:', detail(message, secrets));
      return [];
    }
  }

  /**
   * The authorities for a question, failing with a RetrievalError (its message a code and a
   * detail with every key taken out) where `retrieve` would answer none: for a caller that must
   * tell "nothing matched" from "the index could not be asked". An abort fails as the abort.
   */
  async search(query: string, options: RetrieveOptions = {}): Promise<RetrievedAuthority[]> {
    const secrets: string[] = [];
    try {
      return await this.lookUp(query, options, secrets);
    } catch (error) {
      if (isAbortError(error)) throw error;
      const message = error instanceof Error ? error.message : String(error);
      throw new RetrievalError(detail(message, secrets));
    }
  }

  private async lookUp(query: string, options: RetrieveOptions, secrets: string[]): Promise<RetrievedAuthority[]> {
    const question = (query ?? '').trim();
    if (question === '') return [];
    const namespace = options.namespace || (isHindiQuery(question) ? NAMESPACE_HI : NAMESPACE_EN);
    const topK = options.topK ?? DEFAULT_TOP_K;
    const keys = await this.keys();
    secrets.push(keys.nvidiaKey ?? '', keys.pineconeKey ?? '');
    // Everything both calls need is checked first, so that the question never goes to the
    // embedding service when the index cannot be asked.
    const nimOrigin = this.options.nimOrigin ?? this.settings.nimOrigin;
    const host = this.options.pineconeHost ?? this.settings.pineconeHost;
    if (!keys.nvidiaKey) throw new RetrievalError('missing_nvidia_api_key');
    if (!keys.pineconeKey) throw new RetrievalError('missing_pinecone_api_key');
    if (!nimOrigin) {
      throw new RetrievalError('nvidia_embed_error_network: NVIDIA NIM is not configured in this build');
    }
    if (!host) throw new RetrievalError('pinecone_query_error_network: Pinecone is not configured in this build');
    const vector = await this.embed(question, nimOrigin, keys.nvidiaKey, secrets, options.signal);
    const matches = await this.query(vector, host, namespace, topK, options, keys.pineconeKey, secrets);
    const minScore = this.options.minScore ?? DEFAULT_MIN_SCORE;
    return matches
      .filter((match) => (typeof match.score === 'number' ? match.score : 0) >= minScore)
      .map((match) => describeMatch(match, namespace));
  }

  private async keys(): Promise<{ nvidiaKey?: string; pineconeKey?: string }> {
    let { nvidiaKey, pineconeKey } = this.options;
    if (nvidiaKey === undefined || pineconeKey === undefined) {
      const stored = await readProviderKeys(this.options.keyStore ?? getProviderKeyStore(), [
        ...(nvidiaKey === undefined ? (['nim'] as const) : []),
        ...(pineconeKey === undefined ? (['pinecone'] as const) : []),
      ]);
      nvidiaKey ??= stored.nim;
      pineconeKey ??= stored.pinecone;
    }
    return { nvidiaKey: nvidiaKey?.trim() || undefined, pineconeKey: pineconeKey?.trim() || undefined };
  }

  private async postJson(
    url: string,
    headers: Record<string, string>,
    body: unknown,
    signal: AbortSignal | undefined,
  ): Promise<JsonAnswer> {
    const call = await startBoundedCall(
      this.fetchImpl,
      url,
      { method: 'POST', headers, body: JSON.stringify(body) },
      { timeoutMs: this.timeoutMs, timeoutCode: 'timeout', signal, coverBody: true },
    );
    const text = await readTextBounded(call, {
      maxBytes: MAX_JSON_ANSWER_BYTES,
      sizeCode: 'answer_too_large',
      idleCode: 'timeout',
    });
    return { status: call.response.status, ok: call.response.ok, text };
  }

  private async embed(
    question: string,
    nimOrigin: string,
    key: string,
    secrets: readonly string[],
    signal: AbortSignal | undefined,
  ): Promise<number[]> {
    const useRelay = this.options.useRelay ?? this.settings.agentEndpoint !== '';
    const targets = [...(useRelay ? [RELAY_EMBEDDINGS_PATH] : []), `${nimOrigin}${HOSTED_EMBEDDINGS_PATH}`];
    const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` };
    const body = {
      model: this.options.embedModel ?? this.settings.embedModel,
      input: [question.slice(0, EMBED_QUERY_MAX_CHARS)],
      input_type: 'query',
      encoding_format: 'float',
      truncate: 'END',
    };
    let failure = '';
    for (const target of targets) {
      let answer: JsonAnswer;
      try {
        answer = await this.postJson(target, headers, body, signal);
      } catch (error) {
        if (isAbortError(error)) throw error;
        failure = `network: ${error instanceof Error ? error.message : String(error)}`;
        continue;
      }
      if (!answer.ok) {
        failure = `${answer.status}: ${answer.text}`;
        continue;
      }
      let parsed: unknown;
      try {
        parsed = JSON.parse(answer.text);
      } catch {
        throw new RetrievalError('invalid_embedding_response_structure');
      }
      const embedding = (parsed as { data?: Array<{ embedding?: unknown }> })?.data?.[0]?.embedding;
      if (!Array.isArray(embedding) || !embedding.every((value) => typeof value === 'number')) {
        throw new RetrievalError('invalid_embedding_response_structure');
      }
      return embedding as number[];
    }
    throw new RetrievalError(`nvidia_embed_error_${detail(failure, secrets)}`);
  }

  private async query(
    vector: number[],
    host: string,
    namespace: string,
    topK: number,
    options: RetrieveOptions,
    key: string,
    secrets: readonly string[],
  ): Promise<IndexMatch[]> {
    const body: Record<string, unknown> = { vector, topK, includeMetadata: true, namespace };
    if (options.filter && Object.keys(options.filter).length > 0) body.filter = options.filter;
    let answer: JsonAnswer;
    try {
      answer = await this.postJson(
        `${host.replace(/\/+$/, '')}/query`,
        { 'Content-Type': 'application/json', 'Api-Key': key, 'X-Pinecone-API-Version': PINECONE_API_VERSION },
        body,
        options.signal,
      );
    } catch (error) {
      if (isAbortError(error)) throw error;
      const message = error instanceof Error ? error.message : String(error);
      throw new RetrievalError(`pinecone_query_error_network: ${detail(message, secrets)}`);
    }
    if (!answer.ok) {
      throw new RetrievalError(`pinecone_query_error_${answer.status}: ${detail(answer.text, secrets)}`);
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(answer.text);
    } catch {
      throw new RetrievalError(`pinecone_query_error_${answer.status}: the answer is not JSON`);
    }
    const matches = (parsed as { matches?: unknown })?.matches;
    return Array.isArray(matches) ? matches.filter((m): m is IndexMatch => typeof m === 'object' && m !== null) : [];
  }
}

let shared: PineconeLegalRetriever | undefined;

/** The page's one retriever, created on first use. */
export function getLegalRetriever(): PineconeLegalRetriever {
  shared ??= new PineconeLegalRetriever();
  return shared;
}
