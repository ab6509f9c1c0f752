import { act, renderHook } from '@testing-library/react';
import {
  PLACE_KEY,
  placeBeforeRestart,
  rememberPlace,
  resetDisplayRestartForTesting,
} from '../../../../lib/desktop/displayRestart';
import { browserRecoveryStorage, draftRecoveryScopeKey, writeBrowserCheckpoint } from '../../../../lib/drafting';
import { installHost, removeHost } from '../../../../test/host';
import {
  AUTOSAVE_DELAY_MS,
  CHECKPOINT_MAX_INTERVAL_MS,
  paragraphBreaks,
  useDraftRecovery,
  type DraftRecoveryInput,
} from './useDraftRecovery';

const PATH = '/home/asha/Cases/Rao';
const SCOPE = draftRecoveryScopeKey(PATH, 'asha', 'matter-rao');

function input(content: string, onRestore = vi.fn()): DraftRecoveryInput {
  return {
    workspacePath: PATH,
    userId: 'asha',
    matterId: 'matter-rao',
    content,
    title: 'Bail application',
    workingCopyLoaded: true,
    onRestore,
    showToast: vi.fn(),
  };
}

/** The host's checkpoint store: the pad writes its checkpoints there and nowhere else. */
function hostCheckpoints() {
  const saved = new Map<string, string>();
  installHost((command, args) => {
    if (command !== 'save_draft_recovery') return null;
    saved.set(String(args.scopeKey), String(args.content));
    return { savedAt: '2026-03-01 04:31:00' };
  });
  return () => saved.get(SCOPE) ?? null;
}

/** Lets the checkpoint's first read settle. */
const settle = () => act(async () => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.history.replaceState(null, '', '/');
  resetDisplayRestartForTesting();
});

afterEach(() => {
  removeHost();
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
  resetDisplayRestartForTesting();
});

describe('when the checkpoint is written', () => {
  it('counts paragraph ends and line breaks', () => {
    expect(paragraphBreaks('<p>One</p><p>Two<br>three</p><ul><li>a</li></ul>')).toBe(4);
    expect(paragraphBreaks('plain text')).toBe(0);
  });

  it('writes at once on a paragraph break, every 5 s of continuous typing, and 1,200 ms after the last key', async () => {
    const stored = hostCheckpoints();
    const { rerender } = renderHook((props: DraftRecoveryInput) => useDraftRecovery(props), {
      initialProps: input('<p>The applicant</p>'),
    });
    await settle();

    // A new paragraph: written without waiting.
    rerender(input('<p>The applicant</p><p>submits</p>'));
    await settle();
    expect(stored()).toBe('<p>The applicant</p><p>submits</p>');

    // Typing on without a pause: one key every 400 ms never lets the idle rule fire.
    let text = '<p>The applicant</p><p>submits';
    for (let elapsed = 0; elapsed < CHECKPOINT_MAX_INTERVAL_MS - 400; elapsed += 400) {
      text += ' x';
      rerender(input(`${text}</p>`));
      await act(async () => vi.advanceTimersByTimeAsync(400));
    }
    expect(stored()).toBe('<p>The applicant</p><p>submits</p>');
    text += ' y';
    rerender(input(`${text}</p>`));
    await act(async () => vi.advanceTimersByTimeAsync(400));
    expect(stored()).toBe(`${text}</p>`);

    // A last key, then a pause.
    rerender(input(`${text} z</p>`));
    await act(async () => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1));
    expect(stored()).toBe(`${text}</p>`);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(stored()).toBe(`${text} z</p>`);
  });
});

describe('after the display was restarted', () => {
  function keepCheckpoint(content: string) {
    writeBrowserCheckpoint(browserRecoveryStorage(), {
      scopeKey: SCOPE,
      matterId: 'matter-rao',
      title: 'Bail application',
      content,
    });
  }

  it('puts the checkpoint back without asking, once, and takes the marker out of the address', async () => {
    keepCheckpoint('<p>Typed just before the crash</p>');
    rememberPlace({ matterId: 'matter-rao', view: 'drafting' });
    window.history.replaceState(null, '', '/?display=restarted');
    const onRestore = vi.fn();
    const { result } = renderHook(() => useDraftRecovery(input('<p>Saved version</p>', onRestore)));
    await settle();
    expect(onRestore).toHaveBeenCalledWith('<p>Typed just before the crash</p>', 'Bail application');
    expect(result.current.candidate).toBeNull();
    expect(window.location.search).toBe('');
    expect(placeBeforeRestart()).toEqual({ matterId: 'matter-rao', view: 'drafting' });

    // The same scope read again (the pad closed and opened) offers instead.
    const again = vi.fn();
    const second = renderHook(() => useDraftRecovery(input('<p>Saved version</p>', again)));
    await settle();
    expect(again).not.toHaveBeenCalled();
    expect(second.result.current.candidate?.content).toBe('<p>Typed just before the crash</p>');
  });

  it('only offers on an ordinary start, and keeps no place from the last session', async () => {
    keepCheckpoint('<p>Left over</p>');
    window.sessionStorage.setItem(PLACE_KEY, JSON.stringify({ matterId: 'matter-rao', view: 'drafting' }));
    const onRestore = vi.fn();
    const { result } = renderHook(() => useDraftRecovery(input('<p>Saved version</p>', onRestore)));
    await settle();
    expect(onRestore).not.toHaveBeenCalled();
    expect(result.current.candidate?.content).toBe('<p>Left over</p>');
    expect(placeBeforeRestart()).toBeNull();
  });
});
