import { act, fireEvent, render, screen } from '@testing-library/react';

import { installHost, removeHost } from '../../../test/host';
import {
  fakeMatterModule,
  fakeWorkspaceModule,
  matterDouble,
  resetDoubles,
  workspaceDouble,
} from '../../../test/shellDoubles';
import { COPIED_NOT_MOVED, MOVED } from './DocumentPreview';

type Item = Record<string, unknown>;

vi.mock('../matter/MatterProvider', () => fakeMatterModule);
vi.mock('../matter/WorkspaceProvider', () => fakeWorkspaceModule);

const { DocumentPreview, sourcePathOf } = await import('./DocumentPreview');

const HASH = 'ab12cd34ef56'.padEnd(64, '0');
const FILE = {
  id: 'd1',
  name: 'FIR.pdf',
  path: '/cases/rao/FIR.pdf',
  extension: 'pdf',
  size: 2048,
  documentVersionId: 'v1',
  modified: '2024-03-02T10:00:00Z',
};

let getDocumentPreview: ReturnType<typeof vi.fn>;
let tombstoneDocumentVersion: ReturnType<typeof vi.fn>;
let importDocument: ReturnType<typeof vi.fn>;
let showToast: ReturnType<typeof vi.fn>;
const steps: string[] = [];

beforeEach(() => {
  resetDoubles();
  steps.length = 0;
  getDocumentPreview = vi.fn(async () => ({ text: 'The accused was ARRESTED on 2 March.', sourceHash: HASH }));
  tombstoneDocumentVersion = vi.fn(async () => {
    steps.push('tombstone');
    return 4;
  });
  importDocument = vi.fn(async () => {
    steps.push('import');
    return { sourceHash: HASH, documentVersionId: 'v9' };
  });
  showToast = vi.fn();
  matterDouble.set({
    matters: [
      { id: 'm1', name: 'State v Rao', revision: 3 },
      { id: 'm2', name: '', revision: 7 },
    ],
    activeMatterId: 'm1',
    documents: {
      getDocumentPreview,
      tombstoneDocumentVersion,
      refreshDocuments: vi.fn(async () => steps.push('refresh')),
    },
    workstationServices: { documents: { import: importDocument } },
    showToast,
  });
});

afterEach(() => removeHost());

async function show(file: Item | null = FILE) {
  workspaceDouble.set({ selectedFile: file as never });
  render(<DocumentPreview />);
  await act(async () => undefined);
}

