// The editing surface's side of the filter: writing sanitized HTML into the live editor and
// inserting at the caret, without any HTML sink. Markup is parsed only in an inert document
// and only the filter's output is parsed; its nodes are then imported into the page.

import { escapeDraftText, parseSanitizedDraft, sanitizeDraftNode } from './draftHtml';

export const REFERENCE_CHIP_CLASS = 'ws-reference-tag-chip';
export const INSERTED_HIGHLIGHT_CLASS = 'ws-inserted-highlight';

/** Nodes of the page's document for a piece of draft HTML, sanitized on the way. */
export function draftNodesFor(document: Document, html: string): Node[] {
  return parseSanitizedDraft(html).map((node) => document.importNode(node, true));
}

/** Marks the reference chips of a surface as not editable (the filter keeps no such marking). */
export function markReferenceChips(root: Element): void {
  for (const chip of Array.from(root.querySelectorAll(`span.${REFERENCE_CHIP_CLASS}`))) {
    chip.setAttribute('contenteditable', 'false');
  }
}

/** Replaces the surface's content by the sanitized form of `html`. */
export function writeDraftSurface(root: Element, html: string): void {
  root.replaceChildren(...draftNodesFor(root.ownerDocument, html));
  markReferenceChips(root);
}

/**
 * Reads a live surface as the filter would, block by block: each top-level node keeps the
 * filter's output for it until a change inside it is observed, so a keystroke costs the block
 * it touched and a join, not a walk and a parse of the whole draft. A block the filter would
 * change is rewritten alone. (The filter's output of top-level blocks joins to the filter's
 * output of the whole: each is balanced markup that parses back to itself.)
 */
export class DraftSurfaceReader {
  private cache = new WeakMap<Node, string>();
  private readonly observer: MutationObserver;
  // Records the observer was handed before a read. A browser runs the page's microtasks between
  // the listeners of one event (and after any script), so a keystroke's records are usually
  // delivered to the callback before the input handler reads; dropping them there left the
  // touched block's stale output in the cache and the draft state behind the surface.
  private delivered: MutationRecord[] = [];

  constructor(private readonly root: Element) {
    const Observer = root.ownerDocument.defaultView?.MutationObserver ?? MutationObserver;
    this.observer = new Observer((records) => {
      this.delivered.push(...records);
    });
    this.observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
  }

  /** The surface's HTML; `rewritten` tells whether a block had to be written anew. */
  read(): { html: string; rewritten: boolean } {
    this.forgetChanged();
    const parts: string[] = [];
    let rewritten = false;
    for (let node = this.root.firstChild; node;) {
      const next = node.nextSibling;
      let html = this.cache.get(node);
      if (html === undefined) {
        const read = sanitizeDraftNode(node);
        html = read.html;
        if (read.altered) {
          const replacement = draftNodesFor(this.root.ownerDocument, html);
          node.replaceWith(...replacement);
          for (const added of replacement) {
            if (added instanceof Element) markReferenceChips(added);
            if (added instanceof Element && added.matches(`span.${REFERENCE_CHIP_CLASS}`))
              added.setAttribute('contenteditable', 'false');
            this.cache.set(added, sanitizeDraftNode(added).html);
          }
          rewritten = true;
        } else {
          this.cache.set(node, html);
        }
      }
      parts.push(html);
      node = next;
    }
    // The rewrites above are the reader's own (read runs synchronously, so none was delivered).
    this.observer.takeRecords();
    return { html: parts.join(''), rewritten };
  }

  disconnect(): void {
    this.observer.disconnect();
    this.delivered = [];
  }

  private forgetChanged(): void {
    const records = this.delivered.concat(this.observer.takeRecords());
    this.delivered = [];
    for (const record of records) {
      let node: Node | null = record.target;
      while (node && node !== this.root && node.parentNode !== this.root) node = node.parentNode;
      if (node && node !== this.root) this.cache.delete(node);
    }
  }
}

/** The selection's first range when it lies inside the surface, else null. */
export function rangeInside(root: Element): Range | null {
  const selection = root.ownerDocument.getSelection();
  if (!selection || selection.rangeCount === 0) return null;
  const range = selection.getRangeAt(0);
  return root.contains(range.commonAncestorContainer) ? range : null;
}

