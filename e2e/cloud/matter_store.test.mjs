// The matter store on the real application (pelmiran-e2e, offline): the shell over the store
// and its toast, the locked screen of a workspace whose key has left the keychain with its
// recovery-key import, and, once the host answers repository queries, the default matter and a
// stale write that reloads from the repository. It runs with the tests that share the stand-in's
// port, since pelmiran-e2e asks that port for updates; no stand-in answers here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { By, e2eBinary, invoke, startApp, testHook, waitForCss } from '../app_driver.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { rowsWhen } from '../support/workspace_db.mjs';
import { screenshot } from '../support/workstation_page.mjs';

const PASSPHRASE = 'correct horse battery staple 42';
const QUERY_MISSING = 'Command execute_repository_query not found';

// One home for every start of this file; the keyring is the test session's.
const home = makeTestHome({ browser: false });
after(() => home.remove());
// The web view's GPU helpers would otherwise keep writing a shader cache into the home.
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const workspaceDir = path.join(home.dirs.documents, 'Pelmiran Workspace');
const keyFile = path.join(home.home, 'Rao workspace.pelmiran-recovery');

const start = () => startApp({ binary: e2eBinary, env });

async function reachWorkspace(driver) {
  const reached = await driver.wait(
    async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell, .ws-locked'))).length > 0,
    30000,
  );
  assert.ok(reached);
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await driver.wait(async () => (await driver.findElements(By.css('.ws-shell, .ws-locked'))).length > 0, 30000);
}

function snapshot(dir) {
  const files = {};
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    files[path.relative(dir, file)] = crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
  }
  return files;
}

async function queriesAnswer(driver, workspacePath) {
  // A version other than 1 is refused before the workspace is opened: a harmless probe.
  const answer = await invoke(driver, 'execute_repository_query', {
    workspacePath,
    envelope: { version: 0, query: { type: 'workspaceIdentity' } },
  });
  return answer.error !== QUERY_MISSING;
}

async function chronologyAnswers(driver, workspacePath) {
  const answer = await invoke(driver, 'execute_repository_query', {
    workspacePath,
    envelope: { version: 1, query: { type: 'chronologyList', matterId: 'matter-default' } },
  });
  return 'ok' in answer;
}

let workspaceUuid;

test('the shell lists the store and draws its toast; a recovery key is exported', async () => {
  const app = await start();
  try {
    const { driver } = app;
    await reachWorkspace(driver);
    await waitForCss(driver, '.sb-activity', 30000);
    const workspacePath = fs.realpathSync(workspaceDir);
    assert.equal(
      (await driver.executeScript('return window.__PELMIRAN_E2E__.workspace()')).workspacePath,
      workspacePath,
    );
    const state = await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()');
    assert.ok(state && typeof state === 'object', 'the test door answers the store');
    if (!(await queriesAnswer(driver, workspacePath))) {
      const note = await waitForCss(driver, '.qx-empty-state__text', 30000);
      await driver.wait(async () => (await note.getText()) === 'Matter data is not available in this version', 10000);
    }

    // Choosing the open folder again shows the store's success toast in the shell.
    await testHook(driver, { action: 'dialog-answer', answer: workspacePath });
    // The overview's button is there once the opening has settled.
    await driver.wait(
      async () => (await driver.findElements(By.xpath("//button[normalize-space()='Open Case Folder']"))).length > 0,
      20000,
      'the overview',
    );
    await driver.findElement(By.xpath("//button[normalize-space()='Open Case Folder']")).click();
    const toast = await waitForCss(driver, '.qx-toast-viewport .qx-toast--success', 30000);
    assert.equal(await toast.getText(), 'Workspace folder set to: Pelmiran Workspace');
    assert.equal(await toast.getAttribute('role'), 'status');
    await screenshot(driver, 'matter-frame-toast');

    // The recovery key goes to a file the save dialog granted.
    await testHook(driver, { action: 'dialog-answer', answer: keyFile });
    assert.deepEqual(await invoke(driver, 'plugin:dialog|save', { options: { title: 'Save Recovery Key' } }), {
      ok: keyFile,
    });
    const exported = await invoke(driver, 'export_workspace_recovery_key', {
      workspacePath,
      destinationPath: keyFile,
      passphrase: PASSPHRASE,
    });
    assert.ok(!('error' in exported), JSON.stringify(exported));
    assert.ok(fs.existsSync(keyFile));
    workspaceUuid = JSON.parse(
      fs.readFileSync(path.join(workspacePath, '.veyrun-workspace.json'), 'utf8'),
    ).workspaceUuid;
  } finally {
    await app.stop();
  }
});

