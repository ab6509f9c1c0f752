// Waiting for a toast of the page: the text shown, or a pattern it matches.
import { By } from '../app_driver.mjs';

/** Waits until a toast shows `expected` (a text, whole, or a RegExp). */
export async function toastText(driver, expected, timeout = 30000) {
  await driver.wait(
    async () => {
      for (const toast of await driver.findElements(By.css('.qx-toast'))) {
        try {
          const text = await toast.getText();
          if (expected instanceof RegExp ? expected.test(text) : text === expected) return true;
        } catch {
          // replaced meanwhile
        }
      }
      return false;
    },
    timeout,
    `waiting for the toast "${expected}"`,
  );
}

/** Waits until no toast is shown, so that none lies over a control about to be clicked. */
export async function toastsGone(driver, timeout = 30000) {
  await driver.wait(
    async () => (await driver.findElements(By.css('.qx-toast'))).length === 0,
    timeout,
    'waiting for the toasts to go',
  );
}
