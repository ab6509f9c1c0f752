// A full legacy file, mapped, through the real native reader and repository on a real encrypted
// workspace: the mapped payload is accepted and every list reads back. The file repeats, in every
// list, a value the repository holds unique; the first of each is what reads back.
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { installHost, removeHost } from '../../test/host';
import { initializeDb, invokeNative } from '../desktopBridge';
import { fixtureClients } from '../../test/commandFixtures';
import { RUNNER, Runner } from '../../test/repositoryRunner';
import { mapLegacyMatter } from './legacyMatterImport';

type Item = Record<string, unknown>;

const LEGACY = {
  name: 'State v. Sharma (legacy)',
  client_id: 'ignored-snake',
  clientId: 'client-gone',
  clientName: 'Sharma family',
  type: 'Criminal',
  status: 'Closed',
  outcome: 'won',
  files: [
    {
      id: 'doc-1',
      name: 'FIR.pdf',
      path: '/old/FIR.pdf',
      size: '2048',
      versionId: 'ver-1',
      sourceId: 'src-1',
      sourceSnapshotId: 'snap-1',
      addedAt: '2023-05-01T10:00:00Z',
    },
    { id: 'doc-2', name: 'Bail order.pdf', size: 1.5 },
    null,
    { id: 'doc-1', name: 'FIR (copy).pdf', path: '/old/FIR copy.pdf' },
    { id: 'doc-3', name: 'FIR again.pdf', path: '/old/FIR.pdf' },
    { id: 'doc-4', name: 'Charge sheet.pdf', path: '/old/cs.pdf', versionId: 'ver-1' },
    { id: 'doc-5', name: 'Remand.pdf', path: '/old/remand.pdf', sourceId: 'src-1' },
    { id: 'doc-6', name: 'Notice.pdf', path: '/old/notice.pdf', sourceSnapshotId: 'snap-1' },
  ],
  timeline: [
    { id: 'c-1', event_date: '2023-05-01', event_description: 'FIR registered', source: 'FIR', document_id: 'doc-1' },
    { id: 'c-2', date: '2023-06-01', event: 'Bail heard', sourceReference: 'Order', documentId: 'doc-missing' },
    { id: 'c-1', date: '2023-05-02', event: 'Repeated entry', source: 'FIR' },
    { id: 'c-3', date: '2023-05-03', event: 'Copy received', source: 'FIR', documentId: 'doc-3' },
    // As the older system wrote them: a day-first date is stored as the day it names, one that
    // is no date is left out.
    { id: 'c-4', date: '01.07.2024', event: 'Charge sheet filed', source: 'Court' },
    { id: 'c-5', date: '31/31/2024', event: 'No such day', source: 'Court' },
  ],
  citations: [
    { id: 'x-1', section: '420', act: 'IPC', status: 'repealed', documentId: 'doc-1', source_snapshot_id: 'snap-9' },
    { id: 'x-1', section: '406', act: 'IPC' },
    { id: 'x-2', section: '34', act: 'IPC', documentId: 'doc-6', sourceSnapshotId: 'snap-1' },
  ],
  deadlines: [
    { id: 'dl-1', label: 'Reply', deadline_date: '2024-01-10', deadline_type: 'filing' },
    { id: 'dl-1', label: 'Repeated', date: '2024-01-11' },
  ],
  research_notes: [
    { id: 'n-1', content: 'Arnesh Kumar guidelines', citations_json: [] },
    { id: 'n-1', content: 'Repeated note' },
  ],
  tasks: [
    { id: 't-1', title: 'File reply', status: 'done', is_active: true },
    { id: 't-1', title: 'Repeated task' },
  ],
  draft_versions: [
    { id: 'dv-1', title: 'Reply', content: '<p>Reply</p><script>x()</script>', saved_at: '2023-07-01T09:00:00Z' },
    { id: 'dv-1', title: 'Repeated draft', content: '<p>Other</p>' },
  ],
  parties: [
    { id: 'p-1', name: 'Ravi Sharma', role: 'Accused' },
    { id: 'p-1', name: 'Repeated party' },
  ],
  witnesses: [
    { id: 'w-1', name: 'Constable Rao', associated_party_id: 'p-1', credibility_score: 4 },
    { id: 'w-2', name: 'Neighbour', associatedPartyId: 'p-gone', credibilityScore: 9 },
    { id: 'w-1', name: 'Repeated witness' },
  ],
  evidence: [
    { id: 'e-1', document_id: 'doc-1', description: 'FIR copy', admissibility_status: 'marked' },
    { id: 'e-2', documentId: 'doc-missing', description: 'Lost photo' },
    { id: 'e-1', documentId: 'doc-2', description: 'Repeated item' },
    { id: 'e-3', documentId: 'doc-3', description: 'Names a document left out for its path' },
  ],
  billing_entries: [
    {
      id: 'b-1',
      description: 'Bail hearing',
      entry_type: 'Time',
      quantity: 2,
      rate: 5000,
      total_amount: 10000,
      entry_date: '2023-06-01',
    },
    { id: 'b-1', description: 'Repeated entry', entry_date: '2023-06-02' },
  ],
  invoices: [
    {
      id: 'i-1',
      invoice_number: 'INV-7',
      issue_date: '2023-06-02',
      due_date: '2023-07-02',
      total_billed: 10000,
      status: 'Sent',
    },
    { id: 'i-1', invoice_number: 'INV-8', issue_date: '2023-06-03', due_date: '2023-07-03' },
    { id: 'i-2', invoice_number: 'INV-7', issue_date: '2023-06-04', due_date: '2023-07-04' },
  ],
  matter_brief: {
    summary: 'Cheating case',
    current_status: 'Bail granted',
    active_risks: ['delay'],
    open_questions: [],
  },
};

