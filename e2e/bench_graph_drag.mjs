// Dragging a card of the case knowledge graph in the real application with the X pointer itself
// (xdotool under Xvfb), one step a frame. The matter holds ITEMS chronology entries and citations
// (written through the repository command), so the canvas draws that many cards and links. The
// page notes its animation frames while the pointer moves. Ours is the card's drag; the
// baseline is the same drag of one plain box on its own layer above the same page, which
// draws nothing new: the pace this display and machine give any drag. Prints the median and
// mean frame time of both (goal: ours' median <= 16 ms), the 95th percentile of ours, the time
// from a pointer move's arrival to its render and layout done (it waits behind the painting of
// the frame before), and the ratio ours/baseline. WebKit merges the moves that arrive while the
// page is busy, so a slow frame shows as fewer, longer frames, as the lawyer would see it.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { e2eBinary, startApp, waitForCss } from './app_driver.mjs';
import { offlineWorkspace } from './support/bench_page.mjs';
import { makeTestHome } from './support/test_home.mjs';

const ITEMS = Number(process.env.PELMIRAN_BENCH_GRAPH_ITEMS ?? 2000);
const STEPS = Number(process.env.PELMIRAN_BENCH_DRAG_STEPS ?? 120);
const ROUNDS = Number(process.env.PELMIRAN_BENCH_ROUNDS ?? 3);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const home = makeTestHome({ browser: false });
const folder = path.join(home.dirs.documents, 'Pelmiran Workspace');
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };

// Half the items as chronology entries, half as citations, in the active matter.
function seed(workspacePath, items, uuid) {
  const done = arguments[arguments.length - 1];
  const bridge = window.__PELMIRAN__;
  const state = window.__PELMIRAN_E2E__.store.getState();
  const matterId = state.activeMatterId;
  (async () => {
    // The matter's revision as stored (the store's copy may still be on its way).
    const list = await bridge.invoke('execute_repository_query', {
      workspacePath,
      envelope: { version: 1, query: { type: 'matterList' } },
    });
    let revision = list.items.find((m) => m.id === matterId).revision;
    for (let i = 0; i < items; i++) {
      const chronology = i % 2 === 0;
      const id = `${chronology ? 'chrono' : 'cite'}-bench-${i}`;
      const day = String((i % 28) + 1).padStart(2, '0');
      const month = String((i % 12) + 1).padStart(2, '0');
      const payload = chronology
        ? {
            type: 'chronologyAdd',
            matter_id: matterId,
            id,
            document_id: null,
            date: `2024-${month}-${day}`,
            event: `Hearing ${i}: arguments on bail`,
            source_reference: `Order sheet ${i}`,
          }
        : {
            type: 'citationAdd',
            matter_id: matterId,
            id,
            legal_proposition_id: null,
            document_id: null,
            source_snapshot_id: null,
            section: String(i),
            act: 'Bharatiya Nyaya Sanhita',
            status: 'unverified',
            equivalent: '',
            change_note: '',
            source_reference: '',
          };
      const receipt = await bridge.invoke('execute_repository_command', {
        workspacePath,
        envelope: {
          commandId: `${payload.type}-${uuid}-${i}`,
          commandVersion: 1,
          actor: { actorType: 'local-user' },
          scope: { scopeType: 'matter', scopeId: matterId },
          entity: { entityType: chronology ? 'chronology' : 'citation', entityId: id },
          expectedRevision: revision,
          payload,
        },
      });
      revision = receipt.revision;
    }
    done({});
  })().catch((error) => done({ error: typeof error === 'string' ? error : (JSON.stringify(error) ?? String(error)) }));
}

