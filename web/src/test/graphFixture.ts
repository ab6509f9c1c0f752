// A matter and a stored graph that reach every branch of the graph's derivation, merge and
// filter: items that are not objects, ids missing or numeric, every fallback text, dates in and
// out of the plain year-month-day form (days past the month's end, years before 100, times,
// words, none), events with and without dates mixed, rings filled past their first, stored
// nodes and links in both spellings with bad positions and missing ends, and labels whose
// lower case is longer than they are. graphFixture.expected.json holds what the graph made of
// them, member order and positions included (written by the graph code before it was reworked for speed); knowledgeGraph.test.ts compares against it.
import type { Graph } from '../lib/knowledgeGraph';

const dates = [
  '2024-03-01',
  '2023-12-01',
  '2024-03-01',
  '2024-02-30',
  '2023-02-29',
  '2024-04-31',
  '2024-13-01',
  '2024-00-10',
  '2024-01-00',
  '2024-01-32',
  '0099-01-01',
  '0150-06-15',
  '2024-1-05',
  '15 Jan 2024',
  '2024/03/05',
  '2024-01-05T10:00',
  '12.03.2024',
  '  2024-05-05',
  '2024-05-05 ',
  '\t2024-05-06',
  '  ',
  'soon',
  '',
  20240101,
];

export const graphFixtureMatter = {
  id: 42,
  name: 'State v. Rao',
  clientName: 'Asha Rao',
  court: 'Sessions Court, Pune',
  caseNumber: 7,
  files: [
    { id: 'f1', name: 'FIR.pdf', size: 2048, extension: 'pdf' },
    null,
    'not an item',
    { name: 'Chargesheet.docx', size: '12 KB' },
    { id: 3 },
    ...Array.from({ length: 7 }, (_, i) => ({ id: `f-${i}`, name: `Annexure ${i}.pdf`, size: 100 * i })),
  ],
  citations: [
    { id: 'c1', section: 'S. 302', act: 'Indian Penal Code', equivalent: 'S. 103 BNS' },
    { id: 'c2', section: 'S. 41A' },
    { id: 'c3', act: 'Code of Criminal Procedure', changeNote: 'Now S. 35 BNSS' },
    { id: 'c4' },
    ...Array.from({ length: 5 }, (_, i) => ({ id: `c-${i}`, section: `S. ${i}`, act: 'Evidence Act' })),
  ],
  chronology: [
    ...dates.map((date, i) => ({ id: `e${i}`, event: `Event ${String.fromCharCode(90 - i)}`, date, source: 'Diary' })),
    { id: 'e-source', event: 'Seizure', date: '.', sourceReference: 'Date: 2020-01-01' },
    { event: 'Arrest' },
    7,
  ],
  deadlines: [
    { id: 'd1', label: 'Reply', date: '2024-03-01', type: 'court' },
    { id: 'd2', label: 'Appeal', date: '2024-02-15' },
    { label: 'Bail hearing', date: 'next week' },
    {},
  ],
  parties: [
    { id: 'p1', name: 'Asha Rao', role: 'Complainant', contactInfo: '98765 43210' },
    { name: '\u0130brahim Khan', role: 'Accused' },
    { id: 'p3', name: '\u212AELVIN Traders' },
    ...Array.from({ length: 12 }, (_, i) => ({ id: `p-${i}`, name: `Party ${i}`, role: i % 2 ? 'Witness' : '' })),
  ],
  witnesses: [
    { id: 'w1', name: 'PW-1', testimonySummary: 'Saw the accused', credibilityScore: 4 },
    { id: 'w2', name: 'PW-2', credibilityScore: '2' },
    { id: 'w3' },
    null,
  ],
};

export const graphFixtureStored = {
  nodes: [
    { id: 'node-1', nodeType: 'evidence', label: 'PW-3 Statement', summary: 'Contradicts the FIR', x: '120.5', y: 80 },
    { id: 'node-2', node_type: 'note', label: 'Call records', details: 'Tower dump', x: 'left', y: null },
    { label: 'No id' },
    null,
  ],
  edges: [
    { id: 'edge-1', sourceNodeId: 'node-1', targetNodeId: 'dyn-party-p1', relationshipType: 'CONTRADICTS', label: 'x' },
    { id: 'edge-2', source_node_id: 'node-2', target_node_id: '42', relationship_type: 'CORROBORATES' },
    { id: 'edge-3', sourceNodeId: 'node-gone', targetNodeId: '42' },
    { id: 'edge-4', sourceNodeId: '', targetNodeId: 'node-1' },
    null,
  ],
};

/** Type and search pairs for the filter: no search, each type, cases, spaces, and letters whose lower case differs in length. */
export const graphFixtureFilters: [string, string][] = [
  ['all', ''],
  ['event', ''],
  ['party', '   '],
  ['all', 'party 1'],
  ['all', '  PARTY '],
  ['witness', 'pw'],
  ['all', 'document:'],
  ['all', 'i'],
  ['all', 'k'],
  ['all', 'i\u0307brahim'],
  ['all', '\u0130BRAH\u0130M'],
  ['all', 'kelvin'],
  ['all', '.pdf'],
  ['all', '(a+'],
  ['all', 'no match at all'],
  ['note', 'call'],
];

/** Everything the graph made of the fixture, in one value for comparison as text. */
export function graphFixtureOutputs(graph: {
  deriveMatterGraph: (matter: typeof graphFixtureMatter) => Graph;
  mergeManualGraph: (graph: Graph, stored: { nodes?: unknown; edges?: unknown }) => Graph;
  filterGraph: (graph: Graph, type: string, search: string) => Graph;
}) {
  const derived = graph.deriveMatterGraph(graphFixtureMatter);
  const merged = graph.mergeManualGraph(graph.deriveMatterGraph(graphFixtureMatter), graphFixtureStored);
  const again = graph.mergeManualGraph(merged, { nodes: graphFixtureStored.nodes.slice(1), edges: [] });
  // The filter keeps members of the graph it is given, so its answers are told by their ids.
  const filtered = graphFixtureFilters.map(([type, search]) => {
    const shown = graph.filterGraph(merged, type, search);
    return { type, search, nodes: shown.nodes.map((node) => node.id), edges: shown.edges.map((edge) => edge.id) };
  });
  return {
    derived,
    merged,
    again: { nodes: again.nodes.length, manual: again.nodes.filter((node) => node.manual), edges: again.edges.length },
    filtered,
  };
}
