// Opening a workspace through the matter store: 1,000 matters, the active one holding 5,000
// chronology entries. Ours is the store's opening as the page runs it (from the moment the
// store starts opening the folder to `isLoaded` with the active matter's timeline slice in
// place); the baseline is the same commands and queries through the bridge alone, in the same
// order and with the same overlap, in the same page. Run by scripts/bench after the other
// application benchmarks; prints both times and the ratio ours/baseline (goal <= 1.3).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { By, e2eBinary, startApp, testHook } from './app_driver.mjs';
import { makeTestHome } from './support/test_home.mjs';

const MATTERS = Number(process.env.PELMIRAN_BENCH_MATTERS ?? 1000);
const ENTRIES = Number(process.env.PELMIRAN_BENCH_ENTRIES ?? 5000);
const ROUNDS = Number(process.env.PELMIRAN_BENCH_ROUNDS ?? 3);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const home = makeTestHome({ browser: false });
const big = path.join(home.dirs.documents, 'Pelmiran Workspace');
const small = path.join(home.dirs.documents, 'Empty Workspace');
fs.mkdirSync(small, { recursive: true });

async function reachShell(driver) {
  await driver.wait(
    async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell, .ws-locked'))).length > 0,
    30000,
  );
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await driver.wait(async () => (await driver.findElements(By.css('.ws-shell'))).length > 0, 30000);
}

/** Waits until the store has opened `folder` with its active matter's timeline in place. */
function waitOpened(driver, folder, activeId, entries) {
  return driver.wait(
    async () =>
      driver.executeScript(
        `const s = window.__PELMIRAN_E2E__.store.getState();
         const w = window.__PELMIRAN_E2E__.workspace();
         return !!s && s.isLoaded && w.workspacePath === arguments[0] && s.activeMatterId === arguments[1] &&
           s.chronology.length === arguments[2];`,
        folder,
        activeId,
        entries,
      ),
    600000,
    `the store opened ${folder}`,
  );
}

// Writes the matters and the chronology through the repository command, in the page.
function seed(workspacePath, matters, entries, uuid) {
  const done = arguments[arguments.length - 1];
  const bridge = window.__PELMIRAN__;
  const state = window.__PELMIRAN_E2E__.store.getState();
  // The bridge answers the receipt itself and rejects with the command's error.
  const command = (envelope) => bridge.invoke('execute_repository_command', { workspacePath, envelope });
  const revisionOf = (receipt) => receipt.revision;
  (async () => {
    let workspaceRevision = state.workspaceRevision;
    for (let i = 1; i < matters; i++) {
      const id = `matter-bench-${String(i).padStart(4, '0')}`;
      const receipt = await command({
        commandId: `matterCreate-${uuid}-${i}`,
        commandVersion: 1,
        actor: { actorType: 'local-user' },
        scope: { scopeType: 'workspace', scopeId: state.workspaceId },
        entity: { entityType: 'matter', entityId: id },
        expectedRevision: workspaceRevision,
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
      });
      workspaceRevision = revisionOf(receipt);
    }
    // The store makes the first listed matter active on a fresh opening: the entries go there.
    const list = await bridge.invoke('execute_repository_query', {
      workspacePath,
      envelope: { version: 1, query: { type: 'matterList' } },
    });
    const active = list.items[0];
    let matterRevision = active.revision;
    for (let i = 0; i < entries; i++) {
      const id = `chrono-bench-${i}`;
      const day = String((i % 28) + 1).padStart(2, '0');
      const receipt = await command({
        commandId: `chronologyAdd-${uuid}-${i}`,
        commandVersion: 1,
        actor: { actorType: 'local-user' },
        scope: { scopeType: 'matter', scopeId: active.id },
        entity: { entityType: 'chronology', entityId: id },
        expectedRevision: matterRevision,
        payload: {
          type: 'chronologyAdd',
          matter_id: active.id,
          id,
          document_id: null,
          date: `2025-03-${day}`,
          event: `Hearing ${i}: the petitioner's counsel sought time to file a rejoinder`,
          source_reference: `Order sheet ${i}`,
        },
      });
      matterRevision = revisionOf(receipt);
    }
    done({ activeId: active.id });
  })().catch((error) => done({ error: typeof error === 'string' ? error : (JSON.stringify(error) ?? String(error)) }));
}

