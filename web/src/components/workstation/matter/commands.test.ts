import { removeHost } from '../../../test/host';
import { FAILURE_CODE_TEXT } from '../../../lib/plainWords';
import { createCommandSet } from './commands';
import { interimMatterPorts, WORKFLOW_TEMPLATES_UNAVAILABLE, type MatterPorts } from './ports';
import { createWorkstationServices } from '../composition/workstationServices';
import { MatterSession } from './session';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';

const PATH = '/home/asha/Cases';
const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let repo: FakeRepository;

async function open(ports: MatterPorts = interimMatterPorts) {
  const session = new MatterSession(createWorkstationServices({ workspacePath: PATH }), ports);
  session.env = { isDesktopMode: true, workspacePath: PATH };
  await session.open();
  session.loadActiveMatter();
  for (let i = 0; i < 5; i += 1) await flush();
  return { session, commands: createCommandSet(session), state: () => session.state };
}

function audit(): { code: string; operation: string; context: unknown }[] {
  expect(window.localStorage.length).toBe(0);
  return repo.audit as { code: string; operation: string; context: unknown }[];
}

const sent = (kind: string) => repo.commands.filter((envelope) => (envelope.payload as { type: string }).type === kind);

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'a', name: 'State v. Rao' }, 4);
});

afterEach(() => {
  removeHost();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('optimistic with undo: the timeline', () => {
  it('adds in date order with the matter revision, and raises the revision to the answer', async () => {
    const { commands, state } = await open();
    repo.list('a', 'chronology').push({ id: 'c0', date: '2024-05-01', event: 'Bail', sourceReference: '' });
    await commands.refreshTimeline();
    expect(await commands.addChronologyEntry({ date: '2024-03-01', event: 'Arrest', source: 'FIR p.2' })).toEqual({
      ok: true,
    });
    expect(state().chronology.map((entry) => entry.event)).toEqual(['Arrest', 'Bail']);
    const [envelope] = sent('chronologyAdd');
    expect(envelope.expectedRevision).toBe(4);
    expect(envelope.payload).toMatchObject({
      id: expect.stringMatching(/^chrono-/),
      document_id: null,
      source_reference: 'FIR p.2',
    });
    expect(state().matters[0].revision).toBe(5);
  });

  it('undoes a validation failure with the reporter toast and audit code', async () => {
    const { commands, state } = await open();
    repo.on('chronologyAdd', () => {
      throw { code: 'VALIDATION_ERROR', message: 'event is invalid' };
    });
    expect(await commands.addChronologyEntry({ date: '2024-03-01', event: 'x' })).toEqual({
      ok: false,
      error: 'event is invalid',
    });
    expect(state().chronology).toEqual([]);
    expect(state().toast).toEqual({ message: 'event is invalid', type: 'error' });
    expect(audit()).toEqual([
      expect.objectContaining({
        code: 'TIMELINE_COMMAND_FAILED',
        operation: 'timeline.addChronology',
        context: { matterId: 'a' },
      }),
    ]);
  });

  it("reloads on a conflict: the slices become the repository's", async () => {
    const { commands, state } = await open();
    // Another window wrote meanwhile.
    repo.list('a', 'deadlines').push({ id: 'dl-other', label: 'Hearing', date: '2024-06-01', deadlineType: 'hearing' });
    repo.bump('a');
    const answer = await commands.addDeadline({ label: 'Reply', date: '2024-06-05' });
    expect(answer).toEqual({ ok: false, error: FAILURE_CODE_TEXT.REVISION_CONFLICT });
    expect(state().deadlines).toEqual(repo.list('a', 'deadlines'));
    expect(state().matters[0].revision).toBe(5);
    expect(audit()[0]).toMatchObject({ code: 'TIMELINE_REVISION_CONFLICT', operation: 'timeline.addDeadline' });
  });

  it("cannot write into another matter's slices when it finishes after a switch", async () => {
    repo.addMatter({ id: 'b', name: 'State v. Iyer' });
    repo.list('a', 'chronology').push({ id: 'ca', date: '2024-01-01', event: 'A', sourceReference: '' });
    repo.list('b', 'chronology').push({ id: 'cb', date: '2024-02-02', event: 'B', sourceReference: '' });
    const { commands, state, session } = await open();
    let refuse!: (error: unknown) => void;
    repo.on('chronologyRemove', () => new Promise((_, reject) => (refuse = reject)));
    const pending = commands.removeChronologyEntry('ca');
    await flush();
    state().setActiveMatterId('b');
    session.loadActiveMatter();
    for (let i = 0; i < 5; i += 1) await flush();
    // The undo of A's removal must not put A's entry into B's list.
    refuse({ code: 'VALIDATION_ERROR', message: 'id is invalid' });
    expect(await pending).toEqual({ ok: false, error: 'id is invalid' });
    expect(state().chronology.map((entry) => entry.id)).toEqual(['cb']);
  });

  it('refuses a duplicate citation and sends nothing', async () => {
    const { commands, state } = await open();
    await commands.addCitation({ section: '103', act: 'BNS' });
    expect(await commands.addCitation({ section: '103', act: 'BNS', status: 'verified' })).toEqual({
      ok: false,
      error: 'Citation already exists',
    });
    expect(sent('citationAdd')).toHaveLength(1);
    expect(sent('citationAdd')[0].payload).toMatchObject({ status: 'unverified', document_id: null, equivalent: '' });
    expect(state().citations).toHaveLength(1);
  });

  it('marks a citation verified with the stored time, refusing a blank name or an unknown citation', async () => {
    repo.list('a', 'citations').push({
      id: 'ct1',
      section: 'S. 302',
      act: 'Indian Penal Code',
      status: 'mapping-suggested',
      equivalent: 'S. 103(1) BNS',
    });
    const { commands, state } = await open();
    expect(await commands.markCitationVerified('ct1', '  ')).toEqual({
      ok: false,
      error: 'Enter the name of the person who checked it',
    });
    expect(await commands.markCitationVerified('ct9', 'Asha Menon')).toEqual({
      ok: false,
      error: 'Citation not found',
    });
    expect(sent('citationSetVerification')).toHaveLength(0);
    expect(await commands.markCitationVerified('ct1', ' Asha Menon ')).toEqual({ ok: true });
    expect(state().citations[0]).toMatchObject({
      status: 'verified',
      verifiedBy: 'Asha Menon',
      verifiedAt: '2026-12-17T09:30:00Z',
    });
    expect(state().matters[0].revision).toBe(5);
    expect(await commands.markCitationUnverified('ct1')).toEqual({ ok: true });
    expect(state().citations[0]).toMatchObject({ status: 'mapping-suggested', verifiedBy: null, verifiedAt: null });
    expect(sent('citationSetVerification').map((envelope) => envelope.payload)).toMatchObject([
      { verified: true, verified_by: 'Asha Menon' },
      { verified: false, verified_by: '' },
    ]);
  });

  it('removes the deadline at a position, and refuses one past the end', async () => {
    const { commands, state } = await open();
    for (const label of ['One', 'Two', 'Three']) await commands.addDeadline({ label, date: '2024-07-01' });
    expect(await commands.removeDeadline(3)).toEqual({ ok: false, error: 'Deadline not found' });
    expect(await commands.removeDeadline(2)).toEqual({ ok: true });
    expect(state().deadlines.map((deadline) => deadline.label)).toEqual(['One', 'Two']);
    expect(sent('deadlineAdd')[0].payload).toMatchObject({ deadline_type: 'hearing', notified: false });
  });

  it('puts a removed entry back at its place when the removal fails', async () => {
    const { commands, state } = await open();
    for (const event of ['A', 'B', 'C'])
      await commands.addChronologyEntry({ date: `2024-01-0${event.charCodeAt(0) - 64}`, event });
    const middle = state().chronology[1];
    repo.on('chronologyRemove', () => {
      throw { code: 'NOT_FOUND', entity: 'chronology' };
    });
    expect(await commands.removeChronologyEntry(String(middle.id))).toEqual({
      ok: false,
      error: FAILURE_CODE_TEXT.NOT_FOUND,
    });
    expect(state().chronology.map((entry) => entry.event)).toEqual(['A', 'B', 'C']);
    expect(await commands.removeChronologyEntry('')).toEqual({ ok: false, error: 'Chronology ID is required' });
    expect(await commands.updateChronologyEntry('nope', {})).toEqual({
      ok: false,
      error: 'Chronology entry not found',
    });
  });
});

describe('optimistic with undo: billing', () => {
  it('builds the entry, sends the product as its total and shows the toast', async () => {
    const { commands, state } = await open();
    const entry = await commands.addBillingEntry({ quantity: 2, rate: 1500, description: 'Drafting' });
    expect(entry).toMatchObject({
      id: expect.stringMatching(UUID),
      totalAmount: 3000,
      entryType: 'Time',
      status: 'Unbilled',
    });
    expect((entry as { id: string }).id.startsWith('bill-')).toBe(true);
    expect(sent('billingEntryCreate')[0].payload).toMatchObject({ quantity: 2, rate: 1500, total_amount: 3000 });
    expect(state().billingEntries).toHaveLength(1);
    expect(state().toast).toEqual({ message: 'Billing entry logged', type: 'success' });
  });

  it("dates a new invoice today in the workspace's zone and 30 days on, keeping a readable number", async () => {
    // 20:00 UTC on 10 February is 01:30 on 11 February in Kolkata.
    vi.useFakeTimers({ now: Date.UTC(2024, 1, 10, 20, 0, 0), toFake: ['Date'] });
    const { commands } = await open();
    const invoice = (await commands.addInvoice({})) as Record<string, unknown>;
    expect(invoice).toMatchObject({
      issueDate: '2024-02-11',
      dueDate: '2024-03-12',
      invoiceNumber: `INV-${Date.now()}`,
    });
    expect(String(invoice.id)).toMatch(/^inv-/);
    expect(String(invoice.id)).toMatch(UUID);
  });

  it('undoes a validation failure and reloads on a conflict', async () => {
    const { commands, state } = await open();
    repo.on('billingEntryCreate', () => {
      throw { code: 'VALIDATION_ERROR', message: 'entry_type is invalid' };
    });
    expect(await commands.addBillingEntry({ entryType: 'Lunch' })).toEqual({
      ok: false,
      error: 'entry type is invalid',
    });
    expect(state().billingEntries).toEqual([]);
    expect(audit()[0]).toMatchObject({ code: 'BILLING_COMMAND_FAILED', operation: 'billing.addEntry' });
    repo.on('billingEntryCreate', null);
    repo
      .list('a', 'invoices')
      .push({ id: 'inv-other', invoiceNumber: 'INV-9', taxRate: '18', discount: 0, totalBilled: '100' });
    repo.bump('a');
    expect(await commands.addInvoice({})).toEqual({ ok: false, error: FAILURE_CODE_TEXT.REVISION_CONFLICT });
    expect(state().invoices).toEqual([
      { id: 'inv-other', invoiceNumber: 'INV-9', taxRate: 18, discount: 0, totalBilled: 100 },
    ]);
    expect(audit()[1]).toMatchObject({ code: 'BILLING_REVISION_CONFLICT', operation: 'billing.addInvoice' });
  });
});

describe('write, then reload: research and workflow', () => {
  const ports: MatterPorts = {
    ...interimMatterPorts,
    workflowTemplates: [
      {
        id: 'commercial-contract',
        tasks: Array.from({ length: 6 }, (_, index) => ({
          id: `comm-${index + 1}`,
          phase: 'Contract',
          title: `Step ${index + 1}`,
        })),
      },
    ],
  };

  it('sends a template as six pending tasks with the first active, and reloads', async () => {
    const { commands, state, session } = await open(ports);
    expect(await commands.selectWorkflowTemplate('commercial-contract')).toEqual({ ok: true });
    const tasks = (sent('workflowReplace')[0].payload as { tasks: Record<string, unknown>[] }).tasks;
    expect(tasks.map((task) => [task.id, task.status, task.isActive])).toEqual([
      ['comm-1', 'pending', true],
      ...[2, 3, 4, 5, 6].map((n) => [`comm-${n}`, 'pending', false]),
    ]);
    expect(state().workflowTasks).toHaveLength(6);
    expect(state().activeTaskId).toBe('comm-1');
    expect(session.state.matters[0].revision).toBe(5);
  });

  it('sends nothing for an unknown template, or without the templates', async () => {
    const { commands } = await open(ports);
    expect(await commands.selectWorkflowTemplate('no-such')).toEqual({
      ok: false,
      error: 'Workflow template not found',
    });
    const interim = await open();
    expect(await interim.commands.selectWorkflowTemplate('commercial-contract')).toEqual({
      ok: false,
      error: WORKFLOW_TEMPLATES_UNAVAILABLE,
    });
    expect(sent('workflowReplace')).toHaveLength(0);
  });

  it('resets the workflow with the empty list', async () => {
    repo
      .list('a', 'tasks')
      .push({ id: 'comm-1', phase: 'P', title: 'T', description: '', status: 'pending', isActive: true });
    const { commands, state } = await open(ports);
    expect(state().workflowTasks).toHaveLength(1);
    expect(await commands.selectWorkflowTemplate()).toEqual({ ok: true });
    expect((sent('workflowReplace')[0].payload as { tasks: unknown[] }).tasks).toEqual([]);
    expect(state().workflowTasks).toEqual([]);
  });

  it('cycles a completed task back to pending; an unknown task sends nothing', async () => {
    repo
      .list('a', 'tasks')
      .push({ id: 't1', phase: 'P', title: 'T', description: '', status: 'completed', isActive: true });
    const { commands, state } = await open();
    expect(await commands.toggleTaskStatus('t1')).toEqual({ ok: true });
    expect(sent('taskSetStatus')[0].payload).toMatchObject({ id: 't1', status: 'pending' });
    expect(state().workflowTasks[0].status).toBe('pending');
    expect(await commands.toggleTaskStatus('t9')).toEqual({ ok: false, error: 'Task not found' });
    // A ticked checklist box completes the task whatever its status.
    expect(await commands.toggleTaskStatus('t1', 'completed')).toEqual({ ok: true });
    expect(sent('taskSetStatus')[1].payload).toMatchObject({ id: 't1', status: 'completed' });
  });

  it('reloads notes on a conflict, and answers any failure without a toast', async () => {
    const { commands, state } = await open();
    repo.list('a', 'researchNotes').push({ id: 'n-other', content: 'Elsewhere', citations: [], source: 'Manual Note' });
    repo.bump('a');
    expect(await commands.addPinnedResearch({ content: 'Mine' })).toEqual({
      ok: false,
      error: FAILURE_CODE_TEXT.REVISION_CONFLICT,
    });
    expect(state().researchNotes).toEqual(repo.list('a', 'researchNotes'));
    repo.on('researchNoteAdd', () => {
      throw { code: 'VALIDATION_ERROR', message: 'content is invalid' };
    });
    expect(await commands.addPinnedResearch({ content: 'Mine' })).toEqual({ ok: false, error: 'content is invalid' });
    expect(state().researchNotes).toEqual(repo.list('a', 'researchNotes'));
    expect(state().toast).toBeNull();
  });
});

describe('matters', () => {
  it('creates "New Matter" when the last one is deleted and makes it active', async () => {
    const { commands, state } = await open();
    expect(await commands.deleteMatter('a')).toBe(true);
    expect(state().matters).toEqual([
      expect.objectContaining({ name: 'New Matter', category: 'General', status: 'Active' }),
    ]);
    expect(state().activeMatterId).toBe(state().matters[0].id);
    expect(state().workspaceRevision).toBe(repo.workspaceRevision);
  });

  it('lists a created matter whose import failed, answers null and catches up the revision', async () => {
    const { commands, state, session } = await open();
    state().setWizardFiles([{ name: 'FIR.pdf', relativePath: 'FIR.pdf' }]);
    const created = await commands.runMatterCreation('State v. Iyer', {}, true, ['FIR.pdf']);
    expect(created).toBeNull();
    expect(state().toast).toEqual({
      message: 'Unable to create the matter: document source path is missing for FIR.pdf',
      type: 'error',
    });
    expect(state().matters.map((matter) => matter.name)).toEqual(['State v. Rao', 'State v. Iyer']);
    expect(state().workspaceRevision).toBe(repo.workspaceRevision);
    expect(session.activeMatter()?.id).toBe('a');
  });

  it('creates a matter at once without the dialog, with a success toast', async () => {
    const { commands, state } = await open();
    const matter = await commands.createMatter('State v. Menon', { client: 'K. Menon', type: 'Criminal' });
    expect(matter).toMatchObject({ name: 'State v. Menon', clientName: 'K. Menon', category: 'Criminal' });
    expect(state().activeMatterId).toBe(matter!.id);
    expect(state().toast).toEqual({ message: 'Matter "State v. Menon" created', type: 'success' });
  });
});

describe('documents', () => {
  it('imports one after another, each with the revision the previous step left', async () => {
    const { commands } = await open();
    const revisions: number[] = [];
    repo.on('import_document', (args) => {
      const input = args.input as { sourcePath: string; expectedRevision: number };
      revisions.push(input.expectedRevision);
      if (input.sourcePath.endsWith('2.pdf'))
        throw { version: 1, code: 'DOCUMENT_FOUNDATION_FAILED', details: { message: 'Unreadable' } };
      repo.bump('a');
      return { documentId: 'd', documentVersionId: 'v', revision: repo.matterRevisions.get('a'), duplicate: false };
    });
    const records = await commands.documents.importDocuments(['/x/1.pdf', '/x/2.pdf', '/x/3.pdf']);
    expect(records.map((record) => record.ok)).toEqual([true, false, true]);
    expect(records[1]).toMatchObject({ sourcePath: '/x/2.pdf', error: 'Unreadable' });
    expect(revisions).toEqual([4, 5, 5]);
  });

  it("names another matter's hits by that matter and its file, reading its list again for a new document", async () => {
    repo.addMatter({ id: 'b', name: 'Mehta Contract' }, 2);
    repo.list('a', 'documents').push({ id: 'da', name: 'FIR 112.txt', currentVersionId: 'va' });
    repo.list('b', 'documents').push({ id: 'db', name: 'Agreement.pdf', currentVersionId: 'vb' });
    const { commands } = await open();
    const hit = (documentId: string) => ({ documentId, documentVersionId: `v-${documentId}`, page: 1, snippet: 'x' });
    let answer = [hit('db')];
    repo.on('search_document_spans', () => answer);
    const named = async (matterId: string) =>
      (await commands.documents.searchMatterDocuments(matterId, 'sale')).map((found: Record<string, unknown>) => [
        found.matterName,
        found.documentName,
      ]);
    const listed = () =>
      repo.calls.filter((call) => (call.args.envelope as { query?: { type?: string } })?.query?.type === 'documentList')
        .length;

    expect(await named('b')).toEqual([['Mehta Contract', 'Agreement.pdf']]);
    const reads = listed();
    expect(await named('b')).toEqual([['Mehta Contract', 'Agreement.pdf']]);
    expect(listed()).toBe(reads);
    repo.list('b', 'documents').push({ id: 'dn', name: 'Sale deed.pdf', currentVersionId: 'vn' });
    answer = [hit('dn'), hit('gone')];
    expect(await named('b')).toEqual([
      ['Mehta Contract', 'Sale deed.pdf'],
      ['Mehta Contract', 'Document'],
    ]);
    // The open matter's names come from its loaded list.
    answer = [hit('da')];
    expect(await named('a')).toEqual([['State v. Rao', 'FIR 112.txt']]);
  });
});

describe('drafts', () => {
  it('waits for the drafts to load before saving, ensuring the legal draft first', async () => {
    const { commands, state } = await open();
    const saved = await commands.saveDraft('<p>Bail application</p>', 'Bail application');
    expect(saved).toMatchObject({
      ok: true,
      draft: { id: 'version-1', versionNumber: 1, contentFormat: 'html', metadata: {} },
    });
    expect(repo.commands.map((envelope) => (envelope.payload as { type: string }).type)).toEqual([
      'artefactEnsureDefaultLegalDraft',
      'artefactVersionSave',
    ]);
    expect(sent('artefactVersionSave')[0]).toMatchObject({
      expectedRevision: 5,
      payload: {
        artefact_id: 'artefact-a',
        title: 'Bail application',
        content_format: 'html',
        metadata: {},
        created_by: null,
      },
    });
    expect(state().draftVersions).toHaveLength(1);
    expect(state().toast).toEqual({ message: 'Draft version 1 saved', type: 'success' });
  });

  it('reloads the versions on a conflict with its info toast', async () => {
    const { commands, state, session } = await open();
    await session.ensureDrafts();
    repo.bump('a');
    const answer = await commands.saveDraft('<p>x</p>');
    expect(answer).toEqual({ ok: false, error: FAILURE_CODE_TEXT.REVISION_CONFLICT, conflict: true });
    expect(state().toast).toEqual({ message: 'Draft changed elsewhere. Saved versions were reloaded.', type: 'info' });
    expect(await commands.saveDraft('<p>x</p>')).toMatchObject({ ok: true });
  });
});

describe('settings and clients', () => {
  it('refuses a setting key it does not keep, without sending', async () => {
    const { commands } = await open();
    expect(await commands.saveAppSetting('fontSize', '14')).toEqual({ ok: false, error: 'Unsupported local setting' });
    expect(sent('settingSet')).toHaveLength(0);
    expect(await commands.saveAppSetting('theme', 'dark')).toEqual({ ok: true });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(window.localStorage.getItem('veyrun_theme')).toBe('dark');
  });

  it('saves several settings sent at once, each on the revision the one before left', async () => {
    const { commands, state } = await open();
    const keys = ['lawyerName', 'barEnrollment', 'advocateAddress', 'deadlineReminders'] as const;
    const answers = await Promise.all(keys.map((key, i) => commands.saveAppSetting(key, `value ${i}`)));
    expect(answers).toEqual(keys.map(() => ({ ok: true })));
    expect(sent('settingSet')).toHaveLength(keys.length);
    keys.forEach((key, i) => expect(state().appSettings[key]).toBe(`value ${i}`));
    expect(state().workspaceRevision).toBe(repo.workspaceRevision);
  });

  it('gives two clients added at once distinct identifiers', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ['Date'] });
    const { commands, state } = await open();
    await commands.addClient({ name: 'Asha' });
    await commands.addClient({ name: 'Ravi' });
    const ids = state().clients.map((client) => String(client.id));
    expect(ids[0]).not.toBe(ids[1]);
    expect(ids.every((id) => id.startsWith('client-') && UUID.test(id))).toBe(true);
  });

  it('writes, then applies: a refusal changes nothing, a conflict reloads the clients', async () => {
    const { commands, state } = await open();
    repo.on('clientCreate', () => {
      throw { code: 'VALIDATION_ERROR', message: 'email is invalid' };
    });
    expect(await commands.addClient({ name: 'Asha', email: 'not an address' })).toEqual({
      ok: false,
      error: 'email is invalid',
    });
    expect(state().clients).toEqual([]);
    expect(state().toast).toEqual({ message: 'Unable to add the client: email is invalid', type: 'error' });
    repo.on('clientCreate', null);
    repo.clients.push({ id: 'client-other', name: 'Ravi' });
    repo.workspaceRevision += 1;
    expect(await commands.addClient({ name: 'Asha' })).toEqual({
      ok: false,
      error: FAILURE_CODE_TEXT.REVISION_CONFLICT,
    });
    expect(state().clients).toEqual([{ id: 'client-other', name: 'Ravi' }]);
    expect(state().workspaceRevision).toBe(repo.workspaceRevision);
    expect(await commands.addClient({ name: 'Asha' })).toMatchObject({ name: 'Asha' });
  });

  it('renames the linked matters a client update names and keeps the workspace revision current', async () => {
    repo.clients.push({ id: 'client-1', name: 'Asha' });
    repo.matters[0].clientId = 'client-1';
    const { commands, state } = await open();
    expect(await commands.updateClient('client-1', { name: 'Asha Rao' })).toEqual({ ok: true });
    expect(state().matters[0]).toMatchObject({ clientName: 'Asha Rao', client: 'Asha Rao', revision: 5 });
    expect(state().workspaceRevision).toBe(repo.workspaceRevision);
    expect(await commands.saveAppSetting('lawyerName', 'A. Rao')).toEqual({ ok: true });
  });
});

