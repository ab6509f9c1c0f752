// Bridge round trip benchmark: a near no-op command (get_default_workspace once its folder
// exists) through window.__PELMIRAN__ against a bare script-message echo in the same page.
// Run by scripts/bench; prints both times and the ratio baseline/ours (goal >= 0.8), which it
// also writes to $PELMIRAN_BENCH_FIGURES as BridgeRoundTrip.
//
// The two are timed in alternating blocks, not one after the other: on a shared machine the
// load changes within seconds, and a run that timed all of ours and then all of the echo moved
// the ratio by a factor of two or more between runs. Each block of ours is paired with the echo
// block next to it, the pair's ratio taken, and the median of the pairs reported; the times
// printed are the medians of the blocks. A third channel echoes through a thread of the blocking
// pool and back to the main loop, as a command's answer travels: the share of the round trip
// that the two thread hand-offs take, which no command run off the main loop can avoid.
import fs from 'node:fs';

import { startApp } from './app_driver.mjs';

const ROUNDS = Number(process.env.PELMIRAN_BRIDGE_BENCH_ROUNDS ?? 4000);
const BLOCKS = 40;
const app = await startApp(process.env.PELMIRAN_APP);
try {
  const result = await app.driver.executeAsyncScript(
    function (rounds, blocks) {
      const done = arguments[arguments.length - 1];
      const handlers = window.webkit.messageHandlers;
      const bridge = window.__PELMIRAN__;
      // 0: ours, 1: the bare echo (the baseline), 2: the echo through the command threads.
      const calls = [
        () => bridge.invoke('get_default_workspace', {}),
        () => handlers.pelmiran_echo.postMessage('{"cmd":"echo"}'),
        () => handlers.pelmiran_echo_threads.postMessage('{"cmd":"echo"}'),
      ];
      const orders = [
        [0, 1, 2],
        [2, 1, 0],
        [1, 0, 2],
        [2, 0, 1],
        [0, 2, 1],
        [1, 2, 0],
      ];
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
        await calls[0]();
        for (const call of calls) await time(call, 100);
        const times = [[], [], []];
        const ratios = [];
        const threadRatios = [];
        for (let b = 0; b < blocks; b++) {
          // The order within a block turns, so none of the three always follows another.
          const block = [];
          for (const which of orders[b % orders.length]) block[which] = await time(calls[which], perBlock);
          block.forEach((t, which) => times[which].push(t));
          ratios.push(block[1] / block[0]);
          threadRatios.push(block[1] / block[2]);
        }
        done({
          ours: median(times[0]),
          baseline: median(times[1]),
          threads: median(times[2]),
          ratio: median(ratios),
          threadRatio: median(threadRatios),
        });
      })().catch((e) => done({ error: String(e) }));
    },
    ROUNDS,
    BLOCKS,
  );
  if (result.error) throw new Error(result.error);
  const ms = (v) => v.toFixed(4).padStart(12);
  console.log(`${'bridge round trip (ms per call)'.padEnd(58)} ${ms(result.ours)}`);
  console.log(`${'bare script-message echo (ms per call)'.padEnd(58)} ${ms(result.baseline)}`);
  console.log(`${'echo through the command threads (ms per call)'.padEnd(58)} ${ms(result.threads)}`);
  console.log(
    `${'  bare echo / echo through the command threads'.padEnd(58)} ${result.threadRatio.toFixed(3).padStart(12)}`,
  );
  const ratio = result.ratio;
  console.log(`${'BridgeRoundTrip ratio (baseline/ours), goal >= 0.8'.padEnd(58)} ${ratio.toFixed(3).padStart(12)}`);
  if (process.env.PELMIRAN_BENCH_FIGURES) {
    fs.appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, `BridgeRoundTrip\t${ratio.toFixed(3)}\n`);
  }
} finally {
  await app.stop();
}
