// Matters: the list and one matter, creation (also from a legacy file),
// update and delete, and the two steps around a legacy import.

import { RepositoryClientBase, type Fields } from './base';
import { pick, refuse, trimmed } from './checks';
import { COMMAND_KINDS } from './envelope';
import { documentCommand, type CommandResult, type QueryResult } from './transport';

export interface RepositoryMatter {
  id: string;
  workspaceId?: string;
  revision?: number;
  name?: string;
  clientId?: string | null;
  clientName?: string | null;
  court?: string | null;
  caseNumber?: string | null;
  category?: string | null;
  status?: string | null;
  outcome?: string | null;
  opposingCounsel?: string | null;
  judgeNotes?: string | null;
  firNumber?: string | null;
  policeStation?: string | null;
  cnrNumber?: string | null;
  /** When the matter was archived; null while it is not. */
  archivedAt?: string | null;
  createdAt?: string;
  updatedAt?: string;
  [member: string]: unknown;
}

export interface CreatedMatter {
  matter: RepositoryMatter;
  receipt: CommandResult;
}

export interface LegacyImportFile {
  jsonData: unknown;
  sourceHash: string;
}

const SOURCE_HASH = /^[0-9a-fA-F]{64}$/;

function withTrimmedName(fields: Fields): Fields {
  if (!('name' in fields)) return fields;
  const name = trimmed(fields.name);
  if (name === '') refuse('Matter name is required');
  return { ...fields, name };
}

export class MatterRepositoryClient extends RepositoryClientBase {
  /** The result's `data.id` is the workspace identifier. */
  async workspaceIdentity(): Promise<QueryResult> {
    return this.query('workspaceIdentity');
  }

  async list(): Promise<QueryResult<RepositoryMatter>> {
    return this.query<RepositoryMatter>('matterList');
  }

  async get(matterId: string): Promise<QueryResult> {
    return this.query('matterGet', { matterId });
  }

  async create(workspaceId: string | null, workspaceRevision: number, matter: Fields): Promise<CreatedMatter> {
    const fields = withTrimmedName({ name: '', ...pick(matter, COMMAND_KINDS.matterCreate.members) });
    const receipt = await this.inWorkspace('matterCreate', { workspaceId, workspaceRevision }, fields);
    return { matter: await this.readBack(String(fields.id)), receipt };
  }

  async importLegacy(
    workspaceId: string | null,
    workspaceRevision: number,
    legacyMatter: Fields,
    commandId?: string,
  ): Promise<CreatedMatter> {
    const fields = withTrimmedName({
      name: '',
      ...pick(legacyMatter, COMMAND_KINDS.legacyMatterImport.members),
    });
    const receipt = await this.inWorkspace('legacyMatterImport', { workspaceId, workspaceRevision }, fields, commandId);
    return { matter: await this.readBack(String(fields.id)), receipt };
  }

  async update(matter: RepositoryMatter, changes: Fields): Promise<RepositoryMatter> {
    const fields = withTrimmedName({
      ...pick(changes, COMMAND_KINDS.matterUpdate.members),
      id: matter.id,
    });
    await this.inMatter('matterUpdate', { matterId: matter.id, matterRevision: matter.revision ?? 0 }, fields);
    return this.readBack(matter.id);
  }

  async delete(matter: RepositoryMatter): Promise<CommandResult> {
    return this.inMatter(
      'matterDelete',
      { matterId: matter.id, matterRevision: matter.revision ?? 0 },
      { id: matter.id },
    );
  }

  /** Nothing when the workspace holds no legacy file. */
  async prepareLegacyImport(): Promise<LegacyImportFile | null> {
    const answer = await documentCommand<LegacyImportFile | null>('prepare_legacy_matter_import', {
      workspacePath: this.workspacePath,
    });
    return answer ?? null;
  }

  async finalizeLegacyImport(sourceHash: string): Promise<void> {
    if (typeof sourceHash !== 'string' || !SOURCE_HASH.test(sourceHash)) {
      refuse('Legacy matter source hash is invalid');
    }
    await documentCommand('finalize_legacy_matter_import', {
      workspacePath: this.workspacePath,
      sourceHash,
    });
  }

  private async readBack(matterId: string): Promise<RepositoryMatter> {
    const answer = await this.get(matterId);
    return answer.data as RepositoryMatter;
  }
}
