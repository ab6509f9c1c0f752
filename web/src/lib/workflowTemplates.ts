// The built-in case workflows and the rules by which a template becomes a matter's checklist.
// The workflow a matter follows is never stored: it is read off its tasks' identifiers.

import type { WorkflowTask } from './repository';

export type TaskStatus = 'pending' | 'in-progress' | 'completed';

export interface WorkflowTemplateTask {
  id: string;
  phase: string;
  title: string;
  description: string;
  status: 'pending';
}

export interface WorkflowTemplate {
  id: string;
  name: string;
  description: string;
  tasks: readonly WorkflowTemplateTask[];
}

/** A task of a matter's workflow, as the repository stores it. */
export type { WorkflowTask };

type TaskRow = [id: string, phase: string, title: string, description: string];

function template(id: string, name: string, description: string, rows: TaskRow[]): WorkflowTemplate {
  return Object.freeze({
    id,
    name,
    description,
    tasks: Object.freeze(
      rows.map(([taskId, phase, title, text]) =>
        Object.freeze({ id: taskId, phase, title, description: text, status: 'pending' as const }),
      ),
    ),
  });
}

export const WORKFLOW_TEMPLATES: readonly WorkflowTemplate[] = Object.freeze([
  template(
    'criminal-bail-trial',
    'Criminal Defense (Bail & Trial)',
    'Bail application, evidence analysis, and discharge preparation',
    [
      [
        'crim-1',
        'Pre-Trial Analysis',
        'Analyze FIR for statutory loopholes',
        'Analyze the allegations, sections cited, and check for discrepancies.',
      ],
      [
        'crim-2',
        'Pre-Trial Analysis',
        'Extract incident chronology',
        'Compile a complete timeline of dates from FIR and arrest orders.',
      ],
      [
        'crim-3',
        'Bail Stage',
        'Draft Regular Bail Application (u/s 480 BNSS)',
        'Draft regular bail application citing lack of custodial necessity.',
      ],
      [
        'crim-4',
        'Bail Stage',
        'Prepare rejoinder to prosecution objections',
        'Counter prosecution assertions of flight risk or tampering.',
      ],
      [
        'crim-5',
        'Trial Preparation',
        'Draft application for Discharge',
        'Argue that charges are groundless and seek discharge.',
      ],
      [
        'crim-6',
        'Trial Preparation',
        'Prepare cross-examination strategy',
        'Detail questions for key prosecution witnesses.',
      ],
    ],
  ),
  template(
    'commercial-contract',
    'Commercial Contract Dispute',
    'Legal demand notices, plaint drafting, and interim injunction applications',
    [
      [
        'comm-1',
        'Pre-Litigation',
        'Draft & issue Legal Demand Notice',
        'State details of breach, claim amount, and response deadline.',
      ],
      [
        'comm-2',
        'Pre-Litigation',
        'Review opponent notice reply',
        'Examine opposite party defenses and identify counterpoints.',
      ],
      [
        'comm-3',
        'Filing Stage',
        'Draft Plaint (Order VII Rule 1 CPC)',
        'Draft lawsuit plaint detailing cause of action and jurisdiction.',
      ],
      [
        'comm-4',
        'Filing Stage',
        'Prepare Interim Injunction Application (Order XXXIX)',
        'Seek temporary stay orders during lawsuit pendency.',
      ],
      ['comm-5', 'Defense & Trial', 'Draft Written Statement', 'Prepare paragraph-wise reply to opposition claims.'],
      ['comm-6', 'Defense & Trial', 'Draft Affidavit in Evidence', 'Examine-in-chief affidavit for lead witness.'],
    ],
  ),
]);

export const CUSTOM_WORKFLOW_ID = 'custom';

export function workflowTemplate(templateId: string | null | undefined): WorkflowTemplate | null {
  return WORKFLOW_TEMPLATES.find((entry) => entry.id === templateId) ?? null;
}

/** A template's tasks as a matter's workflow, in template order: all pending, the first active. */
export function tasksOfTemplate(found: {
  tasks: readonly { id: string; phase: string; title: string; description?: string }[];
}): WorkflowTask[] {
  return found.tasks.map((task, index) => ({
    id: task.id,
    phase: task.phase,
    title: task.title,
    description: task.description ?? '',
    status: 'pending',
    isActive: index === 0,
  }));
}

/** The tasks of the template with this identifier; null for an unknown id. */
export function templateTasks(templateId: string | null | undefined): WorkflowTask[] | null {
  const found = workflowTemplate(templateId);
  return found ? tasksOfTemplate(found) : null;
}

function taskId(task: unknown): string {
  const id = (task as { id?: unknown } | null)?.id;
  return typeof id === 'string' ? id : '';
}

/** The workflow the tasks follow: none, a template's identifier, or "custom". */
export function deriveWorkflowId(tasks: readonly unknown[] | null | undefined): string | null {
  if (!Array.isArray(tasks) || tasks.length === 0) return null;
  const ids = tasks.map(taskId);
  if (ids.some((id) => id.startsWith('crim-'))) return 'criminal-bail-trial';
  if (ids.some((id) => id.startsWith('comm-'))) return 'commercial-contract';
  return CUSTOM_WORKFLOW_ID;
}

const NEXT_STATUS: Record<string, TaskStatus> = {
  pending: 'in-progress',
  'in-progress': 'completed',
  completed: 'pending',
  // The form some older records carry; it counts as completed everywhere.
  complete: 'pending',
};

/**
 * The next status of the cycle pending → in-progress → completed → pending. A status outside
 * the cycle (absent, or unknown) counts as pending.
 */
export function nextTaskStatus(status: unknown): TaskStatus {
  return (typeof status === 'string' && NEXT_STATUS[status]) || 'in-progress';
}

/** The task marked active, else the first; null without tasks. */
export function activeTaskOf<T extends object>(tasks: readonly T[] | null | undefined): T | null {
  if (!Array.isArray(tasks) || tasks.length === 0) return null;
  return tasks.find((task) => (task as { isActive?: unknown }).isActive === true) ?? tasks[0];
}
