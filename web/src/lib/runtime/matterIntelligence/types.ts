// The shapes the Matter Intelligence services read and answer. Protocol messages stay plain JSON
// objects (the schema check has seen them); only what the services themselves rely on is typed.
import type { AssembledContext, ContextAssemblyRequest } from '../runOutboxBridge';
import type { CoordinatedRecord } from '../coordinator';
import type { JsonObject } from '../../json';

export type Json = JsonObject;

export interface MatterIntelligencePolicy extends Json {
  policyVersion: string;
  policyDigest: string;
  dimensions: string[];
  minimumConfidence: number;
  transientIndexTtlSeconds: number;
  allowPriorResults: boolean;
  allowUnchangedSupersededVersions: boolean;
  minimumUsableDocumentSpans?: number;
}

/** The Matter Intelligence configuration the composition root builds from the signed-in user. */
export interface MatterIntelligenceConfig {
  tenantId: string;
  principalId: string;
  organizationId: string;
  providerClass: string;
  orgPolicyDigest: string;
  corpusManifestId?: string | null;
  policy: MatterIntelligencePolicy;
  resourceBudget: Json;
  contextPolicy: Json;
  contextLimits: ContextAssemblyRequest['limits'];
}

export interface PreparationRequest {
  matterId: string;
  authorizationRevision: number;
  tenantId: string;
  principalId: string;
  organizationId: string;
  documentVersionIds: string[];
  pages?: number[] | null;
  selectedAnchorIds?: string[] | null;
  context: { protocolVersion: 1; runId: string; desktopRequestId: string; limits: ContextAssemblyRequest['limits'] };
  policy: MatterIntelligencePolicy;
  contextPolicy: Json;
  resourceBudget: Json;
  priorResultReferences?: Json[] | null;
  corpusManifestId?: string | null;
}

/** A run recorded in local_created with its authorised task. */
export interface PreparedRun {
  record: CoordinatedRecord;
  context: AssembledContext;
  task: Json;
}
