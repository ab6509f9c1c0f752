import { DISPOSED_MESSAGE, DomainRevisionStore, revisionStorageKey } from './revisionStore';

afterEach(() => {
  window.localStorage.clear();
  vi.restoreAllMocks();
});

describe('DomainRevisionStore', () => {
  it('keys each workspace by its normalised path', () => {
    expect(revisionStorageKey(' C:\\Cases\\Sharma\\ ')).toBe('veyrun_mock_domain_revisions_v1_c:/cases/sharma');
    expect(revisionStorageKey('')).toBe('veyrun_mock_domain_revisions_v1_browser');
  });

  it('keeps revisions per workspace, only raising them, and mirrors them into storage', () => {
    const store = new DomainRevisionStore();
    expect(store.read('/w')).toEqual({ workspaceId: null, workspaceRevision: 0, matterRevisions: {} });
    store.setWorkspaceIdentity('/w', 'ws-1', 5);
    store.setWorkspaceIdentity('/w', 'ws-1', 3);
    expect(store.getWorkspaceRevision('/w')).toBe(5);
    expect(store.getMatterRevision('/w', 'm', 4)).toBe(4);
    expect(store.getMatterRevision('/w', 'm', 2)).toBe(4);
    expect(store.bumpMatterRevision('/w', 'm')).toBe(5);
    expect(store.bumpWorkspaceRevision('/w')).toBe(6);
    // Another workspace behind the same path starts afresh.
    store.setWorkspaceIdentity('/w', 'ws-2', 1);
    expect(store.read('/w')).toEqual({ workspaceId: 'ws-2', workspaceRevision: 1, matterRevisions: {} });
    // A new store reads the mirror back.
    expect(new DomainRevisionStore().read('/w').workspaceId).toBe('ws-2');
  });

  it('ignores a storage that cannot be written', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const store = new DomainRevisionStore();
    expect(store.bumpWorkspaceRevision('/w')).toBe(1);
    expect(store.bumpWorkspaceRevision('/w')).toBe(2);
  });

  it('refuses every operation once disposed', () => {
    const store = new DomainRevisionStore();
    store.dispose();
    expect(() => store.read('/w')).toThrow(DISPOSED_MESSAGE);
    expect(() => store.bumpMatterRevision('/w', 'm')).toThrow(DISPOSED_MESSAGE);
  });
});
