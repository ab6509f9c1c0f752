// The workstation services of one workspace path and signed-in user: the repository clients
// and their helpers, the database opening, the conflict test and the audit recorder.
import { initializeDb } from '../../../lib/desktopBridge';
import { hasHostBridge } from '../../../lib/desktop/transport';
import { hostAuditStore, moveLegacyRecentsAndAudit, pageStorage } from '../../../lib/pageMemory';
import { createBrowserAudit } from '../../../lib/reporting';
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
} from '../../../lib/repository';
import { createClientsController } from '../matter/clientsController';
import { MAX_RECENTS, recentSearchStore } from '../search/globalSearch';
import { DATABASE_NOT_OPENED, type ServicesOptions, type WorkstationServices } from '../matter/services';

/** One set of clients for a workspace path and signed-in user. */
export function createWorkstationServices({ workspacePath, accountId = null }: ServicesOptions): WorkstationServices {
  const path = workspacePath || null;
  const matters = new MatterRepositoryClient(path);
  const clientsBilling = new ClientsBillingClient(path);
  const revisionStore = new DomainRevisionStore();
  // The audit trail goes into the workspace's database inside the host; elsewhere it stays in memory.
  const auditStore = path && hasHostBridge() ? hostAuditStore(path) : undefined;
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
      // What an older page left in its own storage moves into this workspace, once.
      if (path && auditStore)
        await moveLegacyRecentsAndAudit(pageStorage(), recentSearchStore(path), auditStore, MAX_RECENTS);
    },
    isRevisionConflict,
    accountId,
    audit: createBrowserAudit(window, auditStore),
    dispose: () => revisionStore.dispose(),
  };
}
