// The gate in front of the workstation: the restored session (or the sign-in screen, or the
// offline local mode), then the workspace, shown at once while the update check of this run
// goes on behind them.
import { lazy, Suspense, useEffect, useState } from 'react';

import { PanelErrorBoundary } from '../components/PanelErrorBoundary';
import { WorkspaceProvider } from '../components/workstation/matter/WorkspaceProvider';
import { useAuth } from '../lib/auth/AuthProvider';
import { OpeningScreen } from './OpeningScreen';
import { SignInScreen } from './SignInScreen';
import { UpdateSplash } from './UpdateSplash';
import { applyStoredTheme } from './theme';

export const UPDATE_CHECKED_KEY = 'veyrun_update_checked';

const WorkstationEntry = lazy(() => import('../components/workstation/WorkstationEntry'));

function updateCheckedThisRun(): boolean {
  try {
    return window.sessionStorage.getItem(UPDATE_CHECKED_KEY) === 'true';
  } catch {
    return false;
  }
}

export function LoadingScreen() {
  return (
    <div className="app-loading-screen" role="status" aria-busy="true">
      OPENING WORKSPACE...
    </div>
  );
}

export function AppGate() {
  const { status, localMode, enterLocalMode } = useAuth();
  const [checked, setChecked] = useState(updateCheckedThisRun);

  useEffect(() => {
    applyStoredTheme(document.documentElement);
  }, []);

  const markChecked = () => {
    try {
      window.sessionStorage.setItem(UPDATE_CHECKED_KEY, 'true');
    } catch {
      // The state alone keeps this run past the check.
    }
    setChecked(true);
  };

  // One place in the tree for every screen, so that the end of the check remounts nothing.
  return (
    <UpdateSplash check={!checked} onComplete={markChecked}>
      <GateScreen status={status} localMode={localMode} enterLocalMode={enterLocalMode} />
    </UpdateSplash>
  );
}

function GateScreen({
  status,
  localMode,
  enterLocalMode,
}: Pick<ReturnType<typeof useAuth>, 'status' | 'localMode' | 'enterLocalMode'>) {
  // Offline local mode leads to the workstation whatever the session turns out to be: it opens
  // at once from the last state instead of waiting for the session to be read.
  if (status === 'loading' && !localMode) return <OpeningScreen />;
  if (status === 'unauthenticated' && !localMode) {
    return <SignInScreen onContinueOffline={enterLocalMode} />;
  }
  return (
    <PanelErrorBoundary
      title="Workstation Fatal Error"
      message="Pelmiran has encountered a fatal runtime crash. Reset the workstation application to recover."
    >
      <WorkspaceProvider>
        <Suspense fallback={<LoadingScreen />}>
          <WorkstationEntry />
        </Suspense>
      </WorkspaceProvider>
    </PanelErrorBoundary>
  );
}
