import { installHost, removeHost } from '../../test/host';
import { listWorkspaceBackups } from '../desktopBridge';
import { OPENING_CAUSE_TEXT, openingCause, plainOpeningText, saysDatabaseDamaged } from './openingCause';
import { repositoryQuery, RepositoryFailure } from './transport';

const FIXED = 'The local repository operation failed';

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('the opening causes of a repository failure', () => {
  it.each([
    ['not_approved', /not been given access to the workspace folder/],
    ['recovery_required', /Import your recovery key to open it/],
    ['damaged', /empty or damaged\. Restore it from a backup/],
    ['read_only', /read-only/],
    ['full', /is full\. Free some space/],
    ['open_failed', /could not be opened\. Retry/],
  ])('a query refused with cause %s says what to do', async (cause, words) => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installHost(() => Promise.reject({ code: 'PERSISTENCE_ERROR', details: { cause }, message: FIXED }));
    const failure = await repositoryQuery('/w', { type: 'matterList' }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(RepositoryFailure);
    const { message, failure: value } = failure as RepositoryFailure;
    expect(message).toMatch(words);
    expect(message).toBe(OPENING_CAUSE_TEXT[cause as keyof typeof OPENING_CAUSE_TEXT]);
    // The value keeps what the native side sent, so callers can still test the code.
    expect(value).toEqual({ code: 'PERSISTENCE_ERROR', details: { cause }, message: FIXED });
    expect(openingCause(value)).toBe(cause);
  });

  it.each([
    ['no details', { code: 'PERSISTENCE_ERROR', message: FIXED }],
    ['an unknown cause', { code: 'PERSISTENCE_ERROR', details: { cause: 'toString' }, message: FIXED }],
    ['a cause that is not a text', { code: 'PERSISTENCE_ERROR', details: { cause: 7 }, message: FIXED }],
    ['details that are not an object', { code: 'PERSISTENCE_ERROR', details: 'damaged', message: FIXED }],
  ])('with %s the fixed message stands', (_label, value) => {
    expect(openingCause(value)).toBeNull();
    expect(new RepositoryFailure(value as never).message).toBe(FIXED);
  });

  it('another code never takes a cause', () => {
    expect(openingCause({ code: 'VALIDATION_ERROR', details: { cause: 'damaged' }, message: 'bad' })).toBeNull();
  });
});

describe('the opener texts', () => {
  it.each([
    [
      'RECOVERY_REQUIRED: The workspace database is empty or damaged. Restore it from a backup (the newest is pelmiran-matter-backup-20261217-083500-000.db, 17 Dec 2026, 14:05) or move it aside to start afresh.',
      true,
    ],
    ['RECOVERY_REQUIRED: The workspace database is damaged (integrity check failed). Restore it from a backup.', true],
    [OPENING_CAUSE_TEXT.damaged, true],
    ['RECOVERY_REQUIRED: The workspace key cannot decrypt this database', false],
    ['Unable to open workspace database: disk I/O error', false],
  ])('%s', (text, damaged) => {
    expect(saysDatabaseDamaged(text)).toBe(damaged);
    expect(plainOpeningText(text).startsWith('RECOVERY_REQUIRED')).toBe(false);
  });
});

describe('listWorkspaceBackups', () => {
  const entry = {
    name: 'pelmiran-matter-backup-20261217-083500-000.db',
    path: '/w/b.db',
    createdAt: '2026-12-17T08:35:00+00:00',
    sizeBytes: 8192,
  };

  it('answers the listed backups, and refuses an answer of another shape', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const { invoke } = installHost(() => ({ backups: [entry] }));
    expect(await listWorkspaceBackups('/w')).toEqual({ ok: true, data: [entry] });
    expect(invoke).toHaveBeenCalledWith('list_workspace_backups', { workspacePath: '/w' });
    for (const answer of [null, { backups: 'xyz' }, { backups: [{ ...entry, sizeBytes: '8192' }] }, {}]) {
      installHost(() => answer);
      expect(await listWorkspaceBackups('/w')).toEqual({ ok: false, error: 'The list of backups could not be read.' });
    }
  });
});
