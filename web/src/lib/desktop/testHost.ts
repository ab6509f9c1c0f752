// A stand-in for the host's bridge object in unit tests: records each call and
// answers through a handler the test supplies.

import { vi } from 'vitest';
import type { PelmiranHostBridge } from './transport';

export type HostHandler = (command: string, args: Record<string, unknown>) => unknown;

export function installHost(handler: HostHandler = () => null) {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) =>
    handler(command, args),
  );
  const listen = vi.fn(async () => () => undefined);
  window.__PELMIRAN__ = { invoke, listen } as unknown as PelmiranHostBridge;
  return { invoke, listen };
}

export function removeHost() {
  delete window.__PELMIRAN__;
}
