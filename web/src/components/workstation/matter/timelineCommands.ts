// Chronology, citations and deadlines: optimistic with undo. The local change
// is made first through the slices' scoped setters; a conflict reloads the
// lists from the repository, any other failure undoes the change.

import type { CommandResult } from '../../../lib/repository';
import { activeTarget, fail, given, replaceById, restoreAt, text, type Answer, type Item } from './commandKit';
import { newIdentifier } from '../../../lib/identifiers';
import type { MatterSession } from './session';

type Slice = 'chronology' | 'citations' | 'deadlines';

interface OptimisticStep {
  operation: string;
  /** Names the step in the refresh failure's message ("saving chronology"). */
  step: string;
  slice: Slice;
  change: (list: Item[]) => Item[];
  undo: (list: Item[]) => Item[];
  send: () => Promise<CommandResult>;
}

function byDate(a: Item, b: Item): number {
  const left = text(a.date);
  const right = text(b.date);
  const leftTime = Date.parse(left);
  const rightTime = Date.parse(right);
  if (Number.isFinite(leftTime) && Number.isFinite(rightTime) && leftTime !== rightTime) return leftTime - rightTime;
  return left < right ? -1 : left > right ? 1 : 0;
}

export function citationKey(citation: Item): string {
  return `${text(citation.section)}::${text(citation.act)}`;
}

