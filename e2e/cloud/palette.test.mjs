// The explorer and the command palette on the real application (pelmiran-e2e, offline): the
// explorer beside the default matter, Ctrl+K inside a text field opens the palette, a template
// row opens the new-matter dialog with the template's name, Escape returns focus to the field.
// It runs with the tests that share the stand-in's port, since pelmiran-e2e asks that port for
// updates; no stand-in answers here.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { createRequire } from 'node:module';

import { By, e2eBinary, startApp, waitForCss } from '../app_driver.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { pressUntil, screenshot } from '../support/workstation_page.mjs';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { Key } = require('selenium-webdriver');

const home = makeTestHome({ browser: false });
after(() => home.remove());
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };

const activeLabel = (driver) =>
  driver.executeScript('return document.activeElement && document.activeElement.getAttribute("aria-label")');

test('Ctrl+K in a text field opens the palette; a template row opens the new-matter dialog; Escape returns focus', async () => {
  const app = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = app;
    await driver.wait(
      async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell'))).length > 0,
      30000,
    );
    const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
    if (offline.length) await offline[0].click();
    await waitForCss(driver, '.sb-matter__open', 30000);
    await screenshot(driver, 'explorer');
    await driver.findElement(By.css('button[aria-label="Use compact spacing"]')).click();
    await screenshot(driver, 'explorer-compact');

    // The explorer's search tab holds a text field: the palette's keys work inside it.
    await driver.findElement(By.css('.sb-activity button[aria-label="Search workspace"]')).click();
    const field = await waitForCss(driver, 'input[aria-label="Search file contents..."]');
    await field.click();
    const input = await pressUntil(
      driver,
      () => driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform(),
      'input.qx-input[role="combobox"]',
      'the search palette',
    );
    await driver.wait(
      async () => (await activeLabel(driver))?.startsWith('Search matters, documents'),
      5000,
      'the input focused',
    );
    await screenshot(driver, 'palette-empty');

    await input.sendKeys('writ');
    const option = await waitForCss(driver, '#global-search-option-template-writ-petition', 10000);
    assert.equal(await option.getAttribute('aria-selected'), 'true');
    await screenshot(driver, 'palette-results');

    // Escape closes it and gives focus back to the field it was opened from.
    await input.sendKeys(Key.ESCAPE);
    await driver.wait(
      async () => (await driver.findElements(By.css('[aria-label="Search and commands"]'))).length === 0,
      5000,
    );
    await driver.wait(
      async () => (await activeLabel(driver)) === 'Search file contents...',
      5000,
      'focus back in the field',
    );

    // Again, and Enter on the template row: the new-matter dialog with the template's name.
    const again = await pressUntil(
      driver,
      () => driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform(),
      'input.qx-input[role="combobox"]',
      'the search palette',
    );
    await driver.wait(
      async () => (await again.getAttribute('value')) === 'writ',
      5000,
      'the query kept between openings',
    );
    await waitForCss(driver, '#global-search-option-template-writ-petition', 10000);
    await again.sendKeys(Key.ENTER);
    const name = await waitForCss(driver, '.qx-field input.qx-input', 20000);
    await driver.wait(
      async () => (await name.getAttribute('value')) === 'Writ Petition (Art. 226)',
      10000,
      'the template name',
    );
  } finally {
    await app.stop();
  }
});
