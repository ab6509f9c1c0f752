// Starts WebKitWebDriver and a WebDriver session on the real application.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'web', 'package.json'));
const { Builder, By, until } = require('selenium-webdriver');

export { By, until };

/**
 * Settles as `promise` does, or fails after `ms` with a message naming `what` it waited for. A
 * wait with no bound hangs the whole run when the far side dies without an answer.
 */
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The process groups of every WebKitWebDriver started here and not yet stopped. The group holds
// the application and the web view's helper processes: when a page crash ends the WebDriver
// session, the application outlives WebKitWebDriver, and its network process keeps the test
// runner's output stream open, so the runner waits for ever. Whatever a test leaves running is
// killed when this process ends.
const running = new Set();
process.on('exit', () => {
  for (const group of running) killGroup(group, 'SIGKILL');
});

// The applications started and not yet stopped.
const live = new Set();

/** Stops every application started here that was not stopped yet. */
export async function stopAllApps() {
  await Promise.all([...live].map((app) => app.stop()));
}

// Under the test runner, a test stopped at its time limit never reaches its own `finally`: the
// file's last after-hook stops what it left running (registered here, at the top level, so it
// belongs to the file and not to a test or hook).
if (process.env.NODE_TEST_CONTEXT) after(stopAllApps);

function groupAlive(group) {
  try {
    process.kill(-group, 0);
    return true;
  } catch {
    return false;
  }
}

function killGroup(group, signal) {
  try {
    process.kill(-group, signal);
  } catch {
    // gone already
  }
}

// WebKitWebDriver answers within its own timeouts; these bounds are for when it, or the
// application behind it, is gone or hung. Scripts wait up to the session's script timeout and
// navigation (a click may navigate) up to its page-load timeout.
const GRACE_MS = 30000;
const COMMAND_MS = 60000;
function commandLimit(name, timeouts) {
  if (name === 'executeScript' || name === 'executeAsyncScript') return timeouts.script + GRACE_MS;
  if (['get', 'refresh', 'goBack', 'goForward', 'clickElement'].includes(name)) return timeouts.pageLoad + GRACE_MS;
  if (name.startsWith('find')) return timeouts.implicit + COMMAND_MS;
  return COMMAND_MS;
}

function boundCommands(driver) {
  // The WebDriver defaults, until the test sets its own.
  const timeouts = { script: 30000, pageLoad: 300000, implicit: 0 };
  const execute = driver.execute.bind(driver);
  driver.execute = (command) => {
    const name = command.getName();
    if (name === 'setTimeout') {
      for (const key of Object.keys(timeouts)) {
        const value = command.getParameter(key);
        if (typeof value === 'number') timeouts[key] = value;
      }
    }
    const once = () => within(execute(command), commandLimit(name, timeouts), `WebDriver's answer to ${name}`);
    if (!LOOKUPS.has(name)) return once();
    return lookAgainIfStale(once);
  };
  return driver;
}

