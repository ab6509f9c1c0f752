// What every domain client shares: the workspace path it was made for, and
// the two roads to the native side. The clients keep no other state: the
// revisions they send come from their callers.

import { buildCommandEnvelope, buildQuery, type CommandKind } from './envelope';
import { repositoryCommand, repositoryQuery, type CommandResult, type QueryResult } from './transport';

export interface MatterScope {
  matterId: string;
  matterRevision: number;
}

export interface WorkspaceScope {
  workspaceId: string | null;
  workspaceRevision: number;
}

export type Fields = Record<string, unknown>;

export abstract class RepositoryClientBase {
  readonly workspacePath: string | null;

  constructor(workspacePath: string | null | undefined) {
    this.workspacePath = workspacePath || null;
  }

  protected query<T = unknown>(type: string, parameters: Fields = {}): Promise<QueryResult<T>> {
    return repositoryQuery<T>(this.workspacePath, buildQuery(type, parameters));
  }

  protected inMatter<T = unknown>(kind: CommandKind, scope: MatterScope, fields: Fields): Promise<CommandResult<T>> {
    return repositoryCommand<T>(
      this.workspacePath,
      buildCommandEnvelope(kind, fields, { expectedRevision: scope.matterRevision }),
    );
  }

  protected inWorkspace<T = unknown>(
    kind: CommandKind,
    scope: WorkspaceScope,
    fields: Fields,
    commandId?: string,
  ): Promise<CommandResult<T>> {
    return repositoryCommand<T>(
      this.workspacePath,
      buildCommandEnvelope(kind, fields, {
        expectedRevision: scope.workspaceRevision,
        workspaceId: scope.workspaceId,
        commandId,
      }),
    );
  }
}
