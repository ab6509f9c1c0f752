// A prepared Matter Intelligence run through the task coordinator: the disclosure manifest and
// the egress decision, admission and staging, progress, the download of a delivery verified
// against its task, and the acknowledgement.
import type { CoordinatedRecord, RuntimeTaskCoordinator } from '../coordinator';
import { pageDigest, textDigest } from '../protocol/canonicalJson';
import { matterTaskDigest } from '../protocol/digests';
import type { MatterIntelligenceReview } from './review';
import type { Json, PreparedRun } from './types';

export type RunCoordinator = Pick<
  RuntimeTaskCoordinator,
  'prepareEgress' | 'admit' | 'stageAndSubmit' | 'poll' | 'reconcile' | 'download' | 'acknowledge'
>;

export interface EgressInput extends Json {
  protocolVersion: 1;
  providerClass: string;
  orgPolicyDigest: string;
  payload: Json;
}

function fail(code: string): never {
  throw new Error(code);
}

const list = (value: unknown): Json[] => (Array.isArray(value) ? (value as Json[]) : []);

/**
 * What the upload discloses, one restricted entry per span (under the digest the uploaded
 * manifest shows for it), per prior, for the authorisation receipt and for the task.
 */
export async function disclosureManifest(prepared: PreparedRun): Promise<Json[]> {
  const { task, context, record } = prepared;
  const manifestItems = list((context?.manifest as unknown as Json)?.items);
  const payloadItems = list((context?.payload as unknown as Json)?.items);
  const entries: Json[] = [];
  for (const span of list(task.selectedDocumentSpans)) {
    const item = manifestItems.find((candidate) => candidate?.itemId === span.anchorId);
    const payload = payloadItems.find((candidate) => candidate?.itemId === span.anchorId);
    // The exact-span rule: the content hashes to the span's extractionHash, and the manifest
    // digest is the page digest of that content.
    if (
      !item ||
      typeof payload?.content !== 'string' ||
      (await textDigest(payload.content)) !== span.extractionHash ||
      item.digest !== (await pageDigest(payload.content))
    ) {
      fail('matter_intelligence_disclosure_context_mismatch');
    }
    entries.push({ referenceId: span.anchorId, digest: item.digest, sensitivity: 'restricted' });
  }
  for (const prior of list(task.priorResultReferences)) {
    entries.push({ referenceId: prior.referenceId, digest: prior.digest, sensitivity: 'restricted' });
  }
  const receipt = task.authorizationReceipt as Json;
  entries.push({ referenceId: receipt.receiptId, digest: receipt.receiptDigest, sensitivity: 'restricted' });
  entries.push({
    referenceId: `task:${record.desktopRequestId}`,
    digest: await matterTaskDigest(task),
    sensitivity: 'restricted',
  });
  return entries;
}

export class MatterIntelligenceRuns {
  private readonly runs: RunCoordinator;
  private readonly review: Pick<MatterIntelligenceReview, 'parseAndValidate'>;

  constructor(runs: RunCoordinator, review: Pick<MatterIntelligenceReview, 'parseAndValidate'>) {
    this.runs = runs;
    this.review = review;
  }

  async submit(prepared: PreparedRun, egress: EgressInput): Promise<CoordinatedRecord> {
    const manifest = await disclosureManifest(prepared);
    const input: Json = {
      ...egress,
      payload: { ...egress.payload, payloadHash: prepared.record.payloadHash, disclosureManifest: manifest },
    };
    const task = prepared.task as Json & { taskType: string; taskVersion: string };
    const egressed = await this.runs.prepareEgress(prepared.record, input, prepared.context, task);
    const admitted = await this.runs.admit(egressed.record, task, egressed);
    if (admitted.state !== 'admitted') return admitted;
    return this.runs.stageAndSubmit(admitted, egressed);
  }

  progress(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    return this.runs.poll(record);
  }

  reconcile(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    return this.runs.reconcile(record);
  }

  async download(
    record: CoordinatedRecord,
    task: Json,
  ): Promise<{ bytes: Uint8Array; record: CoordinatedRecord; delivery: Json }> {
    let downloaded: { bytes: Uint8Array; record: CoordinatedRecord };
    try {
      downloaded = await this.runs.download(record);
    } catch (error) {
      if (error instanceof Error && error.message === 'result_stale') fail('matter_intelligence_result_stale');
      throw error;
    }
    // The record stays downloaded and stale: it is never saved or acknowledged.
    if (downloaded.record.stale) fail('matter_intelligence_result_stale');
    const delivery = await this.review.parseAndValidate(downloaded.bytes, task);
    return { ...downloaded, delivery };
  }

  acknowledge(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    return this.runs.acknowledge(record);
  }
}
