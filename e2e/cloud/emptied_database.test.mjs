// An emptied workspace database on the real application (pelmiran-e2e, offline): a folder is
// opened and backed up, its database is truncated to nothing while the application is closed,
// and the next start shows the locked screen with the backup to restore, never a new, empty
// workspace; the emptied file is left as it was. It runs with the tests that share the
// stand-in's port, since pelmiran-e2e asks that port for updates.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { By, e2eBinary, invoke, startApp, waitForCss } from '../app_driver.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { answerFolderReview, openCaseFolder, screenshot, waitForStore } from '../support/workstation_page.mjs';

const home = makeTestHome({ browser: false });
after(() => home.remove());
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true', TZ: 'Asia/Kolkata' };
const caseFolder = path.join(home.home, 'Sharma Property Dispute');

const start = () => startApp({ binary: e2eBinary, env });

test('an emptied database opens on the locked screen, which lists the backups beside it', async (t) => {
  fs.mkdirSync(caseFolder, { recursive: true });
  fs.writeFileSync(path.join(caseFolder, 'Sale deed.txt'), 'Sale deed of the suit property, registered 2019.\n');
  const folder = fs.realpathSync(caseFolder);
  const database = path.join(folder, 'veyrun_matter.db');

  let backupName;
  const first = await start();
  try {
    const { driver } = first;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await openCaseFolder(driver, folder);
    // The one loose paper is offered unsorted; the default matter is enough here.
    await answerFolderReview(driver, 'Not now');
    await waitForStore(
      driver,
      (state) => state.isLoaded && !state.syncing && state.matters.length > 0,
      'the opened folder',
    );
    const backup = await invoke(driver, 'create_database_backup', { workspacePath: folder });
    assert.ok(backup.ok, JSON.stringify(backup));
    backupName = path.basename(backup.ok.backupPath);
  } finally {
    await first.stop();
  }

  // What a failed sync or copy leaves: the name is there, the bytes are not.
  fs.truncateSync(database, 0);
  const companions = ['-wal', '-shm'].map((suffix) => fs.existsSync(database + suffix));

  const second = await start();
  try {
    const { driver } = second;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    const locked = await waitForCss(driver, '.ws-locked', 30000);
    const row = await driver.wait(
      async () => (await locked.findElements(By.css('.ws-locked__backup')))[0],
      20000,
      'the listed backup',
    );
    const text = await locked.getText();
    assert.match(
      text,
      /The workspace database is empty or damaged\. Restore it from a backup \(the newest is pelmiran-matter-backup-/,
    );
    assert.doesNotMatch(text, /RECOVERY_REQUIRED/);
    assert.match(text, /Backups in this workspace folder/);
    assert.match(await row.getText(), new RegExp(`${backupName.replace(/[.]/g, '\\.')}`));
    assert.match(await row.getText(), /Newest/);
    // The date as a lawyer reads it, e.g. "17 Dec 2026, 2:05 pm" (the time as the desktop's locale writes it).
    assert.match(await row.getText(), /^\d{2} [A-Z][a-z]{2,3} \d{4}, \d{1,2}:\d{2}/);
    assert.ok(await row.findElement(By.css('button[aria-label^="Restore the backup of "]')));
    assert.equal((await driver.findElements(By.css('.ws-shell #workstation-main .ws-overview'))).length, 0);
    await screenshot(driver, 'locked-emptied-database', t);
  } finally {
    await second.stop();
  }

  // Nothing was made in the emptied file's place.
  assert.equal(fs.statSync(database).size, 0);
  assert.deepEqual(
    ['-wal', '-shm'].map((suffix) => fs.existsSync(database + suffix)),
    companions,
  );
  assert.ok(fs.statSync(path.join(folder, backupName)).size > 0);
});