// Every text the repository requires, blank (absent, empty or white space it trims) in one item
// of each list beside a whole one.
const WS = ' \u0085\u3000';
const BLANKS = {
  name: 'Blank texts',
  files: [
    { id: 'blank-doc-1', name: 'a.pdf', mimeType: WS, fingerprint: WS, kind: 'exhibit' },
    { id: 'blank-doc-2', path: WS, name: '' },
  ],
  timeline: [
    { date: '2024-01-01', event: 'Filed', source: WS, documentId: 'blank-doc-1' },
    { date: WS, event: 'Undated' },
    { date: '2024-01-02', event: '' },
  ],
  citations: [{ section: '420', act: 'IPC', sourceReference: '' }, { section: WS, act: 'IPC' }, { section: '1' }],
  deadlines: [
    { label: WS, date: '2024-02-01' },
    { label: 'No date', date: WS },
  ],
  researchNotes: [{ content: 'Kept', source: WS, createdAt: WS }, { content: WS }],
  tasks: [{ id: WS, phase: WS, title: '' }],
  draftVersions: [{ title: WS, contentFormat: 'markdown', createdBy: WS, savedAt: '', contentHash: WS }],
  parties: [{ name: WS }],
  witnesses: [{ name: '' }],
  evidence: [
    { documentId: 'blank-doc-1', description: WS },
    { documentId: 'blank-doc-2', description: 'gone' },
  ],
  billingEntries: [{ description: WS, entryDate: '2024-03-01', createdAt: WS }, { description: 'Undated' }],
  invoices: [
    { invoiceNumber: 'INV-1', issueDate: '2024-03-02', dueDate: '2024-04-02' },
    { invoiceNumber: WS, issueDate: '2024-03-03', dueDate: '2024-04-03' },
  ],
  matterBrief: { summary: 's', updatedAt: WS },
};