export function createTimelineCommands(session: MatterSession) {
  const setter = (slice: Slice) =>
    slice === 'chronology'
      ? session.state.setChronology
      : slice === 'citations'
        ? session.state.setCitations
        : session.state.setDeadlines;

  async function optimistic(build: (target: NonNullable<ReturnType<typeof activeTarget>>) => OptimisticStep | Answer) {
    const target = activeTarget(session);
    if (!target) return { ok: false as const, error: 'Select a matter first' };
    const step = build(target);
    if ('ok' in step) return step;
    const set = setter(step.slice);
    set(step.change, target.key);
    if (!session.persisting) return { ok: true as const };
    const context = { matterId: target.matter.id };
    try {
      const result = await step.send();
      session.raiseMatterRevision(target.matter.id, result.revision);
      await session.refreshHealth().catch((error) =>
        session.reporter.report(
          {
            code: 'MATTER_INTELLIGENCE_REFRESH_FAILED',
            operation: 'timeline.refreshIntelligence',
            userMessage: `Unable to refresh matter intelligence after ${step.step}`,
            context,
          },
          error,
        ),
      );
      return { ok: true as const };
    } catch (error) {
      const conflict = session.services.isRevisionConflict(error);
      if (conflict) {
        if (session.activeMatter()?.id === target.matter.id) {
          await session.loadTimeline().catch((reloadError) =>
            session.reporter.report(
              {
                code: 'TIMELINE_CONFLICT_RELOAD_FAILED',
                operation: 'timeline.reloadAfterConflict',
                userMessage: 'Timeline data could not be refreshed after a conflicting change.',
                context,
              },
              reloadError,
            ),
          );
        }
      } else {
        set(step.undo, target.key);
      }
      const answer = fail(error);
      session.reporter.report(
        {
          code: conflict ? 'TIMELINE_REVISION_CONFLICT' : 'TIMELINE_COMMAND_FAILED',
          operation: step.operation,
          userMessage: answer.error,
          context,
        },
        error,
      );
      return answer;
    }
  }

  const { timeline } = session.services;

  const findChronology = (id: string): { error: string } | { index: number; entry: Item } => {
    if (!id) return { error: 'Chronology ID is required' };
    const index = session.state.chronology.findIndex((entry) => entry.id === id);
    return index < 0 ? { error: 'Chronology entry not found' } : { index, entry: session.state.chronology[index] };
  };

  const findDeadline = (position: number) => {
    const entry = Number.isInteger(position) ? session.state.deadlines[position] : undefined;
    return entry && text(entry.id) ? { entry } : null;
  };

  // The list shows the mark at once; who and when are replaced by what the host stored.
  const setVerification = (id: string, checkedBy: string | null): Promise<Answer> =>
    optimistic(({ scope, key }) => {
      if (!id) return { ok: false, error: 'Citation ID is required' };
      const old = session.state.citations.find((citation) => citation.id === id);
      if (!old) return { ok: false, error: 'Citation not found' };
      if (checkedBy !== null && !checkedBy) return { ok: false, error: 'Enter the name of the person who checked it' };
      const marked: Item =
        checkedBy === null
          ? {
              ...old,
              status: text(old.equivalent) ? 'mapping-suggested' : 'unverified',
              verifiedBy: null,
              verifiedAt: null,
            }
          : { ...old, status: 'verified', verifiedBy: checkedBy, verifiedAt: null };
      return {
        operation: checkedBy === null ? 'timeline.markCitationUnverified' : 'timeline.markCitationVerified',
        step: 'saving the citation check',
        slice: 'citations',
        change: (list) => replaceById(list, id, marked),
        undo: (list) => replaceById(list, id, old),
        send: async () => {
          const result = await timeline.setCitationVerification(scope, id, {
            verified: checkedBy !== null,
            verifiedBy: checkedBy ?? undefined,
          });
          const stored = result.data;
          if (stored && typeof stored === 'object') {
            session.state.setCitations(
              (list) =>
                replaceById(list, id, {
                  ...marked,
                  status: stored.status,
                  verifiedBy: stored.verifiedBy,
                  verifiedAt: stored.verifiedAt,
                }),
              key,
            );
          }
          return result;
        },
      };
    });

  const chronologyFields = (entry: Item) => ({
    id: text(entry.id),
    documentId: (given(entry.documentId) as string | undefined) ?? null,
    date: text(entry.date),
    event: text(entry.event),
    sourceReference: text(entry.sourceReference),
  });

  return {
    addChronologyEntry: (input: Item): Promise<Answer> =>
      optimistic(({ scope }) => {
        const reference = text(given(input.sourceReference, input.source));
        const entry: Item = {
          ...input,
          id: text(input.id) || newIdentifier('chrono'),
          source: reference,
          sourceReference: reference,
        };
        return {
          operation: 'timeline.addChronology',
          step: 'saving chronology',
          slice: 'chronology',
          change: (list) => [...list, entry].sort(byDate),
          undo: (list) => list.filter((item) => item !== entry && item.id !== entry.id),
          send: () => timeline.saveChronology(scope, chronologyFields(entry)),
        };
      }),

    updateChronologyEntry: (id: string, changes: Item): Promise<Answer> =>
      optimistic(({ scope }) => {
        const found = findChronology(id);
        if ('error' in found) return { ok: false, error: found.error };
        const old = found.entry;
        const reference = given(changes.sourceReference, changes.source);
        const entry: Item = {
          ...old,
          ...changes,
          id,
          source: reference ?? old.source,
          sourceReference: reference ?? old.sourceReference,
        };
        return {
          operation: 'timeline.updateChronology',
          step: 'updating chronology',
          slice: 'chronology',
          change: (list) => replaceById(list, id, entry),
          undo: (list) => replaceById(list, id, old),
          send: () => timeline.saveChronology(scope, chronologyFields(entry), true),
        };
      }),

    removeChronologyEntry: (id: string): Promise<Answer> =>
      optimistic(({ scope }) => {
        const found = findChronology(id);
        if ('error' in found) return { ok: false, error: found.error };
        return {
          operation: 'timeline.removeChronology',
          step: 'removing chronology',
          slice: 'chronology',
          change: (list) => list.filter((item) => item.id !== id),
          undo: (list) => restoreAt(list, found.entry, found.index),
          send: () => timeline.removeChronology(scope, id),
        };
      }),

    clearChronology: (): Promise<Answer> =>
      optimistic(({ scope }) => {
        const old = session.state.chronology;
        return {
          operation: 'timeline.clearChronology',
          step: 'clearing chronology',
          slice: 'chronology',
          change: () => [],
          undo: (list) => (list.length === 0 ? old : list),
          send: () => timeline.clearChronology(scope),
        };
      }),

    addCitation: (input: Item): Promise<Answer> =>
      optimistic(({ scope }) => {
        if (session.state.citations.some((citation) => citationKey(citation) === citationKey(input))) {
          return { ok: false, error: 'Citation already exists' };
        }
        const reference = text(given(input.sourceReference, input.source));
        const candidate = given(input.documentId, reference);
        const documentId = session.state.files.some((file) => file.id === candidate) ? (candidate as string) : null;
        const citation: Item = {
          ...input,
          id: text(input.id) || newIdentifier('cite'),
          sourceReference: reference,
          documentId,
        };
        return {
          operation: 'timeline.addCitation',
          step: 'saving citation',
          slice: 'citations',
          change: (list) => [...list, citation],
          undo: (list) => list.filter((item) => item !== citation && item.id !== citation.id),
          send: () =>
            timeline.addCitation(scope, {
              id: text(citation.id),
              legalPropositionId: (given(input.legalPropositionId) as string | undefined) ?? null,
              documentId,
              sourceSnapshotId: (given(input.sourceSnapshotId) as string | undefined) ?? null,
              section: text(input.section),
              act: text(input.act),
              status: text(input.status) || 'unverified',
              equivalent: text(input.equivalent),
              changeNote: text(input.changeNote),
              sourceReference: reference,
            }),
        };
      }),

    removeCitation: (id: string): Promise<Answer> =>
      optimistic(({ scope }) => {
        if (!id) return { ok: false, error: 'Citation ID is required' };
        const index = session.state.citations.findIndex((citation) => citation.id === id);
        if (index < 0) return { ok: false, error: 'Citation not found' };
        const old = session.state.citations[index];
        return {
          operation: 'timeline.removeCitation',
          step: 'removing citation',
          slice: 'citations',
          change: (list) => list.filter((item) => item.id !== id),
          undo: (list) => restoreAt(list, old, index),
          send: () => timeline.removeCitation(scope, id),
        };
      }),

    /** The lawyer checked the citation against the official text; the host records when. */
    markCitationVerified: (id: string, checkedBy: string): Promise<Answer> => setVerification(id, checkedBy.trim()),

    /** Withdraws the mark: back to a suggested mapping when it holds one, else unverified. */
    markCitationUnverified: (id: string): Promise<Answer> => setVerification(id, null),

    /** The correspondence tables' equivalent replaces the one stored: a suggestion again, checked by nobody. */
    setCitationEquivalent: (id: string, equivalent: string, changeNote: string): Promise<Answer> =>
      optimistic(({ scope }) => {
        const old = session.state.citations.find((citation) => citation.id === id);
        if (!old) return { ok: false, error: 'Citation not found' };
        const changed: Item = {
          ...old,
          equivalent,
          changeNote,
          status: equivalent ? 'mapping-suggested' : 'unverified',
          verifiedBy: null,
          verifiedAt: null,
        };
        return {
          operation: 'timeline.setCitationEquivalent',
          step: 'updating the citation equivalent',
          slice: 'citations',
          change: (list) => replaceById(list, id, changed),
          undo: (list) => replaceById(list, id, old),
          send: () => timeline.setCitationEquivalent(scope, id, { equivalent, changeNote }),
        };
      }),

    addDeadline: (input: Item): Promise<Answer> =>
      optimistic(({ scope }) => {
        const deadline: Item = {
          ...input,
          id: text(input.id) || newIdentifier('dl'),
          type: text(input.type) || 'hearing',
          notified: input.notified === true,
        };
        return {
          operation: 'timeline.addDeadline',
          step: 'saving deadline',
          slice: 'deadlines',
          change: (list) => [...list, deadline],
          undo: (list) => list.filter((item) => item !== deadline && item.id !== deadline.id),
          send: () =>
            timeline.saveDeadline(scope, {
              id: text(deadline.id),
              label: text(deadline.label),
              date: text(deadline.date),
              type: text(deadline.type),
              notified: deadline.notified === true,
            }),
        };
      }),

    updateDeadline: (position: number, changes: Item): Promise<Answer> =>
      optimistic(({ scope }) => {
        const found = findDeadline(position);
        if (!found) return { ok: false, error: 'Deadline not found' };
        const old = found.entry;
        const deadline: Item = { ...old, ...changes, id: old.id };
        const at = (list: Item[], entry: Item) => list.map((item, index) => (index === position ? entry : item));
        return {
          operation: 'timeline.updateDeadline',
          step: 'updating deadline',
          slice: 'deadlines',
          change: (list) => at(list, deadline),
          undo: (list) => (list[position] === deadline ? at(list, old) : replaceById(list, old.id, old)),
          send: () =>
            timeline.saveDeadline(
              scope,
              {
                id: text(deadline.id),
                label: text(deadline.label),
                date: text(deadline.date),
                type: text(deadline.type) || 'hearing',
                notified: deadline.notified === true,
              },
              true,
            ),
        };
      }),

    removeDeadline: (position: number): Promise<Answer> =>
      optimistic(({ scope }) => {
        const found = findDeadline(position);
        if (!found) return { ok: false, error: 'Deadline not found' };
        const old = found.entry;
        return {
          operation: 'timeline.removeDeadline',
          step: 'removing deadline',
          slice: 'deadlines',
          change: (list) => list.filter((_, index) => index !== position),
          undo: (list) => restoreAt(list, old, position),
          send: () => timeline.removeDeadline(scope, text(old.id)),
        };
      }),

    refreshTimeline: async (): Promise<Answer> => {
      try {
        await session.loadTimeline();
      } catch (error) {
        session.reporter.report(
          {
            code: 'TIMELINE_LOAD_FAILED',
            operation: 'timeline.load',
            userMessage: 'Timeline data could not be loaded.',
          },
          error,
        );
        return fail(error);
      }
      try {
        await session.refreshHealth();
      } catch (error) {
        session.reporter.report(
          {
            code: 'MATTER_INTELLIGENCE_REFRESH_FAILED',
            operation: 'timeline.refreshIntelligence',
            userMessage: 'Matter intelligence could not be refreshed.',
          },
          error,
        );
      }
      return { ok: true };
    },
  };
}
