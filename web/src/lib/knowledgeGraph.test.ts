import {
  deriveMatterGraph,
  filterGraph,
  fitViewport,
  linkRefusal,
  mergeManualGraph,
  nodeConnections,
  zoomAt,
} from './knowledgeGraph';
import * as knowledgeGraph from './knowledgeGraph';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { graphFixtureOutputs } from '../test/graphFixture';

const round = (n: number) => Math.round(n * 1000) / 1000;
const at = (graph: ReturnType<typeof deriveMatterGraph>, id: string) => {
  const node = graph.nodes.find((candidate) => candidate.id === id)!;
  return [round(node.x), round(node.y)];
};
const angleOf = (graph: ReturnType<typeof deriveMatterGraph>, id: string) => {
  const node = graph.nodes.find((candidate) => candidate.id === id)!;
  return [
    round(Math.hypot(node.x - 400, node.y - 300)),
    round((Math.atan2(node.y - 300, node.x - 400) * 180) / Math.PI),
  ];
};

describe('the derived graph', () => {
  it('makes the root and one node and edge per item, skipping nulls', () => {
    const graph = deriveMatterGraph({
      id: 'm1',
      name: 'State v. Rao',
      court: 'Sessions Court',
      files: [{ id: 'f1', name: 'FIR.pdf', size: 2048, extension: 'pdf' }, null],
      citations: [{ id: 'c1', section: 'S. 302', act: 'Indian Penal Code', equivalent: 'S. 103 BNS' }],
      parties: [{ name: 'Rao', role: 'Accused' }],
      witnesses: [{ id: 'w1', name: 'PW-1' }],
    });
    expect(graph.nodes.map((node) => [node.id, node.label, node.type])).toEqual([
      ['m1', 'State v. Rao', 'matter'],
      ['dyn-file-f1', 'FIR.pdf', 'document'],
      ['dyn-cite-c1', 'S. 302 Indian Penal Code', 'statute'],
      ['dyn-party-0', 'Rao', 'party'],
      ['dyn-wit-w1', 'PW-1', 'witness'],
    ]);
    expect(graph.nodes[0]).toMatchObject({
      x: 400,
      y: 300,
      details: 'Client: N/A\nCourt: Sessions Court\nCase Number: N/A',
    });
    expect(graph.nodes[1].details).toBe('File size: 2048. Extension: pdf');
    expect(graph.nodes[2].details).toBe('Equivalent Act: S. 103 BNS');
    expect(graph.nodes[3]).toMatchObject({
      summary: 'Party Role: Accused',
      details: 'Name: Rao. Role: Accused. Contact Info: N/A',
    });
    expect(graph.nodes[4].details).toBe('Testimony Summary: N/A\nCredibility Score: 3/5');
    expect(graph.edges.map((edge) => [edge.id, edge.source, edge.label])).toEqual([
      ['e-dyn-dyn-file-f1', 'm1', 'Case Document'],
      ['e-dyn-dyn-cite-c1', 'm1', 'Case Statute'],
      ['e-dyn-dyn-party-0', 'm1', 'Accused'],
      ['e-dyn-dyn-wit-w1', 'm1', 'Witness Link'],
    ]);
    expect(deriveMatterGraph(null).nodes[0]).toMatchObject({ id: 'matter-root', label: 'Untitled Matter' });
  });

  it('fills rings at and around their capacity', () => {
    const parties = (n: number) =>
      deriveMatterGraph({ id: 'm', parties: Array.from({ length: n }, (_, i) => ({ id: `p${i}`, name: `P${i}` })) });
    // Radius 150: arc 942, capacity 6 at 60° steps from 0; radius 240: capacity 9.
    const ten = parties(10);
    expect(Array.from({ length: 6 }, (_, i) => angleOf(ten, `dyn-party-p${i}`))).toEqual([
      [150, 0],
      [150, 60],
      [150, 120],
      [150, 180],
      [150, -120],
      [150, -60],
    ]);
    expect(Array.from({ length: 4 }, (_, i) => angleOf(ten, `dyn-party-p${6 + i}`))).toEqual([
      [240, 0],
      [240, 90],
      [240, 180],
      [240, -90],
    ]);
    expect(angleOf(parties(6), 'dyn-party-p5')).toEqual([150, -60]);
    // A ring holding one node puts it in the middle of its span, here half the circle.
    expect(angleOf(parties(7), 'dyn-party-p6')).toEqual([240, 180]);
    // A ring of one sits in the middle of its sector: the law sector's middle is angle 0.
    const cite = deriveMatterGraph({ citations: [{ id: 'c', section: '302' }] });
    expect(at(cite, 'dyn-cite-c')).toEqual([670, 300]);
    // Records: radius 270 over a quarter circle (arc 424) holds two, spread over the sector.
    const files = deriveMatterGraph({ files: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] });
    expect([angleOf(files, 'dyn-file-a'), angleOf(files, 'dyn-file-b'), angleOf(files, 'dyn-file-c')]).toEqual([
      [270, 135],
      [270, -135],
      [375, 180],
    ]);
  });

  it('orders events by their dates, else by label', () => {
    const graph = deriveMatterGraph({
      chronology: [
        { id: 'late', event: 'Charge sheet', date: '2024-03-01' },
        { id: 'early', event: 'FIR registered', date: '2023-12-01' },
      ],
    });
    // The first ring (radius 280, arc 352) holds two, at the two ends of the sector.
    const events = ['dyn-chrono-early', 'dyn-chrono-late'].map((id) => angleOf(graph, id));
    expect(events[0][1]).toBeCloseTo(54, 0);
    expect(events[1][1]).toBeCloseTo(126, 0);
    // "Appeal" has no date: ordered against the others by label, it comes first.
    const sortedByLabel = deriveMatterGraph({
      chronology: [{ id: 'z', event: 'Zeta', date: 'soon' }],
      deadlines: [{ id: 'a', label: 'Alpha', date: '' }],
    });
    expect(angleOf(sortedByLabel, 'dyn-dl-a')[1]).toBeLessThan(angleOf(sortedByLabel, 'dyn-chrono-z')[1]);
  });
});

