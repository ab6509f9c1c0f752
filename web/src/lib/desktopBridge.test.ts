import {
  DEFAULT_OPEN_FILTERS,
  DEFAULT_SAVE_FILTERS,
  allowWorkspacePath,
  checkDatabaseIntegrity,
  consumeControlledExport,
  createDatabaseBackup,
  exportWorkspaceRecoveryKey,
  getDefaultWorkspace,
  getWorkspaceEncryptionStatus,
  importWorkspaceRecoveryKey,
  initializeDb,
  invokeNative,
  invokeNativeUntimed,
  isDesktop,
  listenNative,
  loadDraftRecovery,
  openFileDialog,
  readProviderKey,
  removeDraftRecoveryCheckpoint,
  saveDraftRecovery,
  saveFileDialog,
  scanWorkspace,
  scanWorkspaceLocally,
  scheduleDatabaseRestore,
  storeProviderKey,
  writeBinaryFile,
} from './desktopBridge';
import { installHost, removeHost } from '../test/host';

const BROWSER_ONLY = 'Desktop features are not available in the browser.';

afterEach(() => {
  removeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function answerAfter(ms: number, value: unknown) {
  return new Promise((resolve) => setTimeout(() => resolve(value), ms));
}

describe('runtime detection and the host transport', () => {
  it('is desktop only when the host object with an invoke function is present', () => {
    expect(isDesktop()).toBe(false);
    window.__PELMIRAN__ = {} as never;
    expect(isDesktop()).toBe(false);
    installHost();
    expect(isDesktop()).toBe(true);
  });

  it('refuses to invoke without the host', async () => {
    await expect(invokeNative('get_default_workspace')).rejects.toThrow(BROWSER_ONLY);
    const recoveryKey = { workspacePath: '/w', destinationPath: '/w/key', passphrase: 'p' };
    await expect(invokeNativeUntimed('export_workspace_recovery_key', recoveryKey)).rejects.toThrow(BROWSER_ONLY);
  });

  it('listens to host events through the host and refuses without it', async () => {
    await expect(listenNative('auth-session', () => undefined)).rejects.toThrow(BROWSER_ONLY);
    const { listen } = installHost();
    const handler = () => undefined;
    expect(typeof (await listenNative('deep-link://new-url', handler))).toBe('function');
    expect(listen).toHaveBeenCalledWith('deep-link://new-url', handler);
  });

  it('passes each failure value of the host through unchanged', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const record = { version: 1, code: 'NOT_FOUND', details: {} };
    for (const failure of [record, 'Command scan_dir not found', { code: 'VALIDATION_ERROR', message: 'm' }]) {
      installHost(() => Promise.reject(failure));
      await expect(invokeNative('get_document_job', { input: {} })).rejects.toBe(failure);
    }
  });
});

describe('the timed invoke', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  });

  it('succeeds for an answer at 19,999 ms', async () => {
    installHost(() => answerAfter(19_999, { revision: 4 }));
    const call = invokeNative('execute_repository_query', { workspacePath: '/w', envelope: {} });
    await vi.advanceTimersByTimeAsync(19_999);
    await expect(call).resolves.toEqual({ revision: 4 });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('fails with the time-out message for an answer at 20,001 ms and drops the late answer', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installHost(() => answerAfter(20_001, 'late'));
    const call = invokeNative('run_next_document_job', { workspacePath: '/w' });
    const outcome = call.then(
      () => 'resolved',
      (failure: Error) => failure.message,
    );
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await outcome).toBe('Native operation timed out: run_next_document_job');
    await vi.advanceTimersByTimeAsync(1);
    expect(error).toHaveBeenCalledTimes(1);
    expect(String(error.mock.calls[0][0])).toContain('[Pelmiran]');
    expect(String(error.mock.calls[0][0])).toContain('run_next_document_job');
  });

  it('writes no line for a call that answers, and a failure line without argument values', async () => {
    const lines = (['debug', 'info', 'log', 'error'] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation(() => undefined),
    );
    installHost(() => null);
    await invokeNative('secure_auth_set', { value: 'refresh-token-secret' });
    expect(lines.every((line) => line.mock.calls.length === 0)).toBe(true);
    installHost(() => Promise.reject('the keyring is locked'));
    await expect(invokeNative('secure_auth_set', { value: 'refresh-token-secret' })).rejects.toBe(
      'the keyring is locked',
    );
    const logged = JSON.stringify(lines.map((line) => line.mock.calls));
    expect(logged).toContain('secure_auth_set');
    expect(logged).not.toContain('refresh-token-secret');
  });

  it('lets a recovery-key export run for a minute', async () => {
    installHost(() => answerAfter(60_000, null));
    const result = exportWorkspaceRecoveryKey('/w', '/keys/w.pelmiran-recovery', 'correct horse battery');
    await vi.advanceTimersByTimeAsync(60_000);
    await expect(result).resolves.toEqual({ ok: true });
  });
});

