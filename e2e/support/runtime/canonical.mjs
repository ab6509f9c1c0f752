// The stand-in's own canonical JSON writer and digests. Written apart from the page's module on
// purpose: the tests compare the two, so a fault in one cannot hide in both.
import { createHash } from 'node:crypto';

const SHORT_ESCAPES = { 0x22: '\\"', 0x5c: '\\\\', 0x08: '\\b', 0x0c: '\\f', 0x0a: '\\n', 0x0d: '\\r', 0x09: '\\t' };

function quote(text) {
  let out = '"';
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (SHORT_ESCAPES[unit] !== undefined) {
      out += SHORT_ESCAPES[unit];
    } else if (unit < 0x20) {
      out += '\\u' + unit.toString(16).padStart(4, '0');
    } else if (unit >= 0xd800 && unit <= 0xdfff) {
      // A surrogate pair stays as it is; a lone surrogate is escaped, as the JSON writers do.
      const next = text.charCodeAt(i + 1);
      if (unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
        out += text[i] + text[i + 1];
        i++;
      } else {
        out += '\\u' + unit.toString(16).padStart(4, '0');
      }
    } else {
      out += text[i];
    }
  }
  return out + '"';
}

function byCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function canonicalJson(value) {
  if (value === null) return 'null';
  if (value === true) return 'true';
  if (value === false) return 'false';
  if (typeof value === 'string') return quote(value);
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new Error('canonical_json_unserializable');
    return Object.is(value, -0) ? '0' : String(value);
  }
  if (Array.isArray(value)) {
    return '[' + value.map((v) => (v === undefined ? 'null' : canonicalJson(v))).join(',') + ']';
  }
  if (typeof value === 'object' && !ArrayBuffer.isView(value)) {
    const members = Object.keys(value)
      .filter((k) => value[k] !== undefined)
      .sort(byCodeUnits)
      .map((k) => quote(k) + ':' + canonicalJson(value[k]));
    return '{' + members.join(',') + '}';
  }
  throw new Error('canonical_json_unserializable');
}

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

/** "sha256:" and the hex SHA-256 of raw bytes (a text is taken as UTF-8). */
export function bytesDigest(bytes) {
  return 'sha256:' + sha256Hex(typeof bytes === 'string' ? Buffer.from(bytes, 'utf8') : bytes);
}

export function pageDigest(value) {
  return bytesDigest(canonicalJson(value));
}

export function without(value, members) {
  const copy = {};
  for (const key of Object.keys(value)) if (!members.includes(key)) copy[key] = value[key];
  return copy;
}

export function digestWithout(value, members) {
  return pageDigest(without(value, members));
}
