// Which of the AI features this build, workspace and signed-in user can have, and why not when
// they cannot. Each resolver answers the first unmet condition as a reason code the views turn
// into a message; a default build leaves every AI setting empty, so the features are off and
// say so.
import { CLOUD_SERVICE_ORIGIN, aiSetting } from './buildSettings';

/** The AI settings of the build (pelmiran-e2e can be given others at start). */
export interface RuntimeSettings {
  /** The cloud service origin: the run protocol's base. */
  cloudRuntimeUrl: string;
  /** The legal-query agent: the cloud origin with "/api/legal-query". */
  agentEndpoint: string;
  matterIntelligenceReceiptKeys: string;
  controlledDraftingReceiptKeys: string;
  orgPolicyDigest: string;
  providerClass: string;
  corpusManifestId: string;
}

export const LEGAL_QUERY_PATH = '/api/legal-query';

export function runtimeSettings(): RuntimeSettings {
  return {
    cloudRuntimeUrl: CLOUD_SERVICE_ORIGIN,
    agentEndpoint: CLOUD_SERVICE_ORIGIN ? `${CLOUD_SERVICE_ORIGIN}${LEGAL_QUERY_PATH}` : '',
    // The build's AI settings (pelmiran-e2e: the ones it was started with); each is empty by
    // default, which leaves its feature off with the reason.
    matterIntelligenceReceiptKeys: aiSetting('MATTER_INTELLIGENCE_RECEIPT_KEYS'),
    controlledDraftingReceiptKeys: aiSetting('CONTROLLED_DRAFTING_RECEIPT_KEYS'),
    orgPolicyDigest: aiSetting('RUNTIME_ORG_POLICY_DIGEST'),
    providerClass: aiSetting('RUNTIME_PROVIDER_CLASS'),
    corpusManifestId: aiSetting('COPILOT_CORPUS_MANIFEST_ID'),
  };
}

export type Resolution<T extends object = Record<string, never>> =
  ({ enabled: true; disabledReason: null } & T) | { enabled: false; disabledReason: string };

const DIGEST = /^sha256:[0-9a-f]{64}$/;

function present(value: unknown): boolean {
  return typeof value === 'string' ? value.trim() !== '' : value !== null && value !== undefined && value !== false;
}

function off(disabledReason: string): { enabled: false; disabledReason: string } {
  return { enabled: false, disabledReason };
}

/** The trust list from its setting: a non-empty JSON list, or the reason it is not. */
function trustList(rawKeys: string | null | undefined): { keys: unknown[] } | { reason: string } {
  if (!present(rawKeys)) return { reason: 'receipt_trust_unconfigured' };
  let parsed: unknown;
  try {
    parsed = JSON.parse(String(rawKeys));
  } catch {
    return { reason: 'invalid_receipt_trust_configuration' };
  }
  if (!Array.isArray(parsed) || parsed.length === 0) return { reason: 'receipt_trust_unconfigured' };
  return { keys: parsed };
}

interface CommonInput {
  isDesktopMode: boolean;
  workspacePath: string | null | undefined;
  cloudUrl: string | null | undefined;
  accessToken: string | null | undefined;
}

function commonReason({ isDesktopMode, workspacePath, cloudUrl, accessToken }: CommonInput): string | null {
  if (!isDesktopMode) return 'desktop_runtime_unavailable';
  if (!present(workspacePath)) return 'workspace_unavailable';
  if (!present(cloudUrl)) return 'cloud_runtime_unconfigured';
  if (!present(accessToken)) return 'authenticated_credential_unavailable';
  return null;
}

export interface MatterIntelligenceConfigurationInput extends CommonInput {
  rawKeys: string | null | undefined;
}

export function resolveMatterIntelligenceConfiguration(
  input: MatterIntelligenceConfigurationInput,
): Resolution<{ keys: unknown[] }> {
  const reason = commonReason(input);
  if (reason) return off(reason);
  const list = trustList(input.rawKeys);
  if ('reason' in list) return off(list.reason);
  return { enabled: true, disabledReason: null, keys: list.keys };
}

export interface CopilotConfigurationInput extends CommonInput {
  principalId: string | null | undefined;
  tenantId: string | null | undefined;
  organizationId: string | null | undefined;
  corpusManifestId: string | null | undefined;
  orgPolicyDigest: string | null | undefined;
  rawKeys: string | null | undefined;
}

export interface CopilotConfiguration {
  tenantId: string;
  organizationId: string;
  corpusManifestId: string;
  orgPolicyDigest: string;
  keys: unknown[];
}

