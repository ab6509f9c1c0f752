// Bridge round trip benchmark: a near no-op command (get_default_workspace once its folder
// exists) through window.__PELMIRAN__ against a bare script-message echo in the same page.
// Run by scripts/bench; prints both times and the ratio baseline/ours (goal >= 0.8), which it
// also writes to $PELMIRAN_BENCH_FIGURES as BridgeRoundTrip.
import fs from 'node:fs';

import { startApp } from './app_driver.mjs';

const ROUNDS = Number(process.env.PELMIRAN_BRIDGE_BENCH_ROUNDS ?? 2000);
const app = await startApp(process.env.PELMIRAN_APP);
try {
  const result = await app.driver.executeAsyncScript(function (rounds) {
    const done = arguments[arguments.length - 1];
    const echo = window.webkit.messageHandlers.pelmiran_echo;
    const bridge = window.__PELMIRAN__;
    async function time(fn) {
      for (let i = 0; i < 100; i++) await fn();
      const start = performance.now();
      for (let i = 0; i < rounds; i++) await fn();
      return (performance.now() - start) / rounds;
    }
    (async () => {
      await bridge.invoke('get_default_workspace', {});
      const ours = await time(() => bridge.invoke('get_default_workspace', {}));
      const baseline = await time(() => echo.postMessage('{"cmd":"echo"}'));
      done({ ours, baseline });
    })().catch((e) => done({ error: String(e) }));
  }, ROUNDS);
  if (result.error) throw new Error(result.error);
  const ms = (v) => v.toFixed(4).padStart(12);
  console.log(`${'bridge round trip (ms per call)'.padEnd(58)} ${ms(result.ours)}`);
  console.log(`${'bare script-message echo (ms per call)'.padEnd(58)} ${ms(result.baseline)}`);
  const ratio = result.baseline / result.ours;
  console.log(`${'BridgeRoundTrip ratio (baseline/ours), goal >= 0.8'.padEnd(58)} ${ratio.toFixed(3).padStart(12)}`);
  if (process.env.PELMIRAN_BENCH_FIGURES) {
    fs.appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, `BridgeRoundTrip\t${ratio.toFixed(3)}\n`);
  }
} finally {
  await app.stop();
}
