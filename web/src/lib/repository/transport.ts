// The page's only road to matter data: the repository query and command of the
// native side, and the document commands, all through the bridge's timed
// invoke and all failing with one error type.

import { invokeNamedCommand, type NativeCommand } from '../desktopBridge';
import { isNativeFailureRecord } from '../desktop/nativeFailure';
import { openingCauseText } from './openingCause';
import { storageFailureText } from './storageFailure';
import type { CommandEnvelope } from './envelope';
import {
  COMMAND_ANSWER,
  FAILURE_ANSWER,
  checkAnswerShape,
  commandAnswer,
  documentAnswer,
  queryAnswer,
  type AnswerCheck,
} from './answerShape';

export const REPOSITORY_UNAVAILABLE_MESSAGE = 'Native repository is unavailable';
/** The failure of an answer, or a refusal, whose shape is not the one the page reads. */
export const UNEXPECTED_ANSWER_MESSAGE = 'The application answered in an unexpected form.';

/**
 * The one failure form of repository and document work. Repository errors pass
 * through as the native side sent them (`current_revision`, `message`,
 * `entity`); a document command's conflict carries `currentRevision`.
 */
export type RepositoryFailureValue =
  | { code: 'REVISION_CONFLICT'; currentRevision: number }
  | { code: 'REVISION_CONFLICT'; current_revision: number }
  | { code: 'VALIDATION_ERROR'; message: string }
  | { code: 'NOT_FOUND'; entity: string }
  | { code: 'PERSISTENCE_ERROR'; message: string; details?: { cause?: string } }
  | { code: 'STORAGE_FULL' | 'READ_ONLY'; message: string }
  | { code: string; message?: string; entity?: string; [member: string]: unknown };

export class RepositoryFailure extends Error {
  readonly failure: RepositoryFailureValue;

  constructor(failure: RepositoryFailureValue) {
    super(failureMessage(failure));
    this.name = 'RepositoryFailure';
    this.failure = failure;
  }
}

function failureMessage(failure: RepositoryFailureValue): string {
  // A workspace that could not be opened: the cause says what to do, where the fixed message
  // says only that something failed.
  const plain = openingCauseText(failure) ?? storageFailureText(failure);
  if (plain !== null) return plain;
  const { message, entity } = failure as { message?: unknown; entity?: unknown };
  if (message !== undefined && message !== null) return String(message);
  if (entity !== undefined && entity !== null) return String(entity);
  return String(failure.code);
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(error);
}

/** Maps any failure to the repository failure value; the first rule that matches wins. */
export function toRepositoryFailure(error: unknown): RepositoryFailureValue {
  if (error instanceof RepositoryFailure) return error.failure;
  if (isNativeFailureRecord(error)) {
    const current = error.details.currentRevision;
    if (error.code === 'REVISION_CONFLICT' && typeof current === 'number') {
      return { code: 'REVISION_CONFLICT', currentRevision: current };
    }
    const message = error.details.message;
    return { code: 'PERSISTENCE_ERROR', message: typeof message === 'string' ? message : error.code };
  }
  if (error !== null && typeof error === 'object' && 'code' in error) {
    return error as RepositoryFailureValue;
  }
  return { code: 'PERSISTENCE_ERROR', message: errorText(error) };
}

export function asRepositoryFailure(error: unknown): RepositoryFailure {
  return error instanceof RepositoryFailure ? error : new RepositoryFailure(toRepositoryFailure(error));
}

/** True for any error whose failure is a revision conflict, from either road. */
export function isRevisionConflict(error: unknown): boolean {
  if (error === null || typeof error !== 'object') return false;
  const failure = (error as { failure?: { code?: unknown } }).failure;
  return failure !== null && typeof failure === 'object' && failure.code === 'REVISION_CONFLICT';
}

