import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';

import {
  fakeMatterModule,
  fakeWorkspaceModule,
  matterDouble,
  resetDoubles,
  workspaceDouble,
} from '../../../test/shellDoubles';
import { WORKSTATION_VIEWS } from '../shell/workstationViews';

vi.mock('../matter/MatterProvider', () => fakeMatterModule);
vi.mock('../matter/WorkspaceProvider', () => fakeWorkspaceModule);

const { default: SidebarPanel, SEARCH_DEBOUNCE_MS } = await import('./SidebarPanel');
const { WorkstationTableProvider, useWorkstationTable } = await import('../shell/WorkstationShell');

const FILES = [
  { id: 'd1', name: 'FIR.pdf', path: '/cases/rao/FIR.pdf', currentVersionId: 'v1' },
  { id: 'd2', name: 'Bail order.docx', path: '/cases/rao/Bail order.docx', currentVersionId: 'v2' },
];
const MATTERS = [
  { id: 'm1', name: 'State v Rao', updatedAt: '2024-03-01' },
  { id: 'm2', name: 'Mehta Contract', updatedAt: '2024-02-01' },
  { id: 'm3', name: 'Menon Writ', updatedAt: '2024-01-01' },
];

let searchDocuments: ReturnType<typeof vi.fn>;
let views: string[];

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  resetDoubles();
  window.localStorage.clear();
  views = [];
  searchDocuments = vi.fn(async () => [
    {
      documentId: 'd1',
      documentVersionId: 'v1',
      documentName: 'FIR.pdf',
      page: 2,
      paragraph: 4,
      snippet: '...the accused was [arrested] at dusk',
    },
  ]);
  matterDouble.set({
    matters: MATTERS,
    activeMatterId: 'm1',
    activeMatter: { id: 'm1', files: FILES },
    documents: { searchDocuments },
    switchMatter: vi.fn((id: string) => matterDouble.set({ activeMatterId: id })),
    userProfile: { email: 'asha@example.in' },
    showToast: vi.fn(),
  });
});

afterEach(() => vi.useRealTimers());

function Harness({ initialView = 'overview', overlay = false }: { initialView?: string; overlay?: boolean }) {
  const [view, setView] = useState(initialView);
  const [open, setOpen] = useState(true);
  const table = useWorkstationTable();
  return (
    <>
      <span data-testid="view">{view}</span>
      <span data-testid="open">{String(open)}</span>
      <SidebarPanel
        currentView={view}
        setCurrentView={(next) => {
          views.push(next);
          setView(next);
        }}
        hasEntry={table.has}
        sidebarOpen={open}
        setSidebarOpen={setOpen}
        onSettingsClick={() => undefined}
        overlay={overlay}
        workspaceId="/cases/rao"
        principalId="u1"
      />
    </>
  );
}

function renderPanel(props: { initialView?: string; overlay?: boolean } = {}, entries = WORKSTATION_VIEWS) {
  return render(
    <WorkstationTableProvider entries={entries}>
      <Harness {...props} />
    </WorkstationTableProvider>,
  );
}

const bar = () => screen.getByRole('navigation', { name: 'Activity bar' });
const view = () => screen.getByTestId('view').textContent;
const open = () => screen.getByTestId('open').textContent;

