// The Matter Intelligence service set, one per workspace and signed-in user: the factory of the
// composition root's Matter Intelligence slot.
import { DocumentCustodyClient, ArtefactRepositoryClient } from '../../repository';
import type { CoordinatorOptions, RuntimeTaskCoordinator } from '../coordinator';
import { createRuntimeRunServices } from '../runServices';
import { MatterIntelligenceRuns } from './intelligence';
import { MatterIntelligencePreparation, type SpanSource } from './preparation';
import { MatterIntelligenceReview, type MatterIntelligenceArtefacts, type ReceiptVerifierLike } from './review';
import type { Json, MatterIntelligenceConfig } from './types';
import type { OutboxInvoke } from '../runOutboxBridge';

export * from './types';
export * from './preparation';
export * from './review';
export * from './intelligence';

export interface MatterIntelligenceServicesOptions {
  workspacePath: string;
  cloudUrl: string;
  /** Answers the session's access token; asked for every request. */
  credential: () => Promise<string>;
  receiptVerifier: ReceiptVerifierLike;
  config: MatterIntelligenceConfig | null;
  /** Passes a native command to the bridge's timed invoke. */
  invoke?: OutboxInvoke;
  fetch?: typeof fetch;
  /** The clock, in milliseconds since the epoch; tests move it. */
  now?: () => number;
  documents?: SpanSource;
  artefacts?: MatterIntelligenceArtefacts;
}

export interface MatterIntelligenceServices {
  preparation: MatterIntelligencePreparation;
  intelligence: MatterIntelligenceRuns;
  review: MatterIntelligenceReview;
  semanticSearch(runId: string, query: string, limit?: number): Promise<Json[]>;
  runs: RuntimeTaskCoordinator;
  config: MatterIntelligenceConfig | null;
}

export function createMatterIntelligenceServices(
  options: MatterIntelligenceServicesOptions,
): MatterIntelligenceServices {
  const coordinator: CoordinatorOptions | undefined = options.now ? { now: options.now } : undefined;
  const run = createRuntimeRunServices({
    workspacePath: options.workspacePath,
    cloudUrl: options.cloudUrl,
    credential: options.credential,
    invoke: options.invoke,
    fetch: options.fetch,
    coordinator,
  });
  const verifier = options.receiptVerifier;
  const review = new MatterIntelligenceReview(
    options.artefacts ?? new ArtefactRepositoryClient(options.workspacePath),
    verifier,
  );
  const preparation = new MatterIntelligencePreparation(
    options.documents ?? new DocumentCustodyClient(options.workspacePath),
    {
      authorise: (selection) => run.client.issueMatterAuthorization(selection),
      verify: (receipt) => verifier.verify(receipt),
    },
    { now: options.now },
  );
  return Object.freeze({
    preparation,
    intelligence: new MatterIntelligenceRuns(run.coordinator, review),
    review,
    semanticSearch: (runId: string, query: string, limit = 20) => run.client.semanticSearch(runId, query, limit),
    runs: run.coordinator,
    config: options.config ?? null,
  });
}
