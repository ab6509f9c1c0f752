// The workstation shell on the real application (pelmiran-e2e, offline, the cloud stand-in
// answering the update manifest): the shell on the default workspace, each menu by keyboard,
// the shortcuts guide, About and Check for Updates, the window buttons and the tray, the top bar
// moving the window, and the settings drawer on the real services: encryption status,
// integrity check, an encrypted backup, recovery keys, and a restore from that backup that the
// next start activates. Two application starts share one home.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { By, e2eBinary, invoke, startApp, testHook, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { pressUntil, screenshot } from '../support/workstation_page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const VERSION = JSON.parse(fs.readFileSync(path.join(root, 'config', 'app.json'), 'utf8')).version;
const PASSPHRASE = 'correct horse battery staple';
const SHORT_PASSPHRASE = 'eleven char';

const home = makeTestHome({ browser: false });
// The web view's GPU helpers would otherwise keep writing a shader cache into the home.
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const workspaceDir = path.join(home.dirs.documents, 'Pelmiran Workspace');
const keyFile = path.join(home.home, 'rao.pelmiran-recovery');
const refusedKeyFile = path.join(home.home, 'short.pelmiran-recovery');

let standin;
before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

const start = () => startApp({ binary: e2eBinary, env });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function reachShell(driver) {
  await driver.wait(async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell'))).length > 0, 40000);
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await waitForCss(driver, '.ws-shell #workstation-main', 40000);
}

const xpathText = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`);
const byButton = (name) => By.xpath(`//button[normalize-space()=${xpathText(name)} or @aria-label=${xpathText(name)}]`);
const click = async (driver, name) => (await driver.findElement(byButton(name))).click();

// WebDriver's codes for the keys these tests press.
const KEYS = { CONTROL: '\uE009', ESCAPE: '\uE00C', ENTER: '\uE007', ARROW_DOWN: '\uE015', ARROW_RIGHT: '\uE014' };

async function key(driver, ...keys) {
  const mapped = keys.map((name) => KEYS[name] ?? name);
  const actions = driver.actions();
  for (const each of mapped) actions.keyDown(each);
  for (const each of [...mapped].reverse()) actions.keyUp(each);
  await actions.perform();
}

async function currentToast(driver) {
  try {
    const toasts = await driver.findElements(By.css('.qx-toast-viewport .ws-toast'));
    return toasts.length ? await toasts[0].getText() : null;
  } catch {
    return null;
  }
}

/** Waits for a toast whose text differs from `previous` and answers it. */
async function lastToast(driver, previous = null) {
  let text = null;
  await driver.wait(
    async () => {
      const toasts = await driver.findElements(By.css('.qx-toast-viewport .ws-toast'));
      if (!toasts.length) return false;
      try {
        text = await toasts[0].getText();
      } catch {
        return false;
      }
      return text !== previous;
    },
    30000,
    'waiting for a toast',
  );
  return text;
}

async function menuItems(driver, label) {
  const menu = await waitForCss(driver, `[role=menu][aria-label="${label}"]`);
  const labels = [];
  for (const item of await menu.findElements(By.css('[role=menuitem] .qx-menu__label')))
    labels.push(await item.getText());
  return labels;
}

async function openTab(driver, name) {
  await driver.findElement(By.xpath(`//button[@role='tab' and normalize-space()=${xpathText(name)}]`)).click();
}

async function messageText(driver) {
  const line = await waitForCss(driver, '.ws-message__line[role=status]');
  await driver.wait(
    async () => (await line.getAttribute('aria-busy')) !== 'true',
    20000,
    'waiting for the update check',
  );
  return line.getText();
}

function workspaceScope() {
  const identity = JSON.parse(
    fs.readFileSync(path.join(fs.realpathSync(workspaceDir), '.veyrun-workspace.json'), 'utf8'),
  );
  return identity.workspaceUuid;
}

// A matter created in workspace scope straight through the repository command, at the revision
// the caller expects: what the store's creation sends.
function createMatter(driver, id, expectedRevision) {
  return invoke(driver, 'execute_repository_command', {
    workspacePath: fs.realpathSync(workspaceDir),
    envelope: {
      commandId: `matterCreate-${crypto.randomUUID()}`,
      commandVersion: 1,
      actor: { actorType: 'local-user' },
      scope: { scopeType: 'workspace', scopeId: workspaceScope() },
      entity: { entityType: 'matter', entityId: id },
      expectedRevision,
      payload: {
        type: 'matterCreate',
        id,
        name: `Matter ${id}`,
        client_id: null,
        client_name: '',
        court: '',
        case_number: '',
        category: 'General',
        status: 'Active',
        outcome: 'None',
        opposing_counsel: '',
        judge_notes: '',
        documents: [],
      },
    },
  });
}

let backupPath;
let backupRevision;

/** The matter store's state once the workspace is open. */
async function loadedStore(driver) {
  let state;
  await driver.wait(
    async () => {
      state = await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()');
      return state?.isLoaded === true;
    },
    20000,
    'the store to open the workspace',
  );
  return state;
}

test('the shell, its menus and dialogs, the window, and the drawer on the real services', async (t) => {
  standin.reset();
  const app = await start();
  try {
    const { driver } = app;
    await reachShell(driver);
    const workspacePath = fs.realpathSync(workspaceDir);
    await waitForCss(driver, '.ws-overview-empty, .ws-interim-overview', 30000);
    await screenshot(driver, 'shell-light', t);

    // Each menu by keyboard: down into File, then across the bar.
    const file = await driver.findElement(By.xpath("//nav[@aria-label='Application menu']//button[text()='File']"));
    await file.sendKeys(KEYS.ARROW_DOWN);
    assert.deepEqual(await menuItems(driver, 'File'), [
      'New Case Matter...',
      'Open Case Folder...',
      'Close Case Folder',
      'Import Documents & Evidence...',
      'Save Draft Pad',
      'Export / Print Draft...',
      'Settings & Preferences...',
      'Sign Out Profile',
      'Exit App',
    ]);
    assert.equal(await driver.executeScript('return document.activeElement.textContent'), 'New Case Matter...Ctrl+N');
    await screenshot(driver, 'menu-file', t);
    const expected = {
      Edit: [
        'Undo',
        'Redo',
        'Cut',
        'Copy',
        'Paste',
        'Select All',
        'Search & Command Palette',
        'Find in Workspace Files',
      ],
      View: [
        'Toggle Explorer Sidebar',
        'Toggle Copilot Assistant',
        'Workspace Overview',
        'Documents & Evidence',
        'Drafting Canvas',
        'Legal Research & Citations',
        'Matter Intelligence',
        'Case Knowledge Graph',
        'Court Calendar & Deadlines',
        'Agenda (All Matters)',
        'Client Directory',
        'Billing & Invoices',
        'Recent Matters',
      ],
      Help: ['Keyboard Shortcuts Guide', 'Check for Updates...', 'About Pelmiran Workstation'],
    };
    for (const [label, items] of Object.entries(expected)) {
      await key(driver, 'ARROW_RIGHT');
      assert.deepEqual(await menuItems(driver, label), items);
      await screenshot(driver, `menu-${label.toLowerCase()}`, t);
    }
    await key(driver, 'ESCAPE');
    assert.equal((await driver.findElements(By.css('[role=menu]'))).length, 0);
    assert.equal(await driver.executeScript('return document.activeElement.textContent'), 'Help');

    // About and Check for Updates, from the Help menu by keyboard.
    const openHelpItem = async (label) => {
      const help = await driver.findElement(By.xpath("//nav[@aria-label='Application menu']//button[text()='Help']"));
      await help.sendKeys(KEYS.ARROW_DOWN);
      await menuItems(driver, 'Help');
      await driver
        .findElement(By.xpath(`//*[@role='menuitem'][.//span[text()=${xpathText(label)}]]`))
        .sendKeys(KEYS.ENTER);
    };
    await openHelpItem('About Pelmiran Workstation');
    await waitForCss(driver, '.ws-message .ws-message__lines');
    const lines = [];
    for (const line of await driver.findElements(By.css('.ws-message__lines .ws-message__line')))
      lines.push(await line.getText());
    assert.deepEqual(lines, [
      'Pelmiran Workstation',
      'Local-first legal intelligence workstation',
      `Version ${VERSION}`,
      // This build has its AI services set up, so About names them.
      'AI assistant: the Pelmiran legal research service, Google Gemini, NVIDIA NIM.',
    ]);
    await screenshot(driver, 'about', t);
    await key(driver, 'ESCAPE');

    await openHelpItem('Check for Updates...');
    assert.equal(
      await messageText(driver),
      `You are running the latest version of Pelmiran Workstation (v${VERSION}). All modules are up to date.`,
    );
    await key(driver, 'ESCAPE');
    standin.updates.publish({ version: '1.3.0', notes: '', archive: Buffer.from('x'), signature: 'x' });
    await openHelpItem('Check for Updates...');
    assert.equal(
      await messageText(driver),
      'Version 1.3.0 is available. It will be installed the next time Pelmiran starts.',
    );
    await key(driver, 'ESCAPE');
    standin.reset();
    await standin.close();
    try {
      await openHelpItem('Check for Updates...');
      assert.match(await messageText(driver), /^Unable to check for updates: .+/);
      await screenshot(driver, 'check-for-updates-failed', t);
      await key(driver, 'ESCAPE');
    } finally {
      standin = await startCloudStandin();
    }

    // The shortcuts guide.
    const guide = await pressUntil(driver, () => key(driver, 'CONTROL', '/'), '.ws-shortcuts', 'the shortcuts guide');
    assert.match(await guide.getText(), /Ctrl\+Shift\+W\s*Close Case Folder/);
    await screenshot(driver, 'shortcuts-dialog', t);
    await key(driver, 'ESCAPE');
    await driver.wait(async () => (await driver.findElements(By.css('.ws-shortcuts'))).length === 0, 5000);

    // Both themes: with the folder closed the theme is the page's own setting.
    await file.sendKeys(KEYS.ARROW_DOWN);
    await driver.findElement(By.xpath("//*[@role='menuitem'][.//span[text()='Close Case Folder']]")).click();
    assert.equal(await lastToast(driver), 'Case folder closed');
    await waitForCss(driver, '.ws-saved');
    await click(driver, 'Switch to dark theme');
    await driver.wait(
      async () => (await driver.executeScript('return document.documentElement.dataset.theme')) === 'dark',
      5000,
    );
    await screenshot(driver, 'shell-dark', t);
    await click(driver, 'Switch to light theme');
    await testHook(driver, { action: 'dialog-answer', answer: workspacePath });
    await key(driver, 'CONTROL', 'o');
    assert.equal(await lastToast(driver, 'Case folder closed'), 'Workspace folder set to: Pelmiran Workspace');
    await driver.wait(async () => (await driver.findElements(By.css('.ws-saved'))).length === 0, 10000);

    // The window: the close button hides it, the tray brings the same page back.
    await driver.executeScript('window.__kept = 42');
    // Clicked from the page: a click the driver synthesises is never acknowledged once the
    // window it went to is hidden, and the driver's next command would wait for it for ever.
    await driver.executeScript('arguments[0].click()', await driver.findElement(byButton('Close application window')));
    await driver.wait(async () => !(await testHook(driver, { action: 'state' })).visible, 5000);
    assert.deepEqual(await testHook(driver, { action: 'tray-menu', id: 'show' }), { visible: true });
    assert.equal(await driver.executeScript('return window.__kept'), 42);

    // At 700 px only the close button stays.
    await driver.manage().window().setRect({ width: 700, height: 820 });
    await driver.wait(
      async () => !(await driver.findElement(byButton('Minimize application window')).isDisplayed()),
      5000,
    );
    assert.equal(await driver.findElement(byButton('Close application window')).isDisplayed(), true);
    await screenshot(driver, 'shell-700px', t);
    await driver.manage().window().setRect({ width: 1400, height: 900 });

    // The drawer: encryption status and the workspace path.
    await pressUntil(driver, () => key(driver, 'CONTROL', ','), '.ws-settings', 'the settings drawer');
    await screenshot(driver, 'settings-profile', t);
    // The workspace's clock and the court's closed days, at the foot of the profile.
    const courtCalendar = await waitForCss(driver, '.ws-settings section[aria-label="Dates and the court calendar"]');
    await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', courtCalendar);
    assert.equal(await courtCalendar.findElement(By.css('input:not([type])')).getAttribute('value'), 'Asia/Kolkata');
    await screenshot(driver, 'settings-court-calendar', t);
    await openTab(driver, 'Local Security');
    await driver.wait(
      async () =>
        (await driver.findElement(By.css('.ws-settings')).getText()).includes(
          'SQLCipher database is encrypted and unlockable.',
        ),
      10000,
    );
    assert.ok((await driver.findElement(By.css('.ws-settings')).getText()).includes(workspacePath));
    await screenshot(driver, 'settings-security', t);

    // A passphrase of 11 characters is the host's to refuse, and no file is written.
    const exportKey = async (destination, passphrase, screenshotName) => {
      await testHook(driver, { action: 'dialog-answer', answer: destination });
      await click(driver, 'Export Encrypted Recovery Key');
      // The dialog is a chunk of its own: it is there once it has loaded.
      await waitForCss(driver, '.ws-passphrase input[type=password]');
      const fields = await driver.findElements(By.css('.ws-passphrase input[type=password]'));
      assert.equal(fields.length, 2);
      await fields[0].sendKeys(passphrase);
      await fields[1].sendKeys(passphrase);
      if (screenshotName) await screenshot(driver, screenshotName, t);
      await click(driver, 'Continue');
    };
    let previous = await currentToast(driver);
    await exportKey(refusedKeyFile, SHORT_PASSPHRASE, 'passphrase-dialog');
    previous = await lastToast(driver, previous);
    assert.equal(
      previous,
      'Unable to export the recovery key: recovery passphrase must contain at least 12 characters',
    );
    assert.equal(fs.existsSync(refusedKeyFile), false);
    await screenshot(driver, 'recovery-key-refused', t);
    await exportKey(keyFile, PASSPHRASE);
    previous = await lastToast(driver, previous);
    assert.equal(previous, 'Encrypted recovery key exported');
    assert.ok(fs.statSync(keyFile).size > 0);

    // After the export the drawer keeps the keys: Ctrl+K opens no palette beneath it, Escape
    // closes it and focus goes back to the settings button that opened it.
    const focused = () =>
      driver.executeScript(
        "const a = document.activeElement; return { body: a === document.body, settings: !!a?.closest('.ws-settings'), label: a?.getAttribute('aria-label') ?? a?.textContent?.trim() };",
      );
    await driver.wait(async () => (await focused()).settings, 10000, 'focus inside the drawer after the export');
    await screenshot(driver, 'recovery-key-exported-focus', t);
    await key(driver, 'CONTROL', 'k');
    await driver.sleep(300);
    assert.equal((await driver.findElements(By.css('[role="dialog"][aria-label="Search and commands"]'))).length, 0);
    await key(driver, 'ESCAPE');
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-settings'))).length === 0,
      10000,
      'Escape closed the drawer',
    );
    await click(driver, 'Open workstation settings');
    await waitForCss(driver, '.ws-settings', 30000);
    await key(driver, 'ESCAPE');
    await driver.wait(async () => (await driver.findElements(By.css('.ws-settings'))).length === 0, 10000);
    assert.equal((await focused()).label, 'Open workstation settings');
    await screenshot(driver, 'settings-closed-focus-back', t);
    await pressUntil(driver, () => key(driver, 'CONTROL', ','), '.ws-settings', 'the settings drawer');

    // Diagnostics: the database check on the real command, then an encrypted backup.
    await openTab(driver, 'Diagnostics');
    await click(driver, 'Run Database Integrity Check');
    previous = await lastToast(driver, previous);
    const report = await waitForCss(driver, '[aria-label="Database integrity"]', 30000);
    // The verdict in plain words; the check's own figures behind "Technical details".
    await report.findElement(By.css('summary')).click();
    const facts = [];
    for (const line of await report.findElements(By.css('p'))) facts.push(await line.getText());
    assert.deepEqual(facts, [
      'The workspace database passed its checks.',
      'Quick check: ok',
      'Broken links between records: 0',
    ]);
    await screenshot(driver, 'settings-diagnostics', t);
    await click(driver, 'Create Local Database Backup');
    previous = await lastToast(driver, previous);
    assert.match(previous, /^Backup created at /);
    backupPath = previous.slice('Backup created at '.length);
    assert.equal(path.dirname(backupPath), workspacePath);
    assert.notEqual(fs.readFileSync(backupPath).subarray(0, 15).toString('latin1'), 'SQLite format 3');

    // A change after the backup: a matter written at the workspace's revision of the backup.
    backupRevision = (await loadedStore(driver)).workspaceRevision;
    const created = await createMatter(driver, 'matter-after-backup', backupRevision);
    assert.ok('ok' in created, JSON.stringify(created));
    const stale = await createMatter(driver, 'matter-stale', backupRevision);
    assert.equal(stale.error?.code, 'REVISION_CONFLICT', JSON.stringify(stale));

    // The restore: the backup, the key, the passphrase and the question.
    await testHook(driver, { action: 'dialog-answer', answer: backupPath });
    await testHook(driver, { action: 'dialog-answer', answer: keyFile });
    await click(driver, 'Verify and Schedule Restore');
    const field = await waitForCss(driver, '.ws-passphrase input[type=password]');
    await field.sendKeys(PASSPHRASE);
    await click(driver, 'Continue');
    await waitForCss(driver, '[role=alertdialog]');
    await click(driver, 'Verify and Schedule');
    previous = await lastToast(driver, previous);
    assert.equal(previous, 'Restore verified and scheduled');
    await key(driver, 'ESCAPE');
    // The drawer leaves the page inert while it is open.
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-settings'))).length === 0,
      5000,
      'the drawer to close',
    );

    // The top bar moves the window from its empty parts only; a double press maximises.
    // An empty part of the bar: midway between the menus and the search trigger, as an offset
    // from the bar's centre.
    const bar = await driver.findElement(By.css('.ws-topbar'));
    const emptyX = await driver.executeScript(`
      const bar = document.querySelector('.ws-topbar').getBoundingClientRect();
      const menus = document.querySelector('.ws-topbar__start').getBoundingClientRect();
      const trigger = document.querySelector('.ws-topbar__centre > *');
      const right = trigger ? trigger.getBoundingClientRect().left : bar.right;
      return Math.round((menus.right + right) / 2 - (bar.left + bar.width / 2));`);
    const before = await testHook(driver, { action: 'window-requests' });
    await driver.actions().move({ origin: bar, x: emptyX, y: 0 }).press().release().perform();
    await driver.wait(
      async () => (await testHook(driver, { action: 'window-requests' })).moves === before.moves + 1,
      5000,
    );
    await driver.findElement(byButton('Open workstation settings')).click();
    await waitForCss(driver, '.ws-settings', 30000);
    await key(driver, 'ESCAPE');
    await pause(300);
    assert.equal((await testHook(driver, { action: 'window-requests' })).moves, before.moves + 1);
    await driver.actions().move({ origin: bar, x: emptyX, y: 0 }).doubleClick().perform();
    await driver.wait(
      async () =>
        (await testHook(driver, { action: 'window-requests' })).maximizeToggles === before.maximizeToggles + 1,
      5000,
    );
  } finally {
    await app.stop();
  }
});

