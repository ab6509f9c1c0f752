// Benchmark of the delivery checks of Matter Intelligence in Node, run by scripts/bench.
//
// A ~10 MiB delivery (fourteen components, about 10,000 items, fifteen signatures) through
// parseAndValidateDelivery (strict decoding, the schema, the bundle, component and receipt
// bindings with their digests, every signature) against TextDecoder plus JSON.parse of the same
// bytes in the same run. Ratio = baseline time / our time (goal >= 0.1).
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { canonicalJson } from '../../e2e/support/runtime/canonical.mjs';
import { createFixtures } from '../../e2e/support/runtime/fixtures.mjs';
import { compileRuntimeSchemas } from './compile-runtime-schemas.mjs';
import { RUNS, median, pageModuleServer } from './bench-support.mjs';


/** The task and the delivery bytes (handed to the web view's half as text). */
export function benchDelivery() {
  const fx = createFixtures();
  const task = fx.matterTask({ spanCount: 8 });
  const delivery = fx.matterDelivery(task, { itemsPerComponent: 769, textLength: 120 });
  return { task, text: canonicalJson(delivery), trust: fx.keyring.trust().matterIntelligence };
}

async function main() {
  const module = compileRuntimeSchemas();
  const server = await pageModuleServer();
  try {
    const { createRuntimeMessageChecker } = await server.ssrLoadModule('/src/lib/runtime/protocol/validate.ts');
    const { parseAndValidateDelivery } = await server.ssrLoadModule('/src/lib/runtime/matterIntelligence/review.ts');
    const { ReceiptVerifier } = await server.ssrLoadModule('/src/lib/runtime/receiptVerifier.ts');
    const check = createRuntimeMessageChecker(() => import(pathToFileURL(module).href));
    const { task, text, trust } = benchDelivery();
    const bytes = new TextEncoder().encode(text);
    const verifier = new ReceiptVerifier(trust);
    const delivery = await parseAndValidateDelivery(bytes, task, verifier, check);
    const items = delivery.componentArtifacts.reduce((sum, a) => sum + a.items.length, 0);
    const baseline = await median(() => JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes)));
    const ours = await median(() => parseAndValidateDelivery(bytes, task, verifier, check));
    console.log(`Matter Intelligence delivery checks (Node), median of ${RUNS} runs`);
    console.log(`${'MiB'.padStart(6)} ${'items'.padStart(6)} ${'decode+parse ms'.padStart(16)} ${'parseAndValidate ms'.padStart(20)} ${'ratio'.padStart(6)}`);
    console.log(
      `${(bytes.length / 1048576).toFixed(2).padStart(6)} ${String(items).padStart(6)} ${baseline.toFixed(1).padStart(16)} ${ours.toFixed(1).padStart(20)} ${(baseline / ours).toFixed(3).padStart(6)}`,
    );
    console.log('goal: ratio >= 0.1');
  } finally {
    await server.close();
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  await main();
}
