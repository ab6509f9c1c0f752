// Decides whether a signed receipt of the Runtime was signed by exactly one trusted key.
//
// The signature covers the UTF-8 text of the receipt's `signedPayloadDigest` ("sha256:…" itself);
// what that digest covers is each receipt owner's business. Keys come from the trust set as
// public JSON Web Keys and are checked through the web view's own cryptography: Ed25519, or ECDSA
// on P-256 with SHA-256 and a raw 64-byte r‖s signature. `verify` never raises: a missing,
// ambiguous or unusable key, a malformed signature and a bad one all answer false, and each
// caller turns false into its own error.

export const MATTER_RECEIPT_TRUST_UNCONFIGURED = 'matter_receipt_trust_unconfigured';

export interface PublicJwk {
  kty: string;
  crv: string;
  x: string;
  y?: string;
}

export interface TrustEntry {
  issuer: string;
  signingKeyId: string;
  issuerCapabilityDigest: string;
  /** "ed25519", or any other name for ECDSA P-256 with SHA-256. */
  signatureAlgorithm: string;
  publicJwk: PublicJwk;
}

export interface SignedObject {
  issuer?: unknown;
  issuerCapabilityDigest?: unknown;
  signingKeyId?: unknown;
  signatureAlgorithm?: unknown;
  signedPayloadDigest?: unknown;
  signature?: unknown;
}

const encoder = new TextEncoder();
const BASE64URL = /^[A-Za-z0-9_-]*={0,2}$/;

/** Base64url with or without its "=" padding; null when it is not base64url. */
export function decodeBase64Url(text: string): Uint8Array | null {
  if (!BASE64URL.test(text)) return null;
  const bare = text.replace(/=+$/, '');
  if (bare.length % 4 === 1) return null;
  const padded = bare.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (bare.length % 4)) % 4);
  try {
    const binary = atob(padded);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// Only the public members reach the import: a private "d" or a narrowing "key_ops" in a trust
// entry must not change what is imported or make the import refuse a usable public key.
function publicMembers(jwk: PublicJwk): JsonWebKey {
  const out: JsonWebKey = { kty: jwk.kty, crv: jwk.crv, x: jwk.x };
  if (jwk.y !== undefined) out.y = jwk.y;
  return out;
}

export class ReceiptVerifier {
  private readonly trust: readonly TrustEntry[];
  private readonly keys = new Map<TrustEntry, Promise<CryptoKey | null>>();

  constructor(trustSet: readonly TrustEntry[]) {
    if (!Array.isArray(trustSet) || trustSet.length === 0) throw new Error(MATTER_RECEIPT_TRUST_UNCONFIGURED);
    this.trust = Object.freeze([...trustSet]);
  }

  private candidates(receipt: SignedObject): TrustEntry[] {
    return this.trust.filter(
      (entry) =>
        entry !== null &&
        typeof entry === 'object' &&
        entry.issuer === receipt.issuer &&
        entry.issuerCapabilityDigest === receipt.issuerCapabilityDigest &&
        (receipt.signingKeyId === undefined || entry.signingKeyId === receipt.signingKeyId) &&
        (receipt.signatureAlgorithm === undefined || entry.signatureAlgorithm === receipt.signatureAlgorithm),
    );
  }

  // One import per trust entry for the verifier's life; a key that fails to import stays null.
  private key(entry: TrustEntry): Promise<CryptoKey | null> {
    let key = this.keys.get(entry);
    if (!key) {
      const algorithm =
        entry.signatureAlgorithm === 'ed25519' ? { name: 'Ed25519' } : { name: 'ECDSA', namedCurve: 'P-256' };
      key = Promise.resolve()
        .then(() => crypto.subtle.importKey('jwk', publicMembers(entry.publicJwk), algorithm, false, ['verify']))
        .catch(() => null);
      this.keys.set(entry, key);
    }
    return key;
  }

  async verify(receipt: unknown): Promise<boolean> {
    try {
      if (receipt === null || typeof receipt !== 'object') return false;
      const signed = receipt as SignedObject;
      if (typeof signed.signedPayloadDigest !== 'string' || typeof signed.signature !== 'string') return false;
      const candidates = this.candidates(signed);
      if (candidates.length !== 1) return false;
      const [entry] = candidates;
      const key = await this.key(entry);
      if (!key) return false;
      const signature = decodeBase64Url(signed.signature);
      if (!signature) return false;
      const ed25519 = entry.signatureAlgorithm === 'ed25519';
      if (!ed25519 && signature.byteLength !== 64) return false;
      const algorithm = ed25519 ? { name: 'Ed25519' } : { name: 'ECDSA', hash: 'SHA-256' };
      return await crypto.subtle.verify(
        algorithm,
        key,
        signature as Uint8Array<ArrayBuffer>,
        encoder.encode(signed.signedPayloadDigest),
      );
    } catch {
      return false;
    }
  }
}
