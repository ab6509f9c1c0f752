import { CLOUD_SERVICE_ORIGIN } from './buildSettings';
import {
  copyToClipboard,
  desktopFetch,
  getApiUrl,
  getWebUrl,
  openExternalUrl,
  resolveApiUrl,
  sendNotification,
} from './desktopRuntime';
import { installHost, removeHost } from '../test/host';

const CLOUD = CLOUD_SERVICE_ORIGIN;

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('resolveApiUrl', () => {
  it.each([
    ['dev server by port', { path: 'api/x', port: '5173', envApiUrl: CLOUD }, '/api/x'],
    ['dev server by origin', { path: '/api/x', origin: 'http://127.0.0.1:5173', envApiUrl: CLOUD }, '/api/x'],
    [
      'dev server inside the host goes to the cloud',
      { path: '/api/x', port: '5173', envApiUrl: CLOUD, isDesktopRuntime: true },
      `${CLOUD}/api/x`,
    ],
    [
      'env address drops one trailing slash',
      { path: '/v1/runs', envApiUrl: 'https://api.example.in/' },
      'https://api.example.in/v1/runs',
    ],
    [
      'loopback env address is skipped in the host',
      { path: '/v1/runs', envApiUrl: 'http://LocalHost:3000', isDesktopRuntime: true },
      `${CLOUD}/v1/runs`,
    ],
    [
      'loopback env address in the host with local api',
      { path: '/v1/runs', envApiUrl: 'http://127.0.0.1:3000', isDesktopRuntime: true, useLocalApi: true },
      'http://127.0.0.1:3000/v1/runs',
    ],
    ['app scheme origin', { path: 'v1/runs', origin: 'pelmiran://app' }, `${CLOUD}/v1/runs`],
    ['localhost alias origin', { path: '/v1/runs', origin: 'https://pelmiran.localhost' }, `${CLOUD}/v1/runs`],
    ['plain web page keeps the path unchanged', { path: 'v1/runs', origin: 'https://example.in' }, 'v1/runs'],
  ])('%s', (_name, input, expected) => {
    expect(resolveApiUrl(input)).toBe(expected);
  });
});

describe('cloud addresses', () => {
  it('resolves a path without a leading slash against the cloud in the desktop application', () => {
    installHost();
    expect(getApiUrl('api/legal-query')).toBe(`${CLOUD}/api/legal-query`);
  });

  it.each([
    [undefined, CLOUD],
    ['', CLOUD],
    ['workstation-login', `${CLOUD}/workstation-login`],
    ['/api/workstation/handoff/poll', `${CLOUD}/api/workstation/handoff/poll`],
  ])('getWebUrl(%j)', (path, expected) => {
    expect(getWebUrl(path)).toBe(expected);
  });

  it('is an https origin without a trailing slash', () => {
    expect(new URL(CLOUD).origin).toBe(CLOUD);
    expect(CLOUD.startsWith('https://')).toBe(true);
  });
});

describe('desktopFetch', () => {
  it('uses the host HTTP service in the desktop application', async () => {
    const page = vi.fn();
    vi.stubGlobal('fetch', page);
    const { invoke } = installHost(() => ({
      status: 201,
      statusText: 'Created',
      headers: [['content-type', 'application/json']],
      body: btoa('{"ok":true}'),
    }));
    const response = await desktopFetch('/v1/runs', {
      method: 'post',
      headers: { 'X-Trace': 't1' },
      body: '{"a":1}',
    });
    expect(response.status).toBe(201);
    expect(await response.json()).toEqual({ ok: true });
    expect(page).not.toHaveBeenCalled();
    expect(invoke).toHaveBeenCalledWith('plugin:http|fetch', {
      options: {
        url: `${CLOUD}/v1/runs`,
        method: 'POST',
        headers: [['x-trace', 't1']],
        body: btoa('{"a":1}'),
      },
    });
  });

  it('repeats the request with the page fetch when the host refuses', async () => {
    const answer = new Response('fallback');
    const page = vi.fn().mockResolvedValue(answer);
    vi.stubGlobal('fetch', page);
    installHost(() => Promise.reject('plugin:http|fetch not allowed: url not in scope'));
    const init = { method: 'GET' };
    expect(await desktopFetch('/v1/health', init)).toBe(answer);
    expect(page).toHaveBeenCalledWith(`${CLOUD}/v1/health`, init);
  });

  it.each([
    ['a form-data body', () => ({ method: 'POST', body: new FormData() })],
    [
      'an already aborted request',
      () => {
        const controller = new AbortController();
        controller.abort();
        return { signal: controller.signal };
      },
    ],
  ])('leaves %s to the page fetch', async (_name, makeInit) => {
    const answer = new Response('page');
    const page = vi.fn().mockResolvedValue(answer);
    vi.stubGlobal('fetch', page);
    const { invoke } = installHost(() => ({ status: 200, body: btoa('host') }));
    const init = makeInit();
    expect(await desktopFetch('https://api.example.in/upload', init)).toBe(answer);
    expect(invoke).not.toHaveBeenCalled();
    expect(page).toHaveBeenCalledWith('https://api.example.in/upload', init);
  });

  it('answers a host response without a body for a no-content status', async () => {
    vi.stubGlobal('fetch', vi.fn());
    installHost(() => ({ status: 204, headers: [], body: '' }));
    const response = await desktopFetch('/v1/runs/r1/ack', { method: 'POST' });
    expect(response.status).toBe(204);
    expect(await response.text()).toBe('');
  });

  it('uses the page fetch directly outside the host and passes its failure on', async () => {
    const page = vi.fn().mockRejectedValue(new TypeError('Failed to fetch'));
    vi.stubGlobal('fetch', page);
    await expect(desktopFetch('https://api.example.in/x')).rejects.toThrow('Failed to fetch');
    expect(page).toHaveBeenCalledWith('https://api.example.in/x', undefined);
  });
});

