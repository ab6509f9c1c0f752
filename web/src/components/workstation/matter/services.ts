// The workstation services the matter store works through, and the interim
// set the workstation entry builds until the composition root takes over.

import { initializeDb } from '../../../lib/desktopBridge';
import { createBrowserAudit, type ReportAudit } from '../../../lib/reporting';
import {
  ArtefactRepositoryClient,
  ClientsBillingClient,
  DocumentCustodyClient,
  DomainRevisionStore,
  MatterBriefClient,
  MatterRepositoryClient,
  ResearchWorkflowClient,
  SettingsGraphClient,
  TimelineClient,
  artefactServicePort,
  isRevisionConflict,
  type ArtefactServicePort,
} from '../../../lib/repository';
import { createClientsController, type ClientsController, type ClientsControllerCallbacks } from './clientsController';

export interface WorkstationServices {
  matters: MatterRepositoryClient;
  documents: DocumentCustodyClient;
  researchWorkflow: ResearchWorkflowClient;
  brief: MatterBriefClient;
  clientsBilling: ClientsBillingClient;
  /** Builds the clients controller over the store's callbacks. */
  clientsController: (callbacks: ClientsControllerCallbacks) => ClientsController;
  settingsGraph: SettingsGraphClient;
  timeline: TimelineClient;
  artefacts: ArtefactServicePort;
  revisionStore: DomainRevisionStore;
  /** Opens the encrypted workspace database. */
  initialize: () => Promise<void>;
  isRevisionConflict: (error: unknown) => boolean;
  accountId: string | null;
  audit: ReportAudit;
  dispose: () => void;
}

export const DATABASE_NOT_OPENED = 'The encrypted workspace database could not be opened.';

export interface ServicesOptions {
  workspacePath: string | null;
  accountId?: string | null;
}

/** One set of clients for a workspace path and signed-in user. */
export function createWorkstationServices({ workspacePath, accountId = null }: ServicesOptions): WorkstationServices {
  const path = workspacePath || null;
  const matters = new MatterRepositoryClient(path);
  const clientsBilling = new ClientsBillingClient(path);
  const revisionStore = new DomainRevisionStore();
  return {
    matters,
    documents: new DocumentCustodyClient(path),
    researchWorkflow: new ResearchWorkflowClient(path),
    brief: new MatterBriefClient(path),
    clientsBilling,
    clientsController: (callbacks) =>
      createClientsController({ ...callbacks, clientsBilling, matters, isRevisionConflict }),
    settingsGraph: new SettingsGraphClient(path),
    timeline: new TimelineClient(path),
    artefacts: artefactServicePort(new ArtefactRepositoryClient(path), revisionStore),
    revisionStore,
    async initialize() {
      const answer = await initializeDb(path ?? '');
      if (!answer.ok) throw new Error(answer.error || DATABASE_NOT_OPENED);
    },
    isRevisionConflict,
    accountId,
    audit: createBrowserAudit(window),
    dispose: () => revisionStore.dispose(),
  };
}
