// The active matter as a graph: derived nodes in sectors around the matter, the lawyer's stored
// nodes and links, pan, zoom about the pointer, node drag, a filter bar and an inspector with
// the selected node's connections. Only added nodes and links are stored.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FormEvent, type PointerEvent as ReactPointerEvent } from 'react';

import { isRevisionConflict } from '../../../../lib/repository';
import {
  deriveMatterGraph,
  filterGraph,
  fitViewport,
  linkLabel,
  linkRefusal,
  mergeManualGraph,
  nodeConnections,
  toGraphPoint,
  zoomAt,
  type Graph,
  type GraphNode,
  type Transform,
} from '../../../../lib/knowledgeGraph';
import { useActiveMatter, useMatterProjection, useMatterStore, useNotifications, useServicePorts } from '../../matter/MatterProvider';
import type { ViewProps } from '../../shell/viewContract';
import { Button } from '../../ui/Button';
import { useWorkspace } from '../../WorkspaceProvider';
import './graph.css';

const TYPES = [
  { key: 'all', label: 'All Entities', colour: 'var(--ws-text)' },
  { key: 'matter', label: 'Matter', colour: 'var(--ws-accent)' },
  { key: 'document', label: 'Documents', colour: '#3b82f6' },
  { key: 'party', label: 'Parties', colour: '#ec4899' },
  { key: 'witness', label: 'Witnesses', colour: '#a855f7' },
  { key: 'evidence', label: 'Evidence', colour: 'var(--ws-active-border)' },
  { key: 'event', label: 'Events / Risks', colour: 'var(--ws-danger)' },
  { key: 'precedent', label: 'Precedents', colour: '#06b6d4' },
  { key: 'statute', label: 'Statutes', colour: 'var(--ws-warning-border)' },
] as const;
const colourOf = (type: string) => TYPES.find((entry) => entry.key === type)?.colour ?? '#e2e8f0';

const NODE_TYPES = [
  { value: 'document', label: 'Document' },
  { value: 'party', label: 'Party / Accused' },
  { value: 'witness', label: 'Witness' },
  { value: 'evidence', label: 'Evidence' },
  { value: 'event', label: 'Event / Date' },
  { value: 'precedent', label: 'Precedent Citation' },
  { value: 'statute', label: 'Statute Code' },
];
const RELATIONS = [
  { value: 'REFERENCES', label: 'REFERENCES (Procedural)' },
  { value: 'CONTRADICTS', label: 'CONTRADICTS (Timeline Alert)' },
  { value: 'CORROBORATES', label: 'CORROBORATES (Supporting Evidence)' },
  { value: 'PROVES', label: 'PROVES (Arguments / Precedents)' },
];
const EDGE_COLOURS: Record<string, string> = { CONTRADICTS: 'var(--ws-danger)', CORROBORATES: 'var(--ws-active-border)', PROVES: '#06b6d4' };

const CARD_W = 112;
const CARD_H = 46;
const cut = (label: string) => (label.length > 17 ? `${label.slice(0, 16)}…` : label);
const newId = (prefix: string) => `${prefix}-${crypto.randomUUID()}`;

/**
 * The zoom buttons' full-width signs, drawn as well: the Linux desktop fonts have no glyph for
 * them, and an empty button tells nothing.
 */
function ZoomGlyph({ text, vertical = false }: { text: string; vertical?: boolean }) {
  return (
    <>
      <svg className="ws-graph__glyph" width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
        <path d={vertical ? 'M1 5 H9 M5 1 V9' : 'M1 5 H9'} stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      </svg>
      <span className="ws-graph__glyph-text">{text}</span>
    </>
  );
}

interface LinkProps {
  id: string;
  type: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  touching: boolean;
  dimmed: boolean;
}

/**
 * One link. Memoised, as the card below: a drag changes one card's place a frame, and only that
 * card and its links are drawn again, not every item of a large matter.
 */
