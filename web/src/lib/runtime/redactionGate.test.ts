// @vitest-environment node
import { canonicalJson, pageDigest } from '../../../../e2e/support/runtime/canonical.mjs';
import { redactEnvelope } from '../../../../e2e/support/runtime/server.mjs';
import { RedactionGate } from './redactionGate';
import type { JsonObject } from '../json';

const policy = { sourceDomain: 'matter_document', sensitivity: 'restricted', policyApproved: true };

function item(n: number, text = `Text of item ${n}, with “quotes” and ünïcode`) {
  const itemId = `entity:chronology:c${n}@1`;
  return {
    manifest: { itemId, referenceId: `ref-${n}`, digest: pageDigest(text), tokenEstimate: 9, policy },
    payload: { itemId, content: text },
  };
}

/** A consistent envelope (digests renewed after `change`) and a decision redacting `refs`. */
function setup(
  refs: Array<string | { referenceId: string; reasonCode: string }> = ['ref-2'],
  change: (envelope: JsonObject) => void = () => undefined,
  options: { task?: boolean } = {},
) {
  const items = [1, 2, 3].map((n) => item(n));
  const manifest: JsonObject = {
    protocolVersion: 1,
    manifestVersion: 1,
    runId: 'run-1',
    desktopRequestId: 'desk-1',
    matterReference: 'matter-1',
    inputRevisions: [
      { entityType: 'chronology', entityId: 'c2', revision: 1 },
      { entityType: 'matter', entityId: 'matter-1', revision: 4 },
    ],
    items: items.map((i) => i.manifest),
    omissions: [
      { itemId: items[1].manifest.itemId, reason: 'token_budget' },
      { itemId: 'entity:chronology:c9@1', reason: 'duplicate_digest' },
    ],
    conflicts: [
      {
        conflictId: pageDigest('c-12'),
        itemIds: [items[0].manifest.itemId, items[1].manifest.itemId],
        reason: 'same reference has conflicting content digests',
      },
      {
        conflictId: pageDigest('c-13'),
        itemIds: [items[0].manifest.itemId, items[2].manifest.itemId],
        reason: 'same reference has conflicting content digests',
      },
    ],
  };
  const envelope: JsonObject = { manifest, payload: { items: items.map((i) => i.payload) } };
  if (options.task)
    envelope.task = { taskType: 'matter.intelligence.analyze', taskVersion: '1', note: 'kept as it is' };
  change(envelope);
  envelope.manifest.payloadDigest = pageDigest(envelope.payload);
  const { manifestDigest: _old, ...rest } = envelope.manifest;
  void _old;
  envelope.manifest.manifestDigest = pageDigest(rest);
  const redactions = refs.map((r) => (typeof r === 'string' ? { referenceId: r, reasonCode: 'restricted' } : r));
  let expected: JsonObject | null = null;
  try {
    expected = redactEnvelope(envelope, redactions);
  } catch {
    // a malformed envelope: the gate must refuse it before any redaction
  }
  const decision: JsonObject = {
    outcome: 'allow_with_redaction',
    originalPayloadHash: pageDigest(envelope),
    authorisedPayloadHash: expected ? pageDigest(expected) : pageDigest('none'),
    redactions,
  };
  return { envelope, decision, expected };
}

