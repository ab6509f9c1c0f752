// The hosted sign-in client, created once per page. Inside a native shell it keeps its session
// in the host's protected store through the adapter below, never in browser storage.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';

import { AUTH_ANON_KEY, AUTH_PROJECT_URL } from '../buildSettings';
import { invokeNative } from '../desktopBridge';
import { hasHostBridge } from '../desktop/transport';

export const AUTH_STORAGE_KEY = 'veyrun-auth';

export interface AuthStorageAdapter {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

function browserStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

/** The host's protected store as the client's storage; a host failure rejects the operation. */
export function createHostStorageAdapter(): AuthStorageAdapter {
  return {
    async getItem(key) {
      const stored = await invokeNative('secure_auth_get');
      if (typeof stored === 'string') return stored;
      // A one-time move of a session that an older version kept in browser storage.
      const storage = browserStorage();
      const legacy = storage?.getItem(key) ?? null;
      if (legacy === null) return null;
      await invokeNative('secure_auth_set', { value: legacy });
      storage?.removeItem(key);
      return legacy;
    },
    async setItem(_key, value) {
      await invokeNative('secure_auth_set', { value });
    },
    async removeItem(key) {
      await invokeNative('secure_auth_remove');
      browserStorage()?.removeItem(key);
    },
  };
}

/** The host's bridge or a mobile shell's global object is present. */
export function isNativeShell(): boolean {
  if (hasHostBridge()) return true;
  return typeof window !== 'undefined' && 'Capacitor' in window;
}

export function createHostedAuthClient(): SupabaseClient {
  if (!isNativeShell()) return createClient(AUTH_PROJECT_URL, AUTH_ANON_KEY);
  return createClient(AUTH_PROJECT_URL, AUTH_ANON_KEY, {
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      storageKey: AUTH_STORAGE_KEY,
      storage: createHostStorageAdapter(),
      flowType: 'pkce',
    },
  });
}

let sharedClient: SupabaseClient | undefined;

export function getHostedAuthClient(): SupabaseClient {
  sharedClient ??= createHostedAuthClient();
  return sharedClient;
}