// Notes the animation frames between a press and its release, and for each pointer move the
// time from the event's arrival to the end of the layout after the tasks it queued (the render),
// read back with a queued message and a forced layout.
function record() {
  const log = { frames: [], work: [], moves: 0, down: null, up: null, last: null };
  window.__graphDrag = log;
  const channel = new MessageChannel();
  let started = [];
  channel.port1.onmessage = () => {
    document.querySelector('.ws-graph__canvas')?.getBoundingClientRect();
    const now = performance.now();
    if (log.down && !log.up) for (const t of started) log.work.push(now - t);
    started = [];
  };
  const frame = (time) => {
    if (log.down && !log.up) log.frames.push(time);
    if (!log.stopped) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  window.addEventListener('pointerdown', (e) => (log.down = { t: e.timeStamp, trusted: e.isTrusted }), {
    capture: true,
  });
  window.addEventListener('pointerup', (e) => (log.up = { t: e.timeStamp }), { capture: true });
  window.addEventListener(
    'pointermove',
    (e) => {
      log.last = { x: e.clientX, y: e.clientY };
      if (!log.down || log.up) return;
      log.moves += 1;
      if (!started.length) channel.port2.postMessage(null);
      started.push(performance.now());
    },
    { capture: true },
  );
}

// The baseline's box: card-sized, on its own layer, following the pointer while pressed.
function addBox(x, y) {
  const box = document.createElement('div');
  box.id = 'bench-drag-box';
  Object.assign(box.style, {
    position: 'fixed',
    left: `${x - 56}px`,
    top: `${y - 23}px`,
    width: '112px',
    height: '46px',
    background: '#334155',
    borderRadius: '10px',
    zIndex: 100000,
    willChange: 'transform',
  });
  let from = null;
  box.addEventListener('pointerdown', (e) => {
    from = { x: e.clientX, y: e.clientY };
    box.setPointerCapture(e.pointerId);
  });
  box.addEventListener('pointermove', (e) => {
    if (from) box.style.transform = `translate(${e.clientX - from.x}px, ${e.clientY - from.y}px)`;
  });
  box.addEventListener('pointerup', () => (from = null));
  document.body.appendChild(box);
}

const xdotool = (args) => execFileSync('xdotool', args, { stdio: ['ignore', 'pipe', 'inherit'] }).toString();
const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)] ?? NaN;
const percentile = (values, p) => sorted(values)[Math.min(values.length - 1, Math.floor(values.length * p))] ?? NaN;
const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);

/**
 * Presses at `at` (screen), waits until the page has drawn the press (it selects the card and
 * dims the rest: one long frame, not part of the drag), then moves STEPS times a frame apart and
 * releases; answers the page's log of the moves.
 */
