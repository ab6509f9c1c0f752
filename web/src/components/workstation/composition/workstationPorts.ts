// The store's ports filled with the built pieces: the folder scan and case clustering over the
// workstation services, the new-matter dialog and the folder's review sheet, the integrity score (loaded on first use) and
// the workflow templates. The composition root builds one set per services object.

import { isSupportedWorkspaceFile, processWorkspace, scanWorkspaceFiles } from '../../../lib/workspaceClustering';
import { WORKFLOW_TEMPLATES } from '../../../lib/workflowTemplates';
import { MatterReviewSheet } from '../dialogs/MatterReviewSheet';
import NewMatterDialog from '../dialogs/NewMatterDialog';
import type { IntegrityCheck, MatterPorts, ScannedFile } from '../matter/ports';
import type { WorkstationServices } from '../matter/services';

export async function scanSupportedFiles(workspacePath: string): Promise<ScannedFile[]> {
  return (await scanWorkspaceFiles(workspacePath)).filter(isSupportedWorkspaceFile);
}

export function createWorkstationPorts(services: WorkstationServices): MatterPorts {
  return Object.freeze({
    workspaceCases: {
      scanSupportedFiles,
      async cluster(input) {
        const result = await processWorkspace(
          input.files,
          services,
          input.workspaceId,
          input.workspaceRevision,
          input.workspacePath,
          input.clusters,
        );
        return { workspaceRevision: result.revision };
      },
    },
    NewMatterDialog,
    MatterReviewSheet,
    loadIntegrityCheck: () =>
      import('../../../lib/verification-engine').then((module) => module.verifyMatterIntegrity as IntegrityCheck),
    workflowTemplates: WORKFLOW_TEMPLATES,
  } satisfies MatterPorts);
}
