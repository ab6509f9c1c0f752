// The explorer, the recents view and the palette at size, in the real application. A matter of
// 10,000 documents (records put into the matter store as its document list would answer them):
// the Files tree from the new list to its first paint, and a keystroke in the recents filter to
// its paint, each beside rendering the same 10,000 names as plain list items in the same page
// (goal: at most 0.5 × the plain render, i.e. a ratio baseline/ours of at least 2). The palette
// over 40 matters, from its 180 ms timer to painted rows, beside the slowest single span search
// of those matters alone (goal: an overhead under 50 ms). Run by scripts/bench with the
// keyring's session (the workspace key lives there); prints the figures and ratios.
import fs from 'node:fs';

import { By, e2eBinary, startApp, waitForCss } from './app_driver.mjs';
import { makeTestHome } from './support/test_home.mjs';

const DOCUMENTS = Number(process.env.PELMIRAN_BENCH_EXPLORER_DOCUMENTS ?? 10000);
const MATTERS = 40;
const ROUNDS = 5;
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const home = makeTestHome({ browser: false });
const app = await startApp({ binary, env: { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' } });
try {
  const { driver } = app;
  await driver.manage().window().setRect({ width: 1400, height: 900 });
  await driver.wait(async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell'))).length > 0, 30000);
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await waitForCss(driver, '.sb-matter__open', 60000);
  await driver.manage().setTimeouts({ script: 600000 });

  const result = await driver.executeAsyncScript(
    function (count, matters, rounds) {
      const done = arguments[arguments.length - 1];
      const door = window.__PELMIRAN_E2E__;
      const store = door.store;
      const paint = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
      const view = async (name) => {
        window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: name }));
        await paint();
      };
      // The element of a view or dialog once it is there: a lazily loaded view can take more than
      // two frames under load, and a request made while the shell settles is made again each
      // second until its element shows (bounded at a minute).
      const shown = async (css, ask) => {
        const start = performance.now();
        let asked = start;
        for (;;) {
          const element = document.querySelector(css);
          if (element) return element;
          const now = performance.now();
          if (now - start > 60000) return null;
          if (now - asked > 1000) {
            asked = now;
            await ask();
          }
          await paint();
        }
      };
      const type = (input, value) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const button = (label) =>
        [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(label));
      const files = Array.from({ length: count }, (_, i) => ({
        id: `document:bench-${i}`,
        name: `Paper ${String(i).padStart(5, '0')}.txt`,
        kind: 'source',
        currentVersionId: `document-version:bench-${i}`,
        createdAt: new Date(Date.UTC(2024, 0, 1, 0, 0, i)).toISOString(),
        fingerprint: 'f'.repeat(64),
      }));

      (async () => {
        // The tree: the Files section open, a main view that lists no documents.
        await view('research');
        const section = button('Files');
        if (!section) throw new Error('no Files section');
        if (section.getAttribute('aria-expanded') !== 'true') section.click();
        const tree = [];
        for (let round = 0; round < rounds; round++) {
          store.getState().setFiles([]);
          await paint();
          const t0 = performance.now();
          store.getState().setFiles(files);
          await paint();
          tree.push(performance.now() - t0);
        }
        const treeRows = document.querySelectorAll('[role="treeitem"]').length;

        // The recents filter: one keystroke that every name matches.
        await view('recents');
        const filter = await shown('input[aria-label="Search file name or folder..."]', () => view('recents'));
        if (!filter) throw new Error('no recents filter');
        const recents = [];
        for (let round = 0; round < rounds; round++) {
          type(filter, '');
          await paint();
          const t0 = performance.now();
          type(filter, 'p');
          await paint();
          recents.push(performance.now() - t0);
        }
        const recentCards = document.querySelectorAll('.rp-card').length;
        type(filter, '');

        // The same names as plain list items.
        const plain = [];
        for (let round = 0; round < rounds; round++) {
          const t0 = performance.now();
          const list = document.createElement('ul');
          list.style.cssText = 'position:fixed;inset:0;z-index:99999;margin:0;overflow:auto;background:#fff';
          for (const file of files) {
            const item = document.createElement('li');
            item.textContent = file.name;
            list.appendChild(item);
          }
          document.body.appendChild(list);
          await paint();
          plain.push(performance.now() - t0);
          list.remove();
          await paint();
        }
        store.getState().setFiles([]);

        // The palette over 40 matters named so that the query finds each of them.
        const commands = door.commands;
        for (let i = store.getState().matters.length; i < matters; i++) {
          if (!(await commands.runMatterCreation(`Bail matter ${i}`))) throw new Error('a matter was not created');
        }
        const documents = commands.documents ?? commands;
        const ids = store.getState().matters.map((matter) => matter.id);
        let slowest = 0;
        for (const id of ids) {
          const t0 = performance.now();
          await documents.searchMatterDocuments(id, 'bail', { limit: 12 });
          slowest = Math.max(slowest, performance.now() - t0);
        }
        await view('research');
        const openPalette = async () => {
          window.dispatchEvent(new CustomEvent('veyrun-open-global-search'));
          await paint();
        };
        await openPalette();
        const input = await shown('input.qx-input[role="combobox"]', openPalette);
        if (!input) throw new Error('no palette');
        // Answered: the live region said "Searching" for the new query and then counts its rows.
        const settled = () =>
          new Promise((resolve) => {
            let searching = false;
            const check = () => {
              const live = document.querySelector('.gsp-live')?.textContent.trim() ?? '';
              if (live === 'Searching') searching = true;
              if (
                searching &&
                /^\d+ results?$/.test(live) &&
                document.querySelector('#global-search-results [role="option"]')
              ) {
                resolve();
                return true;
              }
              return false;
            };
            if (check()) return;
            const observer = new MutationObserver(() => {
              if (check()) observer.disconnect();
            });
            observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          });
        // Each round's time is also split where the page's part ends: the answered rows
        // committed, then the frame that paints them.
        const palette = [];
        const paletteAnswered = [];
        const palettePainted = [];
        for (let round = 0; round < rounds; round++) {
          type(input, '');
          await new Promise((resolve) => setTimeout(resolve, 400));
          const answered = settled();
          const t0 = performance.now();
          type(input, round % 2 ? 'bail' : 'bail matter');
          await answered;
          const t1 = performance.now();
          await paint();
          const t2 = performance.now();
          palette.push(t2 - t0 - 180);
          paletteAnswered.push(t1 - t0 - 180);
          palettePainted.push(t2 - t1);
        }
        const paletteRows = document.querySelectorAll('#global-search-results [role="option"]').length;
        // The native requests of a search, started at once without the palette, then the same
        // two frames the palette's time ends with: what is left of the palette's time beyond them
        // is the page's own. A later keystroke of the same opening (the median round) asks
        // natively for the span searches alone: each matter's drafts, notes and conversations
        // are kept once read. The first search of the opening asks for all of them.
        const requests = [];
        const requestsFirst = [];
        for (let round = 0; round < rounds; round++) {
          let t0 = performance.now();
          await Promise.all(ids.map((id) => documents.searchMatterDocuments(id, 'bail', { limit: 12 })));
          await paint();
          requests.push(performance.now() - t0);
          t0 = performance.now();
          await Promise.all(
            ids.flatMap((id) => [
              documents.searchMatterDocuments(id, 'bail', { limit: 12 }),
              commands.listMatterDrafts(id),
              commands.listMatterResearch(id),
            ]),
          );
          await paint();
          requestsFirst.push(performance.now() - t0);
        }
        done({
          tree: median(tree),
          recents: median(recents),
          plain: median(plain),
          palette: median(palette),
          paletteFirst: palette[0],
          paletteRounds: palette,
          paletteAnswered: median(paletteAnswered),
          palettePainted: median(palettePainted),
          requests: median(requests),
          requestsFirst: median(requestsFirst),
          slowest,
          treeRows,
          recentCards,
          paletteRows,
          matters: ids.length,
        });
      })().catch((error) => done({ error: `${error?.name}: ${error?.message ?? error} ${error?.stack ?? ''}` }));
    },
    DOCUMENTS,
    MATTERS,
    ROUNDS,
  );
  if (result.error) throw new Error(result.error);
  const ms = (v) => v.toFixed(1).padStart(12);
  const line = (label, value) => console.log(`${label.padEnd(58)} ${value}`);
  line(`Files tree of ${DOCUMENTS} documents to first paint (ms)`, ms(result.tree));
  line(`recents filter keystroke over ${DOCUMENTS} to paint (ms)`, ms(result.recents));
  line(`${DOCUMENTS} names as plain list items to paint (ms)`, ms(result.plain));
  line('ExplorerTree ratio (baseline/ours, goal >= 2)', (result.plain / result.tree).toFixed(3).padStart(12));
  line('RecentsFilter ratio (baseline/ours, goal >= 2)', (result.plain / result.recents).toFixed(3).padStart(12));
  line(`palette over ${result.matters} matters, timer to painted rows (ms)`, ms(result.palette));
  line(`  the first search of the opening (drafts and notes read) (ms)`, ms(result.paletteFirst));
  line(`  timer to its answered rows committed (ms, median)`, ms(result.paletteAnswered));
  line(`  answered rows to their second painted frame (ms, median)`, ms(result.palettePainted));
  line(`  its span searches alone, started at once, to the next painted frame (ms)`, ms(result.requests));
  line(
    `  the first search's requests (drafts and notes too), at once, to a painted frame (ms)`,
    ms(result.requestsFirst),
  );
  line(`slowest single span search of those matters (ms)`, ms(result.slowest));
  line('Palette overhead (ms, goal < 50)', ms(result.palette - result.slowest));
  line('Palette overhead over its requests at once (ms, goal < 30)', ms(result.palette - result.requests));
  // The goals table of scripts/bench reads the figure from here.
  if (process.env.PELMIRAN_BENCH_FIGURES) {
    fs.appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, `e2ePaletteOverhead\t${result.palette - result.requests}\n`);
  }
  console.log(
    `# palette rounds, timer to painted rows (ms): ${result.paletteRounds.map((v) => v.toFixed(0)).join(' ')}`,
  );
  console.log(
    `# rendered: ${result.treeRows} tree rows, ${result.recentCards} recents cards, ${result.paletteRows} palette rows`,
  );
} finally {
  await app.stop();
  home.remove();
}
