// What reaches the Copilot panel from outside it: the shell's request to show a conversation and
// focus the composer, the page events (focus, open a conversation, fill the composer with a
// prompt) and Ctrl+Shift+N for a new chat while focus is not in a text field.
import { useEffect, useRef } from 'react';

import type { JsonObject } from '../../../lib/json';

export interface CopilotPanelRequest {
  conversationId: string | null;
  sequence: number;
}

function inTextField(target: EventTarget | null) {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName);
}

export function useCopilotPanelEvents(options: {
  request: CopilotPanelRequest | undefined;
  conversations: JsonObject[];
  setActive: (conversation: JsonObject) => void;
  focusComposer: () => void;
  /** A prompt chosen elsewhere on the page, for the composer. */
  fillComposer: (prompt: string) => void;
  newConversation: () => Promise<void>;
}) {
  const { request, conversations, setActive, focusComposer, fillComposer, newConversation } = options;

  // The shell's requests: a conversation to show, then focus.
  const requestSequence = request?.sequence ?? 0;
  const requestedId = request?.conversationId ?? null;
  const conversationsRef = useRef(conversations);
  conversationsRef.current = conversations;
  useEffect(() => {
    if (requestSequence <= 0) return;
    const found = requestedId ? conversationsRef.current.find((entry) => entry.id === requestedId) : undefined;
    if (found) setActive(found);
    const frame = requestAnimationFrame(() => focusComposer());
    return () => cancelAnimationFrame(frame);
  }, [requestSequence, requestedId, focusComposer, setActive]);

  // The page events.
  const fillRef = useRef(fillComposer);
  fillRef.current = fillComposer;
  useEffect(() => {
    const onFocus = () => focusComposer();
    const onOpen = (event: Event) => {
      const id = (event as CustomEvent).detail;
      const found = conversationsRef.current.find((entry) => entry.id === id);
      if (found) setActive(found);
    };
    const onFill = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (typeof detail === 'string') fillRef.current(detail);
    };
    window.addEventListener('veyrun-focus-copilot', onFocus);
    window.addEventListener('veyrun-open-copilot-conversation', onOpen);
    window.addEventListener('veyrun-copilot-fill-prompt', onFill);
    return () => {
      window.removeEventListener('veyrun-focus-copilot', onFocus);
      window.removeEventListener('veyrun-open-copilot-conversation', onOpen);
      window.removeEventListener('veyrun-copilot-fill-prompt', onFill);
    };
  }, [focusComposer, setActive]);

  const newRef = useRef(newConversation);
  newRef.current = newConversation;
  useEffect(() => {
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.isComposing || inTextField(event.target)) return;
      if (!(event.ctrlKey || event.metaKey) || !event.shiftKey || event.key.toLowerCase() !== 'n') return;
      event.preventDefault();
      void newRef.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