async function drag(driver, at) {
  await driver.executeScript(record);
  xdotool(['mousemove', String(at.x), String(at.y)]);
  await driver.sleep(300);
  xdotool(['mousedown', '1']);
  const pressed = await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    const log = window.__graphDrag;
    const deadline = performance.now() + 60000;
    const wait = () => {
      if (!log.down) return performance.now() > deadline ? done(false) : setTimeout(wait, 10);
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          log.frames = [];
          log.work = [];
          log.moves = 0;
          done(true);
        }),
      );
    };
    wait();
  });
  if (!pressed) throw new Error('the press did not reach the page');
  const chain = [];
  for (let i = 1; i <= STEPS; i++) chain.push('mousemove', String(at.x + 2 * i), String(at.y + i), 'sleep', '0.0167');
  chain.push('sleep', '0.1', 'mouseup', '1');
  await new Promise((resolve, reject) => {
    const run = spawn('xdotool', chain, { stdio: ['ignore', 'ignore', 'inherit'] });
    run.on('error', reject);
    run.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool exited ${code}`))));
  });
  await driver.wait(
    async () => (await driver.executeScript('return window.__graphDrag.up')) !== null,
    60000,
    'the release seen by the page',
  );
  const log = await driver.executeScript('window.__graphDrag.stopped = true; return window.__graphDrag;');
  if (!log.down?.trusted) throw new Error("the press was not the pointer's");
  return log;
}

async function seedMatter() {
  const first = await startApp({ binary, env });
  try {
    const { driver } = first;
    await driver.manage().setTimeouts({ script: 1200000 });
    await offlineWorkspace(driver);
    const seeded = await driver.executeAsyncScript(seed, fs.realpathSync(folder), ITEMS, crypto.randomUUID());
    if (seeded.error) throw new Error(`seeding: ${seeded.error}`);
  } finally {
    await first.stop();
  }
}

const ours = { frames: [], work: [], moves: 0 };
const baseline = { frames: [], moves: 0 };
try {
  await seedMatter();
  // A fresh start, so the store opens the matter with everything written.
  const app = await startApp({ binary, env });
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 120000 });
    await offlineWorkspace(driver);
    await driver.executeScript(`window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'graph' }))`);
    await waitForCss(driver, '.ws-graph');
    await driver.wait(
      async () => (await driver.executeScript('return document.querySelectorAll("[data-node]").length')) >= ITEMS + 1,
      60000,
      'every card drawn',
    );
    // The fit comes a frame after the cards; let it and the first paints settle.
    await driver.sleep(1500);

    // Where the page's corner is on the X screen: the pointer over the window (the screen's
    // middle), read back in the page (the events' screen coordinates are not the X screen's).
    await driver.executeScript(record);
    const [width, height] = xdotool(['getdisplaygeometry']).trim().split(/\s+/).map(Number);
    xdotool(['mousemove', String(Math.round(width / 2)), String(Math.round(height / 2))]);
    await driver.sleep(200);
    xdotool(['mousemove', String(Math.round(width / 2) + 5), String(Math.round(height / 2) + 5)]);
    await driver.wait(
      async () => (await driver.executeScript('return window.__graphDrag.last')) !== null,
      5000,
      'the pointer seen by the page',
    );
    const seen = await driver.executeScript('return window.__graphDrag.last');
    const offset = { x: Math.round(width / 2) + 5 - seen.x, y: Math.round(height / 2) + 5 - seen.y };

    for (let round = 0; round < ROUNDS; round++) {
      // The card nearest the canvas's middle, so the whole drag stays on the canvas.
      const card = await driver.executeScript(`
        const canvas = document.querySelector('.ws-graph__canvas').getBoundingClientRect();
        const mid = { x: canvas.left + canvas.width / 2 - 60, y: canvas.top + canvas.height / 2 - 40 };
        let best = null;
        for (const g of document.querySelectorAll('[data-node]')) {
          const r = g.querySelector('.ws-graph__card').getBoundingClientRect();
          const c = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
          const d = Math.hypot(c.x - mid.x, c.y - mid.y);
          if (!best || d < best.d) best = { d, id: g.getAttribute('data-node'), x: c.x, y: c.y, transform: g.getAttribute('transform') };
        }
        return best;`);
      const log = await drag(driver, { x: Math.round(card.x + offset.x), y: Math.round(card.y + offset.y) });
      const moved = await driver.executeScript(
        `return document.querySelector('[data-node="' + arguments[0] + '"]').getAttribute('transform')`,
        card.id,
      );
      if (moved === card.transform) throw new Error('the card did not move');
      ours.frames.push(...gaps(log.frames));
      ours.work.push(...log.work);
      ours.moves += log.moves;

      const box = { x: card.x, y: card.y };
      await driver.executeScript(addBox, box.x, box.y);
      const boxLog = await drag(driver, { x: Math.round(box.x + offset.x), y: Math.round(box.y + offset.y) });
      const boxMoved = await driver.executeScript(
        'const b = document.getElementById("bench-drag-box"); const t = b.style.transform; b.remove(); return t;',
      );
      if (!boxMoved) throw new Error('the baseline box did not move');
      baseline.frames.push(...gaps(boxLog.frames));
      baseline.moves += boxLog.moves;
    }
  } finally {
    await app.stop();
  }
} finally {
  home.remove();
}

const ms = (v) => v.toFixed(2).padStart(12);
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
// The frame that covers the drag's middle moment: with a few long frames among many short
// ones, the plain median hides where the time went.
const timeMedian = (values) => {
  const total = values.reduce((a, b) => a + b, 0);
  let sum = 0;
  for (const v of sorted(values)) if ((sum += v) >= total / 2) return v;
  return NaN;
};
const cards = ITEMS + 1;
const line = (label, value) => console.log(`${label.padEnd(66)} ${value}`);
line(`graph drag of a card among ${cards}: median frame time (ms, goal <= 16)`, ms(median(ours.frames)));
line(`graph drag of a card among ${cards}: mean frame time (ms)`, ms(mean(ours.frames)));
line(`graph drag of a card among ${cards}: 95th percentile frame (ms, goal <= 33)`, ms(percentile(ours.frames, 0.95)));
// The goals table of scripts/bench reads the figure from here.
if (process.env.PELMIRAN_BENCH_FIGURES) {
  fs.appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, `e2eGraphDragP95\t${percentile(ours.frames, 0.95)}\n`);
}
line(`graph drag of a card among ${cards}: frame at the drag's middle (ms)`, ms(timeMedian(ours.frames)));
line('graph drag: a pointer move to its layout done, median (ms)', ms(median(ours.work)));
line('one plain box dragged on its own layer: median frame time (ms)', ms(median(baseline.frames)));
line('one plain box dragged on its own layer: mean frame time (ms)', ms(mean(baseline.frames)));
line('one plain box dragged on its own layer: frame at the middle (ms)', ms(timeMedian(baseline.frames)));
line('one plain box dragged on its own layer: 95th percentile frame (ms)', ms(percentile(baseline.frames, 0.95)));
// On a loaded machine the box's slow frames are the machine's: the same percentile of both, from
// the same run, tells what of ours is the graph's.
line(
  'GraphDrag ratio ours/baseline, 95th percentile frame',
  (percentile(ours.frames, 0.95) / percentile(baseline.frames, 0.95)).toFixed(3).padStart(12),
);
line(
  'GraphDrag ratio ours/baseline, median frame time',
  (median(ours.frames) / median(baseline.frames)).toFixed(3).padStart(12),
);
console.log(
  `(${ROUNDS} drags of ${STEPS} pointer steps: ${ours.frames.length} frames, ${ours.moves} moves seen; baseline ${baseline.frames.length} frames, ${baseline.moves} moves)`,
);