describe('records taken from an accepted analysis', () => {
  it('adds an issue and a graph entity against the known revision, and lists what the matter holds', async () => {
    const { commands, state } = await open();
    expect(await commands.addMatterIssue({ id: 'mi-1', title: 'Delay in filing', description: 'From FIR' })).toEqual({
      ok: true,
    });
    expect(
      await commands.addGraphEntity({ id: 'mi-2', nodeType: 'party', label: 'Ravi Rao', x: 0, y: 260, summary: 's' }),
    ).toEqual({ ok: true });
    const [issue] = sent('issueCreate');
    expect(issue.expectedRevision).toBe(4);
    expect(issue.payload).toEqual({
      type: 'issueCreate',
      id: 'mi-1',
      matter_id: 'a',
      title: 'Delay in filing',
      description: 'From FIR',
      status: 'candidate',
      parent_issue_id: null,
    });
    expect(sent('manualGraphAddNode')[0].expectedRevision).toBe(5);
    expect(state().matters[0].revision).toBe(6);
    expect(await commands.listDerivedRecords()).toEqual({ issues: ['mi-1'], parties: [], graphNodes: ['mi-2'] });
  });

  it('adds a party against the known revision, again once after a conflict, and lists the parties', async () => {
    const { commands, state } = await open();
    repo.bump('a', 2);
    expect(await commands.addMatterParty({ id: 'mi-3', name: 'Ravi Rao', role: 'Accused' })).toEqual({ ok: true });
    expect(sent('partyAdd').map((envelope) => envelope.expectedRevision)).toEqual([4, 6]);
    expect(sent('partyAdd')[1].payload).toEqual({
      type: 'partyAdd',
      id: 'mi-3',
      matter_id: 'a',
      name: 'Ravi Rao',
      role: 'Accused',
      contact_info: null,
    });
    expect(state().matters[0].revision).toBe(7);
    expect(await commands.listMatterParties()).toEqual([expect.objectContaining({ id: 'mi-3', name: 'Ravi Rao' })]);
    expect((await commands.listDerivedRecords()).parties).toEqual(['mi-3']);
    expect(await commands.addMatterParty({ id: 'mi-4', name: ' ' })).toEqual({
      ok: false,
      error: expect.stringMatching(/Party id and name are required/),
    });
  });

  it('after a conflict reads the revision again and sends the same record once more', async () => {
    const { commands, state } = await open();
    repo.bump('a', 3);
    expect(await commands.addMatterIssue({ id: 'mi-1', title: 'Delay in filing' })).toEqual({ ok: true });
    expect(sent('issueCreate').map((envelope) => envelope.expectedRevision)).toEqual([4, 7]);
    expect(repo.list('a', 'issues').map((issue) => issue.id)).toEqual(['mi-1']);
    expect(state().matters[0].revision).toBe(8);
  });

  it('adds a chronology entry after a conflict and shows the chronology as stored; one already there is not sent again', async () => {
    const { commands, state } = await open();
    repo.bump('a');
    const entry = {
      id: 'mi-5',
      date: '2024-03-17',
      event: 'Next hearing',
      sourceReference: 'Remand order.txt, page 1',
    };
    expect(await commands.addDerivedChronologyEntry(entry)).toEqual({ ok: true });
    expect(sent('chronologyAdd').map((envelope) => envelope.expectedRevision)).toEqual([4, 5]);
    expect(state().chronology).toEqual([expect.objectContaining({ id: 'mi-5', source: 'Remand order.txt, page 1' })]);
    // Another window took the same item in meanwhile.
    repo.list('a', 'chronology').push({ ...entry, id: 'mi-6' });
    repo.bump('a');
    expect(await commands.addDerivedChronologyEntry({ ...entry, id: 'mi-6' })).toEqual({ ok: true });
    expect(sent('chronologyAdd')).toHaveLength(3);
    expect(state().chronology.map((item) => item.id)).toEqual(['mi-5', 'mi-6']);
  });

  it('gives up after a second conflict, and names a refusal in plain words', async () => {
    const { commands } = await open();
    let tries = 0;
    repo.on('manualGraphAddNode', () => {
      tries += 1;
      throw { code: 'REVISION_CONFLICT', current_revision: 9 };
    });
    expect(await commands.addGraphEntity({ id: 'mi-3', nodeType: 'event', label: 'x', x: 0, y: 0 })).toEqual({
      ok: false,
      error: FAILURE_CODE_TEXT.REVISION_CONFLICT,
    });
    expect(tries).toBe(2);
    repo.on('issueCreate', () => {
      tries += 1;
      throw { code: 'VALIDATION_ERROR', message: 'title is required' };
    });
    expect(await commands.addMatterIssue({ id: 'mi-4', title: 'y' })).toEqual({
      ok: false,
      error: 'title is required',
    });
    expect(tries).toBe(3);
  });
});
