// Bridge round trip benchmark: a near no-op command (get_default_workspace once its folder
// exists) through window.__PELMIRAN__ against a bare script-message echo in the same page.
// Run by scripts/bench; prints both times and the ratio baseline/ours (goal >= 0.8), which it
// also writes to $PELMIRAN_BENCH_FIGURES as BridgeRoundTrip.
//
// The two are timed in alternating blocks, not one after the other: on a shared machine the
// load changes within seconds, and a run that timed all of ours and then all of the echo moved
// the ratio by a factor of two or more between runs. Each block of ours is paired with the echo
// block next to it, the pair's ratio taken, and the median of the pairs reported; the times
// printed are the medians of the blocks.
import fs from 'node:fs';

import { startApp } from './app_driver.mjs';

const ROUNDS = Number(process.env.PELMIRAN_BRIDGE_BENCH_ROUNDS ?? 4000);
const BLOCKS = 40;
const app = await startApp(process.env.PELMIRAN_APP);
try {
  const result = await app.driver.executeAsyncScript(function (rounds, blocks) {
    const done = arguments[arguments.length - 1];
    const echo = window.webkit.messageHandlers.pelmiran_echo;
    const bridge = window.__PELMIRAN__;
    const callOurs = () => bridge.invoke('get_default_workspace', {});
    const callEcho = () => echo.postMessage('{"cmd":"echo"}');
    const perBlock = Math.max(1, Math.floor(rounds / blocks));
    async function time(fn, n) {
      const start = performance.now();
      for (let i = 0; i < n; i++) await fn();
      return (performance.now() - start) / n;
    }
    const median = (values) => {
      const sorted = [...values].sort((a, b) => a - b);
      const mid = sorted.length >> 1;
      return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    };
    (async () => {
      await callOurs();
      await time(callOurs, 100);
      await time(callEcho, 100);
      const ours = [];
      const baseline = [];
      const ratios = [];
      for (let b = 0; b < blocks; b++) {
        // Which of the pair goes first alternates, so neither always follows the other.
        let o;
        let e;
        if (b % 2 === 0) {
          o = await time(callOurs, perBlock);
          e = await time(callEcho, perBlock);
        } else {
          e = await time(callEcho, perBlock);
          o = await time(callOurs, perBlock);
        }
        ours.push(o);
        baseline.push(e);
        ratios.push(e / o);
      }
      done({ ours: median(ours), baseline: median(baseline), ratio: median(ratios) });
    })().catch((e) => done({ error: String(e) }));
  }, ROUNDS, BLOCKS);
  if (result.error) throw new Error(result.error);
  const ms = (v) => v.toFixed(4).padStart(12);
  console.log(`${'bridge round trip (ms per call)'.padEnd(58)} ${ms(result.ours)}`);
  console.log(`${'bare script-message echo (ms per call)'.padEnd(58)} ${ms(result.baseline)}`);
  const ratio = result.ratio;
  console.log(`${'BridgeRoundTrip ratio (baseline/ours), goal >= 0.8'.padEnd(58)} ${ratio.toFixed(3).padStart(12)}`);
  if (process.env.PELMIRAN_BENCH_FIGURES) {
    fs.appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, `BridgeRoundTrip\t${ratio.toFixed(3)}\n`);
  }
} finally {
  await app.stop();
}
