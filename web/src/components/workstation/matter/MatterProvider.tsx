// Owns the matter store for one workspace and signed-in user: opens the
// workspace, loads the active matter, and publishes the store, the commands,
// the service ports, the AI feature ports and the toast through six contexts,
// with a combined one for older views. When the workspace cannot be opened
// it shows the locked screen instead, and nothing is written.

import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { exposeMatterStoreToTestDoor } from '../../../lib/e2e/testDoor';
import type { ApplicationReporter } from '../../../lib/reporting';
import type {
  ArtefactServicePort,
  DomainRevisionStore,
  SettingsGraphClient,
  TimelineClient,
} from '../../../lib/repository';
import { useWorkspace } from './WorkspaceProvider';
import { activeWorkflowId } from './matterCommands';
import { createCommandSet, type MatterCommands } from './commands';
import { LockedScreen } from './LockedScreen';
import {
  createMatterStore,
  initialMatterData,
  type MatterState,
  type MatterStore,
  type Toast,
  type ToastType,
} from './matterStore';
import { interimMatterPorts, type MatterPorts } from './ports';
import { activeMatterProjection, findActiveMatter, shallowEqual, type ActiveMatterProjection } from './records';
import { buildRuntimeContext, type CopilotDiagnostic, type RuntimeContextValue } from './runtime/runtimeContext';
import { HEALTH_DELAY_MS, MatterSession } from './session';

export type { CopilotDiagnostic };
import type { WorkstationServices } from './services';

export interface ServicePorts {
  artefacts: ArtefactServicePort;
  settingsGraph: SettingsGraphClient;
  /** The deadlines of every matter (the agenda). */
  timeline: Pick<TimelineClient, 'agenda'>;
  revisionStore: DomainRevisionStore;
  applicationReporter: ApplicationReporter;
}

/** The runtime context: the AI feature ports and their diagnostics (frozen). */
export type RuntimeUI = RuntimeContextValue;

export interface SignedInUser {
  id?: string | null;
  email?: string | null;
}

export interface MatterProviderProps {
  workstationServices: WorkstationServices;
  matterIntelligenceServices?: unknown;
  matterIntelligenceDisabledReason?: string | null;
  controlledDraftingServices?: unknown;
  controlledDraftingDisabledReason?: string | null;
  copilotService?: unknown;
  copilotDiagnostic?: CopilotDiagnostic;
  /** The signed-in user of the sign-in context, or null when signed out or offline. */
  user?: SignedInUser | null;
  /** Where later parts plug in; the interim ports by default. */
  ports?: MatterPorts;
  children?: ReactNode;
}

const DEFAULT_COPILOT_DIAGNOSTIC: CopilotDiagnostic = Object.freeze({
  disabledReason: 'not_configured',
  principalId: '',
  citationVerification: '',
});

const ProjectionsContext = createContext<MatterStore | null>(null);
const ServicesContext = createContext<ServicePorts | null>(null);
const CommandsContext = createContext<MatterCommands | null>(null);
const RuntimeContext = createContext<RuntimeUI | null>(null);
const NotificationsContext = createContext<{ showToast: (message: string, type?: ToastType) => void } | null>(null);
const EphemeralContext = createContext<{ toast: Toast | null } | null>(null);
const MatterContext = createContext<Record<string, unknown> | null>(null);
// The provider's own plumbing for the drafts hook; not one of the published contexts.
const SessionContext = createContext<MatterSession | null>(null);
const AvailabilityContext = createContext<string | null | undefined>(undefined);

function required<T>(value: T | null, hook: string): T {
  if (value === null) throw new Error(`${hook} must be used within a <MatterProvider>`);
  return value;
}

/** A selection of the store that re-renders only when the selected value changes. */
function useSelected<T>(
  store: MatterStore,
  selector: (state: MatterState) => T,
  equal: (a: T, b: T) => boolean = Object.is,
): T {
  const cache = useRef<{ state: MatterState; selector: (state: MatterState) => T; value: T } | null>(null);
  const snapshot = () => {
    const state = store.getState();
    const held = cache.current;
    if (held && held.state === state && held.selector === selector) return held.value;
    const value = selector(state);
    if (held && equal(held.value, value)) {
      cache.current = { state, selector, value: held.value };
      return held.value;
    }
    cache.current = { state, selector, value };
    return value;
  };
  return useSyncExternalStore(store.subscribe, snapshot, snapshot);
}

export function useMatterProjection<T>(selector: (state: MatterState) => T): T {
  const store = required(useContext(ProjectionsContext), 'useMatterProjection');
  return useSelected(store, selector);
}

export function useMatterCommands(): MatterCommands {
  return required(useContext(CommandsContext), 'useMatterCommands');
}

export function useServicePorts(): ServicePorts {
  return required(useContext(ServicesContext), 'useServicePorts');
}

export function useRuntimeUI(): RuntimeUI {
  return required(useContext(RuntimeContext), 'useRuntimeUI');
}

export function useEphemeralUI(): { toast: Toast | null } {
  return required(useContext(EphemeralContext), 'useEphemeralUI');
}

