import { workstationScopeHash } from './storageScope';

const PATH = '/home/asha/Cases/Rao';

describe('workstationScopeHash', () => {
  it.each([
    [null, null, '973byo'],
    ['', '', '973byo'],
    [PATH, 'user-1', 'ik315f'],
    [PATH, null, '1figrol'],
    // A code point above the basic plane contributes its first UTF-16 code unit.
    ['/cases/\u{1d49c}', null, '2l9ndg'],
  ])('hashes workspace %j and principal %j to %s', (workspace, principal, hash) => {
    expect(workstationScopeHash(workspace, principal)).toBe(hash);
  });
});
