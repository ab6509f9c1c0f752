// The Copilot panel's conversations for one matter and principal: the list (searched locally),
// the one shown, its context documents and reviewed bundles, and the actions that start, send to
// or delete them. Every call names the active matter and principal, and a result applies only
// while the service, matter and principal are those it started with.
import { useCallback, useEffect, useRef, useState } from 'react';

import { publishActiveCopilotConversation } from '../../../lib/copilot/activeConversation';
import type { JsonObject } from '../../../lib/json';
import type { CopilotPort } from '../matter/runtime/copilotPort';
import { errorText } from './copilotTexts';

export interface CopilotScope {
  service: CopilotPort | null;
  matterId: string | null;
  principal: string;
}

export interface CopilotConversationEvents {
  /** An empty conversation is shown and waits for its first message. */
  onFresh: () => void;
  /** A message went out and its answer is the conversation shown. */
  onSent: () => void;
}

export type CopilotAction = (port: CopilotPort, id: string, who: string) => Promise<void>;

export const isAbort = (error: unknown) =>
  error instanceof Error && (error.name === 'AbortError' || error.message === 'aborted');

function randomToken() {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : String(Math.random());
}

export function useCopilotConversation(scopeNow: CopilotScope, events: CopilotConversationEvents) {
  const { service, matterId, principal } = scopeNow;
  const [conversations, setConversations] = useState<JsonObject[]>([]);
  const [active, setActive] = useState<JsonObject | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [query, setQuery] = useState('');
  const [contextDocuments, setContextDocuments] = useState<JsonObject[]>([]);
  const [bundles, setBundles] = useState<JsonObject[]>([]);

  const busyToken = useRef<string | null>(null);
  const generation = useRef(0);
  const listing = useRef<{ counter: number; controller: AbortController | null }>({ counter: 0, controller: null });
  const scope = useRef(scopeNow);
  scope.current = { service, matterId, principal };
  const activeRef = useRef(active);
  activeRef.current = active;
  const eventsRef = useRef(events);
  eventsRef.current = events;

  // A result applies only while the matter, principal and service are those it started with.
  const current = useCallback((started: number) => started === generation.current, []);

  // A snapshot of a conversation replaces it in the list and, when it is the shown one, the view.
  const apply = useCallback((conversation: JsonObject) => {
    if (!conversation || typeof conversation.id !== 'string') return;
    setConversations((list) => list.map((entry) => (entry.id === conversation.id ? conversation : entry)));
    setActive((shownNow) => (shownNow && shownNow.id === conversation.id ? conversation : shownNow));
  }, []);

  const load = useCallback(
    async (search: string) => {
      const { service: port, matterId: id, principal: who } = scope.current;
      if (!port?.list || !id) return;
      listing.current.controller?.abort();
      const controller = new AbortController();
      const counter = ++listing.current.counter;
      listing.current.controller = controller;
      const started = generation.current;
      try {
        const found = (await port.list(id, who, search, { signal: controller.signal })) as JsonObject[];
        if (controller.signal.aborted || counter !== listing.current.counter || !current(started)) return;
        const list = Array.isArray(found) ? found : [];
        setConversations(list);
        setActive((previous) => list.find((entry) => entry.id === previous?.id) ?? list[0] ?? null);
      } catch (failure) {
        if (controller.signal.aborted || isAbort(failure) || counter !== listing.current.counter) return;
        if (current(started)) setError(errorText(failure));
      }
    },
    [current],
  );

  // A new service, matter or principal starts from nothing.
  useEffect(() => {
    generation.current += 1;
    setConversations([]);
    setActive(null);
    setError(null);
    setQuery('');
    setContextDocuments([]);
    setBundles([]);
    busyToken.current = null;
    setBusy(false);
    void load('');
    // The listing running when the view leaves is the one to stop, not the one of this run.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    return () => listing.current.controller?.abort();
  }, [service, matterId, principal, load]);

  useEffect(() => {
    publishActiveCopilotConversation(active);
  }, [active]);
  useEffect(() => () => publishActiveCopilotConversation(null), []);

  // The service's context documents and bundles follow the active conversation.
  const activeId: string | null = active?.id ?? null;
  useEffect(() => {
    const { service: port, matterId: id, principal: who } = scope.current;
    if (!port || !id || !activeId) return;
    const started = generation.current;
    const take = (set: (value: JsonObject[]) => void) => (value: unknown) => {
      if (current(started)) set(Array.isArray(value) ? (value as JsonObject[]) : []);
    };
    void port.listContextDocuments?.(id, who).then(take(setContextDocuments), () => undefined);
    void port.listMatterIntelligenceBundles?.(id, who).then(take(setBundles), () => undefined);
  }, [activeId, current]);

  // One action at a time, held by a random token.
  const runAction = useCallback(
    async (action: CopilotAction) => {
      const { service: port, matterId: id, principal: who } = scope.current;
      if (!port || !id || busyToken.current) return false;
      const token = randomToken();
      busyToken.current = token;
      setBusy(true);
      const started = generation.current;
      try {
        await action(port, id, who);
        return true;
      } catch (failure) {
        if (current(started)) setError(errorText(failure));
        return false;
      } finally {
        if (busyToken.current === token) {
          busyToken.current = null;
          setBusy(false);
        }
      }
    },
    [current],
  );

  const toFront = useCallback((conversation: JsonObject) => {
    setConversations((list) => [conversation, ...list.filter((entry) => entry.id !== conversation.id)]);
    setActive(conversation);
  }, []);

  const newConversation = useCallback(async () => {
    const shownNow = activeRef.current;
    const turns = Array.isArray(shownNow?.turns) ? shownNow.turns : [];
    if (shownNow && turns.length === 0 && (!shownNow.status || shownNow.status === 'ready')) {
      eventsRef.current.onFresh();
      return;
    }
    const started = generation.current;
    await runAction(async (port, id, who) => {
      if (!port.start) return;
      const created = (await port.start(id, who)) as JsonObject;
      if (!current(started)) return;
      setError(null);
      toFront(created);
      eventsRef.current.onFresh();
    });
  }, [current, runAction, toFront]);

  const send = useCallback(
    async (text: string) => {
      const message = text.trim();
      if (message === '') return;
      const started = generation.current;
      await runAction(async (port, id, who) => {
        if (!port.submit) return;
        let target = activeRef.current;
        if (!target) {
          if (!port.start) return;
          target = (await port.start(id, who)) as JsonObject;
          if (!current(started)) return;
          toFront(target);
        }
        const answered = (await port.submit(id, who, target.id, message)) as JsonObject;
        if (!current(started)) return;
        setError(null);
        toFront(answered);
        eventsRef.current.onSent();
      });
    },
    [current, runAction, toFront],
  );

  const deleteOne = useCallback(
    async (conversationId: string) => {
      const ok = await runAction(async (port, id, who) => {
        await port.deleteConversation?.(id, who, conversationId);
      });
      if (ok) await load(query);
    },
    [load, query, runAction],
  );

  const deleteAll = useCallback(async () => {
    const ok = await runAction(async (port, id, who) => {
      await port.deleteAllHistory?.(id, who);
    });
    if (ok) await load(query);
  }, [load, query, runAction]);

  return {
    scope,
    generation,
    current,
    conversations,
    active,
    activeId,
    activeRef,
    setActive,
    error,
    setError,
    busy,
    query,
    setQuery,
    contextDocuments,
    bundles,
    apply,
    load,
    runAction,
    newConversation,
    send,
    deleteOne,
    deleteAll,
  };
}

export type CopilotConversation = ReturnType<typeof useCopilotConversation>;
