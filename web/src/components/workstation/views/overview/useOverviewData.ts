// What the overview reads beside the matter's projection: the extraction state of each file's
// current version and the open document reviews, with the decision on one.
import { useCallback, useEffect, useRef, useState } from 'react';

import { useMatterCommands, useNotifications } from '../../matter/MatterProvider';
import { list, text } from './overviewModel';

type Item = Record<string, unknown>;

/** The extraction state of each file's current version, read once per matter or file change. */
export function useFileVersions(matterId: string | null, files: Item[]) {
  const { documents } = useMatterCommands();
  const [states, setStates] = useState<Record<string, Item>>({});
  const key = `${matterId}|${files.map((file) => `${text(file.id)}:${text(file.currentVersionId)}`).join(',')}`;
  const filesRef = useRef(files);
  filesRef.current = files;
  useEffect(() => {
    let live = true;
    setStates({});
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
  }, [key, documents]);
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
      showToast(error instanceof Error && error.message ? error.message : 'Failed to update document review', 'error');
    }
    await read();
  };
  return { reviews, decide };
}
