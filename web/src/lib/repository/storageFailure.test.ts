import { installHost, removeHost } from '../../test/host';
import { STORAGE_FAILURE_TEXT, storageFailureText } from './storageFailure';
import { repositoryCommand, RepositoryFailure } from './transport';

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('a write the disk refused', () => {
  it.each([
    ['STORAGE_FULL', 'The disk holding this workspace is full. Free some space and try again; nothing was changed.'],
    ['READ_ONLY', /^The workspace folder is read-only\. .*nothing was changed\.$/],
  ])('%s is said in words, and keeps its code for callers', async (code, words) => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // The page's own sentence, whatever text the native side sent with the code.
    installHost(() => Promise.reject({ code, message: 'disk says no' }));
    const failure = await repositoryCommand('/w', {
      commandId: 'c1',
      payload: { type: 'chronologyAdd' },
    } as never).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(RepositoryFailure);
    const { message, failure: value } = failure as RepositoryFailure;
    expect(message).toMatch(words);
    expect(message).toBe(STORAGE_FAILURE_TEXT[code]);
    expect(value).toEqual({ code, message: 'disk says no' });
  });

  it('leaves every other failure to its own words', () => {
    expect(
      storageFailureText({ code: 'PERSISTENCE_ERROR', message: 'The local repository operation failed' }),
    ).toBeNull();
    expect(storageFailureText({ code: 'toString' })).toBeNull();
    expect(storageFailureText('STORAGE_FULL')).toBeNull();
  });
});
