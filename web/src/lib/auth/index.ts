export { AuthProvider, useAuth, LOCAL_MODE_KEY, RESTORE_TIMEOUT_MS } from './AuthProvider';
export type { AuthState, AuthStatus } from './AuthProvider';
export { AUTH_STORAGE_KEY, createHostStorageAdapter, getHostedAuthClient, isNativeShell } from './client';
export * from './handoff';
