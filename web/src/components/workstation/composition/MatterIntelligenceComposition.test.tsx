import { act, render, waitFor } from '@testing-library/react';

import { DomainRevisionStore } from '../../../lib/repository';
import type { RuntimeSettings } from '../../../lib/runtimeConfiguration';
import { useMatter, useRuntimeUI, type RuntimeUI } from '../matter/MatterProvider';
import type { WorkstationServices } from '../matter/services';
import { installFakeRepository } from '../../../test/matterRepository';
import { authDouble, resetDoubles, workspaceDouble } from '../../../test/shellDoubles';
import { AI_FEATURES, type AiFeatureContext, type AiFeatureSlot } from './aiFeatures';
import Composition, { CITATION_VERIFICATION_NOTE } from './MatterIntelligenceComposition';

vi.mock('../../../lib/auth/AuthProvider', async () => (await import('../../../test/shellDoubles')).fakeAuthModule);
vi.mock('../matter/WorkspaceProvider', async () => (await import('../../../test/shellDoubles')).fakeWorkspaceModule);

// Each case mounts the whole store (and the shell's lazy modules); a loaded machine with the
// whole suite running beside it needs more than the default waits.
vi.setConfig({ testTimeout: 30_000 });

const DIGEST = `sha256:${'ab'.repeat(32)}`;
const KEYS = JSON.stringify([{ issuer: 'runtime', signingKeyId: 'k1' }]);
const SETTINGS: RuntimeSettings = {
  cloudRuntimeUrl: 'https://cloud.pelmiran.app',
  agentEndpoint: 'https://cloud.pelmiran.app/api/legal-query',
  matterIntelligenceReceiptKeys: KEYS,
  controlledDraftingReceiptKeys: KEYS,
  orgPolicyDigest: DIGEST,
  providerClass: '',
  corpusManifestId: 'corpus-1',
};
const USER = {
  id: 'user-1',
  email: 'asha@example.in',
  app_metadata: {
    tenant_id: 'tenant-1',
    organization_id: 'org-1',
    controlled_drafting_role: 'partner',
    entitlements: ['approve', 7],
  },
};

let seen: { services: WorkstationServices; runtime: RuntimeUI }[];
function Probe() {
  const { workstationServices } = useMatter() as { workstationServices: WorkstationServices };
  seen.push({ services: workstationServices, runtime: useRuntimeUI() });
  return null;
}
const last = () => seen[seen.length - 1];

function mount(features?: readonly AiFeatureSlot[], settings: RuntimeSettings = SETTINGS) {
  return render(
    <Composition features={features} settings={settings}>
      <Probe />
    </Composition>,
  );
}

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  resetDoubles();
  seen = [];
  installFakeRepository();
  authDouble.set({ user: USER, session: { access_token: 'token-1' }, localMode: false });
});

afterEach(() => vi.restoreAllMocks());

describe('the workstation services', () => {
  it('are replaced and the old set disposed on a new path or user, and kept on a token refresh', async () => {
    const dispose = vi.spyOn(DomainRevisionStore.prototype, 'dispose');
    mount();
    const first = last().services;
    expect(first.accountId).toBe('user-1');

    act(() => authDouble.set({ session: { access_token: 'token-2' } }));
    expect(last().services).toBe(first);

    act(() => workspaceDouble.set({ workspacePath: '/home/asha/Cases/Sen' }));
    const second = last().services;
    expect(second).not.toBe(first);
    await waitFor(() => expect(dispose).toHaveBeenCalledTimes(1));
    expect(dispose.mock.contexts[0]).toBe(first.revisionStore);

    act(() => authDouble.set({ user: { ...USER, id: 'user-2' } }));
    expect(last().services).not.toBe(second);
    expect(last().services.accountId).toBe('user-2');
    await waitFor(() => expect(dispose).toHaveBeenCalledTimes(2));
    expect(dispose.mock.contexts[1]).toBe(second.revisionStore);
  });
});

