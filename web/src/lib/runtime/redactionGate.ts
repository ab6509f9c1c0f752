// Turns an "allow_with_redaction" egress decision into the exact bytes that may be uploaded.
//
// The gate checks that the decision fits the assembled envelope (its payload, manifest and the
// digest the Runtime was asked about), removes the redacted items from payload and manifest,
// renews both digests and answers the UTF-8 canonical text of the redacted envelope, but only
// when its digest is the one the decision authorised. Every refusal is an error whose message
// names the broken rule; the coordinator records the run's failure from it.
//
// Envelopes run to 10 MiB, so the canonical text of each payload item is written once and the
// payload texts (original and redacted) and envelope texts are joined from those bytes.
import { bytesDigest, pageCanonicalJson } from './protocol/canonicalJson';

export const REDACTION_REASON_CODES: ReadonlySet<string> = new Set([
  'policy',
  'restricted',
  'secret',
  'sensitivity_policy',
]);

export interface UploadEnvelope {
  manifest: unknown;
  payload: unknown;
  task?: unknown;
}

export interface EgressRedaction {
  referenceId: string;
  reasonCode: string;
}

export interface EgressDecisionLike {
  outcome?: unknown;
  originalPayloadHash?: unknown;
  authorisedPayloadHash?: unknown;
  redactions?: unknown;
}

type JsonObject = Record<string, unknown>;

const encoder = new TextEncoder();

function fail(code: string): never {
  throw new Error(code);
}

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function joinBytes(parts: ReadonlyArray<Uint8Array | string>): Uint8Array {
  const chunks = parts.map((part) => (typeof part === 'string' ? encoder.encode(part) : part));
  let total = 0;
  for (const chunk of chunks) total += chunk.byteLength;
  const out = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    out.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return out;
}

const COMMA = encoder.encode(',');

/** `{"items":[…]}` from the items' canonical bytes: the canonical text of an items-only payload. */
function itemsPayload(items: readonly Uint8Array[]): Uint8Array {
  const parts: Array<Uint8Array | string> = ['{"items":['];
  items.forEach((item, index) => {
    if (index > 0) parts.push(COMMA);
    parts.push(item);
  });
  parts.push(']}');
  return joinBytes(parts);
}

/**
 * The canonical bytes of an object whose members' canonical bytes are given (some already
 * written, the rest written here), members in code-unit order of their keys, as the page's
 * canonical writer orders them.
 */
function objectBytes(value: JsonObject, written: Readonly<Record<string, Uint8Array>>): Uint8Array {
  const keys = Object.keys(value)
    .filter((key) => value[key] !== undefined)
    .sort();
  const parts: Array<Uint8Array | string> = ['{'];
  keys.forEach((key, index) => {
    parts.push((index > 0 ? ',' : '') + JSON.stringify(key) + ':');
    parts.push(written[key] ?? encoder.encode(pageCanonicalJson(value[key])));
  });
  parts.push('}');
  return joinBytes(parts);
}

// An object key the page's writer moves (an array index) would break the member order above.
const INDEX_KEY = /^(?:0|[1-9][0-9]*)$/;

/** The payload's canonical bytes and each item's, joined from one write of every item. */
function payloadBytes(payload: JsonObject, itemBytes: readonly Uint8Array[]): Uint8Array {
  const keys = Object.keys(payload).filter((key) => payload[key] !== undefined);
  if (keys.length === 1 && keys[0] === 'items') return itemsPayload(itemBytes);
  return encoder.encode(pageCanonicalJson(payload));
}

function envelopeBytes(envelope: JsonObject, payload: Uint8Array): Uint8Array {
  if (Object.keys(envelope).some((key) => INDEX_KEY.test(key))) {
    return encoder.encode(pageCanonicalJson(envelope));
  }
  return objectBytes(envelope, { payload });
}

