// Typing in the drafting pad: 200 trusted keystrokes into the pad holding a 100 KB and a
// 1.5 MB draft, each timed in the page from the key event to just after the next frame; the
// baseline is the same keystrokes into a bare content-editable element holding the same HTML,
// in the same page and with the same styles. Run by scripts/bench after the web benchmarks;
// prints p50 and p95 of each and the ratios ours/bare against their goals.
import { e2eBinary, startApp } from './app_driver.mjs';
import { draftFixtures as fixtures } from './support/draft_fixtures.mjs';
import { ctrl, EDITOR, holdClipboard, openDraftPad } from './support/draft_pad.mjs';
import { makeTestHome } from './support/test_home.mjs';

const KEYS = Number(process.env.PELMIRAN_BENCH_KEYS ?? 200);
const SIZES = [
  { label: '100 KB', bytes: 100_000, goal: 2 },
  { label: '1.5 MB', bytes: 1_500_000, goal: 3 },
];
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

// Records, for every key press, the time from the event to the first task after its frame.
function installRecorder() {
  if (window.__typingTimes) return;
  window.__typingTimes = [];
  document.addEventListener(
    'keydown',
    (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.__typingTimes.push(performance.now() - start);
        channel.port2.postMessage(null);
      });
    },
    true,
  );
}

/** Puts the caret at the end of the first paragraph of an element and focuses it. */
function caretInFirstParagraph(selector) {
  const surface = document.querySelector(selector);
  surface.focus();
  const paragraph = surface.querySelector('p') ?? surface;
  const range = document.createRange();
  range.selectNodeContents(paragraph);
  range.collapse(false);
  const selection = document.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}

async function typeTimed(driver, selector) {
  await driver.executeScript(`(${caretInFirstParagraph})(arguments[0]); window.__typingTimes.length = 0;`, selector);
  const letters = 'the applicant undertakes to appear ';
  for (let i = 0; i < KEYS; i++) {
    await driver
      .actions()
      .sendKeys(letters[i % letters.length])
      .perform();
    await driver.executeAsyncScript(function (count) {
      const done = arguments[arguments.length - 1];
      const wait = () => (window.__typingTimes.length >= count ? done() : setTimeout(wait, 1));
      wait();
    }, i + 1);
  }
  const times = await driver.executeScript('return window.__typingTimes.slice()');
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { p50: at(0.5), p95: at(0.95) };
}

const home = makeTestHome({ browser: false });
const app = await startApp({ binary, env: { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' } });
const rows = [];
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await openDraftPad(driver);
  await driver.executeScript(`(${installRecorder})()`);
  for (const size of SIZES) {
    // The pad takes the draft as a paste over everything it holds.
    const release = await holdClipboard(fixtures.largeDraftHtml(size.bytes), 'text/html');
    try {
      await driver.executeScript(`document.querySelector('${EDITOR}').focus(); document.execCommand('selectAll');`);
      await ctrl(driver, 'v');
      await driver.wait(
        async () =>
          (await driver.executeScript(`return document.querySelector('${EDITOR}').innerHTML.length`)) >
          size.bytes * 0.9,
        120000,
        `the ${size.label} draft arrived`,
      );
    } finally {
      release();
    }
    const ours = await typeTimed(driver, EDITOR);
    // The bare element: the same markup and styles, placed over the pad, no handlers.
    await driver.executeScript(`
      const pad = document.querySelector('${EDITOR}');
      const bare = document.createElement('div');
      bare.id = 'bench-bare-editor';
      bare.className = pad.className;
      bare.contentEditable = 'true';
      bare.spellcheck = true;
      const box = pad.getBoundingClientRect();
      Object.assign(bare.style, { position: 'fixed', left: box.left + 'px', top: box.top + 'px', width: box.width + 'px',
        height: box.height + 'px', overflow: 'auto', zIndex: 1000, margin: 0 });
      bare.innerHTML = pad.innerHTML;
      document.body.append(bare);`);
    const bare = await typeTimed(driver, '#bench-bare-editor');
    await driver.executeScript("document.getElementById('bench-bare-editor').remove()");
    rows.push({ size, ours, bare });
  }
} finally {
  await app.stop();
  home.remove();
}

const ms = (v) => v.toFixed(2).padStart(12);
for (const { size, ours, bare } of rows) {
  for (const [name, figures] of [
    [`typing, pad, ${size.label} (ms key to frame)`, ours],
    [`typing, bare contenteditable, ${size.label} (ms key to frame)`, bare],
  ]) {
    console.log(`${`${name} p50`.padEnd(66)} ${ms(figures.p50)}`);
    console.log(`${`${name} p95`.padEnd(66)} ${ms(figures.p95)}`);
  }
}
for (const { size, ours, bare } of rows) {
  const p50 = ours.p50 / bare.p50;
  const p95 = ours.p95 / bare.p95;
  console.log(
    `${`typing ${size.label} ratio ours/bare p50 (goal <= ${size.goal})`.padEnd(66)} ${p50.toFixed(3).padStart(12)}`,
  );
  console.log(`${`typing ${size.label} ratio ours/bare p95`.padEnd(66)} ${p95.toFixed(3).padStart(12)}`);
}
