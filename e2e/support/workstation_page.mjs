// Steps on the workstation page that several end-to-end files take alike.
import { By, saveScreenshot, waitForCss } from '../app_driver.mjs';

/** Waits until the page has painted twice and settled a little. */
export async function paint(driver) {
  await driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 250)));
  });
}

/** Saves a screenshot once the page has painted. */
export async function screenshot(driver, name) {
  await paint(driver);
  await saveScreenshot(driver, name);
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
