// Research notes and workflow tasks of a matter, and the matter brief.

import { RepositoryClientBase, type Fields, type MatterScope } from './base';
import { anyBlank, refuse } from './checks';
import type { CommandResult, QueryResult } from './transport';

export interface WorkflowTask {
  id: string;
  phase: string;
  title: string;
  description: string;
  status: string;
  isActive?: boolean;
  [member: string]: unknown;
}

export interface ResearchNoteInput {
  id: string;
  content: string;
  citations: unknown;
  source: string;
  [member: string]: unknown;
}

export const MAX_WORKFLOW_TASKS = 500;

function checkTasks(tasks: readonly Fields[]) {
  const ids = new Set(tasks.map((task) => task?.id));
  if (tasks.length > MAX_WORKFLOW_TASKS || ids.size !== tasks.length) {
    refuse('Workflow task ids must be unique and limited to 500');
  }
  if (tasks.some((task) => anyBlank(task?.id, task?.phase, task?.title))) {
    refuse('Task id, phase, and title are required');
  }
}

export class ResearchWorkflowClient extends RepositoryClientBase {
  /** The notes and the tasks, asked for together. */
  async load(matterId: string): Promise<[QueryResult, QueryResult<WorkflowTask>]> {
    return Promise.all([
      this.query('researchNoteList', { matterId }),
      this.query<WorkflowTask>('taskList', { matterId }),
    ]);
  }

  async addResearchNote(scope: MatterScope, note: ResearchNoteInput): Promise<CommandResult> {
    if (anyBlank(note.id, note.content, note.source)) {
      refuse('Research note id, content, and source are required');
    }
    if (!Array.isArray(note.citations)) refuse('Research note citations must be an array');
    return this.inMatter('researchNoteAdd', scope, {
      matterId: scope.matterId,
      id: note.id,
      content: note.content,
      citations: note.citations,
      source: note.source,
    });
  }

  async removeResearchNote(scope: MatterScope, noteId: string): Promise<CommandResult> {
    return this.inMatter('researchNoteRemove', scope, { id: noteId, matterId: scope.matterId });
  }

  async replaceWorkflow(scope: MatterScope, tasks: WorkflowTask[]): Promise<CommandResult> {
    checkTasks(tasks);
    return this.inMatter('workflowReplace', scope, { matterId: scope.matterId, tasks });
  }

  async addTask(scope: MatterScope, task: WorkflowTask): Promise<CommandResult> {
    checkTasks([task]);
    return this.inMatter('taskAdd', scope, { matterId: scope.matterId, task });
  }

  async setTaskStatus(scope: MatterScope, taskId: string, status: string): Promise<CommandResult> {
    return this.inMatter('taskSetStatus', scope, { id: taskId, matterId: scope.matterId, status });
  }

  async setActiveTask(scope: MatterScope, taskId: string | null): Promise<CommandResult> {
    return this.inMatter('taskSetActive', scope, { matterId: scope.matterId, taskId });
  }
}

export interface MatterBriefInput {
  summary: string;
  currentStatus: string;
  activeRisks: unknown;
  openQuestions: unknown;
  researchSummary: string;
}

export class MatterBriefClient extends RepositoryClientBase {
  async get(matterId: string): Promise<QueryResult> {
    return this.query('matterBriefGet', { matterId });
  }

  async save(scope: MatterScope, brief: MatterBriefInput): Promise<CommandResult> {
    if (!Array.isArray(brief.activeRisks) || !Array.isArray(brief.openQuestions)) {
      refuse('Brief risks and questions must be arrays');
    }
    return this.inMatter('matterBriefSave', scope, {
      matterId: scope.matterId,
      summary: brief.summary,
      currentStatus: brief.currentStatus,
      activeRisks: brief.activeRisks,
      openQuestions: brief.openQuestions,
      researchSummary: brief.researchSummary,
    });
  }
}
