// The Copilot transcript's items and scrolling: the newest 160 items, more on request with what
// the reader sees kept in place, the view following the end while the reader is near it, and each
// conversation's own scroll position remembered.
import { useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';

import type { JsonObject } from '../../../lib/json';
import { chatItems, transcriptItems } from './copilotTexts';

export const VISIBLE_ITEMS = 160;
const STICK_PX = 96;

/**
 * `stick` is shared with the composer: a message sent brings the view back to the end, whatever
 * the reader had scrolled to.
 */
export function useCopilotTranscript(
  active: JsonObject | null,
  bundles: readonly JsonObject[],
  sidebar: boolean,
  stick: RefObject<boolean>,
) {
  const [shown, setShown] = useState(VISIBLE_ITEMS);
  const transcriptRef = useRef<HTMLDivElement | null>(null);
  const scrollPositions = useRef(new Map<string, number>());
  const olderAnchor = useRef<number | null>(null);
  const activeId: string | null = active?.id ?? null;

  // The sidebar shows the chat turns only; the full layout every item.
  const deferredActive = useDeferredValue(active);
  const items = useMemo(
    () => (sidebar ? chatItems(deferredActive) : transcriptItems(deferredActive, bundles)),
    [sidebar, deferredActive, bundles],
  );
  const hidden = Math.max(0, items.length - shown);
  const visible = hidden > 0 ? items.slice(hidden) : items;
  const newest = items[items.length - 1];

  useEffect(() => {
    setShown(VISIBLE_ITEMS);
    stick.current = true;
    const node = transcriptRef.current;
    if (node && activeId) {
      const remembered = scrollPositions.current.get(activeId);
      if (remembered !== undefined) {
        node.scrollTop = remembered;
        stick.current = node.scrollHeight - node.clientHeight - remembered <= STICK_PX;
      }
    }
  }, [activeId, stick]);

  useLayoutEffect(() => {
    const node = transcriptRef.current;
    if (!node) return;
    if (olderAnchor.current !== null) {
      // Loading older items keeps what the reader sees where it was.
      node.scrollTop = node.scrollHeight - olderAnchor.current;
      olderAnchor.current = null;
    } else if (stick.current) {
      node.scrollTop = node.scrollHeight;
    }
  });

  const onScroll = () => {
    const node = transcriptRef.current;
    if (!node) return;
    stick.current = node.scrollHeight - node.clientHeight - node.scrollTop <= STICK_PX;
    if (activeId) scrollPositions.current.set(activeId, node.scrollTop);
  };

  const loadOlder = () => {
    const node = transcriptRef.current;
    if (node) olderAnchor.current = node.scrollHeight - node.scrollTop;
    setShown((count) => count + Math.min(VISIBLE_ITEMS, hidden));
  };

  return { transcriptRef, deferredActive, visible, hidden, newest, onScroll, loadOlder };
}
