// What the overview reads beside the matter's projection: the extraction state of each file's
// current version and the open document reviews, with the decision on one.
import { unableTo } from '../../../../lib/plainWords';
import { useCallback, useEffect, useRef, useState } from 'react';

import { useMatterCommands, useNotifications } from '../../matter/MatterProvider';
import { list, text } from './overviewModel';

type Item = Record<string, unknown>;

// How often the states are read again while an extraction is still pending or running.
export const LIVE_STATUS_MS = 1000;

const isUnfinished = (version: Item) => version.extractionState === 'pending' || version.extractionState === 'running';

/**
 * The extraction state of each file's current version, read once per matter or file change and
 * again every second while one of them is still being extracted, so the rows, the counts and
 * the chronology spinner follow the jobs as they finish.
 */
export function useFileVersions(matterId: string | null, files: Item[]) {
  const { documents } = useMatterCommands();
  const [states, setStates] = useState<Record<string, Item>>({});
  const [round, setRound] = useState(0);
  const key = `${matterId}|${files.map((file) => `${text(file.id)}:${text(file.currentVersionId)}`).join(',')}`;
  const filesRef = useRef(files);
  filesRef.current = files;
  const readKey = useRef<string | null>(null);
  const unfinished = Object.values(states).some(isUnfinished);
  useEffect(() => {
    if (!unfinished) return;
    const timer = setTimeout(() => setRound((count) => count + 1), LIVE_STATUS_MS);
    return () => clearTimeout(timer);
  }, [unfinished, round]);
  useEffect(() => {
    let live = true;
    // A new matter or file list starts empty; a later round keeps what is shown until it answers.
    if (readKey.current !== key) setStates({});
    readKey.current = key;
    for (const file of filesRef.current) {
      const id = text(file.id);
      if (!id) continue;
      documents
        .listVersions(id)
        .then((versions) => {
          const all = list(versions);
          const current = all.find((version) => version.id === file.currentVersionId) ?? all[all.length - 1];
          if (live && current) setStates((held) => ({ ...held, [id]: current }));
        })
        // Without the version list a file shows no status rather than a guessed one.
        .catch(() => undefined);
    }
    return () => {
      live = false;
    };
  }, [key, documents, round]);
  return states;
}

export function useReviewQueue(matterId: string | null) {
  const { documents } = useMatterCommands();
  const { showToast } = useNotifications();
  const [reviews, setReviews] = useState<Item[]>([]);
  const read = useCallback(async () => {
    try {
      const answer = list(await documents.listDocumentReviews());
      setReviews(answer.filter((review) => review.status === 'open'));
    } catch (error) {
      setReviews([]);
      showToast(
        `Document reviews could not be loaded: ${error instanceof Error ? error.message : String(error)}`,
        'error',
      );
    }
  }, [documents, showToast]);
  useEffect(() => {
    if (matterId) void read();
    else setReviews([]);
  }, [matterId, read]);
  const decide = async (versionId: string, decision: 'resolved' | 'dismissed') => {
    try {
      await documents.resolveDocumentReview(versionId, decision);
    } catch (error) {
      showToast(unableTo('update the document review', error), 'error');
    }
    await read();
  };
  return { reviews, decide };
}

export type PartiesState =
  { status: 'loading' } | { status: 'ready'; parties: Item[] } | { status: 'failed'; error: string };

/** The matter's parties, read when the matter (or its revision) changes. */
export function useMatterParties(matterId: string | null, revision: unknown): PartiesState {
  const commands = useMatterCommands();
  const [state, setState] = useState<PartiesState>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    if (!matterId) {
      setState({ status: 'ready', parties: [] });
      return;
    }
    commands.listMatterParties().then(
      (parties) => live && setState({ status: 'ready', parties: list(parties) }),
      (error: unknown) =>
        live && setState({ status: 'failed', error: error instanceof Error ? error.message : String(error) }),
    );
    return () => {
      live = false;
    };
  }, [matterId, revision, commands]);
  return state;
}
