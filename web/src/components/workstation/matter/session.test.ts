import { removeHost } from '../../../test/host';
import { UNEXPECTED_ANSWER_MESSAGE } from '../../../lib/repository';
import { interimMatterPorts, LEGACY_IMPORT_UNAVAILABLE, type MatterPorts } from './ports';
import { matterScopeKey } from './records';
import { createWorkstationServices } from '../composition/workstationServices';
import { MATTERS_UNAVAILABLE, MatterSession, SCHEDULED_BACKUP_RETRY_MS, TOAST_MS } from './session';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';

const PATH = '/home/asha/Cases/State v Sharma';

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let repo: FakeRepository;

function session(ports: MatterPorts = interimMatterPorts, path: string | null = PATH) {
  const services = createWorkstationServices({ workspacePath: path });
  const s = new MatterSession(services, ports);
  s.env = { isDesktopMode: true, workspacePath: path };
  return s;
}

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
});

afterEach(() => {
  removeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('opening the workspace', () => {
  it('gives an empty workspace one matter "matter-default" named after the folder', async () => {
    const s = session();
    await s.open();
    expect(s.initError).toBeNull();
    expect(s.state.isLoaded).toBe(true);
    expect(s.state.matters).toEqual([
      expect.objectContaining({
        id: 'matter-default',
        name: 'State v Sharma',
        category: 'General',
        status: 'Active',
        outcome: 'None',
      }),
    ]);
    expect(s.state.activeMatterId).toBe('matter-default');
    expect(s.state.workspaceId).toBe('ws-uuid-1');
    expect(s.state.workspaceRevision).toBe(1);
    const created = repo.commands[0];
    expect(created).toMatchObject({
      scope: { scopeType: 'workspace', scopeId: 'ws-uuid-1' },
      expectedRevision: 0,
      payload: { type: 'matterCreate', id: 'matter-default', name: 'State v Sharma' },
    });
  });

  it('drops a stale opening run', async () => {
    repo.addMatter({ id: 'm-old', name: 'Old' });
    const first = deferred();
    let calls = 0;
    repo.on('matterList', () => {
      calls += 1;
      if (calls === 1) return first.promise;
      return { revision: 3, items: [{ id: 'm-new', name: 'New' }] };
    });
    const s = session();
    const stale = s.open();
    await flush();
    await s.open();
    first.resolve({ revision: 9, items: [{ id: 'm-old', name: 'Old' }] });
    await stale;
    expect(s.state.matters.map((m) => m.id)).toEqual(['m-new']);
    expect(s.state.workspaceRevision).toBe(3);
  });

  it('lists two matters of one name, and one record per identifier', async () => {
    repo.addMatter({ id: 'm1', name: 'State v. Sharma' });
    repo.addMatter({ id: 'm2', name: ' state v. sharma ' });
    repo.on('matterList', () => ({
      revision: 2,
      items: [...repo.matters, repo.matters[0]],
    }));
    const s = session();
    await s.open();
    expect(s.state.matters.map((m) => m.id)).toEqual(['m1', 'm2']);
  });

  it('leaves a legacy file alone on a host that cannot take it over', async () => {
    repo.on('prepare_legacy_matter_import', () => {
      throw 'Command prepare_legacy_matter_import not found';
    });
    repo.on('scan_directory_paginated', () => ({
      entries: [{ path: `${PATH}/matter.json`, name: 'matter.json', extension: 'json', is_dir: false, size: 10 }],
      has_more: false,
    }));
    const s = session();
    await s.open();
    expect(s.state.toast).toEqual({ message: LEGACY_IMPORT_UNAVAILABLE, type: 'info' });
    expect(repo.calls.filter((call) => call.command.includes('legacy')).map((call) => call.command)).toEqual([
      'prepare_legacy_matter_import',
    ]);
    expect(s.state.matters.map((m) => m.id)).toEqual(['matter-default']);
  });

  it('holds the folder suggestions for review, creating nothing; "Not now" opens the default matter', async () => {
    repo.on('scan_directory_paginated', () => ({
      entries: [{ path: `${PATH}/FIR.pdf`, name: 'FIR.pdf', extension: 'pdf', is_dir: false, size: 10 }],
      has_more: false,
    }));
    const s = session();
    await s.open();
    expect(s.state.isLoaded).toBe(true);
    expect(s.state.review?.proposals.map((p) => [p.name, p.create])).toEqual([['Unsorted', false]]);
    expect(s.state.matters).toEqual([]);
    expect(repo.commands).toEqual([]);
    await s.ensureDefaultMatter();
    expect(s.state.matters.map((m) => m.id)).toEqual(['matter-default']);
  });

  it('imports a legacy file, finalises it and keeps the higher revision', async () => {
    const sourceHash = 'ab'.repeat(32);
    repo.on('finalize_legacy_matter_import', () => null);
    repo.on('legacyMatterImport', (_args, payload) => {
      repo.addMatter({ id: payload.id, name: payload.name });
      repo.workspaceRevision = 1;
      return { commandId: 'c', revision: 5, event: {}, data: null };
    });
    repo.on('prepare_legacy_matter_import', () => ({ jsonData: { id: 'm-legacy', name: 'Rao' }, sourceHash }));
    const s = session();
    await s.open();
    expect(s.state.matters.map((m) => m.id)).toEqual(['m-legacy']);
    expect(s.state.workspaceRevision).toBe(5);
    expect(repo.calls.find((call) => call.command === 'finalize_legacy_matter_import')?.args).toEqual({
      workspacePath: PATH,
      sourceHash,
    });
  });

  it('tells a host without the query command apart from a locked workspace', async () => {
    repo.on('workspaceIdentity', () => {
      throw 'Command execute_repository_query not found';
    });
    const s = session();
    await s.open();
    expect(s.initError).toBeNull();
    expect(s.unavailable).toBe(MATTERS_UNAVAILABLE);
    expect(s.state.isLoaded).toBe(false);
    expect(repo.commands).toHaveLength(0);
  });

  it('fails the opening with the failure of initialize or "workspaceIdentity"', async () => {
    repo.on('initialize_database', () => {
      throw { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'RECOVERY_REQUIRED: key missing' } };
    });
    const s = session();
    await s.open();
    expect(s.initError).toBe('RECOVERY_REQUIRED: key missing');
    expect(s.state.isLoaded).toBe(false);
    expect(repo.commands).toHaveLength(0);

    repo.on('initialize_database', null);
    repo.on('workspaceIdentity', () => {
      throw { code: 'PERSISTENCE_ERROR', message: 'The local repository operation failed' };
    });
    await s.open();
    expect(s.initError).toBe('The local repository operation failed');
  });

  it.each([
    ['a null matter list', null],
    ['items that are a text', { revision: 2, items: 'xyz' }],
    ['a matter without its id', { revision: 2, items: [{ name: 'Ghost' }] }],
    ['a list without its revision', { items: [] }],
  ])('fails the opening in plain words on %s, listing and creating nothing', async (_label, list) => {
    repo.addMatter({ id: 'm-1', name: 'State v Sharma' });
    repo.on('matterList', () => list);
    const s = session();
    await expect(s.open()).resolves.toBeUndefined();
    expect(s.initError).toBe(UNEXPECTED_ANSWER_MESSAGE);
    expect(s.state.isLoaded).toBe(false);
    expect(s.state.matters).toEqual([]);
    expect(repo.commands).toHaveLength(0);
  });
});

describe('the active matter', () => {
  async function openWith(...ids: string[]) {
    for (const id of ids) repo.addMatter({ id, name: id.toUpperCase() });
    const s = session();
    await s.open();
    return s;
  }

  it("drops A's late chronology after switching to B", async () => {
    const s = await openWith('a', 'b');
    repo.list('a', 'chronology').push({ id: 'ca', date: '2024-01-01', event: 'A', sourceReference: 'p1' });
    repo.list('b', 'chronology').push({ id: 'cb', date: '2024-01-02', event: 'B', sourceReference: 'p2' });
    const late = deferred();
    repo.on('chronologyList', (_args, q) =>
      q.matterId === 'a' ? late.promise : { revision: 0, items: repo.list('b', 'chronology') },
    );
    s.loadActiveMatter();
    await flush();
    s.state.setActiveMatterId('b');
    s.loadActiveMatter();
    await flush();
    late.resolve({ revision: 0, items: repo.list('a', 'chronology') });
    await flush();
    expect(s.state.matterPersistenceScope).toBe(matterScopeKey(PATH, null, 'b'));
    expect(s.state.chronology).toEqual([
      { id: 'cb', date: '2024-01-02', event: 'B', sourceReference: 'p2', source: 'p2' },
    ]);
  });

  it('never lowers a revision', async () => {
    const s = await openWith('a');
    s.state.setMatterRevision('a', 7);
    s.state.setMatterRevision('a', 3);
    const workspaceRevision = s.state.workspaceRevision;
    s.state.setWorkspaceRevision(workspaceRevision - 1);
    expect(s.state.matters[0].revision).toBe(7);
    expect(s.state.workspaceRevision).toBe(workspaceRevision);
    repo.matterRevisions.set('a', 4);
    await s.loadDocuments();
    expect(s.state.matters[0].revision).toBe(7);
  });

  it('runs the document recovery once per workspace path and never drives the job queue', async () => {
    const s = await openWith('a');
    await s.runRecoveryPass();
    await s.runRecoveryPass();
    const names = repo.calls.map((call) => call.command);
    expect(names.filter((name) => name === 'recover_document_operations')).toHaveLength(1);
    expect(names.filter((name) => name === 'run_due_backup')).toHaveLength(1);
    expect(names).not.toContain('run_next_document_job');
    expect(names).not.toContain('get_document_job');
  });

  it("shows a scan's progress from the worker's events and reads the list again once its job ends", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const s = await openWith('a');
    const version = { id: 'd1', name: 'Chargesheet.pdf', currentVersionId: 'v1', extractionState: 'running' };
    repo.list('a', 'documents').push({ ...version }, { id: 'd2', name: 'Note.txt', currentVersionId: 'v2' });
    s.loadActiveMatter();
    // The matter's loads and the recovery pass, each of which reads the list.
    await vi.advanceTimersByTimeAsync(100);
    const job = { workspacePath: PATH, jobId: 'job-1', documentVersionId: 'v1' };
    const progressOf = () => s.state.files.map((file) => file.jobProgress ?? null);
    const lists = () =>
      repo.calls.filter(
        (call) =>
          call.command === 'execute_repository_query' &&
          (call.args.envelope as { query: { type: string } }).query.type === 'documentList',
      ).length;

    repo.host.emit('document-job', { ...job, state: 'progress', page: 12, pages: 60 });
    expect(progressOf()).toEqual(['Reading scanned pages: 12 of 60', null]);
    // Another shape, or another document's job: nothing changes.
    repo.host.emit('document-job', { ...job, state: 'progress', page: 61, pages: 60 });
    repo.host.emit('document-job', { ...job, documentVersionId: 'v9', state: 'progress', page: 1, pages: 2 });
    expect(progressOf()).toEqual(['Reading scanned pages: 12 of 60', null]);

    const before = lists();
    repo.list('a', 'documents')[0].extractionState = 'complete';
    repo.host.emit('document-job', { ...job, state: 'finished', status: 'completed' });
    repo.host.emit('document-job', { ...job, jobId: 'job-2', documentVersionId: 'v2', state: 'failed' });
    expect(progressOf()).toEqual([null, null]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(lists() - before).toBe(1);
    expect(s.state.files[0].extractionState).toBe('complete');

    // Once the session is gone it hears nothing more.
    s.dispose();
    expect(repo.host.listenerCount('document-job')).toBe(0);
  });

  it('tries a refused scheduled backup again within minutes, a few times, while the workspace is open', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const s = await openWith('a');
    let refusals = 2;
    repo.on('run_due_backup', () => {
      if (refusals-- > 0) throw 'Failed to checkpoint database before backup: the write-ahead log is in use';
      return { ran: true, status: 'completed' };
    });
    const backups = () => repo.calls.filter((call) => call.command === 'run_due_backup').length;
    const pass = s.runRecoveryPass();
    await vi.advanceTimersByTimeAsync(1000);
    await pass;
    expect(backups()).toBe(1);
    await vi.advanceTimersByTimeAsync(SCHEDULED_BACKUP_RETRY_MS[0]);
    expect(backups()).toBe(2);
    await vi.advanceTimersByTimeAsync(SCHEDULED_BACKUP_RETRY_MS[1]);
    expect(backups()).toBe(3);
    // It went through: nothing more is scheduled.
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(backups()).toBe(3);

    // One that keeps failing stops after its last retry; a disposed session tries none.
    repo.on('run_due_backup', () => {
      throw 'Failed to copy database backup: No space left on device';
    });
    for (const [dispose, calls] of [
      [false, 4],
      [true, 1],
    ] as const) {
      const t = await openWith();
      const before = backups();
      const again = t.runRecoveryPass();
      await vi.advanceTimersByTimeAsync(1000);
      await again;
      if (dispose) t.dispose();
      await vi.advanceTimersByTimeAsync(2 * 60 * 60_000);
      expect(backups() - before).toBe(calls);
    }
  });
});

