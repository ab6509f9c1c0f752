// Records the lawyer takes into the matter from an accepted analysis: a chronology entry, an
// issue, a party, or an entity of the matter's knowledge graph. Each is a new record with an identifier
// of its own, sent against the matter's known revision. When the matter moved on meanwhile
// (another window, a sync), the revision is read again and the same record sent once more:
// adding it cannot overwrite anything the other writer did. Should the other writer have added
// this very record, the reread shows it and nothing is sent again.

import type {
  ChronologyInput,
  CommandResult,
  GraphNodeInput,
  IssueInput,
  PartyInput,
  QueryResult,
} from '../../../lib/repository';
import { activeTarget, fail, type Answer } from './commandKit';
import type { MatterSession } from './session';

type Send = (scope: { matterId: string; matterRevision: number }) => Promise<CommandResult>;

export function createDerivedRecordCommands(session: MatterSession) {
  const { timeline, settingsGraph } = session.services;

  const holds = (rows: unknown[] | undefined, id: string) =>
    (rows ?? []).some((row) => (row as { id?: unknown })?.id === id);

  async function write(
    send: Send,
    reread: (matterId: string) => Promise<QueryResult>,
    present: (current: QueryResult) => boolean,
  ): Promise<Answer> {
    const target = activeTarget(session);
    if (!target) return { ok: false, error: 'Select a matter first' };
    if (!session.persisting) return { ok: false, error: 'Open a secured workspace first' };
    const { matterId } = target.scope;
    let scope = target.scope;
    for (let attempt = 0; ; attempt += 1) {
      try {
        const result = await send(scope);
        session.raiseMatterRevision(matterId, result.revision);
        void session.refreshHealthReported();
        return { ok: true };
      } catch (error) {
        if (attempt > 0 || !session.services.isRevisionConflict(error)) return fail(error);
        try {
          const current = await reread(matterId);
          session.raiseMatterRevision(matterId, current.revision);
          if (present(current)) return { ok: true };
          scope = { matterId, matterRevision: current.revision };
        } catch (reloadError) {
          return fail(reloadError);
        }
      }
    }
  }

  return {
    /** A new chronology entry; the chronology is read again afterwards, whatever the answer. */
    async addDerivedChronologyEntry(entry: ChronologyInput): Promise<Answer> {
      const answer = await write(
        (scope) => timeline.saveChronology(scope, entry),
        async (matterId) => {
          const [chronology, citations, deadlines] = await timeline.load(matterId);
          return { ...chronology, revision: Math.max(chronology.revision, citations.revision, deadlines.revision) };
        },
        (current) => holds(current.items, entry.id),
      );
      await session.loadTimeline().catch(() => undefined);
      return answer;
    },

    /** A new issue of the active matter; it starts as a candidate for the lawyer to frame. */
    addMatterIssue: (issue: IssueInput): Promise<Answer> =>
      write(
        (scope) => timeline.addIssue(scope, issue),
        (matterId) => timeline.listIssues(matterId),
        (current) => holds(current.items, issue.id),
      ),

    /** A new party of the active matter. */
    addMatterParty: (party: PartyInput): Promise<Answer> =>
      write(
        (scope) => timeline.addParty(scope, party),
        (matterId) => timeline.listParties(matterId),
        (current) => holds(current.items, party.id),
      ),

    /** The active matter's parties, in the order they were added. */
    async listMatterParties(): Promise<Record<string, unknown>[]> {
      const target = activeTarget(session);
      if (!target || !session.persisting) return [];
      const parties = await timeline.listParties(target.scope.matterId);
      return (parties.items ?? []) as Record<string, unknown>[];
    },

    /** A new entity of the active matter's knowledge graph. */
    addGraphEntity: (node: GraphNodeInput): Promise<Answer> =>
      write(
        (scope) => settingsGraph.addNode(scope, node),
        (matterId) => settingsGraph.getGraph(matterId),
        (current) => holds(current.nodes, node.id),
      ),

    /** The active matter's stored issues, parties and graph entities: what was already taken in. */
    async listDerivedRecords(): Promise<{ issues: string[]; parties: string[]; graphNodes: string[] }> {
      const target = activeTarget(session);
      if (!target || !session.persisting) return { issues: [], parties: [], graphNodes: [] };
      const { matterId } = target.scope;
      const [issues, parties, graph] = await Promise.all([
        timeline.listIssues(matterId),
        timeline.listParties(matterId),
        settingsGraph.getGraph(matterId),
      ]);
      const ids = (rows: unknown[] | undefined) =>
        (rows ?? []).map((row) => String((row as { id?: unknown })?.id ?? '')).filter(Boolean);
      return { issues: ids(issues.items), parties: ids(parties.items), graphNodes: ids(graph.nodes ?? graph.items) };
    },
  };
}
