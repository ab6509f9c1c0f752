// The controlled-drafting members of the end-to-end test door: the page's drafting result check
// as the web view runs it, and the artefact client of the open workspace (the client the
// drafting services persist proposals through). Reached only through installTestDoor, in the
// end-to-end build.
import { ArtefactRepositoryClient } from '../repository/artefacts';
import {
  assertDraftingResult,
  checkDraftingResult,
  type DraftingFinding,
} from '../runtime/controlledDrafting/resultCheck';
import type { Json } from '../runtime/controlledDrafting/configuration';

export interface ControlledDraftingTestDoor {
  /** Every finding of the result against its task ([] for a sound result). */
  checkResult(task: Json, result: Json): Promise<DraftingFinding[]>;
  /** Rejects with "controlled_drafting_" and the first finding, as the run service's download does. */
  assertResult(task: Json, result: Json): Promise<void>;
  /** The page's artefact client over the open workspace (throws without one). */
  artefacts(): ArtefactRepositoryClient;
}

/** `openWorkspacePath` answers the folder the page has open, or null. */
export function createControlledDraftingTestDoor(openWorkspacePath: () => string | null): ControlledDraftingTestDoor {
  return Object.freeze({
    checkResult: (task: Json, result: Json) => checkDraftingResult(task, result),
    assertResult: (task: Json, result: Json) => assertDraftingResult(task, result),
    artefacts: () => {
      const path = openWorkspacePath();
      if (!path) throw new Error('no workspace is open');
      return new ArtefactRepositoryClient(path);
    },
  });
}
