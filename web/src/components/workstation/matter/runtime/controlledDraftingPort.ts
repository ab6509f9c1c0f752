// The controlled-drafting port of the runtime context: the drafting services, each operation
// first guarded on the matter active in the store. Null unless the services carry a
// configuration.
import type { CoordinatedRecord } from '../../../../lib/runtime/coordinator';
import {
  prepareControlledDraftingTask,
  type ActiveMatterLike,
  type ApprovalScope,
  type BaseVersionLike,
  type ControlledDraftingServices,
  type ControlledExportInput,
  type DraftingScope,
  type Json,
  type PreparedDraftingRun,
  type VerifiedDraftingDownload,
} from '../../../../lib/runtime/controlledDrafting';
import { deepFreeze, guardMatter, type ActiveMatterSource } from './guard';

export interface ControlledDraftingPrepareInput {
  activeMatter: ActiveMatterLike | null;
  base: BaseVersionLike | null;
  userProfile: { id?: string | null } | null;
  instructions: string;
  taskType: string;
  documentType: string;
}

type Services = ControlledDraftingServices;

export interface ControlledDraftingPort {
  config: { providerClass: string; orgPolicyDigest: string };
  approvalPolicy: Services['approvalPolicy'];
  runtimeApprovals: Pick<Services['runtimeApprovals'], 'listApprovals' | 'decideApproval'> | null;
  controlledExport: { execute(input: ControlledExportInput): ReturnType<Services['controlledExport']['execute']> };
  prepare(input: ControlledDraftingPrepareInput): Promise<PreparedDraftingRun>;
  recover(matterId: string): Promise<PreparedDraftingRun | null>;
  submit(prepared: PreparedDraftingRun, egress: Json): Promise<CoordinatedRecord>;
  resume(prepared: PreparedDraftingRun, egress: Json): Promise<CoordinatedRecord>;
  progress(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  reconcile(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  cancel(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  retry(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  download(record: CoordinatedRecord, task: Json): ReturnType<Services['drafting']['download']>;
  accept(scope: DraftingScope, capability: VerifiedDraftingDownload): ReturnType<Services['drafting']['accept']>;
  acknowledge(record: CoordinatedRecord): Promise<CoordinatedRecord>;
  approvals: {
    requestAndApply: Services['approvals']['requestAndApply'];
    importAndApply: Services['approvals']['importAndApply'];
  } | null;
}

const isRecord = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object';

/**
 * The matter a record belongs to: its own matterId, else its scope's, else its context's. A
 * record that names none is refused by the guard (an empty identifier never passes).
 */
function recordMatter(record: unknown): unknown {
  if (!isRecord(record)) return undefined;
  if (record.matterId) return record.matterId;
  if (isRecord(record.scope) && record.scope.matterId) return record.scope.matterId;
  if (isRecord(record.context) && record.context.matterId) return record.context.matterId;
  return undefined;
}

export function createControlledDraftingPort(
  services: Services | null | undefined,
  options: { activeMatterId: ActiveMatterSource },
): ControlledDraftingPort | null {
  const config = services?.config;
  if (!services || !config) return null;
  const guard = (matterId: unknown) => guardMatter(options.activeMatterId, matterId);
  const { drafting, approvals, runtimeApprovals } = services;
  const byRecord =
    <R>(run: (record: CoordinatedRecord) => Promise<R>) =>
    async (record: CoordinatedRecord): Promise<R> => {
      guard(recordMatter(record));
      return run(record);
    };
  return Object.freeze({
    config: deepFreeze({ providerClass: config.providerClass, orgPolicyDigest: config.orgPolicyDigest }),
    approvalPolicy: deepFreeze(structuredClone(services.approvalPolicy)),
    runtimeApprovals: runtimeApprovals
      ? Object.freeze({
          listApprovals: () => runtimeApprovals.listApprovals(),
          decideApproval: (approvalId: string, decision: unknown) =>
            runtimeApprovals.decideApproval(approvalId, decision),
        })
      : null,
    controlledExport: Object.freeze({
      execute: async (input: ControlledExportInput) => {
        guard(input?.matter?.id);
        return services.controlledExport.execute(input);
      },
    }),
    prepare: async (input: ControlledDraftingPrepareInput) => {
      guard(input?.activeMatter?.id);
      return prepareControlledDraftingTask(
        services,
        config,
        input.activeMatter,
        input.base,
        input.userProfile,
        input.instructions,
        input.taskType,
        input.documentType,
      );
    },
    recover: async (matterId: string) => {
      guard(matterId);
      return drafting.recover(matterId);
    },
    submit: async (prepared: PreparedDraftingRun, egress: Json) => {
      guard(recordMatter(prepared?.record));
      return drafting.submit(prepared, egress);
    },
    resume: async (prepared: PreparedDraftingRun, egress: Json) => {
      guard(recordMatter(prepared?.record));
      return drafting.resume(prepared, egress);
    },
    progress: byRecord((record) => drafting.progress(record)),
    reconcile: byRecord((record) => drafting.reconcile(record)),
    cancel: byRecord((record) => drafting.cancel(record)),
    retry: byRecord((record) => drafting.retry(record)),
    download: async (record: CoordinatedRecord, task: Json) => {
      guard(recordMatter(record));
      return drafting.download(record, task);
    },
    accept: async (scope: DraftingScope, capability: VerifiedDraftingDownload) => {
      guard(scope?.matterId);
      return drafting.accept(scope, capability);
    },
    acknowledge: byRecord((record) => drafting.acknowledge(record)),
    approvals: approvals
      ? Object.freeze({
          requestAndApply: async (scope: ApprovalScope, request: Json) => {
            guard(scope?.matterId);
            return approvals.requestAndApply(scope, request);
          },
          importAndApply: async (scope: ApprovalScope, receipt: Json) => {
            guard(scope?.matterId);
            return approvals.importAndApply(scope, receipt);
          },
        })
      : null,
  });
}
