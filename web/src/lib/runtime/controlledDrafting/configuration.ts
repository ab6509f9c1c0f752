// The drafting configuration: one JSON text setting (CONTROLLED_DRAFTING_CONFIGURATION), read
// once when the services are built. Anything it cannot start a run with is refused here, so the
// panel says the policy is unconfigured instead of every launch failing later in the cloud or
// at the context assembler.
export type Json = Record<string, unknown>;

export interface ContextLimits {
  maxItems: number;
  maxBytes: number;
  maxTokens: number;
  minItems: number;
}

export interface ControlledDraftingConfiguration {
  readonly version: number;
  readonly tenantId: string;
  readonly organizationId: string;
  readonly orgPolicyDigest: string;
  readonly template: Json;
  readonly policy: Json;
  readonly resourceBudget: Json;
  readonly contextPolicy: Json;
  readonly providerClass: string;
  readonly priorResults: readonly Json[];
  readonly principalId?: string;
  readonly contextLimits: Readonly<ContextLimits>;
}

export const DEFAULT_CONTEXT_LIMITS: Readonly<ContextLimits> = Object.freeze({
  maxItems: 1024,
  maxBytes: 10_000_000,
  maxTokens: 100_000,
  minItems: 1,
});

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const filled = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

function freezeDeep<T>(value: T): T {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value as object)) freezeDeep(member);
  }
  return value;
}

/** The context assembler's rule for the four limits; a configuration outside it is refused. */
export function contextLimitsAccepted(limits: ContextLimits): boolean {
  const { maxItems, maxBytes, maxTokens, minItems } = limits;
  if (![maxItems, maxBytes, maxTokens, minItems].every(Number.isSafeInteger)) return false;
  return (
    minItems <= maxItems &&
    maxItems <= 1024 &&
    maxBytes >= 1 &&
    maxBytes <= 10_000_000 &&
    maxTokens >= 1 &&
    maxTokens <= 2_500_000
  );
}

function readLimits(value: unknown): ContextLimits | null {
  if (value === undefined || value === null) return { ...DEFAULT_CONTEXT_LIMITS };
  if (!isObject(value)) return null;
  const limits = { ...DEFAULT_CONTEXT_LIMITS, ...value } as ContextLimits;
  const only: ContextLimits = {
    maxItems: limits.maxItems,
    maxBytes: limits.maxBytes,
    maxTokens: limits.maxTokens,
    minItems: limits.minItems,
  };
  return contextLimitsAccepted(only) ? only : null;
}

/** The accepted configuration, frozen; null for an unparsable or unaccepted text. */
export function parseControlledDraftingConfiguration(
  text: string | null | undefined,
): ControlledDraftingConfiguration | null {
  if (!filled(text)) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  const { template, policy, resourceBudget, contextPolicy } = value;
  if (!isObject(template) || !Number.isSafeInteger(template.revision) || (template.revision as number) <= 0)
    return null;
  if (template.lifecycle !== 'active') return null;
  if (!isObject(policy) || !isObject(resourceBudget) || !isObject(contextPolicy)) return null;
  if (![value.orgPolicyDigest, value.providerClass, value.tenantId, value.organizationId].every(filled)) return null;
  const priorResults = value.priorResults ?? [];
  if (!Array.isArray(priorResults)) return null;
  if (
    !priorResults.every(
      (prior) => isObject(prior) && isObject(prior.acknowledgement) && prior.acknowledgement.acknowledged === true,
    )
  ) {
    return null;
  }
  if (value.principalId !== undefined && !filled(value.principalId)) return null;
  const contextLimits = readLimits(value.contextLimits);
  if (!contextLimits) return null;
  return freezeDeep({ ...value, priorResults, contextLimits } as unknown as ControlledDraftingConfiguration);
}
