// The three AI features of the workstation, one row each: how its configuration is resolved,
// which trust-list setting it reads, and the factory that builds its service. A feature that is
// built fills its factory; until then the slot is empty and the feature is off with
// its configuration's reason ("not_configured" once the configuration is complete). A factory
// that throws turns its own feature off with "invalid_production_configuration" and leaves the
// others alone.
import { aiSetting } from '../../../lib/buildSettings';
import { invokeNamedCommand } from '../../../lib/desktopBridge';
import { createControlledDraftingServices } from '../../../lib/runtime/controlledDrafting';
import { createMatterIntelligenceServices } from '../../../lib/runtime/matterIntelligence';
import { ReceiptVerifier, type TrustEntry } from '../../../lib/runtime/receiptVerifier';
import {
  buildWorkstationConfig,
  resolveCopilotConfiguration,
  resolveMatterIntelligenceConfiguration,
  userOrganisation,
  type Resolution,
} from '../../../lib/runtimeConfiguration';
import type { AiFeatureContext, AiFeatureInputs, ApprovalPolicy } from './aiFeatureContext';
import { createCopilotService } from './copilotService';

export type { AiFeatureContext, AiFeatureInputs, ApprovalPolicy } from './aiFeatureContext';

export type AiFeatureId = 'matterIntelligence' | 'controlledDrafting' | 'copilot';

export const NOT_CONFIGURED = 'not_configured';
export const INVALID_PRODUCTION_CONFIGURATION = 'invalid_production_configuration';

export interface AiFeatureSlot {
  id: AiFeatureId;
  /** The trust-list setting this feature's receipts are checked against. */
  trustListSetting: 'matterIntelligenceReceiptKeys' | 'controlledDraftingReceiptKeys';
  configure: (inputs: AiFeatureInputs, rawKeys: string) => Resolution<Record<string, unknown>>;
  /**
   * Builds the service when the configuration allows it (the Copilot's legal-query client is
   * built whatever its configuration says). Null until the feature is built.
   */
  factory: ((context: AiFeatureContext) => unknown) | null;
  /** The service is built even when the configuration is not complete. */
  ignoresConfiguration?: boolean;
}

function accessTokenOf(inputs: AiFeatureInputs): string {
  return inputs.session?.access_token ?? '';
}

function matterIntelligenceConfiguration(inputs: AiFeatureInputs, rawKeys: string) {
  return resolveMatterIntelligenceConfiguration({
    isDesktopMode: inputs.isDesktopMode,
    workspacePath: inputs.workspacePath,
    cloudUrl: inputs.settings.cloudRuntimeUrl,
    rawKeys,
    accessToken: accessTokenOf(inputs),
  });
}

export const AI_FEATURES: readonly AiFeatureSlot[] = Object.freeze([
  {
    id: 'matterIntelligence',
    trustListSetting: 'matterIntelligenceReceiptKeys',
    configure: matterIntelligenceConfiguration,
    // A trust list the verifier cannot take throws here: the feature is then off with
    // "invalid_production_configuration".
    factory: (context) =>
      createMatterIntelligenceServices({
        workspacePath: context.workspacePath,
        cloudUrl: context.cloudUrl,
        credential: context.credential,
        receiptVerifier: new ReceiptVerifier(context.configuration.keys as TrustEntry[]),
        config: context.workstationConfig,
        invoke: (command, args) => context.invoke(command, args),
      }),
  },
  {
    id: 'controlledDrafting',
    trustListSetting: 'controlledDraftingReceiptKeys',
    configure: matterIntelligenceConfiguration,
    // The drafting configuration is read here; one the services cannot accept leaves them
    // without a port, and the panel says the policy is unconfigured.
    factory: (context) =>
      createControlledDraftingServices({
        workspacePath: context.workspacePath,
        cloudUrl: context.cloudUrl,
        credential: context.credential,
        receiptVerifier: new ReceiptVerifier(context.configuration.keys as TrustEntry[]),
        approvalPolicy: context.approvalPolicy,
        configuration: aiSetting('CONTROLLED_DRAFTING_CONFIGURATION'),
        invoke: (command, args) => context.invoke(command, args),
      }),
  },
  {
    id: 'copilot',
    trustListSetting: 'matterIntelligenceReceiptKeys',
    configure: (inputs, rawKeys) => {
      const { principalId, tenantId, organizationId } = userOrganisation(inputs.user);
      return resolveCopilotConfiguration({
        isDesktopMode: inputs.isDesktopMode,
        workspacePath: inputs.workspacePath,
        cloudUrl: inputs.settings.cloudRuntimeUrl,
        accessToken: accessTokenOf(inputs),
        principalId,
        tenantId,
        organizationId,
        corpusManifestId: inputs.settings.corpusManifestId,
        orgPolicyDigest: inputs.settings.orgPolicyDigest,
        rawKeys,
      }) as Resolution<Record<string, unknown>>;
    },
    factory: (context) => createCopilotService(context),
    ignoresConfiguration: true,
  },
]);

