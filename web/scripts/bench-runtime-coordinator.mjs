// Benchmark of the run coordinator in Node, run by scripts/bench.
//
// 1. One progress page of 256 new events through `poll` (fetch, checks, one outbox write and
//    read per event) against the same 257 writes and reads sent straight through the run outbox
//    bridge (goal: ratio >= 0.8). Here the outbox is the in-memory stand-in of the unit tests,
//    which hashes each command and event as the native store does; the web-view half runs the
//    same comparison against the real native commands.
// 2. Page canonical JSON plus SHA-256 of a 10 MiB upload envelope, and the redaction gate on a
//    1,024-item envelope of that size, each against JSON.stringify plus SHA-256 of the same
//    value (goal: ratio >= 0.25).
// Ratios are baseline time / our time, as for the native benchmarks.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createServer } from 'vite';
import { pageDigest as standinDigest } from '../../e2e/support/runtime/canonical.mjs';
import { createFixtures } from '../../e2e/support/runtime/fixtures.mjs';
import { redactEnvelope } from '../../e2e/support/runtime/server.mjs';
import { compileRuntimeSchemas } from './compile-runtime-schemas.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.PELMIRAN_BENCH_RUNS ?? 7);
const EVENTS = 256;

/** A 1,024-item upload envelope of about 10 MiB, with consistent digests, and its redaction. */
export function benchEnvelope(items = 1024, contentLength = 10_000) {
  const policy = { sourceDomain: 'matter_document', sensitivity: 'restricted', policyApproved: true };
  const manifestItems = [];
  const payloadItems = [];
  for (let i = 0; i < items; i++) {
    const itemId = `generation-${String(i).padStart(4, '0')}:${i}`;
    const content = `Para ${i}. ${'The respondent served notice on the petitioner — “without prejudice”. '.repeat(200)}`.slice(0, contentLength);
    manifestItems.push({ itemId, referenceId: itemId, digest: standinDigest(content), tokenEstimate: Math.ceil(content.length / 4), policy });
    payloadItems.push({ itemId, content });
  }
  const payload = { items: payloadItems };
  const manifest = {
    protocolVersion: 1,
    manifestVersion: 1,
    runId: 'bench-run',
    desktopRequestId: 'bench-desk',
    matterReference: 'matter-bench',
    inputRevisions: [{ entityType: 'matter', entityId: 'matter-bench', revision: 7 }],
    items: manifestItems,
    omissions: [],
    conflicts: [],
    payloadDigest: standinDigest(payload),
  };
  manifest.manifestDigest = standinDigest(manifest);
  const envelope = { manifest, payload };
  const redactions = [3, 300, 900].map((i) => ({ referenceId: manifestItems[i].referenceId, reasonCode: 'restricted' }));
  const decision = {
    outcome: 'allow_with_redaction',
    originalPayloadHash: standinDigest(envelope),
    authorisedPayloadHash: standinDigest(redactEnvelope(envelope, redactions)),
    redactions,
  };
  return { envelope, decision };
}

/** The event specs of one progress page of new events without a state change. */
export function benchProgressSpecs(count = EVENTS) {
  return Array.from({ length: count }, (_, i) => ({
    eventType: 'model',
    tokenUsage: { input: 10 * i, output: i, total: 11 * i },
    cost: { micros: 100 * i, currency: 'USD' },
    elapsedMs: 50 * i,
  }));
}

async function median(task, setup) {
  const times = [];
  for (let i = 0; i < RUNS + 2; i++) {
    const input = setup ? await setup() : undefined;
    const start = performance.now();
    await task(input);
    if (i >= 2) times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

// The stand-in Runtime in a process of its own, so its work is not timed with the page's.
async function standinProcess() {
  const child = spawn(process.execPath, [path.join(web, '../e2e/support/runtime/server.mjs'), '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /on (http:\/\/\S+)/.exec(text);
      if (match) resolve(match[1]);
    });
    child.once('exit', () => reject(new Error('the stand-in Runtime did not start')));
  });
  return {
    url,
    async script(desktopRequestId, script) {
      const response = await fetch(`${url}/__standin/runtime/scripts`, {
        method: 'POST',
        body: JSON.stringify({ desktopRequestId, ...script }),
      });
      if (!response.ok) throw new Error('the stand-in refused the script');
    },
    close: () => child.kill(),
  };
}

