// The theme choices and the theme the page shows. "system", the default, follows the desktop's
// light or dark preference: the host hands it to the web view, where the page reads it as
// prefers-color-scheme, and a change of it while the page runs is followed at once.
export type ThemeChoice = 'system' | 'light' | 'dark';
export type ShownTheme = 'light' | 'dark';

export const THEME_CHOICES: readonly ThemeChoice[] = ['system', 'light', 'dark'];

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** The choice a saved value stands for: anything but "light" or "dark" is "system". */
export function themeChoice(value: string | null | undefined): ThemeChoice {
  return value === 'light' || value === 'dark' ? value : 'system';
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia(DARK_QUERY)
      : null;
  } catch {
    return null;
  }
}

/** The theme shown for a saved value: the desktop's preference for "system". */
export function shownTheme(value: string | null | undefined): ShownTheme {
  const choice = themeChoice(value);
  if (choice !== 'system') return choice;
  return darkQuery()?.matches ? 'dark' : 'light';
}

let stopFollowing: (() => void) | null = null;

/** Shows the theme of `value` on `root` (data-theme); for "system", also each later change. */
export function showTheme(root: HTMLElement, value: string | null | undefined): void {
  stopFollowing?.();
  stopFollowing = null;
  root.dataset.theme = shownTheme(value);
  const query = themeChoice(value) === 'system' ? darkQuery() : null;
  if (!query || typeof query.addEventListener !== 'function') return;
  const follow = () => {
    root.dataset.theme = query.matches ? 'dark' : 'light';
  };
  query.addEventListener('change', follow);
  stopFollowing = () => query.removeEventListener('change', follow);
}
