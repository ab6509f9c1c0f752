// A Copilot run on the shown conversation: following it while it runs (the service's snapshot
// stream first, then polling `advance`), the run controls (stop, pause, resume, retry, advance),
// the proposal's accept and decline, and a desktop notice when a run seen running here ends.
import { useCallback, useEffect, useRef, useState } from 'react';

import { sendNotification } from '../../../lib/desktopRuntime';
import type { JsonObject } from '../../../lib/json';
import { projectCopilotArtifacts } from '../../../lib/copilot/artifactProjection';
import { errorText, isRunning, NOTIFYING_STATUSES } from './copilotTexts';
import type { RunAction, Transport } from './CopilotFullLayout';
import { isAbort, type CopilotConversation } from './useCopilotConversation';

export const POLL_MS = 1400;

export type CopilotOperation =
  'pause' | 'resume' | 'retry' | 'advance' | 'declineProposal' | 'verifyCitations' | 'setContext';

export function useCopilotRun(conversation: CopilotConversation, onOpenArtifact?: (artifact: unknown) => void) {
  const { scope, generation, current, active, activeId, activeRef, apply, runAction, setError } = conversation;
  const [transport, setTransport] = useState<Transport>('idle');
  const seenStatus = useRef(new Map<string, string>());
  const notified = useRef(new Set<string>());

  const stop = useCallback(async () => {
    const target = activeRef.current;
    if (!target || !scope.current.service?.cancel) return;
    const { service: port, matterId: id, principal: who } = scope.current;
    if (!port?.cancel || !id) return;
    const started = generation.current;
    try {
      const stopped = (await port.cancel(id, who, target.id)) as JsonObject;
      if (current(started)) apply(stopped);
    } catch (failure) {
      if (current(started)) setError(errorText(failure));
    }
  }, [activeRef, apply, current, generation, scope, setError]);

  /** A service operation on the active conversation whose answer replaces it. */
  const operate = useCallback(
    async (name: CopilotOperation, ...rest: unknown[]) => {
      const target = activeRef.current;
      if (!target) return;
      const started = generation.current;
      await runAction(async (port, id, who) => {
        const method = port[name];
        if (!method) return;
        const answer = (await method(id, who, target.id, ...rest)) as JsonObject;
        if (current(started) && answer && typeof answer === 'object') {
          setError(null);
          apply(answer);
        }
      });
    },
    [activeRef, apply, current, generation, runAction, setError],
  );

  const accept = useCallback(async () => {
    const target = activeRef.current;
    if (!target) return;
    const started = generation.current;
    await runAction(async (port, id, who) => {
      const method = port.acceptIntent ?? port.acceptProposal;
      if (!method) return;
      const answer = (await method(id, who, target.id)) as JsonObject;
      if (!current(started) || !answer || typeof answer !== 'object') return;
      setError(null);
      apply(answer);
      // A task preparation opens in the artifact centre, where its inputs are confirmed.
      const preparation = projectCopilotArtifacts(answer, []).find(
        (artifact) => artifact.type === 'agent_task_preparation',
      );
      if (preparation) onOpenArtifact?.(preparation);
    });
  }, [activeRef, apply, current, generation, onOpenArtifact, runAction, setError]);

  const runControl = useCallback(
    (action: RunAction) => {
      if (action === 'cancel') void stop();
      else void operate(action);
    },
    [operate, stop],
  );

  // Following a run: the snapshot sequence first, then polling `advance` while it still runs.
  const activeStatus = active?.status;
  useEffect(() => {
    const { service: port, matterId: id, principal: who } = scope.current;
    if (!port || !id || !activeId || !isRunning(activeStatus)) return;
    const started = generation.current;
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last: JsonObject | null = activeRef.current;
    const live = () => !controller.signal.aborted && current(started);
    const poll = () => {
      if (!port.advance || !live()) return;
      setTransport('polling');
      timer = setTimeout(async () => {
        try {
          const next = (await port.advance!(id, who, activeId)) as JsonObject;
          if (!live()) return;
          last = next;
          apply(next);
          if (isRunning(next?.status)) poll();
          else setTransport('idle');
        } catch (failure) {
          if (live()) {
            setTransport('disconnected');
            setError(errorText(failure));
          }
        }
      }, POLL_MS);
    };
    (async () => {
      if (!port.subscribe) return poll();
      setTransport('streaming');
      try {
        for await (const snapshot of port.subscribe(id, who, activeId, controller.signal)) {
          if (!live()) return;
          last = snapshot as JsonObject;
          apply(last);
        }
        if (live() && isRunning(last?.status)) poll();
        else if (live()) setTransport('idle');
      } catch (failure) {
        if (!live() || isAbort(failure)) return;
        if (failure instanceof Error && failure.message === 'progress_stream_unavailable') poll();
        else setError(errorText(failure));
      }
    })();
    return () => {
      controller.abort();
      if (timer) clearTimeout(timer);
      setTransport('idle');
    };
    // A new run (the status leaving and re-entering running) follows afresh; the refs and the
    // setter never change.
  }, [activeId, activeStatus, activeRef, apply, current, generation, scope, setError]);

  // A desktop notice when a run seen running here ends, once per conversation and status.
  useEffect(() => {
    if (!active) return;
    const status = String(active.status ?? '');
    const before = seenStatus.current.get(active.id);
    seenStatus.current.set(active.id, status);
    if (!before || !isRunning(before) || !NOTIFYING_STATUSES.has(status)) return;
    const key = `${active.id}\u0000${status}`;
    if (notified.current.has(key)) return;
    notified.current.add(key);
    void sendNotification('Copilot Runtime', `${active.title ?? ''}: ${active.stage ?? ''}`);
  }, [active]);

  return { transport, stop, operate, accept, runControl };
}
