// A case folder holding an older version's matter.json, opened on the real application
// (pelmiran-e2e, offline): it opens as that matter with its lists (read back with sqlcipher and
// the keychain key), matter.json is gone and its copy kept byte for byte; a matter.json naming
// no matter stops the opening on the locked screen with the repository's refusal and stays byte
// for byte. It runs with the tests that share the stand-in's port, since pelmiran-e2e asks that
// port for updates; no stand-in answers here.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { e2eBinary, startApp, waitForCss } from '../app_driver.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { workspaceRows } from '../support/workspace_db.mjs';
import { openCaseFolder, screenshot } from '../support/workstation_page.mjs';

const LEGACY = {
  name: 'State v. Menon',
  caseNumber: 'CRL.A. 88/2022',
  court: 'Sessions Court, Pune',
  files: [{ id: 'doc-1', name: 'FIR.pdf', path: '/old/FIR.pdf', size: 2048 }, null],
  timeline: [
    { id: 'c-1', event_date: '2022-01-04', event_description: 'FIR registered', source: 'FIR', document_id: 'doc-1' },
    { id: 'c-2', date: '2022-02-10', event: 'Charge-sheet filed', sourceReference: 'Court record' },
  ],
  parties: [{ id: 'p-1', name: 'Arun Menon', role: 'Accused' }],
  witnesses: [{ id: 'w-1', name: 'Neighbour', associatedPartyId: 'p-gone', credibilityScore: 9 }],
  evidence: [
    { id: 'e-1', documentId: 'doc-1', description: 'FIR copy' },
    { id: 'e-2', documentId: 'doc-missing', description: 'Lost photo' },
  ],
  tasks: [{ id: 't-1', title: 'Apply for bail', status: 'pending' }],
};
const LEFT_OUT =
  'Legacy matter imported. 1 evidence item without an imported document was left out; the original matter.json is kept in .pelmiran/legacy-import.';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function withApp(run) {
  const home = makeTestHome({ browser: false });
  const app = await startApp({ binary: e2eBinary, env: { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' } });
  try {
    await app.driver.manage().window().setRect({ width: 1400, height: 900 });
    await run(app.driver, home);
  } finally {
    await app.stop();
    home.remove();
  }
}

test('a folder holding matter.json opens as that matter; the file is retired and its copy kept', async () => {
  await withApp(async (driver, home) => {
    const folder = path.join(home.home, 'Menon Case');
    fs.mkdirSync(folder);
    const bytes = Buffer.from(`${JSON.stringify(LEGACY, null, 2)}\n`);
    fs.writeFileSync(path.join(folder, 'matter.json'), bytes);
    await openCaseFolder(driver, folder);

    // The toast is short: look for it as often as the page answers.
    let toast = null;
    let last = null;
    const toasts = [];
    try {
      await driver.wait(async () => {
        last = await driver.executeScript(
          'const s = window.__PELMIRAN_E2E__.store.getState(); return s && { toast: s.toast, matters: s.matters.map((m) => m.name), isLoaded: s.isLoaded };',
        );
        if (last?.toast && toasts[toasts.length - 1] !== last.toast.message) toasts.push(last.toast.message);
        if (last?.toast?.message === LEFT_OUT) toast = last.toast;
        return toast && last.isLoaded && last.matters.includes(LEGACY.name);
      }, 60000);
    } catch (error) {
      await screenshot(driver, 'legacy-failure');
      throw new Error(`the imported matter and the notice: ${JSON.stringify({ last, toasts })}`, { cause: error });
    }
    assert.equal(toast.type, 'info');
    await waitForCss(driver, '.sb-matter__open', 20000);
    assert.deepEqual(
      await driver.executeScript(
        "return [...document.querySelectorAll('.sb-matters .sb-matter__open')].map((b) => b.textContent)",
      ),
      [LEGACY.name],
    );

    const real = fs.realpathSync(folder);
    assert.equal(fs.existsSync(path.join(real, 'matter.json')), false, 'matter.json retired');
    const kept = path.join(real, '.pelmiran', 'legacy-import', `matter-${sha256(bytes)}.json`);
    assert.deepEqual(fs.readFileSync(kept), bytes, 'the copy byte for byte');

    const [matter] = workspaceRows(real, 'SELECT id, name, case_number AS caseNumber, court FROM matters');
    assert.deepEqual(
      { ...matter, id: undefined },
      { id: undefined, name: LEGACY.name, caseNumber: LEGACY.caseNumber, court: LEGACY.court },
    );
    const count = (table) =>
      workspaceRows(real, `SELECT COUNT(*) AS n FROM ${table} WHERE matter_id = '${matter.id}'`)[0].n;
    assert.deepEqual(
      Object.fromEntries(
        ['documents', 'chronology', 'parties', 'witnesses', 'evidence', 'tasks'].map((table) => [table, count(table)]),
      ),
      { documents: 1, chronology: 2, parties: 1, witnesses: 1, evidence: 1, tasks: 1 },
    );
    // The witness's stale party link and out-of-range score were cut, not refused.
    assert.deepEqual(
      workspaceRows(real, 'SELECT name, associated_party_id AS party, credibility_score AS score FROM witnesses'),
      [{ name: 'Neighbour', party: null, score: null }],
    );
    await screenshot(driver, 'legacy-imported');
  });
});

test('a matter.json naming no matter stops the opening on the locked screen and stays as it was', async () => {
  await withApp(async (driver, home) => {
    const folder = path.join(home.home, 'Blank Case');
    fs.mkdirSync(folder);
    const bytes = Buffer.from('{ "name": "   ", "timeline": [{ "event": "kept as it was" }] }\n');
    fs.writeFileSync(path.join(folder, 'matter.json'), bytes);
    await openCaseFolder(driver, folder);
    const heading = await waitForCss(driver, '.ws-locked', 60000);
    assert.ok(heading);
    assert.equal(
      await driver.executeScript("return document.querySelector('.ws-locked__error').textContent"),
      'Matter name is required',
    );
    await screenshot(driver, 'legacy-locked');
    const real = fs.realpathSync(folder);
    assert.deepEqual(fs.readFileSync(path.join(real, 'matter.json')), bytes, 'matter.json byte for byte');
  });
});
