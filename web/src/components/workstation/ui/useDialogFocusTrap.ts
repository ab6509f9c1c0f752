// The focus trap every dialog of the workstation uses. While a dialog is open the rest of the
// page is inert and hidden from assistive technology, focus stays inside the dialog, Escape
// closes it, and on closing everything returns as it was, focus included. The inert marks are
// counted per element, so a dialog opened over another restores exactly what it changed.
import { useEffect, useLayoutEffect, useRef } from 'react';

const FOCUSABLE = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[href]',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

interface Held {
  count: number;
  hadInert: boolean;
  ariaHidden: string | null;
}

const held = new Map<Element, Held>();

// The open dialogs, the last opened on top: only the top one answers Escape and Tab.
const openDialogs: Element[] = [];

/** The dialog on top of the page, if one is open. */
export function topDialog(): Element | null {
  return openDialogs[openDialogs.length - 1] ?? null;
}

/** Elements a dialog never hides: scripts, its own backdrop, and the live toast region. */
function exempt(element: Element): boolean {
  return (
    element.tagName === 'SCRIPT' ||
    element.hasAttribute('data-dialog-backdrop') ||
    element.hasAttribute('data-live-announcer')
  );
}

function hold(element: Element) {
  const entry = held.get(element);
  if (entry) {
    entry.count += 1;
    return;
  }
  held.set(element, {
    count: 1,
    hadInert: element.hasAttribute('inert'),
    ariaHidden: element.getAttribute('aria-hidden'),
  });
  element.setAttribute('inert', '');
  element.setAttribute('aria-hidden', 'true');
}

function release(element: Element) {
  const entry = held.get(element);
  if (!entry) return;
  entry.count -= 1;
  if (entry.count > 0) return;
  held.delete(element);
  if (!entry.hadInert) element.removeAttribute('inert');
  if (entry.ariaHidden === null) element.removeAttribute('aria-hidden');
  else element.setAttribute('aria-hidden', entry.ariaHidden);
}

/** Makes every sibling of the dialog and of each of its ancestors inert; answers the undo. */
export function inertOutside(dialog: Element): () => void {
  const changed: Element[] = [];
  for (let node: Element | null = dialog; node && node.parentElement; node = node.parentElement) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling === node || exempt(sibling)) continue;
      hold(sibling);
      changed.push(sibling);
    }
  }
  return () => changed.forEach(release);
}

export function focusableWithin(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

const onPageBody = () => {
  const active = document.activeElement;
  return !active || active === document.body || active === document.documentElement;
};

/**
 * Traps focus in the dialog element the answered reference is attached to while `open` holds;
 * Escape calls `onClose`. `busy` is the dialog's own work running: its controls are disabled
 * meanwhile, and when it ends focus that fell to the page body goes back to where it was.
 */
export function useDialogFocusTrap<T extends HTMLElement = HTMLElement>(
  open: boolean,
  onClose: () => void,
  busy = false,
) {
  const ref = useRef<T | null>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const lastFocused = useRef<HTMLElement | null>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!open || busy || !dialog || topDialog() !== dialog || !onPageBody()) return;
    const last = lastFocused.current;
    const target =
      last && last.isConnected && dialog.contains(last) && !last.matches(':disabled')
        ? last
        : focusableWithin(dialog)[0];
    (target ?? dialog).focus({ preventScroll: true });
  }, [open, busy]);

  // A layout effect: the page behind is made inert as the dialog appears and given back in the
  // same commit that removes it, never a moment later (a passive effect's clean-up can run after
  // the dialog has gone, leaving the page inert and hidden for that while).
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!open || !dialog) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const undo = inertOutside(dialog);
    openDialogs.push(dialog);
    const first = focusableWithin(dialog)[0];
    (first ?? dialog).focus({ preventScroll: true });

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || topDialog() !== dialog) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        close.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableWithin(dialog);
      event.preventDefault();
      if (items.length === 0) return;
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey
        ? at <= 0
          ? items[items.length - 1]
          : items[at - 1]
        : at === -1 || at === items.length - 1
          ? items[0]
          : items[at + 1];
      next.focus();
    };
    // Focus can still fall out to the page body, when the focused control is disabled while the
    // dialog works (an export running): the top dialog then answers the keys from there, and Tab
    // brings focus back inside it.
    const onStrayKey = (event: KeyboardEvent) => {
      if (onPageBody()) onKeyDown(event);
    };
    const onFocusIn = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement) lastFocused.current = event.target;
    };
    dialog.addEventListener('keydown', onKeyDown);
    dialog.addEventListener('focusin', onFocusIn);
    document.addEventListener('keydown', onStrayKey);
    return () => {
      dialog.removeEventListener('keydown', onKeyDown);
      dialog.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('keydown', onStrayKey);
      openDialogs.splice(openDialogs.lastIndexOf(dialog), 1);
      undo();
      if (!previous || !previous.isConnected) return;
      previous.focus({ preventScroll: true });
      // A control disabled meanwhile (an operation the dialog started is running) cannot take
      // focus back: the dialog around it does, so its keys (Escape, Tab) keep working.
      if (document.activeElement !== previous) {
        previous.closest<HTMLElement>('[aria-modal="true"]')?.focus({ preventScroll: true });
      }
    };
  }, [open]);

  return ref;
}
