// The case knowledge graph: nodes derived from the matter's data and laid out in fixed sectors
// around the matter, merged with the lawyer's stored nodes and links; filtering, a node's
// connections, and the viewport arithmetic (fit and zoom about a point).

export interface GraphNode {
  id: string;
  label: string;
  type: string;
  summary: string;
  details: string;
  x: number;
  y: number;
  manual?: boolean;
}

export interface GraphEdge {
  id: string;
  source: string;
  target: string;
  type: string;
  label: string;
  manual?: boolean;
}

export interface Graph {
  nodes: GraphNode[];
  edges: GraphEdge[];
}

export interface Transform {
  x: number;
  y: number;
  zoom: number;
}

type Item = Record<string, unknown> | null | undefined;

export const ROOT_X = 400;
export const ROOT_Y = 300;
const PI = 3.14159;
const FULL = 2 * Math.PI;
export const MIN_ZOOM = 0.4;
export const MAX_ZOOM = 3;
const MAX_FIT_ZOOM = 1.35;

const text = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const orNA = (value: unknown) => text(value) || 'N/A';

interface Sector {
  start: number;
  end: number;
  radius: number;
  step: number;
  spacing: number;
}

const SECTORS: Record<'people' | 'records' | 'law' | 'events' | 'others', Sector> = {
  people: { start: 0, end: FULL, radius: 150, step: 90, spacing: 155 },
  records: { start: 0.75 * PI, end: 1.25 * PI, radius: 270, step: 105, spacing: 160 },
  law: { start: -0.25 * PI, end: 0.25 * PI, radius: 270, step: 105, spacing: 160 },
  events: { start: 0.3 * PI, end: 0.7 * PI, radius: 280, step: 105, spacing: 160 },
  others: { start: 1.25 * PI, end: 1.75 * PI, radius: 280, step: 105, spacing: 160 },
};

function sectorOf(type: string): keyof typeof SECTORS {
  if (type === 'party' || type === 'witness') return 'people';
  if (type === 'document' || type === 'evidence') return 'records';
  if (type === 'statute' || type === 'precedent') return 'law';
  if (type === 'event') return 'events';
  return 'others';
}

/** Places the nodes of one sector on rings from its first radius outwards, each ring as full as its arc allows. */
export function fillRings(nodes: GraphNode[], sector: Sector): void {
  let radius = sector.radius;
  let placed = 0;
  while (placed < nodes.length) {
    const span = Math.abs(sector.end - sector.start);
    const arc = radius * (span === 0 ? FULL : span);
    const capacity = Math.max(1, Math.floor(arc / sector.spacing));
    const count = Math.min(capacity, nodes.length - placed);
    const full = Math.abs(span - FULL) < 0.01;
    for (let i = 0; i < count; i += 1) {
      const angle =
        count === 1 ? (sector.start + sector.end) / 2 : sector.start + (i / (full ? count : count - 1)) * span;
      const node = nodes[placed + i];
      node.x = ROOT_X + radius * Math.cos(angle);
      node.y = ROOT_Y + radius * Math.sin(angle);
    }
    placed += count;
    radius += sector.step;
  }
}

const DATE_IN_DETAILS = /Date:\s*([0-9A-Za-z/ ,-]+)/;

function detailsDate(details: string): number | null {
  const match = DATE_IN_DETAILS.exec(details);
  if (!match) return null;
  const time = Date.parse(match[1].trim());
  return Number.isNaN(time) ? null : time;
}

/** Events by the date their details name when both have one, else by label; each date read once. */
function sortEvents(events: GraphNode[]): GraphNode[] {
  // Each node carried beside its date, so a comparison reads both at hand (no lookup per call).
  const keyed = events.map((node) => ({ node, date: detailsDate(node.details) }));
  keyed.sort((a, b) => {
    if (a.date !== null && b.date !== null) return a.date - b.date;
    return a.node.label.localeCompare(b.node.label);
  });
  return keyed.map((entry) => entry.node);
}

const idOf = (item: Record<string, unknown>, index: number) => text(item.id) || String(index);