describe.skipIf(!existsSync(RUNNER))('a legacy matter through the native reader', () => {
  let temp = '';
  let runner: Runner;
  let clients: ReturnType<typeof fixtureClients>;
  let workspaceId = '';

  afterAll(() => {
    runner?.close();
    removeHost();
    if (temp) rmSync(temp, { recursive: true, force: true });
  });

  beforeAll(async () => {
    temp = mkdtempSync(join(tmpdir(), 'pelmiran-legacy-'));
    mkdirSync(join(temp, 'ws'));
    const workspacePath = realpathSync(join(temp, 'ws'));
    runner = new Runner(temp);
    installHost(async (command, args) => {
      const answer = await runner.call(command, args);
      if ('error' in answer) throw answer.error;
      return answer.ok;
    });
    await invokeNative('allow_workspace_path', { path: workspacePath });
    expect(await initializeDb(workspacePath)).toEqual({ ok: true });
    clients = fixtureClients(workspacePath);
    const identity = await clients.matters.workspaceIdentity();
    workspaceId = (identity.data as { id: string }).id;
    // Starting the runner and creating an encrypted workspace is slow on a loaded machine; this
    // bounds a hang, it times nothing.
  }, 90_000);

  it('is accepted in one command and reads back with its lists', async () => {
    const list = await clients.matters.list();

    const { matter, evidenceLeftOut, leftOut } = mapLegacyMatter(LEGACY, { clientIds: new Set() });
    expect(evidenceLeftOut).toBe(2);
    expect(leftOut.unreadDates).toEqual([{ list: 'chronology', row: 6, written: '31/31/2024' }]);
    expect(leftOut.repeated).toEqual({
      documents: 5,
      chronology: 1,
      citations: 1,
      deadlines: 1,
      researchNotes: 1,
      tasks: 1,
      draftHistory: 1,
      parties: 1,
      witnesses: 1,
      evidence: 1,
      billingEntries: 1,
      invoices: 2,
    });
    const created = await clients.matters.importLegacy(workspaceId, list.revision, matter);
    expect(created.receipt.revision).toBe(list.revision + 1);
    expect(created.matter).toMatchObject({
      id: matter.id,
      name: 'State v. Sharma (legacy)',
      clientId: null,
      clientName: 'Sharma family',
      category: 'Criminal',
      status: 'Active',
      outcome: 'None',
    });

    const id = String(matter.id);
    const documents = ((await clients.documents.list(id)).items ?? []) as Item[];
    expect(documents.map((document) => [document.id, document.name]).sort()).toEqual([
      ['doc-1', 'FIR.pdf'],
      ['doc-2', 'Bail order.pdf'],
    ]);
    const [notes, tasks] = await clients.research.load(id);
    expect((notes.items as Item[]).map((note) => note.content)).toEqual(['Arnesh Kumar guidelines']);
    expect((tasks.items as Item[]).map((task) => [task.title, task.status])).toEqual([['File reply', 'pending']]);
    const billing = ((await clients.billing.listBilling(id)).items ?? []) as Item[];
    expect(billing.map((entry) => entry.description)).toEqual(['Bail hearing']);
    const invoices = ((await clients.billing.listInvoices(id)).items ?? []) as Item[];
    expect(invoices.map((invoice) => [invoice.invoiceNumber ?? invoice.invoice_number, invoice.status])).toEqual([
      ['INV-7', 'Sent'],
    ]);
    const brief = (await clients.brief.get(id)).data as Item | null;
    expect(brief).toMatchObject({ summary: 'Cheating case' });
    const [chronology, citations, deadlines] = await clients.timeline.load(id);
    expect(
      (chronology.items as Item[])
        .map((entry) => [entry.id, entry.documentId ?? entry.document_id ?? null, entry.date ?? entry.event_date])
        .sort(),
    ).toEqual([
      ['c-1', 'doc-1', '2023-05-01'],
      ['c-2', null, '2023-06-01'],
      ['c-3', null, '2023-05-03'],
      ['c-4', null, '2024-07-01'],
    ]);
    expect((citations.items as Item[]).map((citation) => [citation.id, citation.section]).sort()).toEqual([
      ['x-1', '420'],
      ['x-2', '34'],
    ]);
    expect((deadlines.items as Item[]).map((deadline) => deadline.label)).toEqual(['Reply']);
  }, 60_000);

  it('with blank required texts, is accepted: those items left out or given their stand-ins', async () => {
    const list = await clients.matters.list();
    const { matter, leftOut } = mapLegacyMatter(BLANKS, { clientIds: new Set() });
    const { repeated, unreadDates, ...blank } = leftOut;
    expect(Object.values(repeated).every((n) => n === 0)).toBe(true);
    expect(unreadDates).toEqual([]);
    expect(blank).toEqual({
      evidence: 1,
      documents: 1,
      chronology: 2,
      citations: 2,
      deadlines: 1,
      researchNotes: 1,
      billingEntries: 1,
      invoices: 1,
    });
    const created = await clients.matters.importLegacy(workspaceId, list.revision, matter);
    expect(created.receipt.revision).toBe(list.revision + 1);

    const id = String(matter.id);
    const documents = ((await clients.documents.list(id)).items ?? []) as Item[];
    expect(documents).toEqual([expect.objectContaining({ id: 'blank-doc-1', name: 'a.pdf' })]);
    const [notes, tasks] = await clients.research.load(id);
    expect((notes.items as Item[]).map((note) => [note.content, note.source])).toEqual([['Kept', 'Manual Note']]);
    expect((tasks.items as Item[]).map((task) => [task.phase, task.title])).toEqual([['General', 'Untitled task']]);
    const billing = ((await clients.billing.listBilling(id)).items ?? []) as Item[];
    expect(billing.map((entry) => entry.description)).toEqual(['Untitled billing entry']);
  }, 60_000);
});
