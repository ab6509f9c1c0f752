// The web view's half of the runtime protocol benchmark: the same ~10 MiB messages as the Node
// half (web/scripts/bench-runtime-protocol.mjs), timed inside pelmiran-e2e's page through the
// test door: the page's checker against JSON.parse of the same text, and the page digest
// against JSON.stringify plus SubtleCrypto SHA-256 of the text. The page fetches each text from
// the cloud stand-in, so the timings hold no transfer. Run by scripts/bench; prints the rows
// beside the Node half's when PELMIRAN_BENCH_RUNTIME_ROWS names its rows.
import fs from 'node:fs';

import { e2eBinary, startApp, waitForCss } from './app_driver.mjs';
import { startCloudStandin } from './support/cloud_standin.mjs';
import { makeTestHome } from './support/test_home.mjs';
import { benchMessages, print, printSideBySide } from '../web/scripts/bench-runtime-protocol.mjs';

const RUNS = Number(process.env.PELMIRAN_BENCH_RUNS ?? 7);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const messages = benchMessages().map((m) => ({ ...m, text: JSON.stringify(m.value) }));
const standin = await startCloudStandin();
standin.route('GET', '/__bench/runtime/', ({ res, url }) => {
  const message = messages.find((m) => url.pathname === `/__bench/runtime/${m.label}`);
  if (!message) return standin.json(res, 404, { error: 'no such message' });
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(message.text) });
  res.end(message.text);
});
const home = makeTestHome({ browser: false });
const app = await startApp({ binary, env: home.env });
let rows;
try {
  const driver = app.driver;
  await driver.manage().setTimeouts({ script: 600000 });
  await waitForCss(driver, '.ws-signin__title', 30000);
  rows = [];
  for (const { label, family, name, text } of messages) {
    const row = await driver.executeAsyncScript(
      function (origin, label, family, name, runs) {
        const done = arguments[arguments.length - 1];
        const door = window.__PELMIRAN_E2E__.runtime;
        async function median(task) {
          for (let i = 0; i < 2; i++) await task();
          const times = [];
          for (let i = 0; i < runs; i++) {
            const start = performance.now();
            await task();
            times.push(performance.now() - start);
          }
          times.sort((a, b) => a - b);
          return times[Math.floor(times.length / 2)];
        }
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
} finally {
  await app.stop();
  await standin.close();
  home.remove();
}
const nodeRows = process.env.PELMIRAN_BENCH_RUNTIME_ROWS;
if (nodeRows && fs.existsSync(nodeRows)) printSideBySide(JSON.parse(fs.readFileSync(nodeRows, 'utf8')), rows);
else print('web view', rows);