describe('the activity bar', () => {
  it('shows only built views, the disabled hearing item and settings, in order', () => {
    renderPanel(
      {},
      WORKSTATION_VIEWS.filter((entry) => entry.id !== 'drafting'),
    );
    const labels = within(bar())
      .getAllByRole('button')
      .map((button) => button.getAttribute('aria-label'));
    expect(labels[0]).toBe('Explorer (Files)');
    expect(labels).toContain('Recents & Files');
    expect(labels).not.toContain('Draft Pad');
    expect(labels.slice(-2)).toEqual(['Hearing Mode is being rebuilt for grounded matter use', 'Workstation settings']);
    expect(
      within(bar())
        .getByRole('button', { name: /Hearing Mode/ })
        .hasAttribute('disabled'),
    ).toBe(true);
  });

  it('opening the explorer over a solo view shows the overview; again on the same tab closes the panel', () => {
    renderPanel({ initialView: 'billing' });
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-set-sidebar-tab', { detail: 'explorer' })));
    expect(view()).toBe('overview');
    expect(open()).toBe('true');
    fireEvent.click(within(bar()).getByRole('button', { name: 'Explorer (Files)' }));
    expect(open()).toBe('false');
    expect(view()).toBe('overview');
    fireEvent.click(within(bar()).getByRole('button', { name: 'Search workspace' }));
    expect(open()).toBe('true');
    expect(screen.getByRole('heading', { name: 'File Search' })).toBeTruthy();
    fireEvent.click(within(bar()).getByRole('button', { name: 'Recents & Files' }));
    expect([view(), open()]).toEqual(['recents', 'false']);
  });

  it('closes on Escape in overlay mode and ignores the tab event without a detail', () => {
    renderPanel({ overlay: true });
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-set-sidebar-tab')));
    expect(open()).toBe('true');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(open()).toBe('false');
  });
});

