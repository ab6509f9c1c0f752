import { aiEntryPointShown, aiFeatureSettingOf, cloudCallsAllowed, type AiEntryPoint } from './aiFeatureSetting';

describe('the AI features setting', () => {
  it('reads a stored choice, and anything else as the default "on"', () => {
    const cases: [unknown, string][] = [
      ['off', 'off'],
      ['local_only', 'local_only'],
      [' on ', 'on'],
      ['', 'on'],
      [undefined, 'on'],
      ['OFF', 'on'],
      ['local', 'on'],
      [0, 'on'],
    ];
    for (const [stored, setting] of cases) expect([stored, aiFeatureSettingOf(stored)]).toEqual([stored, setting]);
  });

  it('shows every entry point when on, none when off, and only the Copilot when local only', () => {
    const entries: AiEntryPoint[] = ['copilot', 'intelligence', 'controlledDrafting'];
    const shown = (setting: 'on' | 'off' | 'local_only') =>
      entries.filter((entry) => aiEntryPointShown(setting, entry));
    expect(shown('on')).toEqual(entries);
    expect(shown('off')).toEqual([]);
    expect(shown('local_only')).toEqual(['copilot']);
    expect([cloudCallsAllowed('on'), cloudCallsAllowed('local_only'), cloudCallsAllowed('off')]).toEqual([
      true,
      false,
      false,
    ]);
  });
});
