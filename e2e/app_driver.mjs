// Starts WebKitWebDriver and a WebDriver session on the real application.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(root, 'web', 'package.json'));
const { Builder, By, until } = require('selenium-webdriver');

export { By, until };
export const appBinary = path.join(root, 'build', 'bin', 'pelmiran');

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

export async function startApp(binary = appBinary) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  await waitForPort(port, 10000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'Pelmiran',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    })
    .build();
  await driver.manage().setTimeouts({ script: 15000 });
  return {
    driver,
    async stop() {
      try {
        await driver.quit();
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
