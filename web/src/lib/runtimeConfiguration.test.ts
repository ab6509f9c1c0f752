import {
  buildWorkstationConfig,
  resolveCopilotConfiguration,
  resolveMatterIntelligenceConfiguration,
  type CopilotConfigurationInput,
} from './runtimeConfiguration';

const KEY = {
  issuer: 'runtime',
  signingKeyId: 'k1',
  issuerCapabilityDigest: `sha256:${'a'.repeat(64)}`,
  signatureAlgorithm: 'Ed25519',
  publicJwk: { crv: 'Ed25519', x: 'x'.repeat(43), kty: 'OKP' },
};
const DIGEST = `sha256:${'0123456789abcdef'.repeat(4)}`;
const COMPLETE: CopilotConfigurationInput = {
  isDesktopMode: true,
  workspacePath: '/home/asha/Cases/Rao',
  cloudUrl: 'https://cloud.pelmiran.app',
  accessToken: 'token-1',
  principalId: 'user-1',
  tenantId: 'tenant-1',
  organizationId: 'org-1',
  corpusManifestId: 'corpus-2026-1',
  orgPolicyDigest: DIGEST,
  rawKeys: JSON.stringify([KEY]),
};

describe('resolveMatterIntelligenceConfiguration', () => {
  // Each row breaks one more condition than the row below it: the first failing test wins.
  it.each<[Partial<CopilotConfigurationInput>, string]>([
    [
      { isDesktopMode: false, workspacePath: null, cloudUrl: '', accessToken: '', rawKeys: '' },
      'desktop_runtime_unavailable',
    ],
    [{ workspacePath: null, cloudUrl: '', accessToken: '', rawKeys: '' }, 'workspace_unavailable'],
    [{ cloudUrl: '', accessToken: '', rawKeys: '' }, 'cloud_runtime_unconfigured'],
    [{ accessToken: null, rawKeys: '' }, 'authenticated_credential_unavailable'],
    [{ rawKeys: '  ' }, 'receipt_trust_unconfigured'],
    [{ rawKeys: '[{"issuer":' }, 'invalid_receipt_trust_configuration'],
    [{ rawKeys: '[]' }, 'receipt_trust_unconfigured'],
    [{ rawKeys: '{"keys":[]}' }, 'receipt_trust_unconfigured'],
  ])('%j gives %s', (change, reason) => {
    expect(resolveMatterIntelligenceConfiguration({ ...COMPLETE, ...change })).toEqual({
      enabled: false,
      disabledReason: reason,
    });
  });

  it('answers the parsed trust list when everything is there', () => {
    expect(resolveMatterIntelligenceConfiguration(COMPLETE)).toEqual({
      enabled: true,
      disabledReason: null,
      keys: [KEY],
    });
  });
});

describe('resolveCopilotConfiguration', () => {
  it.each<[Partial<CopilotConfigurationInput>, string]>([
    [{ isDesktopMode: false, accessToken: '' }, 'desktop_runtime_unavailable'],
    [{ accessToken: '', principalId: null }, 'authenticated_credential_unavailable'],
    [{ principalId: '', tenantId: null }, 'principal_unavailable'],
    [{ tenantId: undefined, organizationId: null }, 'tenant_unavailable'],
    [{ organizationId: '', corpusManifestId: '' }, 'organization_unavailable'],
    [{ corpusManifestId: '', orgPolicyDigest: '' }, 'corpus_manifest_unconfigured'],
    [{ orgPolicyDigest: '', rawKeys: '' }, 'organization_policy_unconfigured'],
    [
      { orgPolicyDigest: DIGEST.toUpperCase().replace('SHA256', 'sha256'), rawKeys: '' },
      'invalid_organization_policy_digest',
    ],
    [{ orgPolicyDigest: `${DIGEST}0` }, 'invalid_organization_policy_digest'],
    [{ rawKeys: 'not json' }, 'invalid_receipt_trust_configuration'],
    [{ rawKeys: '[]' }, 'receipt_trust_unconfigured'],
  ])('%j gives %s', (change, reason) => {
    expect(resolveCopilotConfiguration({ ...COMPLETE, ...change })).toEqual({ enabled: false, disabledReason: reason });
  });

  it('answers its configuration when everything is there', () => {
    expect(resolveCopilotConfiguration(COMPLETE)).toEqual({
      enabled: true,
      disabledReason: null,
      tenantId: 'tenant-1',
      organizationId: 'org-1',
      corpusManifestId: 'corpus-2026-1',
      orgPolicyDigest: DIGEST,
      keys: [KEY],
    });
  });
});

describe('buildWorkstationConfig', () => {
  const user = { id: 'user-1', app_metadata: { tenant_id: 'tenant-1', organization_id: 'org-1' } };
  const settings = { orgPolicyDigest: DIGEST, providerClass: '', corpusManifestId: 'corpus-2026-1' };

  it.each([
    ['no user', null, settings],
    ['no principal', { app_metadata: user.app_metadata }, settings],
    ['no tenant', { id: 'user-1', app_metadata: { organization_id: 'org-1' } }, settings],
    ['no organisation', { id: 'user-1', app_metadata: { tenant_id: 'tenant-1', organization_id: '' } }, settings],
    ['no policy digest', user, { ...settings, orgPolicyDigest: '' }],
    ['a digest without its prefix', user, { ...settings, orgPolicyDigest: DIGEST.slice(7) }],
  ])('is null with %s', (_label, who, given) => {
    expect(buildWorkstationConfig(who, given)).toBeNull();
  });

  it('holds the policy, budget and context policy, within the native context bounds, frozen', () => {
    const config = buildWorkstationConfig(user, settings)!;
    expect(config).toMatchObject({
      tenantId: 'tenant-1',
      principalId: 'user-1',
      organizationId: 'org-1',
      providerClass: 'managed',
      orgPolicyDigest: DIGEST,
      corpusManifestId: 'corpus-2026-1',
      policy: { policyVersion: '1', policyDigest: DIGEST, maximumItemsPerComponent: 500, minimumConfidence: 0.35 },
      resourceBudget: {
        maxUploadBytes: 25_000_000,
        maxModelTotalTokens: 240_000,
        currency: 'USD',
        maxResultBytes: 10_485_760,
      },
      contextPolicy: { sourceDomain: 'matter_document', instructionTrust: 'data_only', policyApproved: true },
      contextLimits: { maxItems: 1024, maxBytes: 10_000_000, maxTokens: 200_000, minItems: 1 },
    });
    expect(config.policy.dimensions).toHaveLength(14);
    expect(Object.isFrozen(config.policy.dimensions)).toBe(true);
    expect(buildWorkstationConfig(user, { ...settings, providerClass: 'dedicated' })!.providerClass).toBe('dedicated');
  });
});
