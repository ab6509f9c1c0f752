// Taking one clause or one redline of a verified proposal into the pad's working copy. Both
// apply only to the exact base the task was bound to: the same matter, artefact and version, and
// an editor whose HTML and editable text still hash to the base's digests. The result replaces
// the editor's formatting with plain paragraphs of the new text.
import { ensureSha256Prefix, textDigest } from '../protocol/canonicalJson';

export interface WorkingCopyBinding {
  activeMatterId: string;
  baseMatterId: string;
  activeArtefactId: string;
  baseArtefactId: string;
  activeVersionId: string;
  baseVersionId: string;
  baseContentHash: string;
  baseEditableTextDigest: string;
  /** The editor's sanitized HTML. */
  workingHtml: string;
  /** Its editable text (draftEditableText of workingHtml). */
  workingPlainText: string;
  offsetUnit: string;
}

export interface WorkingCopyRedline {
  operation: 'insert' | 'replace' | 'delete' | string;
  baseDocumentVersionId: string;
  baseEditableTextDigest: string;
  offsetUnit: string;
  startOffset: number;
  endOffset: number;
  proposedText: string;
}

function fail(code: string): never {
  throw new Error(code);
}

async function checkBinding(binding: WorkingCopyBinding, confirmed: boolean): Promise<void> {
  if (!confirmed) fail('controlled_drafting_edit_not_confirmed');
  if (!binding.activeMatterId || binding.activeMatterId !== binding.baseMatterId)
    fail('controlled_drafting_matter_switched');
  if (binding.activeArtefactId !== binding.baseArtefactId || binding.activeVersionId !== binding.baseVersionId) {
    fail('controlled_drafting_base_version_stale');
  }
  if (binding.offsetUnit !== 'unicode_code_point') fail('controlled_drafting_working_copy_modified');
  const [html, text] = await Promise.all([textDigest(binding.workingHtml), textDigest(binding.workingPlainText)]);
  if (
    html !== ensureSha256Prefix(binding.baseContentHash) ||
    text !== ensureSha256Prefix(binding.baseEditableTextDigest)
  ) {
    fail('controlled_drafting_working_copy_modified');
  }
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// The editable text keeps an editor's non-breaking space as the five characters "&nbsp;" (the
// native proposal check reads it so). Written back as the entity it shows as the space it was,
// where escaping its "&" would put the literal text "&nbsp;" into the draft; both forms give
// the same editable text, so the copy's digests are unchanged.
const SPECIAL = /&nbsp;|[&<>"']/g;

/** Plain text as paragraphs: split at runs of two or more line feeds, escaped, single feeds as <br>. */
export function plainTextToParagraphs(text: string): string {
  return text
    .split(/\n{2,}/)
    .map((piece) => `<p>${piece.replace(SPECIAL, (c) => ESCAPES[c] ?? c).replace(/\n/g, '<br>')}</p>`)
    .join('');
}

export async function applyRedlineToWorkingCopy(
  binding: WorkingCopyBinding,
  redline: WorkingCopyRedline,
  confirmed: boolean,
): Promise<string> {
  await checkBinding(binding, confirmed);
  if (redline.baseDocumentVersionId !== binding.baseVersionId) fail('controlled_drafting_base_version_stale');
  if (
    ensureSha256Prefix(redline.baseEditableTextDigest) !== ensureSha256Prefix(binding.baseEditableTextDigest) ||
    redline.offsetUnit !== binding.offsetUnit
  ) {
    fail('controlled_drafting_editable_text_binding_invalid');
  }
  const points = Array.from(binding.workingPlainText);
  const { startOffset: start, endOffset: end } = redline;
  if (!Number.isInteger(start) || !Number.isInteger(end) || start < 0 || end < start || end > points.length) {
    fail('controlled_drafting_redline_bounds');
  }
  const inserted = redline.operation === 'delete' ? '' : redline.proposedText;
  return plainTextToParagraphs(points.slice(0, start).join('') + inserted + points.slice(end).join(''));
}

export async function appendClauseToWorkingCopy(
  binding: WorkingCopyBinding,
  clauseText: string,
  confirmed: boolean,
): Promise<string> {
  await checkBinding(binding, confirmed);
  const current = binding.workingPlainText;
  return plainTextToParagraphs(current ? `${current}\n\n${clauseText}` : clauseText);
}
