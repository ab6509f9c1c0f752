// Starts WebKitWebDriver and a WebDriver session on the real application.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'web', 'package.json'));
const { Builder, By, until } = require('selenium-webdriver');

export { By, until };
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

async function waitForPort(port, deadlineMs) {
  const end = Date.now() + deadlineMs;
  while (Date.now() < end) {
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
  const { binary = appBinary, args = [], env = {} } =
    typeof options === 'string' || options === undefined ? { binary: options ?? appBinary } : options;
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, ...env },
  });
  await waitForPort(port, 10000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'Pelmiran',
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
    })
    .build();
  await driver.manage().setTimeouts({ script: 15000 });
  return {
    driver,
    /** The web driver's process; the application is its child. */
    pid: driverProcess.pid,
    async stop() {
      try {
        await driver.quit();
      } catch {
        // the application may have ended already (a restart after an update)
      } finally {
        driverProcess.kill();
      }
    },
  };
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

/** Saves a screenshot of the window into build/e2e-screenshots/<name>.png for review. */
export async function saveScreenshot(driver, name) {
  const folder = path.join(root, 'build', 'e2e-screenshots');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

/** Waits until `css` matches a displayed element and answers it. */
export async function waitForCss(driver, css, timeoutMs = 15000) {
  // The page re-renders as it goes: an element found a moment ago may be gone, so look again.
  let found;
  await driver.wait(async () => {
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
  }, timeoutMs, `waiting for ${css}`);
  return found;
}

/** Reads the end-to-end page build's test door (pelmiran-e2e only). */
export async function testDoor(driver, name) {
  return driver.executeScript('return window.__PELMIRAN_E2E__ ? window.__PELMIRAN_E2E__.read(arguments[0]) : undefined', name);
}
