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
    const loadEvent = await driver.executeScript(
      'const n = performance.getEntriesByType("navigation")[0]; return performance.timeOrigin + n.loadEventEnd;',
    );
    return { shell: shell - started, store: store - started, load: loadEvent - started };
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
      console.log(`${`start to an interactive workstation, ${matters} matters (ms)`.padEnd(66)} ${ms(shell)}`);
      console.log(
        `${`start to the matter store loaded, ${matters} matters (ms)`.padEnd(66)} ${ms(median(rounds.map((r) => r.store)))}`,
      );
      console.log(
        `${`start to the page load event, ${matters} matters (ms)`.padEnd(66)} ${ms(median(rounds.map((r) => r.load)))}`,
      );
      figures.push(`StartInteractive${matters}\t${(shell / 1000).toFixed(3)}\n`);
    } finally {
      home.remove();
    }
  }
} finally {
  await standin.close();
}
if (process.env.PELMIRAN_BENCH_FIGURES) fs.appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, figures.join(''));
