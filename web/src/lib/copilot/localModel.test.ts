import {
  isAllowedLocalModelUrl,
  localChatCompletionsUrl,
  readLocalModelSettings,
  saveLocalModelSettings,
} from './localModel';

describe('the local model address', () => {
  it.each([
    ['http://127.0.0.1:8080/v1', true],
    ['http://localhost:11434/v1', true],
    ['http://LOCALHOST:11434/v1', true],
    ['http://[::1]:8080/v1', true],
    ['https://models.chamber.in/v1', true],
    ['https://192.168.1.20:8443/v1', true],
    ['  http://127.0.0.1:8080/v1  ', true],
    ['http://192.168.1.20:8080/v1', false],
    ['http://10.0.0.5/v1', false],
    ['http://127.0.0.1.evil.example/v1', false],
    ['http://localhost.evil.example/v1', false],
    ['http://0.0.0.0:8080/v1', false],
    ['http://user:secret@127.0.0.1:8080/v1', false],
    ['https://models.chamber.in/v1?key=x', false],
    ['https://models.chamber.in/v1#x', false],
    ['ftp://127.0.0.1/v1', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['127.0.0.1:8080/v1', false],
    ['', false],
  ])('%s → %s', (url, allowed) => {
    expect(isAllowedLocalModelUrl(url)).toBe(allowed);
  });

  it('joins the chat path once and sends localhost as the loopback address', () => {
    expect(localChatCompletionsUrl('http://127.0.0.1:8080/v1')).toBe('http://127.0.0.1:8080/v1/chat/completions');
    expect(localChatCompletionsUrl('http://localhost:11434/v1/')).toBe('http://127.0.0.1:11434/v1/chat/completions');
    expect(localChatCompletionsUrl('https://models.chamber.in')).toBe('https://models.chamber.in/chat/completions');
  });

  it('keeps the choice, refusing an address the rule refuses', () => {
    const items = new Map<string, string>();
    const store = {
      getItem: (k: string) => items.get(k) ?? null,
      setItem: (k: string, v: string) => void items.set(k, v),
    };
    expect(readLocalModelSettings(store)).toEqual({
      provider: 'agent',
      baseUrl: 'http://127.0.0.1:8080/v1',
      model: '',
    });
    expect(saveLocalModelSettings({ provider: 'local_model', baseUrl: 'http://10.0.0.5/v1', model: 'x' }, store)).toBe(
      false,
    );
    expect(items.size).toBe(0);
    expect(
      saveLocalModelSettings(
        { provider: 'local_model', baseUrl: ' http://localhost:11434/v1 ', model: ' llama3 ' },
        store,
      ),
    ).toBe(true);
    expect(readLocalModelSettings(store)).toEqual({
      provider: 'local_model',
      baseUrl: 'http://localhost:11434/v1',
      model: 'llama3',
    });
  });
});
