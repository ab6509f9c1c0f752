// @vitest-environment node
// Answer cleaning against one plain regex pass over the same text, at 1 MB and 2 MB, for a
// realistic pleading and for texts built to make backtracking patterns blow up. scripts/bench
// prints each function's time over the baseline's and the 2 MB time over the 1 MB time.
import { bench, describe } from 'vitest';
import {
  buildDraftHandoffMessage,
  cleanCopilotAnswer,
  cleanDraftText,
  deriveDraftTitle,
  extractCourtForum,
  looksLikeDraft,
  separateTrailingNotes,
  splitDraftAnswer,
} from './answerCleaning';
import { SAMPLE_ANSWERS } from './sampleMatter';

const MB = 1024 * 1024;

// A flat copy: a sliced or concatenated string would make the first pass pay for flattening.
function repeatTo(unit: string, size: number): string {
  return JSON.parse(JSON.stringify(unit.repeat(Math.ceil(size / unit.length)).slice(0, size))) as string;
}

// A pleading with the references drafts must lose, repeated, between a chat preamble and
// closing advice, so every function reads the whole text.
const PLEADING_UNIT = SAMPLE_ANSWERS.bailApplication.replace(
  'has no criminal antecedents.',
  'has no criminal antecedents (See Document 4, para 2), as the Matter File shows; List of Dates, S.No. 3.',
);
const PREAMBLE = 'I have reviewed the matter files. The application follows.\n\n';
const NOTES = '\n\n---\n\n**Next Steps:** file it with the registry.';

const INPUTS: Record<string, (size: number) => string> = {
  pleading: (size) => PREAMBLE + repeatTo(`${PLEADING_UNIT}\n\n`, size - PREAMBLE.length - NOTES.length) + NOTES,
  hashes: (size) => repeatTo('#', size),
  spaces: (size) => `IN THE COURT OF${repeatTo(' ', size - 16)}x`,
  numbers: (size) => repeatTo('1.\n', size),
  see: (size) => repeatTo('(See ', size),
  courts: (size) => repeatTo('IN THE ', size),
};

const FUNCTIONS: Record<string, (text: string) => unknown> = {
  cleanCopilotAnswer,
  looksLikeDraft,
  splitDraftAnswer,
  separateTrailingNotes,
  cleanDraftText,
  extractCourtForum,
  deriveDraftTitle,
  buildDraftHandoffMessage: (text) =>
    buildDraftHandoffMessage({
      title: 'Anticipatory Bail Application',
      courtForum: 'IN THE COURT OF SESSIONS',
      docType: 'bail_application',
      preamble: text,
      trailingNotes: text,
    }),
};

// A full collection before each task (when the collector is exposed) gives every measurement
// the same clean heap.
const collect = (globalThis as { gc?: () => void }).gc;
const OPTIONS = {
  time: 1500,
  warmupTime: 200,
  iterations: 5,
  warmupIterations: 2,
  setup: () => collect?.(),
};

// Both sizes of one input are measured back to back, so they see the same heap.
for (const [inputName, make] of Object.entries(INPUTS)) {
  describe(inputName, () => {
    const texts = new Map<number, string>();
    const text = (size: number) => {
      let value = texts.get(size);
      if (value === undefined) {
        value = make(size * MB);
        texts.set(size, value);
      }
      return value;
    };
    for (const [name, fn] of Object.entries({ baseline: (t: string) => t.replace(/\s+/g, ' '), ...FUNCTIONS })) {
      for (const size of [1, 2]) {
        bench(
          `${name} ${size}MB`,
          () => {
            fn(text(size));
          },
          OPTIONS,
        );
      }
    }
  });
}
