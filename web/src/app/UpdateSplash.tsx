// The update check that opens every run of the page. It runs behind the screens it wraps, which
// show at once: only a newer signed release takes the screen, to be downloaded, installed and
// restarted into (the user may skip). No answer, no update or no network leaves the screens as
// they are.
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { isDesktop } from '../lib/desktopRuntime';
import { checkForUpdate, downloadAndInstallUpdate, relaunchApplication, type UpdateCheckResult } from '../lib/updater';
import { BrandMark } from '../components/BrandMark';

export type SplashState = 'checking' | 'downloading' | 'installing' | 'up-to-date' | 'error';

export const CHECK_TIMEOUT_MS = 3500;
export const ERROR_HOLD_MS = 2000;

export function splashStatusText(state: string, percent: number): string {
  switch (state) {
    case 'checking':
      return 'Looking for updates...';
    case 'downloading':
      return `Downloading update (${percent}%)`;
    case 'installing':
      return 'Installing update...';
    case 'up-to-date':
      return 'Workstation is up to date!';
    case 'error':
      return 'Update failed. Starting workstation...';
    default:
      return 'Loading...';
  }
}

function failureMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Shows `children` while the check runs and after it; the splash only while an update is
 * downloaded and installed, or its failure is shown. With `check` false (the run has been checked
 * already) nothing is asked.
 */
export function UpdateSplash({
  onComplete,
  check = true,
  children = null,
}: {
  onComplete: () => void;
  check?: boolean;
  children?: ReactNode;
}) {
  const [state, setState] = useState<SplashState>('checking');
  const checkRef = useRef(check);
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;
  const finished = useRef(false);
  const alive = useRef(true);

  const complete = () => {
    if (finished.current) return;
    finished.current = true;
    // The screens behind come back; nothing of this run's check follows.
    setState('up-to-date');
    completeRef.current();
  };

  useEffect(() => {
    if (!checkRef.current) return;
    alive.current = true;
    finished.current = false;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const wait = (ms: number) => new Promise<void>((resolve) => timers.push(setTimeout(resolve, ms)));
    const live = () => alive.current && !finished.current;
    const completeAfter = (ms: number) => {
      timers.push(setTimeout(() => live() && complete(), ms));
    };

    async function cycle() {
      if (!isDesktop()) {
        complete();
        return;
      }
      const timedOut = wait(CHECK_TIMEOUT_MS).then<UpdateCheckResult>(() => ({
        available: false,
        error: 'Update check timed out.',
      }));
      const result = await Promise.race([checkForUpdate(), timedOut]);
      if (!live()) return;
      if (result.available) {
        setState('downloading');
        setPercent(0);
        let total = 0;
        let received = 0;
        try {
          await downloadAndInstallUpdate((event) => {
            if (!live()) return;
            if (event.event === 'Started') {
              total = event.data?.contentLength ?? 0;
              received = 0;
              setPercent(0);
            } else if (event.event === 'Progress') {
              received += event.data.chunkLength;
              // Without a total the screen keeps its last figure.
              if (total > 0) setPercent(Math.min(99, Math.floor((received / total) * 100)));
            } else if (event.event === 'Finished') {
              setPercent(100);
              setState('installing');
            }
          });
        } catch (failure) {
          console.error('[Updater] Download and stage failed:', failureMessage(failure));
          console.error('[Updater] Install failed:', failureMessage(failure));
          if (!live()) return;
          setError(failureMessage(failure) || 'Failed to install update.');
          setState('error');
          completeAfter(ERROR_HOLD_MS);
          return;
        }
        if (!live()) return;
        setPercent(100);
        setState('installing');
        try {
          await relaunchApplication();
        } catch (failure) {
          // The screen stays at "installing"; the skip button still leads on.
          console.error('[Updater] Relaunch failed:', failureMessage(failure));
        }
        return;
      }
      if (result.error) console.warn('[Updater] Check failed (no release or offline):', result.error);
      complete();
    }

    cycle().catch((failure: unknown) => {
      console.warn('[Updater] Check cycle failed:', failureMessage(failure));
      if (!live()) return;
      setError(failureMessage(failure));
      setState('error');
      completeAfter(ERROR_HOLD_MS);
    });
    return () => {
      alive.current = false;
      timers.forEach(clearTimeout);
    };
  }, []);

  if (state === 'checking' || state === 'up-to-date') return <>{children}</>;

  const progressClass = state === 'error' ? 'ws-splash__bar ws-splash__bar--error' : 'ws-splash__bar';
  const fill = state === 'downloading' ? percent : 100;

  return (
    <main className="ws-splash" aria-busy={state !== 'error'}>
      <BrandMark size="lg" />
      <h1 className="ws-splash__title">Pelmiran</h1>
      <p className="ws-splash__status" role="status" aria-live="polite">
        {splashStatusText(state, percent)}
      </p>
      <div
        className={progressClass}
        role="progressbar"
        aria-label="Update progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={fill}
      >
        <div className="ws-splash__fill" style={{ width: `${fill}%` }} />
      </div>
      {state === 'error' && error ? <p className="ws-splash__error">{error}</p> : null}
      <button type="button" className="qx-button qx-button--ghost qx-button--sm" onClick={complete}>
        Skip Check &amp; Launch
      </button>
    </main>
  );
}