describe('the explorer tab', () => {
  it('pins at once into the stored preferences, and types ahead within 700 ms', () => {
    renderPanel();
    expect(screen.getByText('Pin matters for quick access.')).toBeTruthy();
    const recent = screen.getByRole('region', { name: 'Recent matters' });
    fireEvent.click(within(recent).getByRole('button', { name: 'Pin Mehta Contract' }));
    const pinned = screen.getByRole('region', { name: 'Pinned matters' });
    expect(within(pinned).getByRole('button', { name: 'Mehta Contract' })).toBeTruthy();
    expect(
      Object.values({ ...window.localStorage }).some((value) => String(value).includes('"pinnedMatterIds":["m2"]')),
    ).toBe(true);

    const list = within(recent).getAllByRole('list')[0];
    fireEvent.keyDown(list, { key: 'm' });
    expect(document.activeElement?.textContent).toBe('Mehta Contract');
    fireEvent.keyDown(list, { key: 'e' });
    fireEvent.keyDown(list, { key: 'n' });
    expect(document.activeElement?.textContent).toBe('Menon Writ');
    vi.advanceTimersByTime(800);
    fireEvent.keyDown(list, { key: 's' });
    expect(document.activeElement?.textContent).toBe('State v Rao');
  });

  it('keeps an archived matter out of the recent list; "All matters" finds every matter by name', () => {
    matterDouble.set({
      matters: [
        ...MATTERS,
        { id: 'm4', name: 'Kapoor Appeal', archivedAt: '2024-04-02 10:00:00', updatedAt: '2024-04-01' },
      ],
    });
    renderPanel();
    const recent = screen.getByRole('region', { name: 'Recent matters' });
    expect(within(recent).queryByRole('button', { name: /Kapoor Appeal/ })).toBeNull();
    const all = screen.getByRole('region', { name: 'All matters' });
    fireEvent.click(within(all).getByRole('button', { name: 'All matters' }));
    expect(
      within(all)
        .getAllByRole('button', { name: /^(?!Pin|Unpin|All)/ })
        .map((button) => button.textContent),
    ).toEqual(['Kapoor Appeal (archived)', 'Mehta Contract', 'Menon Writ', 'State v Rao']);
    fireEvent.change(within(all).getByRole('searchbox', { name: 'Find a matter' }), { target: { value: 'me' } });
    expect(
      within(all)
        .getAllByRole('button', { name: /^(?!Pin|Unpin|All)/ })
        .map((button) => button.textContent),
    ).toEqual(['Mehta Contract', 'Menon Writ']);
    fireEvent.change(within(all).getByRole('searchbox', { name: 'Find a matter' }), { target: { value: 'zz' } });
    expect(within(all).getByText('No matter has that name.')).toBeTruthy();
  });

  it('walks the file tree by keyboard, in the folders and names of the disk, and opens a file', () => {
    workspaceDouble.set({
      workspacePath: '/cases/rao',
      fileTree: [
        { path: '/cases/rao/Police', name: 'Police', is_dir: true },
        { path: '/cases/rao/Police/FIR.pdf', name: 'FIR.pdf', is_dir: false },
        { path: '/cases/rao/Bail order.docx', name: 'Bail order.docx', is_dir: false },
      ] as never[],
    });
    renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Files (rao)' }));
    const tree = screen.getByRole('tree', { name: 'Files' });
    const items = () => within(tree).getAllByRole('treeitem');
    expect(items().map((item) => item.textContent)).toEqual(['rao', 'Police', 'Bail order.docx']);
    items()[0].focus();
    fireEvent.keyDown(tree, { key: 'ArrowLeft' });
    expect(items()).toHaveLength(1);
    fireEvent.keyDown(tree, { key: 'ArrowRight' });
    fireEvent.keyDown(tree, { key: 'ArrowRight' });
    expect(document.activeElement?.textContent).toBe('Police');
    fireEvent.keyDown(tree, { key: 'ArrowRight' });
    fireEvent.keyDown(tree, { key: 'ArrowRight' });
    expect(document.activeElement?.textContent).toBe('FIR.pdf');
    expect((document.activeElement as HTMLElement).style.paddingLeft).toBe('38px');
    fireEvent.keyDown(tree, { key: 'End' });
    expect(document.activeElement?.textContent).toBe('Bail order.docx');
    expect((document.activeElement as HTMLElement).style.paddingLeft).toBe('24px');
    fireEvent.keyDown(tree, { key: 'ArrowLeft' });
    expect(document.activeElement?.textContent).toBe('rao');
    fireEvent.keyDown(tree, { key: 'ArrowDown' });
    fireEvent.keyDown(tree, { key: 'ArrowDown' });
    fireEvent.keyDown(tree, { key: 'Enter' });
    // The size is the preview's to read from the version record; the matter is the open one.
    expect(workspaceDouble.get().selectFile).toHaveBeenCalledWith(
      expect.objectContaining({
        id: 'd1',
        name: 'FIR.pdf',
        documentVersionId: 'v1',
        path: '/cases/rao/FIR.pdf',
        size: 0,
        matterId: 'm1',
      }),
    );
    expect(views).toEqual(['evidence']);
  });

  it('renders only the rows in view of a large tree, and keys still reach every row', () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({
      id: `f${i}`,
      name: `Paper ${i}.txt`,
      path: `/cases/rao/Paper ${i}.txt`,
      currentVersionId: `v${i}`,
    }));
    workspaceDouble.set({ workspacePath: '/cases/rao' });
    matterDouble.set({ activeMatter: { id: 'm1', files: many } });
    renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Files (rao)' }));
    const tree = screen.getByRole('tree', { name: 'Files' });
    const items = () => within(tree).getAllByRole('treeitem');
    expect(tree.style.height).toBe(`${5001 * 26}px`);
    expect(items().length).toBeLessThan(60);

    items()[0].focus();
    fireEvent.keyDown(tree, { key: 'End' });
    const last = document.activeElement as HTMLElement;
    expect([
      last.textContent,
      last.style.top,
      last.getAttribute('aria-posinset'),
      last.getAttribute('aria-setsize'),
    ]).toEqual(['Paper 4999.txt', `${5000 * 26}px`, '5000', '5000']);
    expect(items().length).toBeLessThan(61);

    // Scrolled 2,000 rows down: the window follows (the focused last row stays rendered).
    tree.getBoundingClientRect = () => ({ top: -2000 * 26 }) as DOMRect;
    act(() => {
      window.dispatchEvent(new Event('scroll'));
    });
    const shown = items().map((item) => item.textContent);
    expect(shown).toContain('Paper 2000.txt');
    expect(shown).not.toContain('Paper 100.txt');
    expect(shown[shown.length - 1]).toBe('Paper 4999.txt');
  });

  it('tells the Files states: no workspace, no documents', () => {
    workspaceDouble.set({ workspacePath: null });
    const { unmount } = renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Files' }));
    expect(screen.getByText('Open a local case folder to view and scan case files.')).toBeTruthy();
    unmount();
    workspaceDouble.set({ workspacePath: '/cases/rao' });
    matterDouble.set({ activeMatter: { id: 'm1', files: [] } });
    renderPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Files (rao)' }));
    expect(screen.getByText('No documents in secure custody.')).toBeTruthy();
    expect(screen.getByText('asha@example.in')).toBeTruthy();
    expect(document.querySelector('.sb-avatar')?.textContent).toBe('A');
  });
});

