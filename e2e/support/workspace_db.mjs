// Rows of a workspace folder's encrypted database, read independently of the application with
// sqlcipher and the key the application keeps in the keychain (it may be running meanwhile).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

/** The rows `sql` answers in the workspace at `folder`, as objects (sqlcipher -json). */
export function workspaceRows(folder, sql) {
  const { workspaceUuid } = JSON.parse(fs.readFileSync(path.join(folder, '.veyrun-workspace.json'), 'utf8'));
  const key = execFileSync(
    'secret-tool',
    ['lookup', 'service', 'Pelmiran Workstation', 'account', `workspace-db-${workspaceUuid}`],
    {
      encoding: 'utf8',
    },
  ).trim();
  assert.match(key, /^[0-9a-f]{64}$/i);
  const out = execFileSync('sqlcipher', ['-batch', '-json', path.join(folder, 'veyrun_matter.db')], {
    // The pragmas' own answers go nowhere; only the rows are printed.
    input: `.output /dev/null\nPRAGMA cipher_log_source = NONE;\nPRAGMA key = "x'${key}'";\n.output stdout\n${sql};\n`,
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  return out.trim() === '' ? [] : JSON.parse(out);
}

/** Waits until the rows of `sql` satisfy `check` (up to 60 s), and answers them. */
export async function rowsWhen(folder, sql, check, what) {
  const end = Date.now() + 60000;
  let rows = [];
  while (Date.now() < end) {
    try {
      rows = workspaceRows(folder, sql);
      if (check(rows)) return rows;
    } catch (error) {
      // the workspace is still being made
      rows = [String(error.stderr ?? error.message)];
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.fail(`${what}: ${JSON.stringify(rows)}`);
}

/** Runs `sql` in the workspace at `folder` with the keychain key (the application not running). */
export function workspaceSql(folder, sql) {
  const { workspaceUuid } = JSON.parse(fs.readFileSync(path.join(folder, '.veyrun-workspace.json'), 'utf8'));
  const key = execFileSync(
    'secret-tool',
    ['lookup', 'service', 'Pelmiran Workstation', 'account', `workspace-db-${workspaceUuid}`],
    { encoding: 'utf8' },
  ).trim();
  assert.match(key, /^[0-9a-f]{64}$/i);
  execFileSync('sqlcipher', ['-batch', '-bail', path.join(folder, 'veyrun_matter.db')], {
    input: `.output /dev/null\nPRAGMA cipher_log_source = NONE;\nPRAGMA key = "x'${key}'";\nPRAGMA foreign_keys = ON;\n${sql};\n`,
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'pipe'],
  });
}
