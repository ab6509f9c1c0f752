// Test doubles for the shell's unit tests: the sign-in state and the workspace state as small
// stores the tests change, put in place of their providers with vi.mock, and a render of the
// composition root with the shell over the in-memory repository.
import { act, render } from '@testing-library/react';
import { useSyncExternalStore, type ReactNode } from 'react';

import type { WorkstationEntry } from '../components/workstation/shell/workstationViews';

type Listener = () => void;

function holder<T extends object>(initial: () => T) {
  let value = initial();
  const listeners = new Set<Listener>();
  return {
    get: () => value,
    set(patch: Partial<T>) {
      value = { ...value, ...patch };
      listeners.forEach((listener) => listener());
    },
    reset() {
      value = initial();
    },
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export interface FakeUser {
  id: string;
  email?: string;
  app_metadata?: Record<string, unknown>;
  user_metadata?: Record<string, unknown>;
}

export const authDouble = holder(() => ({
  status: 'authenticated' as string,
  user: null as FakeUser | null,
  session: null as { access_token: string; user?: FakeUser } | null,
  localMode: true,
  signOut: vi.fn(async () => undefined) as () => Promise<void>,
  supabase: { auth: { getSession: async () => ({ data: { session: null } }) } } as unknown,
}));

export const workspaceDouble = holder(() => ({
  isDesktopMode: true,
  workspacePath: '/home/asha/Cases/Rao' as string | null,
  workspaceProfiles: [],
  fileTree: [],
  selectedFile: null,
  fileContent: null,
  isScanning: false,
  isLoadingFile: false,
  error: null,
  setWorkspace: vi.fn(async () => true) as (path: string | null, options?: unknown) => Promise<boolean>,
  closeWorkspace: vi.fn(),
  selectFile: vi.fn(),
  refreshWorkspace: vi.fn(),
  clearSelection: vi.fn(),
  openFileDialog: vi.fn(async () => ({ ok: true, data: null })) as (
    options?: unknown,
  ) => Promise<{ ok: boolean; data?: unknown; error?: string }>,
}));

/** vi.mock('../lib/auth/AuthProvider', ...) answers this. */
export const fakeAuthModule = {
  useAuth: () => useSyncExternalStore(authDouble.subscribe, authDouble.get),
  AuthProvider: ({ children }: { children?: ReactNode }) => children,
};

/** vi.mock('../components/workstation/matter/WorkspaceProvider', ...) answers this. */
export const fakeWorkspaceModule = {
  useWorkspace: () => useSyncExternalStore(workspaceDouble.subscribe, workspaceDouble.get),
  WorkspaceProvider: ({ children }: { children?: ReactNode }) => children,
};

/** The combined matter context (useMatter) as a store the tests set; reset it in each test. */
export const matterDouble = holder<Record<string, unknown>>(() => ({}));

/** vi.mock('../components/workstation/matter/MatterProvider', ...) answers this where a panel reads only useMatter. */
export const fakeMatterModule = {
  useMatter: () => useSyncExternalStore(matterDouble.subscribe, matterDouble.get),
};

export function resetDoubles() {
  authDouble.reset();
  workspaceDouble.reset();
  matterDouble.reset();
}

/** Renders the composition root with the shell inside, over the given view table. */
export async function renderShell(entries?: readonly WorkstationEntry[]) {
  const { default: Composition } = await import('../components/workstation/composition/MatterIntelligenceComposition');
  const { WorkstationShell, WorkstationTableProvider } =
    await import('../components/workstation/shell/WorkstationShell');
  const { WORKSTATION_VIEWS } = await import('../components/workstation/shell/workstationViews');
  const view = render(
    <WorkstationTableProvider entries={entries ?? WORKSTATION_VIEWS}>
      <Composition>
        <WorkstationShell />
      </Composition>
    </WorkstationTableProvider>,
  );
  // Let the opening and the lazy modules settle.
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return view;
}
