// The composition root: for the open workspace and the signed-in principal it builds the
// workstation services (once per workspace path and user; a token refresh keeps them) and the
// AI feature services (again whenever their inputs change), and mounts the matter store over
// them. Without a workspace folder the store is mounted closed: nothing is opened.
import { useMemo, type ReactNode } from 'react';

import { useAuth } from '../../../lib/auth/AuthProvider';
import { runtimeSettings, type RuntimeSettings } from '../../../lib/runtimeConfiguration';
import { MatterProvider, type CopilotDiagnostic } from '../matter/MatterProvider';
import { useWorkspace } from '../WorkspaceProvider';
import { useDisposeReplaced } from '../useDisposeReplaced';
import { AI_FEATURES, buildAiFeatures, type AiFeatureSlot } from './aiFeatures';
import { createWorkstationServices } from './workstationServices';

export const CITATION_VERIFICATION_NOTE = 'Available after an accepted Research result is acknowledged.';

export interface CompositionProps {
  children?: ReactNode;
  /** The AI feature table; tests put stand-in factories here. */
  features?: readonly AiFeatureSlot[];
  settings?: RuntimeSettings;
}

export default function MatterIntelligenceComposition({ children, features = AI_FEATURES, settings }: CompositionProps) {
  const { isDesktopMode, workspacePath } = useWorkspace();
  const { session, user, supabase } = useAuth();
  const userId = user?.id ?? null;
  const resolvedSettings = useMemo(() => settings ?? runtimeSettings(), [settings]);

  const workstationServices = useMemo(
    () => createWorkstationServices({ workspacePath: workspacePath || null, accountId: userId }),
    [workspacePath, userId],
  );
  useDisposeReplaced(workstationServices);

  const ai = useMemo(
    () =>
      buildAiFeatures(
        {
          isDesktopMode,
          workspacePath: workspacePath || null,
          session,
          user,
          settings: resolvedSettings,
          workstationServices,
          currentAccessToken: async () => (await supabase?.auth.getSession())?.data.session?.access_token,
        },
        features,
      ),
    [isDesktopMode, workspacePath, session, user, resolvedSettings, workstationServices, supabase, features],
  );

  const copilotDiagnostic = useMemo<CopilotDiagnostic>(
    () => ({
      disabledReason: ai.copilot.disabledReason,
      principalId: userId ?? '',
      citationVerification: CITATION_VERIFICATION_NOTE,
    }),
    [ai.copilot.disabledReason, userId],
  );

  return (
    <MatterProvider
      workstationServices={workstationServices}
      matterIntelligenceServices={ai.matterIntelligence.service}
      matterIntelligenceDisabledReason={ai.matterIntelligence.disabledReason}
      controlledDraftingServices={ai.controlledDrafting.service}
      controlledDraftingDisabledReason={ai.controlledDrafting.disabledReason}
      copilotService={ai.copilot.service}
      copilotDiagnostic={copilotDiagnostic}
      user={user}
    >
      {children}
    </MatterProvider>
  );
}
