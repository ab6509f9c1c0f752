import {
  DEFAULT_LAYOUT,
  LAYOUT_KEY_V1,
  LAYOUT_KEY_V2,
  WorkstationLayoutStore,
  clampWorkstationLayout,
  parseStoredLayout,
} from './workstationLayout';
import { workstationScopeHash } from '../contracts/storageScope';

const PATH = '/home/asha/Cases/Rao';
const keys = (principal: string | null = null, path: string | null = PATH) => {
  const scope = workstationScopeHash(path, principal);
  return { v2: `${LAYOUT_KEY_V2}.${scope}`, v1: `${LAYOUT_KEY_V1}.${scope}` };
};
const stored = (version: number, layout: Record<string, unknown>) => JSON.stringify({ version, layout });

beforeEach(() => {
  window.localStorage.clear();
  window.innerWidth = 1300;
});

describe('clampWorkstationLayout', () => {
  it.each<[string, Partial<typeof DEFAULT_LAYOUT>, number, Partial<typeof DEFAULT_LAYOUT>]>([
    ['a Copilot of 600 px in a 1,300 px window', { rightWidth: 600 }, 1300, { rightWidth: 380 }],
    ['a Copilot of 600 px below 1,200 px', { rightWidth: 600 }, 1199, { rightWidth: 280 }],
    ['a Copilot of 600 px in a wide window', { rightWidth: 600 }, 2000, { rightWidth: 480 }],
    ['a narrow Copilot', { rightWidth: 100 }, 2000, { rightWidth: 280 }],
    ['explorer widths outside 220-360', { leftWidth: 100 }, 1300, { leftWidth: 220 }],
    ['a wide explorer', { leftWidth: 999 }, 1300, { leftWidth: 360 }],
    [
      'widths that are not numbers fall back to the defaults',
      { leftWidth: NaN, rightWidth: '300' as unknown as number },
      1300,
      { leftWidth: 260, rightWidth: 340 },
    ],
    ['flags that are not booleans', { leftCollapsed: 'yes' as unknown as boolean }, 1300, { leftCollapsed: false }],
  ])('%s', (_label, layout, width, expected) => {
    expect(clampWorkstationLayout({ ...DEFAULT_LAYOUT, ...layout }, width)).toMatchObject(expected);
  });

  it.each([
    ['version 3', stored(3, { leftWidth: 240, rightWidth: 300 })],
    ['a width that is not a number', stored(2, { leftWidth: 'wide', rightWidth: 300 })],
    ['a missing width', stored(2, { leftWidth: 240 })],
    ['a null width', stored(2, { leftWidth: null, rightWidth: 300 })],
    ['no layout', JSON.stringify({ version: 2 })],
    ['text that is not JSON', '{"version":2,'],
  ])('reads %s as no layout', (_label, text) => {
    expect(parseStoredLayout(text)).toBeNull();
  });
});

