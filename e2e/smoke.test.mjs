// The real application under WebDriver: it starts, renders, answers through its bridge and
// keeps its gates shut.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, invoke, startApp, until } from './app_driver.mjs';

let app;
let driver;
let scratch;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-e2e-'));
  app = await startApp();
  driver = app.driver;
});

after(async () => {
  if (app) await app.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test('the page opens on the update screen with the light theme, then the sign-in screen', async () => {
  // The splash can give way to sign-in between finding its heading and reading it: read the
  // text of whichever heading is there, again if it went stale.
  const firstText = await driver.wait(async () => {
    try {
      return await (await driver.findElement(By.css('.ws-splash h1, .ws-signin__title'))).getText();
    } catch {
      return false;
    }
  }, 30000);
  assert.match(firstText, /^(Pelmiran|Welcome to Pelmiran)$/);
  assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'light');
  // No update host answers in this build's test run: the check fails quietly and the page
  // goes on to sign-in.
  const title = await driver.wait(until.elementLocated(By.css('.ws-signin__title')), 30000);
  assert.equal(await title.getText(), 'Welcome to Pelmiran');
});

test('the window opens at 1400 x 900 and cannot shrink below 640 x 480', async () => {
  const opened = await driver.manage().window().getRect();
  assert.deepEqual([opened.width, opened.height], [1400, 900]);
  await driver.manage().window().setRect({ width: 1000, height: 700 });
  const resized = await driver.manage().window().getRect();
  assert.deepEqual([resized.width, resized.height], [1000, 700]);
  await driver.manage().window().setRect({ width: 300, height: 200 });
  const shrunk = await driver.manage().window().getRect();
  assert.ok(shrunk.width >= 640 && shrunk.height >= 480, JSON.stringify(shrunk));
  await driver.manage().window().setRect({ width: 1400, height: 900 });
});

test('a stored theme is applied before the first paint', async () => {
  await driver.executeScript("localStorage.setItem('veyrun_theme', 'dark')");
  // The engine hands the write to its storage process behind the script that made it, and a
  // page loaded before it arrives still reads the old value: load again until a fresh page has
  // the stored value, then check the theme it showed.
  await driver.wait(async () => {
    await driver.navigate().refresh();
    await driver.wait(until.elementLocated(By.css('h1')), 30000);
    return (await driver.executeScript("return localStorage.getItem('veyrun_theme')")) === 'dark';
  }, 60000);
  assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'dark');
  await driver.executeScript("localStorage.removeItem('veyrun_theme')");
});

test('allow_workspace_path answers the canonical path of a symlinked folder', async () => {
  const target = path.join(scratch, 'matters');
  fs.mkdirSync(target);
  const link = path.join(scratch, 'link-to-matters');
  fs.symlinkSync(target, link);
  const answer = await invoke(driver, 'allow_workspace_path', { path: link + '/' });
  assert.deepEqual(answer, { ok: fs.realpathSync(target) });
});

test('native events reach listeners until they unlisten', async () => {
  const seen = await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    const got = [];
    const emit = (payload) =>
      window.webkit.messageHandlers.pelmiran_emit.postMessage(JSON.stringify({ event: 'auth-session', payload }));
    window.__PELMIRAN__
      .listen('auth-session', (p) => got.push(p))
      .then((unlisten) => {
        emit({ access_token: 'a', refresh_token: 'r' });
        setTimeout(() => {
          unlisten();
          emit({ access_token: 'late', refresh_token: 'late' });
          setTimeout(() => done(got), 500);
        }, 500);
      });
  });
  assert.deepEqual(seen, [{ access_token: 'a', refresh_token: 'r' }]);
});

test('an unknown command fails with the not-found text', async () => {
  assert.deepEqual(await invoke(driver, 'scan_dir', {}), { error: 'Command scan_dir not found' });
});

test('a plugin command the window was not granted is refused', async () => {
  const answer = await invoke(driver, 'plugin:fs|read_text_file', { path: '/etc/passwd' });
  assert.ok(typeof answer.error === 'string' && answer.error.includes('not allowed'), answer.error);
});

test('calls with a wrong or missing key never settle', async () => {
  const outcomes = await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    const channel = window.webkit.messageHandlers.pelmiran;
    const race = (message) =>
      Promise.race([
        channel.postMessage(message).then(
          () => 'answered',
          () => 'rejected',
        ),
        new Promise((resolve) => setTimeout(() => resolve('pending'), 1500)),
      ]);
    const call = (key) => JSON.stringify({ key, cmd: 'allow_workspace_path', bytes: false, args: { path: '/' } });
    Promise.all([
      race(call('00000000000000000000')),
      race(JSON.stringify({ cmd: 'allow_workspace_path', args: { path: '/' } })),
      race('not json'),
    ]).then(done);
  });
  assert.deepEqual(outcomes, ['pending', 'pending', 'pending']);
});

test('navigation and new windows outside the app scheme are refused', async () => {
  const outcome = await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    const opened = window.open('https://example.com/', '_blank');
    window.location.href = 'https://example.com/';
    setTimeout(() => done({ opened: opened === null, href: window.location.href }), 1000);
  });
  assert.deepEqual(outcome, { opened: true, href: 'pelmiran://localhost/' });
  assert.deepEqual(await driver.getAllWindowHandles().then((h) => h.length), 1);
});

test('/index.html carries the production content security policy', async () => {
  const csp = await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    fetch('/index.html').then(
      (r) => done(r.headers.get('content-security-policy')),
      (e) => done('fetch failed: ' + e),
    );
  });
  assert.match(csp, /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'; style-src/);
  assert.match(csp, /frame-ancestors 'none'$/);
  const [root, index] = await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    Promise.all(['/', '/index.html'].map((p) => fetch(p).then((r) => r.text()))).then(done);
  });
  assert.equal(root, index);
  // An inline script without a matching hash does not run.
  const ran = await driver.executeScript(function () {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    return window.__inlineRan === true;
  });
  assert.equal(ran, false);
});
