// Checks every native answer of the repository and document commands against its precompiled
// shape before any caller reads it.
//
// The validators are built from schemas/answers.json at build time (web/scripts/
// compile-runtime-schemas.mjs) into a chunk of their own, loaded on the first check. Each shape
// names the members the page reads, with their types, and lets any other member through. A
// check that cannot run fails like a wrong shape: a chunk that did not load, an answer without a
// validator and a validator that throws all answer false. Nothing is accepted unchecked.

export type AnswerValidator = (value: unknown) => boolean;
export type AnswerValidatorLoader = () => Promise<{ answers: Readonly<Record<string, AnswerValidator>> }>;
/** `fallback` names the shape to use when `name` has none of its own (a command kind's). */
export type AnswerCheck = (name: string, value: unknown, fallback?: string) => Promise<boolean>;

/** A checker over one validator chunk; a failed load is remembered and fails every later check. */
export function createAnswerChecker(load: AnswerValidatorLoader): AnswerCheck {
  let table: Promise<Readonly<Record<string, AnswerValidator>> | null> | null = null;
  const loaded = () =>
    (table ??= load().then(
      (module) => module.answers,
      () => null,
    ));
  const has = (answers: object, name: unknown): name is string =>
    typeof name === 'string' && Object.prototype.hasOwnProperty.call(answers, name);
  return async (name, value, fallback) => {
    const answers = await loaded();
    if (!answers) return false;
    const chosen = has(answers, name) ? name : fallback !== undefined && has(answers, fallback) ? fallback : null;
    if (chosen === null) return false;
    const validate = answers[chosen];
    if (typeof validate !== 'function') return false;
    try {
      return validate(value) === true;
    } catch {
      return false;
    }
  };
}

/** True only when `value` has the shape of the named answer. */
// Marked pure so a bundle that never checks an answer carries neither the checker nor its chunk.
export const checkAnswerShape: AnswerCheck = /* @__PURE__ */ createAnswerChecker(
  () => import('./generated/answerValidators.js'),
);

/** The validator names: one per query kind and document command; a command kind's, else all commands'. */
export const queryAnswer = (kind: string) => `query_${kind}`;
export const commandAnswer = (kind: string) => `command_${kind}`;
export const COMMAND_ANSWER = 'command';
export const documentAnswer = (command: string) => `document_${command}`;
export const FAILURE_ANSWER = 'failure';
