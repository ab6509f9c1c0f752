import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../../../test/host';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { renderView, toastText } from '../../../../test/viewKit';
import CaseKnowledgeGraph from './CaseKnowledgeGraph';

vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

let repo: FakeRepository;
let stored: { nodes: Record<string, unknown>[]; edges: Record<string, unknown>[] };

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn', 'info'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' }, 2);
  repo.list('matter-rao', 'citations').push({
    id: 'c1',
    section: 'S. 302',
    act: 'Indian Penal Code',
    status: 'mapping-suggested',
    equivalent: 'S. 103 BNS',
  });
  stored = {
    nodes: [
      {
        id: 'node-a',
        nodeType: 'evidence',
        label: 'PW-3 Statement',
        summary: 'Says the accused was absent',
        details: '',
        x: 150,
        y: 90,
      },
    ],
    edges: [
      {
        id: 'edge-x',
        sourceNodeId: 'node-gone',
        targetNodeId: 'matter-rao',
        relationshipType: 'PROVES',
        label: 'References',
      },
    ],
  };
  repo.on('manualGraphList', () => ({ revision: repo.matterRevisions.get('matter-rao'), ...stored }));
  const command = (kind: string, list: 'nodes' | 'edges') =>
    repo.on(kind, (_args, payload) => {
      const revision = (repo.matterRevisions.get('matter-rao') ?? 0) + 1;
      repo.matterRevisions.set('matter-rao', revision);
      stored[list].push(payload);
      return { commandId: 'c', revision, event: {}, data: { id: payload.id } };
    });
  command('manualGraphAddNode', 'nodes');
  command('manualGraphAddEdge', 'edges');
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

// The graph commands are answered by overrides: read the envelopes from the host calls.
const sentOf = (_repo: FakeRepository, kind: string) =>
  repo.calls
    .filter((call) => call.command === 'execute_repository_command')
    .map((call) => call.args.envelope as { payload: Record<string, unknown>; expectedRevision: number })
    .filter((envelope) => envelope.payload.type === kind);
const node = (label: string) => document.querySelector(`[data-node][aria-label="${label}"]`) as SVGGElement | null;
const nodeLabels = () =>
  [...document.querySelectorAll('[data-node]')].map((element) => element.getAttribute('aria-label'));
const inspector = () => screen.getByRole('complementary', { name: 'Node inspector' });

