// The host's document-start script (native/src/host/page_bridge.js), run in the test page with
// a stand-in message channel.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// Vitest runs in web/.
const script = readFileSync(resolve(process.cwd(), '../native/src/host/page_bridge.js'), 'utf8');

type Dispatch = (event: string, payload: unknown) => void;

type Posted = { cmd: string; args: unknown; key: string; uploads?: Record<string, number> };

// A stand-in for what the script reads of fetch's answer.
class StandInResponse {
  constructor(
    private readonly status: number,
    private readonly body: string,
  ) {}
  get ok() {
    return this.status >= 200 && this.status < 300;
  }
  text() {
    return Promise.resolve(this.body);
  }
}

type Host = {
  // The answer to a posted message (its `ok` member), by default null.
  answer?: (message: Posted) => unknown;
  fetch?: (address: string, init: { method: string; body: Uint8Array }) => Promise<StandInResponse>;
};

function installBridge(host: Host = {}) {
  // Each case gets a fresh window object shape: the script defines non-configurable globals.
  const posted: Posted[] = [];
  let onMouseDown: ((event: unknown) => void) | undefined;
  const target = {
    webkit: {
      messageHandlers: {
        pelmiran: {
          postMessage: async (text: string) => {
            const message = JSON.parse(text) as Posted;
            posted.push(message);
            return JSON.stringify({ ok: host.answer ? host.answer(message) : null });
          },
        },
      },
    },
    fetch: host.fetch,
    Response: host.fetch ? StandInResponse : undefined,
    addEventListener: (type: string, listener: (event: unknown) => void, capture: boolean) => {
      if (type === 'mousedown' && capture) onMouseDown = listener;
    },
  } as unknown as Window & typeof globalThis & { __PELMIRAN_EVENT__: Dispatch };
  new Function('window', 'Map', 'Promise', 'Object', 'JSON', 'ArrayBuffer', 'Array', 'setTimeout', 'console', script)(
    target,
    Map,
    Promise,
    Object,
    JSON,
    ArrayBuffer,
    Array,
    setTimeout,
    console,
  );
  return {
    dispatch: target.__PELMIRAN_EVENT__,
    bridge: target.__PELMIRAN__!,
    posted,
    press: (event: unknown) => onMouseDown?.(event),
  };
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

describe('byte arguments', () => {
  const ADDRESS = 'pelmiran://localhost/.host-bytes/token';
  const MiB = 1024 * 1024;
  const bytesOf = (n: number) => {
    const bytes = new Uint8Array(n);
    for (let i = 0; i < n; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
    return bytes;
  };
  const same = (a: Uint8Array, b: Uint8Array) =>
    Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b));

  it('go as request bodies to the address the host hands out, a few at a time, each naming its offset', async () => {
    const bodies = new Map<number, Uint8Array>();
    let inFlight = 0;
    let most = 0;
    const { bridge, posted } = installBridge({
      answer: (message) => (message.cmd === 'host:bytes' ? ADDRESS : { bytes_written: 1 }),
      fetch: async (address, init) => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, 1));
        inFlight -= 1;
        expect(init.method).toBe('POST');
        expect(Object.getPrototypeOf(init)).toBeNull();
        bodies.set(Number(address.slice(ADDRESS.length + 1)), init.body.slice());
        return new StandInResponse(200, '');
      },
    });
    const bytes = bytesOf(9 * MiB + 5);
    await expect(bridge.invoke('write_selected_export', { path: '/x', contents: bytes })).resolves.toEqual({
      bytes_written: 1,
    });
    expect(posted.map(({ cmd, args, uploads }) => [cmd, args, uploads])).toEqual([
      [
        'host:bytes',
        {
          upload: 1,
          total: bytes.length,
          for: { cmd: 'write_selected_export', args: { path: '/x' }, name: 'contents' },
        },
        undefined,
      ],
      ['write_selected_export', { path: '/x' }, { contents: 1 }],
    ]);
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(3);
    const offsets = [...bodies.keys()].sort((a, b) => a - b);
    const joined = new Uint8Array(bytes.length);
    let at = 0;
    for (const offset of offsets) {
      expect(offset).toBe(at);
      joined.set(bodies.get(offset)!, offset);
      at += bodies.get(offset)!.length;
    }
    expect(at).toBe(bytes.length);
    expect(same(joined, bytes)).toBe(true);
  });

  it("answer the host's refusal of a body and make no call", async () => {
    const { bridge, posted } = installBridge({
      answer: () => ADDRESS,
      fetch: async (address) =>
        address.endsWith('/0')
          ? new StandInResponse(200, '')
          : new StandInResponse(400, 'the bytes of the call are not what their upload announced'),
    });
    await expect(bridge.invoke('write_selected_export', { path: '/x', contents: bytesOf(9 * MiB) })).rejects.toBe(
      'the bytes of the call are not what their upload announced',
    );
    await new Promise((r) => setTimeout(r, 5));
    expect(posted.map(({ cmd }) => cmd)).toEqual(['host:bytes']);
  });

  it('go as base64 slices in messages to a host that hands out no address', async () => {
    const fetched: string[] = [];
    const { bridge, posted } = installBridge({
      fetch: async (address) => {
        fetched.push(address);
        return new StandInResponse(200, '');
      },
    });
    // Small: base64 in this test page is slow (the end-to-end test sends several slices).
    const bytes = bytesOf(300);
    await bridge.invoke('write_selected_export', { path: '/x', contents: bytes });
    expect(fetched).toEqual([]);
    const slices = posted.filter(({ cmd }) => cmd === 'host:bytes').map(({ args }) => args as { data?: string });
    expect(slices[0]).toEqual({
      upload: 1,
      total: bytes.length,
      for: { cmd: 'write_selected_export', args: { path: '/x' }, name: 'contents' },
    });
    expect(slices).toHaveLength(2);
    expect(same(Buffer.from(slices[1].data!, 'base64'), bytes)).toBe(true);
    expect(posted.at(-1)).toMatchObject({ cmd: 'write_selected_export', uploads: { contents: 1 } });
  });
});
