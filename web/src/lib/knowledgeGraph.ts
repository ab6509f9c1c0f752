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

/** Places the nodes of one sector on rings from its first radius outwards, each ring as full as its arc allows. */
export function fillRings(nodes: GraphNode[], sector: Sector): void {
  placeOnRings(nodes, 0, nodes.length, sector);
}

/** fillRings over nodes[from, to) of a longer list. */
function placeOnRings(nodes: GraphNode[], from: number, to: number, sector: Sector): void {
  let radius = sector.radius;
  let placed = 0;
  const total = to - from;
  while (placed < total) {
    const span = Math.abs(sector.end - sector.start);
    const arc = radius * (span === 0 ? FULL : span);
    const capacity = Math.max(1, Math.floor(arc / sector.spacing));
    const count = Math.min(capacity, total - placed);
    const full = Math.abs(span - FULL) < 0.01;
    for (let i = 0; i < count; i += 1) {
      const angle =
        count === 1 ? (sector.start + sector.end) / 2 : sector.start + (i / (full ? count : count - 1)) * span;
      const node = nodes[from + placed + i];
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

const isDigit = (code: number) => code >= 48 && code <= 57;
const digitsAt = (value: string, at: number, count: number) => {
  let result = 0;
  for (let i = at; i < at + count; i += 1) result = result * 10 + value.charCodeAt(i) - 48;
  return result;
};
const DAYS_IN_MONTH = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

/**
 * The time of an event whose details begin "Date: <date>." — what detailsDate reads there. A
 * plain year-month-day date of a day that exists is midnight UTC by definition and is worked
 * out without the date parser, which cost more than the rest of the sort; any other text goes to it.
 */
function eventDate(date: string, details: string): number | null {
  if (
    date.length === 10 &&
    date.charCodeAt(4) === 45 &&
    date.charCodeAt(7) === 45 &&
    isDigit(date.charCodeAt(0)) &&
    isDigit(date.charCodeAt(1)) &&
    isDigit(date.charCodeAt(2)) &&
    isDigit(date.charCodeAt(3)) &&
    isDigit(date.charCodeAt(5)) &&
    isDigit(date.charCodeAt(6)) &&
    isDigit(date.charCodeAt(8)) &&
    isDigit(date.charCodeAt(9))
  ) {
    const year = digitsAt(date, 0, 4);
    const month = digitsAt(date, 5, 2);
    const day = digitsAt(date, 8, 2);
    const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
    // Date.UTC reads years 0 to 99 as 1900 to 1999; those go to the parser.
    if (
      year >= 100 &&
      month >= 1 &&
      month <= 12 &&
      day >= 1 &&
      day <= (month === 2 && !leap ? 28 : DAYS_IN_MONTH[month - 1])
    ) {
      return Date.UTC(year, month - 1, day);
    }
  }
  return detailsDate(details);
}

interface DatedEvent {
  node: GraphNode;
  date: number | null;
}

/** Events by the date their details name when both have one, else by label. */
function sortEvents(events: DatedEvent[]): void {
  events.sort((a, b) => {
    if (a.date !== null && b.date !== null) return a.date - b.date;
    return a.node.label.localeCompare(b.node.label);
  });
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

const NO_ITEMS: readonly unknown[] = [];
const itemsOf = (value: unknown): readonly unknown[] => (Array.isArray(value) ? value : NO_ITEMS);
/** The item at `index` when it is an object, else null (as are the holes of a sparse list). */
const itemAt = (items: readonly unknown[], index: number): Record<string, unknown> | null => {
  const item = items[index];
  return item && typeof item === 'object' ? (item as Record<string, unknown>) : null;
};

// A node is written out member by member in one literal (a spread copy cost far more). Its place
// starts as a fraction, NaN, which the layout always replaces: made with whole numbers that the
// layout then turned into fractions, every new node was converted to hold fractions at its first
// placing, which took two thirds of the derivation.
const derivedNode = (id: string, label: string, type: string, summary: string, details: string): GraphNode => ({
  id,
  label,
  type,
  summary,
  details,
  x: NaN,
  y: NaN,
});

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
  const link = (target: string, label: string) => {
    edges.push({ id: `e-dyn-${target}`, source: rootId, target, type: 'REFERENCES', label });
  };
  // Each sector's members are one run of the list (files, citations, then the events, then
  // parties and witnesses), so the layout places runs of it without grouping them first.
  const files = itemsOf(m.files);
  for (let index = 0; index < files.length; index += 1) {
    const file = itemAt(files, index);
    if (!file) continue;
    const label = text(file.name) || 'File';
    const id = `dyn-file-${idOf(file, index)}`;
    nodes.push(
      derivedNode(
        id,
        label,
        'document',
        `Workspace Document: ${label}`,
        `File size: ${text(file.size) || 'Unknown bytes'}. Extension: ${text(file.extension) || 'PDF'}`,
      ),
    );
    link(id, 'Case Document');
  }
  const lawFrom = nodes.length;
  const citations = itemsOf(m.citations);
  for (let index = 0; index < citations.length; index += 1) {
    const cite = itemAt(citations, index);
    if (!cite) continue;
    const label = `${text(cite.section)} ${text(cite.act)}`.trim() || 'Citation';
    const id = `dyn-cite-${idOf(cite, index)}`;
    nodes.push(
      derivedNode(
        id,
        label,
        'statute',
        `Citation: ${label}`,
        text(cite.changeNote) || `Equivalent Act: ${orNA(cite.equivalent)}`,
      ),
    );
    link(id, 'Case Statute');
  }
  const eventsFrom = nodes.length;
  // Each event carried beside its date, so a comparison of the sort reads both at hand.
  const events: DatedEvent[] = [];
  const chronology = itemsOf(m.chronology);
  for (let index = 0; index < chronology.length; index += 1) {
    const entry = itemAt(chronology, index);
    if (!entry) continue;
    const label = text(entry.event) || 'Event';
    const id = `dyn-chrono-${idOf(entry, index)}`;
    const date = text(entry.date) || 'Unknown';
    const details = `Date: ${date}. Source: ${text(entry.source) || text(entry.sourceReference) || 'N/A'}`;
    const node = derivedNode(id, label, 'event', `Chronology Event: ${label}`, details);
    nodes.push(node);
    events.push({ node, date: eventDate(date, details) });
    link(id, 'Case Event');
  }
  const deadlines = itemsOf(m.deadlines);
  for (let index = 0; index < deadlines.length; index += 1) {
    const deadline = itemAt(deadlines, index);
    if (!deadline) continue;
    const label = text(deadline.label) || 'Deadline';
    const id = `dyn-dl-${idOf(deadline, index)}`;
    const date = text(deadline.date) || 'Unknown';
    const details = `Date: ${date}. Type: ${orNA(deadline.type)}`;
    const node = derivedNode(id, label, 'event', `Deadline: ${label}`, details);
    nodes.push(node);
    events.push({ node, date: eventDate(date, details) });
    link(id, 'Case Deadline');
  }
  const peopleFrom = nodes.length;
  const parties = itemsOf(m.parties);
  for (let index = 0; index < parties.length; index += 1) {
    const party = itemAt(parties, index);
    if (!party) continue;
    const label = text(party.name) || 'Party';
    const role = orNA(party.role);
    const id = `dyn-party-${idOf(party, index)}`;
    nodes.push(
      derivedNode(
        id,
        label,
        'party',
        `Party Role: ${role}`,
        `Name: ${label}. Role: ${role}. Contact Info: ${orNA(party.contactInfo)}`,
      ),
    );
    link(id, text(party.role) || 'Party Link');
  }
  const witnesses = itemsOf(m.witnesses);
  for (let index = 0; index < witnesses.length; index += 1) {
    const witness = itemAt(witnesses, index);
    if (!witness) continue;
    const label = text(witness.name) || 'Witness';
    const id = `dyn-wit-${idOf(witness, index)}`;
    nodes.push(
      derivedNode(
        id,
        label,
        'witness',
        `Witness: ${label}`,
        `Testimony Summary: ${orNA(witness.testimonySummary)}\nCredibility Score: ${text(witness.credibilityScore) || 3}/5`,
      ),
    );
    link(id, 'Witness Link');
  }

  placeOnRings(nodes, 1, lawFrom, SECTORS.records);
  placeOnRings(nodes, lawFrom, eventsFrom, SECTORS.law);
  if (events.length > 0) {
    sortEvents(events);
    const sorted = events.map((event) => event.node);
    placeOnRings(sorted, 0, sorted.length, SECTORS.events);
  }
  placeOnRings(nodes, peopleFrom, nodes.length, SECTORS.people);
  return { nodes, edges };
}

const num = (value: unknown) => (typeof value === 'number' ? value : Number(value));

/** The derived graph with the stored manual nodes and the stored links whose two ends are present. */
export function mergeManualGraph(graph: Graph, stored: { nodes?: unknown; edges?: unknown } | null | undefined): Graph {
  const nodes = graph.nodes.filter((node) => !node.manual);
  const storedNodes = itemsOf(stored?.nodes);
  for (let i = 0; i < storedNodes.length; i += 1) {
    const raw = itemAt(storedNodes, i);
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
  const storedEdges = itemsOf(stored?.edges);
  const links: Record<string, unknown>[] = [];
  const sources: string[] = [];
  const targets: string[] = [];
  for (let i = 0; i < storedEdges.length; i += 1) {
    const raw = itemAt(storedEdges, i);
    if (!raw) continue;
    links.push(raw);
    sources.push(text(raw.sourceNodeId ?? raw.source_node_id));
    targets.push(text(raw.targetNodeId ?? raw.target_node_id));
  }
  // Only the ends the stored links name are looked for among the nodes: a set of every node's id
  // cost more than the rest of the merge together.
  const present = new Set<string>();
  if (links.length > 0) {
    const wanted = new Set<string>();
    for (let i = 0; i < links.length; i += 1) {
      wanted.add(sources[i]);
      wanted.add(targets[i]);
    }
    for (const node of nodes) if (wanted.has(node.id)) present.add(node.id);
  }
  for (let i = 0; i < links.length; i += 1) {
    const raw = links[i];
    const source = sources[i];
    const target = targets[i];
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
// of a search the case-blind pattern cannot take does not lower-case every text of the graph again. Keyed by the list rather than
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
  const holds = needle ? searchOf(all, needle) : null;
  const nodes: GraphNode[] = [];
  const shown = new Set<string>();
  for (let i = 0; i < all.length; i += 1) {
    const node = all[i];
    if (node.id === rootId || ((type === 'all' || node.type === type) && (holds === null || holds(node, i)))) {
      nodes.push(node);
      shown.add(node.id);
    }
  }
  // The root is always shown, and most links start there: those ends need no look-up.
  const edges = graph.edges.filter(
    (edge) => (edge.source === rootId || shown.has(edge.source)) && (edge.target === rootId || shown.has(edge.target)),
  );
  return { nodes, edges };
}

const isAscii = (value: string) => {
  for (let i = 0; i < value.length; i += 1) if (value.charCodeAt(i) > 127) return false;
  return true;
};
const REGEX_SYNTAX = /[.*+?^${}()|[\]\\/-]/g;

/**
 * Whether a node's label or summary, lower-cased, holds the (lower-case) needle. A needle of
 * ASCII is looked for by one case-blind pattern, which reads each text once and makes no lower
 * case copies: ASCII letters fold to each other alone, and the only other characters whose lower
 * case holds ASCII, İ (to i and a combining dot) and the Kelvin sign (to k), send their text to
 * the lower case comparison. Any other needle compares lower case copies kept per node list.
 */
function searchOf(all: readonly GraphNode[], needle: string): (node: GraphNode, index: number) => boolean {
  if (isAscii(needle)) {
    const pattern = new RegExp(`${needle.replace(REGEX_SYNTAX, '\\$&')}|([\\u0130\\u212a])`, 'i');
    const holds = (value: string) => {
      const match = pattern.exec(value);
      return match !== null && (match[1] === undefined || value.toLowerCase().includes(needle));
    };
    return (node) => holds(node.label) || holds(node.summary);
  }
  const texts = searchTextsOf(all);
  return (node, i) => {
    // A node whose text was changed in place since the list was read is read again.
    if (texts[4 * i] !== node.label || texts[4 * i + 1] !== node.summary) {
      texts[4 * i] = node.label;
      texts[4 * i + 1] = node.summary;
      texts[4 * i + 2] = node.label.toLowerCase();
      texts[4 * i + 3] = node.summary.toLowerCase();
    }
    return texts[4 * i + 2].includes(needle) || texts[4 * i + 3].includes(needle);
  };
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
