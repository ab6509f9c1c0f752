// The application root with no network at all (the default build: its cloud and release hosts
// are never reached here): the update screen gives way to sign-in, the offline choice opens
// the default workspace, and the next start goes straight there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { By, saveScreenshot, startApp, waitForCss } from './app_driver.mjs';
import { makeTestHome } from './support/test_home.mjs';
import { answerFolderReview, openMatterIntelligence, openPalette } from './support/workstation_page.mjs';

const home = makeTestHome({ browser: false });
after(() => home.remove());

const workspace = () => path.join(home.dirs.documents, 'Pelmiran Workspace');

test('offline: splash, sign-in, local workspace; the next start opens the workspace directly', async () => {
  // The default folder already holds a brief: it is opened as it is.
  fs.mkdirSync(workspace(), { recursive: true });
  fs.writeFileSync(path.join(workspace(), 'brief.md'), '# Brief\n');

  let app = await startApp({ env: home.env });
  try {
    const driver = app.driver;
    // On a slow machine the session may come up after the short update screen has gone.
    if ((await driver.findElements(By.css('.ws-splash'))).length > 0) await saveScreenshot(driver, 'splash');
    const title = await waitForCss(driver, '.ws-signin__title', 30000);
    assert.equal(await title.getText(), 'Welcome to Pelmiran');
    await saveScreenshot(driver, 'sign-in-initial');
    await driver.manage().window().setRect({ width: 700, height: 820 });
    await driver.wait(async () => !(await driver.findElement(By.css('.ws-signin__intro')).isDisplayed()), 5000);
    await saveScreenshot(driver, 'sign-in-700px');
    await driver.manage().window().setRect({ width: 1400, height: 900 });

    await driver.findElement(By.xpath("//button[text()='Open local workspace offline']")).click();
    await waitForCss(driver, '.ws-shell #workstation-main', 30000);
    // The brief is offered for review; set aside, the workspace gets its one default matter.
    await answerFolderReview(driver, 'Not now');
    // The default folder is the open workspace: the settings drawer names it.
    await driver.findElement(By.css('button[aria-label="Open workstation settings"]')).click();
    // The drawer is its own chunk: it is there once it has loaded.
    const drawer = await waitForCss(driver, '.ws-settings', 30000);
    await drawer.findElement(By.xpath(".//button[@role='tab' and normalize-space()='Local Security']")).click();
    const expected = fs.realpathSync(workspace());
    await driver.wait(async () => (await drawer.getText()).includes(expected), 30000);
    await saveScreenshot(driver, 'offline-workspace');
    assert.equal(await driver.executeScript("return localStorage.getItem('pelmiran_local_mode')"), 'true');
  } finally {
    await app.stop();
  }

  app = await startApp({ env: home.env });
  try {
    const driver = app.driver;
    // From here on no sign-in screen may appear on the way to the workspace.
    await driver.executeScript(() => {
      window.__sawSignIn = false;
      new MutationObserver(() => {
        if (document.querySelector('.ws-signin')) window.__sawSignIn = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await waitForCss(driver, '.ws-shell #workstation-main', 40000);
    assert.equal(await driver.executeScript('return window.__sawSignIn'), false);

    // A search through the palette, across the workspace's matters, to its end: what it writes
    // (if anything) is counted below with the rest.
    const search = await openPalette(driver);
    await search.sendKeys('brief');
    await driver.wait(
      async () => {
        const text = await driver.findElement(By.css('[aria-label="Search and commands"]')).getText();
        return !text.includes('Searching accessible matters') && /brief/i.test(text);
      },
      30000,
      'the palette search to finish',
    );
    await search.sendKeys('\uE00C');
    await driver.wait(
      async () => (await driver.findElements(By.css('[aria-label="Search and commands"]'))).length === 0,
      10000,
    );

    // Ctrl+Shift+I opens Matter Intelligence, which fails closed offline once the workspace's
    // matter is open: no session, so no Runtime credential, and nothing can leave the machine.
    await openMatterIntelligence(driver);
    const page = await waitForCss(driver, '.ws-mi--closed', 30000);
    assert.match(
      await page.getText(),
      /Not available\s*Matter Intelligence unavailable\s*Sign in to use the AI assistant\./i,
    );
    await saveScreenshot(driver, 'intelligence-fail-closed');
  } finally {
    await app.stop();
  }

  // What the two starts, the workspace opening and the search wrote lies in one folder of each XDG folder,
  // named after the application id (the test's own browser entry aside), and the home folder
  // holds nothing else but the workspace.
  const ownFolders = ['com.veyrun.desk.pro'];
  const testFiles = new Set(['applications', 'mimeapps.list']);
  for (const dir of [home.dirs.data, home.dirs.state, home.dirs.cache, home.dirs.config]) {
    const written = fs.readdirSync(dir).filter((name) => !testFiles.has(name));
    assert.deepEqual(
      written.filter((name) => !ownFolders.includes(name)),
      [],
      dir,
    );
  }
  assert.ok(fs.existsSync(path.join(home.dirs.data, 'com.veyrun.desk.pro', 'webkit')));
  assert.deepEqual(
    fs.readdirSync(home.home).filter((name) => !['.local', '.config', '.cache', 'Documents'].includes(name)),
    [],
  );
});
