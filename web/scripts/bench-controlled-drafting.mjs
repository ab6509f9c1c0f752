// Benchmark of the drafting result check in Node, run by scripts/bench.
//
// assertDraftingResult on a result near both limits (the policy's 1,000 sections, and just under
// the 10 MiB answer limit: 6 clauses a section is what fits, since every clause carries its
// assertion and two provenance records), built by the stand-in Runtime's generator so that it
// passes every check, against JSON.parse, JSON.stringify and SHA-256 of the same text. The ratio
// is baseline time / our time, the baseline being the three together (goal >= 0.1); the ratio
// against each alone is printed beside it. The web view's half
// (e2e/bench_controlled_drafting.mjs) times the same result in the application's page; with
// PELMIRAN_BENCH_DRAFTING_ROWS set this writes its row there, and that half prints both.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { createFixtures } from '../../e2e/support/runtime/fixtures.mjs';
import { RUNS, median, pageModuleServer } from './bench-support.mjs';

export const RESULT_SHAPE = Object.freeze({ sections: 1000, clausesPerSection: 6, clauseLength: 22 });
export const GOAL = 0.1;

/**
 * A drafting task and its near-limit result. `task` options go to the generator's task (the
 * bridge benchmark binds it to a real matter and base version); `runId` names the run.
 */
export function nearLimitDrafting({ fixtures = createFixtures(), task: taskOptions = { spanCount: 8 }, runId } = {}) {
  const task = fixtures.draftingTask(taskOptions);
  const result = fixtures.draftingResult(task, { ...RESULT_SHAPE, runId });
  return { task, result, text: JSON.stringify(result), fixtures };
}

async function main() {
  const server = await pageModuleServer();
  try {
    const { assertDraftingResult, checkDraftingResult } = await server.ssrLoadModule('/src/lib/runtime/controlledDrafting/resultCheck.ts');
    const { task, result, text } = nearLimitDrafting();
    const parsed = JSON.parse(text);
    // A refused result would stop at its first finding and measure nothing.
    const findings = await checkDraftingResult(task, parsed);
    if (findings.length > 0) throw new Error(`the near-limit result does not pass its checks: ${JSON.stringify(findings.slice(0, 3))}`);
    const sections = result.sections.length;
    const clauses = result.sections.reduce((n, s) => n + s.clauses.length, 0);
    const encoder = new TextEncoder();
    const row = {
      bytes: Buffer.byteLength(text),
      sections,
      clauses,
      parse: await median(() => JSON.parse(text)),
      stringify: await median(() => JSON.stringify(parsed)),
      sha256: await median(() => crypto.subtle.digest('SHA-256', encoder.encode(text))),
      ours: await median(() => assertDraftingResult(task, parsed)),
    };
    print([['Node', row]]);
    if (process.env.PELMIRAN_BENCH_DRAFTING_ROWS) writeFileSync(process.env.PELMIRAN_BENCH_DRAFTING_ROWS, JSON.stringify(row));
  } finally {
    await server.close();
  }
}

/**
 * One line per place: the raw figures, the ratio against the three baselines together (what a
 * check of the text must do at the least: read it, write it, hash it), and against each alone.
 */
export function print(rows) {
  const [, first] = rows[0];
  console.log(
    `assertDraftingResult on a near-limit result (${first.sections} sections, ${first.clauses} clauses, ${(first.bytes / 1048576).toFixed(2)} MiB), median of ${RUNS} runs`,
  );
  const head = ['where', 'assert ms', 'parse ms', 'stringify ms', 'sha256 ms', 'ratio', 'parse/ours', 'stringify/ours', 'sha256/ours'];
  console.log(head.map((h, i) => (i === 0 ? h.padEnd(9) : h.padStart(i < 5 ? 12 : i === 5 ? 7 : 14))).join(' '));
  for (const [where, r] of rows) {
    const cells = [r.ours, r.parse, r.stringify, r.sha256].map((v) => v.toFixed(1).padStart(12));
    const ratio = ((r.parse + r.stringify + r.sha256) / r.ours).toFixed(3).padStart(7);
    const alone = [r.parse, r.stringify, r.sha256].map((v) => (v / r.ours).toFixed(3).padStart(14));
    console.log([where.padEnd(9), ...cells, ratio, ...alone].join(' '));
  }
  console.log(`goal: ratio = (parse + stringify + sha256) / assert >= ${GOAL}`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  await main();
}
