// Sign-in through the system browser: the cloud page is opened with a fresh session identifier
// and polled until the browser side has signed in; a code shown there can be pasted instead.
import { useCallback, useEffect, useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { Globe, KeyRound, Lock, ShieldCheck } from 'lucide-react';

import { useAuth } from '../lib/auth/AuthProvider';
import {
  POLL_INTERVAL_MS,
  SIGN_IN_TIMEOUT_MS,
  clearPendingSignIn,
  loginUrl,
  markSignInPending,
  newSessionId,
  pollHandoff,
} from '../lib/auth/handoff';
import { getWebUrl, isDesktop, openExternalUrl } from '../lib/desktopRuntime';
import { openInSystemBrowser } from '../lib/desktopBridge';
import { BrandMark } from '../components/BrandMark';

type Phase = 'initial' | 'waiting' | 'error';

function cloudHostName(): string {
  try {
    return new URL(getWebUrl()).host;
  } catch {
    return getWebUrl();
  }
}

async function openBrowserAt(address: string) {
  if (isDesktop()) {
    const opened = await openInSystemBrowser(address);
    if (!opened.ok) throw new Error(opened.error);
    return;
  }
  const opened = window.open(address, '_blank', 'noopener,noreferrer');
  // With "noopener" browsers answer null even when the page opened; only a throw is a failure.
  void opened;
}

// The host refuses new windows, so in the desktop application the system browser opens them.
function openLegalLink(event: MouseEvent<HTMLAnchorElement>) {
  if (!isDesktop()) return;
  event.preventDefault();
  void openExternalUrl(event.currentTarget.href);
}

export function SignInScreen({ onContinueOffline }: { onContinueOffline?: () => void }) {
  const { status, applyTokens, exchangeHandoffCode } = useAuth();
  const [phase, setPhase] = useState<Phase>('initial');
  const [error, setError] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [codeError, setCodeError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const timeout = useRef<ReturnType<typeof setTimeout> | null>(null);
  const phaseRef = useRef<Phase>('initial');
  phaseRef.current = phase;

  const stopPolling = useCallback(() => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  }, []);
  const clearTimeoutTimer = useCallback(() => {
    if (timeout.current !== null) clearTimeout(timeout.current);
    timeout.current = null;
  }, []);

  useEffect(
    () => () => {
      stopPolling();
      clearTimeoutTimer();
    },
    [stopPolling, clearTimeoutTimer],
  );

  const openBrowser = useCallback(async () => {
    setError(null);
    stopPolling();
    clearTimeoutTimer();
    const sessionId = newSessionId();
    markSignInPending();
    try {
      await openBrowserAt(loginUrl(sessionId));
    } catch (failure) {
      stopPolling();
      clearPendingSignIn();
      console.error(
        'Failed to open browser for authentication:',
        failure instanceof Error ? failure.message : String(failure),
      );
      setError('Could not open your browser. Please try again.');
      setPhase('error');
      return;
    }
    setPhase('waiting');
    let settled = false;
    poll.current = setInterval(() => {
      pollHandoff(sessionId).then(
        (tokens) => {
          if (!tokens || settled) return;
          settled = true;
          stopPolling();
          clearTimeoutTimer();
          applyTokens(tokens.accessToken, tokens.refreshToken).catch((failure: unknown) => {
            settled = false;
            console.error(
              'Failed to apply tokens from the browser sign-in:',
              failure instanceof Error ? failure.message : String(failure),
            );
          });
        },
        (failure: unknown) =>
          console.debug('Auth poll check:', failure instanceof Error ? failure.message : String(failure)),
      );
    }, POLL_INTERVAL_MS);
    timeout.current = setTimeout(() => {
      stopPolling();
      timeout.current = null;
      clearPendingSignIn();
      if (phaseRef.current === 'waiting') {
        setError('The sign-in timed out. Please try again.');
        setPhase('error');
      }
    }, SIGN_IN_TIMEOUT_MS);
  }, [applyTokens, stopPolling, clearTimeoutTimer]);

  const cancel = () => {
    stopPolling();
    clearTimeoutTimer();
    clearPendingSignIn();
    setError(null);
    setCodeError(null);
    setCode('');
    setPhase('initial');
  };

  const submitCode = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || code === '') return;
    stopPolling();
    setBusy(true);
    setCodeError(null);
    try {
      await exchangeHandoffCode(code);
    } catch (failure) {
      setCodeError(failure instanceof Error && failure.message ? failure.message : 'Failed to exchange sign-in code.');
    } finally {
      setBusy(false);
    }
  };

  const loading = status === 'loading';
  const waiting = phase === 'waiting';
  const hadError = phase === 'error';

  return (
    <main className="ws-signin">
      <div className="ws-signin__stage">
        <section className="ws-signin__intro" aria-label="About Pelmiran">
          <div className="ws-signin__brand">
            <BrandMark size="md" />
            <span className="ws-signin__wordmark">Pelmiran</span>
            <span className="ws-signin__edition">Legal Workstation</span>
          </div>
          <p className="ws-signin__kicker">YOUR PRIVATE CASE DESK</p>
          <h1 className="ws-signin__heading">Move from case file to finished argument.</h1>
          <p className="ws-signin__lead">
            Research, draft, and manage matters in one focused workspace built for legal work.
          </p>
          <ul className="ws-signin__trust">
            <li>
              <ShieldCheck size={16} aria-hidden="true" /> Browser-verified sign-in
            </li>
            <li>
              <Lock size={16} aria-hidden="true" /> Encrypted workspace
            </li>
          </ul>
        </section>

        <div className="ws-signin__column">
          <section className="ws-signin__card qx-card" aria-live="polite">
            <div className="ws-signin__compact-brand">
              <BrandMark size="sm" />
              <span className="ws-signin__wordmark">Pelmiran</span>
            </div>
            {waiting ? (
              <>
                <h2 className="ws-signin__title">Complete sign-in in your browser</h2>
                <p className="ws-signin__subtitle">
                  A secure sign-in page has opened in your default browser. Sign in there and you&apos;ll be connected
                  automatically.
                </p>
                <div className="ws-signin__waiting">
                  <span className="qx-spinner" role="status" aria-label="Waiting for authentication">
                    <span className="qx-spinner__ring" />
                  </span>
                  <span>Waiting for your browser</span>
                </div>
                <form className="ws-signin__paste" onSubmit={submitCode}>
                  <div className="qx-field">
                    <label className="qx-visually-hidden" htmlFor="ws-signin-code">
                      Sign-in code
                    </label>
                    <input
                      id="ws-signin-code"
                      className="qx-input"
                      placeholder="Paste sign-in code here"
                      autoComplete="off"
                      spellCheck={false}
                      value={code}
                      onChange={(event) => setCode(event.target.value.trim())}
                    />
                    {codeError ? (
                      <p className="qx-field__message qx-field__message--error" role="alert">
                        {codeError}
                      </p>
                    ) : null}
                  </div>
                  <button type="submit" className="qx-button qx-button--secondary" disabled={busy || code === ''}>
                    <KeyRound size={16} aria-hidden="true" />
                    {busy ? 'Connecting...' : 'Connect'}
                  </button>
                </form>
                <div className="ws-signin__actions">
                  <button type="button" className="qx-button qx-button--secondary" onClick={openBrowser}>
                    Open browser again
                  </button>
                  <button type="button" className="qx-button qx-button--ghost" onClick={cancel}>
                    Cancel and go back
                  </button>
                </div>
                <p className="ws-signin__note">Your password never enters this app</p>
              </>
            ) : (
              <>
                <h2 className="ws-signin__title">{hadError ? "Let's try that again" : 'Welcome to Pelmiran'}</h2>
                <p className="ws-signin__subtitle">
                  {hadError
                    ? 'The previous sign-in attempt did not complete. Click below to try again.'
                    : 'Sign in securely through your browser to access your workspace.'}
                </p>
                {error ? (
                  <p className="ws-signin__error" role="alert">
                    {error}
                  </p>
                ) : null}
                <button
                  type="button"
                  className="qx-button qx-button--primary qx-button--lg ws-signin__primary"
                  onClick={openBrowser}
                  disabled={loading}
                >
                  <Globe size={18} aria-hidden="true" />
                  Sign in with your browser
                </button>
                <div className="ws-signin__how">
                  <h3 className="ws-signin__how-title">How it works</h3>
                  <ol>
                    <li>
                      Your browser opens a secure sign-in page on <strong>{cloudHostName()}</strong>
                    </li>
                    <li>Sign in with your email or Google account — your password stays in the browser</li>
                    <li>Pelmiran connects automatically with a secure, encrypted handoff</li>
                  </ol>
                </div>
                <p className="ws-signin__note">Credentials never enter the desktop app</p>
              </>
            )}
          </section>
          {onContinueOffline && !waiting ? (
            <button
              type="button"
              className="qx-button qx-button--ghost ws-signin__offline"
              onClick={onContinueOffline}
              disabled={loading}
            >
              Open local workspace offline
            </button>
          ) : null}
          <p className="ws-signin__legal">
            By continuing, you agree to Pelmiran&apos;s{' '}
            <a href={getWebUrl('/terms')} target="_blank" rel="noopener noreferrer" onClick={openLegalLink}>
              Terms
            </a>{' '}
            and{' '}
            <a href={getWebUrl('/privacy')} target="_blank" rel="noopener noreferrer" onClick={openLegalLink}>
              Privacy Policy
            </a>
          </p>
        </div>
      </div>
    </main>
  );
}
