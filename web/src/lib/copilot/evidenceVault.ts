// The matter's document excerpts as they reach a model: each inside a `document` element marked
// as untrusted data, all inside one `matter_evidence_vault`. Document text is outside input —
// a scanned letter can say anything — so it must not be able to close the vault, open a new
// document, or add attributes to its own element.

export const VAULT_EXCERPT_MAX_CHARS = 16_000;
export const DEFAULT_EXCERPT_TITLE = 'Matter Record';
export const OPENING_DELIMITER = '<!-- delim -->';
export const CLOSING_DELIMITER = '<!-- /delim -->';

export interface VaultExcerpt {
  title?: string;
  text?: string;
}

// An opening or closing `document` or `matter_evidence_vault` tag with any attributes, spacing
// and case. The attribute part stops at the next "<", so each "<" starts at most one scan.
const VAULT_TAG_RE = /<\s*(\/\s*)?(?:document|matter_evidence_vault)(?![A-Za-z0-9_:.-])[^<>]*>/gi;
// What is left of such a tag that never closes: it must not survive as a tag opening either.
const VAULT_TAG_START_RE = /<\s*(\/\s*)?(?:document|matter_evidence_vault)(?![A-Za-z0-9_:.-])/gi;

/** Replaces every vault or document tag in outside text by an inert delimiter comment. */
export function neutralizeVaultTags(text: string): string {
  const replace = (_match: string, closing: string | undefined) => (closing ? CLOSING_DELIMITER : OPENING_DELIMITER);
  return text.replace(VAULT_TAG_RE, replace).replace(VAULT_TAG_START_RE, replace);
}

function escapeAttribute(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The vault for a model prompt; "" without excerpts. */
export function buildEvidenceVault(excerpts: readonly VaultExcerpt[]): string {
  if (excerpts.length === 0) return '';
  const documents = excerpts.map((excerpt, index) => {
    const title = escapeAttribute(neutralizeVaultTags(excerpt.title?.trim() || DEFAULT_EXCERPT_TITLE));
    const text = neutralizeVaultTags(excerpt.text ?? '').slice(0, VAULT_EXCERPT_MAX_CHARS);
    return `<document index="${index + 1}" title="${title}" untrusted_data="true">\n${text}\n</document>`;
  });
  return `<matter_evidence_vault>\n${documents.join('\n\n')}\n</matter_evidence_vault>`;
}

/**
 * The user turn as the generative model receives it: the statutory block and the vault (each
 * when present, separated by a blank line), then the question; the question alone without them.
 */
export function composeModelUserText(statutoryBlock: string, vault: string, userText: string): string {
  const context = [statutoryBlock, vault].filter((part) => part !== '').join('\n\n');
  return context === '' ? userText : `${context}\n\nUser Question:\n${userText}`;
}
