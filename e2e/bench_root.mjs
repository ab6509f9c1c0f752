// Start-up benchmark of the application root: pelmiran-e2e from its start to the sign-in
// screen, with the cloud stand-in answering "no update" at once, beside the same executable's
// start to its page's load event, in one run: ours / baseline, goal <= 1.5 (the update check
// runs behind the screens and holds none of them up). Run by scripts/bench; writes RootStart.
import fs from 'node:fs';

import { By, e2eBinary, startApp } from './app_driver.mjs';
import { startCloudStandin } from './support/cloud_standin.mjs';
import { makeTestHome } from './support/test_home.mjs';

const ROUNDS = Number(process.env.PELMIRAN_ROOT_BENCH_ROUNDS ?? 5);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const standin = await startCloudStandin();
const ours = [];
const baseline = [];
try {
  for (let round = 0; round < ROUNDS; round += 1) {
    standin.reset();
    const home = makeTestHome({ browser: false });
    const started = Date.now();
    const app = await startApp({ binary, env: home.env });
    try {
      const driver = app.driver;
      while ((await driver.findElements(By.css('.ws-signin__title'))).length === 0) {
        await new Promise((r) => setTimeout(r, 10));
      }
      const signIn = Date.now();
      const loadEvent = await driver.executeScript(
        'const n = performance.getEntriesByType("navigation")[0]; return performance.timeOrigin + n.loadEventEnd;',
      );
      ours.push(signIn - started);
      baseline.push(loadEvent - started);
    } finally {
      await app.stop();
      home.remove();
    }
  }
} finally {
  await standin.close();
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const o = median(ours);
const b = median(baseline);
const ms = (v) => v.toFixed(1).padStart(12);
console.log(`${'start to the sign-in screen (ms, median)'.padEnd(58)} ${ms(o)}`);
console.log(`${'start to the page load event (ms, median)'.padEnd(58)} ${ms(b)}`);
console.log(`${'RootStart ratio (ours / baseline), goal <= 1.5'.padEnd(58)} ${(o / b).toFixed(3).padStart(12)}`);
if (process.env.PELMIRAN_BENCH_FIGURES) {
  fs.appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, `RootStart\t${(o / b).toFixed(3)}\n`);
}