// Chooses `folder` through the overview's button and times the store's opening of it: from the
// first moment the store reports it is not loaded to loaded with the timeline slice applied.
function timeOpening(activeId, entries) {
  const done = arguments[arguments.length - 1];
  const door = window.__PELMIRAN_E2E__;
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open Case Folder');
  if (!button) return done({ error: 'no Open Case Folder button' });
  let start = null;
  const channel = new MessageChannel();
  const deadline = performance.now() + 600000;
  channel.port1.onmessage = () => {
    const s = door.store.getState();
    const now = performance.now();
    if (start === null && s && !s.isLoaded) start = now;
    if (start !== null && s && s.isLoaded && s.activeMatterId === activeId && s.chronology.length === entries) {
      return done({ ms: now - start });
    }
    if (now > deadline) {
      const seen = s && {
        isLoaded: s.isLoaded,
        activeMatterId: s.activeMatterId,
        chronology: s.chronology.length,
        started: start !== null,
      };
      return done({ error: `the opening did not finish: ${JSON.stringify(seen)}` });
    }
    channel.port2.postMessage(null);
  };
  button.click();
  channel.port2.postMessage(null);
}

// The same road through the bridge alone: the database opening, the identity and the matter
// list in turn, then clients beside settings, then the three timeline lists together.
function timeBridge(workspacePath, activeId, entries) {
  const done = arguments[arguments.length - 1];
  const bridge = window.__PELMIRAN__;
  const query = (q) => bridge.invoke('execute_repository_query', { workspacePath, envelope: { version: 1, query: q } });
  (async () => {
    const start = performance.now();
    await bridge.invoke('initialize_database', { workspacePath });
    await query({ type: 'workspaceIdentity' });
    const list = await query({ type: 'matterList' });
    await Promise.all([query({ type: 'clientList' }), query({ type: 'settingList' })]);
    const [chronology] = await Promise.all(
      ['chronologyList', 'citationList', 'deadlineList'].map((type) => query({ type, matterId: activeId })),
    );
    const ms = performance.now() - start;
    if ((list.items ?? []).length < 1 || (chronology.items ?? []).length !== entries) throw new Error('short answers');
    done({ ms, matters: list.items.length });
  })().catch((error) => done({ error: typeof error === 'string' ? error : (JSON.stringify(error) ?? String(error)) }));
}

async function open(driver, folder, activeId, entries) {
  await testHook(driver, { action: 'dialog-answer', answer: folder });
  const result = await driver.executeAsyncScript(timeOpening, activeId, entries);
  if (result.error) throw new Error(result.error);
  await waitOpened(driver, fs.realpathSync(folder), activeId, entries);
  return result.ms;
}

const app = await startApp({ binary, env: { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' } });
const ours = [];
const bridgeAlone = [];
let matters = 0;
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 1200000 });
  await reachShell(driver);
  const bigPath = fs.realpathSync(big);
  await waitOpened(driver, bigPath, 'matter-default', 0);
  const seeded = await driver.executeAsyncScript(seed, bigPath, MATTERS, ENTRIES, crypto.randomUUID());
  if (seeded.error) throw new Error(`seeding: ${seeded.error}`);
  for (let round = 0; round < ROUNDS; round++) {
    await driver.wait(
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Open Case Folder']"))).length > 0,
      30000,
    );
    await open(driver, small, 'matter-default', 0);
    await driver.wait(
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Open Case Folder']"))).length > 0,
      30000,
    );
    ours.push(await open(driver, big, seeded.activeId, ENTRIES));
    const alone = await driver.executeAsyncScript(timeBridge, bigPath, seeded.activeId, ENTRIES);
    if (alone.error) throw new Error(`bridge alone: ${alone.error}`);
    bridgeAlone.push(alone.ms);
    matters = alone.matters;
  }
} finally {
  await app.stop();
  home.remove();
}

const best = (values) => Math.min(...values);
const ms = (v) => v.toFixed(1).padStart(12);
console.log(`${`store opening, ${matters} matters, ${ENTRIES} chronology entries (ms)`.padEnd(66)} ${ms(best(ours))}`);
console.log(`${'the same queries through the bridge alone (ms)'.padEnd(66)} ${ms(best(bridgeAlone))}`);
console.log(
  `${'MatterStoreOpening ratio ours/bridge alone (goal <= 1.3)'.padEnd(66)} ${(best(ours) / best(bridgeAlone)).toFixed(3).padStart(12)}`,
);
