// The drafting pad's editor controller: one content-editable surface whose content is always
// the draft filter's output, with its own bounded undo history, the formatting commands,
// insertion of clauses and reference chips, and paste and drop through the filter.

import {
  useCallback,
  useEffect,
  useRef,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
  type RefObject,
} from 'react';
import { DraftHistory } from '../../../../lib/drafting/draftHistory';
import {
  cleanDraftStyle,
  normalizeDraftContent,
  sanitizeDraftHtml,
  sanitizeDraftSurface,
} from '../../../../lib/drafting/draftHtml';
import {
  DraftSurfaceReader,
  INSERTED_HIGHLIGHT_CLASS,
  REFERENCE_CHIP_CLASS,
  insertDraftHtml,
  insertNodesAt,
  markReferenceChips,
  placeCaretAfter,
  plainTextAsDraftHtml,
  rangeInside,
  rangeOrEnd,
  unwrapKeepingSelection,
  writeDraftSurface,
} from '../../../../lib/drafting/draftSurface';

/** How long an inserted clause or chip stays highlighted. */
export const INSERT_HIGHLIGHT_MS = 1200;

export type DraftEditorCommand =
  | 'undo'
  | 'redo'
  | 'bold'
  | 'italic'
  | 'underline'
  | 'justifyLeft'
  | 'justifyCenter'
  | 'justifyFull'
  | 'insertOrderedList'
  | 'insertUnorderedList';

export interface DraftEditorOptions {
  /** The working copy's HTML. */
  content: string;
  setContent: (html: string) => void;
  /** Changes whenever the content is replaced from outside. */
  externalRevision: unknown;
  /** The matter the content belongs to: a change starts a new history. */
  scopeKey: string | null | undefined;
  /** Ctrl+S or Cmd+S inside the editor. */
  onSave?: () => void;
}

export interface DraftEditorController {
  editorRef: RefObject<HTMLDivElement | null>;
  onInput: () => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  onPaste: (event: ClipboardEvent<HTMLElement>) => void;
  onDrop: (event: DragEvent<HTMLElement>) => void;
  /** Runs a command when the selection lies inside the surface; answers whether it acted. */
  command: (name: DraftEditorCommand) => boolean;
  /** Inserts text as a clause, or as a reference chip with `reference`. */
  insert: (text: string, reference?: boolean) => void;
  /** Sets the surface to the sanitized HTML, as one history step. */
  replace: (html: string) => void;
  /** The sanitized HTML of the surface. */
  current: () => string;
}