describe('the search tab', () => {
  async function openSearch() {
    renderPanel();
    fireEvent.click(within(bar()).getByRole('button', { name: 'Search workspace' }));
    return screen.getByRole('textbox', { name: 'Search file contents...' });
  }

  it('sends one request 400 ms after quick typing and opens a result in "evidence"', async () => {
    const field = await openSearch();
    expect(screen.getByRole('status').textContent).toBe('Type above to search text.');
    for (const value of ['a', 'ar', 'arr']) fireEvent.change(field, { target: { value } });
    expect(screen.getByRole('status').textContent).toBe('Searching workspace.');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    });
    expect(searchDocuments).toHaveBeenCalledTimes(1);
    expect(searchDocuments).toHaveBeenCalledWith('arr');
    expect(screen.getByRole('status').textContent).toBe('1 search result available.');
    const hit = screen.getByRole('button', { name: /FIR\.pdf/ });
    expect(hit.textContent).toBe('FIR.pdfPage 2, para 4...the accused was [arrested] at dusk');
    fireEvent.click(hit);
    // The preview is given the passage as it stands in the text, to mark and scroll to.
    expect(workspaceDouble.get().selectFile).toHaveBeenCalledWith(
      expect.objectContaining({
        id: 'd1',
        name: 'FIR.pdf',
        extension: 'pdf',
        documentVersionId: 'v1',
        matterId: 'm1',
        searchPage: 2,
        searchPassage: 'the accused was arrested at dusk',
      }),
    );
    expect(views).toEqual(['evidence']);
  });

  it("marks a hit on a page recognised from a scan with the reading's confidence", async () => {
    searchDocuments.mockResolvedValueOnce([
      {
        documentId: 'd2',
        documentVersionId: 'v2',
        documentName: 'Scan.pdf',
        page: 3,
        snippet: 'deem',
        recognised: true,
        confidence: 93.6,
      },
      { documentId: 'd1', documentVersionId: 'v1', documentName: 'FIR.pdf', page: 1, snippet: 'deem' },
    ]);
    const field = await openSearch();
    fireEvent.change(field, { target: { value: 'deem' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    });
    expect(screen.getByRole('button', { name: /Scan\.pdf/ }).textContent).toBe(
      'Scan.pdfPage 3Recognised from a scan · confidence 94 %deem',
    );
    expect(screen.getByRole('button', { name: /FIR\.pdf/ }).querySelector('.sb-hit__scan')).toBeNull();
  });

  it('drops an answer overtaken by a newer keystroke, and counts a failure as no results', async () => {
    let release!: (value: unknown) => void;
    searchDocuments
      .mockImplementationOnce(() => new Promise((resolve) => (release = resolve)))
      .mockRejectedValueOnce(new Error('down'));
    const field = await openSearch();
    fireEvent.change(field, { target: { value: 'first' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    });
    fireEvent.change(field, { target: { value: 'second' } });
    await act(async () => {
      release([{ documentId: 'd9', documentVersionId: 'v9', documentName: 'Stale.pdf', snippet: 'old' }]);
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    });
    expect(screen.queryByText('Stale.pdf')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('No matches found.');
  });
});
