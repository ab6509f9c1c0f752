// @vitest-environment node
// The matter views' pure work at the sizes the views meet: the knowledge graph of a matter of
// 2,000 items (derive, merge a stored graph, filter) against a plain loop placing 2,000 points
// on rings, and the client import's reading of 10,000 rows against splitting on line breaks
// and commas. scripts/bench prints each ratio beside its goal.
import { bench, describe } from 'vitest';

import { parseCsv } from './clientCsv';
import { deriveMatterGraph, filterGraph, mergeManualGraph } from './knowledgeGraph';

const ITEMS = 2000;
// Keeps the baseline's work from being optimised away.
export let sink = 0;
const matter = {
  id: 'm',
  name: 'State v. Rao',
  files: Array.from({ length: 400 }, (_, i) => ({ id: `f${i}`, name: `Document ${i}.pdf`, size: 1000 + i })),
  citations: Array.from({ length: 400 }, (_, i) => ({ id: `c${i}`, section: `S. ${i}`, act: 'Indian Penal Code' })),
  chronology: Array.from({ length: 400 }, (_, i) => ({
    id: `e${i}`,
    event: `Event ${i}`,
    date: `2024-${String((i % 12) + 1).padStart(2, '0')}-${String((i % 28) + 1).padStart(2, '0')}`,
  })),
  parties: Array.from({ length: 400 }, (_, i) => ({ id: `p${i}`, name: `Party ${i}`, role: 'Witness' })),
  witnesses: Array.from({ length: 400 }, (_, i) => ({ id: `w${i}`, name: `PW-${i}` })),
};
const stored = {
  nodes: Array.from({ length: 50 }, (_, i) => ({
    id: `node-${i}`,
    nodeType: 'evidence',
    label: `Exhibit ${i}`,
    x: i,
    y: i,
  })),
  edges: Array.from({ length: 50 }, (_, i) => ({
    id: `edge-${i}`,
    sourceNodeId: `node-${i}`,
    targetNodeId: 'm',
    relationshipType: 'PROVES',
  })),
};

describe('knowledge graph', () => {
  bench(`ours: derive, merge and filter ${ITEMS} items (graph)`, () => {
    filterGraph(mergeManualGraph(deriveMatterGraph(matter), stored), 'all', 'party 1');
  });
  bench(`baseline: ${ITEMS} points on rings with cos and sin (graph)`, () => {
    const points: { x: number; y: number }[] = [];
    for (let i = 0; i < ITEMS; i += 1) {
      const radius = 150 + Math.floor(i / 12) * 90;
      const angle = ((i % 12) / 12) * 2 * Math.PI;
      points.push({ x: 400 + radius * Math.cos(angle), y: 300 + radius * Math.sin(angle) });
    }
    sink = points.length;
  });
});

const ROWS = 10_000;
const csv = [
  'Full Name,Email,Mobile,Organization,City Address',
  ...Array.from(
    { length: ROWS },
    (_, i) => `Client ${i},client${i}@example.in,98765 ${String(i).padStart(5, '0')},Firm ${i},City ${i}`,
  ),
].join('\n');

describe('client csv', () => {
  bench(`ours: parseCsv of ${ROWS} rows (csv)`, () => {
    parseCsv(csv);
  });
  bench(`baseline: split on line feeds and commas (csv)`, () => {
    csv.split('\n').map((line) => line.split(','));
  });
});
