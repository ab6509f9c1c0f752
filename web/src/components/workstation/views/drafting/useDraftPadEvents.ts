// The page events the drafting pad answers: open a saved version, open the export menu, prepare
// a controlled draft of a given kind and focus the editor. Events sent before the pad mounted
// (the shell holds them while the view loads) are handled once on mounting.
import { useEffect, useRef, type RefObject } from 'react';

import type { PadPanels } from './usePadPanels';
import type { DraftEditorController } from './useDraftEditor';

type Item = Record<string, unknown>;

export const CONTROLLED_OPERATIONS: Readonly<Record<string, string>> = Object.freeze({
  'drafting.create': 'controlled_drafting.create_proposal',
  'drafting.review': 'controlled_drafting.review_proposal',
  'drafting.edit': 'controlled_drafting.edit_proposal',
});

export function useDraftPadEvents(options: {
  draftVersions: readonly Item[];
  loadVersion: (version: Item) => void;
  panels: PadPanels;
  editor: DraftEditorController;
  heldEvents: (() => readonly Event[]) | undefined;
  exportButtonRef: RefObject<HTMLButtonElement | null>;
  /** The task type a controlled-drafting request asks the panel to open with. */
  onControlledTask: (taskType: string) => void;
  /** False while the AI setting hides controlled drafting: its requests are then ignored. */
  controlledShown?: boolean;
}) {
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    const onOpenVersion = (event: Event) => {
      const id = (event as CustomEvent).detail;
      const version = latest.current.draftVersions.find((entry) => entry.id === id);
      if (version) latest.current.loadVersion(version);
    };
    const onExport = () => latest.current.panels.open('export', latest.current.exportButtonRef.current);
    const onControlled = (event: Event) => {
      const operation = ((event as CustomEvent).detail as { operation?: unknown } | null)?.operation;
      if (latest.current.controlledShown === false) return;
      if (typeof operation !== 'string' || !CONTROLLED_OPERATIONS[operation]) return;
      latest.current.onControlledTask(CONTROLLED_OPERATIONS[operation]);
      latest.current.panels.open('controlled', null);
    };
    const onFocus = () => latest.current.editor.editorRef.current?.focus({ preventScroll: true });
    window.addEventListener('veyrun-open-draft-version', onOpenVersion);
    window.addEventListener('veyrun-trigger-draft-export', onExport);
    window.addEventListener('veyrun-prepare-controlled-drafting', onControlled);
    window.addEventListener('veyrun-focus-draft-editor', onFocus);
    const handlers: Record<string, (event: Event) => void> = {
      'veyrun-open-draft-version': onOpenVersion,
      'veyrun-trigger-draft-export': onExport,
      'veyrun-focus-draft-editor': onFocus,
    };
    for (const event of latest.current.heldEvents?.() ?? []) handlers[event.type]?.(event);
    return () => {
      window.removeEventListener('veyrun-open-draft-version', onOpenVersion);
      window.removeEventListener('veyrun-trigger-draft-export', onExport);
      window.removeEventListener('veyrun-prepare-controlled-drafting', onControlled);
      window.removeEventListener('veyrun-focus-draft-editor', onFocus);
    };
  }, []);
}
