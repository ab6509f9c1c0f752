import {
  BROWSER_RECOVERY_VALID_MS,
  RECOVERY_TEXTS,
  browserRecoveryKey,
  draftRecoveryScopeKey,
  readBrowserCheckpoint,
  writeBrowserCheckpoint,
} from './draftRecovery';

const SCOPE = draftRecoveryScopeKey('/home/asha/Cases', 'user-1', 'matter-rao');
const NOW = Date.parse('2026-03-01T10:00:00.000Z');

describe('draftRecoveryScopeKey', () => {
  it.each([
    ['/home/asha/Cases/', 'User-1', 'Matter-Rao', '/home/asha/cases::user-1::matter-rao'],
    ['C:\\Users\\Asha\\Cases\\', ' u ', 'm', 'c:/users/asha/cases::u::m'],
    ['', null, undefined, 'browser::anonymous::unassigned'],
    ['  ', '  ', '  ', 'browser::anonymous::unassigned'],
  ])('%s %s %s', (path, user, matter, key) => {
    expect(draftRecoveryScopeKey(path, user, matter)).toBe(key);
  });

  it('maps the same folder in another letter case to the same checkpoint', () => {
    expect(draftRecoveryScopeKey('/HOME/Asha/Cases', 'USER-1', 'MATTER-RAO')).toBe(SCOPE);
  });
});

describe('the browser checkpoint', () => {
  beforeEach(() => window.localStorage.clear());

  it('writes the record of version 2 and reads it back', () => {
    const written = writeBrowserCheckpoint(
      window.localStorage,
      { scopeKey: SCOPE, matterId: '', title: '', content: '<p>a</p>' },
      new Date(NOW),
    );
    expect(written).toEqual({ ok: true, savedAt: '2026-03-01T10:00:00.000Z' });
    const raw = JSON.parse(window.localStorage.getItem(`pelmiran_draft_recovery_${encodeURIComponent(SCOPE)}`)!);
    expect(raw).toEqual({
      version: 2,
      scope: SCOPE,
      matterId: 'unassigned',
      title: 'Untitled Draft',
      content: '<p>a</p>',
      savedAt: '2026-03-01T10:00:00.000Z',
    });
    expect(readBrowserCheckpoint(window.localStorage, SCOPE, NOW)).toEqual({
      title: 'Untitled Draft',
      content: '<p>a</p>',
      savedAt: '2026-03-01T10:00:00.000Z',
    });
  });

  const record = (changes: Record<string, unknown>) =>
    JSON.stringify({
      version: 2,
      scope: SCOPE,
      matterId: 'm',
      title: 't',
      content: 'c',
      savedAt: new Date(NOW).toISOString(),
      ...changes,
    });

  it.each([
    ['another version', record({ version: 1 })],
    ['another scope', record({ scope: 'x::y::z' })],
    ['a title that is not text', record({ title: 5 })],
    ['content that is not text', record({ content: null })],
    ['a time that does not parse', record({ savedAt: 'yesterday' })],
    ['721 hours old', record({ savedAt: new Date(NOW - BROWSER_RECOVERY_VALID_MS - 3_600_000).toISOString() })],
    ['not JSON', '{'],
    ['not an object', '[1]'],
  ])('drops and deletes a record with %s', (_name, text) => {
    window.localStorage.setItem(browserRecoveryKey(SCOPE), text);
    expect(readBrowserCheckpoint(window.localStorage, SCOPE, NOW)).toBeNull();
    expect(window.localStorage.getItem(browserRecoveryKey(SCOPE))).toBeNull();
  });

  it('keeps a record of exactly 720 hours', () => {
    window.localStorage.setItem(
      browserRecoveryKey(SCOPE),
      record({ savedAt: new Date(NOW - BROWSER_RECOVERY_VALID_MS).toISOString() }),
    );
    expect(readBrowserCheckpoint(window.localStorage, SCOPE, NOW)?.content).toBe('c');
  });

  it('answers the three write failures and no checkpoint on a read error', () => {
    const input = { scopeKey: SCOPE, matterId: 'm', title: 't', content: 'x' };
    expect(writeBrowserCheckpoint(null, input)).toEqual({ ok: false, error: RECOVERY_TEXTS.noStorage });
    expect(writeBrowserCheckpoint(window.localStorage, { ...input, content: 'x'.repeat(1_500_000) })).toEqual({
      ok: false,
      error: RECOVERY_TEXTS.tooLarge,
    });
    const refusing = {
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
      getItem: () => {
        throw new Error('denied');
      },
      removeItem: () => undefined,
    } as unknown as Storage;
    expect(writeBrowserCheckpoint(refusing, input)).toEqual({ ok: false, error: RECOVERY_TEXTS.refused });
    expect(readBrowserCheckpoint(refusing, SCOPE)).toBeNull();
  });
});
