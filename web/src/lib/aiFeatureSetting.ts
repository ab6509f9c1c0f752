// The lawyer's choice of how much AI the workstation offers, kept in the workspace settings as
// "aiFeatures". "off" hides every AI entry point; "local_only" keeps only what can run on this
// computer, so the cloud analyses (Matter Intelligence, controlled drafting) stay hidden; "on"
// offers everything the build has. A workspace that never chose reads as "on", which is what it
// showed before the choice existed.

export type AiFeatureSetting = 'on' | 'off' | 'local_only';

/** The AI entry points the setting governs. */
export type AiEntryPoint = 'copilot' | 'intelligence' | 'controlledDrafting';

export const AI_FEATURE_SETTING_KEY = 'aiFeatures';
export const DEFAULT_AI_FEATURE_SETTING: AiFeatureSetting = 'on';

export const AI_FEATURE_CHOICES: readonly { value: AiFeatureSetting; label: string }[] = Object.freeze([
  { value: 'on', label: 'On' },
  { value: 'local_only', label: 'Local only (nothing leaves this computer)' },
  { value: 'off', label: 'Off' },
]);

/** The stored text as a setting; anything unreadable is the default. */
export function aiFeatureSettingOf(stored: unknown): AiFeatureSetting {
  const value = typeof stored === 'string' ? stored.trim() : '';
  return value === 'off' || value === 'local_only' || value === 'on' ? value : DEFAULT_AI_FEATURE_SETTING;
}

const LOCAL_ENTRY_POINTS: ReadonlySet<AiEntryPoint> = new Set<AiEntryPoint>(['copilot']);

/** Whether an entry point is shown under the setting. */
export function aiEntryPointShown(setting: AiFeatureSetting, entry: AiEntryPoint): boolean {
  if (setting === 'off') return false;
  if (setting === 'local_only') return LOCAL_ENTRY_POINTS.has(entry);
  return true;
}

/** Whether the setting lets a request leave this computer for a cloud service. */
export function cloudCallsAllowed(setting: AiFeatureSetting): boolean {
  return setting === 'on';
}

// The open workspace's setting as the services that run outside any screen read it (the
// Copilot's runs). The matter session publishes every value it loads or saves.
let current: AiFeatureSetting = DEFAULT_AI_FEATURE_SETTING;

export function publishAiFeatureSetting(stored: unknown): void {
  current = aiFeatureSettingOf(stored);
}

export function currentAiFeatureSetting(): AiFeatureSetting {
  return current;
}
