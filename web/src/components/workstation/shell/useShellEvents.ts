// What reaches the shell from the keyboard and the page: the window-level shortcuts of the view
// table and the menus, the editing commands (which act on the field that had focus before a menu
// took it), and the page events that ask for a view, the Copilot, the shortcuts guide or a draft
// the Copilot generated.
import { useEffect, useRef } from 'react';

import { keyIsForTheField, keyTarget, type ShellActionId } from './shellMenus';
import type { ShellFlowContext, WorkstationTable } from './workstationViews';

// The Copilot's hand-over of a draft it generated (sent by its client when a draft completes).
const OPEN_DRAFT_EVENT = 'veyrun-open-generated-draft';

export function dispatchPageEvent(name: string, detail?: unknown) {
  window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

/** Keeps the latest value for listeners that are set up once. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// The editing commands act on the field that had focus before the menu took it.
let lastEditTarget: HTMLElement | null = null;

function rememberEditTarget(event: FocusEvent) {
  const target = event.target;
  if (!(target instanceof HTMLElement) || target.closest('.ws-menubar')) return;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable)
    lastEditTarget = target;
}

function runEditCommand(command: string) {
  if (lastEditTarget?.isConnected) lastEditTarget.focus();
  try {
    document.execCommand(command);
  } catch {
    // the web view refused the command (paste without permission, say)
  }
}

const EDIT_COMMANDS: Partial<Record<ShellActionId, string>> = {
  undo: 'undo',
  redo: 'redo',
  cut: 'cut',
  copy: 'copy',
  paste: 'paste',
  'select-all': 'selectAll',
};

/** Runs an editing action on the last edited field; answers false for any other action. */
export function runEditAction(action: ShellActionId): boolean {
  const edit = EDIT_COMMANDS[action];
  if (!edit) return false;
  runEditCommand(edit);
  return true;
}

export function useShellShortcuts(state: {
  table: WorkstationTable;
  runAction: (action: ShellActionId) => void;
  flowContext: ShellFlowContext;
  openCopilot: (conversationId: string | null) => void;
  /** Shows a view from its key, without the menus' focus move. */
  showView: (view: string) => void;
}) {
  const keyState = useLatest(state);
  useEffect(() => {
    document.addEventListener('focusin', rememberEditTarget);
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || keyIsForTheField(event)) return;
      const { table: current, runAction: act, flowContext: context, openCopilot: open, showView } = keyState.current;
      const target = keyTarget(event, current);
      if (!target) return;
      const isShortcutsToggle = 'action' in target && target.action === 'shortcuts';
      // Behind a modal dialog only the shortcuts guide's own key acts.
      if (document.querySelector('[aria-modal="true"]') && !isShortcutsToggle) return;
      event.preventDefault();
      if ('action' in target) return act(target.action);
      const { entry } = target;
      if (entry.kind === 'view') {
        showView(entry.id);
        if (entry.keyEvent) dispatchPageEvent(entry.keyEvent);
      } else if (entry.kind === 'flow') {
        void entry.run(context);
      } else if (entry.id === 'copilot') {
        open(null);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('focusin', rememberEditTarget);
    };
  }, [keyState]);
}

export function useShellPageEvents(state: {
  requestView: (view: string) => void;
  openCopilot: (conversationId: string | null) => void;
  openGeneratedDraft: (detail: Record<string, unknown>) => Promise<void>;
  toggleShortcuts: () => void;
}) {
  const eventState = useLatest(state);
  useEffect(() => {
    const onToggleShortcuts = () => eventState.current.toggleShortcuts();
    const onSetView = (event: Event) => {
      const view = (event as CustomEvent).detail;
      if (typeof view === 'string' && view) eventState.current.requestView(view);
    };
    const onOpenCopilot = (event: Event) => {
      const detail = (event as CustomEvent).detail as { conversationId?: unknown } | null | undefined;
      const conversationId = detail && typeof detail.conversationId === 'string' ? detail.conversationId : null;
      eventState.current.openCopilot(conversationId);
    };
    const onGeneratedDraft = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (detail && typeof detail === 'object')
        void eventState.current.openGeneratedDraft(detail as Record<string, unknown>);
    };
    window.addEventListener(OPEN_DRAFT_EVENT, onGeneratedDraft);
    window.addEventListener('veyrun-toggle-shortcuts-help', onToggleShortcuts);
    window.addEventListener('veyrun-set-view', onSetView);
    window.addEventListener('veyrun-open-copilot', onOpenCopilot);
    return () => {
      window.removeEventListener('veyrun-toggle-shortcuts-help', onToggleShortcuts);
      window.removeEventListener('veyrun-set-view', onSetView);
      window.removeEventListener('veyrun-open-copilot', onOpenCopilot);
      window.removeEventListener(OPEN_DRAFT_EVENT, onGeneratedDraft);
    };
  }, [eventState]);
}
