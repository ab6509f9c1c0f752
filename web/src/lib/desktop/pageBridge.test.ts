// The host's document-start script (native/src/host/page_bridge.js), run in the test page with
// a stand-in message channel.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// Vitest runs in web/.
const script = readFileSync(resolve(process.cwd(), '../native/src/host/page_bridge.js'), 'utf8');

type Dispatch = (event: string, payload: unknown) => void;

function installBridge(): { dispatch: Dispatch; bridge: NonNullable<Window['__PELMIRAN__']> } {
  // Each case gets a fresh window object shape: the script defines non-configurable globals.
  const target = { webkit: { messageHandlers: { pelmiran: { postMessage: async () => '{"ok":null}' } } } } as unknown as Window &
    typeof globalThis & { __PELMIRAN_EVENT__: Dispatch };
  new Function('window', 'Map', 'Promise', 'Object', 'JSON', 'ArrayBuffer', 'Array', 'setTimeout', 'console', script)(
    target, Map, Promise, Object, JSON, ArrayBuffer, Array, setTimeout, console,
  );
  return { dispatch: target.__PELMIRAN_EVENT__, bridge: target.__PELMIRAN__! };
}

describe('page bridge events', () => {
  it('holds deep links sent before anyone listens and hands them to the first listener only', async () => {
    const { dispatch, bridge } = installBridge();
    dispatch('deep-link://new-url', ['veyrun-workstation://auth?code=early']);
    dispatch('auth-session', { access_token: 'dropped' });
    const first: unknown[] = [];
    const second: unknown[] = [];
    await bridge.listen('deep-link://new-url', (p) => first.push(p));
    await bridge.listen('deep-link://new-url', (p) => second.push(p));
    const tokens: unknown[] = [];
    await bridge.listen('auth-session', (p) => tokens.push(p));
    await new Promise((r) => setTimeout(r, 5));
    expect(first).toEqual([['veyrun-workstation://auth?code=early']]);
    expect(second).toEqual([]);
    expect(tokens).toEqual([]);
    dispatch('deep-link://new-url', ['later']);
    expect(first).toEqual([['veyrun-workstation://auth?code=early'], ['later']]);
    expect(second).toEqual([['later']]);
  });
});
