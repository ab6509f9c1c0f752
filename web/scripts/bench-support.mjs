// What the Node benchmarks under web/scripts share: the median of timed runs after two warm-up
// runs, and a Vite server that loads the page's TypeScript modules as Node runs them.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

export const RUNS = Number(process.env.PELMIRAN_BENCH_RUNS ?? 7);
const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

/** The median time in ms of `runs` calls of `task` (awaited), after two untimed ones. */
export async function median(task, runs = RUNS) {
  for (let i = 0; i < 2; i++) await task();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await task();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

/** A Vite server over web/ without the page's config; load modules with `ssrLoadModule('/src/…')`. */
export function pageModuleServer(options = {}) {
  return createServer({
    root: web,
    configFile: false,
    logLevel: 'silent',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false },
    ...options,
  });
}
