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
