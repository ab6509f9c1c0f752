// The user's own AI provider keys: recognising the chat command that sets one, and reading and
// storing them through the system keychain. A key is never kept anywhere else — not in browser
// storage, a stored turn, a log line, an error text or a URL.

import { readProviderKey, storeProviderKey } from '../desktopBridge';
import type { CopilotSettings } from './copilotSettings';

export type ProviderId = 'gemini' | 'nim' | 'pinecone';

export const PROVIDERS: readonly ProviderId[] = ['gemini', 'nim', 'pinecone'];

export const PROVIDER_NAMES: Readonly<Record<ProviderId, string>> = {
  gemini: 'Google Gemini',
  nim: 'NVIDIA NIM',
  pinecone: 'Pinecone',
};

/** The published form of each provider's keys, and the words that name the provider. */
interface KeyForm {
  provider: ProviderId;
  words: string;
  prefix: string;
}

const KEY_FORMS: readonly KeyForm[] = [
  { provider: 'gemini', words: String.raw`gemini|google|ai\s+studio`, prefix: 'AIza' },
  { provider: 'nim', words: 'nvidia|nim', prefix: 'nvapi-' },
  { provider: 'pinecone', words: 'pinecone', prefix: 'pcsk_' },
];

// Over the whole trimmed text: an optional verb, an optional provider word, "key", an optional
// ":" or "=", and the key. No two neighbouring parts can take the same blanks, so a long run
// of spaces is read once.
const KEY_COMMANDS = KEY_FORMS.map((form) => ({
  provider: form.provider,
  re: new RegExp(
    String.raw`^(?:(?:set|save|use)\s*)?(?:(?:${form.words})\s*)?key\s*(?:[:=]\s*)?(${form.prefix}[A-Za-z0-9_-]+)$`,
    'i',
  ),
}));

export const MASKED_KEY = '********';

export interface ProviderKeyCommand {
  provider: ProviderId;
  key: string;
  /** The command as typed, with the key replaced by asterisks: the only form ever stored. */
  maskedText: string;
}

/** Recognises "set gemini key AIza…" and its variants; null for anything else. */
export function parseProviderKeyCommand(text: string): ProviderKeyCommand | null {
  const trimmed = (text ?? '').trim();
  for (const command of KEY_COMMANDS) {
    const match = command.re.exec(trimmed);
    if (match) {
      const key = match[1];
      const at = trimmed.length - key.length;
      return { provider: command.provider, key, maskedText: trimmed.slice(0, at) + MASKED_KEY };
    }
  }
  return null;
}

/** What the keychain accepts: 1 to 512 printable ASCII characters without white space. */
export function isAcceptableProviderKey(key: string): boolean {
  return /^[\x21-\x7e]{1,512}$/.test(key);
}

/** The key form shown in help texts ("set gemini key AIza…"). */
export const KEY_COMMAND_EXAMPLES: Readonly<Record<ProviderId, string>> = {
  gemini: 'set gemini key AIza…',
  nim: 'set nvidia key nvapi-…',
  pinecone: 'set pinecone key pcsk_…',
};

/** True when this build has the provider's service address. */
export function isProviderConfigured(settings: CopilotSettings, provider: ProviderId): boolean {
  switch (provider) {
    case 'gemini':
      return settings.geminiOrigin !== '';
    case 'nim':
      return settings.nimOrigin !== '';
    case 'pinecone':
      return settings.pineconeHost !== '';
  }
}

export function configuredProviders(settings: CopilotSettings): ProviderId[] {
  return PROVIDERS.filter((provider) => isProviderConfigured(settings, provider));
}

// ---------------------------------------------------------------------------
// The keychain, behind the host.

/** The bridge's wrapper result. */
export interface KeyStoreResult<T> {
  ok: boolean;
  data?: T;
  error?: string;
}

/**
 * Stores and reads provider keys in the system keychain through the host: by default the
 * bridge's `storeProviderKey` and `readProviderKey` wrappers.
 */
export interface ProviderKeyStore {
  storeProviderKey(provider: ProviderId, key: string): Promise<KeyStoreResult<null>>;
  readProviderKey(provider: ProviderId): Promise<KeyStoreResult<string | null>>;
}

// The bridge's wrappers unless a test installs its own store.
let defaultKeyStore: ProviderKeyStore = { storeProviderKey, readProviderKey };

export function getProviderKeyStore(): ProviderKeyStore {
  return defaultKeyStore;
}

/** Installs the keychain the page uses (the bridge's wrappers, or a test double). */
export function setProviderKeyStore(store: ProviderKeyStore): void {
  defaultKeyStore = store;
}

export type ProviderKeys = Partial<Record<ProviderId, string>>;

/**
 * Reads the keys of the given providers. A key is trimmed and an empty one counts as absent; a
 * keychain failure counts as no key and is logged without the key.
 */
export async function readProviderKeys(
  store: ProviderKeyStore,
  providers: readonly ProviderId[],
): Promise<ProviderKeys> {
  const keys: ProviderKeys = {};
  await Promise.all(
    providers.map(async (provider) => {
      try {
        const result = await store.readProviderKey(provider);
        if (!result.ok) {
          console.warn(`[Copilot] ${PROVIDER_NAMES[provider]} key could not be read:`, result.error ?? 'unknown error');
          return;
        }
        const key = typeof result.data === 'string' ? result.data.trim() : '';
        if (key !== '') keys[provider] = key;
      } catch {
        console.warn(`[Copilot] ${PROVIDER_NAMES[provider]} key could not be read.`);
      }
    }),
  );
  return keys;
}

/** Replaces every occurrence of the given secrets in a text by asterisks. */
export function redactSecrets(text: string, secrets: readonly (string | undefined)[]): string {
  let result = text;
  for (const secret of secrets) {
    if (secret && secret.length >= 4) result = result.split(secret).join(MASKED_KEY);
  }
  return result;
}