describe('the preview', () => {
  it('asks for a file when none is selected', async () => {
    await show(null);
    expect(screen.getByText('No file selected')).toBeTruthy();
    expect(screen.getByText('Click a file in the workspace to preview it here.')).toBeTruthy();
  });

  it('shows the metadata, with the whole content hash behind "Technical details"', async () => {
    await show();
    expect(screen.getByRole('heading', { name: 'FIR.pdf' })).toBeTruthy();
    expect(screen.getByText('PDF').className).toContain('dp-badge--document');
    const technical = screen.getByText('Technical details').closest('details')!;
    expect(technical.open).toBe(false);
    expect(technical.textContent).toContain(`Content hash: ${HASH}`);
    expect(getDocumentPreview).toHaveBeenCalledWith('v1');
  });

  it.each([
    ['a passage in the text, in any case', 'arrested on', 'ARRESTED on'],
    ['a passage that does not occur', 'bail granted', null],
    ['a passage over a line break, its white space folded', 'on 2 march. he was', 'on 2 March.\n  He was'],
    ['a passage with pattern characters', 'arrested on (2', null],
  ])('highlights %s', async (_, passage, marked) => {
    const body = 'The accused was ARRESTED on 2 March.\n  He was produced.';
    getDocumentPreview.mockResolvedValue({ text: body, sourceHash: HASH });
    await show({ ...FILE, searchPassage: passage });
    expect(document.querySelector('mark')?.textContent ?? null).toBe(marked);
    expect(document.querySelector('pre')?.textContent).toBe(body);
  });

  it("marks the passage on the hit's own page first, and scrolls the mark into view", async () => {
    const body = '[Page 1]\nBail was refused.\n\n[Page 2]\nOn appeal, bail was refused again.';
    getDocumentPreview.mockResolvedValue({ text: body, sourceHash: HASH });
    const scrolled = vi.fn();
    const before = HTMLElement.prototype.scrollIntoView;
    HTMLElement.prototype.scrollIntoView = scrolled;
    try {
      await show({ ...FILE, searchPassage: 'bail was refused', searchPage: 2 });
      const mark = document.querySelector('mark')!;
      expect(document.querySelector('pre')?.textContent?.indexOf(mark.textContent!)).toBeGreaterThan(0);
      expect(mark.previousSibling?.textContent).toContain('[Page 2]\nOn appeal, ');
      expect(scrolled).toHaveBeenCalledWith({ block: 'center' });
      expect(scrolled.mock.contexts[0]).toBe(mark);
    } finally {
      HTMLElement.prototype.scrollIntoView = before;
    }
  });

  it.each([
    ["the version record's size", { sizeBytes: 1_572_864 }, { size: 0 }, '1.5 MB'],
    ['an empty file, as recorded', { sizeBytes: 0 }, { size: 0 }, '0 B'],
    ['a size the opener knew when the record gives none', {}, { size: 2048 }, '2.0 KB'],
    ['no size anywhere: none shown, never "0 B"', {}, { size: 0 }, null],
  ])('shows %s', async (_, answer, file, shown) => {
    getDocumentPreview.mockResolvedValue({ text: 'Text', sourceHash: HASH, ...answer });
    await show({ ...FILE, ...file });
    const size = [...document.querySelectorAll('.dp-meta dt')].find((term) => term.textContent === 'Size');
    expect(size?.nextElementSibling?.textContent ?? null).toBe(shown);
  });

  it('says when there is no deterministic text, and ignores a late answer for an earlier selection', async () => {
    let late!: (value: unknown) => void;
    getDocumentPreview
      .mockImplementationOnce(() => new Promise((resolve) => (late = resolve)))
      .mockResolvedValueOnce({ text: null });
    await show();
    expect(screen.getByText('Loading file...')).toBeTruthy();
    await act(async () => workspaceDouble.set({ selectedFile: { ...FILE, documentVersionId: 'v2' } as never }));
    await act(async () => late({ text: 'stale text', sourceHash: HASH }));
    expect(screen.queryByText('stale text')).toBeNull();
    expect(screen.getByText('No deterministic text preview is available.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Copy' })).toBeNull();
  });

  it.each([
    ['a working clipboard', () => null, 'Copied to clipboard'],
    [
      'a refused clipboard',
      () => {
        throw new Error('no clipboard');
      },
      'Failed to copy to clipboard',
    ],
  ])('copies with %s', async (_, answer, toast) => {
    const host = installHost((command) => (command === 'plugin:clipboard-manager|write_text' ? answer() : null));
    await show();
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(showToast).toHaveBeenCalledWith(toast, expect.any(String));
    expect(host.invoke).toHaveBeenCalledWith('plugin:clipboard-manager|write_text', {
      options: { text: 'The accused was ARRESTED on 2 March.' },
    });
  });
});

