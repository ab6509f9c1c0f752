import { compareDraftWords } from './draftCompare';

describe('compareDraftWords', () => {
  it.each([
    ['identical', 'a b c', 'a b c', [['equal', 'a b c']]],
    [
      'a tie prefers the added word',
      'x',
      'y',
      [
        ['added', 'y'],
        ['removed', 'x'],
      ],
    ],
    [
      'swapped words',
      'a b',
      'b a',
      [
        ['added', 'b'],
        ['equal', 'a'],
        ['removed', 'b'],
      ],
    ],
    [
      'neighbours of one kind merge',
      'a b c',
      'a x y c',
      [
        ['equal', 'a'],
        ['added', 'x y'],
        ['removed', 'b'],
        ['equal', 'c'],
      ],
    ],
    [
      'removed at the end',
      'a b c',
      'a',
      [
        ['equal', 'a'],
        ['removed', 'b c'],
      ],
    ],
    ['from nothing', '', '<p>new&nbsp;text</p>', [['added', 'new text']]],
    ['to nothing', '<p>old</p>', '', [['removed', 'old']]],
    [
      'words across tags',
      '<p>one</p><p>two</p>',
      'one <b>two</b> three',
      [
        ['equal', 'one two'],
        ['added', 'three'],
      ],
    ],
  ])('%s', (_name, version, working, parts) => {
    const result = compareDraftWords(version, working);
    expect(result.parts.map((part) => [part.type, part.text])).toEqual(parts);
    expect(result.truncated).toBe(false);
  });

  it('compares only the first 1,200 words of each text and says so', () => {
    const words = (count: number, prefix: string) => Array.from({ length: count }, (_, i) => `${prefix}${i}`).join(' ');
    const long = compareDraftWords(words(1300, 'w'), words(1300, 'w'));
    expect(long.truncated).toBe(true);
    expect(long.parts).toEqual([{ type: 'equal', text: words(1200, 'w') }]);
    expect(compareDraftWords(words(1200, 'w'), words(5, 'w')).truncated).toBe(false);
    expect(compareDraftWords('a', words(1201, 'w')).truncated).toBe(true);
  });

  it('holds an alignment of two full-length texts in 16-bit counts', () => {
    const words = Array.from({ length: 1200 }, (_, i) => `w${i}`);
    const result = compareDraftWords(words.join(' '), words.filter((_, i) => i % 3).join(' '));
    const equal = result.parts.filter((p) => p.type === 'equal').reduce((n, p) => n + p.text.split(' ').length, 0);
    expect(equal).toBe(800);
    expect(result.parts.filter((p) => p.type === 'added')).toEqual([]);
  });
});
