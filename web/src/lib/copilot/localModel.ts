// The model server on this computer that the lawyer may choose for the Copilot: any server that
// speaks the OpenAI chat-completions protocol (llama.cpp's server, Ollama's /v1 endpoint). Its
// address, model name and choice are kept in this page's storage; an optional key goes to the
// system keychain like every provider key. Plain http is accepted only for this computer's own
// loopback addresses, so that nothing of a matter travels unencrypted over a network.

export const DEFAULT_LOCAL_MODEL_URL = 'http://127.0.0.1:8080/v1';
export const LOCAL_MODEL_URL_KEY = 'pelmiran_local_model_url';
export const LOCAL_MODEL_NAME_KEY = 'pelmiran_local_model_name';
export const COPILOT_PROVIDER_KEY = 'pelmiran_copilot_provider';
/** The keychain entry of the local server's optional key. */
export const LOCAL_MODEL_KEY_PROVIDER = 'local_model';

export const LOCAL_MODEL_NOTE = 'Runs on this computer: nothing leaves it';

/** Where the Copilot's answers come from: the maker's agent (with its fallbacks) or the local server. */
export type CopilotProvider = 'agent' | 'local_model';

export interface LocalModelSettings {
  provider: CopilotProvider;
  baseUrl: string;
  model: string;
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * Whether the address may be used for the local model: https anywhere, http only to this
 * computer's loopback address; never with a user name or password inside the address, a query
 * or a fragment.
 */
export function isAllowedLocalModelUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL((url ?? '').trim());
  } catch {
    return false;
  }
  if (parsed.username || parsed.password || parsed.search || parsed.hash) return false;
  if (parsed.protocol === 'https:') return parsed.hostname !== '';
  if (parsed.protocol === 'http:') return LOOPBACK_HOSTS.has(parsed.hostname.toLowerCase());
  return false;
}

/**
 * The chat-completions address under a base address. "localhost" is sent as 127.0.0.1: the
 * page's connection policy names the loopback address, not the name, and the name could be
 * resolved elsewhere.
 */
export function localChatCompletionsUrl(baseUrl: string): string {
  const parsed = new URL(baseUrl.trim());
  if (parsed.protocol === 'http:' && parsed.hostname.toLowerCase() === 'localhost') parsed.hostname = '127.0.0.1';
  const path = parsed.pathname.replace(/\/+$/, '');
  return `${parsed.origin}${path}/chat/completions`;
}

function storage(): Storage | undefined {
  try {
    return typeof window !== 'undefined' ? window.localStorage : undefined;
  } catch {
    return undefined;
  }
}

function read(store: Pick<Storage, 'getItem'> | undefined, key: string): string {
  try {
    return store?.getItem(key)?.trim() ?? '';
  } catch {
    return '';
  }
}

export function readLocalModelSettings(store: Pick<Storage, 'getItem'> | undefined = storage()): LocalModelSettings {
  return {
    provider: read(store, COPILOT_PROVIDER_KEY) === 'local_model' ? 'local_model' : 'agent',
    baseUrl: read(store, LOCAL_MODEL_URL_KEY) || DEFAULT_LOCAL_MODEL_URL,
    model: read(store, LOCAL_MODEL_NAME_KEY),
  };
}

/** Keeps the settings; an address the rule refuses is not kept. Answers whether all were kept. */
export function saveLocalModelSettings(
  settings: LocalModelSettings,
  store: Pick<Storage, 'setItem'> | undefined = storage(),
): boolean {
  if (!isAllowedLocalModelUrl(settings.baseUrl)) return false;
  try {
    store?.setItem(COPILOT_PROVIDER_KEY, settings.provider);
    store?.setItem(LOCAL_MODEL_URL_KEY, settings.baseUrl.trim());
    store?.setItem(LOCAL_MODEL_NAME_KEY, settings.model.trim());
    return true;
  } catch {
    return false;
  }
}

/** The problem with an address, in the lawyer's words; null when it may be used. */
export function localModelUrlProblem(url: string): string | null {
  return isAllowedLocalModelUrl(url)
    ? null
    : 'Use an https address, or http only on this computer (127.0.0.1, localhost or [::1]), such as http://127.0.0.1:8080/v1.';
}