describe('Move to Matter', () => {
  async function moveToSecond() {
    await show();
    fireEvent.click(screen.getByRole('button', { name: 'Move to Matter...' }));
    await act(async () => void fireEvent.click(screen.getByRole('menuitem', { name: 'Untitled' })));
  }

  it('imports into the chosen matter first, then tombstones here and clears the selection', async () => {
    await moveToSecond();
    expect(importDocument).toHaveBeenCalledWith('m2', '/cases/rao/FIR.pdf', 7);
    expect(tombstoneDocumentVersion).toHaveBeenCalledWith('v1');
    expect(steps).toEqual(['import', 'tombstone', 'refresh']);
    expect(showToast).toHaveBeenCalledWith(MOVED, 'success');
    expect(workspaceDouble.get().clearSelection).toHaveBeenCalled();
  });

  it.each([
    ['the selection', FILE, [], [], '/cases/rao/FIR.pdf'],
    [
      "the matter's list",
      { id: 'd1', name: 'FIR.pdf' },
      [{ id: 'd1', path: '/cases/rao/x/FIR.pdf' }],
      [],
      '/cases/rao/x/FIR.pdf',
    ],
    [
      'the one scanned file of that name',
      { id: 'd1', name: 'FIR.pdf' },
      [{ id: 'd1' }],
      [
        { path: '/c/FIR.pdf', name: 'FIR.pdf' },
        { path: '/c/FIR.pdf.bak', name: 'FIR.pdf.bak' },
      ],
      '/c/FIR.pdf',
    ],
    [
      'no scanned file when two have that name',
      { id: 'd1', name: 'FIR.pdf' },
      [],
      [
        { path: '/a/FIR.pdf', name: 'FIR.pdf' },
        { path: '/b/FIR.pdf', name: 'FIR.pdf' },
      ],
      '',
    ],
    [
      'no folder of that name',
      { id: 'd1', name: 'FIR.pdf' },
      [],
      [{ path: '/a/FIR.pdf', name: 'FIR.pdf', is_dir: true }],
      '',
    ],
  ])('takes the source path from %s', (_, file, listed, scanned, path) => {
    expect(sourcePathOf(file, listed, scanned)).toBe(path);
  });

  it('moves a document opened from a search row from its scanned file', async () => {
    workspaceDouble.set({ fileTree: [{ path: '/cases/rao/FIR.pdf', name: 'FIR.pdf', is_dir: false }] as never });
    const { path: _path, ...fromSearch } = FILE;
    await show(fromSearch);
    fireEvent.click(screen.getByRole('button', { name: 'Move to Matter...' }));
    await act(async () => void fireEvent.click(screen.getByRole('menuitem', { name: 'Untitled' })));
    expect(importDocument).toHaveBeenCalledWith('m2', '/cases/rao/FIR.pdf', 7);
    expect(showToast).toHaveBeenCalledWith(MOVED, 'success');
  });

  it("imports once more on the chosen matter's revision read again when its listed one is stale", async () => {
    const conflict = Object.assign(new Error('REVISION_CONFLICT'), { failure: { code: 'REVISION_CONFLICT' } });
    importDocument.mockRejectedValueOnce(conflict);
    const list = vi.fn(async () => ({
      items: [
        { id: 'm1', revision: 3 },
        { id: 'm2', revision: 9 },
      ],
    }));
    matterDouble.set({
      workstationServices: {
        documents: { import: importDocument },
        matters: { list },
      },
    });
    await moveToSecond();
    expect(importDocument.mock.calls.map((call) => call[2])).toEqual([7, 9]);
    expect(steps).toEqual(['import', 'tombstone', 'refresh']);
    expect(showToast).toHaveBeenCalledWith(MOVED, 'success');
  });

  it.each([
    [
      'the import fails',
      () => importDocument.mockRejectedValueOnce({ code: 'NOT_FOUND', message: 'Source file was not found' }),
      'Source file was not found',
      [],
    ],
    [
      'the import conflicts and the matters cannot be listed again',
      () =>
        importDocument.mockRejectedValue(
          Object.assign(new Error('REVISION_CONFLICT'), { failure: { code: 'REVISION_CONFLICT' } }),
        ),
      'REVISION_CONFLICT',
      [],
    ],
    [
      'the file changed on disk',
      () => importDocument.mockResolvedValueOnce({ sourceHash: 'f'.repeat(64) }),
      COPIED_NOT_MOVED,
      ['refresh'],
    ],
    [
      'the tombstone fails after a good import',
      () => tombstoneDocumentVersion.mockRejectedValueOnce(new Error('revision conflict')),
      'The document was copied; removing it from this matter failed: revision conflict',
      ['refresh'],
    ],
  ])('keeps the document here when %s', async (_, arrange, toast, after) => {
    arrange();
    await moveToSecond();
    expect(showToast).toHaveBeenCalledWith(toast, expect.any(String));
    expect(steps.filter((step) => step !== 'import' && step !== 'tombstone')).toEqual(after);
    expect(steps).not.toContain('tombstone');
    expect(workspaceDouble.get().clearSelection).not.toHaveBeenCalled();
  });
});

