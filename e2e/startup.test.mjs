// Start-up failures of the real application stop it with their texts.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { appBinary } from './app_driver.mjs';

function runApp(env) {
  return spawnSync(appBinary, [], { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 30000 });
}

test('without a display the application does not build and says why', () => {
  const { DISPLAY, WAYLAND_DISPLAY, ...rest } = process.env;
  const r = spawnSync(appBinary, [], { env: rest, encoding: 'utf8', timeout: 30000 });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /^error while running Pelmiran: /m);
});

test('a failing setup hook stops the process with its message', () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-e2e-'));
  const blocker = path.join(scratch, 'not-a-folder');
  fs.writeFileSync(blocker, 'x');
  try {
    // The log folder cannot be created under a regular file.
    const r = runApp({ XDG_STATE_HOME: blocker });
    assert.equal(r.status, 1);
    assert.match(r.stderr, /^Failed to setup app: error encountered during setup hook: Unable to create log folder: /m);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
