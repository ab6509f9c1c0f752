export interface PublicJwk {
  kty: string;
  crv: string;
  x: string;
  y?: string;
}
export interface StandinKey {
  purpose: string;
  issuer: string;
  signingKeyId: string;
  signatureAlgorithm: 'ed25519' | 'ecdsa-p256-sha256';
  issuerCapabilityDigest: string;
  publicJwk: PublicJwk;
  sign(text: string): string;
}
export interface TrustEntry {
  issuer: string;
  signingKeyId: string;
  issuerCapabilityDigest: string;
  signatureAlgorithm: string;
  publicJwk: PublicJwk;
}
export interface Trust {
  matterIntelligence: TrustEntry[];
  controlledDrafting: TrustEntry[];
  nativeBundle: { version: 1; keys: Array<TrustEntry & { purpose: string }> };
}
export interface Keyring {
  keys: { runtime: StandinKey; runtimeP256: StandinKey; approval: StandinKey; untrusted: StandinKey };
  trust(): Trust;
}
export function createKeyring(): Keyring;
