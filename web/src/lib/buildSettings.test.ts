import { AI_SETTING_NAMES, aiSetting } from './buildSettings';

describe('aiSetting', () => {
  afterEach(() => {
    delete (window as { __PELMIRAN_RUNTIME_SETTINGS__?: unknown }).__PELMIRAN_RUNTIME_SETTINGS__;
  });

  it('answers the built-in value, empty by default, whatever the page defines outside the test build', () => {
    window.__PELMIRAN_RUNTIME_SETTINGS__ = Object.freeze({ RUNTIME_PROVIDER_CLASS: 'injected' });
    for (const name of AI_SETTING_NAMES) expect(aiSetting(name)).toBe('');
  });
});
