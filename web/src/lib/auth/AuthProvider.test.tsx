import { act, render } from '@testing-library/react';
import type { SupabaseClient } from '@supabase/supabase-js';

import { installHost, removeHost } from '../../test/host';
import { AuthProvider, useAuth, type AuthState } from './AuthProvider';
import { PENDING_SIGN_IN_KEY, markSignInPending } from './handoff';

type Listener = (event: string, session: unknown) => void;

const SESSION = { access_token: 'a', refresh_token: 'r', user: { id: 'u1' } };

function fakeClient(getSession: () => Promise<unknown> = () => new Promise(() => undefined)) {
  const listeners = new Set<Listener>();
  const auth = {
    onAuthStateChange: vi.fn((listener: Listener) => {
      listeners.add(listener);
      return { data: { subscription: { unsubscribe: () => listeners.delete(listener) } } };
    }),
    getSession: vi.fn(getSession),
    setSession: vi.fn(async (tokens: { access_token: string; refresh_token: string }) => ({
      data: { session: { ...SESSION, ...tokens } },
      error: null,
    })),
    signOut: vi.fn(async () => ({ error: null })),
  };
  return {
    client: { auth } as unknown as SupabaseClient,
    auth,
    change: (session: unknown, event = 'SIGNED_IN') => listeners.forEach((l) => l(event, session)),
  };
}

function mount(client: SupabaseClient) {
  const seen: { current: AuthState | null } = { current: null };
  function Probe() {
    seen.current = useAuth();
    return null;
  }
  const view = render(
    <AuthProvider client={client}>
      <Probe />
    </AuthProvider>,
  );
  return { seen, ...view };
}

const CODE = 'A'.repeat(43);
const code = (i: number) => `${String(i).padStart(2, '0')}${'x'.repeat(41)}`;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  removeHost();
  localStorage.clear();
});

describe('restoring the session', () => {
  it('shows the sign-in state after 4,000 ms of a silent host', async () => {
    const { seen } = mount(fakeClient().client);
    await act(() => vi.advanceTimersByTimeAsync(3999));
    expect(seen.current?.status).toBe('loading');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(seen.current?.status).toBe('unauthenticated');
  });

  it('a late stored-session answer loses to a change that came first', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const fake = fakeClient(() => new Promise((resolve) => (answer = resolve)));
    const { seen } = mount(fake.client);
    act(() => fake.change(SESSION));
    expect(seen.current?.status).toBe('authenticated');
    await act(async () => answer({ data: { session: null }, error: null }));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(seen.current?.status).toBe('authenticated');
  });

  it('a late initial event of the client loses to tokens installed before it', async () => {
    const fake = fakeClient();
    const { seen } = mount(fake.client);
    act(() => fake.change(SESSION, 'SIGNED_IN'));
    act(() => fake.change(null, 'INITIAL_SESSION'));
    expect(seen.current?.status).toBe('authenticated');
  });

  it.each([
    ['a stored session', async () => ({ data: { session: SESSION }, error: null }), 'authenticated'],
    ['a client error', async () => ({ data: { session: null }, error: { message: 'bad' } }), 'unauthenticated'],
    ['a rejected request', () => Promise.reject(new Error('host gone')), 'unauthenticated'],
  ])('%s decides the status', async (_name, getSession, expected) => {
    const { seen } = mount(fakeClient(getSession).client);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.current?.status).toBe(expected);
  });
});

