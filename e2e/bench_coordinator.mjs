// The web view's half of the run coordinator benchmark (web/scripts/bench-runtime-coordinator.mjs
// is the Node half), timed inside pelmiran-e2e's page through the test door, signed in through
// the cloud stand-in, on a real encrypted workspace: one progress page of 256 new events through
// the coordinator's `poll` (fetch, checks, one native run outbox write and read per event)
// against the same 257 update and get commands sent straight to the native side; and the page
// digest of the same ~10 MiB upload envelope and the redaction gate on it (3 of 1,024 items)
// against JSON.stringify plus SubtleCrypto SHA-256.
// The envelope is fetched from the stand-in first, so no transfer is timed. Needs the keyring
// (run by scripts/bench inside its session).
import crypto from 'node:crypto';

import { e2eBinary, invoke, startApp } from './app_driver.mjs';
import { signedInWorkspace } from './support/bench_page.mjs';
import { startCloudStandin } from './support/cloud_standin.mjs';
import { makeTestHome } from './support/test_home.mjs';
import { benchEnvelope, benchProgressSpecs, print } from '../web/scripts/bench-runtime-coordinator.mjs';

const RUNS = Number(process.env.PELMIRAN_BENCH_RUNS ?? 7);
const EVENTS = 256;
const binary = process.env.PELMIRAN_E2E_APP ?? e2eBinary;

const bench = benchEnvelope();
const envelopeText = JSON.stringify(bench.envelope);
const standin = await startCloudStandin();
standin.route('GET', '/__bench/coordinator/envelope', ({ res }) => {
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(envelopeText) });
  res.end(envelopeText);
});
const home = makeTestHome({ browser: true });
const app = await startApp({ binary, env: home.env });
let row;
try {
  const driver = app.driver;
  await driver.manage().setTimeouts({ script: 600000 });
  const { workspacePath, matterId, state } = await signedInWorkspace(driver, home);
  const revision = state.matters.find((m) => m.id === matterId).revision;
  const added = await invoke(driver, 'execute_repository_command', {
    workspacePath,
    envelope: {
      commandId: `chronologyAdd-${crypto.randomUUID()}`,
      commandVersion: 1,
      actor: { actorType: 'local-user' },
      scope: { scopeType: 'matter', scopeId: matterId },
      entity: { entityType: 'chronology', entityId: 'chrono-bench' },
      expectedRevision: revision,
      payload: {
        type: 'chronologyAdd',
        matter_id: matterId,
        id: 'chrono-bench',
        document_id: null,
        date: '2024-03-14',
        event: 'Notice served.',
        source_reference: '',
      },
    },
  });
  if (!('ok' in added)) throw new Error(JSON.stringify(added));

  // Every run's progress page holds the same 256 new events; a script is taken at admission.
  const ids = Array.from({ length: 2 * (RUNS + 2) }, (_, i) => `bench-desk-${i}-${crypto.randomUUID()}`);
  for (const id of ids) standin.runtime.script(id, { progress: [benchProgressSpecs(EVENTS)] });
  const fixtures = standin.runtime.fixtures;

  row = await driver.executeAsyncScript(
    function (a) {
      const done = arguments[arguments.length - 1];
      const door = window.__PELMIRAN_E2E__.runtime;
      const invoke = window.__PELMIRAN__.invoke;
      const coordinator = door.coordinator();
      let next = 0;
      async function submittedRun() {
        const id = a.ids[next++];
        const request = {
          protocolVersion: 1,
          runId: `run-${id}`,
          desktopRequestId: id,
          matterId: a.matterId,
          documents: [],
          entities: [
            {
              entityType: 'chronology',
              entityId: 'chrono-bench',
              revision: a.entityRevision,
              policy: {
                sourceDomain: 'matter_document',
                authorityClass: 'primary',
                verificationState: 'verified',
                sensitivity: 'restricted',
                instructionTrust: 'data_only',
                policyApproved: true,
              },
            },
          ],
          limits: { maxItems: 4, minItems: 1, maxBytes: 100000, maxTokens: 10000 },
        };
        const { record, context, task } = await coordinator.create(request, async (ctx) => ({
          protocolVersion: 1,
          taskType: 'runtime.conformance',
          taskVersion: '1',
          matterReference: ctx.manifest.matterReference,
          inputRevisions: ctx.manifest.inputRevisions,
          requestedSourceScope: ['matter_record'],
          inputReferences: [
            {
              referenceId: 'conformance-input',
              kind: 'conformance_input',
              digest: await door.pageDigest({ manifest: ctx.manifest, payload: ctx.payload }),
            },
          ],
          resourceBudget: a.budget,
        }));
        const input = {
          protocolVersion: 1,
          payload: { payloadHash: record.payloadHash, disclosureManifest: [] },
          providerClass: 'managed',
          orgPolicyDigest: a.orgPolicyDigest,
        };
        const egress = await coordinator.prepareEgress(record, input, context, task);
        const admitted = await coordinator.admit(egress.record, task, egress);
        return coordinator.stageAndSubmit(admitted, egress);
      }
      async function median(task, setup) {
        const times = [];
        for (let i = 0; i < a.runs + 2; i++) {
          const value = setup ? await setup() : undefined;
          const start = performance.now();
          await task(value);
          if (i >= 2) times.push(performance.now() - start);
        }
        times.sort((x, y) => x - y);
        return times[Math.floor(times.length / 2)];
      }
      (async () => {
        const poll = await median(async (record) => {
          const after = await coordinator.poll(record);
          if (after.progressCursor !== String(a.events) || after.state !== 'submitted')
            throw new Error('the page was not applied');
        }, submittedRun);
        // The same writes as the bridge sends them, straight to the native commands.
        const direct = await median(async (record) => {
          let current = record;
          for (let i = 1; i <= a.events + 1; i++) {
            const key = `${current.desktopRequestId}:bench:${i}@${current.revision}`;
            await invoke('update_run_outbox', {
              workspacePath: a.workspacePath,
              input: {
                desktopRequestId: current.desktopRequestId,
                matterId: current.matterId,
                expectedRevision: current.revision,
                correlationId: current.desktopRequestId,
                causationId: key,
                idempotencyKey: key,
                incrementRetry: false,
                cloudState: 'running',
                progressCursor: String(i),
              },
            });
            current = await invoke('get_run_outbox', {
              workspacePath: a.workspacePath,
              desktopRequestId: current.desktopRequestId,
              matterId: current.matterId,
            });
          }
        }, submittedRun);

        const response = await fetch(`${a.origin}/__bench/coordinator/envelope`, { credentials: 'omit' });
        const text = await response.text();
        const envelope = JSON.parse(text);
        const encoder = new TextEncoder();
        const baseline = await median(() => crypto.subtle.digest('SHA-256', encoder.encode(JSON.stringify(envelope))));
        const digest = await median(() => door.pageDigest(envelope));
        const redaction = await median(() => door.redact(envelope, a.decision));
        done({ poll, direct, events: a.events, bytes: encoder.encode(text).byteLength, baseline, digest, redaction });
      })().catch((error) => done({ error: String(error && error.message ? error.message : error) }));
    },
    {
      ids,
      matterId,
      entityRevision: revision + 1,
      budget: fixtures.matterTask().resourceBudget,
      orgPolicyDigest: fixtures.label('org'),
      workspacePath,
      origin: standin.origin,
      runs: RUNS,
      events: EVENTS,
      decision: bench.decision,
    },
  );
  if (row.error) throw new Error(row.error);
} finally {
  await app.stop();
  await standin.close();
  home.remove();
}
print('web view', row);
