// A stand-in for the host's bridge object in unit tests: records each call, answers through a
// handler the test supplies, and delivers events to the page's listeners as the host would.

import { vi } from 'vitest';
import type { PelmiranHostBridge } from '../lib/desktop/transport';

export type HostHandler = (command: string, args: Record<string, unknown>) => unknown;

export function installHost(handler: HostHandler = () => null) {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => handler(command, args));
  const listen = vi.fn(async (event: string, callback: (payload: unknown) => void) => {
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(callback);
    return () => {
      listeners.get(event)?.delete(callback);
    };
  });
  window.__PELMIRAN__ = { invoke, listen } as unknown as PelmiranHostBridge;
  return {
    invoke,
    listen,
    /** Sends `payload` to every current listener of `event`. */
    emit(event: string, payload: unknown) {
      for (const callback of [...(listeners.get(event) ?? [])]) callback(payload);
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}

export function removeHost() {
  delete window.__PELMIRAN__;
}
