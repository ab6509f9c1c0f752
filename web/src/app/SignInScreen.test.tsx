import { act, fireEvent, render, screen } from '@testing-library/react';

import { installHost, removeHost } from '../test/host';
import { PENDING_SIGN_IN_KEY } from '../lib/auth/handoff';
import { SignInScreen } from './SignInScreen';

const auth = {
  status: 'unauthenticated' as string,
  applyTokens: vi.fn(async () => undefined),
  exchangeHandoffCode: vi.fn(async () => ({})),
};
vi.mock('../lib/auth/AuthProvider', () => ({ useAuth: () => auth }));

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function pollAnswers(...answers: unknown[]) {
  const fetchMock = vi.fn(async () => new Response(JSON.stringify(answers.length > 1 ? answers.shift() : answers[0])));
  vi.stubGlobal('fetch', fetchMock);
  return fetchMock;
}

beforeEach(() => {
  vi.useFakeTimers();
  auth.status = 'unauthenticated';
  auth.applyTokens.mockClear();
  auth.exchangeHandoffCode.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  removeHost();
  localStorage.clear();
});

describe('SignInScreen', () => {
  it('shows the initial card with the cloud host and the offline choice', () => {
    const offline = vi.fn();
    render(<SignInScreen onContinueOffline={offline} />);
    expect(screen.getByRole('heading', { name: 'Welcome to Pelmiran' })).toBeTruthy();
    expect(screen.getByText('Sign in securely through your browser to access your workspace.')).toBeTruthy();
    expect(screen.getByText('cloud.pelmiran.app').tagName).toBe('STRONG');
    expect(screen.getByText('Move from case file to finished argument.')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Terms' }).getAttribute('href')).toBe('https://cloud.pelmiran.app/terms');
    expect(screen.getByRole('link', { name: 'Privacy Policy' }).getAttribute('href')).toBe(
      'https://cloud.pelmiran.app/privacy',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Open local workspace offline' }));
    expect(offline).toHaveBeenCalledTimes(1);
  });

  it('disables both choices while the status is loading, and has no offline choice without a handler', () => {
    auth.status = 'loading';
    const { unmount } = render(<SignInScreen onContinueOffline={() => undefined} />);
    expect((screen.getByRole('button', { name: 'Sign in with your browser' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    expect((screen.getByRole('button', { name: 'Open local workspace offline' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    unmount();
    render(<SignInScreen />);
    expect(screen.queryByRole('button', { name: 'Open local workspace offline' })).toBeNull();
  });

  it('opens the browser with a 43-character session id and polls every 1,200 ms until both tokens come', async () => {
    const host = installHost();
    const fetchMock = pollAnswers(
      { status: 'pending' },
      { status: 'authenticated', accessToken: 'a' },
      { status: 'authenticated', accessToken: 'a', refreshToken: 'r' },
    );
    render(<SignInScreen onContinueOffline={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with your browser' }));
    await advance(0);
    const [command, args] = host.invoke.mock.calls[0];
    expect(command).toBe('plugin:shell|open');
    const url = new URL((args as { options: { url: string } }).options.url);
    expect(`${url.origin}${url.pathname}`).toBe('https://cloud.pelmiran.app/workstation-login');
    const sessionId = url.searchParams.get('session_id')!;
    expect(sessionId).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(localStorage.getItem(PENDING_SIGN_IN_KEY)).not.toBeNull();
    expect(screen.getByRole('heading', { name: 'Complete sign-in in your browser' })).toBeTruthy();
    expect(screen.getByRole('status', { name: 'Waiting for authentication' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Open local workspace offline' })).toBeNull();

    await advance(1199);
    expect(fetchMock).not.toHaveBeenCalled();
    await advance(1);
    expect(fetchMock).toHaveBeenCalledWith('https://cloud.pelmiran.app/api/workstation/handoff/poll', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ sessionId }),
    });
    await advance(1200);
    expect(auth.applyTokens).not.toHaveBeenCalled();
    await advance(1200);
    expect(auth.applyTokens).toHaveBeenCalledWith('a', 'r');
    await advance(6000);
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });

  it('times out after 300 s, and a failed poll does not stop polling', async () => {
    installHost();
    const fetchMock = vi.fn(async () => {
      throw new TypeError('offline');
    });
    vi.stubGlobal('fetch', fetchMock);
    render(<SignInScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with your browser' }));
    await advance(299_999);
    expect(fetchMock.mock.calls.length).toBeGreaterThan(200);
    expect(screen.getByRole('heading', { name: 'Complete sign-in in your browser' })).toBeTruthy();
    await advance(1);
    expect(screen.getByRole('heading', { name: "Let's try that again" })).toBeTruthy();
    expect(screen.getByText('The previous sign-in attempt did not complete. Click below to try again.')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('The sign-in timed out. Please try again.');
    expect(localStorage.getItem(PENDING_SIGN_IN_KEY)).toBeNull();
    const calls = fetchMock.mock.calls.length;
    await advance(5000);
    expect(fetchMock.mock.calls.length).toBe(calls);
  });

  it('an unopenable browser shows its error and does not poll', async () => {
    installHost((command) => (command === 'plugin:shell|open' ? Promise.reject('no handler') : null));
    const fetchMock = pollAnswers({});
    render(<SignInScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with your browser' }));
    await advance(5000);
    expect(screen.getByRole('alert').textContent).toBe('Could not open your browser. Please try again.');
    expect(fetchMock).not.toHaveBeenCalled();
    expect(localStorage.getItem(PENDING_SIGN_IN_KEY)).toBeNull();
  });

  it('pastes a code, shows a failed exchange and goes back on cancel', async () => {
    installHost();
    pollAnswers({});
    auth.exchangeHandoffCode.mockRejectedValueOnce(new Error('Code expired')).mockRejectedValueOnce({});
    render(<SignInScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in with your browser' }));
    await advance(0);
    const connect = screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Paste sign-in code here'), { target: { value: '  code-1  ' } });
    expect((screen.getByPlaceholderText('Paste sign-in code here') as HTMLInputElement).value).toBe('code-1');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await advance(0);
    expect(auth.exchangeHandoffCode).toHaveBeenCalledWith('code-1');
    expect(screen.getByRole('alert').textContent).toBe('Code expired');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await advance(0);
    expect(screen.getByRole('alert').textContent).toBe('Failed to exchange sign-in code.');

    fireEvent.click(screen.getByRole('button', { name: 'Cancel and go back' }));
    expect(screen.getByRole('heading', { name: 'Welcome to Pelmiran' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(localStorage.getItem(PENDING_SIGN_IN_KEY)).toBeNull();
  });
});
