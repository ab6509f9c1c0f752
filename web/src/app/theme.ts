// The saved theme ("veyrun_theme", "system" when absent: the desktop's preference) and the
// user's motion and contrast preferences, as data attributes of the document element.
import { showTheme } from '../lib/theme';

export const THEME_KEY = 'veyrun_theme';

export function storedTheme(): string {
  try {
    return window.localStorage.getItem(THEME_KEY) || 'system';
  } catch {
    return 'system';
  }
}

export function applyStoredTheme(root: HTMLElement) {
  showTheme(root, storedTheme());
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
