import { installHost, removeHost } from '../../test/host';
import { AUTH_STORAGE_KEY, createHostStorageAdapter, createHostedAuthClient } from './client';

afterEach(() => {
  removeHost();
  localStorage.clear();
});

describe('host storage adapter', () => {
  it('moves a session left in browser storage into the host store once', async () => {
    let stored: string | null = null;
    const host = installHost((command, args) => {
      if (command === 'secure_auth_get') return stored;
      if (command === 'secure_auth_set') stored = args.value as string;
      if (command === 'secure_auth_remove') stored = null;
      return null;
    });
    localStorage.setItem(AUTH_STORAGE_KEY, '{"old":true}');
    const adapter = createHostStorageAdapter();
    expect(await adapter.getItem(AUTH_STORAGE_KEY)).toBe('{"old":true}');
    expect(stored).toBe('{"old":true}');
    expect(localStorage.getItem(AUTH_STORAGE_KEY)).toBeNull();
    expect(await adapter.getItem(AUTH_STORAGE_KEY)).toBe('{"old":true}');
    expect(host.invoke.mock.calls.filter(([c]) => c === 'secure_auth_set')).toHaveLength(1);

    await adapter.setItem(AUTH_STORAGE_KEY, 'next');
    expect(stored).toBe('next');
    localStorage.setItem(AUTH_STORAGE_KEY, 'stale');
    await adapter.removeItem(AUTH_STORAGE_KEY);
    expect(stored).toBeNull();
    expect(localStorage.getItem(AUTH_STORAGE_KEY)).toBeNull();
    expect(await adapter.getItem(AUTH_STORAGE_KEY)).toBeNull();
  });

  it('rejects when the host fails', async () => {
    installHost(() => Promise.reject({ version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'locked' } }));
    await expect(createHostStorageAdapter().getItem(AUTH_STORAGE_KEY)).rejects.toMatchObject({
      code: 'NATIVE_COMMAND_FAILED',
    });
  });
});

describe('hosted sign-in client', () => {
  it('keeps its session in the host store inside the desktop host', async () => {
    const stored = { value: null as string | null };
    installHost((command, args) => {
      if (command === 'secure_auth_get') return stored.value;
      if (command === 'secure_auth_set') stored.value = args.value as string;
      return null;
    });
    const client = createHostedAuthClient();
    const { data } = await client.auth.getSession();
    expect(data.session).toBeNull();
    expect(localStorage.length).toBe(0);
  });
});