// A lookup can find an element that the page removes before WebKitWebDriver hands it over, and
// then fails as stale although nothing the test holds went stale: it is simply asked again.
const LOOKUPS = new Set(['findElement', 'findElements']);
async function lookAgainIfStale(lookup, attempts = 3) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await lookup();
    } catch (error) {
      if (error?.name !== 'StaleElementReferenceError' || attempt >= attempts) throw error;
    }
  }
}
export const appBinary = path.join(root, 'build', 'bin', 'pelmiran');
/** The same objects with the end-to-end settings: every cloud origin is the stand-in. */
export const e2eBinary = path.join(root, 'build', 'bin', 'pelmiran-e2e');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, deadlineMs, exited) {
  const end = Date.now() + deadlineMs;
  while (Date.now() < end) {
    if (exited()) throw new Error(`WebKitWebDriver ended (${exited()}) before it listened on port ${port}`);
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port}`);
}

/**
 * Starts the application under WebDriver: `binary` (default build/bin/pelmiran), extra `args`
 * after --automation, and `env` added to this process's environment (a test HOME, say). A
 * plain string is taken as the binary.
 */
export async function startApp(options = {}) {
  const {
    binary = appBinary,
    args = [],
    env = {},
  } = typeof options === 'string' || options === undefined ? { binary: options ?? appBinary } : options;
  const port = await freePort();
  // Its own process group, so that stopping it stops the application and the web view's helper
  // processes too, whatever became of the session. Their output comes through a pipe that does
  // not keep this process alive, not this process's own stderr.
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, ...env },
    detached: true,
  });
  running.add(driverProcess.pid);
  driverProcess.stderr.pipe(process.stderr, { end: false });
  driverProcess.stderr.unref();
  driverProcess.unref();
  let ended = null;
  const exit = new Promise((resolve) => {
    driverProcess.once('exit', (code, signal) => {
      ended = signal ?? `code ${code}`;
      resolve();
    });
    driverProcess.once('error', (error) => {
      ended = String(error.message);
      resolve();
    });
  });
  let stopping;
  // `closing`: the session ended well, so the application is closing by itself.
  const stopProcesses = async (closing) => {
    if (!ended) {
      driverProcess.kill();
      await within(exit, 5000, 'WebKitWebDriver to end').catch(() => undefined);
    }
    // An application whose session ended is closing and takes a moment or two; it is left to
    // finish (this process kills what is left when it ends). One whose session a crashed page
    // took with it would run on, and so would its network process: it gets those moments, then
    // is killed.
    if (closing) {
      // Forgotten once it is gone, so that its number, free again, is never signalled.
      const watch = setInterval(() => {
        if (groupAlive(driverProcess.pid)) return;
        running.delete(driverProcess.pid);
        clearInterval(watch);
      }, 250);
      watch.unref();
      return;
    }
    const end = Date.now() + 5000;
    while (groupAlive(driverProcess.pid) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    killGroup(driverProcess.pid, 'SIGKILL');
    running.delete(driverProcess.pid);
  };
  let driver;
  try {
    await waitForPort(port, 10000, () => ended);
    driver = await within(
      new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: 'Pelmiran',
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        })
        .build(),
      60000,
      `a WebDriver session on ${path.basename(binary)} (the application did not start or did not connect)`,
    );
    boundCommands(driver);
    await driver.manage().setTimeouts({ script: 15000 });
  } catch (error) {
    await stopProcesses(false);
    throw error;
  }
  const app = {
    driver,
    /** The web driver's process; the application is its child. */
    pid: driverProcess.pid,
    /** Ends the session, then the web driver, the application and its helpers; safe to call twice. */
    stop() {
      stopping ??= (async () => {
        let closing = false;
        try {
          await within(driver.quit(), 20000, 'WebKitWebDriver to end the session');
          closing = true;
        } catch {
          // the application may have ended already (a restart after an update, a crashed page)
        } finally {
          await stopProcesses(closing);
          live.delete(app);
        }
      })();
      return stopping;
    },
  };
  live.add(app);
  return app;
}

// Calls window.__PELMIRAN__.invoke in the page and answers {ok} or {error}.
export async function invoke(driver, command, args) {
  return driver.executeAsyncScript(
    function (cmd, callArgs) {
      const done = arguments[arguments.length - 1];
      window.__PELMIRAN__.invoke(cmd, callArgs).then(
        (ok) => done({ ok }),
        (error) => done({ error }),
      );
    },
    command,
    args,
  );
}

// Test tooling of automation mode: window and tray actions as a person would take them.
export async function testHook(driver, request) {
  const answer = await driver.executeAsyncScript(function (req) {
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.pelmiran_test.postMessage(JSON.stringify(req)).then(done);
  }, request);
  return JSON.parse(answer);
}

/** Saves page `page` of a written PDF, as pdftoppm renders it, into build/e2e-screenshots/<name>.png for review. */
export function savePdfPage(pdfPath, name, page = 1) {
  const folder = path.join(root, 'build', 'e2e-screenshots');
  fs.mkdirSync(folder, { recursive: true });
  execFileSync('pdftoppm', [
    '-r',
    '80',
    '-png',
    '-f',
    String(page),
    '-l',
    String(page),
    '-singlefile',
    pdfPath,
    path.join(folder, name),
  ]);
}

/** Saves a screenshot of the window into build/e2e-screenshots/<name>.png for review. */
export async function saveScreenshot(driver, name) {
  const folder = path.join(root, 'build', 'e2e-screenshots');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

/**
 * Sets a field's value (input, text area or select) as the user's typing or choice would: through
 * the element's own value setter and the event the page listens for, in one step. The driver's
 * clear() empties a field behind the page's back instead: the page's state keeps the old text,
 * and a render before the next keys puts it back.
 */
export function setValue(driver, element, value) {
  return driver.executeScript(
    `const element = arguments[0];
    const proto = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(element, arguments[1]);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`,
    element,
    value,
  );
}

/** Waits until `css` matches a displayed element and answers it. */
export async function waitForCss(driver, css, timeoutMs = 15000) {
  // The page re-renders as it goes: an element found a moment ago may be gone, so look again.
  let found;
  await driver.wait(
    async () => {
      for (const element of await driver.findElements(By.css(css))) {
        try {
          if (await element.isDisplayed()) {
            found = element;
            return true;
          }
        } catch {
          // replaced while we looked
        }
      }
      return false;
    },
    timeoutMs,
    `waiting for ${css}`,
  );
  return found;
}

/** Reads the end-to-end page build's test door (pelmiran-e2e only). */
export async function testDoor(driver, name) {
  return driver.executeScript(
    'return window.__PELMIRAN_E2E__ ? window.__PELMIRAN_E2E__.read(arguments[0]) : undefined',
    name,
  );
}
