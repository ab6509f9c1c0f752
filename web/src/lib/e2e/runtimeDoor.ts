// The run-protocol members of the end-to-end test door: the page's own checker and digest as
// the web view runs them (under the production content security policy), a protocol client on
// this build's cloud origin that carries the signed-in session's access token, and the AI
// settings the page reads; a run coordinator over the real run outbox commands of a workspace,
// and the receipt verifier as the web view's SubtleCrypto runs it. Reached only through
// installTestDoor, in the end-to-end build.
import { getHostedAuthClient } from '../auth/client';
import { AI_SETTING_NAMES, CLOUD_SERVICE_ORIGIN, aiSetting, type AiSettingName } from '../buildSettings';
import { parseAndValidateDelivery } from '../runtime/matterIntelligence/review';
import { pageDigest } from '../runtime/protocol/canonicalJson';
import { checkRuntimeMessage, type RuntimeFamily } from '../runtime/protocol/validate';
import { RuntimeProtocolClient } from '../runtime/protocolClient';
import { ReceiptVerifier, type TrustEntry } from '../runtime/receiptVerifier';
import { RedactionGate } from '../runtime/redactionGate';
import { createRuntimeRunServices } from '../runtime/runServices';
import type { RuntimeTaskCoordinator } from '../runtime/coordinator';

export interface RuntimeClientDoorOptions {
  /** A shorter limit than the client's 15 s, so a test of a stalled answer need not wait. */
  timeoutMs?: number;
}

export interface RuntimeTestDoor {
  check(family: RuntimeFamily, name: string, value: unknown): Promise<boolean>;
  pageDigest(value: unknown): Promise<string>;
  client(options?: RuntimeClientDoorOptions): RuntimeProtocolClient;
  /** Each AI setting as the page reads it. */
  settings(): Record<AiSettingName, string>;
  /**
   * A task coordinator for the workspace (the open one when none is named) over the native run
   * outbox commands and a protocol client carrying the session's token.
   */
  coordinator(workspacePath?: string, options?: RuntimeClientDoorOptions): RuntimeTaskCoordinator;
  /** A receipt verifier over the trust entries; its `verify` answers a boolean. */
  verifier(trust: readonly TrustEntry[]): { verify(receipt: unknown): Promise<boolean> };
  /** The Matter Intelligence delivery checks, with one receipt verifier over `trust`. */
  matterIntelligenceDelivery(
    trust: TrustEntry[],
  ): (bytes: Uint8Array, task: Record<string, unknown>) => Promise<unknown>;
  /** The redaction gate's authorised bytes for an upload envelope and an egress decision. */
  redact(envelope: unknown, decision: unknown): Promise<Uint8Array>;
}

// The session's access token when the request is made: the hosted sign-in client refreshes it,
// so a client kept across a refresh sends the new one.
async function sessionAccessToken(): Promise<string> {
  const { data, error } = await getHostedAuthClient().auth.getSession();
  const token = data.session?.access_token;
  if (error || typeof token !== 'string' || token === '') throw new Error('not signed in');
  return token;
}

/** `openWorkspacePath` answers the folder the page has open, or null. */
export function createRuntimeTestDoor(openWorkspacePath: () => string | null = () => null): RuntimeTestDoor {
  return Object.freeze({
    check: (family: RuntimeFamily, name: string, value: unknown) => checkRuntimeMessage(family, name, value),
    pageDigest: (value: unknown) => pageDigest(value),
    client: (options: RuntimeClientDoorOptions = {}) =>
      new RuntimeProtocolClient(
        { baseUrl: CLOUD_SERVICE_ORIGIN, timeoutMs: options.timeoutMs },
        { credential: sessionAccessToken },
      ),
    settings: () =>
      Object.fromEntries(AI_SETTING_NAMES.map((name) => [name, aiSetting(name)])) as Record<AiSettingName, string>,
    coordinator: (workspacePath?: string, options: RuntimeClientDoorOptions = {}) => {
      const path = workspacePath ?? openWorkspacePath();
      if (!path) throw new Error('no workspace is open');
      return createRuntimeRunServices({
        workspacePath: path,
        cloudUrl: CLOUD_SERVICE_ORIGIN,
        credential: sessionAccessToken,
        timeoutMs: options.timeoutMs,
      }).coordinator;
    },
    verifier: (trust: readonly TrustEntry[]) => {
      const verifier = new ReceiptVerifier(trust);
      return Object.freeze({ verify: (receipt: unknown) => verifier.verify(receipt) });
    },
    matterIntelligenceDelivery: (trust: TrustEntry[]) => {
      const verifier = new ReceiptVerifier(trust);
      return (bytes: Uint8Array, task: Record<string, unknown>) => parseAndValidateDelivery(bytes, task, verifier);
    },
    redact: (envelope: unknown, decision: unknown) =>
      new RedactionGate().apply(
        envelope as Parameters<RedactionGate['apply']>[0],
        decision as Parameters<RedactionGate['apply']>[1],
      ),
  });
}
