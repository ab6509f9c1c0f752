// Start-up benchmark: pelmiran-e2e from its start to an interactive workstation, with a workspace
// of 10, 1,000 and 10,000 matters opened offline the run before (the next start goes straight to
// it), the cloud stand-in answering "no update" at once. Per count, the median of the rounds of:
// start to the workstation shell with its main area (interactive), start to the matter store
// loaded with every matter, and start to the page's load event of the same run (reference).
// Goal: interactive within 2 s at every count. Run by scripts/bench (the workspace key lives in
// the keyring); writes StartInteractive<count> (seconds) to $PELMIRAN_BENCH_FIGURES.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { By, e2eBinary, startApp } from './app_driver.mjs';
import { startCloudStandin } from './support/cloud_standin.mjs';
import { makeTestHome } from './support/test_home.mjs';

const COUNTS = (process.env.PELMIRAN_START_BENCH_COUNTS ?? '10,1000,10000').split(',').map(Number);
const ROUNDS = Number(process.env.PELMIRAN_START_BENCH_ROUNDS ?? 3);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;
const env = (home) => ({ ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' });

function loaded(driver, matters) {
  return driver.executeScript(
    `const door = window.__PELMIRAN_E2E__;
     const s = door && door.store.getState();
     return !!s && s.isLoaded && s.matters.length >= arguments[0];`,
    matters,
  );
}

// Adds matters through the repository command, in the page, up to `matters` in all.
function seed(workspacePath, matters, uuid) {
  const done = arguments[arguments.length - 1];
  const bridge = window.__PELMIRAN__;
  const state = window.__PELMIRAN_E2E__.store.getState();
  (async () => {
    let revision = state.workspaceRevision;
    for (let i = state.matters.length; i < matters; i++) {
      const id = `matter-start-${String(i).padStart(5, '0')}`;
      const receipt = await bridge.invoke('execute_repository_command', {
        workspacePath,
        envelope: {
          commandId: `matterCreate-${uuid}-${i}`,
          commandVersion: 1,
          actor: { actorType: 'local-user' },
          scope: { scopeType: 'workspace', scopeId: state.workspaceId },
          entity: { entityType: 'matter', entityId: id },
          expectedRevision: revision,
          payload: {
            type: 'matterCreate',
            id,
            name: `Matter ${i} v. State`,
            client_id: null,
            client_name: '',
            court: 'High Court',
            case_number: `WP/${i}/2026`,
            category: 'Civil',
            status: 'Active',
            outcome: 'None',
            opposing_counsel: '',
            judge_notes: '',
            documents: [],
          },
        },
      });
      revision = receipt.revision;
    }
    done({});
  })().catch((error) => done({ error: typeof error === 'string' ? error : (JSON.stringify(error) ?? String(error)) }));
}

// The first start: sign-in, the offline choice, the default workspace; then its matters.
async function prepare(home, matters) {
  const app = await startApp({ binary, env: env(home) });
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 1200000 });
    await driver.wait(async () => (await driver.findElements(By.css('.ws-signin__title'))).length > 0, 60000);
    await driver.findElement(By.xpath("//button[text()='Open local workspace offline']")).click();
    await driver.wait(() => loaded(driver, 1), 60000);
    const folder = fs.realpathSync(path.join(home.dirs.documents, 'Pelmiran Workspace'));
    const seeded = await driver.executeAsyncScript(seed, folder, matters, crypto.randomUUID());
    if (seeded.error) throw new Error(`seeding: ${seeded.error}`);
  } finally {
    await app.stop();
  }
}

// When a process started (ms since the epoch, to the kernel's clock tick), from /proc.
const bootMs = Date.now() - Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
const tickMs = 10;
function processStart(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return bootMs + Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) * tickMs;
}

// The application's host process and its web process, started by this run (the host is the
// web process's parent: under WebDriver the binary may be started through a launcher).
function startedProcesses(since) {
  const found = { host: 0, web: 0 };
  for (const name of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const at = processStart(name);
      if (at + tickMs < since) continue;
      if (!fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (!fs.readFileSync(`/proc/${parent}/cmdline`, 'utf8').startsWith(fs.realpathSync(binary))) continue;
      if (!found.web || at < found.web) {
        found.web = at;
        found.host = processStart(parent);
      }
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

async function timeStart(home, matters) {
  const started = Date.now();
  const app = await startApp({ binary, env: env(home) });
  try {
    const { driver } = app;
    let shell = 0;
    let store = 0;
    while (!store) {
      const now = Date.now();
      if (!shell && (await driver.findElements(By.css('.ws-shell #workstation-main'))).length > 0) shell = now;
      if (shell && (await loaded(driver, matters))) store = Date.now();
      if (now - started > 120000) throw new Error(`no workstation with ${matters} matters after 120 s`);
      if (!store) await new Promise((r) => setTimeout(r, 10));
    }
    const page = await driver.executeScript(
      `const n = performance.getEntriesByType("navigation")[0];
       return { origin: performance.timeOrigin, response: n.responseEnd,
                domContentLoaded: n.domContentLoadedEventEnd, load: n.loadEventEnd };`,
    );
    const processes = startedProcesses(started);
    // The parts of the start, each from the run's start: the host process, its web process,
    // the page's navigation, its document received, its DOMContentLoaded and its load event.
    return {
      shell: shell - started,
      store: store - started,
      load: page.origin + page.load - started,
      host: processes.host ? processes.host - started : NaN,
      web: processes.web ? processes.web - started : NaN,
      navigation: page.origin - started,
      document: page.origin + page.response - started,
      domContentLoaded: page.origin + page.domContentLoaded - started,
    };
  } finally {
    await app.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (v) => v.toFixed(1).padStart(12);
const standin = await startCloudStandin();
const figures = [];
try {
  for (const matters of COUNTS) {
    const home = makeTestHome({ browser: false });
    try {
      await prepare(home, matters);
      const rounds = [];
      for (let round = 0; round < ROUNDS; round++) {
        standin.reset();
        rounds.push(await timeStart(home, matters));
      }
      const shell = median(rounds.map((r) => r.shell));
      const each = (key) => rounds.map((r) => r[key].toFixed(0)).join(', ');
      console.log(`${`rounds, ${matters} matters: interactive (ms)`.padEnd(50)} ${each('shell')}`);
      console.log(`${`rounds, ${matters} matters: store loaded (ms)`.padEnd(50)} ${each('store')}`);
      console.log(`${`start to an interactive workstation, ${matters} matters (ms)`.padEnd(66)} ${ms(shell)}`);
      console.log(
        `${`start to the matter store loaded, ${matters} matters (ms)`.padEnd(66)} ${ms(median(rounds.map((r) => r.store)))}`,
      );
      console.log(
        `${`start to the page load event, ${matters} matters (ms)`.padEnd(66)} ${ms(median(rounds.map((r) => r.load)))}`,
      );
      for (const [key, what] of [
        ['host', 'the host process started'],
        ['web', 'the web process started'],
        ['navigation', 'the page navigation started'],
        ['document', 'the page document received'],
        ['domContentLoaded', 'the page DOMContentLoaded'],
      ])
        console.log(`${`  start to ${what} (ms)`.padEnd(66)} ${ms(median(rounds.map((r) => r[key])))}`);
      figures.push(`StartInteractive${matters}\t${(shell / 1000).toFixed(3)}\n`);
    } finally {
      home.remove();
    }
  }
} finally {
  await standin.close();
}
if (process.env.PELMIRAN_BENCH_FIGURES) fs.appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, figures.join(''));
