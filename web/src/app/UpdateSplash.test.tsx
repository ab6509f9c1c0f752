import { act, fireEvent, render, screen } from '@testing-library/react';

import { installHost, removeHost } from '../test/host';
import { UPDATER_PROGRESS_EVENT, resetUpdaterState } from '../lib/updater';
import { UpdateSplash } from './UpdateSplash';

type Host = ReturnType<typeof installHost>;

function status() {
  return screen.getByRole('status').textContent;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function never() {
  return new Promise(() => undefined);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  resetUpdaterState();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeHost();
});

describe('UpdateSplash', () => {
  it('completes at once outside the desktop host', async () => {
    const onComplete = vi.fn();
    render(<UpdateSplash onComplete={onComplete} />);
    await advance(0);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no update', () => ({ available: false }), 0],
    ['a failed check (offline)', () => Promise.reject('network down'), 0],
    ['a check that never answers', never, 3500],
  ])('%s: the screens behind show from the start and the check completes', async (_name, check, completesAt) => {
    installHost((command) => (command === 'plugin:updater|check' ? check() : null));
    const onComplete = vi.fn();
    render(
      <UpdateSplash onComplete={onComplete}>
        <p>sign-in screen</p>
      </UpdateSplash>,
    );
    expect(screen.getByText('sign-in screen')).toBeTruthy();
    expect(screen.queryByRole('progressbar')).toBeNull();
    if (completesAt > 0) {
      await advance(completesAt - 1);
      expect(onComplete).not.toHaveBeenCalled();
    }
    await advance(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(screen.getByText('sign-in screen')).toBeTruthy();
  });

  it('asks nothing when the run was checked already', async () => {
    const host = installHost(() => ({ available: true, version: '1.3.0' }));
    const onComplete = vi.fn();
    render(
      <UpdateSplash check={false} onComplete={onComplete}>
        <p>workstation</p>
      </UpdateSplash>,
    );
    await advance(5000);
    expect(host.invoke).not.toHaveBeenCalled();
    expect(onComplete).not.toHaveBeenCalled();
    expect(screen.getByText('workstation')).toBeTruthy();
  });

  function updateHost(install: (host: Host) => Promise<unknown>, restart: () => unknown = () => null) {
    const holder: { host?: Host } = {};
    holder.host = installHost((command) => {
      if (command === 'plugin:updater|check') return { available: true, version: '1.3.0', body: 'Fixes' };
      if (command === 'plugin:updater|download_and_install') return install(holder.host!);
      if (command === 'plugin:process|restart') return restart();
      return null;
    });
    return holder.host;
  }

  it('downloads with progress, installs and restarts', async () => {
    let release: () => void = () => undefined;
    const host = updateHost(
      () =>
        new Promise((resolve) => {
          release = () => resolve(null);
        }),
    );
    const onComplete = vi.fn();
    render(
      <UpdateSplash onComplete={onComplete}>
        <p>sign-in screen</p>
      </UpdateSplash>,
    );
    await advance(0);
    // A newer release takes the screen.
    expect(screen.queryByText('sign-in screen')).toBeNull();
    expect(status()).toBe('Downloading update (0%)');
    const emit = (payload: unknown) => act(() => host.emit(UPDATER_PROGRESS_EVENT, payload));
    emit({ event: 'Started', data: { contentLength: 1000 } });
    emit({ event: 'Progress', data: { chunkLength: 257 } });
    expect(status()).toBe('Downloading update (25%)');
    emit({ event: 'Progress', data: { chunkLength: 743 } });
    expect(status()).toBe('Downloading update (99%)');
    emit({ event: 'Finished' });
    expect(status()).toBe('Installing update...');
    await act(async () => release());
    await advance(0);
    expect(host.invoke).toHaveBeenCalledWith('plugin:process|restart', {});
    await advance(10_000);
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('keeps the last figure when the download gives no total', async () => {
    const host = updateHost(() => never());
    render(<UpdateSplash onComplete={() => undefined} />);
    await advance(0);
    act(() => host.emit(UPDATER_PROGRESS_EVENT, { event: 'Started', data: {} }));
    act(() => host.emit(UPDATER_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 5000 } }));
    expect(status()).toBe('Downloading update (0%)');
    act(() => host.emit(UPDATER_PROGRESS_EVENT, { event: 'Finished' }));
    expect(status()).toBe('Installing update...');
  });

  it('a refused install shows the failure and completes after 2 s', async () => {
    updateHost(() => Promise.reject('Update signature does not verify'));
    const onComplete = vi.fn();
    render(<UpdateSplash onComplete={onComplete} />);
    await advance(0);
    expect(status()).toBe('Update failed. Starting workstation...');
    expect(screen.getByText('Update signature does not verify')).toBeTruthy();
    await advance(1999);
    expect(onComplete).not.toHaveBeenCalled();
    await advance(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('a failed restart stays at "installing" and the skip button still leads on', async () => {
    updateHost(
      async () => null,
      () => Promise.reject('Unable to restart'),
    );
    const onComplete = vi.fn();
    render(<UpdateSplash onComplete={onComplete} />);
    await advance(0);
    await advance(5000);
    expect(status()).toBe('Installing update...');
    expect(onComplete).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('[Updater] Relaunch failed:', 'Unable to restart');
    fireEvent.click(screen.getByRole('button', { name: 'Skip Check & Launch' }));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('skip completes at once while downloading, brings back the screens behind, and nothing follows', async () => {
    const host = updateHost(() => never());
    const onComplete = vi.fn();
    render(
      <UpdateSplash onComplete={onComplete}>
        <p>sign-in screen</p>
      </UpdateSplash>,
    );
    await advance(100);
    fireEvent.click(screen.getByRole('button', { name: 'Skip Check & Launch' }));
    expect(screen.getByText('sign-in screen')).toBeTruthy();
    await advance(10_000);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(host.invoke).not.toHaveBeenCalledWith('plugin:process|restart', {});
  });

  it('stops every later step when it leaves the screen', async () => {
    installHost(() => never());
    const onComplete = vi.fn();
    const { unmount } = render(<UpdateSplash onComplete={onComplete} />);
    await advance(200);
    unmount();
    await advance(10_000);
    expect(onComplete).not.toHaveBeenCalled();
  });
});