describe('clipboard', () => {
  it('writes through the host in the desktop application', async () => {
    const { invoke } = installHost();
    expect(await copyToClipboard('Sec. 482 BNSS')).toEqual({ ok: true });
    expect(invoke).toHaveBeenCalledWith('plugin:clipboard-manager|write_text', {
      options: { text: 'Sec. 482 BNSS' },
    });
    installHost(() => Promise.reject('clipboard busy'));
    expect(await copyToClipboard('x')).toEqual({ ok: false, error: 'clipboard busy' });
  });

  it('writes through the browser clipboard otherwise', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    expect(await copyToClipboard('a')).toEqual({ ok: true });
    expect(await copyToClipboard('b')).toEqual({ ok: false, error: 'denied' });
  });
});

describe('sendNotification', () => {
  function stubNotification(permission: NotificationPermission, requested: NotificationPermission = permission) {
    const shown: Array<[string, NotificationOptions | undefined]> = [];
    class FakeNotification {
      static permission = permission;
      static requestPermission = vi.fn(async () => requested);
      constructor(title: string, options?: NotificationOptions) {
        shown.push([title, options]);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    return { shown, FakeNotification };
  }

  it.each([
    ['granted', 'granted', true],
    ['default', 'granted', true],
    ['default', 'denied', false],
    ['denied', 'granted', false],
  ] as const)(
    'in the browser with permission %s (request answers %s) shows: %s',
    async (permission, requested, shows) => {
      const { shown } = stubNotification(permission, requested);
      const result = await sendNotification('Hearing tomorrow', 'Sharma v State, 10:30');
      expect(result).toEqual(shows ? { ok: true } : { ok: false, error: 'Notifications not supported' });
      expect(shown).toEqual(shows ? [['Hearing tomorrow', { body: 'Sharma v State, 10:30' }]] : []);
    },
  );

  it('uses the host service, and falls back only to an already granted browser notification', async () => {
    const { invoke } = installHost();
    expect(await sendNotification('T', 'B')).toEqual({ ok: true });
    expect(invoke).toHaveBeenCalledWith('plugin:notification|notify', { options: { title: 'T', body: 'B' } });

    installHost(() => Promise.reject({ version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'no daemon' } }));
    const granted = stubNotification('granted');
    expect(await sendNotification('T', 'B')).toEqual({ ok: true });
    expect(granted.shown).toHaveLength(1);

    const undecided = stubNotification('default', 'granted');
    expect(await sendNotification('T', 'B')).toEqual({ ok: false, error: 'no daemon' });
    expect(undecided.FakeNotification.requestPermission).not.toHaveBeenCalled();
  });
});

describe('openExternalUrl', () => {
  it('opens through the host shell', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { invoke } = installHost();
    expect(await openExternalUrl('https://main.sci.gov.in')).toEqual({ ok: true });
    expect(invoke).toHaveBeenCalledWith('plugin:shell|open', { options: { url: 'https://main.sci.gov.in' } });
    expect(open).not.toHaveBeenCalled();
  });

  it('reports a failed open in the host, where an in-page window would be refused', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installHost(() => Promise.reject('shell unavailable'));
    expect(await openExternalUrl('https://indiankanoon.org')).toEqual({ ok: false, error: 'shell unavailable' });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(open).not.toHaveBeenCalled();
  });

  it('opens a new browsing context without an opener outside the host', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    expect(await openExternalUrl('https://indiankanoon.org')).toEqual({ ok: true });
    expect(open).toHaveBeenCalledWith('https://indiankanoon.org', '_blank', 'noopener,noreferrer');
  });
});
