// The web benchmarks' draft fixtures (largeDraftHtml and the rest), loaded through Vite from
// the page sources, for the benchmarks that run in the application.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { runnerImport } = await import(path.join(root, 'web', 'node_modules', 'vite', 'dist', 'node', 'index.js'));
const { module } = await runnerImport(path.join(root, 'web', 'src', 'lib', 'drafting', 'draftTestFixtures.ts'), {
  root: path.join(root, 'web'),
  configFile: false,
  logLevel: 'silent',
});

export const draftFixtures = module;
