// Documents: the four document queries, and the document commands of the
// custody store with their checks. Every desktop client has custody, so the
// custody-less record operations are refused there.

import { RepositoryClientBase, type Fields, type MatterScope } from './base';
import { isBlank, isWholeNumberIn, isWholeRevision, pick, refuse, trimmed } from './checks';
import { COMMAND_KINDS } from './envelope';
import { documentCommand, type CommandResult, type QueryResult } from './transport';
import type { NativeCommand } from '../desktopBridge';

export const CUSTODY_REQUIRED_MESSAGE = 'Secure document custody requires the desktop application';

export interface DocumentRecord {
  id: string;
  name?: string;
  currentVersionId?: string | null;
  [member: string]: unknown;
}

export interface ImportedDocument {
  documentId: string;
  documentVersionId: string;
  sourceHash: string;
  custodyPath: string;
  revision: number;
  duplicate: boolean;
  jobId: string | null;
  [member: string]: unknown;
}

export interface DocumentSearchHit {
  documentId: string;
  documentVersionId: string;
  page?: number;
  paragraph?: number;
  sourceHash: string;
  snippet: string;
  [member: string]: unknown;
}

export interface DocumentSearchOptions {
  limit?: number;
  exact?: boolean;
  [option: string]: unknown;
}

export interface DocumentClientOptions {
  /** A client without custody exists only outside the desktop application. */
  custody?: boolean;
}

const REVIEW_STATUSES = new Set(['resolved', 'dismissed']);
// Members of the search input that options may not replace.
const SEARCH_OWN_MEMBERS = new Set(['workspacePath', 'matterId', 'query']);

function requireId(value: unknown, label: string) {
  if (isBlank(value)) refuse(`${label} is required`);
}

function requireRevision(value: unknown) {
  if (!isWholeRevision(value)) refuse('Matter revision is invalid');
}

export class DocumentCustodyClient extends RepositoryClientBase {
  readonly supportsSecureCustody: boolean;

  constructor(workspacePath: string | null | undefined, options: DocumentClientOptions = {}) {
    super(workspacePath);
    this.supportsSecureCustody = options.custody ?? true;
  }

  async list(matterId: string): Promise<QueryResult<DocumentRecord>> {
    return this.query<DocumentRecord>('documentList', { matterId });
  }

  async listSources(matterId: string): Promise<QueryResult> {
    return this.query('sourceList', { matterId });
  }

  async getSource(sourceId: string): Promise<QueryResult> {
    return this.query('sourceGet', { sourceId });
  }

  async listSnapshots(sourceId: string): Promise<QueryResult> {
    return this.query('sourceSnapshotList', { sourceId });
  }

  private requireCustody() {
    if (!this.supportsSecureCustody) refuse(CUSTODY_REQUIRED_MESSAGE);
  }

  private input<T>(command: NativeCommand, input: Fields): Promise<T> {
    return documentCommand<T>(command, { input: { workspacePath: this.workspacePath, ...input } });
  }

  private workspace<T>(command: NativeCommand): Promise<T> {
    return documentCommand<T>(command, { workspacePath: this.workspacePath });
  }

  async import(matterId: string, sourcePath: string, expectedRevision: number): Promise<ImportedDocument> {
    this.requireCustody();
    if (isBlank(matterId) || isBlank(sourcePath)) {
      refuse('Document import requires a matter and source path');
    }
    requireRevision(expectedRevision);
    return this.input('import_document', { matterId, sourcePath, expectedRevision });
  }

  async recoverOperations(): Promise<unknown> {
    this.requireCustody();
    return this.workspace('recover_document_operations');
  }

  async getJob(jobId: string): Promise<unknown> {
    this.requireCustody();
    requireId(jobId, 'Job');
    return this.input('get_document_job', { jobId });
  }

  async cancelJob(jobId: string): Promise<unknown> {
    this.requireCustody();
    requireId(jobId, 'Job');
    return this.input('cancel_document_job', { jobId });
  }

