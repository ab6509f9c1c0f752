// Nothing of a matter lies outside the encrypted workspace database. Under a throwaway home, a
// signed-in lawyer makes a chronology entry, a draft, a Copilot conversation (against
// the stand-in's agent) and a search, each carrying its own unique marker; then, with the
// application closed, no file under the home, the workspace folder or the temporary folder
// holds any marker in plain text, as UTF-16 or compressed. The files found are printed with
// whether each is an encrypted database.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, test } from 'node:test';

import { e2eBinary, startApp, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { answerEvents } from '../support/standin/legal_query_routes.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { PANEL, send, until } from '../support/copilot_panel.mjs';
import { EDITOR, openDraftPad } from '../support/draft_pad.mjs';
import { signInThroughBrowser, waitUntil } from '../support/workstation_page.mjs';

const marker = (what) => `${what}${crypto.randomBytes(6).toString('hex')}`;
const MARKERS = {
  chronology: marker('Chronoq'),
  draft: marker('Draftq'),
  question: marker('Askq'),
  answer: marker('Answerq'),
};

let standin;
const home = makeTestHome({ browser: true });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-tmp-'));
const env = { ...home.env, TMPDIR: tmp, MESA_SHADER_CACHE_DISABLE: 'true' };

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
  fs.rmSync(tmp, { recursive: true, force: true });
});

function* filesUnder(root) {
  if (!fs.existsSync(root)) return;
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) yield* filesUnder(full);
    else if (entry.isFile()) yield full;
  }
}

// The readable forms of a file's bytes: as they are, and inflated where they are compressed.
function readableForms(bytes) {
  const forms = [bytes];
  for (const inflate of [zlib.gunzipSync, zlib.inflateSync, zlib.inflateRawSync, zlib.brotliDecompressSync]) {
    try {
      forms.push(inflate(bytes));
    } catch {
      // not in that form
    }
  }
  return forms;
}

function markersIn(bytes) {
  const found = [];
  for (const form of readableForms(bytes)) {
    for (const [what, text] of Object.entries(MARKERS)) {
      if (form.includes(Buffer.from(text, 'utf8')) || form.includes(Buffer.from(text, 'utf16le'))) found.push(what);
    }
  }
  return [...new Set(found)];
}

test('no file on disk holds a matter marker in the clear', async () => {
  standin.reset();
  const app = await startApp({ binary: e2eBinary, env });
  let workspace = null;
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await signInThroughBrowser(driver, home);
    await waitForCss(driver, '.ws-shell #workstation-main', 40000);
    workspace = await driver.executeScript('return window.__PELMIRAN_E2E__.workspace().workspacePath');
    assert.ok(workspace, 'a workspace is open');

    // A chronology entry in the open matter, through the page's own commands, once the
    // workspace's matters have loaded.
    await waitUntil(
      driver,
      () => driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()?.activeMatterId ?? null'),
      'the workspace matters',
      40000,
    );
    // The store may still be settling its first revision: a conflict is tried again.
    let made;
    for (let attempt = 0; attempt < 10; attempt += 1) {
      made = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.__PELMIRAN_E2E__.commands
           .addChronologyEntry({ date: '2026-03-02', event: arguments[0] })
           .then(done, (error) => done({ thrown: String(error) }));`,
        MARKERS.chronology,
      );
      if (made?.error !== 'REVISION_CONFLICT') break;
      await new Promise((r) => setTimeout(r, 1000));
    }
    assert.ok(!made?.thrown && made?.ok !== false, JSON.stringify(made));

    // A Copilot conversation against the stand-in's agent.
    standin.switches.legalQuery = { events: answerEvents([`The answer is ${MARKERS.answer}.`]) };
    await waitForCss(driver, PANEL, 30000);
    await send(driver, `Tell me about ${MARKERS.question}`);
    await until(driver, (c) => c?.status === 'completed', 'the answer');

    // A draft typed into the pad, left long enough for its recovery checkpoint.
    const editor = await openDraftPad(driver);
    await editor.click();
    await editor.sendKeys(`The draft names ${MARKERS.draft} here.`);
    await waitUntil(
      driver,
      async () =>
        (await driver.executeScript('return window.__PELMIRAN_E2E__.read("draftRecovery")?.status')) === 'saved',
      'the draft checkpoint',
      20000,
    );

    // A search remembered as a recent one.
    await driver.actions().keyDown('\uE009').sendKeys('k').keyUp('\uE009').perform();
    const input = await waitForCss(driver, '.ws-global-search input, [role="dialog"] input', 10000);
    // The conversation's question finds the conversation; choosing it keeps the query as a recent one.
    await input.sendKeys(MARKERS.question);
    await new Promise((r) => setTimeout(r, 800));
    await input.sendKeys('\uE007');
    await new Promise((r) => setTimeout(r, 1500));
  } finally {
    await app.stop().catch(() => undefined);
  }

  const roots = [home.home, workspace, tmp].filter(Boolean);
  const report = [];
  const holding = [];
  for (const root of new Set(roots)) {
    for (const file of filesUnder(root)) {
      const bytes = fs.readFileSync(file);
      const header = bytes.subarray(0, 16).toString('latin1');
      const kind = header.startsWith('SQLite format 3') ? 'plain SQLite' : '';
      report.push(`${file} (${bytes.length} bytes)${kind ? ` ${kind}` : ''}`);
      const found = markersIn(bytes);
      if (found.length) holding.push(`${file}: ${found.join(', ')}`);
    }
  }
  console.log(`Files written:\n${report.join('\n')}`);
  assert.deepEqual(holding, [], `markers in the clear:\n${holding.join('\n')}`);
});
