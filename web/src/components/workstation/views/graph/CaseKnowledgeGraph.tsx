// The active matter as a graph: derived nodes in sectors around the matter, the lawyer's stored
// nodes and links, pan, zoom about the pointer, node drag, a filter bar and an inspector with
// the selected node's connections. Only added nodes and links are stored. The graph's data lives
// in useCaseGraph; the shapes, forms and inspector are in GraphParts.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type PointerEvent as ReactPointerEvent,
} from 'react';

import {
  filterGraph,
  fitViewport,
  linkLabel,
  linkRefusal,
  nodeConnections,
  toGraphPoint,
  zoomAt,
  type GraphNode,
  type Transform,
} from '../../../../lib/knowledgeGraph';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import {
  GraphCard,
  GraphInspector,
  GraphLink,
  LinkForm,
  drawMovedCard,
  liftMovedCard,
  type LinkEnds,
  NodeForm,
  TYPES,
  ZoomGlyph,
  type LinkDraft,
  type NodeDraft,
} from './GraphParts';
import { useCaseGraph } from './useCaseGraph';
import './graph.css';

const newId = (prefix: string) => `${prefix}-${crypto.randomUUID()}`;

type Drag =
  | { kind: 'node'; id: string; dx: number; dy: number }
  | { kind: 'pan'; startX: number; startY: number; from: Transform }
  | null;

