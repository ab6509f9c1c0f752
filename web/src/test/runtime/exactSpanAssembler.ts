// The exact-span context as the native assembler builds it, for unit tests: one item per anchor
// of the requested documents, the item digest the canonical digest of the content as a JSON
// string (another digest rule can be given to show a mismatch).
import { pageDigest } from '../../../../e2e/support/runtime/canonical.mjs';
import type { Message } from '../../../../e2e/support/runtime/fixtures.mjs';
import type { ContextAssemblyRequest } from '../../lib/runtime/runOutboxBridge';

export function exactSpanAssembler(
  spans: () => readonly Message[],
  texts: ReadonlyMap<string, string>,
  itemDigest: (content: string) => string = (content) => pageDigest(content),
  matterRevision = 3,
) {
  return (request: ContextAssemblyRequest) => {
    const anchors = request.documents.flatMap((d) => d.anchorIds ?? []);
    const chosen = spans().filter((s) => anchors.includes(s.anchorId));
    const revisions: Message[] = [{ entityType: 'matter', entityId: request.matterId, revision: matterRevision }];
    for (const s of chosen) {
      revisions.push(
        { entityType: 'document', entityId: s.documentId, revision: 1 },
        { entityType: 'document_version', entityId: s.documentVersionId, revision: 1 },
        { entityType: 'extraction_generation', entityId: s.extractionGenerationId, revision: 1 },
      );
    }
    const payload = { items: chosen.map((s) => ({ content: texts.get(s.anchorId)!, itemId: s.anchorId })) };
    const manifest: Message = {
      protocolVersion: 1,
      manifestVersion: 1,
      runId: request.runId,
      desktopRequestId: request.desktopRequestId,
      matterReference: request.matterId,
      inputRevisions: revisions,
      items: chosen.map((s) => ({
        digest: itemDigest(texts.get(s.anchorId)!),
        itemId: s.anchorId,
        policy: request.documents[0].policy,
        referenceId: s.anchorId,
        tokenEstimate: 10,
      })),
      omissions: [],
      conflicts: [],
      payloadDigest: pageDigest(payload),
    };
    manifest.manifestDigest = pageDigest(manifest);
    return { manifest, payload, omissions: [], conflicts: [] } as never;
  };
}