/** The selection inside the surface, else a caret at the surface's end. */
export function rangeOrEnd(root: Element): Range {
  const inside = rangeInside(root);
  if (inside) return inside;
  const range = root.ownerDocument.createRange();
  range.selectNodeContents(root);
  range.collapse(false);
  return range;
}

/** Puts the caret right after a node. */
export function placeCaretAfter(node: Node): void {
  const document = node.ownerDocument;
  const selection = document?.getSelection();
  if (!document || !selection) return;
  const range = document.createRange();
  range.setStartAfter(node);
  range.collapse(true);
  selection.removeAllRanges();
  selection.addRange(range);
}

/**
 * Replaces an element by its children and keeps the selection where it was in the text: moving
 * a node out of the tree would otherwise collapse a caret inside it to where the element stood,
 * and the next keystroke would land before the text.
 */
export function unwrapKeepingSelection(element: Element): void {
  const parent = element.parentNode;
  if (!parent) return;
  const selection = element.ownerDocument.getSelection();
  const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
  const index = Array.prototype.indexOf.call(parent.childNodes, element) as number;
  // A boundary in the element itself (between its children) moves to the same place in the parent.
  const boundary = (node: Node, offset: number): [Node, number] =>
    node === element ? [parent, index + offset] : [node, offset];
  const kept =
    range && element.contains(range.commonAncestorContainer)
      ? [boundary(range.startContainer, range.startOffset), boundary(range.endContainer, range.endOffset)]
      : null;
  element.replaceWith(...Array.from(element.childNodes));
  if (!kept || !selection) return;
  const restored = element.ownerDocument.createRange();
  restored.setStart(kept[0][0], kept[0][1]);
  restored.setEnd(kept[1][0], kept[1][1]);
  selection.removeAllRanges();
  selection.addRange(restored);
}

const BLOCK_TAGS = new Set(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'OL', 'UL', 'TABLE', 'HR', 'LI']);
// Blocks that may hold only inline content: a block put inside one is split out of it, or
// the next parse would do it and leave an empty paragraph behind.
const INLINE_ONLY_BLOCKS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6']);

function isBlank(element: Element): boolean {
  return !element.textContent?.trim() && !element.firstElementChild;
}

/**
 * Replaces the range's content by nodes of the surface's document and puts the caret after
 * them. Block nodes inserted inside a paragraph or heading split it there. Answers the last
 * inserted node, or null when there was none.
 */
export function insertNodesAt(root: Element, range: Range, nodes: Node[]): Node | null {
  const document = root.ownerDocument;
  range.deleteContents();
  if (!nodes.length) return null;
  const fragment = document.createDocumentFragment();
  fragment.append(...nodes);
  const last = fragment.lastChild!;
  let holder: Element | null = null;
  if (nodes.some((node) => node instanceof Element && BLOCK_TAGS.has(node.tagName))) {
    for (let node: Node | null = range.startContainer; node && node !== root; node = node.parentNode) {
      if (node instanceof Element && INLINE_ONLY_BLOCKS.has(node.tagName)) {
        holder = node;
        break;
      }
    }
  }
  if (!holder) {
    range.insertNode(fragment);
  } else {
    const tail = document.createRange();
    tail.setStart(range.startContainer, range.startOffset);
    tail.setEnd(holder, holder.childNodes.length);
    const rest = holder.cloneNode(false) as Element;
    rest.append(tail.extractContents());
    holder.after(fragment);
    if (!isBlank(rest)) last.parentNode?.insertBefore(rest, last.nextSibling);
    if (isBlank(holder)) holder.remove();
  }
  placeCaretAfter(last);
  return last;
}

/** Inserts the sanitized form of `html` at the range (see `insertNodesAt`). */
export function insertDraftHtml(root: Element, range: Range, html: string): Node | null {
  return insertNodesAt(root, range, draftNodesFor(root.ownerDocument, html));
}

/** Plain text as draft HTML: escaped, its line breaks kept as breaks. */
export function plainTextAsDraftHtml(text: string): string {
  return escapeDraftText(text).replace(/\r\n?|\n/g, '<br>');
}
