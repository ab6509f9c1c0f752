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
//
// The text is written by the engine's JSON.stringify over objects whose keys are put in order
// (several times faster than a writer in script); an object with an array-index key, which
// JSON.stringify would move to the front, sends the whole value to a plain writer instead.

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

// JSON.stringify writes array-index keys ("0", "17") first in numeric order whatever their
// insertion order, so an object with such a key is written by the slower writer below.
const INDEX_KEY = /^(?:0|[1-9][0-9]*)$/;
const INDEX_KEY_FOUND = Symbol('index key');

// The fast road: the engine's own writer, fed objects whose keys are in canonical order. The
// replacer sees each value as it was before any toJSON, so it can refuse what has no JSON form.
function canonicalReplacer(this: Record<string, unknown>, key: string): unknown {
  const original = this[key];
  switch (typeof original) {
    case 'string':
    case 'boolean':
    case 'undefined':
      return original;
    case 'number':
      return Number.isFinite(original) ? original : unserializable();
    case 'object':
      break;
    default:
      return unserializable();
  }
  if (original === null || Array.isArray(original)) return original;
  if (!isPlainObject(original)) unserializable();
  const record = original as Record<string, unknown>;
  const keys = Object.keys(record);
  let sorted = true;
  for (let i = 0; i < keys.length; i++) {
    if (INDEX_KEY.test(keys[i])) throw INDEX_KEY_FOUND;
    if (i > 0 && keys[i - 1] > keys[i]) sorted = false;
  }
  if (sorted) return record;
  keys.sort();
  const copy: Record<string, unknown> = {};
  for (const k of keys) copy[k] = record[k];
  return copy;
}

// The plain writer, for values holding array-index keys.
function write(value: unknown): string {
  switch (typeof value) {
    case 'string':
      return JSON.stringify(value);
    case 'number':
      return Number.isFinite(value) ? JSON.stringify(value) : unserializable();
    case 'boolean':
      return value ? 'true' : 'false';
    case 'object':
      break;
    default:
      return unserializable();
  }
  if (value === null) return 'null';
  if (Array.isArray(value)) {
    let out = '[';
    for (let i = 0; i < value.length; i++) {
      if (i > 0) out += ',';
      out += value[i] === undefined ? 'null' : write(value[i]);
    }
    return out + ']';
  }
  if (!isPlainObject(value)) unserializable();
  const record = value as Record<string, unknown>;
  let out = '{';
  let first = true;
  for (const key of Object.keys(record).sort()) {
    const member = record[key];
    if (member === undefined) continue;
    if (!first) out += ',';
    first = false;
    out += JSON.stringify(key) + ':' + write(member);
  }
  return out + '}';
}

/** The canonical JSON text of a value; throws "canonical_json_unserializable". */
export function pageCanonicalJson(value: unknown): string {
  if (value === undefined) unserializable();
  try {
    return JSON.stringify(value, canonicalReplacer);
  } catch (error) {
    if (error !== INDEX_KEY_FOUND) unserializable();
  }
  try {
    return write(value);
  } catch {
    return unserializable();
  }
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
