// The case knowledge graph on the real application (pelmiran-e2e, offline workspace): a node and
// a link added by hand are stored (read back with sqlcipher and the keychain key) and come back
// at their stored position after switching to another matter and back, and after a restart.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { By, e2eBinary, setValue, startApp, waitForCss } from '../app_driver.mjs';
import { startCloudStandin } from '../support/cloud_standin.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import { toastText } from '../support/toasts.mjs';
import { rowsWhen as readRowsWhen, workspaceRows as readWorkspaceRows } from '../support/workspace_db.mjs';
import { openView, pressUntil, screenshot } from '../support/workstation_page.mjs';

let standin;
const home = makeTestHome({ browser: false });
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const workspaceDir = path.join(home.dirs.documents, 'Pelmiran Workspace');

before(async () => {
  standin = await startCloudStandin();
});
after(async () => {
  await standin?.close();
  home.remove();
});

const workspaceRows = (sql) => readWorkspaceRows(workspaceDir, sql);
const rowsWhen = (sql, check, what) => readRowsWhen(workspaceDir, sql, check, what);

const button = (scope, name) =>
  scope.findElement(By.xpath(`.//button[normalize-space()='${name}' or @aria-label='${name}']`));

async function openGraph(driver) {
  await driver.wait(
    async () => (await driver.findElements(By.css('.ws-signin__title, .ws-shell, .ws-interim, .ws-locked'))).length > 0,
    30000,
  );
  const offline = await driver.findElements(By.xpath("//button[text()='Open local workspace offline']"));
  if (offline.length) await offline[0].click();
  await waitForCss(driver, '.ws-shell', 30000);
  await openView(driver, 'graph', '.ws-graph');
}

/** The node's card position on the canvas ("translate(x y)" of its top-left corner). */
const nodeTransform = (driver, id) =>
  driver.executeScript(
    `return document.querySelector('[data-node="' + arguments[0] + '"]')?.getAttribute('transform') ?? null`,
    id,
  );
const cardOf = (x, y) => `translate(${x - 56} ${y - 23})`;

/** Clicks the matter's row in the sidebar (outside the graph view). */
async function switchTo(driver, name) {
  const rows = await driver.findElements(
    By.xpath(`//button[normalize-space()='${name}'][not(ancestor::*[contains(@class,'ws-graph')])]`),
  );
  assert.ok(rows.length > 0, `a sidebar row for ${name}`);
  await rows[0].click();
}

test('a node and a link added to the graph stay at their place across a matter switch and a restart', async () => {
  standin.reset();
  let node;
  let edge;
  let matter;
  const first = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = first;
    await openGraph(driver);
    [matter] = await rowsWhen('SELECT id, name FROM matters', (rows) => rows.length === 1, 'the default matter');
    await waitForCss(driver, `[data-node="${matter.id}"]`, 30000);
    await screenshot(driver, 'graph-inspector');

    await button(driver, '+ Add Entity Node').click();
    const nodeForm = await waitForCss(driver, 'form[aria-label="Create Entity Node"]');
    await setValue(driver, await nodeForm.findElement(By.css('#ws-graph-node-label')), 'PW-3 Statement');
    await setValue(
      driver,
      await nodeForm.findElement(By.css('#ws-graph-node-summary')),
      'Places the accused elsewhere',
    );
    await screenshot(driver, 'graph-node-form');
    await button(nodeForm, 'Save to Graph').click();
    await toastText(driver, 'Entity "PW-3 Statement" added to graph');
    [node] = await rowsWhen(
      `SELECT id, node_type, label, x, y FROM manual_graph_nodes WHERE matter_id = '${matter.id}'`,
      (rows) => rows.length === 1,
      'the stored node',
    );
    assert.match(node.id, /^node-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.equal(node.node_type, 'evidence');

    await button(driver, '+ Add Connection Link').click();
    const linkForm = await waitForCss(driver, 'form[aria-label="Create Connection Link"]');
    await setValue(driver, await linkForm.findElement(By.css('#ws-graph-link-source')), node.id);
    await setValue(driver, await linkForm.findElement(By.css('#ws-graph-link-target')), matter.id);
    await setValue(driver, await linkForm.findElement(By.css('#ws-graph-link-type')), 'CONTRADICTS');
    await screenshot(driver, 'graph-link-form');
    await button(linkForm, 'Save to Graph').click();
    await toastText(driver, `Linked "PW-3 Statement" to "${matter.name}"`);
    [edge] = await rowsWhen(
      `SELECT id, source_node_id, target_node_id, relationship_type FROM manual_graph_edges WHERE matter_id = '${matter.id}'`,
      (rows) => rows.length === 1,
      'the stored link',
    );
    assert.deepEqual(
      [edge.source_node_id, edge.target_node_id, edge.relationship_type],
      [node.id, matter.id, 'CONTRADICTS'],
    );
    assert.equal(await nodeTransform(driver, node.id), cardOf(node.x, node.y));

    // Another matter, then back: the stored node and link come back where they were.
    const dialog = await pressUntil(
      driver,
      () => driver.actions().keyDown('\uE009').sendKeys('n').keyUp('\uE009').perform(),
      '.ws-new-matter',
      'the new-matter dialog',
    );
    await setValue(driver, await dialog.findElement(By.css('input.qx-input')), 'Rao v. Mehta');
    await dialog
      .findElement(
        By.xpath(".//button[normalize-space()='Create Matter' or normalize-space()='Create & Attach Files']"),
      )
      .click();
    await rowsWhen(
      `SELECT id FROM matters WHERE name = 'Rao v. Mehta'`,
      (rows) => rows.length === 1,
      'the second matter',
    );
    await openView(driver, 'graph', '.ws-graph');
    await driver.wait(async () => (await nodeTransform(driver, node.id)) === null, 30000, 'the other matter shown');
    await switchTo(driver, matter.name);
    await openView(driver, 'graph', '.ws-graph');
    await driver.wait(
      async () => (await nodeTransform(driver, node.id)) === cardOf(node.x, node.y),
      30000,
      'the node back at its place',
    );
    assert.equal((await driver.findElements(By.css(`[data-edge="${edge.id}"]`))).length, 1);
  } finally {
    await first.stop();
  }

  const second = await startApp({ binary: e2eBinary, env });
  try {
    const { driver } = second;
    await openGraph(driver);
    await driver.wait(async () => (await driver.findElements(By.css('[data-node]'))).length > 0, 60000);
    const active = await driver.executeScript(`return document.querySelector('[data-node]').getAttribute('data-node')`);
    if (active !== matter.id) {
      await switchTo(driver, matter.name);
      await openView(driver, 'graph', '.ws-graph');
    }
    await driver.wait(
      async () => (await nodeTransform(driver, node.id)) === cardOf(node.x, node.y),
      60000,
      'the node after the restart',
    );
    assert.equal((await driver.findElements(By.css(`[data-edge="${edge.id}"]`))).length, 1);
    // A card is an SVG group: pressed as a pointer would press it.
    await driver.executeScript(
      `const card = document.querySelector('[data-node="' + arguments[0] + '"]');
      card.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerId: 1 }));
      card.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0, pointerId: 1 }));`,
      node.id,
    );
    await driver.wait(
      async () =>
        (await driver.findElement(By.css('.ws-graph__inspector')).getText()).includes('Places the accused elsewhere'),
      5000,
    );
    await screenshot(driver, 'graph-after-restart');
    try {
      await driver.manage().window().setRect({ width: 850, height: 900 });
    } catch {
      // a window manager may refuse
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    await screenshot(driver, 'graph-860');
  } finally {
    await second.stop();
  }
});
