// Signing keys of the stand-in Runtime, made with node:crypto each time a stand-in starts and
// never written to disk: the page and the native side trust them only through the trust lists
// that `trust()` hands to the test build.
import { generateKeyPairSync, randomUUID, sign } from 'node:crypto';
import { bytesDigest } from './canonical.mjs';

function makeKey({ purpose, issuer, signingKeyId, algorithm }) {
  const { publicKey, privateKey } =
    algorithm === 'ed25519' ? generateKeyPairSync('ed25519') : generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = publicKey.export({ format: 'jwk' });
  const publicJwk =
    algorithm === 'ed25519'
      ? { crv: jwk.crv, x: jwk.x, kty: jwk.kty }
      : { crv: jwk.crv, x: jwk.x, y: jwk.y, kty: jwk.kty };
  return {
    purpose,
    issuer,
    signingKeyId,
    signatureAlgorithm: algorithm,
    issuerCapabilityDigest: bytesDigest(`stand-in capability ${issuer} ${signingKeyId} ${randomUUID()}`),
    publicJwk,
    /** Base64url (unpadded) signature over the UTF-8 bytes of the text. */
    sign(text) {
      const data = Buffer.from(text, 'utf8');
      const signature =
        algorithm === 'ed25519'
          ? sign(null, data, privateKey)
          : sign('sha256', data, { key: privateKey, dsaEncoding: 'ieee-p1363' });
      return signature.toString('base64url');
    },
  };
}

export function createKeyring() {
  const keys = {
    runtime: makeKey({
      purpose: 'runtime',
      issuer: 'standin-runtime',
      signingKeyId: 'standin-runtime-ed25519-1',
      algorithm: 'ed25519',
    }),
    runtimeP256: makeKey({
      purpose: 'runtime',
      issuer: 'standin-runtime',
      signingKeyId: 'standin-runtime-p256-1',
      algorithm: 'ecdsa-p256-sha256',
    }),
    approval: makeKey({
      purpose: 'controlled-approval',
      issuer: 'standin-approval',
      signingKeyId: 'standin-approval-ed25519-1',
      algorithm: 'ed25519',
    }),
    // In no trust list: receipts signed with it must be refused.
    untrusted: makeKey({
      purpose: 'runtime',
      issuer: 'standin-runtime',
      signingKeyId: 'standin-untrusted-1',
      algorithm: 'ed25519',
    }),
  };
  const entry = (key) => ({
    issuer: key.issuer,
    signingKeyId: key.signingKeyId,
    issuerCapabilityDigest: key.issuerCapabilityDigest,
    signatureAlgorithm: key.signatureAlgorithm,
    publicJwk: { ...key.publicJwk },
  });
  return {
    keys,
    /**
     * The page's trust lists (entries of issuer, key id, capability digest, algorithm and public
     * JWK) and a native trust bundle ({version 1, keys with their purpose}) for these keys.
     */
    trust() {
      return {
        matterIntelligence: [entry(keys.runtime), entry(keys.runtimeP256)],
        controlledDrafting: [entry(keys.runtime), entry(keys.runtimeP256), entry(keys.approval)],
        nativeBundle: {
          version: 1,
          keys: [keys.runtime, keys.runtimeP256, keys.approval].map((key) => ({ purpose: key.purpose, ...entry(key) })),
        },
      };
    },
  };
}