const GraphLink = memo(function GraphLink({ id, type, x1, y1, x2, y2, touching, dimmed }: LinkProps) {
  const colour = EDGE_COLOURS[type] ?? '#52525b';
  return (
    <g className="ws-graph__edge" data-edge={id} style={{ color: colour }} opacity={touching ? 1 : dimmed ? 0.12 : 0.55}>
      <line x1={x1} y1={y1} x2={x2} y2={y2} stroke={colour} strokeWidth={touching ? 2.5 : 1.2} strokeDasharray={type === 'CONTRADICTS' ? '4 4' : undefined} markerEnd="url(#ws-graph-arrow)" />
      {touching && (
        <text x={(x1 + x2) / 2} y={(y1 + y2) / 2 - 4} className="ws-graph__edge-label" textAnchor="middle">
          {type}
        </text>
      )}
    </g>
  );
});

interface CardProps {
  node: GraphNode;
  selected: boolean;
  dim: boolean;
  onPress: (event: ReactPointerEvent, node: GraphNode) => void;
  onSelect: (id: string) => void;
}

const GraphCard = memo(function GraphCard({ node, selected, dim, onPress, onSelect }: CardProps) {
  return (
    <g
      className={`ws-graph__node${selected ? ' ws-graph__node--selected' : ''}`}
      data-node={node.id}
      transform={`translate(${node.x - CARD_W / 2} ${node.y - CARD_H / 2})`}
      opacity={dim ? 0.25 : 1}
      role="button"
      tabIndex={0}
      aria-label={node.label}
      aria-pressed={selected}
      onPointerDown={(event) => onPress(event, node)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onSelect(node.id);
        }
      }}
    >
      {selected && <rect x={-5} y={-5} width={CARD_W + 10} height={CARD_H + 10} rx={14} className="ws-graph__outline" />}
      <rect width={CARD_W} height={CARD_H} rx={10} className="ws-graph__card" />
      <rect width={5} height={CARD_H} rx={2} fill={colourOf(node.type)} />
      <text x={14} y={20} className="ws-graph__label">
        {cut(node.label)}
      </text>
      <text x={14} y={35} className="ws-graph__type">
        {node.type === 'matter' ? 'CASE MATTER' : node.type.toUpperCase()}
      </text>
    </g>
  );
});

type Drag = { kind: 'node'; id: string; dx: number; dy: number } | { kind: 'pan'; startX: number; startY: number; from: Transform } | null;

