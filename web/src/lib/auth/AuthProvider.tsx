// The sign-in state of the page: the restored session (or the sign-in screen after 4 s of
// silence), tokens from the hand-off, the loopback server and deep links, sign-out and the
// offline local mode.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Session, SupabaseClient, User } from '@supabase/supabase-js';

import { listenNative } from '../desktopBridge';
import { hasHostBridge } from '../desktop/transport';
import { openExternalUrl } from '../desktopRuntime';
import { exposeToTestDoor } from '../e2e/testDoor';
import { getHostedAuthClient } from './client';
import {
  MAX_HANDOFF_ATTEMPTS,
  clearPendingSignIn,
  handoffCodeFromDeepLink,
  isSignInPending,
  loginUrl,
  markSignInPending,
  requestHandoffExchange,
  type HandoffTokens,
} from './handoff';

export type AuthStatus = 'loading' | 'authenticated' | 'unauthenticated';

export interface AuthState {
  status: AuthStatus;
  session: Session | null;
  user: User | null;
  localMode: boolean;
  enterLocalMode: () => void;
  exitLocalMode: () => void;
  supabase: SupabaseClient;
  signIn: (email: string, password: string) => Promise<unknown>;
  signUp: (email: string, password: string) => Promise<unknown>;
  verifySignup: (email: string, token: string) => Promise<unknown>;
  resendSignup: (email: string) => Promise<unknown>;
  signInViaBrowser: () => Promise<string>;
  exchangeHandoffCode: (code: string) => Promise<HandoffTokens>;
  applyTokens: (accessToken: string, refreshToken: string) => Promise<void>;
  signOut: () => Promise<void>;
}

export const LOCAL_MODE_KEY = 'pelmiran_local_mode';
export const RESTORE_TIMEOUT_MS = 4000;

const AuthContext = createContext<AuthState | null>(null);