describe('the case knowledge graph', { timeout: 20_000 }, () => {
  it('shows derived and stored nodes, the root selected, and leaves out a dangling stored link', async () => {
    renderView(CaseKnowledgeGraph);
    await waitFor(() => expect(nodeLabels()).toEqual(['State v. Rao', 'S. 302 Indian Penal Code', 'PW-3 Statement']));
    expect(screen.getByText('Relational intelligence mapping facts, entities, precedents, and evidence')).toBeTruthy();
    expect(node('PW-3 Statement')!.getAttribute('transform')).toBe('translate(94 67)');
    expect(document.querySelectorAll('[data-edge]')).toHaveLength(1);
    expect(within(inspector()).getByRole('heading', { name: 'State v. Rao' })).toBeTruthy();
    expect(within(inspector()).getByText('Relational Connections (1)')).toBeTruthy();
    expect(
      within(inspector())
        .getByText(/Outbound/)
        .closest('li')!.textContent,
    ).toContain('REFERENCES · S. 302 Indian Penal Code');

    fireEvent.change(screen.getByLabelText('Search entities'), { target: { value: 'absent' } });
    expect(nodeLabels()).toEqual(['State v. Rao', 'PW-3 Statement']);
    fireEvent.change(screen.getByLabelText('Search entities'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Statutes' }));
    expect(nodeLabels()).toEqual(['State v. Rao', 'S. 302 Indian Penal Code']);
    fireEvent.click(screen.getByRole('button', { name: 'All Entities' }));

    fireEvent.click(within(inspector()).getByRole('button', { name: 'Delete Entity Node' }));
    expect(toastText()).toBe('error: The root matter cannot be deleted');
    fireEvent.pointerDown(node('PW-3 Statement')!, { button: 0 });
    expect(within(inspector()).getByText('No linkages found. Link this node using the button above.')).toBeTruthy();
    fireEvent.click(within(inspector()).getByRole('button', { name: 'Delete Entity Node' }));
    expect(toastText()).toBe('info: Entity hidden from this view; it returns when the graph reloads');
    expect(nodeLabels()).toHaveLength(2);
  });

  it('stores a new node and a link, refusing bad links', async () => {
    renderView(CaseKnowledgeGraph);
    await waitFor(() => expect(nodeLabels()).toHaveLength(3));
    fireEvent.click(screen.getByRole('button', { name: '+ Add Entity Node' }));
    const form = screen.getByRole('form', { name: 'Create Entity Node' });
    expect((within(form).getByLabelText('Type') as HTMLSelectElement).value).toBe('evidence');
    fireEvent.click(within(form).getByRole('button', { name: 'Save to Graph' }));
    expect(toastText()).toBe('error: Node label is required');
    fireEvent.change(within(form).getByLabelText('Label *'), { target: { value: 'Arrest memo' } });
    fireEvent.change(within(form).getByLabelText('Type'), { target: { value: 'document' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save to Graph' }));
    await waitFor(() => expect(toastText()).toBe('success: Entity "Arrest memo" added to graph'));
    const [added] = sentOf(repo, 'manualGraphAddNode');
    expect(added.payload).toMatchObject({
      node_type: 'document',
      label: 'Arrest memo',
      summary: 'No summary provided.',
      details: 'No additional details provided.',
    });
    expect(String((added.payload as { id: string }).id)).toMatch(
      /^node-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/,
    );
    expect(added.expectedRevision).toBe(2);
    expect(within(inspector()).getByRole('heading', { name: 'Arrest memo' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '+ Add Connection Link' }));
    const link = screen.getByRole('form', { name: 'Create Connection Link' });
    const choose = (label: string, value: string) =>
      fireEvent.change(within(link).getByLabelText(label), { target: { value } });
    const save = () => fireEvent.click(within(link).getByRole('button', { name: 'Save to Graph' }));
    save();
    expect(toastText()).toBe('error: Both source and target nodes must be selected');
    choose('Source', 'node-a');
    choose('Target', 'node-a');
    save();
    expect(toastText()).toBe('error: Cannot link a node to itself');
    // The derived root → citation edge exists: the reverse is refused.
    choose('Source', 'dyn-cite-c1');
    choose('Target', 'matter-rao');
    save();
    expect(toastText()).toBe('error: A connection between these entities already exists');
    choose('Target', 'node-a');
    choose('Relation', 'CONTRADICTS');
    save();
    await waitFor(() => expect(toastText()).toBe('success: Linked "S. 302 Indian Penal Code" to "PW-3 Statement"'));
    const [edge] = sentOf(repo, 'manualGraphAddEdge');
    expect(edge.payload).toMatchObject({
      source_node_id: 'dyn-cite-c1',
      target_node_id: 'node-a',
      relationship_type: 'CONTRADICTS',
      label: 'Contradictory Link',
    });
    expect(edge.expectedRevision).toBe(3);
    expect(document.querySelectorAll('[data-edge]')).toHaveLength(2);
  });

  it('shows a refused write and leaves the node out', async () => {
    repo.on('manualGraphAddNode', () => {
      throw { code: 'VALIDATION_ERROR', message: 'Graph node label is too long' };
    });
    renderView(CaseKnowledgeGraph);
    await waitFor(() => expect(nodeLabels()).toHaveLength(3));
    fireEvent.click(screen.getByRole('button', { name: '+ Add Entity Node' }));
    fireEvent.change(screen.getByLabelText('Label *'), { target: { value: 'Too long' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save to Graph' }));
    await waitFor(() => expect(toastText()).toMatch(/^error: /));
    expect(nodeLabels()).toHaveLength(3);
    expect(screen.getByRole('form', { name: 'Create Entity Node' })).toBeTruthy();
  });

  it('drags a card by its grab point at the zoom of the moment, its link following', async () => {
    renderView(CaseKnowledgeGraph);
    await waitFor(() => expect(nodeLabels()).toHaveLength(3));
    // The zoom changes after the cards were drawn: the press must use the new one.
    fireEvent.click(screen.getByRole('button', { name: 'Zoom in' }));
    const viewport = () => document.querySelector('.ws-graph__canvas > g')!.getAttribute('transform')!;
    const zoom = Number(/scale\(([\d.]+)\)/.exec(viewport())![1]);
    const card = node('S. 302 Indian Penal Code')!;
    const place = () =>
      card
        .getAttribute('transform')!
        .match(/-?[\d.]+/g)!
        .map(Number);
    const line = () => document.querySelector('[data-edge="e-dyn-dyn-cite-c1"] line')!;
    const [x0, y0] = place();
    const end0 = [Number(line().getAttribute('x2')), Number(line().getAttribute('y2'))];
    fireEvent.pointerDown(card, { button: 0, clientX: 300, clientY: 200, pointerId: 1 });
    fireEvent.pointerMove(card, { clientX: 330, clientY: 212, pointerId: 1 });
    fireEvent.pointerMove(card, { clientX: 360, clientY: 224, pointerId: 1 });
    fireEvent.pointerUp(card, { pointerId: 1 });
    const [x1, y1] = place();
    expect(x1 - x0).toBeCloseTo(60 / zoom, 6);
    expect(y1 - y0).toBeCloseTo(24 / zoom, 6);
    expect(Number(line().getAttribute('x2')) - end0[0]).toBeCloseTo(60 / zoom, 6);
    expect(Number(line().getAttribute('y2')) - end0[1]).toBeCloseTo(24 / zoom, 6);
    // Released: a later move leaves it.
    fireEvent.pointerMove(card, { clientX: 500, clientY: 400, pointerId: 1 });
    expect(place()).toEqual([x1, y1]);
  });

  it('draws a drag once a frame, at the latest pointer place, on a layer above the canvas', async () => {
    renderView(CaseKnowledgeGraph);
    await waitFor(() => expect(nodeLabels()).toHaveLength(3));
    const frames: FrameRequestCallback[] = [];
    const request = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      frames.push(callback);
      return frames.length;
    });
    try {
      const card = node('S. 302 Indian Penal Code')!;
      const place = () => card.getAttribute('transform');
      const layer = document.querySelector('.ws-graph__drag-layer > g')!;
      const lifted = () => layer.querySelector('[data-node="dyn-cite-c1"]');
      const before = place();
      fireEvent.pointerDown(card, { button: 0, clientX: 300, clientY: 200, pointerId: 1 });
      // The frame of the press lifts the card onto the layer, where it stands where it was.
      expect(lifted()).toBeNull();
      act(() => frames.splice(0).forEach((callback) => callback(0)));
      expect(lifted()!.getAttribute('transform')).toBe(before);
      for (const x of [310, 320, 330]) fireEvent.pointerMove(card, { clientX: x, clientY: 200, pointerId: 1 });
      // Three moves, one frame asked for, nothing drawn before it.
      expect(frames).toHaveLength(1);
      expect(lifted()!.getAttribute('transform')).toBe(before);
      act(() => frames.shift()!(0));
      // The card and its link move on the layer; the canvas's own are hidden, and left as they were.
      const drawn = lifted()!.getAttribute('transform');
      expect(drawn).not.toBe(before);
      expect(place()).toBe(before);
      expect(card.getAttribute('visibility')).toBe('hidden');
      expect(layer.querySelector('[data-edge="e-dyn-dyn-cite-c1"] line')).not.toBeNull();
      fireEvent.pointerMove(card, { clientX: 330, clientY: 200, pointerId: 1 });
      fireEvent.pointerUp(card, { pointerId: 1 });
      // The release puts the card down in the canvas at the last place drawn, the layer empty.
      expect(place()).toBe(drawn);
      expect(card.hasAttribute('visibility')).toBe(false);
      expect(layer.childElementCount).toBe(0);
      act(() => frames.splice(0).forEach((callback) => callback(0)));
      expect(place()).toBe(drawn);
    } finally {
      request.mockRestore();
    }
  });
});
