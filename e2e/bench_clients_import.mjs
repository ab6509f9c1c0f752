// The client directory's CSV import in the real application: ours is the page's import of N rows
// (from "Perform Import" to its success toast: each client through the matter commands, the
// directory updated as each answer comes); the baselines are the same N clientCreate commands
// through the bridge alone, one after another, in the same page, and through the headless
// command runner (one process reading the commands a line at a time, each answer awaited
// before the next; its start not counted), run on the same workspace after the application has
// closed. Prints clients a second of all three and the ratios ours/baseline (time per client).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { By, e2eBinary, startApp, waitForCss } from './app_driver.mjs';
import { offlineWorkspace } from './support/bench_page.mjs';
import { makeTestHome } from './support/test_home.mjs';

const ROWS = Number(process.env.PELMIRAN_BENCH_CLIENTS ?? 200);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const home = makeTestHome({ browser: false });
const folder = path.join(home.dirs.documents, 'Pelmiran Workspace');

// Presses "Perform Import" and times until the success toast names every row.
function timeImport(rows) {
  const done = arguments[arguments.length - 1];
  const dialog = document.querySelector('.ws-clients-import');
  const button = [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Perform Import');
  if (!button) return done({ error: 'no Perform Import button' });
  const expected = `Imported ${rows} clients successfully!`;
  const channel = new MessageChannel();
  const start = performance.now();
  const deadline = start + 600000;
  channel.port1.onmessage = () => {
    const now = performance.now();
    if ([...document.querySelectorAll('.qx-toast')].some((toast) => toast.textContent.includes(expected)))
      return done({ ms: now - start });
    if (now > deadline) return done({ error: 'the import did not finish' });
    setTimeout(() => channel.port2.postMessage(null), 0);
  };
  button.click();
  channel.port2.postMessage(null);
}

// The same clients as clientCreate commands through the bridge alone, each awaited in turn.
function timeBridge(workspacePath, rows, uuid) {
  const done = arguments[arguments.length - 1];
  const bridge = window.__PELMIRAN__;
  const state = window.__PELMIRAN_E2E__.store.getState();
  (async () => {
    let revision = state.workspaceRevision;
    const start = performance.now();
    for (let i = 0; i < rows; i++) {
      const id = `client-bench-${uuid}-${i}`;
      const receipt = await bridge.invoke('execute_repository_command', {
        workspacePath,
        envelope: {
          commandId: `clientCreate-${uuid}-${i}`,
          commandVersion: 1,
          actor: { actorType: 'local-user' },
          scope: { scopeType: 'workspace', scopeId: state.workspaceId },
          entity: { entityType: 'client', entityId: id },
          expectedRevision: revision,
          payload: {
            type: 'clientCreate',
            id,
            name: `Bridge Client ${i}`,
            email: `bridge${i}@example.in`,
            phone: `98765 ${String(i).padStart(5, '0')}`,
            company: `Firm ${i}`,
            address: `City ${i}`,
          },
        },
      });
      revision = receipt.revision;
    }
    done({ ms: performance.now() - start, revision, workspaceId: state.workspaceId });
  })().catch((error) => done({ error: typeof error === 'string' ? error : (JSON.stringify(error) ?? String(error)) }));
}

// The same clients as clientCreate commands through the headless runner, each answer read before
// the next command is written.
async function timeRunner(workspacePath, rows, uuid, workspaceId, startRevision) {
  const runner = spawn(
    path.join(
      process.env.PELMIRAN_BUILD_DIR ?? path.join(import.meta.dirname, '..', 'build'),
      'bin',
      'pelmiran-invoke',
    ),
    [],
    {
      env: { ...process.env, ...home.env },
      stdio: ['pipe', 'pipe', 'inherit'],
    },
  );
  const answers = [];
  let waiting = null;
  let rest = '';
  runner.stdout.on('data', (chunk) => {
    rest += chunk;
    for (let at = rest.indexOf('\n'); at >= 0; at = rest.indexOf('\n')) {
      const line = JSON.parse(rest.slice(0, at));
      rest = rest.slice(at + 1);
      if (line.event) continue;
      answers.push(line);
      waiting?.();
    }
  });
  const call = (command, args) =>
    new Promise((resolve, reject) => {
      waiting = () => {
        waiting = null;
        const answer = answers.shift();
        if ('ok' in answer) resolve(answer.ok);
        else reject(new Error(`${command}: ${JSON.stringify(answer.error)}`));
      };
      runner.stdin.write(`${JSON.stringify({ command, args })}\n`);
    });
  try {
    await call('allow_workspace_path', { path: workspacePath });
    await call('initialize_database', { workspacePath });
    let revision = startRevision;
    const start = performance.now();
    for (let i = 0; i < rows; i++) {
      const id = `client-runner-${uuid}-${i}`;
      const receipt = await call('execute_repository_command', {
        workspacePath,
        envelope: {
          commandId: `clientCreate-runner-${uuid}-${i}`,
          commandVersion: 1,
          actor: { actorType: 'local-user' },
          scope: { scopeType: 'workspace', scopeId: workspaceId },
          entity: { entityType: 'client', entityId: id },
          expectedRevision: revision,
          payload: {
            type: 'clientCreate',
            id,
            name: `Runner Client ${i}`,
            email: `runner${i}@example.in`,
            phone: `98765 ${String(i).padStart(5, '0')}`,
            company: `Firm ${i}`,
            address: `City ${i}`,
          },
        },
      });
      revision = receipt.revision;
    }
    return performance.now() - start;
  } finally {
    runner.stdin.end();
    await new Promise((resolve) => (runner.exitCode !== null ? resolve() : runner.once('exit', resolve)));
  }
}

const csvPath = path.join(home.home, 'clients.csv');
fs.writeFileSync(
  csvPath,
  [
    'Full Name,Email,Mobile,Organization,City Address',
    ...Array.from(
      { length: ROWS },
      (_, i) => `Client ${i},client${i}@example.in,98765 ${String(i).padStart(5, '0')},Firm ${i},City ${i}`,
    ),
  ].join('\n'),
);

const app = await startApp({ binary, env: { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' } });
let ours;
let alone;
let runnerMs;
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 1200000 });
  await offlineWorkspace(driver);
  await driver.executeScript(`window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'clients' }))`);
  await waitForCss(driver, '.ws-clients');
  await driver.findElement(By.xpath("//button[normalize-space()='Import CSV']")).click();
  const importer = await waitForCss(driver, '.ws-clients-import');
  await importer.findElement(By.css('input[type="file"]')).sendKeys(csvPath);
  await driver.wait(
    async () => (await importer.getText()).includes(`(${ROWS} rows detected)`),
    30000,
    'the mapping step',
  );
  const imported = await driver.executeAsyncScript(timeImport, ROWS);
  if (imported.error) throw new Error(imported.error);
  ours = imported.ms;
  const bridged = await driver.executeAsyncScript(timeBridge, fs.realpathSync(folder), ROWS, crypto.randomUUID());
  if (bridged.error) throw new Error(`bridge alone: ${bridged.error}`);
  alone = bridged.ms;
  await app.stop();
  runnerMs = await timeRunner(
    fs.realpathSync(folder),
    ROWS,
    crypto.randomUUID(),
    bridged.workspaceId,
    bridged.revision,
  );
} finally {
  await app.stop();
  home.remove();
}

const perSecond = (ms) => ((ROWS * 1000) / ms).toFixed(1).padStart(12);
console.log(`${`client import of ${ROWS} CSV rows through the page (clients/s)`.padEnd(66)} ${perSecond(ours)}`);
console.log(`${`${ROWS} clientCreate commands through the bridge alone (clients/s)`.padEnd(66)} ${perSecond(alone)}`);
console.log(
  `${`${ROWS} clientCreate commands through the headless runner (clients/s)`.padEnd(66)} ${perSecond(runnerMs)}`,
);
console.log(
  `${'ClientImport ratio ours/bridge alone, time per client'.padEnd(66)} ${(ours / alone).toFixed(3).padStart(12)}`,
);
console.log(
  `${'ClientImport ratio ours/runner, time per client'.padEnd(66)} ${(ours / runnerMs).toFixed(3).padStart(12)}`,
);