describe('the AI feature table', () => {
  it('leaves every feature off with its reason while the slots are empty', () => {
    mount(
      AI_FEATURES.map((slot) => ({ ...slot, factory: null })),
      { ...SETTINGS, controlledDraftingReceiptKeys: '[]' },
    );
    expect(last().runtime.diagnostics).toEqual({
      matterIntelligence: { enabled: false, disabledReason: 'not_configured' },
      controlledDrafting: { enabled: false, disabledReason: 'receipt_trust_unconfigured' },
      copilot: {
        enabled: false,
        disabledReason: 'not_configured',
        principalId: 'user-1',
        citationVerification: CITATION_VERIFICATION_NOTE,
      },
    });
    expect([last().runtime.matterIntelligence, last().runtime.controlledDrafting, last().runtime.copilot]).toEqual([
      null,
      null,
      null,
    ]);
  });

  it('builds the Matter Intelligence port over the workstation configuration', () => {
    mount(AI_FEATURES);
    const { runtime } = last();
    expect(runtime.diagnostics.matterIntelligence).toEqual({ enabled: true, disabledReason: null });
    expect(runtime.matterIntelligence?.config.policy).toMatchObject({ policyDigest: DIGEST, minimumConfidence: 0.35 });
    expect(runtime.matterIntelligence?.config.resourceBudget).toMatchObject({
      maxCostMicros: 10_000_000,
      currency: 'USD',
    });
  });

  it('gives no Matter Intelligence port to a user without a tenant', () => {
    authDouble.set({
      user: { ...USER, app_metadata: { organization_id: 'org-1' } },
      session: { access_token: 'token-1' },
      localMode: false,
    });
    mount(AI_FEATURES);
    expect(last().runtime.matterIntelligence).toBeNull();
    expect(last().runtime.diagnostics.matterIntelligence).toEqual({ enabled: false, disabledReason: null });
  });

  it('signed out: both receipt features lack the credential; the Copilot service is still built', () => {
    authDouble.set({ user: null, session: null, localMode: true });
    const copilot = vi.fn(() => ({ name: 'legal-query client' }));
    const factory = vi.fn(() => ({ built: true }));
    mount(AI_FEATURES.map((slot) => ({ ...slot, factory: slot.id === 'copilot' ? copilot : factory })));
    expect(factory).not.toHaveBeenCalled();
    expect(last().runtime.diagnostics.matterIntelligence.disabledReason).toBe('authenticated_credential_unavailable');
    expect(last().runtime.diagnostics.controlledDrafting.disabledReason).toBe('authenticated_credential_unavailable');
    // The store wraps the service in its guarded port.
    expect(copilot).toHaveBeenCalled();
    expect(last().runtime.copilot).not.toBeNull();
    expect(last().runtime.diagnostics.copilot).toMatchObject({ enabled: true, disabledReason: null, principalId: '' });
  });

  it('a factory that throws disables its own feature only; the others get their inputs', async () => {
    const contexts: AiFeatureContext[] = [];
    const slots = AI_FEATURES.map((slot): AiFeatureSlot => ({
      ...slot,
      factory:
        slot.id === 'controlledDrafting'
          ? () => {
              throw new Error('bad trust list');
            }
          : (context) => {
              contexts.push(context);
              return { feature: slot.id };
            },
    }));
    mount(slots);
    const { runtime } = last();
    // The store builds its ports over the services; a service without a reason is in place.
    expect(runtime.controlledDrafting).toBeNull();
    expect(runtime.diagnostics.controlledDrafting.disabledReason).toBe('invalid_production_configuration');
    expect(runtime.diagnostics.matterIntelligence.disabledReason).toBeNull();
    expect(runtime.copilot).not.toBeNull();
    expect(contexts.map((context) => context.configuration.enabled)).toEqual([true, true]);

    const [intelligence] = contexts;
    expect(intelligence).toMatchObject({
      workspacePath: '/home/asha/Cases/Rao',
      cloudUrl: 'https://cloud.pelmiran.app',
      configuration: { enabled: true, keys: [{ issuer: 'runtime', signingKeyId: 'k1' }] },
      approvalPolicy: {
        policyDigest: DIGEST,
        reviewerRole: 'partner',
        selfApprovalAllowed: false,
        entitlements: ['approve'],
      },
      principalId: 'user-1',
    });
    expect(intelligence.workstationConfig).toMatchObject({ tenantId: 'tenant-1', providerClass: 'managed' });
    await expect(intelligence.credential()).resolves.toBe('token-1');

    // A token refresh (a new session and an equal new user object) keeps every service, so a
    // run or a proposal on screen stays; the services' credential answers the new token.
    const services = last().services;
    const ports = [runtime.matterIntelligence, runtime.copilot];
    act(() => authDouble.set({ session: { access_token: 'token-2' }, user: { ...USER } }));
    expect(contexts.length).toBe(2);
    await expect(intelligence.credential()).resolves.toBe('token-2');
    await expect(intelligence.currentAccessToken()).resolves.toBe('token-2');
    expect(last().services).toBe(services);
    expect([last().runtime.matterIntelligence, last().runtime.copilot]).toEqual(ports);
    expect(last().runtime.matterIntelligence).toBe(ports[0]);

    // A user whose organisation changed gets them built again.
    act(() => authDouble.set({ user: { ...USER, app_metadata: { ...USER.app_metadata, organization_id: 'org-2' } } }));
    expect(contexts.length).toBe(4);
  });
});
