import { DRAFT_HISTORY_MAX_SNAPSHOTS, DraftHistory } from './draftHistory';

describe('DraftHistory', () => {
  it('undoes and redoes, and a new edit after undo discards the redo branch', () => {
    const history = new DraftHistory('<p>0</p>');
    for (const state of ['<p>1</p>', '<p>2</p>', '<p>3</p>']) expect(history.capture(state)).toBe(true);
    expect(history.capture('<p>3</p>')).toBe(false);
    expect(history.undo()).toBe('<p>2</p>');
    expect(history.undo()).toBe('<p>1</p>');
    expect(history.capture('<p>4</p>')).toBe(true);
    expect(history.canRedo).toBe(false);
    expect(history.redo()).toBeNull();
    expect(history.undo()).toBe('<p>1</p>');
    expect(history.redo()).toBe('<p>4</p>');
    expect(history.undo()).toBe('<p>1</p>');
    expect(history.undo()).toBe('<p>0</p>');
    expect(history.undo()).toBeNull();
    expect(history.current).toBe('<p>0</p>');
  });

  it('keeps the newest 200 snapshots', () => {
    const history = new DraftHistory('s0');
    for (let index = 1; index <= 250; index++) history.capture(`s${index}`);
    expect(history.size.snapshots).toBe(DRAFT_HISTORY_MAX_SNAPSHOTS);
    let oldest = history.current;
    let steps = 0;
    for (let state = history.undo(); state !== null; state = history.undo()) {
      oldest = state;
      steps++;
    }
    expect(steps).toBe(199);
    expect(oldest).toBe('s51');
  });

  it('keeps at most 50,000,000 characters, dropping the oldest first', () => {
    // Snapshots of 1.5 MB, each one character longer than the last.
    const history = new DraftHistory('');
    for (let index = 0; index < 40; index++) history.capture('x'.repeat(1_500_000 + index));
    const { snapshots, characters } = history.size;
    expect(characters).toBeLessThanOrEqual(50_000_000);
    expect(snapshots).toBe(33);
    expect(history.current).toHaveLength(1_500_039);
    for (let step = 0; step < 32; step++) history.undo();
    expect(history.current).toHaveLength(1_500_007);
    expect(history.undo()).toBeNull();
  }, 30_000);

  it('keeps the current snapshot even when it alone is over the size', () => {
    const history = new DraftHistory('a', { maxCharacters: 10 });
    history.capture('y'.repeat(100));
    expect(history.size.snapshots).toBe(1);
    expect(history.undo()).toBeNull();
    expect(history.current).toHaveLength(100);
  });

  it('starts again from one state on reset, so undo cannot bring back the old text', () => {
    const history = new DraftHistory('<p>matter A</p>');
    history.capture('<p>matter A, edited</p>');
    history.reset('<p>matter B</p>');
    expect(history.canUndo).toBe(false);
    expect(history.undo()).toBeNull();
    expect(history.current).toBe('<p>matter B</p>');
    expect(history.size).toEqual({ snapshots: 1, characters: '<p>matter B</p>'.length });
  });
});
