// The scope of what the page keeps in browser storage: one workspace and one principal. The
// shell's layout, the explorer's preferences and the Copilot's conversations each key their
// entries with this suffix, so it sits below all of them.

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

/** 32-bit FNV-1a over the first UTF-16 code unit of each code point, unsigned. */
export function fnv1a32(text: string): number {
  let hash = FNV_OFFSET;
  for (const character of text) {
    hash ^= character.charCodeAt(0);
    hash = Math.imul(hash, FNV_PRIME);
  }
  return hash >>> 0;
}

/**
 * The suffix of every storage key that belongs to one workspace and principal: an empty
 * workspace counts as "browser", an empty principal as "offline".
 */
export function workstationScopeHash(
  workspacePath: string | null | undefined,
  principalId: string | null | undefined,
): string {
  return fnv1a32(`${workspacePath || 'browser'}\u0000${principalId || 'offline'}`).toString(36);
}
