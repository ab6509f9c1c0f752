// Rendering only the rows of a long list that can be seen. A matter may hold thousands of
// documents; drawing a tree row or a recents card for each of them makes every keystroke and
// every expansion slow. Rows have one fixed height, are placed absolutely inside a list as tall as
// all of them, and only those inside the nearest scrolling ancestor's view (and a few beyond its
// edges) are rendered.
import { useCallback, useLayoutEffect, useState, type RefObject } from 'react';

export interface RowWindow {
  /** First rendered index. */
  start: number;
  /** One past the last rendered index. */
  end: number;
}

const OVERSCAN = 8;
// Where layout is not known (the list not yet laid out, or no layout at all) the window covers
// this many pixels from the list's top.
const FALLBACK_VIEWPORT = 800;

function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

/** The rows [start, end) of `count` rows of `stride` pixels each that lie in or near the view. */
export function windowFor(
  count: number,
  stride: number,
  listTop: number,
  viewTop: number,
  viewHeight: number,
): RowWindow {
  const height = viewHeight > 0 ? viewHeight : FALLBACK_VIEWPORT;
  const offset = Math.max(0, viewTop - listTop);
  const start = Math.max(0, Math.floor(offset / stride) - OVERSCAN);
  const end = Math.min(count, Math.ceil((offset + height) / stride) + OVERSCAN);
  return { start, end: Math.max(start, end) };
}

/**
 * The window of `count` rows of `stride` pixels in the list `listRef`, kept current as its
 * scrolling ancestor scrolls or the window resizes.
 */
export function useWindowedRows(listRef: RefObject<HTMLElement | null>, count: number, stride: number): RowWindow {
  const [window_, setWindow] = useState<RowWindow>(() => windowFor(count, stride, 0, 0, 0));

  const measure = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const scroller = scrollingAncestor(list);
    const listTop = list.getBoundingClientRect().top;
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const viewHeight = scroller ? scroller.clientHeight : window.innerHeight;
    const next = windowFor(count, stride, listTop, viewTop, viewHeight);
    setWindow((previous) => (previous.start === next.start && previous.end === next.end ? previous : next));
  }, [listRef, count, stride]);

  useLayoutEffect(() => {
    measure();
    const list = listRef.current;
    const scroller = list ? scrollingAncestor(list) : null;
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    // The panel's own size changes too (its resizer, a section opening above the list).
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure()) : null;
    if (scroller) observer?.observe(scroller);
    if (list) observer?.observe(list);
    return () => {
      target.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [measure, listRef]);

  return window_;
}
