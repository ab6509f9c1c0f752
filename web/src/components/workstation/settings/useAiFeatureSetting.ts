// The AI setting as the entry points read it: the workspace's stored choice, and whether each
// entry point shows under it. Every place that offers Copilot, Matter Intelligence or
// controlled drafting asks here, so one change of the setting hides or shows them all.
import { useMemo } from 'react';

import {
  AI_FEATURE_SETTING_KEY,
  aiEntryPointShown,
  aiFeatureSettingOf,
  type AiEntryPoint,
  type AiFeatureSetting,
} from '../../../lib/aiFeatureSetting';
import { useMatterProjection } from '../matter/MatterProvider';

export interface AiFeatureState {
  setting: AiFeatureSetting;
  shows: (entry: AiEntryPoint) => boolean;
}

export function useAiFeatureSetting(): AiFeatureState {
  const stored = useMatterProjection((state) => state.appSettings[AI_FEATURE_SETTING_KEY]);
  const setting = aiFeatureSettingOf(stored);
  return useMemo(() => ({ setting, shows: (entry: AiEntryPoint) => aiEntryPointShown(setting, entry) }), [setting]);
}
