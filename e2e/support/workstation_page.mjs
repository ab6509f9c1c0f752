// Steps on the workstation page that several end-to-end files take alike.
import fs from 'node:fs';

import { By, saveScreenshot, setValue, testDoor, testHook, waitForCss } from '../app_driver.mjs';

/**
 * Waits until the page has painted twice and settled a little. A frame callback may not run at
 * all (in a window the X server has not shown yet, or one starved of frames on a loaded machine),
 * so the wait ends after a bounded time whatever happens: a screenshot is never worth a failure.
 */
export async function paint(driver) {
  await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    const bound = setTimeout(done, 1500);
    requestAnimationFrame(() =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(bound);
          done();
        }, 250),
      ),
    );
  });
}

/** Saves a screenshot once the page has painted; given the test's context `t`, names the file in its report. */
export async function screenshot(driver, name, t) {
  await paint(driver);
  await saveScreenshot(driver, name);
  t?.diagnostic(`screenshot build/e2e-screenshots/${name}.png`);
}

/**
 * Signs in through the tests' browser of `home` (makeTestHome): presses "Sign in with your
 * browser" until that browser was asked to open the sign-in page, then waits for the page's poll
 * to bring the session.
 */
export async function signInThroughBrowser(driver, home, timeoutMs = 40000) {
  await driver.wait(
    async () => {
      if ((await testDoor(driver, 'auth'))?.status === 'authenticated') return true;
      const buttons = await driver.findElements(By.xpath("//button[normalize-space()='Sign in with your browser']"));
      if (buttons.length > 0 && home.visits().length === 0) await buttons[0].click().catch(() => undefined);
      await driver.sleep(400);
      return false;
    },
    timeoutMs,
    'the signed-in session',
  );
}

/** Clicks the enabled button whose text is `name` inside `scope` (a page expression); answers whether there was one. */
export const clickButton = (driver, name, scope = 'document') =>
  driver.executeScript(
    `const scope = ${scope};
     const button = [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
     if (!button) return false;
     button.click();
     return true;`,
    name,
  );

