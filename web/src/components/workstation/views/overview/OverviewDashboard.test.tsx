import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { EXTRACTION_FAILED_HINT } from './OverviewCards';
import { LIVE_STATUS_MS } from './useOverviewData';
import { removeHost } from '../../../../test/host';
import { toDateOnlyText } from '../../../../lib/dates';
import { MatterProvider, useMatterProjection } from '../../matter/MatterProvider';
import { createWorkstationServices } from '../../composition/workstationServices';
import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { createWorkstationPorts } from '../../composition/workstationPorts';
import OverviewDashboard from './OverviewDashboard';
import { hearingReadiness } from './overviewModel';

const PATH = '/home/asha/Cases';

const selectFile = vi.hoisted(() => vi.fn());
vi.mock('../../matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases', selectFile }),
}));

describe('hearing readiness', () => {
  const files = (indexed: number, total: number) =>
    Array.from({ length: total }, (_, index) => ({
      id: `f${index}`,
      extractionState: index < indexed ? 'complete' : 'pending',
    }));
  const template = (prefix: string, done: number) =>
    Array.from({ length: 6 }, (_, index) => ({
      id: `${prefix}-${index + 1}`,
      status: index < done ? 'completed' : 'pending',
    }));
  const ALL_MISSING = [
    'No hearing date recorded.',
    'No chronology recorded.',
    'No case workflow selected, so none of its documents and steps is done.',
    'No draft saved.',
  ];
  it.each([
    ['an empty matter', {}, 0, ALL_MISSING],
    ['a stored figure is not preparation', { readiness: 89 }, 0, ALL_MISSING],
    [
      'a barely prepared file',
      {
        files: files(1, 1),
        chronology: [{ event: 'Incident' }],
        citations: [{ status: 'mapping-suggested' }],
        workflowTasks: template('crim', 1),
      },
      6,
      [
        'No hearing date recorded.',
        '1 of 1 chronology entries lack a source or carry an anomaly.',
        '1 of 6 workflow documents and steps completed.',
        'No draft saved.',
      ],
    ],
    ['a hearing date alone', { files: files(1, 3), deadlines: [{ date: '2024-01-01' }, { date: 'soon' }] }, 20, null],
    [
      'a chronology counts its sourced entries without anomaly',
      {
        files: [{ id: 'f1', path: '/c/FIR.pdf' }],
        chronology: [
          { event: 'FIR', documentId: '/c/FIR.pdf' },
          { event: 'Arrest', sourceReference: 'Arrest memo' },
          { event: 'A clash of dates', sourceReference: 'Notes' },
          { event: 'Remand', documentId: 'gone' },
        ],
      },
      13,
      null,
    ],
    ['a template is measured against its whole list', { workflowTasks: template('crim', 2).slice(0, 2) }, 12, null],
    [
      'a custom workflow by its own tasks',
      {
        workflowTasks: [
          { id: 't1', status: 'completed' },
          { id: 't2', status: 'in-progress' },
        ],
      },
      18,
      null,
    ],
    [
      'everything',
      {
        deadlines: [{ date: '2025-01-01' }],
        chronology: [{ event: 'FIR', sourceReference: 'FIR p. 1' }],
        workflowTasks: template('comm', 6),
        draftVersions: [{}],
      },
      100,
      [],
    ],
  ])('%s', (_name, matter, expected, missing) => {
    const answer = hearingReadiness(matter);
    expect(answer.score).toBe(expected);
    if (missing) expect(answer.missing).toEqual(missing);
  });
});

let repo: FakeRepository;

function Toast() {
  const toast = useMatterProjection((state) => state.toast);
  return <output data-testid="toast">{toast ? `${toast.type}: ${toast.message}` : ''}</output>;
}

const setCurrentView = vi.fn();
let versions: Record<string, unknown[]>;
const onImportFiles = vi.fn();
const BUILT = new Set(['overview', 'evidence', 'drafting']);