describe('the fixture graph', () => {
  it('is derived, merged and filtered exactly as recorded, member order and positions included', () => {
    const recorded = readFileSync(path.join(import.meta.dirname, '../test/graphFixture.expected.json'), 'utf8');
    expect(`${JSON.stringify(graphFixtureOutputs(knowledgeGraph), null, 1)}\n`).toBe(recorded);
  });
});

describe('merging, filtering and connections', () => {
  const derived = deriveMatterGraph({
    id: 'm',
    name: 'Rao',
    citations: [{ id: 'c', section: 'S. 302', act: 'IPC' }],
    parties: [{ id: 'p', name: 'Asha Rao' }],
  });
  const merged = mergeManualGraph(derived, {
    nodes: [
      {
        id: 'node-1',
        nodeType: 'evidence',
        label: 'PW-3 Statement',
        summary: 'Contradicts the FIR',
        details: '',
        x: '120.5',
        y: 80,
      },
    ],
    edges: [
      {
        id: 'edge-1',
        sourceNodeId: 'node-1',
        targetNodeId: 'dyn-party-p',
        relationshipType: 'CONTRADICTS',
        label: 'Contradictory Link',
      },
      { id: 'edge-2', sourceNodeId: 'node-gone', targetNodeId: 'm', relationshipType: 'PROVES' },
    ],
  });

  it('keeps stored positions and drops a stored link with a missing end', () => {
    expect(merged.nodes.at(-1)).toMatchObject({ id: 'node-1', type: 'evidence', x: 120.5, y: 80, manual: true });
    expect(merged.edges.map((edge) => edge.id)).toEqual(['e-dyn-dyn-cite-c', 'e-dyn-dyn-party-p', 'edge-1']);
    // Merging again replaces the manual part rather than adding to it.
    expect(mergeManualGraph(merged, { nodes: [], edges: [] }).nodes).toHaveLength(3);
  });

  it('filters by type and search, keeping the root and edges between kept nodes', () => {
    const byType = filterGraph(merged, 'party', '');
    expect(byType.nodes.map((node) => node.id)).toEqual(['m', 'dyn-party-p']);
    expect(byType.edges.map((edge) => edge.id)).toEqual(['e-dyn-dyn-party-p']);
    const bySearch = filterGraph(merged, 'all', '  CONTRADICTS ');
    expect(bySearch.nodes.map((node) => node.id)).toEqual(['m', 'node-1']);
    expect(bySearch.edges).toEqual([]);
    expect(filterGraph(merged, 'all', 'rao').nodes.map((node) => node.id)).toEqual(['m', 'dyn-party-p']);
  });

  it('finds exactly the nodes whose lower-cased label or summary holds the search', () => {
    // Texts and searches drawn from letters of both cases, pattern syntax, and characters whose
    // lower case differs in length or folds to ASCII (İ, the Kelvin sign, ſ, ß, Σ, Devanagari).
    const alphabet = [
      'a',
      'B',
      'i',
      'I',
      'k',
      'K',
      's',
      'S',
      ' ',
      '.',
      '*',
      '(',
      '[',
      '\\',
      '-',
      '$',
      '^',
      '|',
      '?',
      '\u0130',
      '\u0131',
      '\u0307',
      '\u212a',
      '\u017f',
      '\u00df',
      '\u03a3',
      '\u0915',
      '\ud83d\ude00',
    ];
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const word = (length: number) => Array.from({ length }, () => alphabet[random(alphabet.length)]).join('');
    const graph = {
      nodes: Array.from({ length: 400 }, (_, i) => ({
        id: `n${i}`,
        label: word(random(8)),
        type: 'evidence',
        summary: word(random(12)),
        details: '',
        x: 0,
        y: 0,
      })),
      edges: [],
    };
    for (let round = 0; round < 300; round += 1) {
      const node = graph.nodes[random(graph.nodes.length)];
      const from = random(node.label.length + 1);
      const taken = node.label.slice(from, from + 1 + random(3));
      const search = round % 3 === 0 ? word(1 + random(3)) : round % 3 === 1 ? taken.toUpperCase() : taken;
      const needle = search.trim().toLowerCase();
      const expected = graph.nodes
        .filter(
          (n, i) =>
            i === 0 || !needle || n.label.toLowerCase().includes(needle) || n.summary.toLowerCase().includes(needle),
        )
        .map((n) => n.id);
      expect(
        filterGraph(graph, 'all', search).nodes.map((n) => n.id),
        JSON.stringify(search),
      ).toEqual(expected);
    }
  });

  it('searches the same graph again after a label changed in place', () => {
    const graph = mergeManualGraph(deriveMatterGraph({ id: 'm', parties: [{ id: 'p', name: 'Rao' }] }), null);
    expect(filterGraph(graph, 'all', 'rao').nodes.map((node) => node.id)).toEqual(['m', 'dyn-party-p']);
    graph.nodes[1].label = 'Iyer';
    expect(filterGraph(graph, 'all', 'rao').nodes.map((node) => node.id)).toEqual(['m']);
    expect(filterGraph(graph, 'all', 'IYER').nodes.map((node) => node.id)).toEqual(['m', 'dyn-party-p']);
  });

  it('lists connections both ways and refuses bad links', () => {
    expect(nodeConnections(merged, 'dyn-party-p').map((c) => [c.direction, c.otherLabel, c.otherType])).toEqual([
      ['Inbound', 'Rao', 'matter'],
      ['Inbound', 'PW-3 Statement', 'evidence'],
    ]);
    expect(linkRefusal(merged, '', 'm')).toBe('Both source and target nodes must be selected');
    expect(linkRefusal(merged, 'm', 'm')).toBe('Cannot link a node to itself');
    expect(linkRefusal(merged, 'dyn-party-p', 'node-1')).toBe('A connection between these entities already exists');
    expect(linkRefusal(merged, 'dyn-cite-c', 'node-1')).toBeNull();
  });
});