/** From the start screen to the open workstation, offline. */
export async function reachWorkspace(driver) {
  await driver.wait(async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell'))).length > 0, 30000);
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await waitForCss(driver, '.ws-shell #workstation-main', 30000);
}

/** From the start screen to `folder` by the empty overview's Open Case Folder, as a new user does. */
export async function openCaseFolder(driver, folder) {
  await reachWorkspace(driver);
  await driver.wait(
    async () => (await driver.findElements(By.xpath("//button[normalize-space()='Open Case Folder']"))).length > 0,
    30000,
    'the empty overview',
  );
  await testHook(driver, { action: 'dialog-answer', answer: fs.realpathSync(folder) });
  await driver.findElement(By.xpath("//button[normalize-space()='Open Case Folder']")).click();
}

/**
 * Answers the review of the matters a newly opened folder suggests with one of its buttons:
 * "Create matters" (the ticked proposals) or "Not now" (the one default matter). `keep` ticks
 * the named proposals first, each under the name given (the folder's loose papers are offered
 * unticked as "Unsorted": `{ keep: { Unsorted: 'FIR 112' } }` makes them that one matter).
 */
export async function answerFolderReview(driver, choice = 'Create matters', { keep = {} } = {}) {
  await waitForCss(driver, '.ws-review-sheet', 30000);
  for (const [proposal, name] of Object.entries(keep)) {
    const row = await waitForCss(driver, `.ws-review-sheet__proposal[data-proposal="${proposal}"]`);
    const box = await row.findElement(By.css('input[type="checkbox"]'));
    if (!(await box.isSelected())) await box.click();
    if (name !== proposal) await setValue(driver, await row.findElement(By.css('.ws-review-sheet__name')), name);
  }
  await driver.wait(
    () => clickButton(driver, choice, "document.querySelector('.ws-review-sheet')"),
    20000,
    `the review's "${choice}"`,
  );
}

/** The matter store as the workstation tests read it (empty lists before a workspace is open). */
export const storeState = (driver) =>
  driver.executeScript(`
    const s = window.__PELMIRAN_E2E__.store.getState();
    if (!s) return { matters: [], files: [], chronology: [], tasks: [] };
    return {
      isLoaded: s.isLoaded,
      syncing: s.isWorkspaceSyncing,
      activeMatterId: s.activeMatterId,
      matters: s.matters.map((m) => ({ id: m.id, name: m.name })),
      files: s.files.map((f) => f.name),
      chronology: s.chronology.map((c) => ({ date: c.date, event: c.event, source: c.source })),
      tasks: s.workflowTasks.map((t) => ({ id: t.id, status: t.status })),
      toast: s.toast,
    };`);

/** Waits until `check` holds for the store; a time-out names what was last seen. */
export async function waitForStore(driver, check, message, timeout = 60000) {
  let last;
  try {
    await driver.wait(async () => {
      last = await storeState(driver);
      return check(last);
    }, timeout);
  } catch (error) {
    throw new Error(`${message}: ${JSON.stringify(last)}`, { cause: error });
  }
  return last;
}

/**
 * Waits until `check` answers a value that is neither falsy nor { pending }, and answers it; a
 * time-out names what was last seen (a { pending } object says what the check was still missing).
 */
export async function waitUntil(driver, check, message, timeout = 60000) {
  let last;
  try {
    await driver.wait(async () => {
      last = await check();
      return Boolean(last) && !(typeof last === 'object' && 'pending' in last);
    }, timeout);
  } catch (error) {
    throw new Error(`${message}${last === undefined ? '' : `: ${JSON.stringify(last)}`}`, { cause: error });
  }
  return last;
}

/** The name of the store's active matter. */
export const activeName = (state) => state.matters.find((matter) => matter.id === state.activeMatterId)?.name;

/** An XPath string literal of `text`, quotes and all. */
export const xpathText = (text) =>
  text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`;

/** The button inside `scope` whose text or accessible name is `name`. */
export const button = (scope, name) =>
  scope.findElement(By.xpath(`.//button[normalize-space()=${xpathText(name)} or @aria-label=${xpathText(name)}]`));

/** The input, select or text area of the label inside `scope` that reads `label`. */
export const field = (scope, label) =>
  scope.findElement(
    By.xpath(
      `.//label[.//span[normalize-space()=${xpathText(label)}]]//*[self::input or self::select or self::textarea]`,
    ),
  );

/** Switches the shell to `view` as the activity bar does. */
export const showView = (driver, view) =>
  driver.executeScript(`window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: arguments[0] }))`, view);

/**
 * Opens the search palette with Ctrl+K and answers its input. A key pressed while the shell is
 * still settling (a chunk loading, a sheet closing) is lost: press again every few seconds, out
 * of any text field (the shell's keys do not act inside one), until the palette is there.
 */
export async function openPalette(driver, timeout = 30000) {
  const selector = '[aria-label="Search and commands"] input.qx-input[role="combobox"]';
  let pressedAt = 0;
  await driver.wait(
    async () => {
      if ((await driver.findElements(By.css(selector))).length > 0) return true;
      if (Date.now() - pressedAt > 4000) {
        pressedAt = Date.now();
        await driver.executeScript('document.activeElement?.blur?.()');
        await driver.actions().keyDown('\uE009').sendKeys('k').keyUp('\uE009').perform();
      }
      return false;
    },
    timeout,
    'waiting for the search palette',
  );
  return driver.findElement(By.css(selector));
}

/**
 * Presses a shell key (`press` does it) until `css` shows, and answers that element. A key
 * pressed while the shell is still settling (a chunk loading, a view being chosen) is lost:
 * press again every few seconds, and only while the effect is absent, so that a key that
 * toggles is never pressed twice over what it opened.
 */
export async function pressUntil(driver, press, css, message, { every = 4000, timeout = 60000 } = {}) {
  let pressedAt = 0;
  await driver.wait(
    async () => {
      if ((await driver.findElements(By.css(css))).length > 0) return true;
      if (Date.now() - pressedAt > every) {
        pressedAt = Date.now();
        await press();
      }
      return false;
    },
    timeout,
    `waiting for ${message}`,
  );
  return waitForCss(driver, css, 30000);
}

/**
 * Switches the shell to `view` and answers the element `css` once it shows. A view asked for
 * while the shell is still settling (its first matter loading) can be overridden by the view it
 * settles on: ask again every few seconds until it is there.
 */
export async function openView(driver, view, css, timeout = 60000) {
  let askedAt = 0;
  await driver.wait(
    async () => {
      if ((await driver.findElements(By.css(css))).length > 0) return true;
      if (Date.now() - askedAt > 3000) {
        askedAt = Date.now();
        await showView(driver, view);
      }
      return false;
    },
    timeout,
    `waiting for the ${view} view`,
  );
  return waitForCss(driver, css, 30000);
}

/** Opens Matter Intelligence with its shell key (Ctrl+Shift+I), pressed again while it is absent. */
export const openMatterIntelligence = (driver) =>
  pressUntil(
    driver,
    () =>
      driver.executeScript(() =>
        window.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'I', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }),
        ),
      ),
    '.ws-mi',
    'the Matter Intelligence view',
  );