export interface MatterLike {
  id?: unknown;
  name?: unknown;
  client?: unknown;
  clientName?: unknown;
  court?: unknown;
  caseNumber?: unknown;
  files?: unknown;
  citations?: unknown;
  chronology?: unknown;
  deadlines?: unknown;
  parties?: unknown;
  witnesses?: unknown;
  [key: string]: unknown;
}

const listOf = (value: unknown): Record<string, unknown>[] =>
  (Array.isArray(value) ? (value as Item[]) : []).map((item) =>
    item && typeof item === 'object' ? item : null,
  ) as Record<string, unknown>[];

/** The graph of the matter's own data: the root, one node per item with an edge from the root. */
export function deriveMatterGraph(matter: MatterLike | null | undefined): Graph {
  const m = matter ?? {};
  const rootId = text(m.id) || 'matter-root';
  const rootLabel = text(m.name) || 'Untitled Matter';
  const root: GraphNode = {
    id: rootId,
    label: rootLabel,
    type: 'matter',
    summary: `Matter: ${rootLabel}`,
    details: `Client: ${orNA(m.client ?? m.clientName)}\nCourt: ${orNA(m.court)}\nCase Number: ${orNA(m.caseNumber)}`,
    x: ROOT_X,
    y: ROOT_Y,
  };
  const nodes: GraphNode[] = [root];
  const edges: GraphEdge[] = [];
  // The node is written out member by member: a spread copy with x and y added, whose numbers
  // the layout then replaces with fractions, cost about thirty times as much per node.
  const add = (node: Omit<GraphNode, 'x' | 'y'>, edgeLabel: string) => {
    nodes.push({
      id: node.id,
      label: node.label,
      type: node.type,
      summary: node.summary,
      details: node.details,
      x: ROOT_X,
      y: ROOT_Y,
    });
    edges.push({ id: `e-dyn-${node.id}`, source: rootId, target: node.id, type: 'REFERENCES', label: edgeLabel });
  };
  listOf(m.files).forEach((file, index) => {
    if (!file) return;
    const label = text(file.name) || 'File';
    add(
      {
        id: `dyn-file-${idOf(file, index)}`,
        label,
        type: 'document',
        summary: `Workspace Document: ${label}`,
        details: `File size: ${text(file.size) || 'Unknown bytes'}. Extension: ${text(file.extension) || 'PDF'}`,
      },
      'Case Document',
    );
  });
  listOf(m.citations).forEach((cite, index) => {
    if (!cite) return;
    const label = `${text(cite.section)} ${text(cite.act)}`.trim() || 'Citation';
    add(
      {
        id: `dyn-cite-${idOf(cite, index)}`,
        label,
        type: 'statute',
        summary: `Citation: ${label}`,
        details: text(cite.changeNote) || `Equivalent Act: ${orNA(cite.equivalent)}`,
      },
      'Case Statute',
    );
  });
  listOf(m.chronology).forEach((entry, index) => {
    if (!entry) return;
    const label = text(entry.event) || 'Event';
    add(
      {
        id: `dyn-chrono-${idOf(entry, index)}`,
        label,
        type: 'event',
        summary: `Chronology Event: ${label}`,
        details: `Date: ${text(entry.date) || 'Unknown'}. Source: ${text(entry.source) || text(entry.sourceReference) || 'N/A'}`,
      },
      'Case Event',
    );
  });
  listOf(m.deadlines).forEach((deadline, index) => {
    if (!deadline) return;
    const label = text(deadline.label) || 'Deadline';
    add(
      {
        id: `dyn-dl-${idOf(deadline, index)}`,
        label,
        type: 'event',
        summary: `Deadline: ${label}`,
        details: `Date: ${text(deadline.date) || 'Unknown'}. Type: ${orNA(deadline.type)}`,
      },
      'Case Deadline',
    );
  });
  listOf(m.parties).forEach((party, index) => {
    if (!party) return;
    const label = text(party.name) || 'Party';
    const role = orNA(party.role);
    add(
      {
        id: `dyn-party-${idOf(party, index)}`,
        label,
        type: 'party',
        summary: `Party Role: ${role}`,
        details: `Name: ${label}. Role: ${role}. Contact Info: ${orNA(party.contactInfo)}`,
      },
      text(party.role) || 'Party Link',
    );
  });
  listOf(m.witnesses).forEach((witness, index) => {
    if (!witness) return;
    const label = text(witness.name) || 'Witness';
    add(
      {
        id: `dyn-wit-${idOf(witness, index)}`,
        label,
        type: 'witness',
        summary: `Witness: ${label}`,
        details: `Testimony Summary: ${orNA(witness.testimonySummary)}\nCredibility Score: ${text(witness.credibilityScore) || 3}/5`,
      },
      'Witness Link',
    );
  });

  const groups = new Map<keyof typeof SECTORS, GraphNode[]>();
  for (const node of nodes.slice(1)) {
    const group = sectorOf(node.type);
    const members = groups.get(group);
    if (members) members.push(node);
    else groups.set(group, [node]);
  }
  for (const [group, members] of groups) {
    fillRings(group === 'events' ? sortEvents(members) : members, SECTORS[group]);
  }
  return { nodes, edges };
}

