// Checks every native answer of the repository and document commands against its precompiled
// shape before any caller reads it.
//
// The validators are built from schemas/answers.json at build time (web/scripts/
// compile-runtime-schemas.mjs); a schema that does not compile stops the build. They are small
// and every workspace needs them with its first query, so they come with the page rather than
// as a chunk of their own, and a check is answered at once. Each shape names the members the
// page reads, with their types, and lets any other member through. A check that cannot run
// fails like a wrong shape: no table, an answer without a validator and a validator that throws
// all answer false. Nothing is accepted unchecked.

import { answers } from './generated/answerValidators.js';

export type AnswerValidator = (value: unknown) => boolean;
export type AnswerTable = Readonly<Record<string, AnswerValidator>>;
/** `fallback` names the shape to use when `name` has none of its own (a command kind's). */
export type AnswerCheck = (name: string, value: unknown, fallback?: string) => boolean;

export function createAnswerChecker(table: AnswerTable | null | undefined): AnswerCheck {
  const has = (name: unknown): name is string =>
    typeof name === 'string' && !!table && Object.prototype.hasOwnProperty.call(table, name);
  return (name, value, fallback) => {
    if (!table) return false;
    const chosen = has(name) ? name : has(fallback) ? fallback : null;
    if (chosen === null) return false;
    const validate = table[chosen];
    if (typeof validate !== 'function') return false;
    try {
      return validate(value) === true;
    } catch {
      return false;
    }
  };
}

/** True only when `value` has the shape of the named answer. */
export const checkAnswerShape: AnswerCheck = createAnswerChecker(answers);

/** The validator names: one per query kind and document command; a command kind's, else all commands'. */
export const queryAnswer = (kind: string) => `query_${kind}`;
export const commandAnswer = (kind: string) => `command_${kind}`;
export const COMMAND_ANSWER = 'command';
export const documentAnswer = (command: string) => `document_${command}`;
export const FAILURE_ANSWER = 'failure';
