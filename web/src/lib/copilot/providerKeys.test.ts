import { chooseCopilotRoute, readCopilotSettings, type CopilotSettings } from './copilotSettings';
import {
  configuredProviders,
  isAcceptableProviderKey,
  parseProviderKeyCommand,
  readProviderKeys,
  redactSecrets,
  type ProviderKeyStore,
} from './providerKeys';

describe('parseProviderKeyCommand', () => {
  it.each([
    ['set gemini key AIzaSyA-1_b', 'gemini', 'AIzaSyA-1_b', 'set gemini key ********'],
    ['  Save Google key: AIzaXYZ  ', 'gemini', 'AIzaXYZ', 'Save Google key: ********'],
    ['use ai studio key=AIza123', 'gemini', 'AIza123', 'use ai studio key=********'],
    ['set key AIzaOnlyTheForm', 'gemini', 'AIzaOnlyTheForm', 'set key ********'],
    ['key AIzaBare', 'gemini', 'AIzaBare', 'key ********'],
    ['SET NVIDIA KEY NVAPI-ABC_1', 'nim', 'NVAPI-ABC_1', 'SET NVIDIA KEY ********'],
    ['set nim key nvapi-x', 'nim', 'nvapi-x', 'set nim key ********'],
    ['set key nvapi-nameless', 'nim', 'nvapi-nameless', 'set key ********'],
    ['setkey:nvapi-tight', 'nim', 'nvapi-tight', 'setkey:********'],
    ['set pinecone key pcsk_abc-1', 'pinecone', 'pcsk_abc-1', 'set pinecone key ********'],
    ['set key pcsk_nameless', 'pinecone', 'pcsk_nameless', 'set key ********'],
  ])('%j', (text, provider, key, maskedText) => {
    expect(parseProviderKeyCommand(text)).toEqual({ provider, key, maskedText });
  });

  it.each([
    ['a provider word that does not fit the key', 'set gemini key nvapi-abc'],
    ['more words after the key', 'set key AIzaABC please'],
    ['a prefix without a key', 'set gemini key AIza'],
    ['a key with a space', 'set gemini key AIza abc'],
    ['a question mentioning keys', 'how do I set my gemini key?'],
    ['no "key" word', 'set gemini AIzaABC'],
    ['a long run of spaces', `set${' '.repeat(20_000)}x`],
  ])('null for %s', (_name, text) => {
    expect(parseProviderKeyCommand(text)).toBeNull();
  });
});

it('accepts keys of 1 to 512 printable characters without white space', () => {
  expect(isAcceptableProviderKey('a'.repeat(512))).toBe(true);
  expect(isAcceptableProviderKey('a'.repeat(513))).toBe(false);
  expect(isAcceptableProviderKey('')).toBe(false);
  expect(isAcceptableProviderKey('ab cd')).toBe(false);
  expect(isAcceptableProviderKey('abé')).toBe(false);
});

describe('readProviderKeys', () => {
  it('trims keys, treats empty ones and failures as absent, and logs no key', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const store: ProviderKeyStore = {
      storeProviderKey: vi.fn(),
      readProviderKey: vi.fn(async (provider) => {
        if (provider === 'gemini') return { ok: true, data: '  AIzaTrim  ' };
        if (provider === 'nim') return { ok: true, data: '   ' };
        throw new Error('secret service gone');
      }),
    };
    expect(await readProviderKeys(store, ['gemini', 'nim', 'pinecone'])).toEqual({ gemini: 'AIzaTrim' });
    expect(JSON.stringify(warn.mock.calls)).not.toContain('AIza');
    warn.mockRestore();
  });
});

it('redacts every occurrence of a secret', () => {
  expect(redactSecrets('key nvapi-abc rejected: nvapi-abc', ['nvapi-abc', undefined, ''])).toBe(
    'key ******** rejected: ********',
  );
});

describe('settings', () => {
  it('reads origins, drops paths and anything that is not an http(s) address', () => {
    const settings = readCopilotSettings({
      NVIDIA_NIM_API_ORIGIN: ' https://integrate.api.nvidia.com/v1/ ',
      GEMINI_API_ORIGIN: 'javascript:alert(1)',
      PINECONE_HOST: 'http://127.0.0.1:47800',
      VEYRUN_AI_AGENT_ENDPOINT: 'http://127.0.0.1:47800/api/legal-query/',
      GEMINI_API_KEY: 'AIzaIgnored',
    });
    expect(settings).toEqual({
      nimOrigin: 'https://integrate.api.nvidia.com',
      geminiOrigin: '',
      pineconeHost: 'http://127.0.0.1:47800',
      embedModel: 'nvidia/nv-embed-v1',
      agentEndpoint: 'http://127.0.0.1:47800/api/legal-query',
    });
    expect(configuredProviders(settings)).toEqual(['nim', 'pinecone']);
  });

  it('has no provider configured in a default build, and no key setting', () => {
    expect(readCopilotSettings()).toEqual({
      nimOrigin: '',
      geminiOrigin: '',
      pineconeHost: '',
      embedModel: 'nvidia/nv-embed-v1',
      agentEndpoint: '',
    });
    // The public anon key and the receipt trust lists (public keys) are the only "KEY" settings.
    expect(
      Object.keys(__PELMIRAN_BUILD_SETTINGS__).filter(
        (name) => /KEY/.test(name) && !/ANON_KEY$|_RECEIPT_KEYS$/.test(name),
      ),
    ).toEqual([]);
  });

  it.each([
    ['agent and signed in', 'https://cloud.test/api/legal-query', true, 'agent'],
    ['agent, signed out', 'https://cloud.test/api/legal-query', false, 'providers'],
    ['no agent', '', true, 'providers'],
  ])('route with %s', (_name, agentEndpoint, signedIn, route) => {
    const settings = { ...readCopilotSettings({}), agentEndpoint } as CopilotSettings;
    expect(chooseCopilotRoute(settings, signedIn)).toBe(route);
  });
});
