import { act, render, screen } from '@testing-library/react';

import { AppGate, UPDATE_CHECKED_KEY } from './AppGate';

const auth = { status: 'loading', localMode: false, enterLocalMode: vi.fn() };
vi.mock('../lib/auth/AuthProvider', () => ({ useAuth: () => auth }));
vi.mock('./SignInScreen', () => ({
  SignInScreen: ({ onContinueOffline }: { onContinueOffline: () => void }) => (
    <button onClick={onContinueOffline}>sign-in screen</button>
  ),
}));
vi.mock('../components/workstation/WorkstationEntry', () => ({ default: () => <p>workstation</p> }));

afterEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  auth.status = 'loading';
  auth.localMode = false;
});

describe('AppGate', () => {
  it('passes the splash once per run, then follows the sign-in state', async () => {
    localStorage.setItem('veyrun_theme', 'dark');
    const { rerender } = render(<AppGate />);
    expect(document.documentElement.dataset.theme).toBe('dark');
    // Outside the desktop host the splash completes at once.
    await act(async () => undefined);
    expect(sessionStorage.getItem(UPDATE_CHECKED_KEY)).toBe('true');
    expect(screen.getByText('Opening Workspace')).toBeTruthy();

    auth.status = 'unauthenticated';
    rerender(<AppGate />);
    screen.getByText('sign-in screen').click();
    expect(auth.enterLocalMode).toHaveBeenCalledTimes(1);

    auth.localMode = true;
    rerender(<AppGate />);
    expect(await screen.findByText('workstation')).toBeTruthy();
  });

  it('a second opening in the same run skips the splash', () => {
    sessionStorage.setItem(UPDATE_CHECKED_KEY, 'true');
    auth.status = 'authenticated';
    render(<AppGate />);
    expect(screen.queryByRole('button', { name: 'Skip Check & Launch' })).toBeNull();
  });
});
