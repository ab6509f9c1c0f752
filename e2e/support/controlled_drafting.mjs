// What an end-to-end start of controlled drafting needs, made at test time from the stand-in
// Runtime's own keys: the page's CONTROLLED_DRAFTING_RECEIPT_KEYS (the runtime and approval keys)
// and CONTROLLED_DRAFTING_CONFIGURATION (template binding, policy with its digest, resource
// budget, context policy, provider class, the test user's tenant and organisation) written for
// --runtime-settings; the native trust bundle (the runtime key with purpose "runtime", the approval
// key with "controlled-approval") written for --trust-bundle; and the signed-in test user made an
// entitled senior reviewer of that tenant and organisation.
import fs from 'node:fs';
import path from 'node:path';

export const DRAFTING_TENANT = 'tenant-e2e';
export const DRAFTING_ORGANIZATION = 'org-e2e';

/** The test user's app metadata: the organisation, the reviewer role and the approval right. */
export const DRAFTING_USER_METADATA = Object.freeze({
  tenant_id: DRAFTING_TENANT,
  organization_id: DRAFTING_ORGANIZATION,
  controlled_drafting_role: 'senior-reviewer',
  entitlements: ['controlled_drafting.approve'],
});

export const DRAFTING_CONTEXT_POLICY = Object.freeze({
  sourceDomain: 'matter_document',
  authorityClass: 'primary',
  verificationState: 'verified',
  sensitivity: 'restricted',
  instructionTrust: 'data_only',
  policyApproved: true,
});

/**
 * The drafting configuration for a stand-in Runtime (`runtime`: its in-process api). Options:
 * tenantId, organizationId, principalId (none by default: the signed-in user's), priorResults,
 * forbiddenPlaceholderPatterns (the configured policy's patterns; its digest is made again).
 */
export function controlledDraftingConfiguration(runtime, options = {}) {
  const selection = runtime.fixtures.draftingSelection({
    priorCount: 0,
    policy: (policy) => {
      policy.forbiddenPlaceholderPatterns = [...(options.forbiddenPlaceholderPatterns ?? [])];
    },
  });
  const configuration = {
    version: 1,
    tenantId: options.tenantId ?? DRAFTING_TENANT,
    organizationId: options.organizationId ?? DRAFTING_ORGANIZATION,
    orgPolicyDigest: selection.policy.policyDigest,
    template: selection.template,
    policy: selection.policy,
    resourceBudget: selection.resourceBudget,
    contextPolicy: { ...DRAFTING_CONTEXT_POLICY },
    providerClass: 'managed',
    priorResults: options.priorResults ?? [],
  };
  if (options.principalId !== undefined) configuration.principalId = options.principalId;
  return configuration;
}

/**
 * Writes the runtime settings and the trust bundle into `dir`, gives the cloud stand-in's test
 * user the drafting metadata, and answers the application's start arguments with what was
 * written. `settings`: further runtime settings (they win).
 */
export function prepareControlledDrafting(standin, dir, options = {}) {
  const runtime = standin.runtime;
  const trust = runtime.trust();
  const configuration = controlledDraftingConfiguration(runtime, options);
  const settings = {
    MATTER_INTELLIGENCE_RECEIPT_KEYS: JSON.stringify(trust.matterIntelligence),
    CONTROLLED_DRAFTING_RECEIPT_KEYS: JSON.stringify(trust.controlledDrafting),
    CONTROLLED_DRAFTING_CONFIGURATION: JSON.stringify(configuration),
    RUNTIME_ORG_POLICY_DIGEST: configuration.orgPolicyDigest,
    RUNTIME_PROVIDER_CLASS: configuration.providerClass,
    ...(options.settings ?? {}),
  };
  fs.mkdirSync(dir, { recursive: true });
  const settingsFile = path.join(dir, 'runtime-settings.json');
  const bundleFile = path.join(dir, 'trust-bundle.json');
  fs.writeFileSync(settingsFile, JSON.stringify(settings));
  fs.writeFileSync(bundleFile, JSON.stringify(trust.nativeBundle));
  standin.switches.appMetadata = { ...(standin.switches.appMetadata ?? {}), ...DRAFTING_USER_METADATA };
  return {
    args: ['--runtime-settings', settingsFile, '--trust-bundle', bundleFile],
    configuration,
    settings,
    trust,
    settingsFile,
    bundleFile,
  };
}
