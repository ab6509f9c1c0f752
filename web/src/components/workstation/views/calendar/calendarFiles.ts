// Writing deadlines to a calendar file the lawyer chooses, and reading one picked to import.
import { saveFileDialog, writeBinaryFile } from '../../../../lib/desktopBridge';
import { buildIcsCalendar, type IcsDeadline, type IcsEvent } from '../../../../lib/icsCalendar';

export const ICS_FILTERS = [{ name: 'Calendar files', extensions: ['ics'] }];
/** Calendar files are small; anything larger is not one the lawyer meant to pick. */
export const MAX_ICS_BYTES = 5 * 1024 * 1024;

/** A file name from a matter's name: letters, digits and dashes only. */
export function calendarFileName(name: string): string {
  const stem = name
    .normalize('NFKD')
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60);
  return `${stem || 'deadlines'}.ics`;
}

/** Answers the words to show: saved, cancelled (null) or why it failed. */
export async function exportCalendarFile(
  deadlines: readonly IcsDeadline[],
  fileName: string,
): Promise<{ ok: true; saved: boolean } | { ok: false; error: string }> {
  if (deadlines.length === 0) return { ok: false, error: 'There are no dated deadlines to export.' };
  const chosen = await saveFileDialog({
    title: 'Export to calendar (.ics)',
    defaultPath: fileName,
    filters: ICS_FILTERS,
  });
  if (!chosen.ok) return { ok: false, error: chosen.error ?? 'The save dialog could not open.' };
  if (!chosen.data) return { ok: true, saved: false };
  const written = await writeBinaryFile(chosen.data, new TextEncoder().encode(buildIcsCalendar(deadlines)));
  if (!written.ok) return { ok: false, error: written.error ?? 'The calendar file could not be written.' };
  return { ok: true, saved: true };
}

/** The events of a picked file; throws the reader's clear message for a file that is not one. */
export async function readCalendarFile(file: File): Promise<IcsEvent[]> {
  if (file.size > MAX_ICS_BYTES) throw new Error('This file is too large to be a calendar (.ics) file.');
  const text = await file.text();
  // The reader brings ical.js, loaded only when a file is read.
  const { parseIcsCalendar } = await import('../../../../lib/icsReader');
  return parseIcsCalendar(text);
}