export interface AiFeatureResult {
  service: unknown;
  disabledReason: string | null;
}

export type AiFeatures = Record<AiFeatureId, AiFeatureResult>;

function approvalPolicyOf(inputs: AiFeatureInputs): ApprovalPolicy {
  const metadata = inputs.user?.app_metadata ?? {};
  const role = metadata.controlled_drafting_role;
  const entitlements = Array.isArray(metadata.entitlements)
    ? metadata.entitlements.filter((right): right is string => typeof right === 'string')
    : [];
  return {
    policyDigest: inputs.settings.orgPolicyDigest,
    reviewerRole: typeof role === 'string' ? role : '',
    selfApprovalAllowed: false,
    entitlements,
  };
}

/** Builds each feature's service from its slot, or gives the reason it has none. */
export function buildAiFeatures(inputs: AiFeatureInputs, slots: readonly AiFeatureSlot[] = AI_FEATURES): AiFeatures {
  // Read at each call: the session may hand a refreshed token to services built before it.
  const token = () => accessTokenOf(inputs);
  const { principalId } = userOrganisation(inputs.user);
  const workstationConfig = buildWorkstationConfig(inputs.user, {
    orgPolicyDigest: inputs.settings.orgPolicyDigest,
    providerClass: inputs.settings.providerClass,
    corpusManifestId: inputs.settings.corpusManifestId,
  });
  const result = {} as AiFeatures;
  for (const slot of slots) {
    const configuration = slot.configure(inputs, inputs.settings[slot.trustListSetting]);
    const buildable = configuration.enabled || slot.ignoresConfiguration;
    if (!slot.factory || !buildable) {
      result[slot.id] = { service: null, disabledReason: configuration.disabledReason ?? NOT_CONFIGURED };
      continue;
    }
    const context: AiFeatureContext = {
      workspacePath: inputs.workspacePath ?? '',
      cloudUrl: inputs.settings.cloudRuntimeUrl,
      configuration: configuration as AiFeatureContext['configuration'],
      credential: async () => token(),
      workstationConfig,
      invoke: (command, args = {}) => invokeNamedCommand(command, args),
      approvalPolicy: approvalPolicyOf(inputs),
      principalId,
      user: inputs.user,
      settings: inputs.settings,
      workstationServices: inputs.workstationServices,
      // The hosted client's current session first, then the session held here, else nothing.
      currentAccessToken: async () => {
        try {
          return (await inputs.currentAccessToken?.()) || token();
        } catch {
          return token();
        }
      },
    };
    try {
      result[slot.id] = { service: slot.factory(context), disabledReason: null };
    } catch (error) {
      console.warn(
        `[Pelmiran] The ${slot.id} service could not be built:`,
        error instanceof Error ? error.message : error,
      );
      result[slot.id] = { service: null, disabledReason: INVALID_PRODUCTION_CONFIGURATION };
    }
  }
  return result;
}