export default function CaseKnowledgeGraph(_props: ViewProps) {
  const { matterId, graph, setGraph, selectedId, setSelectedId, write, settingsGraph, showToast } = useCaseGraph();
  const [transform, setTransform] = useState<Transform>({ x: 0, y: 0, zoom: 1 });
  const [filterType, setFilterType] = useState('all');
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<'node' | 'link' | null>(null);
  const [nodeDraft, setNodeDraft] = useState<NodeDraft>({ label: '', type: 'evidence', summary: '', details: '' });
  const [linkDraft, setLinkDraft] = useState<LinkDraft>({ source: '', target: '', type: 'REFERENCES' });
  const [busy, setBusy] = useState(false);
  const canvasRef = useRef<SVGSVGElement | null>(null);
  const dragLayerRef = useRef<SVGGElement | null>(null);
  const drag = useRef<Drag>(null);

  const size = () => {
    const box = canvasRef.current?.getBoundingClientRect();
    return { width: box?.width || 800, height: box?.height || 520 };
  };
  const fit = useCallback(() => {
    const { width, height } = size();
    setTransform(fitViewport(graphRef.current.nodes, width, height));
  }, []);
  const graphRef = useRef(graph);
  graphRef.current = graph;

  // Fit on the next frame after the node count or the matter changes, and on every resize.
  useLayoutEffect(() => {
    const frame = requestAnimationFrame(fit);
    return () => cancelAnimationFrame(frame);
  }, [graph.nodes.length, matterId, fit]);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => requestAnimationFrame(fit));
    observer.observe(canvas);
    return () => observer.disconnect();
  }, [fit]);

  const shown = useMemo(() => filterGraph(graph, filterType, search), [graph, filterType, search]);
  const shownById = useMemo(() => new Map(shown.nodes.map((node) => [node.id, node])), [shown]);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const shownByIdRef = useRef(shownById);
  shownByIdRef.current = shownById;
  // Each of these reads the whole graph: once per change of the graph or the selection, never
  // per frame of a drag.
  const selected = useMemo(() => graph.nodes.find((node) => node.id === selectedId) ?? null, [graph, selectedId]);
  const connections = useMemo(() => (selected ? nodeConnections(graph, selected.id) : []), [graph, selected]);
  const joined = useMemo(() => new Set(connections.flatMap(({ edge }) => [edge.source, edge.target])), [connections]);

  const canvasPoint = (event: { clientX: number; clientY: number }) => {
    const box = canvasRef.current?.getBoundingClientRect();
    return { x: event.clientX - (box?.left ?? 0), y: event.clientY - (box?.top ?? 0) };
  };

  const onWheel = (event: React.WheelEvent) => {
    event.preventDefault();
    setTransform((current) => zoomAt(current, event.deltaY < 0 ? 1.1 : 1 / 1.1, canvasPoint(event)));
  };
  const zoomButton = (factor: number) => {
    const { width, height } = size();
    setTransform((current) => zoomAt(current, factor, { x: width / 2, y: height / 2 }));
  };

  const startNodeDrag = (event: ReactPointerEvent, node: GraphNode) => {
    event.stopPropagation();
    setSelectedId(node.id);
    if (form || event.button !== 0) return;
    const point = toGraphPoint(transform, canvasPoint(event));
    const current = { kind: 'node' as const, id: node.id, dx: point.x - node.x, dy: point.y - node.y };
    drag.current = current;
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    // Lifted in the frame that draws the press (the selection redraws the canvas then anyway),
    // so that no frame of the moves touches the canvas.
    liftFrame.current ??= requestAnimationFrame(() => {
      liftFrame.current = null;
      if (drag.current === current && liftedRef.current.length === 0) lift(node.id, linksOf(node));
    });
  };
  // The cards keep one press handler for the view's life (their memo holds), which calls the
  // latest startNodeDrag with the current transform and form.
  const startNodeDragRef = useRef(startNodeDrag);
  startNodeDragRef.current = startNodeDrag;
  const pressCard = useCallback(
    (event: ReactPointerEvent, node: GraphNode) => startNodeDragRef.current(event, node),
    [],
  );
  const startPan = (event: ReactPointerEvent) => {
    if (form || event.button !== 0) return;
    drag.current = { kind: 'pan', startX: event.clientX, startY: event.clientY, from: transform };
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
  };
  // A drag draws at most once a frame, at the pointer's latest place: WebKit can deliver
  // several moves a frame. While a card moves, it and its links are lifted out of the canvas
  // onto a layer of their own above it, and only that layer is drawn: a change inside the
  // canvas of thousands of cards made the engine lay out and paint the whole canvas again at
  // every frame. The graph, its filter, its connections and the other cards stay as they are,
  // and the graph takes the new place when the drag ends.
  const movingRef = useRef<{ id: string; x: number; y: number } | null>(null);
  const liftedRef = useRef<Element[]>([]);
  const liftFrame = useRef<number | null>(null);
  // The shown links of a card, with their ends at the card's place `at`.
  const linksOf = (at: { id: string; x: number; y: number }): LinkEnds[] => {
    const links: LinkEnds[] = [];
    for (const edge of shownRef.current.edges) {
      if (edge.source !== at.id && edge.target !== at.id) continue;
      const a = edge.source === at.id ? at : shownByIdRef.current.get(edge.source);
      const b = edge.target === at.id ? at : shownByIdRef.current.get(edge.target);
      if (a && b) links.push({ id: edge.id, x1: a.x, y1: a.y, x2: b.x, y2: b.y });
    }
    return links;
  };
  const lift = (nodeId: string, links: readonly LinkEnds[]) => {
    if (canvasRef.current && dragLayerRef.current)
      liftedRef.current = liftMovedCard(canvasRef.current, dragLayerRef.current, nodeId, links);
  };
  const putDown = () => {
    for (const original of liftedRef.current) original.removeAttribute('visibility');
    liftedRef.current = [];
    dragLayerRef.current?.replaceChildren();
  };
  const pendingMove = useRef<{ clientX: number; clientY: number } | null>(null);
  const moveFrame = useRef<number | null>(null);
  const applyMove = () => {
    moveFrame.current = null;
    const current = drag.current;
    const event = pendingMove.current;
    pendingMove.current = null;
    if (!current || !event) return;
    if (current.kind === 'pan') {
      setTransform({
        ...current.from,
        x: current.from.x + event.clientX - current.startX,
        y: current.from.y + event.clientY - current.startY,
      });
      return;
    }
    const point = toGraphPoint(transform, canvasPoint(event));
    const place = { id: current.id, x: point.x - current.dx, y: point.y - current.dy };
    movingRef.current = place;
    const links = linksOf(place);
    if (liftedRef.current.length === 0) lift(place.id, links);
    if (dragLayerRef.current) drawMovedCard(dragLayerRef.current, place.id, place.x, place.y, links);
  };
  const applyMoveRef = useRef(applyMove);
  applyMoveRef.current = applyMove;
  const onPointerMove = (event: ReactPointerEvent) => {
    if (!drag.current) return;
    pendingMove.current = { clientX: event.clientX, clientY: event.clientY };
    moveFrame.current ??= requestAnimationFrame(() => applyMoveRef.current());
  };
  const endDrag = () => {
    if (moveFrame.current !== null) cancelAnimationFrame(moveFrame.current);
    if (liftFrame.current !== null) cancelAnimationFrame(liftFrame.current);
    liftFrame.current = null;
    applyMove();
    drag.current = null;
    const place = movingRef.current;
    putDown();
    if (!place) return;
    movingRef.current = null;
    setGraph((g) => ({
      ...g,
      nodes: g.nodes.map((node) => (node.id === place.id ? { ...node, x: place.x, y: place.y } : node)),
    }));
  };
  useEffect(
    () => () => {
      if (moveFrame.current !== null) cancelAnimationFrame(moveFrame.current);
      if (liftFrame.current !== null) cancelAnimationFrame(liftFrame.current);
    },
    [],
  );

  const addNode = async (event: FormEvent) => {
    event.preventDefault();
    const label = nodeDraft.label.trim();
    if (!label) {
      showToast('Node label is required', 'error');
      return;
    }
    const { width, height } = size();
    const point = toGraphPoint(transform, {
      x: width / 2 + (Math.random() * 100 - 50),
      y: height / 2 + (Math.random() * 100 - 50),
    });
    const node: GraphNode = {
      id: newId('node'),
      label,
      type: nodeDraft.type,
      summary: nodeDraft.summary.trim() || 'No summary provided.',
      details: nodeDraft.details.trim() || 'No additional details provided.',
      x: point.x,
      y: point.y,
      manual: true,
    };
    setBusy(true);
    const ok = await write(
      (scope) =>
        settingsGraph.addNode(scope, {
          id: node.id,
          nodeType: node.type,
          label: node.label,
          summary: node.summary,
          details: node.details,
          x: node.x,
          y: node.y,
        }),
      'add the entity to the graph',
    );
    setBusy(false);
    if (!ok) return;
    setGraph((g) => ({ ...g, nodes: [...g.nodes, node] }));
    setSelectedId(node.id);
    setNodeDraft({ label: '', type: nodeDraft.type, summary: '', details: '' });
    setForm(null);
    showToast(`Entity "${label}" added to graph`, 'success');
  };

  const addLink = async (event: FormEvent) => {
    event.preventDefault();
    const refusal = linkRefusal(graph, linkDraft.source, linkDraft.target);
    if (refusal) {
      showToast(refusal, 'error');
      return;
    }
    const edge = {
      id: newId('edge'),
      source: linkDraft.source,
      target: linkDraft.target,
      type: linkDraft.type,
      label: linkLabel(linkDraft.type),
      manual: true,
    };
    setBusy(true);
    const ok = await write(
      (scope) =>
        settingsGraph.addEdge(scope, {
          id: edge.id,
          sourceNodeId: edge.source,
          targetNodeId: edge.target,
          relationshipType: edge.type,
          label: edge.label,
        }),
      'add the relationship to the graph',
    );
    setBusy(false);
    if (!ok) return;
    const label = (id: string) => graph.nodes.find((node) => node.id === id)?.label ?? '';
    setGraph((g) => ({ ...g, edges: [...g.edges, edge] }));
    setLinkDraft({ source: '', target: '', type: linkDraft.type });
    setForm(null);
    showToast(`Linked "${label(edge.source)}" to "${label(edge.target)}"`, 'success');
  };

  const deleteSelected = () => {
    if (!selected) return;
    if (selected.id === graph.nodes[0]?.id) return showToast('The root matter cannot be deleted', 'error');
    if (graph.nodes.length <= 1) return showToast('Cannot delete the last remaining node', 'error');
    const nodes = graph.nodes.filter((node) => node.id !== selected.id);
    setGraph({
      nodes,
      edges: graph.edges.filter((edge) => edge.source !== selected.id && edge.target !== selected.id),
    });
    setSelectedId(nodes[0]?.id ?? null);
    // Nothing removes a stored node: say so, rather than promise a deletion.
    showToast('Entity hidden from this view; it returns when the graph reloads', 'info');
  };

  return (
    <div className="ws-graph">
      <header className="ws-graph__header">
        <div>
          <h2 className="ws-graph__title">Case Knowledge Graph</h2>
          <p className="ws-graph__subtitle">
            Relational intelligence mapping facts, entities, precedents, and evidence
          </p>
        </div>
        <span className="ws-graph__actions">
          <Button
            size="sm"
            variant={form === 'node' ? 'ghost' : 'primary'}
            aria-expanded={form === 'node'}
            onClick={() => setForm(form === 'node' ? null : 'node')}
          >
            {form === 'node' ? 'Cancel Node' : '+ Add Entity Node'}
          </Button>
          <Button
            size="sm"
            variant={form === 'link' ? 'ghost' : 'secondary'}
            aria-expanded={form === 'link'}
            onClick={() => setForm(form === 'link' ? null : 'link')}
          >
            {form === 'link' ? 'Cancel Link' : '+ Add Connection Link'}
          </Button>
        </span>
      </header>

      {form === 'node' && <NodeForm draft={nodeDraft} setDraft={setNodeDraft} busy={busy} onSubmit={addNode} />}

      {form === 'link' && (
        <LinkForm nodes={graph.nodes} draft={linkDraft} setDraft={setLinkDraft} busy={busy} onSubmit={addLink} />
      )}

      <div className="ws-graph__filters" role="toolbar" aria-label="Entity filter">
        {TYPES.map((type) => (
          <button
            key={type.key}
            type="button"
            className={`ws-graph__chip${filterType === type.key ? ' ws-graph__chip--on' : ''}`}
            aria-pressed={filterType === type.key}
            onClick={() => setFilterType(type.key)}
          >
            <span className="ws-graph__swatch" style={{ background: type.colour }} aria-hidden="true" />
            {type.label}
          </button>
        ))}
        <input
          className="qx-input ws-graph__search"
          type="search"
          aria-label="Search entities"
          placeholder="Search entities, statements, precedents..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>

      <div className="ws-graph__body">
        <div className="ws-graph__canvas-wrap">
          {graph.nodes.length === 0 && form !== 'node' ? (
            <div className="ws-empty-box ws-graph__empty">
              <h3 className="ws-empty-box__title">No entities mapped yet</h3>
              <p className="ws-empty-box__text">
                Ingest case documents to automatically map key parties, witness interactions, and statutes, and to
                visualize timeline contradictions.
              </p>
              <span className="ws-graph__actions">
                <Button size="sm" variant="primary" onClick={() => setForm('node')}>
                  Add first entity
                </Button>
                <Button
                  size="sm"
                  onClick={() => window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'evidence' }))}
                >
                  Ingest documents
                </Button>
              </span>
            </div>
          ) : null}
          <svg
            ref={canvasRef}
            className="ws-graph__canvas"
            role="img"
            aria-label="Case knowledge graph canvas"
            onWheel={onWheel}
            onPointerDown={startPan}
            onPointerMove={onPointerMove}
            onPointerUp={endDrag}
            onPointerCancel={endDrag}
          >
            <defs>
              <pattern
                id="ws-graph-grid"
                width={32 * transform.zoom}
                height={32 * transform.zoom}
                x={transform.x}
                y={transform.y}
                patternUnits="userSpaceOnUse"
              >
                <path
                  d={`M ${32 * transform.zoom} 0 L 0 0 0 ${32 * transform.zoom}`}
                  fill="none"
                  stroke="var(--ws-border)"
                  strokeWidth="0.6"
                />
              </pattern>
              <marker
                id="ws-graph-arrow"
                viewBox="0 0 10 10"
                refX="10"
                refY="5"
                markerWidth="6"
                markerHeight="6"
                orient="auto-start-reverse"
              >
                <path d="M 0 0 L 10 5 L 0 10 z" fill="currentColor" />
              </marker>
            </defs>
            <rect width="100%" height="100%" fill="url(#ws-graph-grid)" />
            <g transform={`translate(${transform.x} ${transform.y}) scale(${transform.zoom})`}>
              {shown.edges.map((edge) => {
                const a = shownById.get(edge.source);
                const b = shownById.get(edge.target);
                if (!a || !b) return null;
                const touching = !!selected && (edge.source === selected.id || edge.target === selected.id);
                return (
                  <GraphLink
                    key={edge.id}
                    id={edge.id}
                    type={edge.type}
                    x1={a.x}
                    y1={a.y}
                    x2={b.x}
                    y2={b.y}
                    touching={touching}
                    dimmed={!!selected && !touching}
                  />
                );
              })}
              {shown.nodes.map((node) => {
                const isSelected = selected?.id === node.id;
                const dim = !!selected && !isSelected && !joined.has(node.id);
                return (
                  <GraphCard
                    key={node.id}
                    node={node}
                    selected={isSelected}
                    dim={dim}
                    onPress={pressCard}
                    onSelect={setSelectedId}
                  />
                );
              })}
            </g>
          </svg>
          <svg className="ws-graph__drag-layer" aria-hidden="true">
            <g ref={dragLayerRef} transform={`translate(${transform.x} ${transform.y}) scale(${transform.zoom})`} />
          </svg>
          <div className="ws-graph__zoom">
            <Button size="sm" variant="secondary" aria-label="Zoom in" onClick={() => zoomButton(1.2)}>
              <ZoomGlyph text="＋" vertical />
            </Button>
            <Button size="sm" variant="secondary" aria-label="Zoom out" onClick={() => zoomButton(1 / 1.2)}>
              <ZoomGlyph text="－" />
            </Button>
            <Button size="sm" variant="secondary" aria-label="Fit graph" onClick={fit}>
              ⟲
            </Button>
          </div>
          <div className="ws-graph__legend" aria-label="Connection Rules">
            <strong>Connection Rules</strong>
            <span className="ws-graph__rule ws-graph__rule--contradicts">Contradicts (Warning)</span>
            <span className="ws-graph__rule ws-graph__rule--corroborates">Corroborates (Corroborated)</span>
            <span className="ws-graph__rule ws-graph__rule--proves">Proves / Relies On</span>
            <span className="ws-graph__rule">References (Procedural)</span>
          </div>
        </div>

        <GraphInspector selected={selected} connections={connections} onDelete={deleteSelected} />
      </div>
    </div>
  );
}
