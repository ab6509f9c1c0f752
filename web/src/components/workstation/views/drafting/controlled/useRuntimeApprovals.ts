// The cloud run's own approval requests while a drafting run waits for them. A decision's answer
// must repeat what was decided: another approval, decision, action or run in the answer means the
// decision was not the one shown, and nothing follows it.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Json } from '../../../../../lib/runtime/controlledDrafting';

export const APPROVAL_BINDING_MISMATCH = 'runtime_approval_binding_mismatch';

export interface RuntimeApprovalClient {
  listApprovals(): Promise<Json[]>;
  decideApproval(approvalId: string, decision: unknown): Promise<Json>;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useRuntimeApprovals(client: RuntimeApprovalClient | null, enabled: boolean) {
  const [items, setItems] = useState<Json[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    if (!client || !enabled) return;
    setBusy(true);
    try {
      const listed = await client.listApprovals();
      if (live.current) {
        setItems(listed);
        setError('');
      }
    } catch (failure) {
      if (live.current) setError(message(failure));
    } finally {
      if (live.current) setBusy(false);
    }
  }, [client, enabled]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const decide = useCallback(
    async (item: Json, decision: 'approve' | 'reject') => {
      if (!client) return;
      setBusy(true);
      try {
        const answer = await client.decideApproval(String(item.approvalId), {
          decisionRequestId: crypto.randomUUID(),
          decision,
          expectedRunRevision: item.runRevision,
          actionDigest: item.actionDigest,
        });
        if (
          answer?.approvalId !== item.approvalId ||
          answer?.decision !== decision ||
          answer?.actionDigest !== item.actionDigest ||
          answer?.runId !== item.runId
        ) {
          throw new Error(APPROVAL_BINDING_MISMATCH);
        }
        await refresh();
      } catch (failure) {
        if (live.current) setError(message(failure));
      } finally {
        if (live.current) setBusy(false);
      }
    },
    [client, refresh],
  );

  return { items, busy, error, decide, refresh };
}
