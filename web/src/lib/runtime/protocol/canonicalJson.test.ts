import { readFileSync } from 'node:fs';
import path from 'node:path';
import {
  CANONICAL_JSON_UNSERIALIZABLE,
  bytesDigest,
  digestWithout,
  ensureSha256Prefix,
  pageCanonicalJson,
  pageDigest,
  textDigest,
} from './canonicalJson';

interface Vector {
  name: string;
  input: string;
  canonical: string;
  digest: string;
}

// The same file drives the native canonical writer's test.
const vectors: Vector[] = JSON.parse(
  readFileSync(
    path.resolve(import.meta.dirname, '../../../../../native/tests/fixtures/json/canonical_vectors.json'),
    'utf8',
  ),
).vectors;

describe('page canonical JSON', () => {
  it.each(vectors.map((v) => [v.name, v] as const))('shared vector: %s', async (_name, vector) => {
    const value = JSON.parse(vector.input);
    expect(pageCanonicalJson(value)).toBe(vector.canonical);
    expect(await pageDigest(value)).toBe(vector.digest);
  });

  it('leaves out absent members and writes an absent array element as null', () => {
    expect(pageCanonicalJson({ b: undefined, a: [1, undefined, 3], c: { d: undefined } })).toBe(
      '{"a":[1,null,3],"c":{}}',
    );
    // eslint-disable-next-line no-sparse-arrays
    expect(pageCanonicalJson([1, , 3])).toBe('[1,null,3]');
  });

  it('orders keys by code units, not by locale', () => {
    expect(pageCanonicalJson({ b: 1, B: 2, a: 3, 'a-b': 4, ab: 5, '10': 6, '9': 7 })).toBe(
      '{"10":6,"9":7,"B":2,"a":3,"a-b":4,"ab":5,"b":1}',
    );
  });

  it.each([
    ['NaN', NaN],
    ['Infinity', Infinity],
    ['-Infinity', -Infinity],
    ['a BigInt', 10n],
    ['a function', () => 1],
    ['a symbol', Symbol('s')],
    ['undefined', undefined],
    ['a Date', new Date(0)],
    ['a Map', new Map()],
    ['bytes', new Uint8Array([1])],
    ['NaN inside an object', { a: { b: [1, NaN] } }],
    ['a function member', { a: () => 1 }],
    ['an object with its own toJSON', { a: 1, toJSON: () => 'replaced' }],
    ['a boxed string', { a: new String('x') }],
    [
      'a cycle',
      (() => {
        const cyclic: Record<string, unknown> = { a: 1 };
        cyclic.self = cyclic;
        return cyclic;
      })(),
    ],
    ['NaN beside an index key', { '1': 1, b: NaN }],
  ])('refuses a value with no JSON form: %s', (_name, value) => {
    expect(() => pageCanonicalJson(value)).toThrow(CANONICAL_JSON_UNSERIALIZABLE);
  });

  it('accepts objects without a prototype and frozen objects', () => {
    const bare = Object.assign(Object.create(null), { b: 2, a: 1 });
    expect(pageCanonicalJson(Object.freeze({ x: bare }))).toBe('{"x":{"a":1,"b":2}}');
  });
});

describe('digests', () => {
  it('text and byte digests are of the raw UTF-8 bytes', async () => {
    expect(await textDigest('abc')).toBe('sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(await bytesDigest(new TextEncoder().encode('é'))).toBe(await textDigest('é'));
    // No normalisation: e + combining acute differs from the precomposed letter.
    expect(await textDigest('e\u0301')).not.toBe(await textDigest('\u00e9'));
  });

  it('digestWithout drops the named members only', async () => {
    const receipt = { a: 1, receiptDigest: 'x', signature: 's' };
    expect(await digestWithout(receipt, ['receiptDigest'])).toBe(await pageDigest({ a: 1, signature: 's' }));
    expect(await digestWithout(receipt, ['receiptDigest', 'signature', 'absent'])).toBe(await pageDigest({ a: 1 }));
    await expect(digestWithout([] as unknown as object, [])).rejects.toThrow(CANONICAL_JSON_UNSERIALIZABLE);
  });

  it.each([
    ['ab12', 'sha256:ab12'],
    ['sha256:ab12', 'sha256:ab12'],
    ['', ''],
  ])('ensureSha256Prefix(%j)', (input, output) => {
    expect(ensureSha256Prefix(input)).toBe(output);
  });
});