test('a workspace whose key left the keychain is locked, untouched, and its recovery key unlocks it', async () => {
  assert.ok(workspaceUuid, 'the first test exported a key');
  execFileSync('secret-tool', ['clear', 'service', 'Pelmiran Workstation', 'account', `workspace-db-${workspaceUuid}`]);
  const before = snapshot(workspaceDir);
  const app = await start();
  try {
    const { driver } = app;
    await reachWorkspace(driver);
    await waitForCss(driver, '.ws-locked', 30000);
    assert.equal(await driver.findElement(By.css('.ws-locked__label')).getText(), 'WORKSPACE LOCKED');
    assert.equal(
      await driver.findElement(By.css('.ws-locked__heading')).getText(),
      'Pelmiran stopped before modifying your data',
    );
    // The reason in plain words, without the native side's code in front of it.
    assert.equal(
      await driver.findElement(By.css('.ws-locked__error')).getText(),
      "This workspace's key is not on this computer. Import your recovery key to open it.",
    );
    await screenshot(driver, 'locked-screen');
    assert.deepEqual(snapshot(workspaceDir), before, 'the locked workspace stays byte for byte');

    await testHook(driver, { action: 'dialog-answer', answer: keyFile });
    await driver.findElement(By.xpath("//button[normalize-space()='Import Recovery Key']")).click();
    const passphrase = await waitForCss(driver, 'input[placeholder="Enter recovery key passphrase"]', 30000);
    assert.equal(
      await driver.findElement(By.css('.ws-locked__key')).getText(),
      'Selected key: Rao workspace.pelmiran-recovery',
    );
    await screenshot(driver, 'locked-screen-recovery-key');
    await passphrase.sendKeys(PASSPHRASE);
    await driver.findElement(By.xpath("//button[normalize-space()='Unlock Workspace']")).click();
    // The page reloads and opens the workspace with the imported key.
    await waitForCss(driver, '.sb-activity', 30000);
    assert.equal((await driver.findElements(By.css('.ws-locked'))).length, 0);
  } finally {
    await app.stop();
  }
});

test('with repository queries: the default matter, and a stale write reloads from the repository', async (t) => {
  const app = await start();
  try {
    const { driver } = app;
    await reachWorkspace(driver);
    const workspacePath = fs.realpathSync(workspaceDir);
    if (!(await queriesAnswer(driver, workspacePath))) {
      t.skip('the host has no repository query command yet');
      return;
    }
    // The list is drawn as the opening goes; the active matter's name settles with it.
    let activeName = null;
    await driver
      .wait(async () => {
        // Read from the page: the driver's text of this button comes back empty in this web view.
        activeName = await driver.executeScript(
          'const active = document.querySelector(\'.sb-matter__open[aria-current="true"]\'); return active && active.textContent',
        );
        return activeName === 'Pelmiran Workspace';
      }, 20000)
      .catch(() => undefined);
    assert.equal(activeName, 'Pelmiran Workspace');
    const state = await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()');
    assert.equal(state.activeMatterId, 'matter-default');
    const revision = state.matters[0].revision;
    // The matter records and the workspace identity name the workspace of the identity file.
    const identity = JSON.parse(fs.readFileSync(path.join(workspacePath, '.veyrun-workspace.json'), 'utf8'));
    assert.equal(state.workspaceId, identity.workspaceUuid);
    assert.equal(state.matters[0].workspaceId, identity.workspaceUuid);
    await screenshot(driver, 'matter-frame-default-matter');
    // The host answers the timeline: the stale write below must reload it.
    assert.ok(await chronologyAnswers(driver, workspacePath));

    // Another writer raises the matter's revision behind the store's back.
    const other = await invoke(driver, 'execute_repository_command', {
      workspacePath,
      envelope: {
        commandId: `chronologyAdd-${crypto.randomUUID()}`,
        commandVersion: 1,
        actor: { actorType: 'local-user' },
        scope: { scopeType: 'matter', scopeId: 'matter-default' },
        entity: { entityType: 'chronology', entityId: 'chrono-other' },
        expectedRevision: revision,
        payload: {
          type: 'chronologyAdd',
          matter_id: 'matter-default',
          id: 'chrono-other',
          document_id: null,
          date: '2024-03-01',
          event: 'Written elsewhere',
          source_reference: '',
        },
      },
    });
    assert.ok('ok' in other, JSON.stringify(other));

    const answer = await driver.executeAsyncScript(function () {
      const done = arguments[arguments.length - 1];
      window.__PELMIRAN_E2E__.commands
        .addChronologyEntry({ date: '2024-03-02', event: 'Written here' })
        .then(done, (error) => done({ thrown: String(error) }));
    });
    const CONFLICT =
      'It was changed in another window or by another step in the meantime. The latest version is shown; make your change again.';
    assert.deepEqual(answer, { ok: false, error: CONFLICT });
    const after = await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()');
    assert.deepEqual(
      after.chronology.map((entry) => entry.id),
      ['chrono-other'],
    );
    assert.equal(after.matters[0].revision, revision + 1);
    const toast = await waitForCss(driver, '.qx-toast-viewport .qx-toast--danger', 30000);
    assert.equal(await toast.getText(), CONFLICT);
    await screenshot(driver, 'matter-frame-conflict-toast');
    // The audit trail is kept in the workspace's database, none of it in the page's storage.
    assert.equal(await driver.executeScript("return localStorage.getItem('pelmiran_application_audit')"), null);
    const folder = await driver.executeScript('return window.__PELMIRAN_E2E__.workspace().workspacePath');
    const audit = (
      await rowsWhen(
        folder,
        'SELECT entry_json FROM ui_audit_entries',
        (rows) => rows.some((row) => row.entry_json.includes('TIMELINE_REVISION_CONFLICT')),
        'the audit trail',
      )
    ).map((row) => JSON.parse(row.entry_json));
    assert.ok(
      audit.some(
        (entry) => entry.code === 'TIMELINE_REVISION_CONFLICT' && entry.operation === 'timeline.addChronology',
      ),
      JSON.stringify(audit),
    );
    // The timeline of the open matter loaded from the host, before and after the reload.
    assert.ok(!audit.some((entry) => entry.code === 'TIMELINE_LOAD_FAILED'), JSON.stringify(audit));
  } finally {
    await app.stop();
  }
});
