// The front end's one in-memory model of the open workspace: its matters,
// clients and settings, and the slices of the one active matter. An external
// store (state, getState, setState, subscribe) that components read through a
// selector hook; every slice belongs to the scope key it was loaded for.

import { holdsInternalCode, plainFailureText } from '../../../lib/plainWords';
import type { MatterProposal } from '../../../lib/workspaceClustering';

/** A matter as the store holds it; normalizeMatter (records.ts) gives every answer this form. */
export interface MatterRecord {
  id: string;
  workspaceId?: string;
  revision: number;
  name: string;
  clientId: string | null;
  clientName: string;
  client?: string;
  court: string;
  caseNumber: string;
  category: string;
  type?: string;
  status: string;
  outcome: string;
  opposingCounsel: string;
  judgeNotes: string;
  firNumber?: string;
  policeStation?: string;
  cnrNumber?: string;
  /** When the matter was archived; null while it is not. */
  archivedAt?: string | null;
  createdAt: string;
  updatedAt: string;
  [member: string]: unknown;
}

export type ToastType = 'info' | 'success' | 'error' | 'warning';

export interface Toast {
  message: string;
  type: ToastType;
}

export interface UserProfile {
  id: string | null;
  email: string;
  user: unknown;
}

export interface AppSettings {
  defaultJurisdiction: string;
  lawyerName: string;
  barEnrollment: string;
  theme: string;
  [key: string]: string;
}

export interface MatterHealth {
  score: number;
  audit: unknown[];
}

type Item = Record<string, unknown> & { id?: string };

export interface MatterData {
  matters: MatterRecord[];
  workspaceId: string | null;
  workspaceRevision: number;
  activeMatterId: string | null;
  toast: Toast | null;
  isLoaded: boolean;
  isWorkspaceSyncing: boolean;
  matterBrief: Record<string, unknown> | null;
  matterHealth: MatterHealth | null;
  wizardOpen: boolean;
  wizardName: string;
  wizardMeta: Record<string, unknown>;
  wizardFiles: Item[];
  /** The wizard's files another matter holds: relative path to that matter's name. */
  wizardHeld: Record<string, string>;
  /** The matters the folder suggests, waiting for the lawyer; null when nothing is waiting. */
  review: MatterReview | null;
  userProfile: UserProfile | null;
  appSettings: AppSettings;
  clients: Item[];
  chronology: Item[];
  citations: Item[];
  deadlines: Item[];
  billingEntries: Item[];
  invoices: Item[];
  draftVersions: Item[];
  files: Item[];
  researchNotes: Item[];
  workflowTasks: Item[];
  activeTaskId: string | null;
  matterPersistenceScope: string | null;
}

export interface MatterReview {
  proposals: MatterProposal[];
  /** Opened by Sync (the workspace already has matters), not by the first opening. */
  fromSync: boolean;
}

export type Update<T> = T | ((previous: T) => T);

export type SliceName =
  | 'chronology'
  | 'citations'
  | 'deadlines'
  | 'billingEntries'
  | 'invoices'
  | 'draftVersions'
  | 'files'
  | 'researchNotes'
  | 'workflowTasks';

export const MATTER_SLICES: readonly SliceName[] = [
  'chronology',
  'citations',
  'deadlines',
  'billingEntries',
  'invoices',
  'draftVersions',
  'files',
  'researchNotes',
  'workflowTasks',
];

type SliceSetter = (value: Update<Item[]>, scopeKey?: string | null) => void;

export interface MatterActions {
  setMatters(value: Update<MatterRecord[]>): void;
  setMatterBrief(value: Update<Record<string, unknown> | null>): void;
  setUserProfile(value: Update<UserProfile | null>): void;
  setAppSettings(value: Update<AppSettings>): void;
  setMatterRevision(matterId: string, revision: number): void;
  setWorkspaceRevision(revision: number): void;
  setWorkspaceIdentity(workspaceId: string | null, revision: number): void;
  setActiveMatterId(matterId: string | null): void;
  setToast(toast: Toast | null): void;
  setIsLoaded(loaded: boolean): void;
  setWorkspaceSyncing(syncing: boolean): void;
  setMatterHealth(health: MatterHealth | null): void;
  setWizardOpen(open: boolean): void;
  setWizardName(name: string): void;
  setWizardMeta(meta: Record<string, unknown>): void;
  setWizardFiles(files: Item[]): void;
  setWizardHeld(held: Record<string, string>): void;
  setReview(review: MatterReview | null): void;
  setClients(clients: Item[]): void;
  activateMatterPersistenceScope(scopeKey: string): void;
  setChronology: SliceSetter;
  setCitations: SliceSetter;
  setDeadlines: SliceSetter;
  setBillingEntries: SliceSetter;
  setInvoices: SliceSetter;
  setDraftVersions: SliceSetter;
  setFiles: SliceSetter;
  setResearchNotes: SliceSetter;
  setWorkflowTasks: SliceSetter;
  setActiveTaskId(taskId: string | null, scopeKey?: string | null): void;
  showToast(message: string, type?: ToastType): void;
}

export type MatterState = MatterData & MatterActions;

export interface MatterStore {
  getState(): MatterState;
  setState(
    partial: Partial<MatterState> | ((state: MatterState) => Partial<MatterState> | MatterState),
    replace?: boolean,
  ): void;
  subscribe(listener: (state: MatterState, previous: MatterState) => void): () => void;
}

