// Copilot benchmark in the application's own web view (pelmiran-e2e, offline), run by
// scripts/bench. First 10,000 token frames (about 2 MB) from the cloud stand-in's legal-query
// route through a legal-query client in the page (event-stream reader, event table, snapshots,
// throttled storage writes) to its final snapshot, beside a bare loop over the same stream in
// the same page and round (split on blank lines, JSON.parse, append), through the same fetch:
// both medians, the ratio ours / bare (goal <= 2) and the client's storage writes (goal <= 2 +
// run time / 500 ms). Then the panel opening a 500-turn conversation from its history: the time
// from the click to the first paint holding its newest 160 items (over the test door's stand-in
// service, which lists a short conversation first and the long one second).
import { By, e2eBinary, startApp, waitForCss } from './app_driver.mjs';
import { startCloudStandin } from './support/cloud_standin.mjs';
import { answerEvents } from './support/standin/legal_query_routes.mjs';
import { makeTestHome } from './support/test_home.mjs';
import { reachWorkspace } from './support/workstation_page.mjs';
import { PANEL, copilotDoor } from './support/copilot_panel.mjs';

const RUNS = Number(process.env.PELMIRAN_BENCH_RUNS ?? 5);
const FRAMES = 10_000;
const VISIBLE = 160;
// About 200 bytes a frame with its "data: " line and the event's members (as the Node benchmark).
const PIECE =
  'The accused has cooperated with the investigation; custody is no longer needed. '.repeat(2).slice(0, 160) + ' ';
const EVENTS = answerEvents(
  Array.from({ length: FRAMES }, () => PIECE),
  { tokensUsed: FRAMES },
);
const STREAM_BYTES = EVENTS.reduce((sum, event) => sum + Buffer.byteLength(`data: ${JSON.stringify(event)}\n\n`), 0);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (label, value, unit = 'ms', digits = 1) =>
  console.log(`${label.padEnd(72)} ${value.toFixed(digits).padStart(10)} ${unit}`.trimEnd());

async function openFromHistory(driver, title) {
  await (await waitForCss(driver, `${PANEL} button[aria-label="Conversation history"]`)).click();
  await waitForCss(driver, `${PANEL} .copilot-history__item`);
  // From the click on the history row to the first paint holding the newest items: the frame
  // whose callback first sees them paints right after it, and a task queued there runs after
  // that paint.
  return driver.executeAsyncScript(
    function (panel, wanted, count) {
      const done = arguments[arguments.length - 1];
      const row = [...document.querySelectorAll(`${panel} .copilot-history__item`)].find((b) =>
        b.textContent.includes(wanted),
      );
      if (!row) return done({ error: `no row ${wanted}` });
      const started = performance.now();
      row.click();
      const check = () => {
        const items = document.querySelectorAll(`${panel} .copilot-transcript article.copilot-message`).length;
        if (items >= count) setTimeout(() => done({ ms: performance.now() - started, items }), 0);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    },
    PANEL,
    title,
    title === 'Long conversation' ? VISIBLE : 2,
  );
}

const standin = await startCloudStandin();
const home = makeTestHome({ browser: false });
const app = await startApp({ binary, env: { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' } });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 180000 });
  await driver.manage().window().setRect({ width: 1400, height: 900 });
  await reachWorkspace(driver);
  await waitForCss(driver, `${PANEL} .copilot-empty`, 30000);

  standin.switches.legalQuery = { events: EVENTS };
  const rounds = [];
  for (let i = 0; i < RUNS + 1; i++) {
    const round = await driver.executeAsyncScript(function () {
      const done = arguments[arguments.length - 1];
      window.__PELMIRAN_E2E__.copilot.benchStream().then(done, (error) => done({ error: String(error) }));
    });
    if (round.error) throw new Error(round.error);
    // The client's final answer loses the trailing white space of the last piece.
    if (round.bareLength !== FRAMES * PIECE.length || Math.abs(round.answerLength - round.bareLength) > 8) {
      throw new Error(`answers differ: ${JSON.stringify(round)}`);
    }
    if (i > 0) rounds.push(round); // the first warms up
  }
  const ours = median(rounds.map((r) => r.oursMs));
  const bare = median(rounds.map((r) => r.bareMs));
  const writes = rounds.find((r) => r.oursMs === ours).writes;
  console.log(
    `Copilot stream in the web view: ${FRAMES} token frames, ${(STREAM_BYTES / 1e6).toFixed(2)} MB, median of ${RUNS}`,
  );
  line('legal-query client to its final snapshot', ours);
  line('bare loop (split, JSON.parse, append)', bare);
  line('CopilotStream ratio (ours / bare), goal <= 2', ours / bare, '', 3);
  line(`storage writes during the run, goal <= ${(2 + ours / 500).toFixed(1)} (2 + run time / 500 ms)`, writes, '', 0);

  await copilotDoor(driver, 'installService', 'long');
  await driver.wait(
    async () => (await driver.findElements(By.css(`${PANEL} article.copilot-message`))).length === 2,
    20000,
    'the short conversation',
  );
  const opened = [];
  for (let i = 0; i < RUNS + 1; i++) {
    const back = await openFromHistory(driver, 'Short conversation');
    if (back.error) throw new Error(back.error);
    const long = await openFromHistory(driver, 'Long conversation');
    if (long.error) throw new Error(long.error);
    if (long.items !== VISIBLE) throw new Error(`${long.items} items painted, not ${VISIBLE}`);
    if (i > 0) opened.push(long.ms);
  }
  line(`panel: a 500-turn conversation to its first paint of ${VISIBLE} items (median)`, median(opened));
  await copilotDoor(driver, 'installService', null);
} finally {
  await app.stop();
  await standin.close();
  home.remove();
}
