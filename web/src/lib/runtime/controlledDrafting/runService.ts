// A controlled-drafting run from submission to the persisted proposal: the task checked again
// before anything leaves, the disclosure manifest, the coordinator's egress, admission and
// staging, recovery after a restart, the verified download and the acceptance of nothing but a
// download this service verified itself.
import type { AssembledContext } from '../runOutboxBridge';
import type { CoordinatedRecord, PreparedEgress, RuntimeTask } from '../coordinator';
import { draftingReceiptSignedPayloadDigest, draftingTaskDigest } from '../protocol/digests';
import type { Json } from './configuration';
import type { PreparedDraftingRun } from './preparation';
import { assertDraftingResult, type ResultCheckOptions } from './resultCheck';
import { checkDraftingTask } from './taskCheck';

/** The part of the task coordinator the run service drives. */
export interface DraftingCoordinator {
  prepareEgress(
    record: CoordinatedRecord,
    input: Json,
    context: AssembledContext,
    task?: RuntimeTask,
  ): Promise<PreparedEgress>;
  admit(record: CoordinatedRecord, task: RuntimeTask, prepared: PreparedEgress): Promise<CoordinatedRecord>;
  stageAndSubmit(record: CoordinatedRecord, prepared: PreparedEgress): Promise<CoordinatedRecord>;
  resumeStaging(recovered: {
    record: CoordinatedRecord;
    context: AssembledContext;
    task?: unknown;
  }): Promise<CoordinatedRecord>;
  poll(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  reconcile(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  cancel(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  retry(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  download(record: CoordinatedRecord): Promise<{ bytes: Uint8Array; record: CoordinatedRecord }>;
  acknowledge(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  recoverControlled(
    matterId: string,
  ): Promise<{ record: CoordinatedRecord; task: unknown; context: AssembledContext } | null>;
}

export interface DraftingSchemaPair {
  validateTask(task: unknown): Promise<boolean>;
  validateResult(result: unknown): Promise<boolean>;
}

export interface DraftingReceiptVerifier {
  verify(receipt: unknown): Promise<boolean>;
}

export interface ProposalPersister {
  persistControlledDraftingProposal(
    scope: { matterId: string; matterRevision: number },
    proposal: { desktopRequestId: string; task: Json; result: Json; resultBytes: Uint8Array },
  ): Promise<{ revision: number; data?: unknown }>;
}

/** Proof that a result passed every check; only this service can make one. */
export interface VerifiedDraftingDownload {
  readonly record: CoordinatedRecord;
  readonly result: Json;
  readonly task: Json;
  readonly bytes: Uint8Array;
}

export interface DraftingScope {
  matterId: string;
  matterRevision: number;
}

export interface RunServiceOptions extends ResultCheckOptions {
  now?: () => number;
}

function fail(code: string): never {
  throw new Error(code);
}

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value: unknown): Json[] => (Array.isArray(value) ? (value as Json[]) : []);
const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

/** One entry per input reference, then the authorization receipt, then the task itself. */
export async function draftingDisclosureManifest(task: Json, desktopRequestId: string): Promise<Json[]> {
  const receipt = isObject(task.authorizationReceipt) ? task.authorizationReceipt : {};
  return [
    ...list(task.inputReferences).map((reference) => ({
      referenceId: reference.referenceId,
      digest: reference.digest,
      sensitivity: 'restricted',
    })),
    { referenceId: receipt.receiptId, digest: receipt.receiptDigest, sensitivity: 'restricted' },
    { referenceId: `task:${desktopRequestId}`, digest: await draftingTaskDigest(task), sensitivity: 'restricted' },
  ];
}

export class ControlledDraftingRunService {
  // Held weakly: a download the page dropped is forgotten with it.
  readonly #issued = new WeakSet<VerifiedDraftingDownload>();

  constructor(
    private readonly coordinator: DraftingCoordinator,
    private readonly schema: DraftingSchemaPair,
    private readonly verifier: DraftingReceiptVerifier,
    private readonly artefacts: ProposalPersister,
    private readonly options: RunServiceOptions = {},
  ) {}

  private now(): string {
    return new Date(this.options.now?.() ?? Date.now()).toISOString();
  }

  private async egress(prepared: PreparedDraftingRun, input: Json): Promise<PreparedEgress> {
    const record = prepared.record;
    await checkDraftingTask(prepared.task, this.now());
    const payload = isObject(input.payload) ? input.payload : {};
    const disclosureManifest = await draftingDisclosureManifest(prepared.task, record.desktopRequestId);
    return this.coordinator.prepareEgress(
      record,
      { ...input, payload: { ...payload, payloadHash: record.payloadHash, disclosureManifest } },
      prepared.context,
      prepared.task as RuntimeTask,
    );
  }

  private async admitAndStage(egress: PreparedEgress, task: Json): Promise<CoordinatedRecord> {
    const admitted = await this.coordinator.admit(egress.record, task as RuntimeTask, egress);
    return admitted.state === 'admitted' ? this.coordinator.stageAndSubmit(admitted, egress) : admitted;
  }

  async submit(prepared: PreparedDraftingRun, input: Json): Promise<CoordinatedRecord> {
    return this.admitAndStage(await this.egress(prepared, input), prepared.task);
  }

  async resume(prepared: PreparedDraftingRun, input: Json): Promise<CoordinatedRecord> {
    const record = prepared.record;
    switch (record.state) {
      case 'local_created':
      case 'admission_pending': {
        const egress = await this.egress(prepared, input);
        if (egress.record.state === 'admitted' || egress.record.state === 'staging') {
          return this.coordinator.stageAndSubmit(egress.record, egress);
        }
        return this.admitAndStage(egress, prepared.task);
      }
      case 'admitted':
      case 'staging':
        return this.coordinator.resumeStaging({ record, context: prepared.context, task: prepared.task });
      case 'reconciliation_required':
        if (record.cloudRunId && !record.stagingReference) {
          return this.coordinator.resumeStaging({ record, context: prepared.context, task: prepared.task });
        }
        return this.coordinator.reconcile(record);
      case 'submitted':
      case 'cloud_running':
        return this.coordinator.reconcile(record);
      default:
        return record;
    }
  }

  progress(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    return this.coordinator.poll(record);
  }

  reconcile(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    return this.coordinator.reconcile(record);
  }

  cancel(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    return this.coordinator.cancel(record);
  }

  retry(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    return this.coordinator.retry(record);
  }

  acknowledge(record: CoordinatedRecord): Promise<CoordinatedRecord> {
    return this.coordinator.acknowledge(record);
  }

  async recover(matterId: string): Promise<PreparedDraftingRun | null> {
    const found = await this.coordinator.recoverControlled(matterId);
    if (!found) return null;
    const task = found.task;
    if (
      found.record.matterId !== matterId ||
      !isObject(task) ||
      task.matterReference !== matterId ||
      !(await this.schema.validateTask(task))
    ) {
      fail('controlled_drafting_recovery_binding_invalid');
    }
    await checkDraftingTask(task, this.now());
    return { record: found.record, task: Object.freeze(task), context: found.context };
  }

  async download(
    record: CoordinatedRecord,
    task: Json,
  ): Promise<{ bytes: Uint8Array; record: CoordinatedRecord; result: Json; capability: VerifiedDraftingDownload }> {
    let answer: { bytes: Uint8Array; record: CoordinatedRecord };
    try {
      answer = await this.coordinator.download(record);
    } catch (error) {
      if (error instanceof Error && error.message === 'result_stale') fail('controlled_drafting_result_stale');
      throw error;
    }
    if (answer.record.stale) fail('controlled_drafting_result_stale');
    let result: unknown;
    try {
      result = JSON.parse(strictUtf8.decode(answer.bytes));
    } catch {
      fail('controlled_drafting_result_invalid');
    }
    if (!isObject(result) || !(await this.schema.validateResult(result)))
      fail('controlled_drafting_result_schema_invalid');
    await assertDraftingResult(task, result, this.options);
    const receipts = [...list(result.componentReceipts), result.subjectReceipt, result.terminalReceipt];
    for (const receipt of receipts) {
      const holds =
        isObject(receipt) &&
        receipt.signedPayloadDigest === (await draftingReceiptSignedPayloadDigest(receipt)) &&
        (await this.verifier.verify(receipt).catch(() => false));
      if (!holds) fail('controlled_drafting_receipt_signature_invalid');
    }
    const terminal = result.terminalReceipt as Json;
    if (terminal.runId !== record.cloudRunId || answer.record.resultRunId !== record.cloudRunId) {
      fail('controlled_drafting_run_binding_invalid');
    }
    const capability: VerifiedDraftingDownload = Object.freeze({
      record: answer.record,
      result,
      task,
      bytes: answer.bytes,
    });
    this.#issued.add(capability);
    return { ...answer, result, capability };
  }

  async accept(scope: DraftingScope, capability: VerifiedDraftingDownload): Promise<Json & { revision: number }> {
    if (!this.#issued.has(capability)) fail('controlled_drafting_verified_download_required');
    const { task, result, record, bytes } = capability;
    if (
      task.matterReference !== scope.matterId ||
      result.matterReference !== scope.matterId ||
      result.matterRevision !== scope.matterRevision
    ) {
      fail('controlled_drafting_cross_matter');
    }
    await assertDraftingResult(task, result, this.options);
    const answer = await this.artefacts.persistControlledDraftingProposal(scope, {
      desktopRequestId: record.desktopRequestId,
      task,
      result,
      resultBytes: bytes,
    });
    if (!isObject(answer?.data)) fail('controlled_drafting_proposal_not_saved');
    return { ...answer.data, revision: answer.revision };
  }
}