/** The revision a conflict reports, whichever road it came by. */
export function conflictRevision(error: unknown): number | null {
  if (!isRevisionConflict(error)) return null;
  const failure = (error as RepositoryFailure).failure as Record<string, unknown>;
  const revision = failure.currentRevision ?? failure.current_revision;
  return typeof revision === 'number' ? revision : null;
}

export interface CommandEvent {
  eventId: string;
  eventVersion: number;
  eventType: string;
  entityType: string;
  entityId: string;
}

export interface CommandResult<T = unknown> {
  commandId: string;
  revision: number;
  event: CommandEvent;
  data: T;
}

/** Every query answer carries its scope's revision; the rest depends on the kind. */
export interface QueryResult<T = unknown> {
  revision: number;
  items?: T[];
  data?: unknown;
  nodes?: unknown[];
  edges?: unknown[];
  versions?: unknown[];
  reviews?: unknown[];
}

export type RepositoryQueryValue = { type: string; [parameter: string]: unknown };

function unavailable(): RepositoryFailure {
  return new RepositoryFailure({ code: 'PERSISTENCE_ERROR', message: REPOSITORY_UNAVAILABLE_MESSAGE });
}

let checkShape: AnswerCheck = checkAnswerShape;

/** Replaces the answer check (tests of a check that cannot run); answers the one it replaced. */
export function setAnswerCheckForTesting(check: AnswerCheck): AnswerCheck {
  const previous = checkShape;
  checkShape = check;
  return previous;
}

function unexpectedAnswer(command: string, what: string): RepositoryFailure {
  // The command and the answer's name only: the answer itself can hold privileged matter text.
  console.error(`[Pelmiran] ${command} answered ${what} in an unexpected form`);
  return new RepositoryFailure({ code: 'PERSISTENCE_ERROR', message: UNEXPECTED_ANSWER_MESSAGE });
}

/**
 * Calls a native command and hands on its answer only once it has the named shape. A refusal
 * that is a repository error object must have that error's shape too; host records, errors and
 * texts are mapped as before. Every failure leaves as `RepositoryFailure`.
 */
async function checkedInvoke<T>(
  command: NativeCommand,
  args: Record<string, unknown>,
  shape: string,
  fallback?: string,
): Promise<T> {
  let answer: unknown;
  try {
    answer = await invokeNamedCommand(command, args);
  } catch (error) {
    if (isRepositoryErrorObject(error) && !checkShape(FAILURE_ANSWER, error)) {
      throw unexpectedAnswer(command, 'its failure');
    }
    throw asRepositoryFailure(error);
  }
  if (!checkShape(shape, answer, fallback)) throw unexpectedAnswer(command, shape);
  return answer as T;
}

// A rejection that `toRepositoryFailure` would pass on as the native side's own error object.
function isRepositoryErrorObject(error: unknown): boolean {
  return (
    error !== null &&
    typeof error === 'object' &&
    !(error instanceof Error) &&
    !isNativeFailureRecord(error) &&
    'code' in error
  );
}

export async function repositoryQuery<T = unknown>(
  workspacePath: string | null | undefined,
  query: RepositoryQueryValue,
): Promise<QueryResult<T>> {
  if (!workspacePath) throw unavailable();
  return checkedInvoke<QueryResult<T>>(
    'execute_repository_query',
    { workspacePath, envelope: { version: 1, query } },
    queryAnswer(query.type),
  );
}

export async function repositoryCommand<T = unknown>(
  workspacePath: string | null | undefined,
  envelope: CommandEnvelope,
): Promise<CommandResult<T>> {
  if (!workspacePath) throw unavailable();
  return checkedInvoke<CommandResult<T>>(
    'execute_repository_command',
    { workspacePath, envelope },
    commandAnswer(String(envelope.payload.type)),
    COMMAND_ANSWER,
  );
}

/** The document commands: the same timed invoke, the same failure type, a shape per command. */
export async function documentCommand<T = unknown>(
  command: NativeCommand,
  args: Record<string, unknown> = {},
): Promise<T> {
  return checkedInvoke<T>(command, args, documentAnswer(command));
}
