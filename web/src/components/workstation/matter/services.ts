// The workstation services the matter store works through. The factory,
// createWorkstationServices, lives with the composition root
// (composition/workstationServices.ts), which builds one set per workspace and user.

import type { ReportAudit } from '../../../lib/reporting';
import type {
  ArtefactServicePort,
  ClientsBillingClient,
  DocumentCustodyClient,
  DomainRevisionStore,
  MatterBriefClient,
  MatterRepositoryClient,
  ResearchWorkflowClient,
  SettingsGraphClient,
  TimelineClient,
} from '../../../lib/repository';
import type { ClientsController, ClientsControllerCallbacks } from './clientsController';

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