  async search(matterId: string, query: string, options: DocumentSearchOptions = {}): Promise<DocumentSearchHit[]> {
    this.requireCustody();
    if (isBlank(matterId) || isBlank(query)) refuse('Document search requires a matter and query');
    if (options.limit !== undefined && !isWholeNumberIn(options.limit, 1, 250)) {
      refuse('Document search limit is invalid');
    }
    const sent: Fields = {};
    for (const [name, value] of Object.entries(options)) {
      if (value !== undefined && !SEARCH_OWN_MEMBERS.has(name)) sent[name] = value;
    }
    return this.input('search_document_spans', { matterId, query: trimmed(query), ...sent });
  }

  /** Repository layer only: the Matter Intelligence services check their own input. */
  async listMatterIntelligenceSpans(
    matterId: string,
    documentVersionIds: string[],
    pages?: number[] | null,
  ): Promise<{ spans: unknown[]; omissions: unknown[] }> {
    // No page filter is no `pages` member: the host reads a present one as a list and refuses null.
    return this.input('list_matter_intelligence_spans', { matterId, documentVersionIds, ...(pages ? { pages } : {}) });
  }

  async listVersions(documentId: string): Promise<unknown[]> {
    this.requireCustody();
    requireId(documentId, 'Document');
    return this.input('list_document_versions', { documentId });
  }

  async getPreview(documentVersionId: string): Promise<{ text?: string; [member: string]: unknown }> {
    this.requireCustody();
    requireId(documentVersionId, 'Document version');
    return this.input('get_document_preview', { documentVersionId });
  }

  async listReviews(matterId: string): Promise<unknown[]> {
    this.requireCustody();
    requireId(matterId, 'Matter');
    return this.input('list_document_reviews', { matterId });
  }

  /** Answers the matter's new revision as a bare number. */
  async resolveReview(
    matterId: string,
    documentVersionId: string,
    status: string,
    expectedRevision: number,
  ): Promise<number> {
    this.requireCustody();
    requireId(matterId, 'Matter');
    requireId(documentVersionId, 'Document version');
    requireRevision(expectedRevision);
    if (!REVIEW_STATUSES.has(status)) refuse('Document review status is invalid');
    return this.input('resolve_document_review', {
      matterId,
      documentVersionId,
      status,
      expectedRevision,
    });
  }

  async exportVersion(documentVersionId: string, destinationPath: string): Promise<unknown> {
    this.requireCustody();
    requireId(documentVersionId, 'Document version');
    requireId(destinationPath, 'Export destination');
    return this.input('export_document_version', { documentVersionId, destinationPath });
  }

  /** Answers the matter's new revision as a bare number. */
  async tombstoneVersion(documentVersionId: string, expectedRevision: number): Promise<number> {
    this.requireCustody();
    requireId(documentVersionId, 'Document version');
    requireRevision(expectedRevision);
    return this.input('tombstone_document_version', { documentVersionId, expectedRevision });
  }

  async validateConsistency(): Promise<{ healthy: boolean; problems: string[] }> {
    this.requireCustody();
    return this.workspace('validate_document_consistency');
  }

  async getOcrCapabilities(): Promise<unknown> {
    this.requireCustody();
    return documentCommand('get_ocr_capabilities');
  }

  async setBackupSchedule(enabled: boolean, intervalHours: number): Promise<unknown> {
    this.requireCustody();
    if (!isWholeNumberIn(intervalHours, 1, 8760)) {
      refuse('Backup interval must be between 1 and 8760 hours');
    }
    return this.input('set_backup_schedule', { enabled, intervalHours });
  }

  async getBackupSchedule(): Promise<unknown> {
    this.requireCustody();
    return this.workspace('get_backup_schedule');
  }

  async runDueBackup(): Promise<unknown> {
    this.requireCustody();
    return this.workspace('run_due_backup');
  }

  /** A document record without custody; a client with custody must import instead. */
  async attach(scope: MatterScope, document: Fields): Promise<CommandResult> {
    if (this.supportsSecureCustody) refuse('Secure document custody requires importDocument');
    return this.inMatter('documentAttach', scope, {
      ...pick(document, COMMAND_KINDS.documentAttach.members),
      matterId: scope.matterId,
    });
  }

  async remove(matterId: string, matterRevision: number, documentId: string): Promise<CommandResult> {
    if (this.supportsSecureCustody) refuse('Secure document custody requires tombstoneVersion');
    return this.inMatter('documentRemove', { matterId, matterRevision }, { id: documentId, matterId });
  }
}