describe('settings', () => {
  it('lets the workspace theme win over the stored one', async () => {
    window.localStorage.setItem('veyrun_theme', 'light');
    repo.settings = [
      { key: 'theme', value: 'dark' },
      { key: 'lawyerName', value: 'Asha Rao' },
    ];
    const s = session();
    await s.open();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(s.state.appSettings).toEqual({
      defaultJurisdiction: 'Supreme Court of India',
      lawyerName: 'Asha Rao',
      barEnrollment: '',
      theme: 'dark',
    });
  });
});

describe('toasts', () => {
  it("gives every toast its full time under one timer, the reporter's included", async () => {
    vi.useFakeTimers();
    const s = session();
    s.showToast('First', 'success');
    vi.advanceTimersByTime(2000);
    s.reporter.report({ code: 'X_FAILED', operation: 'x.run', userMessage: 'Second' });
    expect(s.state.toast).toEqual({ message: 'Second', type: 'error' });
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(s.state.toast?.message).toBe('Second');
    s.showToast('Third');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(s.state.toast).toEqual({ message: 'Third', type: 'info' });
    vi.advanceTimersByTime(1);
    expect(s.state.toast).toBeNull();
    expect(window.localStorage.length).toBe(0);
    expect(repo.audit).toEqual([expect.objectContaining({ code: 'X_FAILED', operation: 'x.run' })]);
  });
});

describe('the scope key', () => {
  it.each([
    ['/Cases/Sharma', '/cases/sharma', false],
    ['/cases/a\\b', '/cases/a/b', false],
    ['C:\\Cases\\Sharma\\', 'C:/Cases/Sharma', true],
  ])('%s and %s share a key: %s', (left, right, shared) => {
    expect(matterScopeKey(left, null, 'm') === matterScopeKey(right, null, 'm')).toBe(shared);
  });

  it('joins the path, "anonymous" and the lower-cased matter', () => {
    expect(matterScopeKey('/Cases/Sharma/', null, ' Matter-1 ')).toBe('/Cases/Sharma::anonymous::matter-1');
    expect(matterScopeKey('', '', '')).toBe('browser::anonymous::unassigned');
  });
});
