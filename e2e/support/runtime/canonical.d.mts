export function canonicalJson(value: unknown): string;
export function sha256Hex(bytes: Uint8Array | string): string;
export function bytesDigest(bytes: Uint8Array | string): string;
export function pageDigest(value: unknown): string;
export function without(value: object, members: readonly string[]): Record<string, unknown>;
export function digestWithout(value: object, members: readonly string[]): string;
