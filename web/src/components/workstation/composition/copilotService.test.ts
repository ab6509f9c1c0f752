import type { AiFeatureContext } from './aiFeatures';
import { createCopilotService } from './copilotService';

function context(workspacePath: string, principalId: string, token: string): AiFeatureContext {
  return {
    workspacePath,
    principalId,
    currentAccessToken: async () => token,
    workstationServices: { documents: {}, matters: {} },
  } as unknown as AiFeatureContext;
}

describe('the Copilot service', () => {
  it('is one client per workspace and principal; outside the host its history stays in memory', async () => {
    const first = createCopilotService(context('/cases/a', 'user-1', 't1'));
    expect(createCopilotService(context('/cases/a', 'user-1', 't2'))).toBe(first);
    expect(createCopilotService(context('/cases/a', 'user-2', 't1'))).not.toBe(first);
    expect(createCopilotService(context('/cases/b', 'user-1', 't1'))).not.toBe(first);
    window.localStorage.clear();
    const started = await first.start('matter-default', 'user-1');
    await first.whenSaved();
    expect(window.localStorage.length).toBe(0);
    expect((await first.list('matter-default', 'user-1')).map((c) => c.id)).toEqual([started.id]);
  });
});