export const DEFAULT_APP_SETTINGS: AppSettings = Object.freeze({
  defaultJurisdiction: 'Supreme Court of India',
  lawyerName: '',
  barEnrollment: '',
  theme: 'light',
}) as AppSettings;

export function initialMatterData(): MatterData {
  return {
    matters: [],
    workspaceId: null,
    workspaceRevision: 0,
    activeMatterId: null,
    toast: null,
    isLoaded: false,
    isWorkspaceSyncing: false,
    matterBrief: null,
    matterHealth: null,
    wizardOpen: false,
    wizardName: '',
    wizardMeta: {},
    wizardFiles: [],
    wizardHeld: {},
    review: null,
    userProfile: null,
    appSettings: { ...DEFAULT_APP_SETTINGS },
    clients: [],
    chronology: [],
    citations: [],
    deadlines: [],
    billingEntries: [],
    invoices: [],
    draftVersions: [],
    files: [],
    researchNotes: [],
    workflowTasks: [],
    activeTaskId: null,
    matterPersistenceScope: null,
  };
}

function resolve<T>(value: Update<T>, previous: T): T {
  return typeof value === 'function' ? (value as (previous: T) => T)(previous) : value;
}

function wholeRevision(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function createMatterStore(): MatterStore {
  let state: MatterState;
  const listeners = new Set<(state: MatterState, previous: MatterState) => void>();

  const setState: MatterStore['setState'] = (partial, replace = false) => {
    const next = typeof partial === 'function' ? partial(state) : partial;
    if (next === state) return;
    const previous = state;
    state = replace ? (next as MatterState) : { ...state, ...next };
    if (state === previous) return;
    for (const listener of listeners) listener(state, previous);
  };

  const field =
    <K extends keyof MatterData>(key: K) =>
    (value: Update<MatterData[K]>) =>
      setState((s) => ({ [key]: resolve(value, s[key]) }) as Partial<MatterState>);

  const slice =
    (key: SliceName): SliceSetter =>
    (value, scopeKey) =>
      setState((s) => {
        // An answer for a matter that is no longer the slices' owner is dropped.
        if (scopeKey !== undefined && scopeKey !== null && scopeKey !== s.matterPersistenceScope) return s;
        return { [key]: resolve(value, s[key]) } as Partial<MatterState>;
      });

  const actions: MatterActions = {
    setMatters: field('matters'),
    setMatterBrief: field('matterBrief'),
    setUserProfile: field('userProfile'),
    setAppSettings: field('appSettings'),
    setMatterRevision(matterId, revision) {
      setState((s) => {
        const index = s.matters.findIndex((matter) => matter.id === matterId);
        if (index < 0) return s;
        const held = wholeRevision(s.matters[index].revision);
        const raised = Math.max(held, wholeRevision(revision));
        if (raised === held) return s;
        const matters = s.matters.slice();
        matters[index] = { ...matters[index], revision: raised };
        return { matters };
      });
    },
    setWorkspaceRevision(revision) {
      setState((s) => {
        const raised = Math.max(s.workspaceRevision, wholeRevision(revision));
        return raised === s.workspaceRevision ? s : { workspaceRevision: raised };
      });
    },
    setWorkspaceIdentity(workspaceId, revision) {
      setState({ workspaceId, workspaceRevision: wholeRevision(revision) });
    },
    setActiveMatterId: (matterId) => setState({ activeMatterId: matterId }),
    setToast: (toast) => setState({ toast }),
    setIsLoaded: (isLoaded) => setState({ isLoaded }),
    setWorkspaceSyncing: (isWorkspaceSyncing) => setState({ isWorkspaceSyncing }),
    setMatterHealth: (matterHealth) => setState({ matterHealth }),
    setWizardOpen: (wizardOpen) => setState({ wizardOpen }),
    setWizardName: (wizardName) => setState({ wizardName }),
    setWizardMeta: (wizardMeta) => setState({ wizardMeta }),
    setWizardFiles: (wizardFiles) => setState({ wizardFiles }),
    setWizardHeld: (wizardHeld) => setState({ wizardHeld }),
    setReview: (review) => setState({ review }),
    setClients: (clients) => setState({ clients }),
    activateMatterPersistenceScope(scopeKey) {
      setState((s) => {
        if (s.matterPersistenceScope === scopeKey) return s;
        const emptied: Partial<MatterData> = { matterPersistenceScope: scopeKey, activeTaskId: null };
        for (const name of MATTER_SLICES) emptied[name] = [];
        return emptied;
      });
    },
    setChronology: slice('chronology'),
    setCitations: slice('citations'),
    setDeadlines: slice('deadlines'),
    setBillingEntries: slice('billingEntries'),
    setInvoices: slice('invoices'),
    setDraftVersions: slice('draftVersions'),
    setFiles: slice('files'),
    setResearchNotes: slice('researchNotes'),
    setWorkflowTasks: slice('workflowTasks'),
    setActiveTaskId(taskId, scopeKey) {
      setState((s) => {
        if (scopeKey !== undefined && scopeKey !== null && scopeKey !== s.matterPersistenceScope) return s;
        return { activeTaskId: taskId };
      });
    },
    // A toast never shows a code or reason: whatever a caller passes is read in plain words.
    showToast: (message, type = 'info') =>
      setState({
        toast: { message: type === 'error' || holdsInternalCode(message) ? plainFailureText(message) : message, type },
      }),
  };

  state = { ...initialMatterData(), ...actions };

  return {
    getState: () => state,
    setState,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