describe('a document with pages recognised from a scan', () => {
  const BODY =
    '[Page 1]\nBail is granted.\n\n[Page 2]\nTyped order sheet.\n\n[Page 3]\nNotice issued to the respondent.';
  const PAGES = [
    { page: 1, source: 'ocr', confidence: 94 },
    { page: 2, source: 'text' },
    { page: 3, source: 'ocr', confidence: 52 },
  ];
  const PNG = 'data:image/png;base64,iVBORw0KGgo=';

  beforeEach(() => {
    getDocumentPreview.mockResolvedValue({ text: BODY, sourceHash: HASH, pages: PAGES });
  });

  const page = (number: number) => screen.getByRole('region', { name: `Page ${number}` });

  it('marks each recognised page with its confidence, and the typed page not at all', async () => {
    await show();
    expect(page(1).textContent).toContain('Recognised from a scan · confidence 94 %');
    expect(page(1).querySelector('pre')?.textContent).toBe('Bail is granted.');
    expect(page(2).textContent).not.toContain('Recognised');
    expect(page(2).querySelector('button')).toBeNull();
    const doubtful = page(3).querySelector('.dp-page__mark')!;
    expect(doubtful.textContent).toBe('Recognised from a scan · confidence 52 %');
    expect(doubtful.className).toContain('dp-page__mark--low');
  });

  it("shows a page's scanned picture beside its text on request, and says why when it cannot", async () => {
    const host = installHost((command, args) => {
      if (command !== 'get_document_page_image') return null;
      if (args.page === 1)
        throw { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'The page could not be drawn' } };
      return {
        documentVersionId: 'v1',
        page: args.page,
        width: 1236,
        height: 1600,
        mimeType: 'image/png',
        dataUrl: PNG,
      };
    });
    await show();
    const toggle = () => page(3).querySelector('button')!;
    expect(toggle().getAttribute('aria-expanded')).toBe('false');
    await act(async () => void fireEvent.click(toggle()));
    expect(host.invoke).toHaveBeenCalledWith('get_document_page_image', {
      workspacePath: '/home/asha/Cases/Rao',
      documentVersionId: 'v1',
      page: 3,
    });
    const image = screen.getByRole('img', { name: 'Page 3 of FIR.pdf as scanned' }) as HTMLImageElement;
    expect(image.src).toBe(PNG);
    expect(page(3).textContent).toContain('Notice issued to the respondent.');
    expect(toggle().textContent).toBe('Hide page image');
    await act(async () => void fireEvent.click(toggle()));
    expect(screen.queryByRole('img')).toBeNull();

    await act(async () => void fireEvent.click(page(1).querySelector('button')!));
    expect(screen.getByRole('alert').textContent).toBe(
      'The page image could not be shown: The page could not be drawn',
    );
  });

  it('marks a search passage on its own page', async () => {
    await show({ ...FILE, searchPassage: 'notice issued', searchPage: 3 });
    expect(page(3).querySelector('mark')?.textContent).toBe('Notice issued');
    expect(document.querySelectorAll('mark')).toHaveLength(1);
  });

  it.each([
    ['is saved where the dialog says', '/home/asha/Out/FIR (searchable).pdf', null, 'Searchable PDF saved', 'success'],
    [
      'reports a failed export',
      '/home/asha/Out/x.pdf',
      'Export path was not approved by the native save dialog',
      'Export failed: Export path was not approved by the native save dialog',
      'error',
    ],
    ['does nothing when the dialog is cancelled', null, null, null, null],
  ])('"Export searchable PDF" %s', async (_, chosen, refusal, toast, kind) => {
    const host = installHost((command, args) => {
      if (command === 'plugin:dialog|save') return chosen;
      if (command !== 'export_searchable_pdf') return null;
      if (refusal) throw { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: refusal } };
      return { path: args.path, bytes_written: 10, fingerprint: 'f', pages: 3, pages_with_text: 2 };
    });
    await show();
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Export searchable PDF' })));
    const dialog = host.invoke.mock.calls.find(([command]) => command === 'plugin:dialog|save');
    expect((dialog?.[1] as { options: Item }).options).toMatchObject({
      title: 'Export Searchable PDF',
      defaultPath: 'FIR (searchable).pdf',
    });
    const exported = host.invoke.mock.calls.filter(([command]) => command === 'export_searchable_pdf');
    expect(exported.map(([, args]) => args)).toEqual(
      chosen ? [{ workspacePath: '/home/asha/Cases/Rao', documentVersionId: 'v1', path: chosen }] : [],
    );
    if (toast) expect(showToast).toHaveBeenCalledWith(toast, kind);
    else expect(showToast).not.toHaveBeenCalled();
  });

  it('offers no searchable PDF for a document read from its own text', async () => {
    getDocumentPreview.mockResolvedValue({
      text: '[Page 1]\nTyped.',
      sourceHash: HASH,
      pages: [{ page: 1, source: 'text' }],
    });
    await show();
    expect(screen.queryByRole('button', { name: 'Export searchable PDF' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Page 1' })).toBeNull();
  });
});
