// The Copilot service of the AI feature table: one legal-query client per workspace and
// principal, kept across rebuilds of the table so a running conversation survives a token
// refresh (the client only takes the new credential and context provider). Its history is
// stored under the workspace-and-principal scope, so one client's conversations never open in
// another's workspace.
import { COPILOT_SETTINGS } from '../../../lib/copilot/copilotSettings';
import { WorkspaceExcerptProvider } from '../../../lib/copilot/excerptProvider';
import { LegalQueryClient } from '../../../lib/copilot/legalQueryClient';
import { workstationScopeHash } from '../shell/workstationLayout';
import type { AiFeatureContext } from './aiFeatureContext';

const clients = new Map<string, LegalQueryClient>();

export function createCopilotService(context: AiFeatureContext): LegalQueryClient {
  const scope = workstationScopeHash(context.workspacePath, context.principalId);
  const provider = new WorkspaceExcerptProvider({
    documents: context.workstationServices.documents,
    matters: context.workstationServices.matters,
    workspacePath: context.workspacePath,
  });
  // The hosted client's session first, then the stored session's token, else none.
  const credential = () => context.currentAccessToken();
  const existing = clients.get(scope);
  if (existing) {
    existing.updateCredential(credential);
    existing.updateContextProvider(provider);
    return existing;
  }
  const client = new LegalQueryClient({
    endpoint: COPILOT_SETTINGS.agentEndpoint,
    credential,
    contextProvider: provider,
    storageScope: scope,
  });
  clients.set(scope, client);
  return client;
}
