// Benchmark of the runtime protocol checks in Node, run by scripts/bench.
//
// On a ~10 MiB "matterIntelligenceDelivery" and a near-limit "controlledDraftingResult" (600
// sections of 10 clauses, ~10 MiB): checkRuntimeMessage against JSON.parse of the same text
// (goal: within 3 times the parse, ratio >= 0.333), and pageDigest against JSON.stringify plus
// SHA-256 of the text (goal: ratio >= 0.25). Ratios are baseline time / our time, as for the
// native benchmarks. The web view's half (e2e/bench_runtime.mjs) times the same messages in
// the application's page; with PELMIRAN_BENCH_RUNTIME_ROWS set this writes its rows there, and
// that half prints both side by side.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { createFixtures } from '../../e2e/support/runtime/fixtures.mjs';
import { compileRuntimeSchemas } from './compile-runtime-schemas.mjs';
import { RUNS, median, pageModuleServer } from './bench-support.mjs';


export function benchMessages() {
  const fx = createFixtures();
  const matterTask = fx.matterTask({ spanCount: 8 });
  const delivery = fx.matterDelivery(matterTask, { itemsPerComponent: 560, textLength: 300 });
  const draftingTask = fx.draftingTask({ spanCount: 8 });
  // Near the 10 MiB answer limit: 6,000 clauses with their assertions and provenance.
  const result = fx.draftingResult(draftingTask, { sections: 600, clausesPerSection: 10, clauseLength: 60 });
  return [
    { label: 'matterIntelligenceDelivery', family: 'milestone7', name: 'matterIntelligenceDelivery', value: delivery },
    { label: 'controlledDraftingResult', family: 'milestone8', name: 'controlledDraftingResult', value: result },
  ];
}

async function main() {
  const module = compileRuntimeSchemas();
  const server = await pageModuleServer();
  try {
    const { createRuntimeMessageChecker } = await server.ssrLoadModule('/src/lib/runtime/protocol/validate.ts');
    const { pageDigest } = await server.ssrLoadModule('/src/lib/runtime/protocol/canonicalJson.ts');
    // The same checker as the page's, over the generated chunk loaded as Node loads it in tests.
    const check = createRuntimeMessageChecker(() => import(pathToFileURL(module).href));
    const encoder = new TextEncoder();
    const rows = [];
    for (const { label, family, name, value } of benchMessages()) {
      const text = JSON.stringify(value);
      const parsed = JSON.parse(text);
      if (!(await check(family, name, parsed))) throw new Error(`${label} does not pass its own check`);
      const parse = await median(() => JSON.parse(text));
      const validate = await median(() => check(family, name, parsed));
      const baseline = await median(() => crypto.subtle.digest('SHA-256', encoder.encode(JSON.stringify(parsed))));
      const digest = await median(() => pageDigest(parsed));
      rows.push({ label, bytes: Buffer.byteLength(text), parse, validate, baseline, digest });
    }
    print('Node', rows);
    if (process.env.PELMIRAN_BENCH_RUNTIME_ROWS) writeFileSync(process.env.PELMIRAN_BENCH_RUNTIME_ROWS, JSON.stringify(rows));
  } finally {
    await server.close();
  }
}

/** Node's rows and the web view's, one line each per message, for one run of scripts/bench. */
export function printSideBySide(node, web) {
  console.log(`runtime protocol checks, Node and the web view side by side, median of ${RUNS} runs`);
  console.log(`${'message'.padEnd(30)} ${'where'.padEnd(9)} ${'parse ms'.padStart(9)} ${'check ms'.padStart(9)} ${'ratio'.padStart(6)}  ${'stringify+sha ms'.padStart(16)} ${'pageDigest ms'.padStart(13)} ${'ratio'.padStart(6)}`);
  for (const w of web) {
    for (const [where, r] of [['Node', node.find((n) => n.label === w.label)], ['web view', w]]) {
      if (!r) continue;
      console.log(
        `${r.label.padEnd(30)} ${where.padEnd(9)} ${r.parse.toFixed(1).padStart(9)} ${r.validate.toFixed(1).padStart(9)} ${(r.parse / r.validate).toFixed(3).padStart(6)}  ${r.baseline.toFixed(1).padStart(16)} ${r.digest.toFixed(1).padStart(13)} ${(r.baseline / r.digest).toFixed(3).padStart(6)}`,
      );
    }
  }
  console.log('goals: check ratio >= 0.333 (within 3 x the parse), digest ratio >= 0.25');
}

export function print(where, rows) {
  console.log(`runtime protocol checks (${where}), median of ${RUNS} runs`);
  console.log(`${'message'.padEnd(30)} ${'MiB'.padStart(6)} ${'parse ms'.padStart(9)} ${'check ms'.padStart(9)} ${'ratio'.padStart(6)}  ${'stringify+sha ms'.padStart(16)} ${'pageDigest ms'.padStart(13)} ${'ratio'.padStart(6)}`);
  for (const r of rows) {
    console.log(
      `${r.label.padEnd(30)} ${(r.bytes / 1048576).toFixed(2).padStart(6)} ${r.parse.toFixed(1).padStart(9)} ${r.validate.toFixed(1).padStart(9)} ${(r.parse / r.validate).toFixed(3).padStart(6)}  ${r.baseline.toFixed(1).padStart(16)} ${r.digest.toFixed(1).padStart(13)} ${(r.baseline / r.digest).toFixed(3).padStart(6)}`,
    );
  }
  console.log('goals: check ratio >= 0.333 (within 3 x the parse), digest ratio >= 0.25');
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  await main();
}
