// The controlled-drafting service set, one per workspace and signed-in user: the factory of the
// composition root's controlled-drafting slot.
import { ArtefactRepositoryClient, DocumentCustodyClient } from '../../repository';
import type { CoordinatorOptions } from '../coordinator';
import type { SpanSource } from '../matterIntelligence/preparation';
import { checkRuntimeMessage } from '../protocol/validate';
import { createRuntimeRunServices } from '../runServices';
import type { OutboxInvoke } from '../runOutboxBridge';
import { ControlledApprovalVerifier, type ApprovalApplier } from './approvals';
import { parseControlledDraftingConfiguration, type ControlledDraftingConfiguration } from './configuration';
import { ControlledExportService, type ControlledExportAuthorizer } from './exportService';
import { ControlledDraftingPreparation, type BaseArtefactSource } from './preparation';
import { ControlledDraftingRunService, type ProposalPersister } from './runService';
import type { PatternScanner } from './placeholderScan';

export * from './approvals';
export * from './configuration';
export * from './editableText';
export * from './exportService';
export * from './preparation';
export * from './resultCheck';
export * from './runService';
export * from './taskCheck';
export * from './workingCopy';

export type DraftingArtefacts = BaseArtefactSource & ProposalPersister & ApprovalApplier & ControlledExportAuthorizer;

export interface ApprovalPolicy {
  policyDigest: string;
  reviewerRole: string;
  selfApprovalAllowed: boolean;
  entitlements: string[];
  ttlMs?: number;
}

export interface ControlledDraftingServicesOptions {
  workspacePath: string;
  cloudUrl: string;
  /** Answers the session's access token; asked for every request. */
  credential: () => Promise<string>;
  receiptVerifier: { verify(receipt: unknown): Promise<boolean> };
  approvalPolicy: ApprovalPolicy;
  /** The CONTROLLED_DRAFTING_CONFIGURATION text. */
  configuration: string | null | undefined;
  invoke?: OutboxInvoke;
  fetch?: typeof fetch;
  now?: () => number;
  documents?: SpanSource;
  /** The artefact commands; the repository client for the workspace by default. */
  artefacts?: DraftingArtefacts;
  consumeExport?: ConstructorParameters<typeof ControlledExportService>[2];
  scanPatterns?: PatternScanner;
}

export function createControlledDraftingServices(options: ControlledDraftingServicesOptions) {
  const coordinatorOptions: CoordinatorOptions | undefined = options.now ? { now: options.now } : undefined;
  const run = createRuntimeRunServices({
    workspacePath: options.workspacePath,
    cloudUrl: options.cloudUrl,
    credential: options.credential,
    invoke: options.invoke,
    fetch: options.fetch,
    coordinator: coordinatorOptions,
  });
  const artefacts: DraftingArtefacts = options.artefacts ?? new ArtefactRepositoryClient(options.workspacePath);
  const schema = {
    validateTask: (task: unknown) => checkRuntimeMessage('milestone8', 'controlledDraftingTask', task),
    validateResult: (result: unknown) => checkRuntimeMessage('milestone8', 'controlledDraftingResult', result),
  };
  const verifier = options.receiptVerifier;
  const client = run.client;
  const preparation = new ControlledDraftingPreparation(
    options.documents ?? new DocumentCustodyClient(options.workspacePath),
    artefacts,
    {
      authorize: (task) => client.issueDraftingAuthorization(task),
      verify: (receipt) => verifier.verify(receipt),
      validateTask: schema.validateTask,
    },
    { now: options.now },
  );
  const drafting = new ControlledDraftingRunService(run.coordinator, schema, verifier, artefacts, {
    now: options.now,
    scanPatterns: options.scanPatterns,
  });
  const config: ControlledDraftingConfiguration | null = parseControlledDraftingConfiguration(options.configuration);
  return Object.freeze({
    preparation,
    drafting,
    runs: run.coordinator,
    approvals: new ControlledApprovalVerifier(
      (request) => client.requestControlledDraftApproval(request),
      artefacts,
      verifier,
      options.now,
    ),
    approvalPolicy: Object.freeze({
      ...options.approvalPolicy,
      entitlements: Object.freeze([...options.approvalPolicy.entitlements]),
    }),
    runtimeApprovals: client,
    config,
    controlledExport: new ControlledExportService(artefacts, options.workspacePath, options.consumeExport),
  });
}

export type ControlledDraftingServices = ReturnType<typeof createControlledDraftingServices>;
