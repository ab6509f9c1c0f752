import { afterEach, describe, expect, it, vi } from 'vitest';

import { shownTheme, showTheme, themeChoice } from './theme';

// A desktop preference the test can change, as the host's would while the page runs.
function desktopPrefers(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', (text: string) => {
    expect(text).toBe('(prefers-color-scheme: dark)');
    return query;
  });
  return {
    change(next: boolean) {
      query.matches = next;
      listeners.forEach((listener) => listener());
    },
    listeners,
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('theme', () => {
  it('reads every value other than light or dark as the system choice', () => {
    const cases: [string | null | undefined, string][] = [
      ['light', 'light'],
      ['dark', 'dark'],
      ['system', 'system'],
      [null, 'system'],
      ['', 'system'],
      ['Dark', 'system'],
    ];
    for (const [value, choice] of cases) expect(themeChoice(value)).toBe(choice);
  });

  it('shows the desktop preference for "system", follows its changes, and stops for a fixed choice', () => {
    const desktop = desktopPrefers(true);
    const root = document.createElement('div');
    expect(shownTheme(undefined)).toBe('dark');
    showTheme(root, 'system');
    expect(root.dataset.theme).toBe('dark');
    desktop.change(false);
    expect(root.dataset.theme).toBe('light');
    showTheme(root, 'dark');
    expect(root.dataset.theme).toBe('dark');
    expect(desktop.listeners.size).toBe(0);
    desktop.change(false);
    expect(root.dataset.theme).toBe('dark');
  });

  it('shows light for "system" where the web view reports no preference', () => {
    const root = document.createElement('div');
    showTheme(root, 'system');
    expect(root.dataset.theme).toBe('light');
  });
});