async function mount() {
  const services = createWorkstationServices({ workspacePath: PATH });
  render(
    <MatterProvider workstationServices={services} ports={createWorkstationPorts(services)}>
      <OverviewDashboard
        setCurrentView={setCurrentView}
        hasEntry={(id) => BUILT.has(id)}
        onImportFiles={onImportFiles}
        onOpenCaseFolder={vi.fn()}
      />
      <Toast />
    </MatterProvider>,
  );
}

const card = (title: string) => screen.getByRole('region', { name: title });
const sent = (kind: string) => repo.commands.filter((envelope) => (envelope.payload as { type: string }).type === kind);
const toast = () => screen.getByTestId('toast').textContent;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  setCurrentView.mockReset();
  repo = installFakeRepository();
  repo.addMatter(
    { id: 'matter-rao', name: 'State v. Rao', court: 'Sessions Court, Pune', createdAt: '2024-01-10T09:00:00.000Z' },
    2,
  );
  repo
    .list('matter-rao', 'documents')
    .push(
      { id: 'doc-1', name: 'FIR.pdf', currentVersionId: 'v1b', createdAt: '2024-02-01T10:00:00.000Z' },
      { id: 'doc-2', name: 'Scan.pdf', currentVersionId: 'v2' },
      { id: 'doc-3', name: 'Notes.txt', currentVersionId: 'v3' },
      { id: 'doc-4', name: 'Brief.docx', currentVersionId: 'v4' },
    );
  versions = {
    'doc-1': [
      { id: 'v1a', extractionState: 'pending', sizeBytes: 10 },
      { id: 'v1b', extractionState: 'complete', sizeBytes: 1_048_576 },
    ],
    'doc-2': [{ id: 'v2', extractionState: 'needs_ocr', sizeBytes: 1023 }],
    'doc-3': [{ id: 'v3', extractionState: 'running', sizeBytes: 2048 }],
    'doc-4': [{ id: 'v4', extractionState: 'something-new', sizeBytes: 2048 }],
  };
  repo.on('list_document_versions', (args) => versions[(args.input as { documentId: string }).documentId]);
  repo.on('list_document_reviews', () => [
    {
      documentVersionId: 'v2',
      documentId: 'doc-2',
      documentName: 'Scan.pdf',
      reason: 'ocr_required_low_text',
      status: 'open',
    },
    { documentVersionId: 'v3', documentId: 'doc-3', documentName: 'Notes.txt', reason: 'old', status: 'resolved' },
  ]);
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