export function resolveCopilotConfiguration(input: CopilotConfigurationInput): Resolution<CopilotConfiguration> {
  const reason = commonReason(input);
  if (reason) return off(reason);
  if (!present(input.principalId)) return off('principal_unavailable');
  if (!present(input.tenantId)) return off('tenant_unavailable');
  if (!present(input.organizationId)) return off('organization_unavailable');
  if (!present(input.corpusManifestId)) return off('corpus_manifest_unconfigured');
  if (!present(input.orgPolicyDigest)) return off('organization_policy_unconfigured');
  if (!DIGEST.test(String(input.orgPolicyDigest))) return off('invalid_organization_policy_digest');
  const list = trustList(input.rawKeys);
  if ('reason' in list) return off(list.reason);
  return {
    enabled: true,
    disabledReason: null,
    tenantId: String(input.tenantId),
    organizationId: String(input.organizationId),
    corpusManifestId: String(input.corpusManifestId),
    orgPolicyDigest: String(input.orgPolicyDigest),
    keys: list.keys,
  };
}

/** The signed-in user as the hosted sign-in client gives it. */
export interface RuntimeUser {
  id?: unknown;
  app_metadata?: Record<string, unknown> | null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

/** The tenant and organisation of the user's application metadata; nothing stands in for them. */
export function userOrganisation(user: RuntimeUser | null | undefined) {
  const metadata = user?.app_metadata ?? {};
  return {
    principalId: text(user?.id),
    tenantId: text(metadata.tenant_id),
    organizationId: text(metadata.organization_id),
  };
}

export const MATTER_INTELLIGENCE_DIMENSIONS = Object.freeze([
  'entities',
  'facts',
  'claims',
  'timeline',
  'issues',
  'relationships',
  'document_relationships',
  'conflicts',
  'missing_evidence',
  'summaries',
  'health',
  'insights',
  'related_documents',
  'semantic_concepts',
] as const);

/**
 * The context limits a run may ask for. They stay within what the native context assembler
 * accepts, so a run is never refused for asking more than the host allows.
 */
export const CONTEXT_LIMITS = Object.freeze({ maxItems: 1024, maxBytes: 10_000_000, maxTokens: 200_000, minItems: 1 });

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value as Record<string, unknown>)) deepFreeze(member);
  }
  return value;
}

export function buildWorkstationConfig(
  user: RuntimeUser | null | undefined,
  {
    orgPolicyDigest,
    providerClass,
    corpusManifestId,
  }: { orgPolicyDigest: string; providerClass?: string; corpusManifestId?: string },
) {
  const { principalId, tenantId, organizationId } = userOrganisation(user);
  if (!principalId || !tenantId || !organizationId) return null;
  if (typeof orgPolicyDigest !== 'string' || !DIGEST.test(orgPolicyDigest)) return null;
  return deepFreeze({
    tenantId,
    principalId,
    organizationId,
    providerClass: providerClass?.trim() || 'managed',
    orgPolicyDigest,
    corpusManifestId: corpusManifestId ?? '',
    policy: {
      policyVersion: '1',
      policyDigest: orgPolicyDigest,
      dimensions: [...MATTER_INTELLIGENCE_DIMENSIONS],
      maximumItemsPerComponent: 500,
      maximumRelationships: 1000,
      maximumSummaryCharacters: 20000,
      minimumConfidence: 0.35,
      transientIndexTtlSeconds: 900,
      allowPriorResults: true,
      allowUnchangedSupersededVersions: false,
      minimumUsableDocumentSpans: 1,
    },
    resourceBudget: {
      maxUploadBytes: 25_000_000,
      maxDocumentCount: 100,
      maxPageCount: 5000,
      maxTransientIndexBytes: 8_000_000,
      maxModelInputTokens: 200_000,
      maxModelOutputTokens: 40_000,
      maxModelTotalTokens: 240_000,
      maxCostMicros: 10_000_000,
      currency: 'USD',
      maxToolCalls: 0,
      maxWebQueries: 0,
      maxCrawlDepth: 0,
      maxWorkerDurationSeconds: 1800,
      maxParallelism: 4,
      maxResultBytes: 10_485_760,
    },
    contextPolicy: {
      sourceDomain: 'matter_document',
      authorityClass: 'primary',
      verificationState: 'verified',
      sensitivity: 'restricted',
      instructionTrust: 'data_only',
      policyApproved: true,
    },
    contextLimits: { ...CONTEXT_LIMITS },
  });
}

export type WorkstationConfig = NonNullable<ReturnType<typeof buildWorkstationConfig>>;
