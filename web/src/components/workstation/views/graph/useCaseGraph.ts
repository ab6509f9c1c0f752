// The active matter's graph as data: the nodes and links derived from the matter, merged with
// the lawyer's stored ones (read per matter, in a desktop workspace only), the selected node, and
// the store call that writes an added node or link against the matter's known revision.
import { unableTo } from '../../../../lib/plainWords';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { isRevisionConflict } from '../../../../lib/repository';
import { deriveMatterGraph, mergeManualGraph, type Graph } from '../../../../lib/knowledgeGraph';
import {
  useActiveMatter,
  useMatterProjection,
  useMatterStore,
  useNotifications,
  useServicePorts,
} from '../../matter/MatterProvider';
import { useWorkspace } from '../../matter/WorkspaceProvider';

export type GraphWriteScope = { matterId: string; matterRevision: number };

export function useCaseGraph() {
  const matter = useActiveMatter();
  const store = useMatterStore();
  const workspaceId = useMatterProjection((state) => state.workspaceId);
  const { settingsGraph } = useServicePorts();
  const { showToast } = useNotifications();
  const { isDesktopMode, workspacePath } = useWorkspace() as { isDesktopMode?: boolean; workspacePath?: string | null };
  const persist = !!isDesktopMode && !!workspacePath;

  const [graph, setGraph] = useState<Graph>({ nodes: [], edges: [] });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const loads = useRef(0);

  // Derived once per change of the data the graph shows: a new revision or another field of the
  // matter leaves the graph, and the cards drawn from it, as they are.
  const m = (matter ?? null) as unknown as Record<string, unknown> | null;
  const derived = useMemo(
    () => deriveMatterGraph(m),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the fields the graph is derived from
    [
      m?.id,
      m?.name,
      m?.client,
      m?.clientName,
      m?.court,
      m?.caseNumber,
      m?.files,
      m?.citations,
      m?.chronology,
      m?.deadlines,
      m?.parties,
      m?.witnesses,
    ],
  );
  const matterId = matter?.id ?? null;

  const loadStored = useCallback(
    async (base: Graph, forMatter: string) => {
      const token = ++loads.current;
      const workspace = store.getState().workspaceId;
      try {
        const stored = await settingsGraph.getGraph(forMatter);
        if (token !== loads.current || store.getState().workspaceId !== workspace) return;
        setGraph(mergeManualGraph(base, stored));
        const known = store.getState().matters.find((entry) => entry.id === forMatter)?.revision;
        if (typeof stored.revision === 'number' && known !== stored.revision)
          store.getState().setMatterRevision(forMatter, stored.revision);
      } catch (error) {
        console.error('Failed to load manual graph records', error);
      }
    },
    [settingsGraph, store],
  );

  // A change of matter derives the graph anew, selects the root and reads the stored part.
  useEffect(() => {
    setGraph(derived);
    setSelectedId(derived.nodes[0]?.id ?? null);
    if (persist && matterId) void loadStored(derived, matterId);
    // The derived graph changes with the matter's data; the stored part is read per matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [matterId, persist, workspaceId]);
  // Data of the same matter changed (a new citation): keep the stored part, renew the derived.
  const lastDerived = useRef(derived);
  useEffect(() => {
    if (lastDerived.current === derived) return;
    lastDerived.current = derived;
    setGraph((current) => ({
      nodes: [...derived.nodes, ...current.nodes.filter((node) => node.manual)],
      edges: [...derived.edges, ...current.edges.filter((edge) => edge.manual)],
    }));
  }, [derived]);

  /** Stores through the graph client with the matter's known revision; answers false when it failed. */
  const write = async (
    send: (scope: GraphWriteScope) => Promise<{ revision: number }>,
    action: string,
  ): Promise<boolean> => {
    if (!matter || !persist) return true;
    const known = store.getState().matters.find((entry) => entry.id === matter.id);
    if (!known) {
      showToast(unableTo(action, { code: 'NOT_FOUND' }), 'error');
      return false;
    }
    const workspace = store.getState().workspaceId;
    try {
      const result = await send({ matterId: matter.id, matterRevision: known.revision ?? 0 });
      if (store.getState().workspaceId !== workspace) return false;
      store.getState().setMatterRevision(matter.id, result.revision);
      return true;
    } catch (error) {
      if (store.getState().workspaceId !== workspace) return false;
      if (isRevisionConflict(error)) void loadStored(derived, matter.id);
      showToast(unableTo(action, error), 'error');
      return false;
    }
  };

  return { matterId, graph, setGraph, selectedId, setSelectedId, write, settingsGraph, showToast };
}
