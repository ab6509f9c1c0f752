// The drawing and the panels of the case knowledge graph: the link and card shapes, the zoom
// glyphs, the forms that add an entity or a connection, and the inspector of the selected node.
// They hold no graph state; the view passes what they show and what each control does.
import { memo, type FormEvent, type PointerEvent as ReactPointerEvent } from 'react';

import type { GraphNode, nodeConnections } from '../../../../lib/knowledgeGraph';
import { Button } from '../../ui/Button';
import { Field, SelectField } from '../../ui/Field';

export const TYPES = [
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
export const colourOf = (type: string) => TYPES.find((entry) => entry.key === type)?.colour ?? '#e2e8f0';

export const NODE_TYPES = [
  { value: 'document', label: 'Document' },
  { value: 'party', label: 'Party / Accused' },
  { value: 'witness', label: 'Witness' },
  { value: 'evidence', label: 'Evidence' },
  { value: 'event', label: 'Event / Date' },
  { value: 'precedent', label: 'Precedent Citation' },
  { value: 'statute', label: 'Statute Code' },
];
export const RELATIONS = [
  { value: 'REFERENCES', label: 'REFERENCES (Procedural)' },
  { value: 'CONTRADICTS', label: 'CONTRADICTS (Timeline Alert)' },
  { value: 'CORROBORATES', label: 'CORROBORATES (Supporting Evidence)' },
  { value: 'PROVES', label: 'PROVES (Arguments / Precedents)' },
];
const EDGE_COLOURS: Record<string, string> = {
  CONTRADICTS: 'var(--ws-danger)',
  CORROBORATES: 'var(--ws-active-border)',
  PROVES: '#06b6d4',
};

const CARD_W = 112;
const CARD_H = 46;

/** The place of a card centred on a graph point. */
export function cardTransform(x: number, y: number): string {
  return `translate(${x - CARD_W / 2} ${y - CARD_H / 2})`;
}

/** A link's ends in graph coordinates. */
export interface LinkEnds {
  id: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

// An identifier as the body of a double-quoted CSS string (the ids of stored nodes come from
// the workspace and may hold any character).
const cssString = (value: string) =>
  value.replace(/["\\]/g, '\\$&').replace(/[\n\r\f]/g, (ch) => `\\${ch.charCodeAt(0).toString(16)} `);

/**
 * Draws a card being dragged and its links at their new places straight into the canvas, in
 * the same attributes the card and link components write, so that a frame of the drag touches
 * only what moves. The components write the same values when the graph takes the place.
 */
export function drawMovedCard(canvas: Element, nodeId: string, x: number, y: number, links: readonly LinkEnds[]) {
  canvas.querySelector(`[data-node="${cssString(nodeId)}"]`)?.setAttribute('transform', cardTransform(x, y));
  for (const link of links) {
    const group = canvas.querySelector(`[data-edge="${cssString(link.id)}"]`);
    if (!group) continue;
    const line = group.querySelector('line');
    line?.setAttribute('x1', String(link.x1));
    line?.setAttribute('y1', String(link.y1));
    line?.setAttribute('x2', String(link.x2));
    line?.setAttribute('y2', String(link.y2));
    const label = group.querySelector('text');
    label?.setAttribute('x', String((link.x1 + link.x2) / 2));
    label?.setAttribute('y', String((link.y1 + link.y2) / 2 - 4));
  }
}
/**
 * Copies a card and its links onto the drag layer and hides them in the canvas; answers the
 * hidden originals, to be shown again when the drag ends.
 */
export function liftMovedCard(canvas: Element, layer: Element, nodeId: string, links: readonly LinkEnds[]): Element[] {
  const originals = [
    ...links.map((link) => canvas.querySelector(`[data-edge="${cssString(link.id)}"]`)),
    canvas.querySelector(`[data-node="${cssString(nodeId)}"]`),
  ].filter((element): element is Element => element !== null);
  for (const original of originals) {
    const copy = original.cloneNode(true) as Element;
    // The copy is a picture of the card: the canvas's card keeps its place in the tab order.
    copy.removeAttribute('tabindex');
    layer.append(copy);
    original.setAttribute('visibility', 'hidden');
  }
  return originals;
}
const cut = (label: string) => (label.length > 17 ? `${label.slice(0, 16)}…` : label);
/**
 * The zoom buttons' full-width signs, drawn as well: the Linux desktop fonts have no glyph for
 * them, and an empty button tells nothing.
 */
export function ZoomGlyph({ text, vertical = false }: { text: string; vertical?: boolean }) {
  return (
    <>
      <svg className="ws-graph__glyph" width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
        <path
          d={vertical ? 'M1 5 H9 M5 1 V9' : 'M1 5 H9'}
          stroke="currentColor"
          strokeWidth="1.6"
          strokeLinecap="round"
        />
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
export const GraphLink = memo(function GraphLink({ id, type, x1, y1, x2, y2, touching, dimmed }: LinkProps) {
  const colour = EDGE_COLOURS[type] ?? '#52525b';
  return (
    <g
      className="ws-graph__edge"
      data-edge={id}
      style={{ color: colour }}
      opacity={touching ? 1 : dimmed ? 0.12 : 0.55}
    >
      <line
        x1={x1}
        y1={y1}
        x2={x2}
        y2={y2}
        stroke={colour}
        strokeWidth={touching ? 2.5 : 1.2}
        strokeDasharray={type === 'CONTRADICTS' ? '4 4' : undefined}
        markerEnd="url(#ws-graph-arrow)"
      />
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

export const GraphCard = memo(function GraphCard({ node, selected, dim, onPress, onSelect }: CardProps) {
  return (
    <g
      className={`ws-graph__node${selected ? ' ws-graph__node--selected' : ''}`}
      data-node={node.id}
      transform={cardTransform(node.x, node.y)}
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
      {selected && (
        <rect x={-5} y={-5} width={CARD_W + 10} height={CARD_H + 10} rx={14} className="ws-graph__outline" />
      )}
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

export interface NodeDraft {
  label: string;
  type: string;
  summary: string;
  details: string;
}

export function NodeForm({
  draft,
  setDraft,
  busy,
  onSubmit,
}: {
  draft: NodeDraft;
  setDraft: (draft: NodeDraft) => void;
  busy: boolean;
  onSubmit: (event: FormEvent) => void;
}) {
  return (
    <form className="qx-card ws-graph__form" aria-label="Create Entity Node" onSubmit={onSubmit} noValidate>
      <h3>Create Entity Node</h3>
      <div className="ws-graph__form-row">
        <Field id="ws-graph-node-label" label="Label *">
          {(control) => (
            <input
              {...control}
              className="qx-input"
              autoFocus
              placeholder="e.g. PW-3 Statement"
              value={draft.label}
              onChange={(e) => setDraft({ ...draft, label: e.target.value })}
            />
          )}
        </Field>
        <SelectField
          id="ws-graph-node-type"
          label="Type"
          value={draft.type}
          onChange={(type) => setDraft({ ...draft, type })}
          choices={NODE_TYPES}
        />
      </div>
      <Field id="ws-graph-node-summary" label="Short Summary">
        {(control) => (
          <input
            {...control}
            className="qx-input"
            value={draft.summary}
            onChange={(e) => setDraft({ ...draft, summary: e.target.value })}
          />
        )}
      </Field>
      <Field id="ws-graph-node-details" label="Detailed Findings">
        {(control) => (
          <textarea
            {...control}
            className="qx-textarea"
            rows={2}
            value={draft.details}
            onChange={(e) => setDraft({ ...draft, details: e.target.value })}
          />
        )}
      </Field>
      <div className="ws-graph__form-actions">
        <Button type="submit" size="sm" variant="primary" disabled={busy}>
          Save to Graph
        </Button>
      </div>
    </form>
  );
}

export interface LinkDraft {
  source: string;
  target: string;
  type: string;
}

export function LinkForm(props: {
  nodes: readonly GraphNode[];
  draft: LinkDraft;
  setDraft: (draft: LinkDraft) => void;
  busy: boolean;
  onSubmit: (event: FormEvent) => void;
}) {
  const { nodes, draft, setDraft, busy, onSubmit } = props;
  const nodeChoices = [
    { value: '', label: 'Select a node' },
    ...nodes.map((node) => ({ value: node.id, label: node.label })),
  ];
  return (
    <form className="qx-card ws-graph__form" aria-label="Create Connection Link" onSubmit={onSubmit} noValidate>
      <h3>Create Connection Link</h3>
      <div className="ws-graph__form-row ws-graph__form-row--three">
        {(['source', 'target'] as const).map((end) => (
          <SelectField
            key={end}
            id={`ws-graph-link-${end}`}
            label={end === 'source' ? 'Source' : 'Target'}
            value={draft[end]}
            onChange={(id) => setDraft({ ...draft, [end]: id })}
            choices={nodeChoices}
          />
        ))}
        <SelectField
          id="ws-graph-link-type"
          label="Relation"
          value={draft.type}
          onChange={(type) => setDraft({ ...draft, type })}
          choices={RELATIONS}
        />
      </div>
      <div className="ws-graph__form-actions">
        <Button type="submit" size="sm" variant="primary" disabled={busy}>
          Save to Graph
        </Button>
      </div>
    </form>
  );
}

export function GraphInspector(props: {
  selected: GraphNode | null;
  connections: ReturnType<typeof nodeConnections>;
  onDelete: () => void;
}) {
  const { selected, connections } = props;
  return (
    <aside className="qx-card ws-graph__inspector" aria-label="Node inspector">
      {!selected ? (
        <p className="ws-graph__muted">
          Select a node on the left graph workspace to inspect details and contradictions.
        </p>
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
                  <span className="ws-graph__direction">{direction}</span> {edge.type} · {otherLabel}{' '}
                  <span className="ws-graph__muted">({otherType})</span>
                </li>
              ))}
            </ul>
          )}
          <Button size="sm" variant="danger" onClick={props.onDelete}>
            Delete Entity Node
          </Button>
        </>
      )}
    </aside>
  );
}
