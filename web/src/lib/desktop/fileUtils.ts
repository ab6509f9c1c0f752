// Path and file helpers shared by the bridge, the workspace provider and the views.

// A drive letter ("C:") or a UNC prefix ("\\server") marks a path written the
// Windows way, where "\" separates folders. Everywhere else "\" is an ordinary
// character of a file name and must survive.
const WINDOWS_PATH = /^(?:[A-Za-z]:(?:[\\/]|$)|\\\\)/;

export function normalizePath(path: string | null | undefined): string {
  if (!path) return '';
  const separated = WINDOWS_PATH.test(path.trimStart()) ? path.replace(/\\/g, '/') : path;
  const withoutTrailing = separated.replace(/\/+$/, '');
  // The root folder is all slashes; it stays a path instead of becoming nothing.
  const kept = withoutTrailing === '' && separated.trim() !== '' ? '/' : withoutTrailing;
  return kept.trim();
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'] as const;

export function formatFileSize(bytes: number): string {
  if (bytes === 0) return '0 B';
  let unit = 0;
  while (unit < SIZE_UNITS.length - 1 && Math.abs(bytes) >= 1024 ** (unit + 1)) unit += 1;
  const scaled = bytes / 1024 ** unit;
  return `${scaled.toFixed(unit === 0 ? 0 : 1)} ${SIZE_UNITS[unit]}`;
}

export type FileClass = 'document' | 'spreadsheet' | 'image' | 'unknown';

const FILE_CLASSES: Record<string, FileClass> = {
  pdf: 'document',
  docx: 'document',
  doc: 'document',
  rtf: 'document',
  odt: 'document',
  txt: 'document',
  md: 'document',
  xlsx: 'spreadsheet',
  xls: 'spreadsheet',
  csv: 'spreadsheet',
  png: 'image',
  jpg: 'image',
  jpeg: 'image',
  tiff: 'image',
  bmp: 'image',
};

export function classifyFile(extension: string | null | undefined): FileClass {
  const key = (extension ?? '').trim().replace(/^\./, '').toLowerCase();
  return Object.prototype.hasOwnProperty.call(FILE_CLASSES, key) ? FILE_CLASSES[key] : 'unknown';
}
