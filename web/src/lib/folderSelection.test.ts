import {
  closeCaseFolder,
  importDocumentsIntoCustody,
  selectCaseFolder,
  workspaceNameFromPath,
  type DocumentImportRecord,
} from './folderSelection';

describe('workspaceNameFromPath', () => {
  it.each([
    ['/home/asha/Cases/Sharma v State/', 'Sharma v State'],
    ['C:\\Cases\\Mehta\\', 'Mehta'],
    ['/', 'Case Folder'],
    ['', 'Case Folder'],
  ])('%j is named %j', (path, name) => {
    expect(workspaceNameFromPath(path)).toBe(name);
  });
});

describe('selectCaseFolder', () => {
  it('sets the chosen folder with its name and confirms', async () => {
    const openFileDialog = vi.fn().mockResolvedValue({ ok: true, data: '/home/asha/Cases/Mehta' });
    const setWorkspace = vi.fn().mockResolvedValue(true);
    const showToast = vi.fn();
    expect(await selectCaseFolder({ openFileDialog, setWorkspace, showToast })).toBe(true);
    expect(openFileDialog).toHaveBeenCalledWith({ directory: true, title: 'Select Case Folder' });
    expect(setWorkspace).toHaveBeenCalledWith('/home/asha/Cases/Mehta', { name: 'Mehta' });
    expect(showToast).toHaveBeenCalledWith('Workspace folder set to: Mehta', 'success');
  });

  it.each([
    ['a cancelled dialog', { ok: true, data: null }, true],
    ['a failed dialog', { ok: false, error: 'dialog unavailable' }, true],
    ['a refused folder', { ok: true, data: '/x' }, false],
  ])('answers false without a message for %s', async (_name, dialog, accepted) => {
    const setWorkspace = vi.fn().mockResolvedValue(accepted);
    const showToast = vi.fn();
    expect(await selectCaseFolder({ openFileDialog: vi.fn().mockResolvedValue(dialog), setWorkspace, showToast })).toBe(
      false,
    );
    expect(showToast).not.toHaveBeenCalled();
  });

  it('reports a thrown error', async () => {
    const showToast = vi.fn();
    const setWorkspace = vi.fn().mockRejectedValue(new Error('storage full'));
    const openFileDialog = vi.fn().mockResolvedValue({ ok: true, data: '/x' });
    expect(await selectCaseFolder({ openFileDialog, setWorkspace, showToast })).toBe(false);
    expect(showToast).toHaveBeenCalledWith('Unable to import the folder: storage full', 'error');
  });
});

describe('closeCaseFolder', () => {
  it('clears the workspace and tells the user', async () => {
    const setWorkspace = vi.fn().mockResolvedValue(true);
    const showToast = vi.fn();
    expect(await closeCaseFolder({ setWorkspace, showToast })).toBe(true);
    expect(setWorkspace).toHaveBeenCalledWith(null);
    expect(showToast).toHaveBeenCalledWith('Case folder closed', 'info');
    const failing = vi.fn().mockRejectedValue(new Error('busy'));
    expect(await closeCaseFolder({ setWorkspace: failing, showToast })).toBe(false);
    expect(showToast).toHaveBeenLastCalledWith('Unable to close the folder: busy', 'error');
  });
});

describe('importDocumentsIntoCustody', () => {
  const ok = (duplicate = false): DocumentImportRecord => ({ ok: true, duplicate });
  const bad = (error: string): DocumentImportRecord => ({ ok: false, error });

  function run(overrides: Partial<Parameters<typeof importDocumentsIntoCustody>[0]>) {
    const showToast = vi.fn();
    const base = {
      activeMatter: { id: 'm1' },
      importDocuments: vi.fn(async (paths: string[]) => paths.map(() => ok())),
      isDesktop: true,
      openFileDialog: vi.fn().mockResolvedValue({ ok: true, data: ['/a.pdf'] }),
      showToast,
      workspacePath: '/w',
      ...overrides,
    };
    return importDocumentsIntoCustody(base).then(() => ({ ...base, showToast }));
  }

  it.each([
    ['outside the host', { isDesktop: false }, 'Secure document custody requires the desktop application.'],
    ['without a workspace', { workspacePath: '' }, 'Select a workspace and matter before importing documents.'],
    ['without a matter', { activeMatter: null }, 'Select a workspace and matter before importing documents.'],
  ])('refuses %s', async (_name, overrides, message) => {
    const { showToast, openFileDialog } = await run(overrides);
    expect(showToast).toHaveBeenCalledWith(message, 'error');
    expect(openFileDialog).not.toHaveBeenCalled();
  });

  it('opens a multiple-file dialog and ends silently on an empty choice', async () => {
    const { showToast, openFileDialog, importDocuments } = await run({
      openFileDialog: vi.fn().mockResolvedValue({ ok: true, data: null }),
    });
    expect(openFileDialog).toHaveBeenCalledWith({ multiple: true, title: 'Import Documents' });
    expect(importDocuments).not.toHaveBeenCalled();
    expect(showToast).not.toHaveBeenCalled();
  });

  it('shows a dialog failure', async () => {
    const { showToast } = await run({
      openFileDialog: vi.fn().mockResolvedValue({ ok: false, error: 'dialog unavailable' }),
    });
    expect(showToast).toHaveBeenCalledWith('dialog unavailable', 'error');
  });

  it.each([
    [[ok()], 'Imported 1 document', 'success'],
    [[ok(), ok()], 'Imported 2 documents', 'success'],
    [[ok(), ok(true), ok(true)], '1 imported, 2 already in secure custody', 'success'],
    [[ok(), bad('Unsupported file type'), ok(true)], '1 import failed: Unsupported file type', 'error'],
    [[bad('first'), bad('second')], '2 imports failed: first', 'error'],
  ])('summarises %j', async (results, message, kind) => {
    const { showToast } = await run({ importDocuments: vi.fn().mockResolvedValue(results) });
    expect(showToast).toHaveBeenCalledWith(message, kind);
  });

  it('imports a single chosen path as a list', async () => {
    const { importDocuments } = await run({
      openFileDialog: vi.fn().mockResolvedValue({ ok: true, data: '/one.pdf' }),
    });
    expect(importDocuments).toHaveBeenCalledWith(['/one.pdf']);
  });
});
