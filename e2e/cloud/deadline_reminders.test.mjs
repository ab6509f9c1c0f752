// Deadline reminders without opening any view: a workspace with deadlines in two matters, the
// application started in the tray (--background, no WebDriver, no window) on a clock the test
// sets, the notification service of the session receiving each due reminder once; a restart at
// the same moment sends nothing again, and a later moment sends only what became due.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';

import { By, e2eBinary, startApp, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { startNotificationServer } from '../support/notifications.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { rowsWhen, workspaceRows, workspaceSql } from '../support/workspace_db.mjs';

const home = makeTestHome({ browser: false });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const workspaceDir = path.join(home.dirs.documents, 'Pelmiran Workspace');
const notificationLog = path.join(home.home, 'notifications.jsonl');
let standin;
let notifier;

before(async () => {
  standin = await startCloudStandin();
  notifier = await startNotificationServer(notificationLog);
});
after(async () => {
  notifier?.stop();
  await standin?.close();
  home.remove();
});

const notifications = () => notifier.received();

/**
 * Starts the application in the tray with the reminder clock at `clock`, waits for its first
 * reminder pass to report, and stops it. Answers the number of reminders the pass found due.
 */
async function trayRunOnce(clock) {
  const settings = path.join(home.home, `reminder-clock-${clock.replace(/\W/g, '')}.json`);
  fs.writeFileSync(settings, JSON.stringify({ DEADLINE_REMINDER_CLOCK: clock }));
  const child = spawn(e2eBinary, ['--background', '--runtime-settings', settings], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const date = clock.slice(0, 10);
  const before = notifications().length;
  try {
    const due = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no reminder pass reported for ${clock}`)), 60000);
      const watch = (stream) =>
        readline.createInterface({ input: stream }).on('line', (line) => {
          const m = /Deadline reminders: (\d+) due at (\S+)/.exec(line);
          if (m && m[2] === date) {
            clearTimeout(timer);
            resolve(Number(m[1]));
          } else if (/Deadline reminders: /.test(line)) {
            clearTimeout(timer);
            reject(new Error(line));
          }
        });
      watch(child.stdout);
      watch(child.stderr);
      child.once('exit', (code) => {
        clearTimeout(timer);
        const error = new Error(`the application ended with ${code} before its reminder pass`);
        error.endedAtStart = code === 0;
        reject(error);
      });
    });
    // The notifications are shown on the main loop right after the pass: the application runs
    // until the service has them all.
    const shown = await notificationsWhen(before + due);
    assert.equal(shown.length, before + due, `the notifications of the pass at ${clock}`);
    return due;
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  }
}

/**
 * A start just after the last one ended can find the previous instance's bus name not yet
 * released, hand over to it and end at once: it is started again then.
 */
async function trayRun(clock) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await trayRunOnce(clock);
    } catch (error) {
      if (!error.endedAtStart || attempt >= 4) throw error;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
}

async function notificationsWhen(count) {
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    if (notifications().length >= count) return notifications();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return notifications();
}

test('reminders reach the notification service once each, from the tray, across restarts', async () => {
  // A first start makes the workspace and its key, as a lawyer's first start does.
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await driver.wait(
      async () =>
        (await driver.findElements(By.css('.ws-signin__title, .ws-shell, .ws-interim, .ws-locked'))).length > 0,
      30000,
    );
    const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
    if (offline.length) await offline[0].click();
    await waitForCss(driver, '.ws-shell', 30000);
    await rowsWhen(workspaceDir, 'SELECT id FROM matters', (rows) => rows.length === 1, 'the default matter');
  } finally {
    await app.stop();
  }

  // Two matters with deadlines, none of their views ever opened.
  workspaceSql(
    workspaceDir,
    `INSERT INTO matters(id, name, status, created_at, updated_at)
       VALUES ('m-apte', 'Apte v. Apte', 'Active', '2031-01-01 09:00:00', '2031-01-01 09:00:00'),
              ('m-iyer', 'State v. Iyer', 'Active', '2031-01-01 09:00:00', '2031-01-01 09:00:00');
     INSERT INTO domain_revisions(scope_type, scope_id, revision) VALUES ('matter', 'm-apte', 1), ('matter', 'm-iyer', 1);
     INSERT INTO deadlines(id, matter_id, label, deadline_date, type)
       VALUES ('dl-hearing', 'm-apte', 'Final hearing', '2031-03-10', 'hearing'),
              ('dl-limit', 'm-iyer', 'Limitation for appeal', '2031-03-12', 'limitation'),
              ('dl-later', 'm-iyer', 'Arguments', '2031-06-01', 'hearing')`,
  );

  // The day before the hearing, three days before the limitation date.
  assert.equal(await trayRun('2031-03-09T09:00'), 2);
  assert.deepEqual(await notificationsWhen(2), [
    { title: 'Hearing tomorrow: Final hearing', body: 'Apte v. Apte — 10 Mar 2031' },
    { title: 'Limitation date in 3 days: Limitation for appeal', body: 'State v. Iyer — 12 Mar 2031' },
  ]);

  // The same moment again after a restart: nothing is sent twice.
  assert.equal(await trayRun('2031-03-09T09:30'), 0);
  // The morning of the hearing: only the reminder on the day.
  assert.equal(await trayRun('2031-03-10T08:30'), 1);
  const all = await notificationsWhen(3);
  assert.equal(all.length, 3);
  assert.deepEqual(all[2], { title: 'Hearing today: Final hearing', body: 'Apte v. Apte — 10 Mar 2031' });
  assert.deepEqual(
    workspaceRows(
      workspaceDir,
      'SELECT deadline_id, lead_days FROM deadline_reminders_sent ORDER BY deadline_id, lead_days',
    ),
    [
      { deadline_id: 'dl-hearing', lead_days: 0 },
      { deadline_id: 'dl-hearing', lead_days: 1 },
      { deadline_id: 'dl-hearing', lead_days: 7 },
      { deadline_id: 'dl-limit', lead_days: 7 },
      { deadline_id: 'dl-limit', lead_days: 30 },
    ],
  );
  // Never more than once: wait a moment for any late duplicate, bounded by what was asked.
  assert.equal(notifications().length, 3);
});
