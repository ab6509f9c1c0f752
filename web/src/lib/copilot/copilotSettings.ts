// Build settings of the Copilot's outside services, read in one place. Each service address is
// an origin fixed when the page is built; an empty or unusable one means this build has no such
// service, and the Copilot never calls it. There are deliberately no key settings: provider keys
// are the user's own, kept in the system keychain.
//
// They are build settings (config/build-settings.json), which also add each configured origin
// to the content security policy's connect-src, so the page and the policy agree.

import {
  AI_AGENT_ENDPOINT,
  GEMINI_API_ORIGIN,
  NVIDIA_EMBED_MODEL,
  NVIDIA_NIM_API_ORIGIN,
  PINECONE_HOST,
} from '../buildSettings';

export interface CopilotSettings {
  /** Hosted NVIDIA NIM origin: embeddings and chat completions. */
  nimOrigin: string;
  /** Hosted Google Gemini origin: streamed generation. */
  geminiOrigin: string;
  /** Origin of the Pinecone index host that statute retrieval queries. */
  pineconeHost: string;
  /** Embedding model for statute retrieval. */
  embedModel: string;
  /**
   * The legal-query agent's endpoint. When it is set, the maker's cloud also relays NIM calls;
   * without it only the hosted NIM origin is used.
   */
  agentEndpoint: string;
}

export const DEFAULT_EMBED_MODEL = 'nvidia/nv-embed-v1';

/** Raw setting values by their build-setting names. */
export type SettingValues = Partial<Record<string, string>>;

function pageSettings(): SettingValues {
  return {
    NVIDIA_NIM_API_ORIGIN,
    GEMINI_API_ORIGIN,
    PINECONE_HOST,
    NVIDIA_EMBED_MODEL,
    VEYRUN_AI_AGENT_ENDPOINT: AI_AGENT_ENDPOINT,
  };
}

function text(values: SettingValues, name: string): string {
  const value = values[name];
  return typeof value === 'string' ? value.trim() : '';
}

/** The origin of an http(s) address, or "" when the text is empty or not such an address. */
export function normalizeOrigin(value: string): string {
  const trimmed = value.trim();
  if (trimmed === '') return '';
  try {
    const url = new URL(trimmed);
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return '';
    return url.origin;
  } catch {
    return '';
  }
}

/** The endpoint without trailing "/", or "" when it is not an http(s) address. */
function normalizeEndpoint(value: string): string {
  if (normalizeOrigin(value) === '') return '';
  return value.trim().replace(/\/+$/, '');
}

export function readCopilotSettings(values: SettingValues = pageSettings()): CopilotSettings {
  return {
    nimOrigin: normalizeOrigin(text(values, 'NVIDIA_NIM_API_ORIGIN')),
    geminiOrigin: normalizeOrigin(text(values, 'GEMINI_API_ORIGIN')),
    pineconeHost: normalizeOrigin(text(values, 'PINECONE_HOST')),
    embedModel: text(values, 'NVIDIA_EMBED_MODEL') || DEFAULT_EMBED_MODEL,
    agentEndpoint: normalizeEndpoint(text(values, 'VEYRUN_AI_AGENT_ENDPOINT')),
  };
}

/** The settings this page was built with. */
export const COPILOT_SETTINGS: Readonly<CopilotSettings> = Object.freeze(readCopilotSettings());

export type CopilotRoute = 'agent' | 'providers';

/**
 * The one outside route a turn takes, chosen before anything leaves the machine: the maker's
 * legal-query agent when this build has one and the user is signed in; otherwise only the
 * providers the user connected with a key of their own. A turn that went to the agent is never
 * re-sent to any other service.
 */
export function chooseCopilotRoute(settings: CopilotSettings, signedIn: boolean): CopilotRoute {
  return settings.agentEndpoint !== '' && signedIn ? 'agent' : 'providers';
}
