// The editable text of a saved draft, as the workstation and the native proposal check read it:
// every "<...>" run and every stray ">" dropped, then "&lt;", "&gt;", "&amp;", "&quot;" and
// "&#39;" replaced in that order, nothing normalised. The stand-in Runtime needs it to place a
// redline on the base's text; a Vitest run holds it to the shared vector file the page and the
// native tests read, so the three cannot drift apart.
import { bytesDigest } from './canonical.mjs';

const ENTITIES = [
  ['&lt;', '<'],
  ['&gt;', '>'],
  ['&amp;', '&'],
  ['&quot;', '"'],
  ['&#39;', "'"],
];

export function editableText(html) {
  let text = '';
  let inTag = false;
  let runStart = 0;
  for (let i = 0; i < html.length; i++) {
    const c = html[i];
    if (inTag) {
      if (c === '>') {
        inTag = false;
        runStart = i + 1;
      }
    } else if (c === '<' || c === '>') {
      text += html.slice(runStart, i);
      inTag = c === '<';
      runStart = i + 1;
    }
  }
  // An unclosed "<" drops everything after it.
  if (!inTag) text += html.slice(runStart);
  for (const [entity, character] of ENTITIES) text = text.split(entity).join(character);
  return text;
}

export const editableTextDigest = (html) => bytesDigest(editableText(html));