export function useNotifications(): { showToast: (message: string, type?: ToastType) => void } {
  return required(useContext(NotificationsContext), 'useNotifications');
}

export function useMatter(): Record<string, unknown> {
  return required(useContext(MatterContext), 'useMatter');
}

/** The active matter with its slices; the same object while nothing in it changed. */
export function useActiveMatter(): ActiveMatterProjection | null {
  const store = required(useContext(ProjectionsContext), 'useActiveMatter');
  return useSelected(store, activeMatterProjection, shallowEqual);
}

/** The active matter's draft versions, loaded on first use. */
export function useMatterDrafts() {
  const session = required(useContext(SessionContext), 'useMatterDrafts');
  const draftVersions = useSelected(session.store, (state) => state.draftVersions);
  const activeId = useSelected(session.store, (state) => findActiveMatter(state)?.id ?? null);
  const isLoaded = useSelected(session.store, (state) => state.isLoaded);
  // The matter whose drafts loader has answered, success or failure: until then an editor
  // must not take input that the first load would overwrite.
  const [answeredFor, setAnsweredFor] = useState<string | null>(null);
  const [seenActive, setSeenActive] = useState(activeId);
  if (seenActive !== activeId) {
    // Back on a matter whose drafts answered before: they load again for this visit.
    setSeenActive(activeId);
    setAnsweredFor(null);
  }
  useEffect(() => {
    if (!isLoaded || !activeId) return;
    if (session.draftsLoaded()) {
      setAnsweredFor(activeId);
      return;
    }
    let live = true;
    void session.ensureDrafts().then(() => {
      if (live) setAnsweredFor(activeId);
    });
    return () => {
      live = false;
    };
  }, [session, isLoaded, activeId]);
  return {
    draftVersions,
    draftsAnswered: activeId !== null && answeredFor === activeId,
    refreshDrafts: () => session.loadDrafts(),
  };
}

/**
 * Why the workspace has no matter data although it opened (a host without the repository
 * query command), or null.
 */
export function useMatterAvailability(): string | null {
  const reason = useContext(AvailabilityContext);
  if (reason === undefined) throw new Error('useMatterAvailability must be used within a <MatterProvider>');
  return reason;
}

/** The store itself, for the shell's test door and the views that need its whole state. */
export function useMatterStore(): MatterStore {
  return required(useContext(ProjectionsContext), 'useMatterStore');
}

function profileOf(user: SignedInUser | null | undefined) {
  if (!user) return { id: null, email: '', user: null };
  return {
    id: typeof user.id === 'string' ? user.id : null,
    email: typeof user.email === 'string' ? user.email : '',
    user,
  };
}