async function main() {
  compileRuntimeSchemas();
  const server = await createServer({
    root: web,
    configFile: false,
    logLevel: 'silent',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false },
    // The bridge module reads the build's settings; none are needed here.
    define: { __PELMIRAN_BUILD_SETTINGS__: '{}', __PELMIRAN_E2E_BUILD__: 'false' },
  });
  const standin = await standinProcess();
  const fixtures = createFixtures();
  try {
    const load = (file) => server.ssrLoadModule(file);
    const { RuntimeTaskCoordinator } = await load('/src/lib/runtime/coordinator.ts');
    const { RunOutboxBridge } = await load('/src/lib/runtime/runOutboxBridge.ts');
    const { RuntimeProtocolClient } = await load('/src/lib/runtime/protocolClient.ts');
    const { RedactionGate } = await load('/src/lib/runtime/redactionGate.ts');
    const { pageDigest } = await load('/src/lib/runtime/protocol/canonicalJson.ts');
    const { createMemoryRunOutbox } = await load('/src/test/runtime/memoryRunOutbox.ts');

    const outbox = createMemoryRunOutbox();
    outbox.addMatter('matter-1', 1);
    outbox.addEntity('matter-1', { entityType: 'chronology', entityId: 'c1', text: '14 March 2024: notice served.' });
    const bridge = new RunOutboxBridge('/bench/workspace', outbox.invoke);
    const client = new RuntimeProtocolClient({ baseUrl: standin.url }, { credential: async () => 'bench-token' });
    const coordinator = new RuntimeTaskCoordinator(bridge, client, new RedactionGate());
    const resourceBudget = fixtures.matterTask().resourceBudget;
    let counter = 0;

    // A submitted conformance run whose next progress page holds 256 new events.
    async function submittedRun() {
      counter += 1;
      const request = {
        protocolVersion: 1,
        runId: `bench-run-${counter}`,
        desktopRequestId: `bench-desk-${counter}`,
        matterId: 'matter-1',
        documents: [],
        entities: [{ entityType: 'chronology', entityId: 'c1', revision: 1, policy: {} }],
        limits: { maxItems: 4, minItems: 1, maxBytes: 100_000, maxTokens: 10_000 },
      };
      await standin.script(request.desktopRequestId, { progress: [benchProgressSpecs()] });
      const { record, context, task } = await coordinator.create(request, async (ctx) => ({
        protocolVersion: 1,
        taskType: 'runtime.conformance',
        taskVersion: '1',
        matterReference: 'matter-1',
        inputRevisions: ctx.manifest.inputRevisions,
        requestedSourceScope: ['matter_record'],
        inputReferences: [{ referenceId: 'conformance-input', kind: 'conformance_input', digest: standinDigest({ manifest: ctx.manifest, payload: ctx.payload }) }],
        resourceBudget,
      }));
      const input = { protocolVersion: 1, payload: { payloadHash: record.payloadHash, disclosureManifest: [] }, providerClass: 'managed', orgPolicyDigest: fixtures.label('org') };
      const egress = await coordinator.prepareEgress(record, input, context, task);
      const admitted = await coordinator.admit(egress.record, task, egress);
      return coordinator.stageAndSubmit(admitted, egress);
    }

    const poll = await median(async (record) => {
      const after = await coordinator.poll(record);
      if (after.progressCursor !== String(EVENTS) || after.state !== 'submitted') throw new Error('the page was not applied');
    }, submittedRun);
    const direct = await median(async (record) => {
      let current = record;
      for (let i = 1; i <= EVENTS + 1; i++) {
        const key = `${current.desktopRequestId}:bench:${i}@${current.revision}`;
        current = await bridge.update({
          desktopRequestId: current.desktopRequestId,
          matterId: current.matterId,
          expectedRevision: current.revision,
          correlationId: current.desktopRequestId,
          causationId: key,
          idempotencyKey: key,
          incrementRetry: false,
          cloudState: 'running',
          progressCursor: String(i),
        });
      }
    }, submittedRun);

    // The page fetch alone (the stand-in's answer, the client's bounds and schema check).
    const fetchOnly = await median((record) => client.progress(record.cloudRunId, record.progressCursor), submittedRun);

    const { envelope, decision } = benchEnvelope();
    const gate = new RedactionGate();
    const encoder = new TextEncoder();
    const baseline = await median(() => crypto.subtle.digest('SHA-256', encoder.encode(JSON.stringify(envelope))));
    const digest = await median(() => pageDigest(envelope));
    const redaction = await median(() => gate.apply(envelope, decision));
    const bytes = encoder.encode(JSON.stringify(envelope)).byteLength;
    print('Node', { poll, direct, fetchOnly, events: EVENTS, bytes, baseline, digest, redaction });
  } finally {
    standin.close();
    await server.close();
  }
}

export function print(where, r) {
  console.log(`run coordinator (${where}), median of ${RUNS} runs`);
  console.log(
    `poll of ${r.events} new events ${r.poll.toFixed(1).padStart(9)} ms   ${r.events + 1} bridge writes and reads ${r.direct.toFixed(1).padStart(9)} ms   ratio ${(r.direct / r.poll).toFixed(3)}  (goal >= 0.8)`,
  );
  if (r.fetchOnly !== undefined) console.log(`  of which fetching and checking the page ${r.fetchOnly.toFixed(1)} ms`);
  console.log(`${(r.bytes / 1048576).toFixed(2)} MiB upload envelope: JSON.stringify + SHA-256 ${r.baseline.toFixed(1)} ms`);
  console.log(`  page canonical JSON + SHA-256 ${r.digest.toFixed(1).padStart(9)} ms   ratio ${(r.baseline / r.digest).toFixed(3)}  (goal >= 0.25)`);
  if (r.redaction !== undefined) {
    console.log(`  redaction of 1,024 items      ${r.redaction.toFixed(1).padStart(9)} ms   ratio ${(r.baseline / r.redaction).toFixed(3)}  (goal >= 0.25)`);
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  await main();
}
