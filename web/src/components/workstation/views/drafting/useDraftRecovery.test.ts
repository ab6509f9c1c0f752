import { act, renderHook } from '@testing-library/react';

import { removeHost } from '../../../../test/host';
import { AUTOSAVE_DELAY_MS, checkpointStatusText, useDraftRecovery, type DraftRecoveryInput } from './useDraftRecovery';

afterEach(() => {
  vi.useRealTimers();
  window.localStorage.clear();
});

describe('draft recovery without the desktop host', () => {
  it('writes nothing of the draft to browser storage and says that no checkpoint is kept', async () => {
    vi.useFakeTimers();
    removeHost();
    const input = (content: string): DraftRecoveryInput => ({
      workspacePath: null,
      userId: 'user-1',
      matterId: 'm1',
      content,
      title: 'Bail application',
      workingCopyLoaded: true,
      onRestore: () => undefined,
      showToast: () => undefined,
    });
    const { result, rerender } = renderHook((props: DraftRecoveryInput) => useDraftRecovery(props), {
      initialProps: input('<p>first</p>'),
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.ready).toBe(true);
    rerender(input('<p>privileged text</p>'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    });
    act(() => result.current.persistCheckpoint('<p>privileged text</p>', 'Bail application'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.status).toBe('unavailable');
    expect(checkpointStatusText(result.current.status, null)).toBe(
      'No recovery checkpoint outside the desktop app - save a version',
    );
    expect(window.localStorage.length).toBe(0);
  });
});
