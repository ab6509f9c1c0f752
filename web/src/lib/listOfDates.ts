// The court "list of dates": the matter's chronology as plain text in timeline order, the form
// lawyers file with a petition and copy from the chronology view.
import { numericDate, sortByDate } from './dates';

export const LIST_OF_DATES_HEADING = 'LIST OF DATES & EVENTS';
const RULE_DOUBLE = '='.repeat(50);
const RULE_SINGLE = '-'.repeat(50);
export const UNDATED_TEXT = 'Date not set';

export interface ListOfDatesEntry {
  date?: unknown;
  event?: unknown;
  source?: unknown;
}

const text = (value: unknown) =>
  typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);

/** Timeline order: by date ascending, undated entries first, equal dates as stored. */
export function timelineOrder<T extends ListOfDatesEntry>(entries: readonly (T | null | undefined)[]): T[] {
  const present = entries.filter((entry): entry is T => entry !== null && entry !== undefined);
  return sortByDate(present, (entry) => (typeof entry.date === 'string' ? entry.date : null));
}

/** The list of dates text, ending with a line feed. */
export function buildListOfDates(
  matterName: string | null | undefined,
  entries: readonly (ListOfDatesEntry | null | undefined)[],
): string {
  const lines = [LIST_OF_DATES_HEADING, `MATTER: ${text(matterName).trim() || 'LEGAL CASE'}`, RULE_DOUBLE, ''];
  for (const entry of timelineOrder(entries)) {
    lines.push(
      `DATE: ${numericDate(typeof entry.date === 'string' ? entry.date : null) ?? UNDATED_TEXT}`,
      `EVENT: ${text(entry.event)}`,
      `SOURCE: ${text(entry.source)}`,
      RULE_SINGLE,
    );
  }
  return `${lines.join('\n')}\n`;
}

const ANOMALY_WORDS = ['contradiction', 'anomaly', 'discrepancy', 'clash'];

/**
 * Whether a chronology entry speaks of a contradiction: a stored mark, or one of the words
 * anywhere in its event text (a plain substring test, so "clashing" counts).
 */
export function isAnomalousEntry(entry: { event?: unknown; hasAnomaly?: unknown } | null | undefined): boolean {
  if (!entry) return false;
  if (entry.hasAnomaly === true) return true;
  const event = typeof entry.event === 'string' ? entry.event.toLowerCase() : '';
  return ANOMALY_WORDS.some((word) => event.includes(word));
}
