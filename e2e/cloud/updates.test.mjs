// Updates through pelmiran-e2e's host updater against the cloud stand-in: a well-signed newer
// release replaces a copy of the executable and restarts into it; a badly signed one is refused
// and leaves the copy byte for byte as it was; a slow check holds up no screen; an older release signed
// for its own version, offered under a newer number, and an archive address that is not https
// are refused too.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, saveScreenshot, startApp, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { archiveOf, signBytes } from '../support/signing.mjs';
import { makeTestHome } from '../support/test_home.mjs';

let standin;
before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
});

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// A copy of pelmiran-e2e in the test home: the updater replaces the executable it runs from.
function copyOfTheApplication(home) {
  const folder = path.join(home.home, 'app');
  fs.mkdirSync(folder);
  const copy = path.join(folder, 'pelmiran-e2e');
  fs.copyFileSync(e2eBinary, copy);
  fs.chmodSync(copy, 0o755);
  return copy;
}

async function statusText(driver) {
  try {
    return await driver.findElement(By.css('.ws-splash__status')).getText();
  } catch {
    return null;
  }
}

test('a well-signed newer release downloads with progress, replaces the executable and restarts into it', async () => {
  standin.reset();
  const home = makeTestHome({ browser: false });
  const copy = copyOfTheApplication(home);
  const marker = path.join(home.home, 'restarted-into-update');
  // Random bytes after the script's end make an archive large enough to show progress.
  const newExecutable = Buffer.concat([
    Buffer.from(`#!/bin/sh\necho restarted > "${marker}"\nexit 0\n`),
    crypto.randomBytes(3 * 1024 * 1024),
  ]);
  const archive = archiveOf(newExecutable);
  standin.updates.publish({
    version: '1.3.0',
    notes: 'Faster search',
    archive,
    signature: signBytes(archive, { version: '1.3.0' }),
  });
  standin.switches.archiveChunks = 12;
  standin.switches.archiveChunkDelayMs = 250;

  const app = await startApp({ binary: copy, env: home.env });
  try {
    const seen = new Set();
    let shot = false;
    const end = Date.now() + 30000;
    while (!fs.existsSync(marker) && Date.now() < end) {
      const text = await statusText(app.driver);
      if (text) seen.add(text);
      if (!shot && /^Downloading update \(([1-9]\d?)%\)$/.test(text ?? '')) {
        shot = true;
        await saveScreenshot(app.driver, 'splash-downloading').catch(() => undefined);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(fs.existsSync(marker), `the restart did not run the new executable; saw ${[...seen]}`);
    assert.deepEqual(fs.readFileSync(copy), newExecutable);
    const percents = [...seen]
      .map((t) => /^Downloading update \((\d+)%\)$/.exec(t)?.[1])
      .filter(Boolean)
      .map(Number);
    assert.ok(
      percents.some((p) => p > 0 && p < 99),
      `no progress between 0 and 99: ${[...seen]}`,
    );
    assert.equal(standin.requestsFor('/updates/pelmiran-1.3.0.gz', 'GET').length, 1);
    assert.deepEqual(fs.readdirSync(path.join(home.dirs.cache, 'com.veyrun.desk.pro', 'updates')), []);
    assert.deepEqual(fs.readdirSync(path.dirname(copy)), ['pelmiran-e2e']);
  } finally {
    await app.stop();
    home.remove();
  }
});

test('a badly signed release is refused and leaves the executable unchanged; a slow check holds up no screen', async () => {
  standin.reset();
  const home = makeTestHome({ browser: false });
  const copy = copyOfTheApplication(home);
  const before = digest(copy);
  const archive = archiveOf(Buffer.from('#!/bin/sh\necho tampered\n'));
  standin.updates.publish({
    version: '1.3.0',
    archive,
    signature: signBytes(Buffer.from('some other bytes'), { version: '1.3.0' }),
  });

  const app = await startApp({ binary: copy, env: home.env });
  try {
    const driver = app.driver;
    await driver.wait(async () => (await statusText(driver)) === 'Update failed. Starting workstation...', 20000);
    const error = await driver.findElement(By.css('.ws-splash__error')).getText();
    assert.match(error, /signature/i);
    await saveScreenshot(driver, 'splash-update-failed');
    await waitForCss(driver, '.ws-signin__title', 30000);
    assert.equal(digest(copy), before);
    assert.deepEqual(fs.readdirSync(path.dirname(copy)), ['pelmiran-e2e']);
    assert.deepEqual(fs.readdirSync(path.join(home.dirs.cache, 'com.veyrun.desk.pro', 'updates')), []);

    // A manifest that answers only after 20 s: the sign-in screen is there long before it.
    standin.reset();
    standin.switches.manifestDelayMs = 20000;
    await driver.executeScript('sessionStorage.clear(); location.reload()');
    await waitForCss(driver, '.ws-signin__title', 15000);
    assert.equal((await driver.findElements(By.css('.ws-splash'))).length, 0);
    assert.equal(digest(copy), before);
  } finally {
    await app.stop();
    home.remove();
  }
});

test('an older signed archive offered as a newer version, and an http archive address, are refused', async () => {
  standin.reset();
  const home = makeTestHome({ browser: false });
  const copy = copyOfTheApplication(home);
  const before = digest(copy);
  const archive = archiveOf(Buffer.from('#!/bin/sh\necho older release\n'));
  const cases = [
    {
      release: { version: '1.3.0', archive, signature: signBytes(archive, { version: '1.0.0' }) },
      error: /update signature does not match the offered version/,
    },
    {
      release: {
        version: '1.3.0',
        archive,
        signature: signBytes(archive, { version: '1.3.0' }),
        url: 'http://updates.example.invalid/pelmiran-1.3.0.gz',
      },
      error: /Update addresses must use https/,
    },
  ];
  standin.updates.publish(cases[0].release);
  const app = await startApp({ binary: copy, env: home.env });
  try {
    const driver = app.driver;
    for (const [index, { release, error }] of cases.entries()) {
      if (index > 0) {
        standin.updates.publish(release);
        await driver.executeScript('sessionStorage.clear(); location.reload()');
      }
      await driver.wait(async () => {
        const shown = await driver.findElements(By.css('.ws-splash__error'));
        return shown.length > 0 && error.test(await shown[0].getText());
      }, 20000);
      await waitForCss(driver, '.ws-signin__title', 30000);
      assert.equal(digest(copy), before);
      assert.equal(standin.requestsFor('/updates/pelmiran-1.3.0.gz', 'GET').length, 0);
    }
  } finally {
    await app.stop();
    home.remove();
  }
});
