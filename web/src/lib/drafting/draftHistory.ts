// The editor's undo history: whole-surface HTML snapshots and a position.
//
// A snapshot per input of a 1.5 MB draft would grow without end, so the history keeps the
// newest snapshots only, within a count and a total size; the oldest go first. The current
// snapshot always stays, even when it alone is over the size.

export const DRAFT_HISTORY_MAX_SNAPSHOTS = 200;
export const DRAFT_HISTORY_MAX_CHARACTERS = 50_000_000;

export interface DraftHistoryLimits {
  maxSnapshots?: number;
  maxCharacters?: number;
}

export class DraftHistory {
  private snapshots: string[];
  private position: number;
  private characters: number;
  private readonly maxSnapshots: number;
  private readonly maxCharacters: number;

  constructor(initial = '', limits: DraftHistoryLimits = {}) {
    this.maxSnapshots = Math.max(1, limits.maxSnapshots ?? DRAFT_HISTORY_MAX_SNAPSHOTS);
    this.maxCharacters = Math.max(0, limits.maxCharacters ?? DRAFT_HISTORY_MAX_CHARACTERS);
    this.snapshots = [initial];
    this.position = 0;
    this.characters = initial.length;
  }

  /** The snapshot at the position. */
  get current(): string {
    return this.snapshots[this.position];
  }

  get canUndo(): boolean {
    return this.position > 0;
  }

  get canRedo(): boolean {
    return this.position < this.snapshots.length - 1;
  }

  /** How many snapshots are kept, and their total length (for tests and diagnostics). */
  get size(): { snapshots: number; characters: number } {
    return { snapshots: this.snapshots.length, characters: this.characters };
  }

  /**
   * Records a state. A state equal to the current snapshot records nothing; any other drops
   * the redo branch and becomes the newest snapshot. Answers whether it was recorded.
   */
  capture(html: string): boolean {
    if (html === this.current) return false;
    for (let index = this.position + 1; index < this.snapshots.length; index++) {
      this.characters -= this.snapshots[index].length;
    }
    this.snapshots.length = this.position + 1;
    this.snapshots.push(html);
    this.characters += html.length;
    this.position = this.snapshots.length - 1;
    this.trim();
    return true;
  }

  /** Moves one step back; answers the snapshot to restore, or null at the start. */
  undo(): string | null {
    if (!this.canUndo) return null;
    this.position--;
    return this.current;
  }

  /** Moves one step forward; answers the snapshot to restore, or null at the end. */
  redo(): string | null {
    if (!this.canRedo) return null;
    this.position++;
    return this.current;
  }

  /** Forgets everything and starts again from one state (another matter's content, say). */
  reset(html = ''): void {
    this.snapshots = [html];
    this.position = 0;
    this.characters = html.length;
  }

  private trim(): void {
    let drop = 0;
    let characters = this.characters;
    const count = this.snapshots.length;
    while (
      count - drop > 1 &&
      drop < this.position &&
      (count - drop > this.maxSnapshots || characters > this.maxCharacters)
    ) {
      characters -= this.snapshots[drop].length;
      drop++;
    }
    if (drop === 0) return;
    this.snapshots.splice(0, drop);
    this.position -= drop;
    this.characters = characters;
  }
}
