// @vitest-environment node
// The controlled-drafting port over stand-in services: every member guarded on the active
// matter, a record naming no matter refused, the configuration narrowed and frozen.
import type { ControlledDraftingServices } from '../../../../lib/runtime/controlledDrafting';
import { createControlledDraftingPort } from './controlledDraftingPort';
import { buildRuntimeContext } from './runtimeContext';
import type { JsonObject } from '../../../../lib/json';

let active: string | null;
const activeMatterId = () => active;
const calls: string[] = [];

function services(
  config: JsonObject | null = {
    providerClass: 'managed',
    orgPolicyDigest: 'sha256:' + 'a'.repeat(64),
    tenantId: 't',
    policy: {},
  },
) {
  const answer = (name: string) => async () => (calls.push(name), { state: 'submitted' });
  return {
    config,
    approvalPolicy: {
      policyDigest: 'p',
      reviewerRole: 'senior-reviewer',
      selfApprovalAllowed: false,
      entitlements: ['controlled_drafting.approve'],
    },
    runtimeApprovals: { listApprovals: answer('list'), decideApproval: answer('decide') },
    controlledExport: { execute: answer('export') },
    drafting: Object.fromEntries(
      [
        'recover',
        'submit',
        'resume',
        'progress',
        'reconcile',
        'cancel',
        'retry',
        'download',
        'accept',
        'acknowledge',
      ].map((n) => [n, answer(n)]),
    ),
    approvals: { requestAndApply: answer('request'), importAndApply: answer('import') },
  } as unknown as ControlledDraftingServices;
}

beforeEach(() => {
  active = 'm-1';
  calls.length = 0;
});

describe('the controlled-drafting port', () => {
  it('is null without configuration, and in the runtime context once built', () => {
    expect(createControlledDraftingPort(services(null), { activeMatterId })).toBeNull();
    const context = buildRuntimeContext({
      controlledDraftingServices: services(),
      copilotDiagnostic: { disabledReason: null, principalId: '', citationVerification: '' },
      principalId: 'u-1',
      activeMatterId,
    });
    expect(context.controlledDrafting).not.toBeNull();
    expect(context.diagnostics.controlledDrafting).toEqual({ enabled: true, disabledReason: null });
  });

  it('shows only the provider class and policy digest, frozen', () => {
    const port = createControlledDraftingPort(services(), { activeMatterId })!;
    expect(port.config).toEqual({ providerClass: 'managed', orgPolicyDigest: 'sha256:' + 'a'.repeat(64) });
    expect(Object.isFrozen(port.config) && Object.isFrozen(port.approvalPolicy.entitlements)).toBe(true);
  });

  const record = (o: JsonObject) => ({ state: 'submitted', ...o }) as never;
  const port = () => createControlledDraftingPort(services(), { activeMatterId })!;
  it.each<[string, () => Promise<unknown>, string | null]>([
    ['progress of this matter’s record', () => port().progress(record({ matterId: 'm-1' })), 'progress'],
    [
      'progress of a record naming only its scope',
      () => port().reconcile(record({ scope: { matterId: 'm-1' } })),
      'reconcile',
    ],
    ['a record of another matter', () => port().cancel(record({ matterId: 'm-2' })), null],
    ['a record naming no matter anywhere', () => port().retry(record({})), null],
    ['a prepared run naming no matter', () => port().submit({ record: record({}) } as never, {}), null],
    ['recovery of another matter', () => port().recover('m-2'), null],
    ['acceptance for another matter', () => port().accept({ matterId: 'm-2', matterRevision: 1 }, {} as never), null],
    [
      'an approval for another matter',
      () => port().approvals!.importAndApply({ matterId: 'm-2', matterRevision: 1 }, {}),
      null,
    ],
    [
      'an export of another matter',
      () => port().controlledExport.execute({ matter: { id: 'm-2', revision: 1 } } as never),
      null,
    ],
    ['preparing for another matter', () => port().prepare({ activeMatter: { id: 'm-2', revision: 1 } } as never), null],
  ])('%s', async (_name, act, called) => {
    if (called) {
      await act();
      expect(calls).toEqual([called]);
    } else {
      await expect(act()).rejects.toThrow('runtime_matter_unauthorized');
      expect(calls).toEqual([]);
    }
  });

  it('refuses everything once the user switched matters', async () => {
    const p = port();
    active = 'm-2';
    await expect(p.download(record({ matterId: 'm-1' }), {})).rejects.toThrow('runtime_matter_unauthorized');
    active = null;
    await expect(p.acknowledge(record({ matterId: 'm-1' }))).rejects.toThrow('runtime_matter_unauthorized');
  });
});
