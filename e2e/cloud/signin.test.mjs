// Browser sign-in through pelmiran-e2e against the cloud stand-in and the tests' system
// browser: the poll installs the tokens, the session is kept in the host store, a restart
// restores it without the sign-in screen, and hand-off deep links reach the page both on the
// launch line and forwarded to the running instance.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, saveScreenshot, startApp, testDoor, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { makeTestHome } from '../support/test_home.mjs';

let standin;
const home = makeTestHome({ browser: false });
before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

const sessionFile = () => path.join(home.dirs.data, 'com.veyrun.desk.pro', 'auth-session.enc');
const button = (driver, text) => driver.findElement(By.xpath(`//button[normalize-space()='${text}']`));

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

function setPending(driver) {
  return driver.executeScript(
    "localStorage.setItem('pelmiran_pending_signin', JSON.stringify({ startedAt: Date.now() }))",
  );
}

test('browser sign-in, a kept session, and hand-off links on the launch line and forwarded', async () => {
  standin.reset();
  // Short-lived tokens, so the next start refreshes the session while it restores it.
  standin.switches.accessTokenLifetime = 60;
  let app = await startApp({ binary: e2eBinary, env: home.env });
  try {
    const driver = app.driver;
    await waitForCss(driver, '.ws-signin__title', 30000);
    assert.deepEqual(await testDoor(driver, 'auth'), { status: 'unauthenticated', localMode: false });

    // No browser is set up yet: the screen says so.
    await button(driver, 'Sign in with your browser').click();
    const alert = await waitForCss(driver, '.ws-signin__error', 30000);
    assert.equal(await alert.getText(), 'Could not open your browser. Please try again.');
    assert.equal(await driver.findElement(By.css('.ws-signin__title')).getText(), "Let's try that again");
    await saveScreenshot(driver, 'sign-in-error');

    home.setBrowser(true);
    standin.switches.holdLogin = true;
    await waitFor(
      async () => {
        const waiting = await driver.findElements(By.css('.ws-signin__waiting'));
        if (waiting.length > 0) return true;
        await button(driver, 'Sign in with your browser').click();
        await driver.sleep(500);
        return (await driver.findElements(By.css('.ws-signin__waiting'))).length > 0;
      },
      30000,
      'the waiting screen',
    );
    await saveScreenshot(driver, 'sign-in-waiting');
    await waitFor(() => home.visits().length > 0, 30000, 'the test browser');
    const visit = new URL(home.visits().at(-1));
    assert.equal(`${visit.origin}${visit.pathname}`, `${standin.origin}/workstation-login`);
    const sessionId = visit.searchParams.get('session_id');
    assert.match(sessionId, /^[A-Za-z0-9_-]{43}$/);
    await waitFor(() => standin.requestsFor('/workstation-login', 'GET').length > 0, 10000, 'the browser visit');

    // The user finishes signing in at the browser; the next poll brings the tokens.
    standin.auth.completeLogin(sessionId);
    await waitForCss(driver, '.ws-shell #workstation-main', 20000);
    assert.deepEqual(await testDoor(driver, 'auth'), { status: 'authenticated', localMode: false });
    const polls = standin.requestsFor('/api/workstation/handoff/poll', 'POST');
    assert.ok(polls.length >= 1 && polls.every((p) => p.body.sessionId === sessionId));
    await waitFor(() => fs.existsSync(sessionFile()), 10000, 'auth-session.enc');
    assert.equal(fs.readFileSync(sessionFile()).includes(Buffer.from('refresh_token')), false);
    assert.equal(await driver.executeScript("return localStorage.getItem('pelmiran_pending_signin')"), null);
    const workspace = await testDoor(driver, 'workspace');
    assert.equal(workspace.isDesktopMode, true);
    assert.match(workspace.workspacePath, /Pelmiran Workspace$/);

    // A sign-in started now and completed by a link that launches the application.
    await setPending(driver);
  } finally {
    await app.stop();
  }

  const launchCode = standin.auth.issueHandoffCode();
  app = await startApp({
    binary: e2eBinary,
    env: home.env,
    args: [`veyrun-workstation://auth?code=${launchCode}`],
  });
  try {
    const driver = app.driver;
    await driver.executeScript(() => {
      window.__sawSignIn = false;
      new MutationObserver(() => {
        if (document.querySelector('.ws-signin')) window.__sawSignIn = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await waitForCss(driver, '.ws-shell #workstation-main', 40000);
    assert.equal(await driver.executeScript('return window.__sawSignIn'), false);
    assert.deepEqual(await testDoor(driver, 'auth'), { status: 'authenticated', localMode: false });

    await waitFor(
      () => standin.requestsFor('/api/workstation/handoff/exchange').some((r) => r.body.code === launchCode),
      30000,
      'the launch-line code',
    );

    const forwardedCode = standin.auth.issueHandoffCode();
    await setPending(driver);
    await driver.executeScript(function (code) {
      window.webkit.messageHandlers.pelmiran_emit.postMessage(
        JSON.stringify({ event: 'deep-link://new-url', payload: [`veyrun-workstation://callback?code=${code}`] }),
      );
    }, forwardedCode);
    await waitFor(
      () => standin.requestsFor('/api/workstation/handoff/exchange').some((r) => r.body.code === forwardedCode),
      15000,
      'the forwarded code',
    );
    // Without a pending sign-in another link is dropped.
    await driver.wait(
      async () => (await driver.executeScript("return localStorage.getItem('pelmiran_pending_signin')")) === null,
      10000,
    );
    const strayCode = standin.auth.issueHandoffCode();
    await driver.executeScript(function (code) {
      window.webkit.messageHandlers.pelmiran_emit.postMessage(
        JSON.stringify({ event: 'deep-link://new-url', payload: [`veyrun-workstation://auth?code=${code}`] }),
      );
    }, strayCode);
    await driver.sleep(1500);
    assert.equal(
      standin.requestsFor('/api/workstation/handoff/exchange').some((r) => r.body.code === strayCode),
      false,
    );

    // For the record of screens: the opening screen, held while a slow refresh restores the
    // short-lived session of a reloaded page (the update screen has run in this start already).
    standin.switches.refreshDelayMs = 6000;
    await driver.navigate().refresh();
    await waitForCss(driver, '.ws-opening', 10000);
    await saveScreenshot(driver, 'opening');
  } finally {
    await app.stop();
  }
});
