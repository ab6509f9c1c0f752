// The web view's half of the runtime protocol benchmark: the same ~10 MiB messages as the Node
// half (web/scripts/bench-runtime-protocol.mjs), timed inside pelmiran-e2e's page through the
// test door: the page's checker against JSON.parse of the same text, and the page digest
// against JSON.stringify plus SubtleCrypto SHA-256 of the text. The page fetches each text from
// the cloud stand-in, so the timings hold no transfer. Run by scripts/bench; prints the rows
// beside the Node half's when PELMIRAN_BENCH_RUNTIME_ROWS names its rows.
import fs from 'node:fs';

import { e2eBinary, startApp, waitForCss } from './app_driver.mjs';
import { startCloudStandin } from './support/cloud_standin.mjs';
import { installPageMedian } from './support/bench_page.mjs';
import { makeTestHome } from './support/test_home.mjs';
import { benchMessages, print, printSideBySide } from '../web/scripts/bench-runtime-protocol.mjs';
import { benchDelivery } from '../web/scripts/bench-matter-intelligence.mjs';

const RUNS = Number(process.env.PELMIRAN_BENCH_RUNS ?? 7);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const messages = benchMessages().map((m) => ({ ...m, text: JSON.stringify(m.value) }));
const matterIntelligence = benchDelivery();
const standin = await startCloudStandin();
standin.route('GET', '/__bench/matter-intelligence', ({ res }) => {
  const body = JSON.stringify({
    task: matterIntelligence.task,
    trust: matterIntelligence.trust,
    text: matterIntelligence.text,
  });
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
});
standin.route('GET', '/__bench/runtime/', ({ res, url }) => {
  const message = messages.find((m) => url.pathname === `/__bench/runtime/${m.label}`);
  if (!message) return standin.json(res, 404, { error: 'no such message' });
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(message.text) });
  res.end(message.text);
});
const home = makeTestHome({ browser: false });
const app = await startApp({ binary, env: home.env });
let rows;
let matterIntelligenceRow;
try {
  const driver = app.driver;
  await driver.manage().setTimeouts({ script: 600000 });
  await waitForCss(driver, '.ws-signin__title', 30000);
  await installPageMedian(driver);
  rows = [];
  for (const { label, family, name, text } of messages) {
    const row = await driver.executeAsyncScript(
      function (origin, label, family, name, runs) {
        const done = arguments[arguments.length - 1];
        const door = window.__PELMIRAN_E2E__.runtime;
        const median = (task) => window.__benchMedian(task, runs);
        (async () => {
          const response = await fetch(`${origin}/__bench/runtime/${label}`, { credentials: 'omit' });
          const text = await response.text();
          const parsed = JSON.parse(text);
          if (!(await door.check(family, name, parsed))) throw new Error(`${label} does not pass its own check`);
          const encoder = new TextEncoder();
          const parse = await median(() => JSON.parse(text));
          const validate = await median(() => door.check(family, name, parsed));
          const baseline = await median(() => crypto.subtle.digest('SHA-256', encoder.encode(JSON.stringify(parsed))));
          const digest = await median(() => door.pageDigest(parsed));
          done({ label, bytes: encoder.encode(text).byteLength, parse, validate, baseline, digest });
        })().catch((error) => done({ error: String(error) }));
      },
      standin.origin,
      label,
      family,
      name,
      RUNS,
    );
    if (row.error) throw new Error(row.error);
    rows.push(row);
  }
  // The Matter Intelligence delivery checks against decoding and parsing the same bytes.
  matterIntelligenceRow = await driver.executeAsyncScript(
    function (origin, runs) {
      const done = arguments[arguments.length - 1];
      const door = window.__PELMIRAN_E2E__.runtime;
      const median = (task) => window.__benchMedian(task, runs);
      (async () => {
        const response = await fetch(`${origin}/__bench/matter-intelligence`, { credentials: 'omit' });
        const { task, trust, text } = await response.json();
        const bytes = new TextEncoder().encode(text);
        const check = door.matterIntelligenceDelivery(trust);
        await check(bytes, task);
        const baseline = await median(() => JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes)));
        const ours = await median(() => check(bytes, task));
        done({ bytes: bytes.byteLength, baseline, ours });
      })().catch((error) => done({ error: String(error) }));
    },
    standin.origin,
    RUNS,
  );
  if (matterIntelligenceRow.error) throw new Error(matterIntelligenceRow.error);
} finally {
  await app.stop();
  await standin.close();
  home.remove();
}
const nodeRows = process.env.PELMIRAN_BENCH_RUNTIME_ROWS;
if (nodeRows && fs.existsSync(nodeRows)) printSideBySide(JSON.parse(fs.readFileSync(nodeRows, 'utf8')), rows);
else print('web view', rows);
console.log();
console.log(`Matter Intelligence delivery checks (web view), median of ${RUNS} runs`);
console.log(
  `${'MiB'.padStart(6)} ${'decode+parse ms'.padStart(16)} ${'parseAndValidate ms'.padStart(20)} ${'ratio'.padStart(6)}`,
);
const r = matterIntelligenceRow;
console.log(
  `${(r.bytes / 1048576).toFixed(2).padStart(6)} ${r.baseline.toFixed(1).padStart(16)} ${r.ours.toFixed(1).padStart(20)} ${(r.baseline / r.ours).toFixed(3).padStart(6)}`,
);
console.log('goal: ratio >= 0.1');
