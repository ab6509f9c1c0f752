// What a feature's factory is built from: the inputs of the composition root and the context
// resolved from them. A leaf, so a factory's module can name it without importing the feature
// table that imports the factory.
import type { Session } from '@supabase/supabase-js';

import type { NativeCommand } from '../../../lib/desktopBridge';
import type { Resolution, RuntimeSettings, RuntimeUser, WorkstationConfig } from '../../../lib/runtimeConfiguration';
import type { WorkstationServices } from '../matter/services';

export interface AiFeatureInputs {
  isDesktopMode: boolean;
  workspacePath: string | null;
  session: Pick<Session, 'access_token'> | null;
  user: (RuntimeUser & { user_metadata?: Record<string, unknown> }) | null;
  settings: RuntimeSettings;
  workstationServices: WorkstationServices;
  /** The hosted sign-in client's current access token (the Copilot's credential asks it first). */
  currentAccessToken?: () => Promise<string | null | undefined>;
}

/** The approval policy of controlled drafting, from the organisation and the user's metadata. */
export interface ApprovalPolicy {
  policyDigest: string;
  reviewerRole: string;
  selfApprovalAllowed: false;
  entitlements: string[];
}

/** Everything a factory may build its service from. */
export interface AiFeatureContext {
  workspacePath: string;
  cloudUrl: string;
  /** The configuration as resolved: its trust list under `keys`. */
  configuration: Resolution<Record<string, unknown>> & { enabled: true };
  /** Answers the session's access token. */
  credential: () => Promise<string>;
  /** Null when the user has no tenant or organisation, or the policy digest is not set. */
  workstationConfig: WorkstationConfig | null;
  /** Passes any native command to the bridge's timed invoke. */
  invoke: (command: NativeCommand, args?: Record<string, unknown>) => Promise<unknown>;
  approvalPolicy: ApprovalPolicy;
  principalId: string | null;
  user: AiFeatureInputs['user'];
  settings: RuntimeSettings;
  workstationServices: WorkstationServices;
  currentAccessToken: () => Promise<string>;
}