describe('tokens and codes from outside', () => {
  function desktop() {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ accessToken: 'at', refreshToken: 'rt' })));
    vi.stubGlobal('fetch', fetchMock);
    const host = installHost();
    const fake = fakeClient(async () => ({ data: { session: null }, error: null }));
    const view = mount(fake.client);
    return { host, fake, fetchMock, ...view };
  }

  it.each([
    ['/auth with 43 characters', `veyrun-workstation://auth?code=${CODE}`, 1],
    ['/callback', `veyrun-workstation://callback?code=${CODE}`, 1],
    ['42 characters', `veyrun-workstation://auth?code=${CODE.slice(1)}`, 0],
    ['44 characters', `veyrun-workstation://auth?code=${CODE}A`, 0],
    ['another path', `veyrun-workstation://login?code=${CODE}`, 0],
    ['another scheme', `https://auth?code=${CODE}`, 0],
    ['a character outside the set', `veyrun-workstation://auth?code=${'A'.repeat(42)}.`, 0],
  ])('a deep link to %s is exchanged %i time(s)', async (_name, address, times) => {
    const { host, fetchMock } = desktop();
    markSignInPending();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => host.emit('deep-link://new-url', [address]));
    expect(fetchMock).toHaveBeenCalledTimes(times);
  });

  it('exchanges a repeated code in flight once and ignores the eleventh code of the run', async () => {
    const { host, fetchMock, fake, seen } = desktop();
    markSignInPending();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () =>
      host.emit('deep-link://new-url', [
        `veyrun-workstation://auth?code=${CODE}`,
        `veyrun-workstation://auth?code=${CODE}`,
      ]),
    );
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fake.auth.setSession).toHaveBeenCalledWith({ access_token: 'at', refresh_token: 'rt' });
    expect(seen.current?.status).toBe('authenticated');
    for (let i = 1; i <= 10; i += 1) {
      markSignInPending();
      await act(async () => host.emit('deep-link://new-url', [`veyrun-workstation://auth?code=${code(i)}`]));
    }
    expect(fetchMock).toHaveBeenCalledTimes(10);
    expect(console.warn).toHaveBeenCalledWith('Too many handoff exchange attempts, ignoring.');
  });

  it('drops codes and loopback tokens unless this workstation started a browser sign-in', async () => {
    const { host, fetchMock, fake } = desktop();
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => {
      host.emit('deep-link://new-url', [`veyrun-workstation://auth?code=${CODE}`]);
      host.emit('auth-session', { access_token: 'x', refresh_token: 'y' });
    });
    expect(fetchMock).not.toHaveBeenCalled();
    expect(fake.auth.setSession).not.toHaveBeenCalled();
    // A sign-in started more than 300 s ago no longer counts either.
    markSignInPending(Date.now() - 300_001);
    await act(async () => host.emit('auth-session', { access_token: 'x', refresh_token: 'y' }));
    expect(fake.auth.setSession).not.toHaveBeenCalled();
    expect(localStorage.getItem(PENDING_SIGN_IN_KEY)).toBeNull();

    markSignInPending();
    await act(async () => host.emit('auth-session', { access_token: 'x', refresh_token: 'y' }));
    expect(fake.auth.setSession).toHaveBeenCalledWith({ access_token: 'x', refresh_token: 'y' });
    expect(localStorage.getItem(PENDING_SIGN_IN_KEY)).toBeNull();
  });

  it('local mode is stored, and installing tokens or signing out clears it', async () => {
    const { seen } = desktop();
    await act(() => vi.advanceTimersByTimeAsync(0));
    markSignInPending();
    act(() => seen.current!.enterLocalMode());
    expect(localStorage.getItem('pelmiran_local_mode')).toBe('true');
    expect(localStorage.getItem(PENDING_SIGN_IN_KEY)).toBeNull();
    expect(seen.current!.localMode).toBe(true);
    await act(() => seen.current!.applyTokens('a', 'r'));
    expect(seen.current!.localMode).toBe(false);
    expect(localStorage.getItem('pelmiran_local_mode')).toBeNull();
    await act(() => seen.current!.signOut());
    expect(seen.current!.status).toBe('unauthenticated');
  });
});

describe('exchangeHandoffCode', () => {
  it.each([
    ['a text error', 400, { error: 'Code expired' }, 'Code expired'],
    ['an error that is not a text', 400, { error: { code: 1 } }, 'The workstation handoff could not be exchanged.'],
    ['a success without a refresh token', 200, { accessToken: 'a' }, 'The workstation handoff could not be exchanged.'],
    ['an unreadable body', 502, 'not json', 'The workstation handoff could not be exchanged.'],
  ])('%s', async (_name, status, body, message) => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })),
    );
    const { seen } = mount(fakeClient().client);
    await expect(seen.current!.exchangeHandoffCode(CODE)).rejects.toThrow(message);
  });

  it('refuses an empty code and posts the code as JSON to the exchange address', async () => {
    const fetchMock = vi.fn(
      async () => new Response(JSON.stringify({ accessToken: 'a', refreshToken: 'r', user: 'u' })),
    );
    vi.stubGlobal('fetch', fetchMock);
    const { seen } = mount(fakeClient().client);
    await expect(seen.current!.exchangeHandoffCode('')).rejects.toThrow('No handoff code provided.');
    await expect(act(() => seen.current!.exchangeHandoffCode(CODE))).resolves.toMatchObject({ user: 'u' });
    expect(fetchMock).toHaveBeenCalledWith('https://cloud.pelmiran.app/api/workstation/handoff/exchange', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code: CODE }),
    });
  });
});

it('useAuth outside the provider throws', () => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  function Orphan() {
    useAuth();
    return null;
  }
  expect(() => render(<Orphan />)).toThrow('useAuth must be used within AuthProvider.');
});