export default function CaseKnowledgeGraph(_props: ViewProps) {
  const matter = useActiveMatter();
  const store = useMatterStore();
  const workspaceId = useMatterProjection((state) => state.workspaceId);
  const { settingsGraph } = useServicePorts();
  const { showToast } = useNotifications();
  const { isDesktopMode, workspacePath } = useWorkspace() as { isDesktopMode?: boolean; workspacePath?: string | null };
  const persist = !!isDesktopMode && !!workspacePath;

  const [graph, setGraph] = useState<Graph>({ nodes: [], edges: [] });
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [transform, setTransform] = useState<Transform>({ x: 0, y: 0, zoom: 1 });
  const [filterType, setFilterType] = useState('all');
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<'node' | 'link' | null>(null);
  const [nodeDraft, setNodeDraft] = useState({ label: '', type: 'evidence', summary: '', details: '' });
  const [linkDraft, setLinkDraft] = useState({ source: '', target: '', type: 'REFERENCES' });
  const [busy, setBusy] = useState(false);
  const canvasRef = useRef<SVGSVGElement | null>(null);
  const drag = useRef<Drag>(null);
  const loads = useRef(0);

  const derived = useMemo(() => deriveMatterGraph(matter as unknown as Record<string, unknown> | null), [matter]);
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
        if (typeof stored.revision === 'number' && known !== stored.revision) store.getState().setMatterRevision(forMatter, stored.revision);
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
  const selected = graph.nodes.find((node) => node.id === selectedId) ?? null;
  const connections = selected ? nodeConnections(graph, selected.id) : [];
  const joined = new Set(connections.flatMap(({ edge }) => [edge.source, edge.target]));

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
    drag.current = { kind: 'node', id: node.id, dx: point.x - node.x, dy: point.y - node.y };
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
  };
  // The cards keep one press handler for the view's life (their memo holds), which calls the
  // latest startNodeDrag with the current transform and form.
  const startNodeDragRef = useRef(startNodeDrag);
  startNodeDragRef.current = startNodeDrag;
  const pressCard = useCallback((event: ReactPointerEvent, node: GraphNode) => startNodeDragRef.current(event, node), []);
  const startPan = (event: ReactPointerEvent) => {
    if (form || event.button !== 0) return;
    drag.current = { kind: 'pan', startX: event.clientX, startY: event.clientY, from: transform };
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    const current = drag.current;
    if (!current) return;
    if (current.kind === 'pan') {
      setTransform({ ...current.from, x: current.from.x + event.clientX - current.startX, y: current.from.y + event.clientY - current.startY });
      return;
    }
    const point = toGraphPoint(transform, canvasPoint(event));
    setGraph((g) => ({ ...g, nodes: g.nodes.map((node) => (node.id === current.id ? { ...node, x: point.x - current.dx, y: point.y - current.dy } : node)) }));
  };
  const endDrag = () => {
    drag.current = null;
  };

  /** Stores through the graph client with the matter's known revision; answers false when it failed. */
  const store_ = async (send: (scope: { matterId: string; matterRevision: number }) => Promise<{ revision: number }>, fallback: string): Promise<boolean> => {
    if (!matter || !persist) return true;
    const known = store.getState().matters.find((entry) => entry.id === matter.id);
    if (!known) {
      showToast('Matter not found', 'error');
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
      showToast((error as { message?: string })?.message || fallback, 'error');
      return false;
    }
  };

  const addNode = async (event: FormEvent) => {
    event.preventDefault();
    const label = nodeDraft.label.trim();
    if (!label) {
      showToast('Node label is required', 'error');
      return;
    }
    const { width, height } = size();
    const point = toGraphPoint(transform, { x: width / 2 + (Math.random() * 100 - 50), y: height / 2 + (Math.random() * 100 - 50) });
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
    const ok = await store_(
      (scope) => settingsGraph.addNode(scope, { id: node.id, nodeType: node.type, label: node.label, summary: node.summary, details: node.details, x: node.x, y: node.y }),
      'Unable to persist graph entity',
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
    const edge = { id: newId('edge'), source: linkDraft.source, target: linkDraft.target, type: linkDraft.type, label: linkLabel(linkDraft.type), manual: true };
    setBusy(true);
    const ok = await store_(
      (scope) => settingsGraph.addEdge(scope, { id: edge.id, sourceNodeId: edge.source, targetNodeId: edge.target, relationshipType: edge.type, label: edge.label }),
      'Unable to persist graph relationship',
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
    setGraph({ nodes, edges: graph.edges.filter((edge) => edge.source !== selected.id && edge.target !== selected.id) });
    setSelectedId(nodes[0]?.id ?? null);
    // Nothing removes a stored node: say so, rather than promise a deletion.
    showToast('Entity hidden from this view; it returns when the graph reloads', 'info');
  };

  const byId = new Map(shown.nodes.map((node) => [node.id, node]));

  return (
    <div className="ws-graph">
      <header className="ws-graph__header">
        <div>
          <h2 className="ws-graph__title">Case Knowledge Graph</h2>
          <p className="ws-graph__subtitle">Relational intelligence mapping facts, entities, precedents, and evidence</p>
        </div>
        <span className="ws-graph__actions">
          <Button size="sm" variant={form === 'node' ? 'ghost' : 'primary'} aria-expanded={form === 'node'} onClick={() => setForm(form === 'node' ? null : 'node')}>
            {form === 'node' ? 'Cancel Node' : '+ Add Entity Node'}
          </Button>
          <Button size="sm" variant={form === 'link' ? 'ghost' : 'secondary'} aria-expanded={form === 'link'} onClick={() => setForm(form === 'link' ? null : 'link')}>
            {form === 'link' ? 'Cancel Link' : '+ Add Connection Link'}
          </Button>
        </span>
      </header>

      {form === 'node' && (
        <form className="qx-card ws-graph__form" aria-label="Create Entity Node" onSubmit={addNode} noValidate>
          <h3>Create Entity Node</h3>
          <div className="ws-graph__form-row">
            <label className="qx-field" htmlFor="ws-graph-node-label">
              <span className="qx-field__label">Label *</span>
              <input id="ws-graph-node-label" className="qx-input" autoFocus placeholder="e.g. PW-3 Statement" value={nodeDraft.label} onChange={(e) => setNodeDraft({ ...nodeDraft, label: e.target.value })} />
            </label>
            <label className="qx-field" htmlFor="ws-graph-node-type">
              <span className="qx-field__label">Type</span>
              <select id="ws-graph-node-type" className="qx-select" value={nodeDraft.type} onChange={(e) => setNodeDraft({ ...nodeDraft, type: e.target.value })}>
                {NODE_TYPES.map((type) => (
                  <option key={type.value} value={type.value}>
                    {type.label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <label className="qx-field" htmlFor="ws-graph-node-summary">
            <span className="qx-field__label">Short Summary</span>
            <input id="ws-graph-node-summary" className="qx-input" value={nodeDraft.summary} onChange={(e) => setNodeDraft({ ...nodeDraft, summary: e.target.value })} />
          </label>
          <label className="qx-field" htmlFor="ws-graph-node-details">
            <span className="qx-field__label">Detailed Findings</span>
            <textarea id="ws-graph-node-details" className="qx-textarea" rows={2} value={nodeDraft.details} onChange={(e) => setNodeDraft({ ...nodeDraft, details: e.target.value })} />
          </label>
          <div className="ws-graph__form-actions">
            <Button type="submit" size="sm" variant="primary" disabled={busy}>
              Save to Graph
            </Button>
          </div>
        </form>
      )}

      {form === 'link' && (
        <form className="qx-card ws-graph__form" aria-label="Create Connection Link" onSubmit={addLink} noValidate>
          <h3>Create Connection Link</h3>
          <div className="ws-graph__form-row ws-graph__form-row--three">
            {(['source', 'target'] as const).map((end) => (
              <label key={end} className="qx-field" htmlFor={`ws-graph-link-${end}`}>
                <span className="qx-field__label">{end === 'source' ? 'Source' : 'Target'}</span>
                <select id={`ws-graph-link-${end}`} className="qx-select" value={linkDraft[end]} onChange={(e) => setLinkDraft({ ...linkDraft, [end]: e.target.value })}>
                  <option value="">Select a node</option>
                  {graph.nodes.map((node) => (
                    <option key={node.id} value={node.id}>
                      {node.label}
                    </option>
                  ))}
                </select>
              </label>
            ))}
            <label className="qx-field" htmlFor="ws-graph-link-type">
              <span className="qx-field__label">Relation</span>
              <select id="ws-graph-link-type" className="qx-select" value={linkDraft.type} onChange={(e) => setLinkDraft({ ...linkDraft, type: e.target.value })}>
                {RELATIONS.map((relation) => (
                  <option key={relation.value} value={relation.value}>
                    {relation.label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <div className="ws-graph__form-actions">
            <Button type="submit" size="sm" variant="primary" disabled={busy}>
              Save to Graph
            </Button>
          </div>
        </form>
      )}

      <div className="ws-graph__filters" role="toolbar" aria-label="Entity filter">
        {TYPES.map((type) => (
          <button key={type.key} type="button" className={`ws-graph__chip${filterType === type.key ? ' ws-graph__chip--on' : ''}`} aria-pressed={filterType === type.key} onClick={() => setFilterType(type.key)}>
            <span className="ws-graph__swatch" style={{ background: type.colour }} aria-hidden="true" />
            {type.label}
          </button>
        ))}
        <input className="qx-input ws-graph__search" type="search" aria-label="Search entities" placeholder="Search entities, statements, precedents..." value={search} onChange={(e) => setSearch(e.target.value)} />
      </div>

      <div className="ws-graph__body">
        <div className="ws-graph__canvas-wrap">
          {graph.nodes.length === 0 && form !== 'node' ? (
            <div className="ws-empty-box ws-graph__empty">
              <h3 className="ws-empty-box__title">No entities mapped yet</h3>
              <p className="ws-empty-box__text">Ingest case documents to automatically map key parties, witness interactions, and statutes, and to visualize timeline contradictions.</p>
              <span className="ws-graph__actions">
                <Button size="sm" variant="primary" onClick={() => setForm('node')}>
                  Add first entity
                </Button>
                <Button size="sm" onClick={() => window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'evidence' }))}>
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
              <pattern id="ws-graph-grid" width={32 * transform.zoom} height={32 * transform.zoom} x={transform.x} y={transform.y} patternUnits="userSpaceOnUse">
                <path d={`M ${32 * transform.zoom} 0 L 0 0 0 ${32 * transform.zoom}`} fill="none" stroke="var(--ws-border)" strokeWidth="0.6" />
              </pattern>
              <marker id="ws-graph-arrow" viewBox="0 0 10 10" refX="10" refY="5" markerWidth="6" markerHeight="6" orient="auto-start-reverse">
                <path d="M 0 0 L 10 5 L 0 10 z" fill="currentColor" />
              </marker>
            </defs>
            <rect width="100%" height="100%" fill="url(#ws-graph-grid)" />
            <g transform={`translate(${transform.x} ${transform.y}) scale(${transform.zoom})`}>
              {shown.edges.map((edge) => {
                const a = byId.get(edge.source);
                const b = byId.get(edge.target);
                if (!a || !b) return null;
                const touching = !!selected && (edge.source === selected.id || edge.target === selected.id);
                return <GraphLink key={edge.id} id={edge.id} type={edge.type} x1={a.x} y1={a.y} x2={b.x} y2={b.y} touching={touching} dimmed={!!selected && !touching} />;
              })}
              {shown.nodes.map((node) => {
                const isSelected = selected?.id === node.id;
                const dim = !!selected && !isSelected && !joined.has(node.id);
                return <GraphCard key={node.id} node={node} selected={isSelected} dim={dim} onPress={pressCard} onSelect={setSelectedId} />;
              })}
            </g>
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

        <aside className="qx-card ws-graph__inspector" aria-label="Node inspector">
          {!selected ? (
            <p className="ws-graph__muted">Select a node on the left graph workspace to inspect details and contradictions.</p>
          ) : (
            <>
              <span className="ws-graph__type-badge" style={{ borderColor: colourOf(selected.type) }}>
                {selected.type === 'matter' ? 'CASE MATTER' : selected.type.toUpperCase()}
              </span>
              <h3 className="ws-graph__inspector-title">{selected.label}</h3>
              <h4>Summary Analysis</h4>
              <p>{selected.summary}</p>
              <h4>Scanned Evidence / Metadata Details</h4>
              <p className="ws-graph__details">{selected.details}</p>
              <h4>Relational Connections ({connections.length})</h4>
              {connections.length === 0 ? (
                <p className="ws-graph__muted">No linkages found. Link this node using the button above.</p>
              ) : (
                <ul className="ws-graph__connections">
                  {connections.map(({ edge, direction, otherLabel, otherType }) => (
                    <li key={edge.id}>
                      <span className="ws-graph__direction">{direction}</span> {edge.type} · {otherLabel} <span className="ws-graph__muted">({otherType})</span>
                    </li>
                  ))}
                </ul>
              )}
              <Button size="sm" variant="danger" onClick={deleteSelected}>
                Delete Entity Node
              </Button>
            </>
          )}
        </aside>
      </div>
    </div>
  );
}
