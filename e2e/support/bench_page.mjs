// What the benchmarks in the application share: signing in through the cloud stand-in to the
// open workspace, and a median timer installed in the page (the page's content policy allows no
// eval, so the timer is handed over as a function once and called by name).
import { By, testDoor, waitForCss } from '../app_driver.mjs';
import { reachWorkspace } from './workstation_page.mjs';

export async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/**
 * From the start screen, signed in through the stand-in's browser sign-in, to the open workspace
 * and its matter; answers {workspacePath, matterId, state} (state: the matter store's).
 */
export async function signedInWorkspace(driver, home) {
  await waitForCss(driver, '.ws-signin__title', 30000);
  await waitFor(
    async () => {
      if ((await testDoor(driver, 'auth'))?.status === 'authenticated') return true;
      const buttons = await driver.findElements(By.xpath("//button[normalize-space()='Sign in with your browser']"));
      if (buttons.length > 0 && home.visits().length === 0) await buttons[0].click().catch(() => undefined);
      return false;
    },
    60000,
    'the signed-in session',
  );
  await waitFor(async () => Boolean((await testDoor(driver, 'workspace'))?.workspacePath), 60000, 'the open workspace');
  const workspacePath = (await testDoor(driver, 'workspace')).workspacePath;
  await waitFor(
    async () => (await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()'))?.matters?.length > 0,
    60000,
    'the matter',
  );
  const state = await driver.executeScript('return window.__PELMIRAN_E2E__.store.getState()');
  return { workspacePath, matterId: state.activeMatterId, state };
}

/** From the start screen to the open workstation, offline, with the matter store loaded. */
export async function offlineWorkspace(driver) {
  await reachWorkspace(driver);
  await driver.wait(
    async () => driver.executeScript('const s = window.__PELMIRAN_E2E__.store.getState(); return !!s && s.isLoaded;'),
    60000,
    'the workspace',
  );
}

/** Defines window.__benchMedian(task, runs): the median ms of `runs` awaited calls after two untimed ones. */
export function installPageMedian(driver) {
  return driver.executeScript(function () {
    window.__benchMedian = async function (task, runs) {
      for (let i = 0; i < 2; i++) await task();
      const times = [];
      for (let i = 0; i < runs; i++) {
        const start = performance.now();
        await task();
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      return times[Math.floor(times.length / 2)];
    };
  });
}
