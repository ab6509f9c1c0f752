// The hand-off of a drafted answer to the drafting pad, one way for every route (the agent's
// draft events, its end of answer, the model fallbacks and the local engine): the answer cut into
// preamble, cleaned pleading and closing notes; the candidate the pad opens; and the chat
// message that goes with it.

import {
  buildDraftHandoffMessage,
  cleanDraftText,
  deriveDraftTitle,
  extractCourtForum,
  splitDraftAnswer,
} from './answerCleaning';
import type { DraftCandidate, DraftOption } from './conversation';

export interface DraftHandoffInputs {
  content: string;
  /** The option the user chose: its title and type come first. */
  option?: DraftOption | null;
  /** Titles the service gave the draft, tried after the option's. */
  titles?: readonly string[];
  documentType?: string;
  defaultDocumentType: string;
  artifactId: string;
  qualityStatus: string;
  qualityFindings?: unknown[];
}

export interface DraftHandoff {
  candidate: DraftCandidate;
  message: string;
}

/** The hand-off, or null when the answer holds no draft text at all. */
export function composeDraftHandoff(inputs: DraftHandoffInputs): DraftHandoff | null {
  const split = splitDraftAnswer(inputs.content);
  let draft = split.draftContent;
  let preamble = split.preamble;
  if (draft === '') {
    // No pleading could be told apart: the whole answer is the draft, rather than an empty one.
    draft = cleanDraftText(inputs.content);
    preamble = '';
  }
  if (draft === '') return null;
  const title =
    inputs.option?.title || (inputs.titles ?? []).find((candidate) => candidate !== '') || deriveDraftTitle(draft);
  const documentType = inputs.option?.documentType || inputs.documentType || inputs.defaultDocumentType;
  const candidate: DraftCandidate = {
    artifactId: inputs.artifactId,
    title,
    documentType,
    content: draft,
    qualityStatus: inputs.qualityStatus,
    qualityFindings: inputs.qualityFindings ?? [],
  };
  const message = buildDraftHandoffMessage({
    title,
    courtForum: extractCourtForum(draft),
    docType: documentType,
    preamble,
    trailingNotes: split.trailingNotes,
  });
  return { candidate, message };
}
