// The editable text of a draft: what a task's editableTextDigest is taken over and what redline
// offsets count in. The native proposal command recomputes it from the stored base version and
// refuses the proposal when the digests differ, so this must be the native rule to the letter:
// every "<...>" run and every stray ">" dropped, then "&lt;", "&gt;", "&amp;", "&quot;" and
// "&#39;" replaced in that order, each everywhere, and nothing normalised. It is deliberately not
// the exports' one-pass entity decoder: "&nbsp;" stays as typed and "&amp;quot;" becomes a
// quotation mark, exactly as the native side reads them.
import { textDigest } from '../protocol/canonicalJson';

const ENTITIES: readonly (readonly [string, string])[] = [
  ['&lt;', '<'],
  ['&gt;', '>'],
  ['&amp;', '&'],
  ['&quot;', '"'],
  ['&#39;', "'"],
];

export function draftEditableText(html: string): string {
  let text = '';
  let inTag = false;
  let runStart = 0;
  for (let i = 0; i < html.length; i++) {
    const c = html.charCodeAt(i);
    if (inTag) {
      if (c === 0x3e) {
        inTag = false;
        runStart = i + 1;
      }
    } else if (c === 0x3c || c === 0x3e) {
      text += html.slice(runStart, i);
      inTag = c === 0x3c;
      runStart = i + 1;
    }
  }
  if (!inTag) text += html.slice(runStart);
  for (const [entity, character] of ENTITIES) {
    if (text.includes(entity)) text = text.split(entity).join(character);
  }
  return text;
}

/** "sha256:" and the SHA-256 of the editable text's UTF-8 bytes. */
export function draftEditableTextDigest(html: string): Promise<string> {
  return textDigest(draftEditableText(html));
}
