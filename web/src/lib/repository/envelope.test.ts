import { installHost, removeHost } from '../../test/host';
import { COMMAND_FIXTURES, FIXTURE_MATTER_ID, fixtureClients } from '../../test/commandFixtures';
import {
  COMMAND_KINDS,
  MatterRepositoryClient,
  TimelineClient,
  buildCommandEnvelope,
  nativeMemberName,
  type CommandEnvelope,
} from './index';

const WS = '/work/cases/Sharma';
const WORKSPACE = { workspaceId: 'ws-uuid-1', workspaceRevision: 4 };
const M = { matterId: FIXTURE_MATTER_ID, matterRevision: 7 };

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});
afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('command envelopes in the native form', () => {
  it('has one row per kind of the table', () => {
    expect(COMMAND_FIXTURES.map((row) => row.kind).sort()).toEqual(Object.keys(COMMAND_KINDS).sort());
  });

  it.each(COMMAND_FIXTURES)('$kind', async (row) => {
    const sent: CommandEnvelope[] = [];
    installHost((command, args) => {
      if (command === 'execute_repository_command') {
        sent.push(args.envelope as CommandEnvelope);
        expect(args.workspacePath).toBe(WS);
        return { commandId: 'x', revision: 1, event: {}, data: null };
      }
      return { revision: 1, data: { id: 'read-back' } };
    });
    await row.send(fixtureClients(WS), M, WORKSPACE);
    expect(sent).toHaveLength(1);
    const envelope = sent[0];
    expect(envelope.commandId).toMatch(new RegExp(`^${row.kind}-[0-9a-f-]{36}$`));
    expect(envelope.commandVersion).toBe(1);
    expect(envelope.actor).toEqual({ actorType: 'local-user' });
    expect(Object.keys(envelope)).toEqual([
      'commandId',
      'commandVersion',
      'actor',
      'scope',
      'entity',
      'expectedRevision',
      'payload',
    ]);
    const workspaceScope = row.scopeType === 'workspace';
    expect(envelope.scope).toEqual({
      scopeType: row.scopeType,
      scopeId: workspaceScope ? WORKSPACE.workspaceId : M.matterId,
    });
    expect(envelope.entity).toEqual({ entityType: row.entity[0], entityId: row.entity[1] });
    expect(envelope.expectedRevision).toBe(workspaceScope ? WORKSPACE.workspaceRevision : M.matterRevision);
    expect(JSON.stringify(envelope.payload)).toBe(row.payload);
  });
});

describe('envelope building', () => {
  it('renames only the top-level members', () => {
    expect(nativeMemberName('sourceReference')).toBe('source_reference');
    expect(nativeMemberName('legalPropositionId')).toBe('legal_proposition_id');
    expect(nativeMemberName('x')).toBe('x');
  });

  it('refuses a member the kind does not declare', () => {
    expect(() =>
      buildCommandEnvelope('chronologyRemove', { id: 'c1', matterId: 'm-1', extra: 1 }, { expectedRevision: 0 }),
    ).toThrow('Command chronologyRemove has no member extra');
  });

  it('makes a new command identifier for every call, and the legacy import may name its own', async () => {
    const ids: string[] = [];
    installHost((command, args) => {
      if (command === 'execute_repository_command') ids.push((args.envelope as CommandEnvelope).commandId);
      return { revision: 1, data: { id: 'm-9' } };
    });
    const timeline = new TimelineClient(WS);
    await timeline.clearChronology(M);
    await timeline.clearChronology(M);
    await new MatterRepositoryClient(WS).importLegacy('ws-uuid-1', 0, { id: 'm-9', name: 'x' }, 'legacy-import-abc');
    expect(ids[0]).not.toBe(ids[1]);
    expect(ids[2]).toBe('legacy-import-abc');
  });

  it('falls back to the time and a random fraction without a UUID generator', () => {
    const original = globalThis.crypto.randomUUID;
    Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      const envelope = buildCommandEnvelope('chronologyClear', { matterId: 'm-1' }, { expectedRevision: 0 });
      expect(envelope.commandId).toMatch(/^chronologyClear-\d{13}-[0-9a-z]+$/);
    } finally {
      Object.defineProperty(globalThis.crypto, 'randomUUID', { value: original, configurable: true });
    }
  });
});
