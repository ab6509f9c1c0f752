// Recovery checkpoint through the bridge: a 1.5 MB draft written with save_draft_recovery
// through window.__PELMIRAN__ (the page's own path: the envelope, the command on the worker
// pool, the encrypted workspace write and the answer) against the automation echo channel
// carrying the same argument text there and back, in the same page. The rounds of both
// alternate so that the machine's load falls on both alike. Run by scripts/bench inside the
// keyring session (the workspace key lives there); prints p50 and p95 of each and the ratio
// ours/echo at p95 against its goal.
import { e2eBinary, startApp, testDoor } from './app_driver.mjs';
import { draftFixtures as fixtures } from './support/draft_fixtures.mjs';
import { openDraftPad } from './support/draft_pad.mjs';
import { makeTestHome } from './support/test_home.mjs';

const ROUNDS = Number(process.env.PELMIRAN_BENCH_RECOVERY_ROUNDS ?? 40);
const WARMUP = 3;
const LIMIT = 1_500_000; // the checkpoint's byte limit on the native side
const GOAL = 2;
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

// As close to the limit as whole markup allows: cut at the last tag start that fits.
function draftOfLimit() {
  const bytes = Buffer.from(fixtures.largeDraftHtml(LIMIT));
  const fitting = bytes
    .subarray(0, LIMIT)
    .toString('utf8')
    .replace(/\uFFFD$/, '');
  return fitting.slice(0, fitting.lastIndexOf('<'));
}

function timedRounds(rounds, warmup, args) {
  const done = arguments[arguments.length - 1];
  const echo = window.webkit.messageHandlers.pelmiran_echo;
  const bridge = window.__PELMIRAN__;
  const ours = [];
  const baseline = [];
  (async () => {
    for (let i = 0; i < warmup + rounds; i++) {
      let start = performance.now();
      await bridge.invoke('save_draft_recovery', args);
      if (i >= warmup) ours.push(performance.now() - start);
      start = performance.now();
      // The bridge's message is its envelope as text; the echo carries the same arguments.
      const back = await echo.postMessage(JSON.stringify({ cmd: 'save_draft_recovery', args }));
      if (i >= warmup) baseline.push(performance.now() - start);
      if (typeof back !== 'string' || back.length < args.content.length) throw new Error('the echo answered short');
    }
    done({ ours, baseline });
  })().catch((error) => done({ error: String(error?.details?.message ?? error?.message ?? error) }));
}

const home = makeTestHome({ browser: false });
const app = await startApp({ binary, env: { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' } });
let result;
let content;
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await openDraftPad(driver);
  const workspacePath = (await testDoor(driver, 'workspace'))?.workspacePath;
  const matterId = (await testDoor(driver, 'draft'))?.matterId;
  if (!workspacePath || !matterId) throw new Error('no workspace or matter is open');
  content = draftOfLimit();
  // A scope of its own: the pad's checkpoint is left alone.
  const args = { workspacePath, matterId, scopeKey: 'bench::draft-recovery', title: 'Bail Application', content };
  result = await driver.executeAsyncScript(timedRounds, ROUNDS, WARMUP, args);
  if (result.error) throw new Error(result.error);
  await driver.executeAsyncScript(
    function (a) {
      const done = arguments[arguments.length - 1];
      window.__PELMIRAN__.invoke('remove_draft_recovery', a).then(done, done);
    },
    { workspacePath, matterId, scopeKey: args.scopeKey },
  );
} finally {
  await app.stop();
  home.remove();
}

const at = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const label = `${(Buffer.byteLength(content) / 1e6).toFixed(2)} MB`;
const ms = (v) => v.toFixed(2).padStart(12);
for (const [name, values] of [
  [`save_draft_recovery ${label} through the bridge (ms)`, result.ours],
  [`echo channel, same ${label} text (ms)`, result.baseline],
]) {
  console.log(`${`${name} p50`.padEnd(66)} ${ms(at(values, 0.5))}`);
  console.log(`${`${name} p95`.padEnd(66)} ${ms(at(values, 0.95))}`);
}
const ratio = at(result.ours, 0.95) / at(result.baseline, 0.95);
console.log(`${`DraftRecoverySave ratio ours/echo p95 (goal <= ${GOAL})`.padEnd(66)} ${ratio.toFixed(3).padStart(12)}`);