describe('the viewport', () => {
  it('fits the widened box, clamping the zoom', () => {
    // Box 160 × 120 around one node: (800-40)/160 and (600-40)/120 give 4.75 and 4.67, clamped to 1.35.
    expect(fitViewport([{ x: 400, y: 300 }], 800, 600)).toEqual({
      x: 400 - 400 * 1.35,
      y: 300 - 300 * 1.35,
      zoom: 1.35,
    });
    const wide = fitViewport(
      [
        { x: -2000, y: 0 },
        { x: 2000, y: 0 },
      ],
      800,
      600,
    );
    expect(wide.zoom).toBe(0.4);
    const fit = fitViewport(
      [
        { x: 0, y: 0 },
        { x: 840, y: 0 },
      ],
      1040,
      600,
    );
    expect(fit.zoom).toBeCloseTo(1, 10);
    expect(fit.x).toBeCloseTo(1040 / 2 - 420, 10);
  });

  it('zooms about the pointer within 0.4 to 3', () => {
    const next = zoomAt({ x: 10, y: 20, zoom: 1 }, 1.1, { x: 210, y: 120 });
    // The graph point under the pointer stays there.
    expect((210 - next.x) / next.zoom).toBeCloseTo(200, 10);
    expect((120 - next.y) / next.zoom).toBeCloseTo(100, 10);
    expect(zoomAt({ x: 0, y: 0, zoom: 2.9 }, 1.2, { x: 0, y: 0 }).zoom).toBe(3);
    expect(zoomAt({ x: 0, y: 0, zoom: 0.42 }, 1 / 1.2, { x: 0, y: 0 }).zoom).toBe(0.4);
  });
});