describe('wrappers', () => {
  it.each([
    ['scanWorkspaceLocally', () => scanWorkspaceLocally(''), { ok: false, error: 'A workspace path is required.' }],
    ['allowWorkspacePath', () => allowWorkspacePath(''), { ok: true, data: '' }],
    ['initializeDb', () => initializeDb(''), { ok: true }],
    [
      'saveDraftRecovery',
      () => saveDraftRecovery('/w', '', 'pad', 't', 'c'),
      { ok: false, error: 'Draft recovery requires an active matter' },
    ],
    ['loadDraftRecovery', () => loadDraftRecovery('/w', 'm1', ''), { ok: true, data: null }],
    ['removeDraftRecoveryCheckpoint', () => removeDraftRecoveryCheckpoint('', 'm1', 'pad'), { ok: true }],
    [
      'getWorkspaceEncryptionStatus',
      () => getWorkspaceEncryptionStatus(''),
      { ok: false, error: 'Encryption status requires the native app.' },
    ],
    [
      'exportWorkspaceRecoveryKey',
      () => exportWorkspaceRecoveryKey('/w', '/k', ''),
      { ok: false, error: 'Workspace, destination and passphrase are required.' },
    ],
    [
      'importWorkspaceRecoveryKey',
      () => importWorkspaceRecoveryKey('/w', '', 'p'),
      { ok: false, error: 'Workspace, recovery file and passphrase are required.' },
    ],
    [
      'scheduleDatabaseRestore',
      () => scheduleDatabaseRestore('/w', '/b', '/r', ''),
      { ok: false, error: 'Workspace, backup, recovery file and passphrase are required.' },
    ],
  ])('%s answers without the host on missing input', async (_name, call, expected) => {
    const { invoke } = installHost();
    expect(await call()).toEqual(expected);
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    [
      'writeBinaryFile',
      () => writeBinaryFile('/out.docx', new Uint8Array([1])),
      'Writing files requires the desktop app.',
    ],
    ['saveFileDialog', () => saveFileDialog(), 'Save dialogs are only available in the desktop app.'],
    ['checkDatabaseIntegrity', () => checkDatabaseIntegrity('/w'), BROWSER_ONLY],
    ['getDefaultWorkspace', () => getDefaultWorkspace(), BROWSER_ONLY],
    [
      'storeProviderKey',
      () => storeProviderKey('gemini', 'AIzaOutside'),
      'The system keychain is only available in the desktop app.',
    ],
    ['readProviderKey', () => readProviderKey('gemini'), 'The system keychain is only available in the desktop app.'],
  ])('%s outside the host reports an error instead of throwing', async (_name, call, message) => {
    expect(await call()).toEqual({ ok: false, error: message });
  });

  it('outside the host approves a path locally, normalised', async () => {
    expect(await allowWorkspacePath('C:\\Cases\\')).toEqual({ ok: true, data: 'C:/Cases' });
  });

  it.each([
    ['scanWorkspace', () => scanWorkspace('/w'), 'scan_directory_paginated', { path: '/w', cursor: 0, pageSize: 2000 }],
    [
      'scanWorkspaceLocally',
      () => scanWorkspaceLocally('/w', 2000, 500),
      'scan_directory_paginated',
      { path: '/w', cursor: 2000, pageSize: 500 },
    ],
    [
      'scanWorkspaceLocally',
      () => scanWorkspaceLocally('/w', 2000, 500, 'scan-4'),
      'scan_directory_paginated',
      { path: '/w', cursor: 2000, pageSize: 500, scanId: 'scan-4' },
    ],
    [
      'writeBinaryFile',
      () => writeBinaryFile('/e/d.docx', new Uint8Array([80, 75, 255])),
      'write_selected_export',
      { path: '/e/d.docx', contents: [80, 75, 255] },
    ],
    [
      'consumeControlledExport',
      () => consumeControlledExport('/w', { id: 'a1' }, '/e/x.docx'),
      'consume_controlled_export',
      { workspacePath: '/w', authorization: { id: 'a1' }, destinationPath: '/e/x.docx' },
    ],
    ['getDefaultWorkspace', () => getDefaultWorkspace(), 'get_default_workspace', {}],
    ['allowWorkspacePath', () => allowWorkspacePath('/w'), 'allow_workspace_path', { path: '/w' }],
    ['initializeDb', () => initializeDb('/w'), 'initialize_database', { workspacePath: '/w' }],
    [
      'saveDraftRecovery',
      () => saveDraftRecovery('/w', 'm1', 'pad', 'Bail', 'text'),
      'save_draft_recovery',
      { workspacePath: '/w', matterId: 'm1', scopeKey: 'pad', title: 'Bail', content: 'text' },
    ],
    [
      'loadDraftRecovery',
      () => loadDraftRecovery('/w', 'm1', 'pad'),
      'load_draft_recovery',
      { workspacePath: '/w', matterId: 'm1', scopeKey: 'pad' },
    ],
    [
      'removeDraftRecoveryCheckpoint',
      () => removeDraftRecoveryCheckpoint('/w', 'm1', 'pad'),
      'remove_draft_recovery',
      { workspacePath: '/w', matterId: 'm1', scopeKey: 'pad' },
    ],
    ['checkDatabaseIntegrity', () => checkDatabaseIntegrity('/w'), 'check_database_integrity', { workspacePath: '/w' }],
    ['createDatabaseBackup', () => createDatabaseBackup('/w'), 'create_database_backup', { workspacePath: '/w' }],
    [
      'getWorkspaceEncryptionStatus',
      () => getWorkspaceEncryptionStatus('/w'),
      'get_workspace_encryption_status',
      { workspacePath: '/w' },
    ],
    [
      'exportWorkspaceRecoveryKey',
      () => exportWorkspaceRecoveryKey('/w', '/k.pelmiran-recovery', 'pass'),
      'export_workspace_recovery_key',
      { workspacePath: '/w', destinationPath: '/k.pelmiran-recovery', passphrase: 'pass' },
    ],
    [
      'importWorkspaceRecoveryKey',
      () => importWorkspaceRecoveryKey('/w', '/k.pelmiran-recovery', 'pass'),
      'import_workspace_recovery_key',
      { workspacePath: '/w', recoveryPath: '/k.pelmiran-recovery', passphrase: 'pass' },
    ],
    [
      'scheduleDatabaseRestore',
      () => scheduleDatabaseRestore('/w', '/b.db', '/k', 'pass'),
      'schedule_database_restore',
      { workspacePath: '/w', backupPath: '/b.db', recoveryPath: '/k', passphrase: 'pass' },
    ],
    [
      'storeProviderKey',
      () => storeProviderKey('nim', 'nvapi-k1'),
      'set_ai_provider_key',
      { provider: 'nim', key: 'nvapi-k1' },
    ],
    ['readProviderKey', () => readProviderKey('pinecone'), 'get_ai_provider_key', { provider: 'pinecone' }],
  ])('%s sends its command with exactly these arguments', async (_name, call, command, args) => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const { invoke } = installHost();
    expect((await call()).ok).toBe(true);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith(command, args);
  });

  it('hands export bytes over as they are when the host carries bytes, as numbers otherwise', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const { invoke, listen } = installHost();
    window.__PELMIRAN__ = { invoke, listen, carriesBytes: true } as never;
    const bytes = new Uint8Array([80, 75, 255]);
    expect((await writeBinaryFile('/e/d.docx', bytes)).ok).toBe(true);
    expect(invoke.mock.calls[0][1].contents).toBe(bytes);
    expect((await writeBinaryFile('/e/d.docx', [1, 2, 3])).ok).toBe(true);
    expect(invoke.mock.calls[1][1].contents).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('reports a host failure by its text, keeping store messages unchanged', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const message = 'RECOVERY_REQUIRED: No workspace encryption key is available';
    installHost(() => Promise.reject({ version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message } }));
    expect(await getWorkspaceEncryptionStatus('/w')).toEqual({ ok: false, error: message });
    installHost(() => Promise.reject('Path is outside the approved workspace'));
    expect(await createDatabaseBackup('/w')).toEqual({ ok: false, error: 'Path is outside the approved workspace' });
    installHost(() => Promise.reject({ version: 1, code: 'PERSISTENCE_ERROR', details: {} }));
    expect(await importWorkspaceRecoveryKey('/w', '/k', 'p')).toEqual({ ok: false, error: 'PERSISTENCE_ERROR' });
  });

  it('answers a stored provider key or null, and a refusal by its text without the key', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installHost((command, args) => {
      if (command === 'get_ai_provider_key') return args.provider === 'gemini' ? 'AIzaStored' : null;
      return Promise.reject({
        version: 1,
        code: 'NATIVE_COMMAND_FAILED',
        details: { message: 'the keyring is locked' },
      });
    });
    expect(await readProviderKey('gemini')).toEqual({ ok: true, data: 'AIzaStored' });
    expect(await readProviderKey('nim')).toEqual({ ok: true, data: null });
    expect(await storeProviderKey('gemini', 'AIzaNewSecret')).toEqual({ ok: false, error: 'the keyring is locked' });
    const logged = JSON.stringify([debug.mock.calls, error.mock.calls]);
    expect(logged).not.toContain('AIzaNewSecret');
    expect(logged).not.toContain('AIzaStored');
  });

  it('shapes the answers of the workspace commands', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    installHost((command) => {
      if (command === 'scan_directory_paginated') return { entries: [], total_files: 2500, has_more: true };
      if (command === 'allow_workspace_path') return '/home/asha/Cases/';
      return { data: '/home/asha/Documents/Pelmiran Workspace' };
    });
    expect(await scanWorkspace('/w')).toEqual({
      ok: true,
      data: { entries: [], total_files: 2500, has_more: true, truncated: true },
    });
    expect(await allowWorkspacePath('/home/asha/Cases')).toEqual({ ok: true, data: '/home/asha/Cases' });
    expect(await getDefaultWorkspace()).toEqual({ ok: true, data: '/home/asha/Documents/Pelmiran Workspace' });

    installHost(() => ({ data: 'C:\\Work\\' }));
    expect(await allowWorkspacePath('ignored')).toEqual({ ok: true, data: 'C:/Work' });
    installHost(() => ({ approved: true }));
    expect(await allowWorkspacePath('/home/asha/x/')).toEqual({ ok: true, data: '/home/asha/x' });
    installHost(() => ({ has_more: false }));
    expect((await scanWorkspace('/w')).data?.truncated).toBe(false);
  });
});