export class RedactionGate {
  /** The authorised bytes of a redacted upload, or an error naming the broken rule. */
  async apply(envelope: UploadEnvelope, decision: EgressDecisionLike): Promise<Uint8Array> {
    // 1. A redaction decision with something to redact.
    const redactions = decision?.redactions;
    if (decision?.outcome !== 'allow_with_redaction' || !Array.isArray(redactions) || redactions.length === 0) {
      fail('redaction_decision_mismatch');
    }

    // 2. The payload is the manifest's and the envelope is the one the Runtime judged.
    if (!isObject(envelope) || !isObject(envelope.manifest)) fail('redaction_payload_mismatch');
    const manifest = envelope.manifest as JsonObject;
    const payload = envelope.payload;
    if (!isObject(payload) || !Array.isArray(payload.items)) fail('redaction_payload_mismatch');
    const items = payload.items as unknown[];
    if (!items.every(isObject)) fail('redaction_payload_mismatch');
    const itemBytes = (items as JsonObject[]).map((item) => encoder.encode(pageCanonicalJson(item)));
    const original = payloadBytes(payload, itemBytes);
    if ((await bytesDigest(original)) !== manifest.payloadDigest) fail('redaction_payload_mismatch');
    const whole = envelopeBytes(envelope as unknown as JsonObject, original);
    if ((await bytesDigest(whole)) !== decision.originalPayloadHash) fail('redaction_payload_mismatch');

    // 3. Payload item ids are unique.
    const payloadIds = new Set<unknown>();
    for (const item of items as JsonObject[]) {
      if (payloadIds.has(item.itemId)) fail('duplicate_payload_item');
      payloadIds.add(item.itemId);
    }

    // 4. Each manifest item, by its reference, names one payload item, and all of them.
    const manifestItems = manifest.items;
    if (!Array.isArray(manifestItems) || !manifestItems.every(isObject)) fail('redaction_manifest_mismatch');
    const itemOfReference = new Map<unknown, unknown>();
    for (const item of manifestItems as JsonObject[]) {
      if (itemOfReference.has(item.referenceId) || !payloadIds.has(item.itemId)) fail('redaction_manifest_mismatch');
      itemOfReference.set(item.referenceId, item.itemId);
    }
    if (itemOfReference.size !== items.length) fail('redaction_manifest_mismatch');

    // 5. Every redaction names a known reason and a manifest item, each item at most once.
    const redacted = new Set<unknown>();
    for (const redaction of redactions as unknown[]) {
      const { referenceId, reasonCode } = (isObject(redaction) ? redaction : {}) as Partial<EgressRedaction>;
      if (typeof reasonCode !== 'string' || !REDACTION_REASON_CODES.has(reasonCode))
        fail('unsupported_redaction_reason');
      if (!itemOfReference.has(referenceId)) fail('unknown_redaction_reference');
      const itemId = itemOfReference.get(referenceId);
      if (redacted.has(itemId)) fail('duplicate_redaction_reference');
      redacted.add(itemId);
    }

    // 6. The redacted payload and manifest, with both digests renewed.
    const keptBytes: Uint8Array[] = [];
    const keptItems: JsonObject[] = [];
    (items as JsonObject[]).forEach((item, index) => {
      if (redacted.has(item.itemId)) return;
      keptItems.push(item);
      keptBytes.push(itemBytes[index]);
    });
    const redactedPayload = { ...payload, items: keptItems };
    const redactedPayloadBytes = payloadBytes(redactedPayload, keptBytes);
    const redactedManifest: JsonObject = {
      ...manifest,
      items: (manifestItems as JsonObject[]).filter((item) => !redacted.has(item.itemId)),
      payloadDigest: await bytesDigest(redactedPayloadBytes),
    };
    if (Array.isArray(manifest.omissions)) {
      redactedManifest.omissions = manifest.omissions.filter(
        (omission) => !(isObject(omission) && redacted.has(omission.itemId)),
      );
    }
    if (Array.isArray(manifest.conflicts)) {
      redactedManifest.conflicts = manifest.conflicts.filter(
        (conflict) =>
          !(isObject(conflict) && Array.isArray(conflict.itemIds) && conflict.itemIds.some((id) => redacted.has(id))),
      );
    }
    delete redactedManifest.manifestDigest;
    redactedManifest.manifestDigest = await bytesDigest(encoder.encode(pageCanonicalJson(redactedManifest)));

    // 7. The redacted envelope is exactly what the decision authorised.
    const redactedEnvelope: JsonObject = { manifest: redactedManifest, payload: redactedPayload };
    if (envelope.task !== undefined) redactedEnvelope.task = envelope.task;
    const bytes = envelopeBytes(redactedEnvelope, redactedPayloadBytes);
    if ((await bytesDigest(bytes)) !== decision.authorisedPayloadHash) fail('redaction_hash_mismatch');

    // 8. Its UTF-8 canonical text.
    return bytes;
  }
}
