// What the native build tells the end-to-end tooling (build/e2e.json, written at configure
// time): where the cloud stand-in listens and where the test binaries and keys are. Each
// worktree configures its own port (-DPELMIRAN_E2E_STANDIN_PORT), so parallel runs never meet.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = process.env.PELMIRAN_BUILD_DIR ?? path.join(repoRoot, 'build');

let cached;
export function buildInfo() {
  cached ??= JSON.parse(fs.readFileSync(path.join(buildDir, 'e2e.json'), 'utf8'));
  return cached;
}
