// Word comparison of a saved version with the working copy, for the review panel's Compare
// tab: a longest-common-subsequence alignment of the first words of each text.

import { draftReadinessText } from './draftHtml';

/** At most this many words of each text are compared; the counts then fit in 16 bits. */
export const COMPARE_WORD_LIMIT = 1200;

export type DraftWordPartType = 'equal' | 'added' | 'removed';

export interface DraftWordPart {
  type: DraftWordPartType;
  text: string;
}

export interface DraftWordComparison {
  parts: DraftWordPart[];
  /** Whether either text had more words than were compared. */
  truncated: boolean;
}

function wordsOf(html: string): string[] {
  const text = draftReadinessText(html);
  return text ? text.split(/\s+/) : [];
}

/**
 * Aligns the version's words with the working copy's. Walking both from the start, equal
 * words are "equal"; otherwise the working copy's word is "added" when the table prefers it
 * (ties favour "added") and the version's word is "removed" when not. Neighbouring parts of
 * one kind are merged, their words joined by spaces.
 */
export function compareDraftWords(versionHtml: string, workingHtml: string): DraftWordComparison {
  const allBefore = wordsOf(versionHtml);
  const allAfter = wordsOf(workingHtml);
  const truncated = allBefore.length > COMPARE_WORD_LIMIT || allAfter.length > COMPARE_WORD_LIMIT;
  const before = allBefore.slice(0, COMPARE_WORD_LIMIT);
  const after = allAfter.slice(0, COMPARE_WORD_LIMIT);
  const rows = before.length;
  const columns = after.length;

  // Words as small integers, so the table's inner loop compares numbers.
  const ids = new Map<string, number>();
  const idOf = (word: string) => {
    let id = ids.get(word);
    if (id === undefined) {
      id = ids.size;
      ids.set(word, id);
    }
    return id;
  };
  const a = Int32Array.from(before, idOf);
  const b = Int32Array.from(after, idOf);

  // table[i * width + j] = length of the common subsequence of before[i..] and after[j..].
  const width = columns + 1;
  const table = new Uint16Array((rows + 1) * width);
  for (let i = rows - 1; i >= 0; i--) {
    const row = i * width;
    const below = row + width;
    const word = a[i];
    for (let j = columns - 1; j >= 0; j--) {
      if (word === b[j]) {
        table[row + j] = table[below + j + 1] + 1;
      } else {
        const down = table[below + j];
        const right = table[row + j + 1];
        table[row + j] = down > right ? down : right;
      }
    }
  }

  const parts: DraftWordPart[] = [];
  let pending: { type: DraftWordPartType; words: string[] } | null = null;
  const emit = (type: DraftWordPartType, word: string) => {
    if (pending && pending.type === type) {
      pending.words.push(word);
      return;
    }
    if (pending) parts.push({ type: pending.type, text: pending.words.join(' ') });
    pending = { type, words: [word] };
  };
  let i = 0;
  let j = 0;
  while (i < rows && j < columns) {
    if (a[i] === b[j]) {
      emit('equal', after[j]);
      i++;
      j++;
    } else if (table[i * width + j + 1] >= table[(i + 1) * width + j]) {
      emit('added', after[j]);
      j++;
    } else {
      emit('removed', before[i]);
      i++;
    }
  }
  for (; j < columns; j++) emit('added', after[j]);
  for (; i < rows; i++) emit('removed', before[i]);
  const last = pending as { type: DraftWordPartType; words: string[] } | null;
  if (last) parts.push({ type: last.type, text: last.words.join(' ') });
  return { parts, truncated };
}
