// Settings fixed when the page is built. They come from config/build-settings.json through the
// native build (CMake cache variables of the same names), which also writes the content security
// policy and the host's configuration from them, so all of them agree. Adding a setting: its
// entry there with "page": true, and one line here.

const SETTINGS: Record<string, string> =
  typeof __PELMIRAN_BUILD_SETTINGS__ === 'object' && __PELMIRAN_BUILD_SETTINGS__ !== null
    ? __PELMIRAN_BUILD_SETTINGS__
    : {};

function setting(name: string): string {
  const value = SETTINGS[name];
  return typeof value === 'string' ? value.trim() : '';
}

/** An origin-like setting without its trailing "/". */
function origin(name: string): string {
  return setting(name).replace(/\/+$/, '');
}

/** The https origin of the maker's cloud service, without a trailing "/". */
export const CLOUD_SERVICE_ORIGIN = origin('PELMIRAN_CLOUD_ORIGIN');
/** The hosted sign-in project's address. */
export const AUTH_PROJECT_URL = origin('PELMIRAN_AUTH_URL');
/** The hosted sign-in project's public anonymous key. */
export const AUTH_ANON_KEY = setting('PELMIRAN_AUTH_ANON_KEY');

/** The maker's legal-query agent endpoint; empty when this build has none. */
export const AI_AGENT_ENDPOINT = setting('VEYRUN_AI_AGENT_ENDPOINT');
/** Origin of the hosted NVIDIA NIM API; empty when this build has none. */
export const NVIDIA_NIM_API_ORIGIN = origin('NVIDIA_NIM_API_ORIGIN');
/** Origin of the hosted Google Gemini API; empty when this build has none. */
export const GEMINI_API_ORIGIN = origin('GEMINI_API_ORIGIN');
/** Origin of the Pinecone index host of statute retrieval; empty when this build has none. */
export const PINECONE_HOST = origin('PINECONE_HOST');
/** Embedding model of statute retrieval. */
export const NVIDIA_EMBED_MODEL = setting('NVIDIA_EMBED_MODEL');

/** The messaging service's share address (its query key "text" carries the message); empty: none. */
export const MESSAGING_SHARE_URL = setting('MESSAGING_SHARE_URL');

/** True only in the end-to-end page build (pelmiran-e2e), which carries the test door. */
export const E2E_BUILD: boolean = __PELMIRAN_E2E_BUILD__ === true;

/** The page's AI settings: trust lists, policy, provider class, corpus and drafting configuration. */
export type AiSettingName =
  | 'MATTER_INTELLIGENCE_RECEIPT_KEYS'
  | 'CONTROLLED_DRAFTING_RECEIPT_KEYS'
  | 'RUNTIME_ORG_POLICY_DIGEST'
  | 'RUNTIME_PROVIDER_CLASS'
  | 'COPILOT_CORPUS_MANIFEST_ID'
  | 'CONTROLLED_DRAFTING_CONFIGURATION';

export const AI_SETTING_NAMES: readonly AiSettingName[] = Object.freeze([
  'MATTER_INTELLIGENCE_RECEIPT_KEYS',
  'CONTROLLED_DRAFTING_RECEIPT_KEYS',
  'RUNTIME_ORG_POLICY_DIGEST',
  'RUNTIME_PROVIDER_CLASS',
  'COPILOT_CORPUS_MANIFEST_ID',
  'CONTROLLED_DRAFTING_CONFIGURATION',
]);

declare global {
  interface Window {
    /** pelmiran-e2e --runtime-settings FILE: a frozen object of texts, set at document start. */
    __PELMIRAN_RUNTIME_SETTINGS__?: Readonly<Record<string, unknown>>;
  }
}

/**
 * An AI setting's text. The end-to-end page build takes the value pelmiran-e2e was started with
 * (--runtime-settings) in place of the built-in one, so keys a test makes at run time are
 * trusted without being built in; every other build has only its built-in value.
 */
export function aiSetting(name: AiSettingName): string {
  if (__PELMIRAN_E2E_BUILD__ && typeof window !== 'undefined') {
    const given = window.__PELMIRAN_RUNTIME_SETTINGS__;
    if (given && Object.prototype.hasOwnProperty.call(given, name)) {
      const value = given[name];
      if (typeof value === 'string') return value.trim();
    }
  }
  return setting(name);
}
