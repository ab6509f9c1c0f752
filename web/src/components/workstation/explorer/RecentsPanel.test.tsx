import { fireEvent, render, screen, waitFor } from '@testing-library/react';

import { fakeWorkspaceModule, resetDoubles, workspaceDouble } from '../../../test/shellDoubles';

let files: Record<string, unknown>[] = [];
const FEW = [
  { id: 'd1', name: 'old.md', currentVersionId: 'v1', createdAt: '2024-01-01T10:00:00Z' },
  { id: 'd2', path: '/cases/rao/Ledger.xlsx', currentVersionId: 'v2', createdAt: '2024-03-01T10:00:00Z' },
  { id: 'd3', name: 'undated.json' },
  { id: 'd4', name: 'app.ts', modifiedAt: '2024-02-01T10:00:00Z', size: 2048 },
  { id: 'd5' },
];
// The version records: the only place a document's size is kept.
const SIZES: Record<string, number> = { d1: 0, d2: 1_572_864 };
const listVersions = vi.fn(async (documentId: string) =>
  documentId in SIZES ? [{ id: `v${documentId.slice(1)}`, sizeBytes: SIZES[documentId] }] : [],
);
const commands = { documents: { listVersions } };
vi.mock('../matter/MatterProvider', () => ({
  useActiveMatter: () => ({ id: 'm1', files }),
  useMatter: () => ({ matters: [], documents: {} }),
  useMatterCommands: () => commands,
}));
vi.mock('../matter/WorkspaceProvider', () => fakeWorkspaceModule);

const { default: RecentsPanel } = await import('./RecentsPanel');

beforeEach(() => {
  resetDoubles();
  listVersions.mockClear();
  files = FEW;
});

describe('the recents view', () => {
  it("shows a stamp the workspace stored in UTC on the workspace's clock", () => {
    // 20:00 UTC, stored without its zone as SQLite writes it, is 01:30 the next day in Kolkata.
    files = [{ id: 's1', name: 'Order.pdf', createdAt: '2024-03-01 20:00:00' }];
    render(<RecentsPanel />);
    const card = document.querySelector('.rp-card');
    expect(card?.textContent).toContain('02 Mar 2024');
    expect(card?.textContent).toMatch(/0?1:30/);
  });

  it('lists named files newest first, undated last, with icons by extension, and filters by name', async () => {
    render(<RecentsPanel />);
    const cards = () => screen.queryAllByRole('button').filter((button) => button.classList.contains('rp-card'));
    expect(cards().map((card) => card.querySelector('.rp-card__name')?.textContent)).toEqual([
      'Ledger.xlsx',
      'app.ts',
      'old.md',
      'undated.json',
    ]);
    expect(cards().map((card) => card.querySelector('svg')?.getAttribute('data-icon'))).toEqual([
      'spreadsheet',
      'code',
      'check',
      'braces',
    ]);
    expect(cards()[3].textContent).toContain('Unknown');
    expect(screen.getByText('No document selected')).toBeTruthy();
    // Sizes from the version records once read; a file with none shows no size, never "0 B".
    const sizes = () => cards().map((card) => card.querySelectorAll('.rp-card__meta')[2]?.textContent ?? '');
    await waitFor(() => expect(sizes()).toEqual(['1.5 MB', '2.0 KB', '0 B', '']));

    fireEvent.click(cards()[0]);
    expect(workspaceDouble.get().selectFile).toHaveBeenCalledWith(
      expect.objectContaining({
        id: 'd2',
        name: 'Ledger.xlsx',
        documentVersionId: 'v2',
        extension: 'xlsx',
        matterId: 'm1',
      }),
    );

    fireEvent.change(screen.getByRole('textbox', { name: 'Search file name or folder...' }), {
      target: { value: 'LEDGER' },
    });
    expect(cards()).toHaveLength(1);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search file name or folder...' }), {
      target: { value: 'zzz' },
    });
    expect(screen.getByText('No recent files found')).toBeTruthy();
  });

  it('renders only the cards in view of a long list, and filters over all of them', () => {
    files = Array.from({ length: 3000 }, (_, i) => ({
      id: `d${i}`,
      name: `Paper ${i}.txt`,
      createdAt: new Date(Date.UTC(2024, 0, 1, 0, i)).toISOString(),
    }));
    render(<RecentsPanel />);
    const names = () => [...document.querySelectorAll('.rp-card__name')].map((node) => node.textContent);
    expect(names().length).toBeLessThan(30);
    // Only the cards in view read their version's size.
    expect(listVersions.mock.calls.length).toBe(names().length);
    expect(names()[0]).toBe('Paper 2999.txt');
    expect((document.querySelector('.rp-cards') as HTMLElement).style.height).toBe(`${3000 * 94 - 6}px`);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search file name or folder...' }), {
      target: { value: 'paper 7' },
    });
    // 7, 70–79, 700–799: 111 matches, the first ones rendered.
    expect((document.querySelector('.rp-cards') as HTMLElement).style.height).toBe(`${111 * 94 - 6}px`);
    expect(names().slice(0, 2)).toEqual(['Paper 799.txt', 'Paper 798.txt']);
  });
});