function readLocalMode(): boolean {
  try {
    return window.localStorage.getItem(LOCAL_MODE_KEY) === 'true';
  } catch {
    return false;
  }
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function AuthProvider({ children, client }: { children?: ReactNode; client?: SupabaseClient }) {
  const supabase = useMemo(() => client ?? getHostedAuthClient(), [client]);
  const [status, setStatus] = useState<AuthStatus>('loading');
  const [session, setSession] = useState<Session | null>(null);
  const [localMode, setLocalMode] = useState<boolean>(readLocalMode);
  const statusRef = useRef<AuthStatus>('loading');
  const inFlight = useRef(new Set<string>());
  const attempts = useRef(0);

  const applySession = useCallback((next: Session | null) => {
    const nextStatus: AuthStatus = next ? 'authenticated' : 'unauthenticated';
    statusRef.current = nextStatus;
    setSession(next);
    setStatus(nextStatus);
  }, []);

  // Restoring the session.
  useEffect(() => {
    let changes = 0;
    let active = true;
    const { data } = supabase.auth.onAuthStateChange((event, changed) => {
      // The client's initial event is its own reading of the stored session: like the answer
      // below, it loses to a real change that came first (it can arrive after the tokens of a
      // hand-off link that launched the application were installed).
      if (event === 'INITIAL_SESSION' && changes > 0) return;
      changes += 1;
      if (active) applySession(changed);
    });
    const timer = setTimeout(() => {
      if (active && changes === 0 && statusRef.current === 'loading') applySession(null);
    }, RESTORE_TIMEOUT_MS);
    const seen = changes;
    supabase.auth.getSession().then(
      ({ data: answer, error }) => {
        if (error) console.warn('Unable to restore the saved session:', error.message);
        if (!active || changes !== seen) return;
        applySession(answer.session);
      },
      (error: unknown) => {
        console.warn('Unable to restore the saved session:', errorMessage(error));
        if (active && changes === seen) applySession(null);
      },
    );
    return () => {
      active = false;
      clearTimeout(timer);
      data.subscription.unsubscribe();
    };
  }, [supabase, applySession]);

  const clearLocalMode = useCallback(() => {
    try {
      window.localStorage.removeItem(LOCAL_MODE_KEY);
    } catch (error) {
      console.warn('Unable to clear local mode:', errorMessage(error));
    }
    setLocalMode(false);
  }, []);

  const enterLocalMode = useCallback(() => {
    try {
      window.localStorage.setItem(LOCAL_MODE_KEY, 'true');
    } catch (error) {
      console.warn('Unable to save local mode:', errorMessage(error));
    }
    clearPendingSignIn();
    setLocalMode(true);
  }, []);

  const applyTokens = useCallback(
    async (accessToken: string, refreshToken: string) => {
      clearLocalMode();
      const { data, error } = await supabase.auth.setSession({
        access_token: accessToken,
        refresh_token: refreshToken,
      });
      if (error) throw error;
      clearPendingSignIn();
      if (data.session) applySession(data.session);
    },
    [supabase, clearLocalMode, applySession],
  );

  const exchangeHandoffCode = useCallback(
    async (code: string) => {
      const answer = await requestHandoffExchange(code);
      await applyTokens(answer.accessToken, answer.refreshToken);
      return answer;
    },
    [applyTokens],
  );

  // Tokens from the loopback server and codes from deep links, only in the desktop host.
  useEffect(() => {
    if (!hasHostBridge()) return;
    let disposed = false;
    const unlisteners: Array<() => void> = [];

    const onAuthSession = (payload: unknown) => {
      const tokens = (payload ?? {}) as { access_token?: unknown; refresh_token?: unknown };
      if (typeof tokens.access_token !== 'string' || typeof tokens.refresh_token !== 'string') return;
      if (!isSignInPending()) {
        console.warn('Ignoring sign-in tokens: no browser sign-in was started from this workstation.');
        return;
      }
      applyTokens(tokens.access_token, tokens.refresh_token).catch((error: unknown) =>
        console.error('Failed to apply tokens from loopback server:', errorMessage(error)),
      );
    };

    const onDeepLinks = (payload: unknown) => {
      const addresses = Array.isArray(payload) ? payload : [payload];
      for (const address of addresses) {
        const code = handoffCodeFromDeepLink(address);
        if (code === null || inFlight.current.has(code)) continue;
        if (!isSignInPending()) {
          console.warn('Ignoring a sign-in link: no browser sign-in was started from this workstation.');
          continue;
        }
        attempts.current += 1;
        if (attempts.current > MAX_HANDOFF_ATTEMPTS) {
          console.warn('Too many handoff exchange attempts, ignoring.');
          continue;
        }
        inFlight.current.add(code);
        exchangeHandoffCode(code)
          .catch((error: unknown) => console.error('Failed to exchange workstation handoff:', errorMessage(error)))
          .finally(() => inFlight.current.delete(code));
      }
    };

    Promise.all([listenNative('auth-session', onAuthSession), listenNative('deep-link://new-url', onDeepLinks)]).then(
      (offs) => {
        if (disposed) offs.forEach((off) => off());
        else unlisteners.push(...offs);
      },
      (error: unknown) => console.error('Failed to initialize native authentication callbacks:', errorMessage(error)),
    );
    return () => {
      disposed = true;
      unlisteners.forEach((off) => off());
    };
  }, [applyTokens, exchangeHandoffCode]);

  const signOut = useCallback(async () => {
    clearLocalMode();
    try {
      const { error } = await supabase.auth.signOut();
      if (error) console.warn('Supabase signOut notice:', error.message);
    } catch (error) {
      console.error('Supabase signOut error:', errorMessage(error));
    }
    applySession(null);
  }, [supabase, clearLocalMode, applySession]);

  const signInViaBrowser = useCallback(async () => {
    const address = loginUrl();
    markSignInPending();
    await openExternalUrl(address);
    return address;
  }, []);

  const value = useMemo<AuthState>(() => {
    const throwing = async (call: Promise<{ data: unknown; error: unknown }>) => {
      const { data, error } = await call;
      if (error) throw error;
      return data;
    };
    return {
      status,
      session,
      user: session?.user ?? null,
      localMode,
      enterLocalMode,
      exitLocalMode: clearLocalMode,
      supabase,
      signIn: (email, password) => throwing(supabase.auth.signInWithPassword({ email, password })),
      signUp: (email, password) => throwing(supabase.auth.signUp({ email, password })),
      verifySignup: (email, token) => throwing(supabase.auth.verifyOtp({ email, token, type: 'signup' })),
      resendSignup: (email) => throwing(supabase.auth.resend({ email, type: 'signup' })),
      signInViaBrowser,
      exchangeHandoffCode,
      applyTokens,
      signOut,
    };
  }, [
    status,
    session,
    localMode,
    enterLocalMode,
    clearLocalMode,
    supabase,
    signInViaBrowser,
    exchangeHandoffCode,
    applyTokens,
    signOut,
  ]);

  useEffect(() => exposeToTestDoor('auth', () => ({ status, localMode })), [status, localMode]);

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthState {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider.');
  return value;
}
