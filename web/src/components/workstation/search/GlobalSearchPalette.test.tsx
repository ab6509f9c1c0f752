import { act, fireEvent, render, screen } from '@testing-library/react';

import {
  fakeMatterModule,
  fakeWorkspaceModule,
  matterDouble,
  resetDoubles,
  workspaceDouble,
} from '../../../test/shellDoubles';
import { readRecentSearches, recentSearchStore } from './globalSearch';
import { Modal } from '../ui/Modal';

type Item = Record<string, unknown>;

// The combined matter context as a small store the tests change.
vi.mock('../matter/MatterProvider', () => fakeMatterModule);
vi.mock('../matter/WorkspaceProvider', () => fakeWorkspaceModule);

const { default: GlobalSearchPalette, SEARCH_DELAY_MS } = await import('./GlobalSearchPalette');

const MATTERS = [
  { id: 'm1', name: 'State v Rao', category: 'Criminal', status: 'Active' },
  { id: 'm2', name: 'Mehta Contract', category: 'Commercial' },
];

let searchMatterDocuments: ReturnType<typeof vi.fn>;
let createMatter: ReturnType<typeof vi.fn>;
let switchMatter: ReturnType<typeof vi.fn>;
const events: [string, unknown][] = [];
const record = (event: Event) => events.push([event.type, (event as CustomEvent).detail]);

beforeEach(async () => {
  vi.useFakeTimers();
  resetDoubles();
  window.localStorage.clear();
  await recentSearchStore(workspaceDouble.get().workspacePath).save([]);
  events.length = 0;
  searchMatterDocuments = vi.fn(async (matterId: string) =>
    matterId === 'm1'
      ? [
          {
            documentId: 'd1',
            documentVersionId: 'v1',
            page: 3,
            snippet: 'the bail bond was furnished',
            documentName: 'Order.pdf',
          },
        ]
      : [],
  );
  createMatter = vi.fn();
  switchMatter = vi.fn((id: string) => matterDouble.set({ activeMatterId: id }));
  matterDouble.set({
    matters: MATTERS,
    activeMatterId: 'm1',
    activeMatter: { id: 'm1' },
    documents: { searchMatterDocuments },
    switchMatter,
    createMatter,
  });
  for (const name of ['veyrun-set-view', 'veyrun-open-copilot', 'veyrun-open-draft-version'])
    window.addEventListener(name, record);
});

afterEach(() => {
  for (const name of ['veyrun-set-view', 'veyrun-open-copilot', 'veyrun-open-draft-version'])
    window.removeEventListener(name, record);
  vi.useRealTimers();
});

function setup() {
  render(
    <div>
      <input aria-label="Draft title" />
      <GlobalSearchPalette />
    </div>,
  );
  const field = screen.getByLabelText('Draft title');
  field.focus();
  return field;
}

const input = () => screen.getByRole('combobox');
const options = () => screen.queryAllByRole('option').map((option) => option.textContent);
const activeOption = () =>
  screen.getAllByRole('option').find((option) => option.getAttribute('aria-selected') === 'true');

async function type(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
  });
}

async function openWithCtrlK(target: Element) {
  await act(async () => {
    fireEvent.keyDown(target, { key: 'k', ctrlKey: true });
  });
}