const gate = new RedactionGate();
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe('RedactionGate', () => {
  it.each([[false], [true]])(
    'removes the redacted item everywhere and renews both digests (task: %s)',
    async (task) => {
      const { envelope, decision, expected } = setup(['ref-2'], undefined, { task });
      const bytes = await gate.apply(envelope as never, decision);
      expect(text(bytes)).toBe(canonicalJson(expected));
      const out = JSON.parse(text(bytes));
      expect(out.payload.items.map((i: JsonObject) => i.itemId)).toStrictEqual([
        'entity:chronology:c1@1',
        'entity:chronology:c3@1',
      ]);
      expect(out.manifest.items.map((i: JsonObject) => i.referenceId)).toStrictEqual(['ref-1', 'ref-3']);
      // Every conflict naming the item goes; the others and every other field stay.
      expect(out.manifest.conflicts).toStrictEqual([envelope.manifest.conflicts[1]]);
      expect(out.manifest.omissions).toStrictEqual([envelope.manifest.omissions[1]]);
      expect(out.manifest.inputRevisions).toStrictEqual(envelope.manifest.inputRevisions);
      expect(out.manifest.payloadDigest).toBe(pageDigest(out.payload));
      const { manifestDigest, ...rest } = out.manifest;
      expect(manifestDigest).toBe(pageDigest(rest));
      expect(out.task).toStrictEqual(envelope.task);
      expect(pageDigest(out)).toBe(decision.authorisedPayloadHash);
    },
  );

  it('redacts several items, each by its own reason', async () => {
    const { envelope, decision, expected } = setup([
      { referenceId: 'ref-1', reasonCode: 'policy' },
      { referenceId: 'ref-3', reasonCode: 'sensitivity_policy' },
    ]);
    expect(text(await gate.apply(envelope as never, decision))).toBe(canonicalJson(expected));
  });

  const refused: Array<[string, string, () => { envelope: JsonObject; decision: JsonObject }]> = [
    [
      'outcome allow',
      'redaction_decision_mismatch',
      () => {
        const s = setup();
        return { ...s, decision: { ...s.decision, outcome: 'allow' } };
      },
    ],
    [
      'no redaction',
      'redaction_decision_mismatch',
      () => {
        const s = setup();
        return { ...s, decision: { ...s.decision, redactions: [] } };
      },
    ],
    // The decision is checked before the envelope.
    [
      'outcome allow and a broken payload',
      'redaction_decision_mismatch',
      () => {
        const s = setup();
        s.envelope.payload.items[0].content = 'changed';
        return { ...s, decision: { ...s.decision, outcome: 'allow' } };
      },
    ],
    [
      'a payload that is not the manifest’s',
      'redaction_payload_mismatch',
      () => {
        const s = setup();
        s.envelope.payload.items[0].content = 'changed after digesting';
        return s;
      },
    ],
    [
      'an original hash of another envelope',
      'redaction_payload_mismatch',
      () => {
        const s = setup();
        return { ...s, decision: { ...s.decision, originalPayloadHash: pageDigest('another') } };
      },
    ],
    [
      'a payload without items',
      'redaction_payload_mismatch',
      () => setup(['ref-2'], (e) => (e.payload = { entries: [] })),
    ],
    [
      'a payload item that is not an object',
      'redaction_payload_mismatch',
      () => setup(['ref-2'], (e) => e.payload.items.push(null)),
    ],
    [
      'a repeated payload item id',
      'duplicate_payload_item',
      () => setup(['ref-2'], (e) => e.payload.items.push({ ...e.payload.items[0] })),
    ],
    [
      'a repeated manifest reference',
      'redaction_manifest_mismatch',
      () => setup(['ref-2'], (e) => (e.manifest.items[2].referenceId = 'ref-1')),
    ],
    [
      'a manifest item missing from the payload',
      'redaction_manifest_mismatch',
      () => setup(['ref-2'], (e) => (e.manifest.items[2].itemId = 'entity:chronology:none@1')),
    ],
    [
      'a payload item the manifest does not name',
      'redaction_manifest_mismatch',
      () => setup(['ref-2'], (e) => e.manifest.items.pop()),
    ],
    [
      'a reason outside the four',
      'unsupported_redaction_reason',
      () => setup([{ referenceId: 'ref-2', reasonCode: 'privileged' }]),
    ],
    ['a reference the manifest does not name', 'unknown_redaction_reference', () => setup(['ref-9'])],
    ['the same reference twice', 'duplicate_redaction_reference', () => setup(['ref-2', 'ref-2'])],
    // Redactions are checked one by one, reason first.
    [
      'an unknown reference before a bad reason',
      'unknown_redaction_reference',
      () => setup(['ref-9', { referenceId: 'ref-1', reasonCode: 'bogus' }]),
    ],
    [
      'an authorised hash of another envelope',
      'redaction_hash_mismatch',
      () => {
        const s = setup();
        return { ...s, decision: { ...s.decision, authorisedPayloadHash: s.decision.originalPayloadHash } };
      },
    ],
  ];

  it.each(refused)('refuses %s with %s', async (_name, code, make) => {
    const { envelope, decision } = make();
    await expect(gate.apply(envelope as never, decision)).rejects.toThrow(new Error(code));
  });

  it('writes a payload with members beside its items in full', async () => {
    const { envelope, decision, expected } = setup(['ref-2'], (e) => (e.payload.note = 'beside the items'));
    expect(text(await gate.apply(envelope as never, decision))).toBe(canonicalJson(expected));
  });
});
