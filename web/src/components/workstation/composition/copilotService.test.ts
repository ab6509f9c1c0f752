import type { AiFeatureContext } from './aiFeatures';
import { createCopilotService } from './copilotService';
import { workstationScopeHash } from '../shell/workstationLayout';

function context(workspacePath: string, principalId: string, token: string): AiFeatureContext {
  return {
    workspacePath,
    principalId,
    currentAccessToken: async () => token,
    workstationServices: { documents: {}, matters: {} },
  } as unknown as AiFeatureContext;
}

describe('the Copilot service', () => {
  it('is one client per workspace and principal, its history under their scope', () => {
    const first = createCopilotService(context('/cases/a', 'user-1', 't1'));
    expect(createCopilotService(context('/cases/a', 'user-1', 't2'))).toBe(first);
    expect(createCopilotService(context('/cases/a', 'user-2', 't1'))).not.toBe(first);
    expect(createCopilotService(context('/cases/b', 'user-1', 't1'))).not.toBe(first);
    expect(first.storageKey('matter-default')).toBe(
      `veyrun_copilot_history_matter-default.${workstationScopeHash('/cases/a', 'user-1')}`,
    );
  });
});
