// The runtime context the matter store publishes through `useRuntimeUI`: the AI feature ports
// over the services the composition root built, and their diagnostics.
import type { ControlledDraftingServices } from '../../../../lib/runtime/controlledDrafting';
import type { MatterIntelligenceServices } from '../../../../lib/runtime/matterIntelligence';
import { createControlledDraftingPort, type ControlledDraftingPort } from './controlledDraftingPort';
import { createCopilotPort, type CopilotPort } from './copilotPort';
import { deepFreeze, type ActiveMatterSource } from './guard';
import { createMatterIntelligencePort, type MatterIntelligencePort } from './matterIntelligencePort';

export interface CopilotDiagnostic {
  disabledReason: string | null;
  principalId: string;
  citationVerification: string;
}

export interface FeatureDiagnostic {
  enabled: boolean;
  disabledReason: string | null;
}

export interface RuntimeContextValue {
  matterIntelligence: MatterIntelligencePort | null;
  controlledDrafting: ControlledDraftingPort | null;
  copilot: CopilotPort | null;
  diagnostics: {
    matterIntelligence: FeatureDiagnostic;
    controlledDrafting: FeatureDiagnostic;
    copilot: FeatureDiagnostic & { citationVerification: string; principalId: string };
  };
}

export interface RuntimeContextInputs {
  matterIntelligenceServices?: unknown;
  matterIntelligenceDisabledReason?: string | null;
  controlledDraftingServices?: unknown;
  controlledDraftingDisabledReason?: string | null;
  copilotService?: unknown;
  copilotDiagnostic: CopilotDiagnostic;
  /** The signed-in user's identifier, or null. */
  principalId: string | null;
  activeMatterId: ActiveMatterSource;
}

function diagnostic(port: unknown, reason: string | null | undefined): FeatureDiagnostic {
  return port ? { enabled: true, disabledReason: null } : { enabled: false, disabledReason: reason ?? null };
}

export function buildRuntimeContext(inputs: RuntimeContextInputs): RuntimeContextValue {
  const matterIntelligence = createMatterIntelligencePort(
    inputs.matterIntelligenceServices as MatterIntelligenceServices | null | undefined,
    { activeMatterId: inputs.activeMatterId },
  );
  const controlledDrafting = createControlledDraftingPort(
    inputs.controlledDraftingServices as ControlledDraftingServices | null | undefined,
    { activeMatterId: inputs.activeMatterId },
  );
  const copilot = createCopilotPort(inputs.copilotService, {
    activeMatterId: inputs.activeMatterId,
    principalId: inputs.principalId,
  });
  const diagnostics = deepFreeze({
    matterIntelligence: diagnostic(matterIntelligence, inputs.matterIntelligenceDisabledReason),
    controlledDrafting: diagnostic(controlledDrafting, inputs.controlledDraftingDisabledReason),
    copilot: {
      enabled: copilot !== null,
      ...inputs.copilotDiagnostic,
      principalId: inputs.principalId ?? '',
    },
  });
  return Object.freeze({ matterIntelligence, controlledDrafting, copilot, diagnostics });
}
