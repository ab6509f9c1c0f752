// The run-protocol members of the end-to-end test door: the page's own checker and digest as
// the web view runs them (under the production content security policy), a protocol client on
// this build's cloud origin that carries the signed-in session's access token, and the AI
// settings the page reads. Reached only through installTestDoor, in the end-to-end build.
import { getHostedAuthClient } from '../auth/client';
import { AI_SETTING_NAMES, CLOUD_SERVICE_ORIGIN, aiSetting, type AiSettingName } from '../buildSettings';
import { pageDigest } from '../runtime/protocol/canonicalJson';
import { checkRuntimeMessage, type RuntimeFamily } from '../runtime/protocol/validate';
import { RuntimeProtocolClient } from '../runtime/protocolClient';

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
}

// The session's access token when the request is made: the hosted sign-in client refreshes it,
// so a client kept across a refresh sends the new one.
async function sessionAccessToken(): Promise<string> {
  const { data, error } = await getHostedAuthClient().auth.getSession();
  const token = data.session?.access_token;
  if (error || typeof token !== 'string' || token === '') throw new Error('not signed in');
  return token;
}

export function createRuntimeTestDoor(): RuntimeTestDoor {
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
  });
}