const num = (value: unknown) => (typeof value === 'number' ? value : Number(value));

/** The derived graph with the stored manual nodes and the stored links whose two ends are present. */
export function mergeManualGraph(graph: Graph, stored: { nodes?: unknown; edges?: unknown } | null | undefined): Graph {
  const nodes = graph.nodes.filter((node) => !node.manual);
  for (const raw of listOf(stored?.nodes)) {
    if (!raw) continue;
    const x = num(raw.x);
    const y = num(raw.y);
    nodes.push({
      id: text(raw.id),
      label: text(raw.label),
      type: text(raw.nodeType ?? raw.node_type) || 'evidence',
      summary: text(raw.summary),
      details: text(raw.details),
      x: Number.isFinite(x) ? x : ROOT_X,
      y: Number.isFinite(y) ? y : ROOT_Y,
      manual: true,
    });
  }
  const edges = graph.edges.filter((edge) => !edge.manual);
  const links = listOf(stored?.edges).flatMap((raw) =>
    raw
      ? [
          {
            raw,
            source: text(raw.sourceNodeId ?? raw.source_node_id),
            target: text(raw.targetNodeId ?? raw.target_node_id),
          },
        ]
      : [],
  );
  // Only the ends the stored links name are looked for among the nodes: a set of every node's id
  // cost more than the rest of the merge together.
  const present = new Set<string>();
  if (links.length > 0) {
    const wanted = new Set<string>();
    for (const link of links) {
      wanted.add(link.source);
      wanted.add(link.target);
    }
    for (const node of nodes) if (wanted.has(node.id)) present.add(node.id);
  }
  for (const { raw, source, target } of links) {
    if (!present.has(source) || !present.has(target)) continue;
    edges.push({
      id: text(raw.id),
      source,
      target,
      type: text(raw.relationshipType ?? raw.relationship_type) || 'REFERENCES',
      label: text(raw.label),
      manual: true,
    });
  }
  return { nodes, edges };
}

// The lower-cased label and summary of each node, one list per node list, so that each keystroke
// of the search does not lower-case every text of the graph again. Keyed by the list rather than
// by each node: a cache entry per node cost more to make and collect than the lower-casing saved.
const searchTexts = new WeakMap<readonly GraphNode[], string[]>();
function searchTextsOf(nodes: readonly GraphNode[]): string[] {
  let texts = searchTexts.get(nodes);
  if (texts === undefined || texts.length !== nodes.length * 4) {
    texts = new Array<string>(nodes.length * 4);
    for (let i = 0; i < nodes.length; i += 1) {
      const { label, summary } = nodes[i];
      texts[4 * i] = label;
      texts[4 * i + 1] = summary;
      texts[4 * i + 2] = label.toLowerCase();
      texts[4 * i + 3] = summary.toLowerCase();
    }
    searchTexts.set(nodes, texts);
  }
  return texts;
}

