// The composition root: for the open workspace and the signed-in principal it builds the
// workstation services (once per workspace path and user; a token refresh keeps them) and the
// AI feature services (again whenever their inputs change; a token refresh keeps them too, their
// credential reading the current token), and mounts the matter store over them. Without a
// workspace folder the store is mounted closed: nothing is opened.
import { useMemo, useRef, useSyncExternalStore, type ReactNode } from 'react';

import { useAuth } from '../../../lib/auth/AuthProvider';
import { copilotServiceOverride, subscribeCopilotServiceOverride } from '../../../lib/e2e/copilotOverride';
import { runtimeSettings, type RuntimeSettings } from '../../../lib/runtimeConfiguration';
import { MatterProvider, type CopilotDiagnostic } from '../matter/MatterProvider';
import { useWorkspace } from '../matter/WorkspaceProvider';
import { useDisposeReplaced } from '../ui/useDisposeReplaced';
import { AI_FEATURES, buildAiFeatures, type AiFeatureSlot } from './aiFeatures';
import { createWorkstationServices } from './workstationServices';
import { createWorkstationPorts } from './workstationPorts';

export const CITATION_VERIFICATION_NOTE = 'Available after an accepted Research result is acknowledged.';

export interface CompositionProps {
  children?: ReactNode;
  /** The AI feature table; tests put stand-in factories here. */
  features?: readonly AiFeatureSlot[];
  settings?: RuntimeSettings;
}

function userKeyOf(user: ReturnType<typeof useAuth>['user']): string {
  return user
    ? JSON.stringify([user.id, user.email ?? null, user.app_metadata ?? null, user.user_metadata ?? null])
    : '';
}

export default function MatterIntelligenceComposition({
  children,
  features = AI_FEATURES,
  settings,
}: CompositionProps) {
  const { isDesktopMode, workspacePath } = useWorkspace();
  const { session, user, supabase } = useAuth();
  const userId = user?.id ?? null;
  const resolvedSettings = useMemo(() => settings ?? runtimeSettings(), [settings]);

  // A token refresh hands a new session (and often a new user object with the same contents).
  // Rebuilding the AI services then would drop a run on screen, a proposal awaiting its decision
  // among them, so they are keyed on whether a token exists and on what the user says, and
  // read the token of the session current when they ask.
  const sessionRef = useRef(session);
  sessionRef.current = session;
  const hasToken = Boolean(session?.access_token);
  const liveSession = useMemo(
    () =>
      hasToken
        ? {
            get access_token() {
              return sessionRef.current?.access_token ?? '';
            },
          }
        : null,
    [hasToken],
  );
  const userKey = userKeyOf(user);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- kept while the user's contents stay
  const stableUser = useMemo(() => user, [userKey]);

  const workstationServices = useMemo(
    () => createWorkstationServices({ workspacePath: workspacePath || null, accountId: userId }),
    [workspacePath, userId],
  );
  useDisposeReplaced(workstationServices);
  const ports = useMemo(() => createWorkstationPorts(workstationServices), [workstationServices]);

  // The end-to-end build's test door may put a stand-in in the Copilot's slot.
  const copilotOverride = useSyncExternalStore(subscribeCopilotServiceOverride, copilotServiceOverride, () => null);
  const slots = useMemo(
    () =>
      copilotOverride
        ? features.map((slot) => (slot.id === 'copilot' ? { ...slot, factory: () => copilotOverride() } : slot))
        : features,
    [features, copilotOverride],
  );

  const ai = useMemo(
    () =>
      buildAiFeatures(
        {
          isDesktopMode,
          workspacePath: workspacePath || null,
          session: liveSession,
          user: stableUser,
          settings: resolvedSettings,
          workstationServices,
          currentAccessToken: async () => (await supabase?.auth.getSession())?.data.session?.access_token,
        },
        slots,
      ),
    [isDesktopMode, workspacePath, liveSession, stableUser, resolvedSettings, workstationServices, supabase, slots],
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
      ports={ports}
    >
      {children}
    </MatterProvider>
  );
}