describe('opening and closing', () => {
  it('does not open under another dialog: one layer at a time', async () => {
    render(
      <div>
        <GlobalSearchPalette />
        <Modal open onClose={() => undefined} title="Settings" closeLabel="Close settings">
          <input aria-label="Firm name" />
        </Modal>
      </div>,
    );
    const field = screen.getByLabelText('Firm name');
    field.focus();
    await openWithCtrlK(field);
    expect(screen.queryByRole('dialog', { name: 'Search and commands' })).toBeNull();
    expect(document.activeElement).toBe(field);
  });

  it('opens with Ctrl+K inside a text field, focuses the input, and Escape returns focus', async () => {
    const field = setup();
    await openWithCtrlK(field);
    expect(screen.getByRole('dialog', { name: 'Search and commands' })).toBeTruthy();
    expect(document.activeElement).toBe(input());
    expect(input().getAttribute('aria-keyshortcuts')).toBe('Control+K Meta+K Control+Shift+F Meta+Shift+F');
    expect(options().slice(0, 2)).toEqual(['Create new matterQuick create', 'Workspace overviewOpen view']);
    expect(activeOption()?.id).toBe('global-search-option-command-new-matter');
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(document.activeElement).toBe(field);
  });

  it('toggles on Ctrl+Shift+F and closes on a press outside the dialog', async () => {
    const field = setup();
    await act(async () => {
      fireEvent.keyDown(field, { key: 'F', ctrlKey: true, shiftKey: true });
    });
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.mouseDown(document.querySelector('.gsp-backdrop')!);
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => {
      window.dispatchEvent(new CustomEvent('veyrun-open-global-search'));
    });
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});

describe('searching', () => {
  it('sends one search for quick typing, 180 ms after the last change, and shows its groups', async () => {
    setup();
    await openWithCtrlK(document.body);
    fireEvent.change(input(), { target: { value: 'b' } });
    fireEvent.change(input(), { target: { value: 'ba' } });
    expect(screen.getByText('Searching accessible matters...')).toBeTruthy();
    await type('bail');
    expect(searchMatterDocuments).toHaveBeenCalledTimes(2); // one per matter, for "bail" only
    expect(searchMatterDocuments.mock.calls.map((call) => call[1])).toEqual(['bail', 'bail']);
    expect(screen.getByRole('group', { name: 'Documents, 1 result' })).toBeTruthy();
    expect(options()).toContain('Order.pdfthe bail bond was furnishedPage 3');
  });

  it('discards an outcome when the matter changed while it ran', async () => {
    let release!: (value: unknown) => void;
    searchMatterDocuments.mockImplementation(() => new Promise((resolve) => (release = resolve)));
    setup();
    await openWithCtrlK(document.body);
    await type('zebra');
    await act(async () => {
      matterDouble.set({ activeMatterId: 'm2' });
      release([]);
    });
    expect(screen.getByText('Searching accessible matters...')).toBeTruthy();
  });

  it("reads each matter's drafts and notes once per opening and revision, and a store change carrying only files restarts nothing", async () => {
    const listMatterDrafts = vi.fn(async (_matterId: string) => []);
    let notesFail = true;
    const listMatterResearch = vi.fn(async (matterId: string) => {
      if (matterId === 'm2' && notesFail) throw new Error('busy');
      return [];
    });
    matterDouble.set({ listMatterDrafts, listMatterResearch });
    setup();
    await openWithCtrlK(document.body);
    await type('bail');
    notesFail = false;
    await type('bail bond');
    expect(searchMatterDocuments).toHaveBeenCalledTimes(4);
    expect(listMatterDrafts.mock.calls.map((call) => call[0])).toEqual(['m1', 'm2']);
    // The failed read is not kept: the next search asked again.
    expect(listMatterResearch.mock.calls.map((call) => call[0])).toEqual(['m1', 'm2', 'm2']);

    await act(async () => {
      matterDouble.set({ documents: { searchMatterDocuments, files: [] } });
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(searchMatterDocuments).toHaveBeenCalledTimes(4);

    await act(async () => {
      matterDouble.set({ matters: [MATTERS[0], { ...MATTERS[1], revision: 3 }] });
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(listMatterDrafts.mock.calls.map((call) => call[0])).toEqual(['m1', 'm2', 'm2']);

    fireEvent.keyDown(input(), { key: 'Escape' });
    await openWithCtrlK(document.body);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(listMatterDrafts).toHaveBeenCalledTimes(5);
  });

  it.each([
    ['every source failing', () => Promise.reject(new Error('down')), 'Search services are temporarily unavailable.'],
    ['no results', async () => [], 'No results for “zebra”. Try a title, passage, authority, or command.'],
  ])('shows %s', async (_, search, text) => {
    searchMatterDocuments.mockImplementation(search);
    setup();
    await openWithCtrlK(document.body);
    await type('zebra');
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe('activation', () => {
  it('opens a document passage in "evidence" and remembers the query', async () => {
    setup();
    await openWithCtrlK(document.body);
    await type('bond');
    fireEvent.keyDown(input(), { key: 'Enter' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(workspaceDouble.get().selectFile).toHaveBeenCalledWith({
      id: 'd1',
      name: 'Order.pdf',
      documentVersionId: 'v1',
      matterId: 'm1',
      searchPage: 3,
      searchPassage: 'the bail bond was furnished',
    });
    expect(events).toEqual([['veyrun-set-view', 'evidence']]);
    // Kept for the workspace (in memory outside the host), never in the page's storage.
    expect(await readRecentSearches(recentSearchStore(workspaceDouble.get().workspacePath))).toEqual(['bond']);
    expect(window.localStorage.length).toBe(0);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['writ', 'New: Writ Petition (Art. 226)', 'Writ Petition (Art. 226)'],
    ['matter', 'Create new matter', 'matter'],
    ['', 'Create new matter', 'New Matter'],
  ])('query %j, row %s creates a matter named %s', async (query, label, name) => {
    searchMatterDocuments.mockResolvedValue([]);
    setup();
    await openWithCtrlK(document.body);
    if (query) await type(query);
    fireEvent.click(screen.getAllByRole('option').find((option) => option.textContent?.startsWith(label))!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(createMatter).toHaveBeenCalledWith(name);
  });

  it('switches matter before a row of another matter, and does nothing for a matter not in the list', async () => {
    setup();
    await openWithCtrlK(document.body);
    await type('mehta');
    fireEvent.click(screen.getAllByRole('option').find((option) => option.textContent?.startsWith('Mehta Contract'))!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(switchMatter).toHaveBeenCalledWith('m2');
    expect(screen.queryByRole('dialog')).toBeNull();

    // The active matter was removed from the list: it is still searched, but its rows lead nowhere.
    switchMatter.mockClear();
    act(() => matterDouble.set({ activeMatterId: 'm-gone', matters: [MATTERS[1]] }));
    searchMatterDocuments.mockImplementation(async (matterId: string) =>
      matterId === 'm-gone'
        ? [{ documentId: 'd9', documentVersionId: 'v9', snippet: 'old bond', documentName: 'Gone.pdf' }]
        : [],
    );
    await openWithCtrlK(document.body);
    await type('bond');
    fireEvent.click(screen.getAllByRole('option').find((option) => option.textContent?.startsWith('Gone.pdf'))!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(switchMatter).not.toHaveBeenCalled();
    expect(workspaceDouble.get().selectFile).not.toHaveBeenCalled();
  });

  it('moves by keys: wrap, Home and End, PageDown and PageUp across groups with wrap-around', async () => {
    setup();
    await openWithCtrlK(document.body);
    const key = (k: string, extra: Item = {}) => fireEvent.keyDown(input(), { key: k, ...extra });
    key('ArrowUp');
    expect(activeOption()?.id).toBe('global-search-option-template-commercial-contract');
    key('ArrowDown');
    expect(activeOption()?.id).toBe('global-search-option-command-new-matter');
    key('PageDown');
    expect(activeOption()?.id).toBe('global-search-option-template-criminal-bail');
    key('PageDown');
    expect(activeOption()?.id).toBe('global-search-option-command-new-matter');
    key('PageUp');
    expect(activeOption()?.id).toBe('global-search-option-template-commercial-contract');
    key('End');
    key('ArrowLeft', { ctrlKey: true });
    expect(activeOption()?.id).toBe('global-search-option-command-graph');
    key('Home');
    expect(activeOption()?.id).toBe('global-search-option-command-new-matter');
    key('Tab');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Scrollable search results');
  });
});