export function MatterProvider({
  workstationServices,
  matterIntelligenceServices = null,
  matterIntelligenceDisabledReason = 'not_configured',
  controlledDraftingServices = null,
  controlledDraftingDisabledReason = 'not_configured',
  copilotService = null,
  copilotDiagnostic = DEFAULT_COPILOT_DIAGNOSTIC,
  user = null,
  ports = interimMatterPorts,
  children,
}: MatterProviderProps) {
  const { isDesktopMode, workspacePath, selectedFile, clearSelection } = useWorkspace();
  const [store] = useState(createMatterStore);
  const session = useMemo(
    () => new MatterSession(workstationServices, ports, store),
    [workstationServices, ports, store],
  );
  session.env = { isDesktopMode, workspacePath };
  const [initError, setInitError] = useState<string | null>(null);
  const [unavailable, setUnavailable] = useState<string | null>(null);

  useEffect(() => {
    session.activate();
    session.onInitError = setInitError;
    session.onUnavailable = setUnavailable;
    return () => session.dispose();
  }, [session]);

  // New services mean another workspace or user: nothing of the old one's data may stay,
  // except the toast on screen and the signed-in profile.
  const opened = useRef<MatterSession | null>(null);
  useEffect(() => {
    if (opened.current && opened.current !== session) {
      const { toast, userProfile } = store.getState();
      store.setState({ ...initialMatterData(), userProfile });
      // The old session's timer went with it; the toast gets the rest of its time anew.
      if (toast) session.showToast(toast.message, toast.type);
    }
    opened.current = session;
  }, [session, store]);

  useEffect(() => {
    void session.open();
  }, [session, isDesktopMode, workspacePath]);

  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  const activeMatterId = findActiveMatter(state)?.id ?? null;
  // Every accepted write to the matter (a graph link, a review decision) raises its revision.
  const activeMatterRevision = findActiveMatter(state)?.revision ?? null;

  useEffect(() => {
    if (state.isLoaded) session.loadActiveMatter();
  }, [session, state.isLoaded, activeMatterId, workspacePath]);

  // The preview shows one matter's document: after a switch the previous matter's document
  // closes, unless it was opened for the matter switched to (a search hit of another matter
  // switches first and opens after).
  const previewMatter = useRef(activeMatterId);
  useEffect(() => {
    const previous = previewMatter.current;
    previewMatter.current = activeMatterId;
    if (!selectedFile) return;
    // Before the first matter is read (and until a reload answers) nothing has switched.
    const loading = previous === null && activeMatterId === null;
    const owner = typeof selectedFile.matterId === 'string' ? selectedFile.matterId : null;
    const stale =
      owner !== null ? owner !== activeMatterId && !loading : previous !== null && previous !== activeMatterId;
    if (stale) clearSelection();
  }, [activeMatterId, selectedFile, clearSelection]);

  useEffect(() => {
    store.getState().setUserProfile(profileOf(user));
  }, [store, user]);

  // The matter health follows the active matter, its revision and its document, note and task
  // counts, once a burst of changes has settled.
  useEffect(() => {
    if (!state.isLoaded || state.isWorkspaceSyncing || !session.ports.loadIntegrityCheck) return;
    const timer = setTimeout(() => void session.refreshHealthReported(), HEALTH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [
    session,
    state.isLoaded,
    state.isWorkspaceSyncing,
    activeMatterId,
    activeMatterRevision,
    state.files.length,
    state.researchNotes.length,
    state.workflowTasks.length,
  ]);

  const commands = useMemo(() => createCommandSet(session), [session]);
  useEffect(() => exposeMatterStoreToTestDoor(store, commands), [store, commands]);

  const servicePorts = useMemo<ServicePorts>(
    () =>
      Object.freeze({
        artefacts: workstationServices.artefacts,
        settingsGraph: workstationServices.settingsGraph,
        timeline: workstationServices.timeline,
        revisionStore: workstationServices.revisionStore,
        applicationReporter: session.reporter,
      }),
    [workstationServices, session],
  );

  // The AI feature ports over the composition root's services, rebuilt when an input changes;
  // every port reads the active matter anew at each call.
  const principalId = profileOf(user).id;
  const runtime = useMemo<RuntimeUI>(
    () =>
      buildRuntimeContext({
        matterIntelligenceServices,
        matterIntelligenceDisabledReason,
        controlledDraftingServices,
        controlledDraftingDisabledReason,
        copilotService,
        copilotDiagnostic,
        principalId,
        activeMatterId: () => findActiveMatter(store.getState())?.id ?? null,
      }),
    [
      matterIntelligenceServices,
      controlledDraftingServices,
      copilotService,
      matterIntelligenceDisabledReason,
      controlledDraftingDisabledReason,
      copilotDiagnostic,
      principalId,
      store,
    ],
  );

  const notifications = useMemo(() => ({ showToast: session.showToast }), [session]);
  const ephemeral = useMemo(() => ({ toast: state.toast }), [state.toast]);

  const combined = useMemo(() => {
    const projection = activeMatterProjection(state);
    const activeMatter = projection && {
      ...projection,
      activeWorkflowId: activeWorkflowId(projection.workflowTasks),
    };
    return {
      matters: state.matters,
      activeMatter,
      activeMatterId: state.activeMatterId,
      toast: state.toast,
      matterBrief: state.matterBrief,
      matterHealth: state.matterHealth,
      clients: state.clients,
      ...commands,
      documents: { ...commands.documents, files: state.files },
      listMatterResearch: commands.listMatterResearch,
      listMatterDrafts: commands.listMatterDrafts,
      userProfile: state.userProfile,
      appSettings: state.appSettings,
      showToast: session.showToast,
      matterIntelligence: runtime.matterIntelligence,
      matterIntelligenceDiagnostic: runtime.diagnostics.matterIntelligence,
      controlledDrafting: runtime.controlledDrafting,
      controlledDraftingDiagnostic: runtime.diagnostics.controlledDrafting,
      copilot: runtime.copilot,
      copilotDiagnostic: runtime.diagnostics.copilot,
      workstationServices,
      applicationReporter: session.reporter,
    };
  }, [state, commands, runtime, session, workstationServices]);

  if (initError !== null) return <LockedScreen error={initError} workspacePath={workspacePath} />;

  const NewMatterDialog = session.ports.NewMatterDialog;
  const MatterReviewSheet = session.ports.MatterReviewSheet;
  return (
    <ProjectionsContext.Provider value={store}>
      <ServicesContext.Provider value={servicePorts}>
        <CommandsContext.Provider value={commands}>
          <RuntimeContext.Provider value={runtime}>
            <NotificationsContext.Provider value={notifications}>
              <EphemeralContext.Provider value={ephemeral}>
                <SessionContext.Provider value={session}>
                  <AvailabilityContext.Provider value={unavailable}>
                    <MatterContext.Provider value={combined}>
                      {children}
                      {NewMatterDialog && <NewMatterDialog />}
                      {MatterReviewSheet && <MatterReviewSheet />}
                    </MatterContext.Provider>
                  </AvailabilityContext.Provider>
                </SessionContext.Provider>
              </EphemeralContext.Provider>
            </NotificationsContext.Provider>
          </RuntimeContext.Provider>
        </CommandsContext.Provider>
      </ServicesContext.Provider>
    </ProjectionsContext.Provider>
  );
}
