// Helpers for the drafting pad on the real application: reaching it, reading its surface,
// typing and selecting inside it, and handing the X clipboard a text of a given type.
import { spawn } from 'node:child_process';

import { By, waitForCss } from '../app_driver.mjs';

export const EDITOR = '[aria-label="Draft pad editor"]';

/** Waits for the workspace (offline if asked), opens the drafting view and waits until the pad takes input. */
export async function openDraftPad(driver) {
  await driver.wait(
    async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell, .ws-interim, .ws-locked'))).length > 0,
    30000,
  );
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await driver.wait(
    async () => (await driver.findElements(By.css('.ws-shell, .ws-interim, .ws-locked'))).length > 0,
    30000,
  );
  // Ctrl+E opens the drafting view. On a busy machine the shell can still be settling when the
  // keys arrive, and they are lost: press again (every few seconds) until the view is there.
  let pressedAt = 0;
  await driver.wait(
    async () => {
      if ((await driver.findElements(By.css(`${EDITOR}[contenteditable="true"]`))).length > 0) return true;
      if ((await driver.findElements(By.css(EDITOR))).length === 0 && Date.now() - pressedAt > 5000) {
        pressedAt = Date.now();
        // The shell's keys do not act inside a text field (the Copilot's, say): leave it first,
        // as a click elsewhere would.
        await driver.executeScript('document.activeElement?.blur?.()');
        await driver.actions().keyDown('\uE009').sendKeys('e').keyUp('\uE009').perform();
      }
      return false;
    },
    60000,
    'waiting for the drafting pad to take input',
  );
  // The pad may mount again while the workspace settles: look the editor up afresh.
  await waitForCss(driver, `${EDITOR}[contenteditable="true"]`, 30000);
  return waitForCss(driver, EDITOR);
}

/** The surface's markup. */
export function surfaceHtml(driver) {
  return driver.executeScript(`return document.querySelector('${EDITOR}').innerHTML`);
}

/** Puts the caret at the end of the surface and focuses it. */
export function caretAtEnd(driver) {
  return driver.executeScript(`
    const surface = document.querySelector('${EDITOR}');
    surface.focus();
    const range = document.createRange();
    range.selectNodeContents(surface);
    range.collapse(false);
    const selection = document.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);`);
}

/** Selects the first occurrence of a word inside the surface. */
export function selectWord(driver, word) {
  return driver.executeScript(
    `const surface = document.querySelector('${EDITOR}');
    const walker = document.createTreeWalker(surface, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(arguments[0]);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + arguments[0].length);
      const selection = document.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      return true;
    }
    return false;`,
    word,
  );
}

/**
 * Serves `text` as the X clipboard's content of type `type` until the answered stop is
 * called (xclip keeps the selection while it runs).
 */
export async function holdClipboard(text, type) {
  const child = spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i', '-quiet'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  child.stdin.end(text);
  // xclip takes the selection once it has read its input.
  await new Promise((resolve) => setTimeout(resolve, 300));
  return () => child.kill();
}

/** Presses Ctrl with a key. */
export function ctrl(driver, key) {
  return driver.actions().keyDown('\uE009').sendKeys(key).keyUp('\uE009').perform();
}