const ALIGNMENTS: Partial<Record<DraftEditorCommand, string>> = {
  justifyLeft: 'left',
  justifyCenter: 'center',
  justifyFull: 'justify',
};
const WRAPPERS: Partial<Record<DraftEditorCommand, string>> = { bold: 'strong', italic: 'em', underline: 'u' };
const LISTS: Partial<Record<DraftEditorCommand, string>> = { insertOrderedList: 'ol', insertUnorderedList: 'ul' };
// Late echoes kept at most: each is a whole draft, and a render lags only a few keys.
const MAX_OVERTAKEN = 32;
const ALIGNED_BLOCKS = new Set(['DIV', 'P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'LI']);

export function useDraftEditor({
  content,
  setContent,
  externalRevision,
  scopeKey,
  onSave,
}: DraftEditorOptions): DraftEditorController {
  const editorRef = useRef<HTMLDivElement | null>(null);
  const history = useRef<DraftHistory | null>(null);
  // What the surface last reported: a content prop equal to it (with the same revision) is
  // the echo of the user's own input and must not rewrite the surface under the caret.
  const emitted = useRef<string | null>(null);
  // What the surface reported before `emitted` since the content prop last caught up with it.
  // React commits the state in order but may commit an older one after newer keys reached the
  // surface (a render started by a timer runs its effects after the next keystroke): such a
  // content prop is a late echo, and writing it would drop those keys and throw the caret out.
  const overtaken = useRef<string[]>([]);
  const seenRevision = useRef<unknown>(undefined);
  const seenScope = useRef<string | null | undefined>(undefined);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const latest = useRef({ setContent, onSave });
  latest.current = { setContent, onSave };

  const report = useCallback((html: string) => {
    if (emitted.current !== null && emitted.current !== html) {
      overtaken.current.push(emitted.current);
      if (overtaken.current.length > MAX_OVERTAKEN) overtaken.current.shift();
    }
    emitted.current = html;
    latest.current.setContent(html);
  }, []);

  // Reads the surface block by block; made for the surface element it was given.
  const reader = useRef<{ surface: HTMLElement; reader: DraftSurfaceReader } | null>(null);
  useEffect(() => () => reader.current?.reader.disconnect(), []);

  /** Reads the surface after a change: rewrites what the filter changed, block by block. */
  const settle = useCallback((): string | null => {
    const surface = editorRef.current;
    if (!surface) return null;
    if (reader.current?.surface !== surface) {
      reader.current?.reader.disconnect();
      reader.current = { surface, reader: new DraftSurfaceReader(surface) };
    }
    const { html } = reader.current.reader.read();
    history.current?.capture(html);
    report(html);
    return html;
  }, [report]);

  // Content from outside: the first content, another matter's, or a replacement.
  useEffect(() => {
    const surface = editorRef.current;
    if (!surface) return;
    const sameRevision = Object.is(seenRevision.current, externalRevision);
    const ours = history.current !== null && sameRevision && seenScope.current === scopeKey;
    seenRevision.current = externalRevision;
    if (ours && content === emitted.current) {
      overtaken.current = [];
      return;
    }
    if (ours && overtaken.current.includes(content)) return;
    const html = normalizeDraftContent(content);
    writeDraftSurface(surface, html);
    emitted.current = content;
    overtaken.current = [];
    if (!history.current) {
      history.current = new DraftHistory(html);
    } else if (seenScope.current !== scopeKey) {
      // Never let Undo bring back another matter's text.
      history.current.reset(html);
    } else {
      history.current.capture(html);
    }
    seenScope.current = scopeKey;
  }, [content, externalRevision, scopeKey]);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const restore = useCallback(
    (html: string | null | undefined) => {
      const surface = editorRef.current;
      if (!surface || html === null || html === undefined) return false;
      writeDraftSurface(surface, html);
      report(html);
      return true;
    },
    [report],
  );

  const onInput = useCallback(() => {
    settle();
  }, [settle]);

  const command = useCallback(
    (name: DraftEditorCommand): boolean => {
      const surface = editorRef.current;
      if (!surface) return false;
      const range = rangeInside(surface);
      if (!range) return false;
      const document = surface.ownerDocument;
      if (name === 'undo') return restore(history.current?.undo());
      if (name === 'redo') return restore(history.current?.redo());
      const wrapper = WRAPPERS[name];
      if (wrapper) {
        if (range.collapsed) return false;
        const element = document.createElement(wrapper);
        element.append(range.extractContents());
        range.insertNode(element);
        placeCaretAfter(element);
        settle();
        return true;
      }
      const alignment = ALIGNMENTS[name];
      if (alignment) {
        let block: Node | null = range.startContainer;
        while (block && block !== surface && !(block instanceof Element && ALIGNED_BLOCKS.has(block.tagName))) {
          block = block.parentNode;
        }
        const target = (block as HTMLElement | null) ?? surface;
        target.style.textAlign = alignment;
        // Written in the filter's own form, so reading the surface back changes nothing and
        // the selection survives.
        const style = cleanDraftStyle(target.getAttribute('style') ?? '');
        if (style) target.setAttribute('style', style);
        else target.removeAttribute('style');
        settle();
        return true;
      }
      const list = LISTS[name];
      if (list) {
        const element = document.createElement(list);
        const item = document.createElement('li');
        item.append(range.collapsed ? document.createElement('br') : range.extractContents());
        element.append(item);
        insertNodesAt(surface, range, [element]);
        const caret = document.createRange();
        caret.selectNodeContents(item);
        caret.collapse(false);
        const selection = document.getSelection();
        selection?.removeAllRanges();
        selection?.addRange(caret);
        settle();
        return true;
      }
      return false;
    },
    [restore, settle],
  );

  const insert = useCallback(
    (text: string, reference = false) => {
      const surface = editorRef.current;
      if (!surface) return;
      const document = surface.ownerDocument;
      const range = rangeOrEnd(surface);
      range.deleteContents();
      const span = document.createElement('span');
      span.className = reference ? `${REFERENCE_CHIP_CLASS} ${INSERTED_HIGHLIGHT_CLASS}` : INSERTED_HIGHLIGHT_CLASS;
      if (reference) span.setAttribute('contenteditable', 'false');
      span.textContent = text;
      range.insertNode(span);
      placeCaretAfter(span);
      span.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
      settle();
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        // The surface may have been rewritten meanwhile: find the inserted text again.
        const target = span.isConnected
          ? span
          : Array.from(surface.querySelectorAll<HTMLElement>(`span.${INSERTED_HIGHLIGHT_CLASS}`)).find(
              (candidate) => candidate.textContent === text,
            );
        if (!target) return;
        if (reference) target.classList.remove(INSERTED_HIGHLIGHT_CLASS);
        else unwrapKeepingSelection(target);
        settle();
      }, INSERT_HIGHLIGHT_MS);
      timers.current.add(timer);
    },
    [settle],
  );

  const replace = useCallback(
    (html: string) => {
      const surface = editorRef.current;
      const clean = sanitizeDraftHtml(html);
      if (surface) writeDraftSurface(surface, clean);
      history.current?.capture(clean);
      report(clean);
    },
    [report],
  );

  const current = useCallback(() => {
    const surface = editorRef.current;
    return surface ? sanitizeDraftSurface(surface).html : sanitizeDraftHtml(emitted.current ?? '');
  }, []);

  const onKeyDown = useCallback((event: KeyboardEvent<HTMLElement>) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key === 's') {
      event.preventDefault();
      latest.current.onSave?.();
    } else if (key === 'p' && !event.shiftKey) {
      // The shell's key does not reach a field being typed in: the pad opens its export and
      // print menu itself, in place of the web view's print of the whole window.
      event.preventDefault();
      window.dispatchEvent(new CustomEvent('veyrun-trigger-draft-export'));
    }
  }, []);

  // Foreign markup must never reach the live surface, where an image would load at once:
  // the browser's own paste and drop are stopped and their data goes through the filter.
  const insertTransfer = useCallback(
    (data: DataTransfer | null, range: Range | null) => {
      const surface = editorRef.current;
      if (!surface || !data) return;
      const html = data.getData('text/html');
      const text = html ? '' : data.getData('text/plain');
      if (!html && !text) return;
      insertDraftHtml(
        surface,
        range ?? rangeOrEnd(surface),
        html ? sanitizeDraftHtml(html) : plainTextAsDraftHtml(text),
      );
      markReferenceChips(surface);
      settle();
    },
    [settle],
  );

  const onPaste = useCallback(
    (event: ClipboardEvent<HTMLElement>) => {
      event.preventDefault();
      insertTransfer(event.clipboardData, null);
    },
    [insertTransfer],
  );

  const onDrop = useCallback(
    (event: DragEvent<HTMLElement>) => {
      event.preventDefault();
      const surface = editorRef.current;
      if (!surface) return;
      const document = surface.ownerDocument as Document & {
        caretRangeFromPoint?: (x: number, y: number) => Range | null;
      };
      const point = document.caretRangeFromPoint?.(event.clientX, event.clientY) ?? null;
      insertTransfer(event.dataTransfer, point && surface.contains(point.commonAncestorContainer) ? point : null);
    },
    [insertTransfer],
  );

  return { editorRef, onInput, onKeyDown, onPaste, onDrop, command, insert, replace, current };
}
