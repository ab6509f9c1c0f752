// The Copilot service of the AI feature table: one legal-query client per workspace and
// principal, kept across rebuilds of the table so a running conversation survives a token
// refresh (the client only takes the new credential and context provider). Its history is kept
// in the workspace's own encrypted database inside the host (memory elsewhere), so one
// workspace's conversations never open in another's; what an older page left in the page's
// storage under this workspace-and-principal scope is moved across first.
import { COPILOT_SETTINGS } from '../../../lib/copilot/copilotSettings';
import { WorkspaceExcerptProvider } from '../../../lib/copilot/excerptProvider';
import { LegalQueryClient } from '../../../lib/copilot/legalQueryClient';
import { hasHostBridge } from '../../../lib/desktop/transport';
import {
  hostConversationStore,
  memoryConversationStore,
  moveLegacyConversations,
  pageStorage,
  type ConversationStore,
} from '../../../lib/pageMemory';
import { workstationScopeHash } from '../contracts/storageScope';
import type { AiFeatureContext } from './aiFeatureContext';

const clients = new Map<string, LegalQueryClient>();

function conversationStore(workspacePath: string, scope: string): ConversationStore {
  if (!workspacePath || !hasHostBridge()) return memoryConversationStore();
  // Reads wait for the move, so history kept by an older page shows from the first list on.
  const moved = moveLegacyConversations(pageStorage(), scope, hostConversationStore(workspacePath));
  return hostConversationStore(workspacePath, moved);
}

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
    store: conversationStore(context.workspacePath, scope),
  });
  clients.set(scope, client);
  return client;
}
