import type { Message } from './runtime/fixtures.mjs';
import type { RuntimeStandin } from './runtime/server.mjs';

export const DRAFTING_TENANT: string;
export const DRAFTING_ORGANIZATION: string;
export const DRAFTING_USER_METADATA: Readonly<Message>;
export const DRAFTING_CONTEXT_POLICY: Readonly<Message>;

export interface DraftingConfigurationOptions {
  tenantId?: string;
  organizationId?: string;
  principalId?: string;
  priorResults?: Message[];
  forbiddenPlaceholderPatterns?: string[];
}

export function controlledDraftingConfiguration(
  runtime: RuntimeStandin,
  options?: DraftingConfigurationOptions,
): Message;
export function prepareControlledDrafting(
  standin: { runtime: RuntimeStandin; switches: Message },
  dir: string,
  options?: DraftingConfigurationOptions & { settings?: Record<string, string> },
): {
  args: string[];
  configuration: Message;
  settings: Record<string, string>;
  trust: Message;
  settingsFile: string;
  bundleFile: string;
};