test('the next start activates the restore: the change made after the backup is gone', async () => {
  assert.ok(backupPath, 'the first test scheduled a restore');
  standin.reset();
  const app = await start();
  try {
    const { driver } = app;
    await reachShell(driver);
    // The restored database is the backup's: the matter written after it is gone and the
    // workspace is at the backup's revision again.
    const restored = await loadedStore(driver);
    assert.equal(
      restored.matters.some((matter) => matter.id === 'matter-after-backup'),
      false,
    );
    assert.equal(restored.workspaceRevision, backupRevision);
    const again = await createMatter(driver, 'matter-after-restore', backupRevision);
    assert.ok('ok' in again, JSON.stringify(again));
    const names = fs.readdirSync(fs.realpathSync(workspaceDir));
    assert.ok(
      names.some((name) => name.includes('pre-restore-')),
      names.join(', '),
    );

    // Exit App ends the process (the close button only hides the window).
    const file = await driver.findElement(By.xpath("//nav[@aria-label='Application menu']//button[text()='File']"));
    await file.sendKeys(KEYS.ARROW_DOWN);
    const exit = await driver.findElement(By.xpath("//*[@role='menuitem'][.//span[text()='Exit App']]"));
    // The process may end before the driver hears back about the click.
    await exit.click().catch(() => undefined);
    await driver.wait(
      async () => {
        try {
          await driver.executeScript('return 1');
          return false;
        } catch {
          return true;
        }
      },
      10000,
      'the application to end',
    );
  } finally {
    await app.stop();
  }
});
