// The page's canonical JSON and its content digests.
//
// Canonical text: compact JSON, every object's members sorted by key in code-unit order, absent
// (undefined) members left out, an absent array element written as null, negative zero written
// 0, numbers and strings in the standard JSON forms. For the keys the protocols use this order
// is the order of the native canonical writer, so both sides reach the same digests.
//
// A value with no JSON form (NaN, an infinity, a BigInt, a function, a symbol, or an object that
// is not a plain object or array) is refused with "canonical_json_unserializable": written as
// null, two different values would share one digest.

export const CANONICAL_JSON_UNSERIALIZABLE = 'canonical_json_unserializable';

const DIGEST_PREFIX = 'sha256:';
const encoder = new TextEncoder();

function unserializable(): never {
  throw new Error(CANONICAL_JSON_UNSERIALIZABLE);
}

function isPlainObject(value: object): boolean {
  const prototype = Object.getPrototypeOf(value);
  // Objects from another realm (a test environment's window) have their own Object.prototype.
  return prototype === null || Object.getPrototypeOf(prototype) === null;
}

function write(value: unknown, parts: string[]): void {
  switch (typeof value) {
    case 'string':
      parts.push(JSON.stringify(value));
      return;
    case 'number':
      if (!Number.isFinite(value)) unserializable();
      // JSON.stringify writes -0 as 0 and every finite number in its shortest form.
      parts.push(JSON.stringify(value));
      return;
    case 'boolean':
      parts.push(value ? 'true' : 'false');
      return;
    case 'object':
      break;
    default:
      unserializable();
  }
  if (value === null) {
    parts.push('null');
    return;
  }
  if (Array.isArray(value)) {
    parts.push('[');
    for (let i = 0; i < value.length; i++) {
      if (i > 0) parts.push(',');
      const element = value[i];
      if (element === undefined) parts.push('null');
      else write(element, parts);
    }
    parts.push(']');
    return;
  }
  if (!isPlainObject(value)) unserializable();
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record).sort();
  parts.push('{');
  let first = true;
  for (const key of keys) {
    const member = record[key];
    if (member === undefined) continue;
    if (!first) parts.push(',');
    first = false;
    parts.push(JSON.stringify(key), ':');
    write(member, parts);
  }
  parts.push('}');
}

/** The canonical JSON text of a value; throws "canonical_json_unserializable". */
export function pageCanonicalJson(value: unknown): string {
  if (value === undefined) unserializable();
  const parts: string[] = [];
  write(value, parts);
  return parts.join('');
}

function hex(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i++) text += bytes[i].toString(16).padStart(2, '0');
  return text;
}

/** "sha256:" and the lower-case hexadecimal SHA-256 of the bytes. */
export async function bytesDigest(bytes: Uint8Array): Promise<string> {
  return DIGEST_PREFIX + hex(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
}

/** Digest of the UTF-8 bytes of a text, as it is (no normalisation). */
export function textDigest(text: string): Promise<string> {
  return bytesDigest(encoder.encode(text));
}

/** Digest of the canonical JSON text of a value; rejects with "canonical_json_unserializable". */
export async function pageDigest(value: unknown): Promise<string> {
  return textDigest(pageCanonicalJson(value));
}

/**
 * Digest of an object without the named members (the form every receipt and self-describing
 * digest of the protocols takes).
 */
export async function digestWithout(value: object, members: readonly string[]): Promise<string> {
  if (value === null || typeof value !== 'object' || Array.isArray(value) || !isPlainObject(value)) {
    unserializable();
  }
  const source = value as Record<string, unknown>;
  const rest: Record<string, unknown> = {};
  for (const key of Object.keys(source)) if (!members.includes(key)) rest[key] = source[key];
  return pageDigest(rest);
}

/** A stored hash compared in the "sha256:" form: the prefix is added when missing; empty stays empty. */
export function ensureSha256Prefix(hash: string): string {
  if (!hash) return hash;
  return hash.startsWith(DIGEST_PREFIX) ? hash : DIGEST_PREFIX + hash;
}
