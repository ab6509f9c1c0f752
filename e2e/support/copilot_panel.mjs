// Steps on the Copilot sidebar that the Copilot end-to-end files take alike: its active
// conversation as the test door reads it, sending through its composer, waiting on the
// conversation, the AI features setting chosen in Workstation Settings, the stored history, and
// the keyring item of the Gemini key (kept and put back).
import { execFileSync, spawnSync } from 'node:child_process';

import { By, waitForCss } from '../app_driver.mjs';
import { workspaceRows } from './workspace_db.mjs';
import { pressUntil } from './workstation_page.mjs';

export const PANEL = '[aria-label="Pelmiran Copilot side panel"]';
export const INTERRUPTED = 'The connection ended before Copilot completed this response. You can retry.';

/** The panel's active conversation, as the test door reads it. */
export async function active(driver) {
  return JSON.parse(await driver.executeScript('return window.__PELMIRAN_E2E__.copilot.active()'));
}

/** Waits until the panel names `matter` as the one it answers for, then for its empty conversation. */
export async function panelReadyFor(driver, matter) {
  await driver.wait(
    async () =>
      (
        await driver.findElements(
          By.xpath(
            `//*[@aria-label="Pelmiran Copilot side panel"]//*[contains(@class, "copilot-panel__matter")][text()="${matter}"]`,
          ),
        )
      ).length === 1,
    60000,
    'the matter in the panel',
  );
  await waitForCss(driver, `${PANEL} .copilot-empty`, 30000);
}

export const lastAnswer = (conversation) => conversation?.turns?.at(-1)?.content ?? '';

/** Types `text` into the composer once it is enabled, and presses Enter. */
export async function send(driver, text) {
  const composer = await waitForCss(driver, `${PANEL} textarea[aria-label="Message Copilot"]`, 20000);
  await driver.wait(async () => composer.isEnabled(), 20000, 'the composer enabled');
  await composer.sendKeys(text);
  await composer.sendKeys('\uE007');
}

/** Waits until `check` holds for the active conversation; answers it. */
export async function until(driver, check, label, timeout = 30000) {
  let last;
  await driver.wait(
    async () => {
      last = await active(driver);
      return check(last);
    },
    timeout,
    () => `${label}: ${JSON.stringify(last)?.slice(0, 600)}`,
  );
  return last;
}

/** Chooses the AI features setting in Workstation Settings as the lawyer does, and closes it. */
export async function setAiFeatures(driver, value) {
  await pressUntil(
    driver,
    async () => (await driver.findElement(By.css('body'))).sendKeys(`\uE009,`),
    '.ws-settings',
    'the settings drawer',
  );
  const select = await waitForCss(driver, '.ws-settings select[id$="-ai-features"]', 30000);
  await driver.executeScript(
    `Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(arguments[0], arguments[1]);
     arguments[0].dispatchEvent(new Event('change', { bubbles: true }));`,
    select,
    value,
  );
  await (await driver.findElement(By.css('button[aria-label="Close workstation settings"]'))).click();
  await driver.wait(async () => (await driver.findElements(By.css('.ws-settings'))).length === 0, 20000);
}

/** Calls a member of the test door's Copilot part with one argument. */
export const copilotDoor = (driver, name, argument) =>
  driver.executeScript('return window.__PELMIRAN_E2E__.copilot[arguments[0]](arguments[1])', name, argument);

/** The Copilot history items of browser storage, as [key, value] pairs (none are kept there). */
export const historyInBrowserStorage = (driver) =>
  driver.executeScript(
    'return Object.keys(localStorage).filter((k) => k.startsWith("veyrun_copilot_history_")).map((k) => [k, localStorage.getItem(k)])',
  );

/**
 * The Copilot history the open workspace's database keeps, read with sqlcipher: one
 * [matter id, JSON text of its conversations, newest first] pair per matter.
 */
export async function storedHistory(driver) {
  const folder = await driver.executeScript('return window.__PELMIRAN_E2E__.workspace()?.workspacePath ?? null');
  if (!folder) return [];
  const rows = workspaceRows(
    folder,
    `SELECT c.matter_id AS matter, c.id, c.title, c.state_json AS state,
       (SELECT json_group_array(json_object('id', turn_id, 'role', role, 'content', content))
          FROM (SELECT * FROM copilot_turns t WHERE t.conversation_id = c.id ORDER BY position)) AS turns
     FROM copilot_conversations c ORDER BY c.save_order DESC`,
  );
  const matters = new Map();
  for (const row of rows) {
    const list = matters.get(row.matter) ?? [];
    list.push({ ...JSON.parse(row.state), id: row.id, title: row.title, turns: JSON.parse(row.turns) });
    matters.set(row.matter, list);
  }
  return [...matters].map(([matter, list]) => [matter, JSON.stringify(list)]);
}

const GEMINI_ITEM = ['service', 'Pelmiran Workstation', 'account', 'ai-provider-gemini'];

/** The Gemini key in the session keyring, or null. */
export function geminiKeyInKeyring() {
  const out = spawnSync('secret-tool', ['lookup', ...GEMINI_ITEM], { encoding: 'utf8' });
  return out.status === 0 ? out.stdout : null;
}

/** Clears the keyring's Gemini key; answers the function that puts back what was there. */
export function clearGeminiKey() {
  const kept = geminiKeyInKeyring();
  spawnSync('secret-tool', ['clear', ...GEMINI_ITEM]);
  return () => {
    spawnSync('secret-tool', ['clear', ...GEMINI_ITEM]);
    if (kept !== null) execFileSync('secret-tool', ['store', '--label=kept', ...GEMINI_ITEM], { input: kept });
  };
}