describe('the serial queue of initializeDb', () => {
  it('runs calls one after another in call order, and a failure does not stop the chain', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const events: string[] = [];
    let running = 0;
    installHost(async (_command, args) => {
      const path = String(args.workspacePath);
      running += 1;
      events.push(`start ${path} (${running} running)`);
      await answerAfter(100, null);
      running -= 1;
      events.push(`end ${path}`);
      if (path === '/first')
        throw { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'migration failed' } };
      return null;
    });
    const first = initializeDb('/first');
    const second = initializeDb('/second');
    const third = initializeDb('/third');
    await vi.advanceTimersByTimeAsync(300);
    expect(await first).toEqual({ ok: false, error: 'migration failed' });
    expect(await second).toEqual({ ok: true });
    expect(await third).toEqual({ ok: true });
    expect(events).toEqual([
      'start /first (1 running)',
      'end /first',
      'start /second (1 running)',
      'end /second',
      'start /third (1 running)',
      'end /third',
    ]);
  });
});

describe('dialogs', () => {
  it('opens a folder without filters and files with the four default filters', async () => {
    const { invoke } = installHost(() => '/home/asha/Cases');
    expect(await openFileDialog({ directory: true })).toEqual({ ok: true, data: '/home/asha/Cases' });
    expect(invoke).toHaveBeenLastCalledWith('plugin:dialog|open', {
      options: { multiple: false, directory: true, title: 'Select Case Folder' },
    });
    await openFileDialog();
    expect(invoke).toHaveBeenLastCalledWith('plugin:dialog|open', {
      options: { multiple: false, directory: false, title: 'Select File', filters: DEFAULT_OPEN_FILTERS },
    });
    const filters = [{ name: 'PDF', extensions: ['pdf'] }];
    await openFileDialog({ multiple: true, title: 'Import Documents', filters });
    expect(invoke).toHaveBeenLastCalledWith('plugin:dialog|open', {
      options: { multiple: true, directory: false, title: 'Import Documents', filters },
    });
  });

  it('answers null for a cancelled dialog and the error for a refused one', async () => {
    installHost(() => null);
    expect(await openFileDialog()).toEqual({ ok: true, data: null });
    expect(await saveFileDialog()).toEqual({ ok: true, data: null });
    installHost(() => Promise.reject('dialog unavailable'));
    expect(await openFileDialog()).toEqual({ ok: false, error: 'dialog unavailable' });
  });

  it('saves with the default title and filters, or the caller\u2019s', async () => {
    const { invoke } = installHost(() => '/home/asha/out.pdf');
    expect(await saveFileDialog()).toEqual({ ok: true, data: '/home/asha/out.pdf' });
    expect(invoke).toHaveBeenLastCalledWith('plugin:dialog|save', {
      options: { title: 'Save File', filters: DEFAULT_SAVE_FILTERS },
    });
    const filters = [{ name: 'Word Documents', extensions: ['docx'] }];
    await saveFileDialog({ title: 'Export Draft', defaultPath: 'Bail.docx', filters });
    expect(invoke).toHaveBeenLastCalledWith('plugin:dialog|save', {
      options: { title: 'Export Draft', defaultPath: 'Bail.docx', filters },
    });
  });

  describe('in a plain browser', () => {
    afterEach(() => {
      localStorage.clear();
      delete (window as { showDirectoryPicker?: unknown }).showDirectoryPicker;
    });

    it('asks for a folder path with the active workspace as the default', async () => {
      localStorage.setItem('veyrun_active_workspace_path_v1', '/home/asha/Cases');
      const prompt = vi.spyOn(window, 'prompt');
      prompt.mockReturnValueOnce('');
      expect(await openFileDialog({ directory: true })).toEqual({ ok: true, data: '/home/asha/Cases' });
      expect(prompt).toHaveBeenLastCalledWith('Select Case Folder: Enter workspace path', '/home/asha/Cases');
      prompt.mockReturnValueOnce(null);
      expect(await openFileDialog({ directory: true })).toEqual({ ok: true, data: null });
      prompt.mockReturnValueOnce('/tmp/brief.pdf');
      expect(await openFileDialog({ multiple: true })).toEqual({ ok: true, data: ['/tmp/brief.pdf'] });
      expect(prompt).toHaveBeenLastCalledWith('Select File: Enter file path', '');
    });

    it('uses the directory picker when the browser has one', async () => {
      const picker = vi.fn().mockResolvedValueOnce({ name: 'Sharma' }).mockRejectedValueOnce(new Error('AbortError'));
      (window as { showDirectoryPicker?: unknown }).showDirectoryPicker = picker;
      expect(await openFileDialog({ directory: true })).toEqual({ ok: true, data: '~/Documents/Sharma' });
      expect(await openFileDialog({ directory: true })).toEqual({ ok: true, data: null });
    });
  });
});
