// @vitest-environment node
import { generateKeyPairSync, sign } from 'node:crypto';
import { createFixtures } from '../../../../e2e/support/runtime/fixtures.mjs';
import {
  MATTER_RECEIPT_TRUST_UNCONFIGURED,
  ReceiptVerifier,
  decodeBase64Url,
  type TrustEntry,
} from './receiptVerifier';

const fx = createFixtures();
const { runtime, runtimeP256, approval, untrusted } = fx.keys;
const trust = fx.keyring.trust();

// A receipt of its own kind: what the signature covers is the signedPayloadDigest text.
const receipt = (key = runtime, extra: Record<string, unknown> = {}) =>
  fx.seal({ receiptId: `receipt-${Math.random()}`, matterReference: 'matter-1', ...extra }, { key });

function derSignature(text: string) {
  const { publicKey, privateKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = publicKey.export({ format: 'jwk' });
  const entry: TrustEntry = {
    issuer: 'der-issuer',
    signingKeyId: 'der-1',
    issuerCapabilityDigest: fx.label('der capability'),
    signatureAlgorithm: 'ecdsa-p256-sha256',
    publicJwk: { kty: jwk.kty!, crv: jwk.crv!, x: jwk.x!, y: jwk.y! },
  };
  const data = Buffer.from(text, 'utf8');
  return {
    entry,
    der: sign('sha256', data, privateKey).toString('base64url'),
    raw: sign('sha256', data, { key: privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64url'),
  };
}

function flip(signature: string, at = 10) {
  const swap = signature[at] === 'A' ? 'B' : 'A';
  return signature.slice(0, at) + swap + signature.slice(at + 1);
}

describe('ReceiptVerifier', () => {
  const verifier = new ReceiptVerifier(trust.controlledDrafting);

  it('refuses an empty trust set', () => {
    expect(() => new ReceiptVerifier([])).toThrow(MATTER_RECEIPT_TRUST_UNCONFIGURED);
    expect(() => new ReceiptVerifier(undefined as unknown as TrustEntry[])).toThrow(MATTER_RECEIPT_TRUST_UNCONFIGURED);
  });

  it.each([
    ['Ed25519', runtime],
    ['P-256', runtimeP256],
    ['the approval key', approval],
  ])('accepts a receipt signed with %s, padded or not', async (_name, key) => {
    const signed = receipt(key);
    expect(await verifier.verify(signed)).toBe(true);
    const padded = signed.signature + '='.repeat((4 - (signed.signature.length % 4)) % 4);
    expect(await verifier.verify({ ...signed, signature: padded })).toBe(true);
  });

  it('matches without the optional signer fields when exactly one entry fits', async () => {
    const { signingKeyId: _id, signatureAlgorithm: _alg, ...bare } = receipt(approval);
    void _id;
    void _alg;
    expect(await verifier.verify(bare)).toBe(true);
  });

  const cases: Array<[string, () => Record<string, unknown>]> = [
    ['a flipped signature character', () => ({ ...receipt(), signature: flip(receipt().signature) })],
    ['a flipped P-256 signature', () => ({ ...receipt(runtimeP256), signature: flip(receipt(runtimeP256).signature) })],
    [
      'a signature over another digest',
      () => {
        const signed = receipt();
        return { ...signed, signedPayloadDigest: fx.label('other payload') };
      },
    ],
    ['an untrusted key', () => receipt(untrusted)],
    ['a key id that names no entry', () => ({ ...receipt(), signingKeyId: 'no-such-key' })],
    ['another algorithm than the entry', () => ({ ...receipt(), signatureAlgorithm: 'ecdsa-p256-sha256' })],
    ['another issuer', () => ({ ...receipt(), issuer: 'someone-else' })],
    ['another capability digest', () => ({ ...receipt(), issuerCapabilityDigest: fx.label('other') })],
    ['a signature that is not base64url', () => ({ ...receipt(), signature: receipt().signature.replace(/^./, '*') })],
    [
      'standard base64 characters',
      () => ({ ...receipt(), signature: receipt().signature.replace(/-/g, '+').replace(/_/g, '/') + '+/' }),
    ],
    ['a signature of the wrong length', () => ({ ...receipt(), signature: receipt().signature.slice(0, 40) })],
    ['no signature', () => ({ ...receipt(), signature: undefined })],
    ['a digest that is not a text', () => ({ ...receipt(), signedPayloadDigest: 12 })],
  ];

  it.each(cases)('refuses %s', async (_name, make) => {
    expect(await verifier.verify(make())).toBe(false);
  });

  it('two entries of one issuer and capability digest and a receipt without key id: false, though one key verifies', async () => {
    const shared = trust.controlledDrafting.map((entry) => ({
      ...entry,
      issuerCapabilityDigest: runtime.issuerCapabilityDigest,
    }));
    const ambiguous = new ReceiptVerifier(shared);
    const { signingKeyId: _id, signatureAlgorithm: _alg, ...bare } = receipt(runtime);
    void _id;
    void _alg;
    expect(await ambiguous.verify(bare)).toBe(false);
    expect(await ambiguous.verify(receipt(runtime))).toBe(true);
  });

  it('refuses a DER-encoded P-256 signature that the raw form of the same key passes', async () => {
    const digest = fx.label('der payload');
    const { entry, der, raw } = derSignature(digest);
    const derVerifier = new ReceiptVerifier([entry]);
    const base = {
      issuer: entry.issuer,
      issuerCapabilityDigest: entry.issuerCapabilityDigest,
      signedPayloadDigest: digest,
    };
    expect(await derVerifier.verify({ ...base, signature: raw })).toBe(true);
    expect(await derVerifier.verify({ ...base, signature: der })).toBe(false);
  });

  it('never raises: unusable keys and values that are not receipts read as false', async () => {
    const broken = new ReceiptVerifier([
      { ...trust.matterIntelligence[0], publicJwk: { kty: 'OKP', crv: 'Ed25519', x: 'not-a-key' } },
    ]);
    expect(await broken.verify(receipt())).toBe(false);
    for (const value of [null, undefined, 'receipt', 7, [], { issuer: runtime.issuer }]) {
      expect(await verifier.verify(value)).toBe(false);
    }
  });

  it('any algorithm name but "ed25519" selects ECDSA P-256', async () => {
    const renamed = trust.matterIntelligence.map((entry) =>
      entry.signatureAlgorithm === 'ed25519' ? entry : { ...entry, signatureAlgorithm: 'ES256' },
    );
    const signed = receipt(runtimeP256);
    expect(await new ReceiptVerifier(renamed).verify({ ...signed, signatureAlgorithm: 'ES256' })).toBe(true);
  });
});

describe('decodeBase64Url', () => {
  it.each([
    ['', []],
    ['AA', [0]],
    ['AA==', [0]],
    ['_-8', [0xff, 0xef]],
    ['A', null],
    ['AA=A', null],
    ['AA===', null],
    ['a+b/', null],
  ])('%s', (text, bytes) => {
    const decoded = decodeBase64Url(text);
    expect(decoded === null ? null : [...decoded]).toStrictEqual(bytes);
  });
});
