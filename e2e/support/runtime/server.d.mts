import type { Fixtures, Message } from './fixtures.mjs';
import type { Keyring, Trust } from './keys.mjs';
import type { IncomingMessage, ServerResponse } from 'node:http';

export const ROUTES: readonly string[];

export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
  receivedAt: number;
}

export interface Fault {
  status?: number;
  delayHeadMs?: number;
  stallBody?: boolean;
  cutBody?: boolean;
  padTo?: number;
  chunked?: boolean;
  extraKey?: string;
  missingKey?: string;
  redirect?: string;
  untrustedSigner?: boolean;
  wrongDigest?: boolean;
  body?: unknown;
  noContent?: boolean;
  lostAnswer?: number;
  times?: number;
  futureIssuedAt?: number;
  reorderDimensions?: boolean;
  itemCountOffByOne?: boolean;
  reorderComponentReceipts?: boolean;
  untrustedComponent?: boolean;
  expiredDescriptor?: boolean;
  placeholder?: boolean;
  statementMismatch?: boolean;
  forbiddenText?: string;
  tamperedTerminalSignature?: boolean;
  otherMatter?: boolean;
  authorAsApprover?: boolean;
  otherApproval?: boolean;
}

export interface StandinRun {
  runId: string;
  desktopRequestId: string;
  state: string;
  revision: number;
  upload: { bytes: Buffer; inputHash: string; inputReference: string } | null;
  acknowledged?: Message;
}

export interface RuntimeStandin {
  keyring: Keyring;
  fixtures: Fixtures;
  trust(): Trust;
  /** `received`: the request body when the mounting server has read it already. */
  handle(req: IncomingMessage, res: ServerResponse, received?: Buffer): void;
  reset(): void;
  setSwitch(route: string, fault: Fault | null): void;
  clearSwitches(): void;
  script(key: string | null, script: Message): void;
  setApprovals(items: Message[]): void;
  /** A saved draft's HTML: drafting runs on it place their redline at the end of its editable text. */
  knowDraftBase(html: string): void;
  readonly approvalRequests: Message[];
  /** The authority's receipt for a request (the last received by default), members changed before signing. */
  approvalReceipt(members?: Message, request?: Message): Message;
  readonly log: LoggedRequest[];
  readonly runs: Map<string, StandinRun>;
  readonly acknowledgements: Array<{ runId: string; acknowledgement: Message }>;
}

export interface ServedRuntimeStandin extends RuntimeStandin {
  port: number;
  url: string;
  close(): Promise<void>;
}

export function createRuntimeStandin(options?: { keyring?: Keyring; now?: () => number }): RuntimeStandin;
export function startRuntimeStandin(options?: {
  keyring?: Keyring;
  now?: () => number;
  port?: number;
}): Promise<ServedRuntimeStandin>;
export function redactEnvelope(envelope: Message, redactions: Message[]): Message;
