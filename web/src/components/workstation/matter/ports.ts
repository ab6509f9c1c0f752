// The places where later parts of the workstation plug into the matter store:
// the folder scan and case clustering with the new-matter dialog, the matter integrity score and the workflow templates.
// Until each is built, its interim below keeps the store working without it.

import type { ComponentType } from 'react';
import { normalizePath, scanWorkspace } from '../../../lib/desktopBridge';
import { isReadableDocumentExtension } from '../../../lib/documentTypes';
import type { WorkspaceFile } from '../../../lib/workspaceClustering';
import type { ActiveMatterProjection, MatterRecord } from './records';

/** An entry of the folder scan that is not a directory, with its path below the folder. */
export type ScannedFile = WorkspaceFile;

export interface ClusterInput {
  workspacePath: string;
  files: ScannedFile[];
  workspaceId: string | null;
  workspaceRevision: number;
  matters: MatterRecord[];
  /** The groups the lawyer confirmed; without them the folder's own grouping is used. */
  clusters?: { name: string; files: ScannedFile[] }[];
}

export interface WorkspaceCasesPort {
  /** The supported legal documents of the folder. */
  scanSupportedFiles(workspacePath: string): Promise<ScannedFile[]>;
  /** Groups the files into cases, one matter each; answers the workspace revision reached. */
  cluster(input: ClusterInput): Promise<{ workspaceRevision: number }>;
}

export interface WorkflowTemplate {
  id: string;
  tasks: readonly { id: string; phase: string; title: string; description?: string }[];
}

export type IntegrityCheck = (
  matter: ActiveMatterProjection,
) => { score: number; audit: unknown[] } | Promise<{ score: number; audit: unknown[] }>;

export interface MatterPorts {
  workspaceCases: WorkspaceCasesPort;
  /** Null until the dialog is built: new matters are then created at once, without files. */
  NewMatterDialog: ComponentType | null;
  /** The review of the matters a newly opened folder suggests; null until it is built. */
  MatterReviewSheet: ComponentType | null;
  /** Loads the integrity check on first use; null until it is built (the health stays null). */
  loadIntegrityCheck: (() => Promise<IntegrityCheck>) | null;
  /** Null until the templates are built. */
  workflowTemplates: readonly WorkflowTemplate[] | null;
}

// Said when the host has no command to take over a legacy file.
export const LEGACY_IMPORT_UNAVAILABLE = 'Legacy matter import is not available in this version';
export const CLUSTERING_UNAVAILABLE = 'Case clustering is not available in this version';
export const WORKFLOW_TEMPLATES_UNAVAILABLE = 'Workflow templates are not available in this version';

function extensionOf(entry: { extension?: unknown; name?: unknown }): string {
  const given = typeof entry.extension === 'string' ? entry.extension : '';
  const name = typeof entry.name === 'string' ? entry.name : '';
  const fromName = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : '';
  return (given || fromName).replace(/^\./, '').toLowerCase();
}

function relativePathOf(path: string, name: string, workspacePath: string): string {
  const file = normalizePath(path);
  const root = normalizePath(workspacePath);
  if (root && file.toLowerCase().startsWith(`${root.toLowerCase()}/`)) return file.slice(root.length + 1);
  return name;
}

/** The folder scan's files whose extension the document foundation reads. */
export async function interimScanSupportedFiles(workspacePath: string): Promise<ScannedFile[]> {
  const page = await scanWorkspace(workspacePath);
  if (!page.ok) throw new Error(page.error ?? 'Workspace scan failed');
  const entries = (page.data?.entries ?? []) as Record<string, unknown>[];
  return entries
    .filter((entry) => entry.is_dir !== true && isReadableDocumentExtension(extensionOf(entry)))
    .map((entry) => {
      const path = typeof entry.path === 'string' ? entry.path : '';
      const name = typeof entry.name === 'string' ? entry.name : '';
      return {
        ...entry,
        path,
        name,
        extension: extensionOf(entry),
        size: typeof entry.size === 'number' ? entry.size : 0,
        is_dir: false,
        relativePath: relativePathOf(path, name, workspacePath),
      };
    });
}

/** Whether the folder holds a legacy "matter.json" at its top, found without writing anything. */
export async function hasLegacyMatterFile(workspacePath: string): Promise<boolean> {
  const page = await scanWorkspace(workspacePath);
  if (!page.ok) return false;
  const target = `${normalizePath(workspacePath)}/matter.json`;
  return ((page.data?.entries ?? []) as Record<string, unknown>[]).some(
    (entry) => entry.is_dir !== true && typeof entry.path === 'string' && normalizePath(entry.path) === target,
  );
}

export const interimMatterPorts: MatterPorts = Object.freeze({
  workspaceCases: {
    scanSupportedFiles: interimScanSupportedFiles,
    cluster: async () => {
      throw new Error(CLUSTERING_UNAVAILABLE);
    },
  },
  NewMatterDialog: null,
  MatterReviewSheet: null,
  loadIntegrityCheck: null,
  workflowTemplates: null,
});
