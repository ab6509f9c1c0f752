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
    ['no update', () => ({ available: false }), 1500 + 800],
    ['a failed check (offline)', () => Promise.reject('network down'), 1500 + 400],
    ['a check that never answers', never, 3500 + 400],
  ])('%s shows "up to date" and completes on time', async (_name, check, completesAt) => {
    installHost((command) => (command === 'plugin:updater|check' ? check() : null));
    const onComplete = vi.fn();
    render(<UpdateSplash onComplete={onComplete} />);
    expect(status()).toBe('Looking for updates...');
    await advance(completesAt - 1);
    expect(onComplete).not.toHaveBeenCalled();
    expect(status()).toBe('Workstation is up to date!');
    await advance(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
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
    render(<UpdateSplash onComplete={onComplete} />);
    await advance(1500);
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
    await advance(1500);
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
    await advance(1500);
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
    await advance(1500);
    await advance(5000);
    expect(status()).toBe('Installing update...');
    expect(onComplete).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('[Updater] Relaunch failed:', 'Unable to restart');
    fireEvent.click(screen.getByRole('button', { name: 'Skip Check & Launch' }));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['checking', 100],
    ['downloading', 1600],
  ])('skip completes at once while %s, and nothing follows', async (_state, at) => {
    updateHost(() => never());
    const onComplete = vi.fn();
    render(<UpdateSplash onComplete={onComplete} />);
    await advance(at);
    fireEvent.click(screen.getByRole('button', { name: 'Skip Check & Launch' }));
    await advance(10_000);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('stops every later step when it leaves the screen', async () => {
    installHost(() => ({ available: false }));
    const onComplete = vi.fn();
    const { unmount } = render(<UpdateSplash onComplete={onComplete} />);
    await advance(200);
    unmount();
    await advance(10_000);
    expect(onComplete).not.toHaveBeenCalled();
  });
});
