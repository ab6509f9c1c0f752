// Runs the web benchmarks (vitest bench, files *.bench.ts under web/src) and prints each
// figure and each ratio. Benchmarks of one group pair up by the label in parentheses:
// "ours: … (label)" against "baseline: … (label)"; the ratio printed is ours / baseline
// (1.0 = as fast as the baseline, 4.0 = four times slower), next to its goal.
// Called by scripts/bench from the repository root.
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Goals, by group and label: the largest acceptable ours / baseline.
const GOALS = {
  'sanitize 1.5 MB draft': { 'editor HTML': 4 },
  audit: { '1.5 MB draft': 60 },
  'knowledge graph': { graph: 4 },
  'client csv': { csv: 4 },
  'Word document of a 1.5 MB draft': { '1.5 MB draft': 4 },
  'print page of a 1.5 MB draft': { '1.5 MB draft': 1.3 },
  'compare 1,200 × 1,200 words': { '1,200 words': 1.5 },
  'legacy matter import': { '10 MiB': 3 },
};
// The pairs whose ratio goes to the goals table of scripts/bench, by key.
const FIGURES = {
  'knowledge graph|graph': 'webKnowledgeGraph',
  'Word document of a 1.5 MB draft|1.5 MB draft': 'webDocxExport',
};
const figure = (key, value) => {
  if (process.env.PELMIRAN_BENCH_FIGURES && Number.isFinite(value)) {
    appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, `${key}\t${value}\n`);
  }
};

// Time per byte of one labelled run against another's, with its goal.
const PER_BYTE = [{ group: 'audit', label: '1 MB adversarial', against: '1.5 MB draft', goal: 3 }];

const folder = mkdtempSync(join(tmpdir(), 'pelmiran-web-bench-'));
const output = join(folder, 'bench.json');
try {
  execFileSync('npx', ['vitest', 'bench', '--run', '--no-file-parallelism', '--outputJson', output], {
    cwd: 'web',
    stdio: ['ignore', 'ignore', 'inherit'],
    // A larger young generation keeps V8's collector from dominating runs over megabyte texts
    // (with the default, even a plain regex pass takes 20 times longer at 2 MB than at 1 MB);
    // --expose-gc lets a benchmark start each task on a clean heap.
    env: {
      ...process.env,
      NO_COLOR: '1',
      NODE_OPTIONS: `${process.env.NODE_OPTIONS ?? ''} --max-semi-space-size=64 --expose-gc`.trim(),
    },
  });
  const report = JSON.parse(readFileSync(output, 'utf8'));
  const pad = (text, width) => String(text).padEnd(width);
  const ms = (value) => value.toFixed(3).padStart(12);
  console.log(`${pad('web benchmark (median of the runs)', 76)} ${'time (ms)'.padStart(12)}`);
  const medians = new Map();
  for (const file of report.files) {
    for (const group of file.groups) {
      const groupName = group.fullName.split(' > ').slice(1).join(' > ');
      for (const bench of group.benchmarks) {
        const median = bench.median ?? bench.mean;
        console.log(`${pad(`${groupName}: ${bench.name}`, 76)} ${ms(median)}`);
        const match = /^(ours|baseline): .*\(([^)]+)\)$/.exec(bench.name);
        if (match) medians.set(`${groupName}|${match[1]}|${match[2]}`, median);
      }
    }
  }
  console.log();
  console.log(`${pad('pair', 60)} ${'ours/baseline'.padStart(14)} ${'goal'.padStart(8)}`);
  for (const key of medians.keys()) {
    const [group, side, label] = key.split('|');
    if (side !== 'ours') continue;
    const baseline = medians.get(`${group}|baseline|${label}`);
    if (baseline === undefined) continue;
    const goal = GOALS[group]?.[label];
    const ratio = medians.get(key) / baseline;
    console.log(`${pad(`${group} (${label})`, 60)} ${ratio.toFixed(2).padStart(14)} ${(goal ? `<= ${goal}` : '').padStart(8)}`);
    if (FIGURES[`${group}|${label}`]) figure(FIGURES[`${group}|${label}`], ratio);
  }
  const megabytes = (label) => Number(/([\d.]+) MB/.exec(label)?.[1] ?? NaN);
  for (const { group, label, against, goal } of PER_BYTE) {
    const ours = medians.get(`${group}|ours|${label}`);
    const reference = medians.get(`${group}|ours|${against}`);
    if (ours === undefined || reference === undefined) continue;
    const ratio = ours / megabytes(label) / (reference / megabytes(against));
    console.log(`${pad(`${group}: time per byte, ${label} / ${against}`, 60)} ${ratio.toFixed(2).padStart(14)} ${`<= ${goal}`.padStart(8)}`);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
