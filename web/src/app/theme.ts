// The saved theme ("veyrun_theme", "light" when absent) and the user's motion and contrast
// preferences, as data attributes of the document element.
export const THEME_KEY = 'veyrun_theme';

export function storedTheme(): string {
  try {
    return window.localStorage.getItem(THEME_KEY) || 'light';
  } catch {
    return 'light';
  }
}

export function applyStoredTheme(root: HTMLElement) {
  root.dataset.theme = storedTheme();
}

function matches(query: string): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

export function prepareDocument(root: HTMLElement) {
  applyStoredTheme(root);
  root.dataset.reducedMotion = String(matches('(prefers-reduced-motion: reduce)'));
  root.dataset.forcedColors = String(matches('(forced-colors: active)'));
}
