// A throwaway home folder for one application start (or a few that share their state): the
// XDG folders the application writes under, and the tests' system browser, a default http(s)
// handler (a desktop entry named in mimeapps.list) that records each address it is asked to
// open and opens it at the cloud stand-in, as a browser would load it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const browserScript = path.join(path.dirname(fileURLToPath(import.meta.url)), 'test_browser.mjs');
const ENTRY = 'pelmiran-test-browser.desktop';

export function makeTestHome({ browser = true } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-home-'));
  const dirs = {
    data: path.join(home, '.local', 'share'),
    config: path.join(home, '.config'),
    cache: path.join(home, '.cache'),
    state: path.join(home, '.local', 'state'),
    documents: path.join(home, 'Documents'),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
  fs.mkdirSync(path.join(dirs.data, 'applications'), { recursive: true });
  fs.writeFileSync(
    path.join(dirs.data, 'applications', ENTRY),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Pelmiran test browser',
      `Exec=${process.execPath} ${browserScript} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  const visitsFile = path.join(home, 'browser-visits.log');
  const testHome = {
    home,
    dirs,
    env: {
      HOME: home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_STATE_HOME: dirs.state,
    },
    /** Makes the test browser the default for web addresses, or leaves none. */
    setBrowser(enabled) {
      const list = path.join(dirs.config, 'mimeapps.list');
      if (!enabled) {
        // No handler at all: the test browser and every web handler of the system (found in
        // the system's MIME cache, which desktop-file-utils writes) are taken off the list.
        const handlers = new Set([ENTRY]);
        try {
          const cache = fs.readFileSync('/usr/share/applications/mimeinfo.cache', 'utf8');
          for (const line of cache.split('\n')) {
            const match = /^x-scheme-handler\/https?=(.*)$/.exec(line);
            if (match) for (const name of match[1].split(';').filter(Boolean)) handlers.add(name);
          }
        } catch {
          // No MIME cache: nothing of the system's to take off.
        }
        const names = [...handlers].join(';');
        fs.writeFileSync(
          list,
          `[Removed Associations]\nx-scheme-handler/http=${names};\nx-scheme-handler/https=${names};\n`,
        );
        return;
      }
      fs.writeFileSync(
        list,
        `[Default Applications]\nx-scheme-handler/http=${ENTRY}\nx-scheme-handler/https=${ENTRY}\n`,
      );
    },
    /** The addresses the test browser was asked to open, oldest first. */
    visits() {
      try {
        return fs.readFileSync(visitsFile, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    remove() {
      try {
        fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {
        // a web process still writing its caches; the system's temporary folder takes it later
      }
    },
  };
  testHome.setBrowser(browser);
  return testHome;
}