// A whole matter renders through the real store: give a loaded machine time.
describe('the overview dashboard', { timeout: 20_000 }, () => {
  it('shows skeleton rows while loading, then the matter with its cards', async () => {
    await mount();
    expect(screen.getByRole('status', { name: 'Loading overview' })).toBeTruthy();
    expect(await screen.findByRole('heading', { name: 'State v. Rao', level: 1 }, { timeout: 10_000 })).toBeTruthy();
    const badges = document.querySelector('.ws-overview__badges') as HTMLElement;
    expect([...badges.children].map((badge) => badge.textContent)).toEqual([
      'General',
      'Sessions Court, Pune',
      'Pre-Trial Evaluation',
    ]);

    // Each file's status is its current version's extraction state; an unknown state shows none.
    const documents = card('Case Documents & Evidentiary Vault');
    await waitFor(() => expect(within(documents).getByText('Indexed & Verified')).toBeTruthy());
    const rows = [...documents.querySelectorAll('.ws-overview-file')].map((row) => row.textContent);
    expect(rows).toEqual([
      'PDFFIR.pdf1.0 MB • 01 Feb 2024Indexed & Verified',
      'PDFScan.pdf1023 BOCR required',
      'TXTNotes.txt2.0 KBExtracting',
      'DOCXBrief.docx2.0 KB',
    ]);
    expect(within(documents).getByText('4 documents')).toBeTruthy();
    expect(screen.getByText('1 indexed in custody')).toBeTruthy();
    // Files alone are no preparation: readiness counts a hearing date, a chronology, the
    // workflow's documents and a draft, and says which are missing.
    expect(screen.getByText('0%')).toBeTruthy();
    expect(screen.getByText('Click to select workflow & evaluate')).toBeTruthy();
    expect(screen.getByText('No hearing date recorded.')).toBeTruthy();
    expect(screen.getByText('No draft saved.')).toBeTruthy();
    // While a file is extracting the empty chronology says so.
    expect(screen.getByText('Extracting chronology and timeline events from documents...')).toBeTruthy();

    // The Legal Precedents card has no view to open; the vault opens the evidence view.
    expect(screen.getByText('Legal Precedents').closest('button')).toBeNull();
    fireEvent.click(screen.getByText('Evidentiary Vault').closest('button')!);
    expect(setCurrentView).toHaveBeenCalledWith('evidence');
    expect(screen.queryByRole('button', { name: 'Legal Citations' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Search Legal Citator' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Schedule Court Date' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Start New Draft' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Import Documents' }));
    expect(onImportFiles).toHaveBeenCalledTimes(1);
  });

  it('follows the extraction as it finishes, says what to do when it failed, and opens a document from its row', async () => {
    await mount();
    const documents = await screen.findByText('Case Documents & Evidentiary Vault', undefined, { timeout: 10_000 });
    const vault = card('Case Documents & Evidentiary Vault');
    await waitFor(() => expect(within(vault).getByText('Extracting')).toBeTruthy());
    expect(documents).toBeTruthy();
    // The running job finishes: the row, the count and the spinner follow without a reload.
    versions['doc-3'] = [{ id: 'v3', extractionState: 'failed', sizeBytes: 2048 }];
    await waitFor(() => expect(within(vault).getByText('Extraction failed')).toBeTruthy(), { timeout: 5000 });
    expect(within(vault).getByText(EXTRACTION_FAILED_HINT)).toBeTruthy();
    expect(within(vault).queryByText('Extracting')).toBeNull();
    expect(screen.queryByText('Extracting chronology and timeline events from documents...')).toBeNull();
    // Nothing is unfinished: the states are not read again.
    const reads = repo.calls.filter((call) => call.command === 'list_document_versions').length;
    await new Promise((resolve) => setTimeout(resolve, LIVE_STATUS_MS * 1.5));
    expect(repo.calls.filter((call) => call.command === 'list_document_versions').length).toBe(reads);

    fireEvent.click(within(vault).getByRole('button', { name: 'FIR.pdf' }));
    expect(selectFile).toHaveBeenCalledWith(expect.objectContaining({ id: 'doc-1', documentVersionId: 'v1b' }));
    expect(setCurrentView).toHaveBeenCalledWith('evidence');
  });

  it('shows the health of the matter with its audit, and the registry', async () => {
    await mount();
    // The health of an empty chronology, and its audit, once the store has computed it.
    const audit = await screen.findByRole('region', { name: 'Matter Health Audit Log' }, { timeout: 10_000 });
    // The open review of Scan.pdf lowers it from 55 by its share, with its line.
    expect(screen.getByText('53/100')).toBeTruthy();
    expect(screen.getByText('2 items need attention • Click to review')).toBeTruthy();
    expect([...audit.querySelectorAll('li')].map((entry) => entry.textContent)).toEqual([
      '⚠ Timeline chronology is completely empty. Extract dates from documents to build the timeline.',
      '⚠ Open document review: Scan.pdf (ocr required low text) has not been reviewed yet, so its extracted text is not relied on.',
      '• No statutory citations referenced yet. Add applicable codes to the matter.',
    ]);
    const registry = card('Matter Registry & Forum');
    expect(within(registry).getByText('Direct Representation')).toBeTruthy();
    expect(within(registry).getByText('10 Jan 2024')).toBeTruthy();
  });

  it('lists the parties with their roles, says when there are none, and says when they cannot be read', async () => {
    repo
      .list('matter-rao', 'parties')
      .push(
        { id: 'pa1', name: 'Asha Rao', role: 'Petitioner', contactInfo: null },
        { id: 'pa2', name: 'State of Maharashtra', role: 'Respondent', contactInfo: 'Public Prosecutor, Pune' },
      );
    await mount();
    const parties = await screen.findByRole('list', { name: 'Parties' }, { timeout: 10_000 });
    expect([...parties.querySelectorAll('li')].map((row) => row.textContent)).toEqual([
      'Asha RaoPetitioner',
      'State of MaharashtraRespondent • Public Prosecutor, Pune',
    ]);
    cleanup();
    repo.list('matter-rao', 'parties').length = 0;
    await mount();
    expect(await screen.findByText(/^No parties recorded yet\./, undefined, { timeout: 10_000 })).toBeTruthy();
    cleanup();
    repo.on('partyList', () => {
      throw { code: 'PERSISTENCE_ERROR' };
    });
    await mount();
    expect(
      (await screen.findByText(/^The parties could not be read: /, undefined, { timeout: 10_000 })).getAttribute(
        'role',
      ),
    ).toBe('alert');
  });

  it('lists the open reviews and reads the queue again after a decision; a failed read is an error toast', async () => {
    await mount();
    const queue = await screen.findByRole('region', { name: 'Document Review Queue' }, { timeout: 10_000 });
    await waitFor(() => expect(within(queue).getByText('ocr required low text')).toBeTruthy());
    expect(within(queue).getByText('1 open')).toBeTruthy();
    expect(within(queue).queryByText('Notes.txt')).toBeNull();
    let decided: unknown = null;
    repo.on('resolve_document_review', (args) => {
      decided = args.input;
      return 3;
    });
    repo.on('list_document_reviews', () => {
      throw 'Command list_document_reviews not found';
    });
    fireEvent.click(within(queue).getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(within(queue).getByText('No extraction reviews are pending.')).toBeTruthy());
    expect(decided).toMatchObject({
      matterId: 'matter-rao',
      documentVersionId: 'v2',
      status: 'dismissed',
      expectedRevision: 2,
    });
    expect(toast()).toMatch(/^error: Document reviews could not be loaded/);
  });

  it('lists the least surely read pages of a review first and opens the document at one of them', async () => {
    repo.on('list_document_reviews', () => [
      {
        documentVersionId: 'v2',
        documentId: 'doc-2',
        documentName: 'Scan.pdf',
        reason: 'ocr_low_confidence',
        status: 'open',
        lowConfidencePages: [
          { page: 3, confidence: 41 },
          { page: 1, confidence: 66.6 },
        ],
      },
    ]);
    await mount();
    const queue = await screen.findByRole('region', { name: 'Document Review Queue' }, { timeout: 10_000 });
    await waitFor(() => expect(within(queue).getByText('2 pages below 70 %')).toBeTruthy());
    const pages = within(queue).getByRole('group', { name: 'Pages to check first' });
    expect([...pages.querySelectorAll('button')].map((button) => button.textContent)).toEqual([
      'Page 3 · 41 %',
      'Page 1 · 67 %',
    ]);
    fireEvent.click(within(pages).getByRole('button', { name: 'Page 3 · 41 %' }));
    expect(selectFile).toHaveBeenCalledWith(
      expect.objectContaining({ id: 'doc-2', documentVersionId: 'v2', extension: 'pdf', searchPage: 3 }),
    );
    expect(setCurrentView).toHaveBeenCalledWith('evidence');
  });

  it('selects a template, completes a task from the hearing checklist and resets the workflow', async () => {
    const today = new Date();
    repo
      .list('matter-rao', 'deadlines')
      .push(
        { id: 'd1', date: toDateOnlyText(today), label: 'Bail hearing', court: 'Sessions Court' },
        { id: 'd2', date: 'sometime', label: 'No date' },
      );
    await mount();
    const workflow = await screen.findByRole('region', { name: 'Case Workflow Checklist' }, { timeout: 10_000 });
    expect(within(workflow).getByText('Select Case Workflow')).toBeTruthy();
    expect(within(card('Hearing Checklist')).getByText('No pending workflow tasks.')).toBeTruthy();
    expect(within(card('Court Calendar & Deadlines')).getByText('1 scheduled')).toBeTruthy();
    expect(within(card('Court Calendar & Deadlines')).getByText('Today')).toBeTruthy();
    expect(screen.getByText('Hearing Scheduled')).toBeTruthy();

    fireEvent.click(within(workflow).getByText('Commercial Contract Dispute'));
    await waitFor(() =>
      expect(within(workflow).getByRole('heading', { name: 'Commercial Contract Dispute' })).toBeTruthy(),
    );
    expect(within(workflow).getByText('0/6 Tasks (0%)')).toBeTruthy();
    expect(within(workflow).getAllByRole('button', { name: 'Active Case Focus' })).toHaveLength(1);
    expect([...workflow.querySelectorAll('.ws-workflow__phase-title')].map((node) => node.textContent)).toEqual([
      'Pre-Litigation',
      'Filing Stage',
      'Defense & Trial',
    ]);
    const checklist = card('Hearing Checklist');
    expect(within(checklist).getByText(/^Next: /)).toBeTruthy();
    expect(within(checklist).getAllByRole('checkbox')).toHaveLength(4);

    fireEvent.click(within(checklist).getByRole('checkbox', { name: 'Draft & issue Legal Demand Notice' }));
    await waitFor(() => expect(within(workflow).getByText('1/6 Tasks (17%)')).toBeTruthy());
    expect(sent('taskSetStatus')[0].payload).toMatchObject({ id: 'comm-1', status: 'completed' });
    expect(
      within(card('Hearing Checklist')).queryByRole('checkbox', { name: 'Draft & issue Legal Demand Notice' }),
    ).toBeNull();

    fireEvent.click(within(workflow).getByRole('button', { name: 'Draft Plaint (Order VII Rule 1 CPC): pending' }));
    await waitFor(() =>
      expect(sent('taskSetStatus')[1].payload).toMatchObject({ id: 'comm-3', status: 'in-progress' }),
    );
    fireEvent.click(within(workflow).getAllByRole('button', { name: 'Set as Active Focus' })[1]);
    await waitFor(() => expect(sent('taskSetActive')).toHaveLength(1));

    fireEvent.click(within(workflow).getByRole('button', { name: 'Reset' }));
    await waitFor(() => expect(within(workflow).getByText('Select Case Workflow')).toBeTruthy());
    expect((sent('workflowReplace')[1].payload as { tasks: unknown[] }).tasks).toEqual([]);
  });

  const auditLines = async () => {
    const audit = await screen.findByRole('region', { name: 'Matter Health Audit Log' }, { timeout: 10_000 });
    return () => [...audit.querySelectorAll('li')].map((entry) => entry.textContent ?? '');
  };
  const SECTION_80 = /Section 80 CPC notice/;

  it.each([
    ['a criminal matter prosecuted by the State', 'State of Maharashtra v. Rao', 'Criminal', false],
    ['a criminal matter against the government', 'Rao v. Union of India', 'Criminal', false],
    ['a civil writ against the State', 'Rao v. State of Maharashtra', 'Civil', false],
    ['a civil suit against the State', 'Rao v. State of Maharashtra (O.S. 12/2024)', 'Civil', true],
  ])('%s: Section 80 CPC line %s', async (_name, name, category, shown) => {
    repo.matters[0].name = name;
    repo.matters[0].category = category;
    await mount();
    const lines = await auditLines();
    await waitFor(() => expect(lines().some((line) => line.startsWith('⚠ Open document review'))).toBe(true));
    expect(lines().some((line) => SECTION_80.test(line))).toBe(shown);
  });

  it('offers the corrections the audit finds and stores each through its record', async () => {
    repo.list('matter-rao', 'chronology').push({ id: 'ch-1', date: '03/04/2024', event: 'FIR registered' });
    repo.list('matter-rao', 'deadlines').push({ id: 'dl-1', label: 'Reply', date: '2024-13-01', type: 'filing' });
    repo.list('matter-rao', 'billingEntries').push({ id: 'b-1', description: 'Drafting', entryDate: '1 July 2024' });
    repo.list('matter-rao', 'citations').push({
      id: 'cite-1',
      section: '124A',
      act: 'IPC',
      status: 'verified',
      equivalent: 'S. 150 BNS',
      verifiedBy: 'A. Rao',
    });
    await mount();
    const audit = await screen.findByRole('region', { name: 'Matter Health Audit Log' }, { timeout: 10_000 });
    const fixes = await within(audit).findAllByRole('button');
    expect(fixes.map((button) => button.textContent)).toEqual([
      'Remove the equivalent',
      'Correct to 03 Apr 2024',
      'Correct to 01 Jul 2024',
    ]);
    // A month 13 cannot be read: it is named, with no correction offered.
    expect(audit.textContent).toContain('Date not readable: deadline "Reply" has \'2024-13-01\', which is not a date.');

    for (const name of ['Correct to 03 Apr 2024', 'Correct to 01 Jul 2024', 'Remove the equivalent']) {
      fireEvent.click(within(audit).getByRole('button', { name }));
      await waitFor(() => expect(toast()).toBe('success: Corrected'));
      await waitFor(() => expect(within(audit).queryByRole('button', { name })).toBeNull());
    }
    expect(sent('chronologyUpdate')[0].payload).toMatchObject({
      id: 'ch-1',
      date: '2024-04-03',
      event: 'FIR registered',
    });
    expect(sent('billingEntrySetDate')[0].payload).toMatchObject({ id: 'b-1', entry_date: '2024-07-01' });
    expect(sent('citationSetEquivalent')[0].payload).toMatchObject({ id: 'cite-1', equivalent: '' });
    expect(repo.list('matter-rao', 'citations')[0]).toMatchObject({ status: 'unverified', verifiedBy: null });
  });

  it('lowers the health for a contradiction and an unverified citation, and never calls it verified', async () => {
    repo.on('manualGraphList', () => ({
      revision: 2,
      nodes: [
        { id: 'w1', nodeType: 'person', label: 'Witness Kale', x: 0, y: 0 },
        { id: 'c1', nodeType: 'evidence', label: 'CCTV log', x: 1, y: 1 },
      ],
      edges: [{ id: 'e1', sourceNodeId: 'w1', targetNodeId: 'c1', relationshipType: 'CONTRADICTS', label: '' }],
    }));
    repo.list('matter-rao', 'citations').push({
      id: 'cite-1',
      section: 'S. 324',
      act: 'Indian Penal Code',
      status: 'mapping-suggested',
      equivalent: 'S. 118(1) BNS',
    });
    await mount();
    const lines = await auditLines();
    await waitFor(() =>
      expect(lines()).toContain('⚠ Evidentiary Contradiction: "Witness Kale" contradicts "CCTV log".'),
    );
    expect(lines()).toContain(
      '⚠ Unverified citation: S. 324 of Indian Penal Code has not been checked against the official text.',
    );
    // 100 × (0.3 × 0.5 + 0 + 0.2 + 0.2 × (1 − 0.25 − 0.1)) = 48
    expect(screen.getByText('48/100')).toBeTruthy();
    const citations = card('Statutory Provisions & Precedents');
    expect(within(citations).getByText('Unverified')).toBeTruthy();
    expect(within(citations).queryByText(/Verified|Valid Authority/)).toBeNull();
    expect(screen.getByText('0 verified, 1 unverified')).toBeTruthy();
  });
});
