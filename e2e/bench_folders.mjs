// Opening a folder of case papers: 300 small text files in three case folders. Ours is the
// store's workspace sync as the page runs it (the folder scan, the suggested matters, one per
// folder, confirmed as they are, and every file imported one after another with its 10 ms pause); the
// baseline is the same 300 import_document calls made one after another through the bridge
// alone, into one matter, in the same page, after ours (each import costs a little more as the
// database grows, so the baseline meets a larger database than ours did). Run by scripts/bench after the other application
// benchmarks; prints both times and the ratio baseline/ours (goal >= 0.6).
import fs from 'node:fs';
import path from 'node:path';

import { By, e2eBinary, startApp } from './app_driver.mjs';
import { makeTestHome } from './support/test_home.mjs';

const FILES = Number(process.env.PELMIRAN_BENCH_FOLDER_FILES ?? 300);
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;
const CASES = ['State v Rao', 'Mehta v Mehta', 'WP 1204 of 2024'];

const home = makeTestHome({ browser: false });
const workspace = path.join(home.dirs.documents, 'Pelmiran Workspace');

function writeFiles(root) {
  const written = [];
  for (let i = 0; i < FILES; i++) {
    const file = path.join(root, CASES[i % CASES.length], `Paper ${String(i).padStart(3, '0')}.txt`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, `Case paper ${i}.\nThe matter was listed for hearing.\n`);
    written.push(file);
  }
  return written;
}

const app = await startApp({ binary, env: { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' } });
try {
  const { driver } = app;
  await driver.wait(async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell'))).length > 0, 30000);
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await driver.wait(
    async () =>
      driver.executeScript(
        'const s = window.__PELMIRAN_E2E__.store.getState(); return !!s && s.isLoaded && s.matters.length > 0;',
      ),
    60000,
  );
  const workspacePath = fs.realpathSync(workspace);
  // The baseline's copies lie in a hidden folder of the workspace (imports must come from the
  // workspace), which the sync's scan leaves out.
  const baselineFiles = writeFiles(path.join(workspacePath, '.baseline'));
  writeFiles(workspacePath);

  await driver.manage().setTimeouts({ script: 900000 });
  const result = await driver.executeAsyncScript(
    function (workspacePath, files, expectedMatters) {
      const done = arguments[arguments.length - 1];
      const door = window.__PELMIRAN_E2E__;
      const bridge = window.__PELMIRAN__;
      (async () => {
        const t1 = performance.now();
        await door.commands.syncWorkspace();
        // The folder's suggested matters, confirmed as they are (the lawyer's review takes no time here).
        const review = door.store.getState().review;
        if (!review) throw new Error('the sync offered no matters to review');
        await door.commands.confirmReview(review.proposals);
        const ours = performance.now() - t1;
        const synced = door.store.getState();

        const matter = await door.commands.runMatterCreation('Bench baseline');
        if (!matter) throw new Error('the baseline matter was not created');
        let revision = matter.revision;
        const t0 = performance.now();
        for (const sourcePath of files) {
          const answer = await bridge.invoke('import_document', {
            input: { workspacePath, matterId: matter.id, sourcePath, expectedRevision: revision },
          });
          revision = answer.revision;
        }
        const baseline = performance.now() - t0;

        // What the pauses alone cost in this page (timers may run late in a busy web view).
        const t2 = performance.now();
        for (let i = 0; i < files.length; i++) await new Promise((resolve) => setTimeout(resolve, 10));
        const pauses = performance.now() - t2;

        done({ ours, baseline, pauses, matters: synced.matters.length, expectedMatters, toast: synced.toast });
      })().catch((error) => done({ error: typeof error === 'object' ? JSON.stringify(error) : String(error) }));
    },
    workspacePath,
    baselineFiles,
    CASES.length,
  );
  if (result.error) throw new Error(result.error);
  const ms = (v) => v.toFixed(1).padStart(12);
  console.log(`${`folder of ${FILES} files through processWorkspace (ms)`.padEnd(58)} ${ms(result.ours)}`);
  console.log(`${`${FILES} import_document calls through the bridge (ms)`.padEnd(58)} ${ms(result.baseline)}`);
  console.log(`${`${FILES} pauses of 10 ms alone, in the page (ms)`.padEnd(58)} ${ms(result.pauses)}`);
  console.log(
    `${'FolderClustering ratio (baseline/ours)'.padEnd(58)} ${(result.baseline / result.ours).toFixed(3).padStart(12)}`,
  );
  if (!String(result.toast?.message ?? '').startsWith('Workspace synced')) {
    console.log(`# the sync answered: ${JSON.stringify(result.toast)}`);
  }
} finally {
  await app.stop();
  home.remove();
}
