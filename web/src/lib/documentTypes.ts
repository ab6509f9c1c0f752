/**
 * The file types the native document reader takes, by lower-cased extension: the open dialog,
 * the matter's port list and the folder clustering offer exactly these, so nothing is offered
 * that import would then refuse.
 */
export const READABLE_DOCUMENT_EXTENSIONS: readonly string[] = ['pdf', 'docx', 'doc', 'odt', 'rtf', 'txt', 'md', 'csv'];
export const READABLE_IMAGE_EXTENSIONS: readonly string[] = ['png', 'jpg', 'jpeg', 'tif', 'tiff'];

const READABLE = new Set([...READABLE_DOCUMENT_EXTENSIONS, ...READABLE_IMAGE_EXTENSIONS]);

/** Whether a lower-cased extension (without its dot) is one the reader takes. */
export function isReadableDocumentExtension(extension: string): boolean {
  return READABLE.has(extension);
}

/** The page of a scan being recognised, as the extraction job reports it; none otherwise. */
export function jobProgressText(job: unknown): string | null {
  if (!job || typeof job !== 'object') return null;
  const { status, progressPage, progressPages } = job as Record<string, unknown>;
  if (status !== 'running' && status !== 'pending') return null;
  if (!Number.isInteger(progressPage) || !Number.isInteger(progressPages)) return null;
  const page = progressPage as number;
  const pages = progressPages as number;
  if (page < 1 || pages < page) return null;
  return `Recognising page ${page} of ${pages}`;
}