describe('WorkstationLayoutStore', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('starts from the defaults, both columns open', () => {
    const store = new WorkstationLayoutStore({ workspacePath: PATH, principalId: null });
    expect(store.getLayout()).toEqual({ leftWidth: 260, rightWidth: 340, leftCollapsed: false, rightCollapsed: false });
    expect(window.localStorage.length).toBe(0);
    store.dispose();
  });

  it('reads a version-1 layout and writes it back as version 2; ignores what it cannot read', () => {
    window.localStorage.setItem(keys().v1, stored(1, { leftWidth: '300', rightWidth: 600, leftCollapsed: true }));
    const store = new WorkstationLayoutStore({ workspacePath: PATH, principalId: null });
    expect(store.getLayout()).toEqual({ leftWidth: 300, rightWidth: 380, leftCollapsed: true, rightCollapsed: false });
    expect(JSON.parse(window.localStorage.getItem(keys().v2)!)).toEqual({
      version: 2,
      layout: { leftWidth: 300, rightWidth: 600, leftCollapsed: true, rightCollapsed: false },
    });
    store.dispose();

    window.localStorage.setItem(keys('user-1').v2, stored(3, { leftWidth: 300, rightWidth: 300 }));
    const other = new WorkstationLayoutStore({ workspacePath: PATH, principalId: 'user-1' });
    expect(other.getLayout()).toEqual(DEFAULT_LAYOUT);
    other.dispose();
  });

  it('keeps layouts apart per workspace and per principal', () => {
    vi.useFakeTimers();
    const guest = new WorkstationLayoutStore({ workspacePath: PATH, principalId: null });
    guest.setLayout((layout) => ({ ...layout, leftWidth: 300 }));
    vi.advanceTimersByTime(150);
    const user = new WorkstationLayoutStore({ workspacePath: PATH, principalId: 'user-1' });
    const elsewhere = new WorkstationLayoutStore({ workspacePath: '/home/asha/Cases/Sen', principalId: null });
    expect(user.getLayout().leftWidth).toBe(260);
    expect(elsewhere.getLayout().leftWidth).toBe(260);
    expect(new WorkstationLayoutStore({ workspacePath: PATH, principalId: null }).getLayout().leftWidth).toBe(300);
    [guest, user, elsewhere].forEach((store) => store.dispose());
  });

  it('writes once, 150 ms after the last of a burst of changes', () => {
    vi.useFakeTimers();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const store = new WorkstationLayoutStore({ workspacePath: PATH, principalId: null });
    const seen: number[] = [];
    store.subscribe(() => seen.push(store.getLayout().leftWidth));
    for (const width of [270, 280, 290, 1000]) {
      store.setLayout((layout) => ({ ...layout, leftWidth: width }));
      vi.advanceTimersByTime(100);
    }
    // The same layout again is no change at all.
    store.setLayout((layout) => ({ ...layout }));
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(JSON.parse(window.localStorage.getItem(keys().v2)!).layout.leftWidth).toBe(360);
    expect(seen).toEqual([270, 280, 290, 360]);
    store.dispose();
  });

  it('follows another window through the storage event, for its own keys only', () => {
    const store = new WorkstationLayoutStore({ workspacePath: PATH, principalId: null });
    const changed = vi.fn();
    store.subscribe(changed);
    const send = (key: string, value: string) => {
      window.localStorage.setItem(key, value);
      window.dispatchEvent(new StorageEvent('storage', { key, storageArea: window.localStorage }));
    };
    send(keys('someone-else').v2, stored(2, { leftWidth: 330, rightWidth: 300 }));
    expect(changed).not.toHaveBeenCalled();
    send(keys().v2, stored(2, { leftWidth: 330, rightWidth: 300, rightCollapsed: true }));
    expect(store.getLayout()).toEqual({ leftWidth: 330, rightWidth: 300, leftCollapsed: false, rightCollapsed: true });
    expect(changed).toHaveBeenCalledTimes(1);
    store.dispose();
  });

  it('re-clamps the Copilot 50 ms after the window stops resizing, only when it changes', () => {
    vi.useFakeTimers();
    window.localStorage.setItem(keys().v2, stored(2, { leftWidth: 260, rightWidth: 450 }));
    window.innerWidth = 1400;
    const store = new WorkstationLayoutStore({ workspacePath: PATH, principalId: null });
    expect(store.getLayout().rightWidth).toBe(450);
    const changed = vi.fn();
    store.subscribe(changed);
    window.innerWidth = 1250;
    window.dispatchEvent(new Event('resize'));
    window.innerWidth = 1300;
    window.dispatchEvent(new Event('resize'));
    vi.advanceTimersByTime(49);
    expect(changed).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(store.getLayout().rightWidth).toBe(380);
    window.innerWidth = 1320;
    window.dispatchEvent(new Event('resize'));
    vi.advanceTimersByTime(50);
    expect(changed).toHaveBeenCalledTimes(1);
    store.dispose();
  });

  it('once disposed, writes what was waiting and then ignores calls and events', () => {
    vi.useFakeTimers();
    const store = new WorkstationLayoutStore({ workspacePath: PATH, principalId: null });
    const changed = vi.fn();
    store.subscribe(changed);
    store.setLayout((layout) => ({ ...layout, leftCollapsed: true }));
    store.dispose();
    expect(JSON.parse(window.localStorage.getItem(keys().v2)!).layout.leftCollapsed).toBe(true);
    store.setLayout((layout) => ({ ...layout, leftWidth: 300 }));
    window.localStorage.setItem(keys().v2, stored(2, { leftWidth: 222, rightWidth: 300 }));
    window.dispatchEvent(new StorageEvent('storage', { key: keys().v2, storageArea: window.localStorage }));
    window.dispatchEvent(new Event('resize'));
    vi.advanceTimersByTime(500);
    expect(store.getLayout().leftWidth).toBe(260);
    expect(changed).toHaveBeenCalledTimes(1);
  });
});
