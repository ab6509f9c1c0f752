import { describe, expect, it } from 'vitest';

import { activeTaskOf, deriveWorkflowId, nextTaskStatus, templateTasks, WORKFLOW_TEMPLATES } from './workflowTemplates';

describe('workflow templates and rules', () => {
  it('makes a template the workflow: its tasks in order, all pending, the first active', () => {
    const tasks = templateTasks('commercial-contract')!;
    expect(tasks.map((task) => task.id)).toEqual(['comm-1', 'comm-2', 'comm-3', 'comm-4', 'comm-5', 'comm-6']);
    expect(tasks.every((task) => task.status === 'pending')).toBe(true);
    expect(tasks.map((task) => task.isActive)).toEqual([true, false, false, false, false, false]);
    expect(tasks[2]).toEqual({
      id: 'comm-3',
      phase: 'Filing Stage',
      title: 'Draft Plaint (Order VII Rule 1 CPC)',
      description: 'Draft lawsuit plaint detailing cause of action and jurisdiction.',
      status: 'pending',
      isActive: false,
    });
    expect(deriveWorkflowId(tasks)).toBe('commercial-contract');
    expect(templateTasks('no-such')).toBeNull();
    expect(WORKFLOW_TEMPLATES.map((template) => [template.id, template.name, template.tasks.length])).toEqual([
      ['criminal-bail-trial', 'Criminal Defense (Bail & Trial)', 6],
      ['commercial-contract', 'Commercial Contract Dispute', 6],
    ]);
  });

  it.each([
    [[], null],
    [[{ id: 'task-1' }, { id: 'comm-2' }], 'commercial-contract'],
    [[{ id: 'comm-1' }, { id: 'crim-9' }], 'criminal-bail-trial'],
    [[{ id: 'task-1' }, { id: 'x' }], 'custom'],
  ])('derives the workflow of %j as %s', (tasks, expected) => {
    expect(deriveWorkflowId(tasks)).toBe(expected);
  });

  it('cycles the status and finds the active task', () => {
    expect(['pending', 'in-progress', 'completed', undefined].map(nextTaskStatus)).toEqual([
      'in-progress',
      'completed',
      'pending',
      'in-progress',
    ]);
    const tasks = [{ id: 'a' }, { id: 'b', isActive: true }];
    expect(activeTaskOf(tasks)?.id).toBe('b');
    expect(activeTaskOf([{ id: 'a' }, { id: 'b' }])?.id).toBe('a');
    expect(activeTaskOf([])).toBeNull();
  });
});
