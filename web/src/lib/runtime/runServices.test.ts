// @vitest-environment node
import { version } from '../../../../config/app.json';
import { startRuntimeStandin, type ServedRuntimeStandin } from '../../../../e2e/support/runtime/server.mjs';
import { DESKTOP_VERSION } from './coordinator';
import { createRuntimeRunServices } from './runServices';
import { createMemoryRunOutbox } from '../../test/runtime/memoryRunOutbox';

let standin: ServedRuntimeStandin;
beforeAll(async () => {
  standin = await startRuntimeStandin();
});
afterAll(async () => {
  await standin.close();
});

it('builds one bridge, client, gate and coordinator over the workspace, the version from the configuration', async () => {
  const outbox = createMemoryRunOutbox();
  outbox.addMatter('matter-1');
  outbox.addEntity('matter-1', { entityType: 'chronology', entityId: 'c1', text: 'An entry.' });
  let asked = 0;
  const services = createRuntimeRunServices({
    workspacePath: '/cases/workspace',
    cloudUrl: standin.url,
    credential: async () => `token-${++asked}`,
    invoke: outbox.invoke,
  });
  expect(DESKTOP_VERSION).toBe(version);
  expect(services.bridge.workspacePath).toBe('/cases/workspace');
  const { record, context } = await services.coordinator.create(
    {
      protocolVersion: 1,
      runId: 'run-1',
      desktopRequestId: 'desk-1',
      matterId: 'matter-1',
      documents: [],
      entities: [{ entityType: 'chronology', entityId: 'c1', revision: 1, policy: {} }],
      limits: { maxItems: 4, minItems: 1, maxBytes: 10_000, maxTokens: 1_000 },
    },
    { protocolVersion: 1, taskType: 'copilot.other', taskVersion: '1' },
  );
  expect(outbox.calls.every((call) => call.args.workspacePath === '/cases/workspace')).toBe(true);
  const input = {
    protocolVersion: 1,
    payload: { payloadHash: record.payloadHash, disclosureManifest: [] },
    providerClass: 'managed',
    orgPolicyDigest: standin.fixtures.label('org'),
  };
  await services.coordinator.prepareEgress(record, input, context);
  const [negotiation, egress] = standin.log;
  expect(JSON.parse(negotiation.body.toString()).desktopVersion).toBe(version);
  expect([negotiation.headers.authorization, egress.headers.authorization]).toStrictEqual([
    'Bearer token-1',
    'Bearer token-2',
  ]);
});
