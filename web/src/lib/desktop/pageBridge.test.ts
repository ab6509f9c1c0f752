// The host's document-start script (native/src/host/page_bridge.js), run in the test page with
// a stand-in message channel.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// Vitest runs in web/.
const script = readFileSync(resolve(process.cwd(), '../native/src/host/page_bridge.js'), 'utf8');

type Dispatch = (event: string, payload: unknown) => void;

function installBridge() {
  // Each case gets a fresh window object shape: the script defines non-configurable globals.
  const posted: { cmd: string; args: unknown; key: string }[] = [];
  let onMouseDown: ((event: unknown) => void) | undefined;
  const target = {
    webkit: {
      messageHandlers: {
        pelmiran: {
          postMessage: async (text: string) => {
            posted.push(JSON.parse(text));
            return '{"ok":null}';
          },
        },
      },
    },
    addEventListener: (type: string, listener: (event: unknown) => void, capture: boolean) => {
      if (type === 'mousedown' && capture) onMouseDown = listener;
    },
  } as unknown as Window & typeof globalThis & { __PELMIRAN_EVENT__: Dispatch };
  new Function('window', 'Map', 'Promise', 'Object', 'JSON', 'ArrayBuffer', 'Array', 'setTimeout', 'console', script)(
    target, Map, Promise, Object, JSON, ArrayBuffer, Array, setTimeout, console,
  );
  return { dispatch: target.__PELMIRAN_EVENT__, bridge: target.__PELMIRAN__!, posted, press: (event: unknown) => onMouseDown?.(event) };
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

describe('the drag region', () => {
  it('asks the host to move the window for a user press outside the controls, to maximise on a double press', async () => {
    const { bridge, posted, press } = installBridge();
    // <header drag-region><div.gap><span.text/></div><button><svg><path.icon/></svg></button>
    //   <div role=group><i.in-group/></div></header><main.outside/>
    const make = (tag: string, parent: Element, className?: string) => {
      const element = document.createElementNS(
        tag === 'svg' || tag === 'path' ? 'http://www.w3.org/2000/svg' : 'http://www.w3.org/1999/xhtml',
        tag,
      );
      if (className) element.setAttribute('class', className);
      parent.appendChild(element);
      return element;
    };
    const bar = make('header', document.body);
    bar.setAttribute('data-pelmiran-drag-region', '');
    make('span', make('div', bar, 'gap'), 'text');
    make('path', make('svg', make('button', bar)), 'icon');
    const group = make('div', bar);
    group.setAttribute('role', 'group');
    make('i', group, 'in-group');
    make('main', document.body, 'outside');
    const at = (selector: string) => document.querySelector(selector)!;
    const header = at('header');
    const user = (target: Element, detail = 1, button = 0) => ({ isTrusted: true, button, detail, target });
    press(user(header));
    press(user(at('.text')));
    press(user(at('.gap'), 2));
    // Never for a control, a group of controls, another button, a script's own event or outside the region.
    press(user(at('.icon')));
    press(user(at('.in-group')));
    press(user(header, 1, 2));
    press({ ...user(header), isTrusted: false });
    press(user(at('.outside')));
    press(user(header, 3));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(posted.map(({ cmd, args }) => [cmd, args])).toEqual([
      ['host:window', { action: 'begin-move' }],
      ['host:window', { action: 'begin-move' }],
      ['host:window', { action: 'toggle-maximize' }],
    ]);
    expect(posted.every(({ key }) => key === '@@INVOKE_KEY@@')).toBe(true);
    // The page's own calls cannot send the host's window requests.
    await expect(bridge.invoke('host:window', { action: 'begin-move' })).rejects.toBe('Command host:window not found');
    expect(posted).toHaveLength(3);
    document.body.replaceChildren();
  });
});
