import { act, render, screen } from '@testing-library/react';
import { useEffect } from 'react';

import { installHost, removeHost } from '../test/host';
import { AppGate, UPDATE_CHECKED_KEY } from './AppGate';

const auth = { status: 'loading', localMode: false, enterLocalMode: vi.fn() };
vi.mock('../lib/auth/AuthProvider', () => ({ useAuth: () => auth }));
vi.mock('./SignInScreen', () => ({
  SignInScreen: ({ onContinueOffline }: { onContinueOffline: () => void }) => (
    <button onClick={onContinueOffline}>sign-in screen</button>
  ),
}));
const mounts = { workstation: 0 };
function Workstation() {
  useEffect(() => {
    mounts.workstation += 1;
  }, []);
  return <p>workstation</p>;
}
vi.mock('../components/workstation/WorkstationEntry', () => ({ default: Workstation }));
vi.mock('../components/workstation/matter/WorkspaceProvider', () => ({
  WorkspaceProvider: ({ children }: { children: React.ReactNode }) => <>{children}</>,
}));

afterEach(() => {
  removeHost();
  mounts.workstation = 0;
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

  it('in local mode opens the workstation before the session is read, and keeps it when it is', async () => {
    auth.localMode = true;
    const { rerender } = render(<AppGate />);
    expect(await screen.findByText('workstation')).toBeTruthy();
    expect(screen.queryByText('Opening Workspace')).toBeNull();
    auth.status = 'authenticated';
    rerender(<AppGate />);
    expect(screen.getByText('workstation')).toBeTruthy();
    expect(mounts.workstation).toBe(1);
  });

  it('shows the workstation while the update check runs, and its end remounts nothing', async () => {
    let answer: (value: unknown) => void = () => undefined;
    installHost((command) =>
      command === 'plugin:updater|check' ? new Promise((resolve) => (answer = resolve)) : null,
    );
    auth.status = 'unauthenticated';
    auth.localMode = true;
    render(<AppGate />);
    expect(await screen.findByText('workstation')).toBeTruthy();
    expect(sessionStorage.getItem(UPDATE_CHECKED_KEY)).toBeNull();
    await act(async () => answer({ available: false }));
    expect(sessionStorage.getItem(UPDATE_CHECKED_KEY)).toBe('true');
    expect(screen.getByText('workstation')).toBeTruthy();
    expect(mounts.workstation).toBe(1);
  });
});
