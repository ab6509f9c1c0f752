// The page outlives its web content process: killed as a driver fault or an out-of-memory kill
// would, the process is replaced, the page comes back on the same matter and view with a banner
// and with the words typed before the kill put back; a second kill within a minute asks the
// lawyer (a native dialog, answered here in advance) instead of reloading in a loop.
//
// The WebDriver session ends with the page's first web process, so what happens after the kill
// is read from the application's log: the host's own lines, and the notes the end-to-end page
// hands it through the automation channel when it has put a checkpoint back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { By, e2eBinary, startApp, testDoor, testHook } from './app_driver.mjs';
import { caretAtEnd, EDITOR, openDraftPad } from './support/draft_pad.mjs';
import { makeTestHome } from './support/test_home.mjs';

const home = makeTestHome({ browser: false });
after(() => home.remove());

const BANNER = "Pelmiran's display stopped unexpectedly and was restarted. Your last checkpoint has been restored.";
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const logFile = path.join(home.dirs.state, 'com.veyrun.desk.pro', 'logs', 'Pelmiran.log');

/** The processes below `pid`, with their command names. */
function descendants(pid) {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' })
    .split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((row) => row.length >= 3)
    .map(([p, parent, ...comm]) => ({ pid: Number(p), ppid: Number(parent), comm: comm.join(' ') }));
  const found = [];
  const walk = (parent) => {
    for (const row of rows.filter((r) => r.ppid === parent)) {
      found.push(row);
      walk(row.pid);
    }
  };
  walk(pid);
  return found;
}

const webProcesses = (app) => descendants(app.pid).filter((row) => row.comm.startsWith('WebKitWebProces'));

/** Kills the application's web content process (by its pid), as a crash would. */
function killWebProcess(app) {
  const web = webProcesses(app);
  assert.ok(web.length > 0, 'the web content process is running');
  for (const { pid } of web) process.kill(pid, 'SIGKILL');
  return web.map((row) => row.pid);
}

/** A picture of the whole X screen, native dialogs included, for review (after a moment to paint). */
async function screenOf(name, t, paintMs = 0) {
  await new Promise((resolve) => setTimeout(resolve, paintMs));
  const file = path.join(root, 'build', 'e2e-screenshots', `${name}.png`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  try {
    execFileSync('/usr/bin/import', ['-window', 'root', file], { stdio: 'ignore', timeout: 20000 });
    t.diagnostic(`screenshot build/e2e-screenshots/${name}.png`);
  } catch (error) {
    t.diagnostic(`no screen picture: ${error.message}`);
  }
}

const logLines = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8').split('\n') : []);

/** Waits until the log holds `count` lines that `match`; answers them. */
async function logged(match, count, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const lines = logLines().filter(match);
    if (lines.length >= count) return lines;
    if (Date.now() > end) assert.fail(`the log never said ${what}:\n${logLines().slice(-15).join('\n')}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

/** The notes of checkpoints put back after a restart of the display. */
async function restoredNotes(count) {
  const lines = await logged((line) => line.includes('Test note: {"'), count, `${count} restored checkpoint(s)`);
  return lines.map((line) => JSON.parse(line.slice(line.indexOf('{'), line.lastIndexOf('}') + 1)));
}

test('a killed web process: back on the same matter with the banner and the checkpoint; twice in a minute asks', async (t) => {
  const app = await startApp({ binary: e2eBinary, env: home.env });
  try {
    const { driver } = app;
    await openDraftPad(driver);
    await driver.wait(async () => (await testDoor(driver, 'draftRecovery'))?.ready === true, 30000);
    const { scopeKey } = await testDoor(driver, 'draftRecovery');
    assert.match(scopeKey, /matter-default$/);
    // The second stop will ask; the answer is given now, while the page can still pass it on.
    await testHook(driver, { action: 'display-dialog-answer', answer: 'restart' });

    const typed = ' The accused is not named in the FIR.';
    await caretAtEnd(driver);
    await driver.findElement(By.css(EDITOR)).sendKeys(typed);
    await driver.wait(
      async () => ((await testDoor(driver, 'draft'))?.content ?? '').includes('not named in the FIR'),
      30000,
    );
    // Killed once the checkpoint of these words is written (the idle rule, 1.2 s after the last
    // key), as it is 3 s after typing. A checkpoint written while typing (a paragraph break, the
    // 5 s rule) also reads "saved", so the wait asks for one that ended after the idle rule fired.
    const lastKeyAt = Date.now();
    await driver.wait(
      async () => Date.now() - lastKeyAt > 1500 && (await testDoor(driver, 'draftRecovery'))?.status === 'saved',
      30000,
    );

    const killed = killWebProcess(app);
    const [first] = await restoredNotes(1);
    assert.equal(first.kind, 'display-restored');
    assert.equal(first.scopeKey, scopeKey, 'back on the same matter');
    assert.ok(first.content.includes('The accused is not named in the FIR.'), first.content);
    assert.equal(first.banner, BANNER);
    assert.ok(
      webProcesses(app).some((row) => !killed.includes(row.pid)),
      'a new web content process serves the page',
    );
    await screenOf('display-restarted', t, 2000);

    // A second stop within the minute asks; the answer given in advance ("Restart") is taken
    // after the dialog has been on screen for a moment, and the page comes back again.
    killWebProcess(app);
    await logged((line) => line.includes('The display stopped twice within a minute'), 1, 'that it asks');
    await screenOf('display-stopped-again-dialog', t);
    const notes = await restoredNotes(2);
    assert.equal(notes[1].scopeKey, scopeKey);
    assert.ok(notes[1].content.includes('The accused is not named in the FIR.'));
    assert.equal(logLines().filter((line) => line.includes('Restarting the display')).length, 2);
    await screenOf('display-restarted-after-dialog', t, 2000);
  } finally {
    await app.stop();
  }
});
