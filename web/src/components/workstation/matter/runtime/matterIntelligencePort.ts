// The Matter Intelligence port of the runtime context: the coordinator's operations, each first
// guarded on the matter active in the store. Null unless the services carry a configuration.
import type { CoordinatedRecord } from '../../../../lib/runtime/coordinator';
import type { Json, MatterIntelligenceServices, PreparedRun } from '../../../../lib/runtime/matterIntelligence';
import { deepFreeze, guardMatter, type ActiveMatterSource } from './guard';
import {
  MatterIntelligenceCoordinator,
  type DecideInput,
  type DownloadAndPersistInput,
  type MatterIntelligenceSelection,
} from './matterIntelligenceCoordinator';

export interface MatterIntelligencePort {
  config: { policy: Json; resourceBudget: Json };
  recover(matterId: string): Promise<PreparedRun | null>;
  /** Which versions have extracted text to analyse; the others with the reason they have none. */
  availability(
    matterId: string,
    documentVersionIds: string[],
  ): Promise<{ ready: string[]; unavailable: { documentVersionId: string; reason: string }[] }>;
  prepare(selection: MatterIntelligenceSelection): Promise<PreparedRun>;
  submit(matterId: string, prepared: PreparedRun): Promise<CoordinatedRecord>;
  progress(matterId: string, record: CoordinatedRecord): Promise<CoordinatedRecord>;
  reconcile(matterId: string, record: CoordinatedRecord): Promise<CoordinatedRecord>;
  pause(matterId: string, record: CoordinatedRecord): Promise<CoordinatedRecord>;
  resume(matterId: string, record: CoordinatedRecord): Promise<CoordinatedRecord>;
  cancel(matterId: string, record: CoordinatedRecord): Promise<CoordinatedRecord>;
  retry(matterId: string, record: CoordinatedRecord): Promise<CoordinatedRecord>;
  downloadAndPersist(
    input: DownloadAndPersistInput,
  ): Promise<{ record: CoordinatedRecord; delivery: Json; saved: Json; bytes: Uint8Array }>;
  decide(input: DecideInput): Promise<unknown>;
  search(
    matterId: string,
    runId: string,
    delivery: Json,
    query: string,
  ): Promise<{ results: Json[]; expiresAt: string }>;
}

export function createMatterIntelligencePort(
  services: MatterIntelligenceServices | null | undefined,
  options: { activeMatterId: ActiveMatterSource; now?: () => number },
): MatterIntelligencePort | null {
  const config = services?.config;
  if (!services || !config) return null;
  const coordinator = new MatterIntelligenceCoordinator(services, config);
  const now = options.now ?? (() => Date.now());
  const guard = (matterId: unknown) => guardMatter(options.activeMatterId, matterId);
  const byMatter =
    <A extends [string, ...unknown[]], R>(run: (...args: A) => Promise<R>) =>
    async (...args: A): Promise<R> => {
      guard(args[0]);
      return run(...args);
    };
  const byInput =
    <I extends { matterId: string }, R>(run: (input: I) => Promise<R>) =>
    async (input: I): Promise<R> => {
      guard(input?.matterId);
      return run(input);
    };
  return Object.freeze({
    config: deepFreeze(structuredClone({ policy: config.policy, resourceBudget: config.resourceBudget })),
    recover: byMatter((matterId: string) => coordinator.recover(matterId)),
    availability: byMatter((matterId: string, documentVersionIds: string[]) =>
      services.preparation.availability(matterId, documentVersionIds),
    ),
    prepare: byInput((selection: MatterIntelligenceSelection) => coordinator.prepare(selection)),
    submit: byMatter((matterId: string, prepared: PreparedRun) => coordinator.submit(matterId, prepared)),
    progress: byMatter((matterId: string, record: CoordinatedRecord) => coordinator.progress(matterId, record)),
    reconcile: byMatter((matterId: string, record: CoordinatedRecord) => coordinator.reconcile(matterId, record)),
    pause: byMatter((matterId: string, record: CoordinatedRecord) => coordinator.pause(matterId, record)),
    resume: byMatter((matterId: string, record: CoordinatedRecord) => coordinator.resume(matterId, record)),
    cancel: byMatter((matterId: string, record: CoordinatedRecord) => coordinator.cancel(matterId, record)),
    retry: byMatter((matterId: string, record: CoordinatedRecord) => coordinator.retry(matterId, record)),
    downloadAndPersist: byInput((input: DownloadAndPersistInput) => coordinator.downloadAndPersist(input)),
    decide: byInput((input: DecideInput) => coordinator.decide(input)),
    search: byMatter((matterId: string, runId: string, delivery: Json, query: string) =>
      coordinator.search(matterId, runId, delivery, query, now()),
    ),
  });
}