/** The root always; other nodes of the chosen type whose label or summary holds the search text. */
export function filterGraph(graph: Graph, type: string, search: string): Graph {
  const needle = search.trim().toLowerCase();
  const all = graph.nodes;
  const rootId = all[0]?.id;
  const texts = needle ? searchTextsOf(all) : null;
  const nodes: GraphNode[] = [];
  const shown = new Set<string>();
  for (let i = 0; i < all.length; i += 1) {
    const node = all[i];
    let keep = node.id === rootId;
    if (!keep && (type === 'all' || node.type === type)) {
      if (texts === null) keep = true;
      else {
        // A node whose text was changed in place since the list was read is read again.
        if (texts[4 * i] !== node.label || texts[4 * i + 1] !== node.summary) {
          texts[4 * i] = node.label;
          texts[4 * i + 1] = node.summary;
          texts[4 * i + 2] = node.label.toLowerCase();
          texts[4 * i + 3] = node.summary.toLowerCase();
        }
        keep = texts[4 * i + 2].includes(needle) || texts[4 * i + 3].includes(needle);
      }
    }
    if (keep) {
      nodes.push(node);
      shown.add(node.id);
    }
  }
  return { nodes, edges: graph.edges.filter((edge) => shown.has(edge.source) && shown.has(edge.target)) };
}

export interface Connection {
  edge: GraphEdge;
  direction: 'Outbound' | 'Inbound';
  otherLabel: string;
  otherType: string;
}

export function nodeConnections(graph: Graph, nodeId: string): Connection[] {
  const byId = new Map(graph.nodes.map((node) => [node.id, node]));
  return graph.edges
    .filter((edge) => edge.source === nodeId || edge.target === nodeId)
    .map((edge) => {
      const outbound = edge.source === nodeId;
      const other = byId.get(outbound ? edge.target : edge.source);
      return {
        edge,
        direction: outbound ? 'Outbound' : 'Inbound',
        otherLabel: other?.label || 'Unknown Entity',
        otherType: other?.type || 'general',
      };
    });
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The transform that centres every node's box (widened by 80 and 60) in the canvas. */
export function fitViewport(nodes: readonly Pick<GraphNode, 'x' | 'y'>[], width: number, height: number): Transform {
  if (nodes.length === 0 || width <= 0 || height <= 0) return { x: 0, y: 0, zoom: 1 };
  const xs = nodes.map((node) => node.x);
  const ys = nodes.map((node) => node.y);
  const minX = Math.min(...xs) - 80;
  const maxX = Math.max(...xs) + 80;
  const minY = Math.min(...ys) - 60;
  const maxY = Math.max(...ys) + 60;
  const zoom = clamp(Math.min((width - 40) / (maxX - minX), (height - 40) / (maxY - minY)), MIN_ZOOM, MAX_FIT_ZOOM);
  return { x: width / 2 - ((minX + maxX) / 2) * zoom, y: height / 2 - ((minY + maxY) / 2) * zoom, zoom };
}

/** Zooms by `factor` (clamped to 0.4–3) keeping the canvas point under it fixed. */
export function zoomAt(transform: Transform, factor: number, point: { x: number; y: number }): Transform {
  const zoom = clamp(transform.zoom * factor, MIN_ZOOM, MAX_ZOOM);
  const graphX = (point.x - transform.x) / transform.zoom;
  const graphY = (point.y - transform.y) / transform.zoom;
  return { x: point.x - graphX * zoom, y: point.y - graphY * zoom, zoom };
}

/** A canvas point in graph coordinates. */
export function toGraphPoint(transform: Transform, point: { x: number; y: number }): { x: number; y: number } {
  return { x: (point.x - transform.x) / transform.zoom, y: (point.y - transform.y) / transform.zoom };
}

export type LinkRefusal =
  | 'Both source and target nodes must be selected'
  | 'Cannot link a node to itself'
  | 'A connection between these entities already exists';

/** Why a link may not be made, or null. */
export function linkRefusal(graph: Graph, source: string, target: string): LinkRefusal | null {
  if (!source || !target) return 'Both source and target nodes must be selected';
  if (source === target) return 'Cannot link a node to itself';
  if (
    graph.edges.some(
      (edge) =>
        (edge.source === source && edge.target === target) || (edge.source === target && edge.target === source),
    )
  ) {
    return 'A connection between these entities already exists';
  }
  return null;
}

export function linkLabel(type: string): string {
  if (type === 'CONTRADICTS') return 'Contradictory Link';
  if (type === 'CORROBORATES') return 'Corroborating Link';
  return 'References';
}
