// The Copilot panel's full layout over a stand-in service through the real Copilot port: the
// history column, the document-context picker and its exact selections, the inspector sections
// and the published inspector model, the status line, the cards of every item type, accepting a
// proposal into the artifact centre and the run controls.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { createCopilotPort } from '../matter/runtime/copilotPort';
import {
  buildCopilotInspectorModel,
  InspectorViewModelProvider,
  useInspectorViewModel,
} from '../contracts/inspectorViewModel';
import { RuntimeActivity } from './CopilotCards';
import CopilotWorkspace from './CopilotWorkspace';
import { transcriptItems } from './copilotTexts';
import type { JsonObject } from '../../../lib/json';

vi.mock('../../../lib/desktopRuntime', () => ({
  sendNotification: vi.fn(async () => ({ ok: true })),
  copyToClipboard: vi.fn(async () => ({ ok: true })),
  openExternalUrl: vi.fn(async () => ({ ok: true })),
}));
// A loaded machine running the suite beside it needs more than the default waits.
vi.setConfig({ testTimeout: 30_000 });

const MATTER = 'matter-rao';
const PRINCIPAL = 'principal-asha';
const runtime = vi.hoisted(() => ({ value: null as unknown, aiFeatures: 'on' }));
vi.mock('../matter/MatterProvider', () => ({
  useRuntimeUI: () => runtime.value,
  useActiveMatter: () => ({ id: 'matter-rao', name: 'Rao v. State' }),
  useMatterProjection: (select: (state: unknown) => unknown) =>
    select({ appSettings: { aiFeatures: runtime.aiFeatures } }),
}));

const base = (id: string, extra: JsonObject = {}): JsonObject => ({
  id,
  matterId: MATTER,
  title: `Conversation ${id}`,
  updatedAt: '2026-12-16T10:00:00.000Z',
  turns: [{ id: `${id}:u`, role: 'user', content: 'Check the FIR dates' }],
  status: 'ready',
  stage: 'Ready',
  progressPresentation: [],
  contextSelections: [],
  ...extra,
});

const documents = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    documentId: `doc-${i + 1}`,
    documentVersionId: `ver-${i + 1}`,
    documentName: `Exhibit ${i + 1}.pdf`,
    pageCount: 4,
    sourceHash: `sha256:${i + 1}`,
    statusLabel: 'Extracted',
  }));

const PROPOSAL = { id: 'prop-1', objective: 'Research anticipatory bail', intent: 'research', outcome: 'proposed' };

function standIn(conversations: JsonObject[], docs: JsonObject[]) {
  let list = conversations;
  const replace = (next: JsonObject) => {
    list = list.map((entry) => (entry.id === next.id ? next : entry));
    return next;
  };
  return {
    list: vi.fn(async () => list),
    listContextDocuments: vi.fn(async () => docs),
    listMatterIntelligenceBundles: vi.fn(async (): Promise<JsonObject[]> => [
      { id: 'b1', title: 'Chronology bundle', reviewStatus: 'approved' },
    ]),
    setContext: vi.fn(async (_m: string, _p: string, id: string, selections: JsonObject[]) =>
      replace({ ...list.find((entry) => entry.id === id)!, contextSelections: selections }),
    ),
    pause: vi.fn(async (_m: string, _p: string, id: string) =>
      replace({ ...list.find((entry) => entry.id === id)!, canPause: false, canResume: true }),
    ),
    acceptIntent: vi.fn(async (_m: string, _p: string, id: string) =>
      replace({
        ...list.find((entry) => entry.id === id)!,
        proposal: { ...PROPOSAL, outcome: 'accepted' },
        proposalAccepted: true,
        taskPreparation: { intent: 'research', proposal: PROPOSAL, fields: {} },
      }),
    ),
    declineProposal: vi.fn(async (_m: string, _p: string, id: string) => list.find((entry) => entry.id === id)),
  };
}

function InspectorProbe() {
  const model = useInspectorViewModel('copilot');
  return (
    <output aria-label="Published model">
      {model ? `${model.task} | ${model.context.map((entry) => entry.name).join(',')}` : 'none'}
    </output>
  );
}

function mount(service: JsonObject, props: JsonObject = {}, diagnostics: JsonObject = {}) {
  runtime.value = {
    copilot: createCopilotPort(service, { activeMatterId: () => MATTER, principalId: PRINCIPAL }),
    diagnostics: {
      copilot: {
        enabled: true,
        disabledReason: null,
        principalId: PRINCIPAL,
        citationVerification: '',
        ...diagnostics.copilot,
      },
      matterIntelligence: {
        enabled: false,
        disabledReason: 'receipt_trust_unconfigured',
        ...diagnostics.matterIntelligence,
      },
    },
  };
  return render(
    <InspectorViewModelProvider>
      <CopilotWorkspace sidebar={false} {...props} />
      <InspectorProbe />
    </InspectorViewModelProvider>,
  );
}

describe('the full layout', () => {
  it('lists history in a column and records exact context selections, shown in the inspector', async () => {
    const service = standIn([base('c1'), base('c2', { title: 'Second' })], documents(101));
    mount(service);
    const column = await screen.findByRole('complementary', { name: 'Conversation history' });
    expect(await within(column).findByRole('button', { name: /^Conversation c1/ })).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();

    const picker = screen.getByRole('region', { name: 'Document context' });
    expect(within(picker).getByText('0 selected')).toBeTruthy();
    expect(
      within(picker).getByText(
        'Nothing is uploaded by default. Select exact immutable versions and classify them before sending.',
      ),
    ).toBeTruthy();
    await waitFor(() => expect(within(picker).getAllByRole('checkbox')).toHaveLength(100));
    fireEvent.click(within(picker).getByRole('button', { name: 'Show more documents' }));
    expect(within(picker).getAllByRole('checkbox')).toHaveLength(101);
    expect(within(picker).getByText('Chronology bundle')).toBeTruthy();

    fireEvent.click(within(picker).getByRole('checkbox', { name: 'Exhibit 2.pdf' }));
    await waitFor(() => expect(within(picker).getByText('1 selected')).toBeTruthy());
    expect(service.setContext).toHaveBeenCalledWith(MATTER, PRINCIPAL, 'c1', [
      {
        documentId: 'doc-2',
        documentVersionId: 'ver-2',
        sourceHash: 'sha256:2',
        startPage: 1,
        endPage: 4,
        policy: null,
      },
    ]);
    const inspector = screen.getByLabelText('Copilot inspector');
    expect(within(inspector).getByText('Exhibit 2.pdf')).toBeTruthy();
    // The shell's copy comes through the provider's own state, one render after the panel's.
    await waitFor(() =>
      expect(screen.getByRole('status', { name: 'Published model' }).textContent).toBe(
        'Conversation c1 | Exhibit 2.pdf',
      ),
    );
    expect(screen.getByText('Ready. Runtime progress updates are idle.')).toBeTruthy();
    expect(screen.getByText(/send · /).textContent).toBe('Enter send · Shift+Enter newline');
  });

  it('opens a task preparation from the conversation, and is closed rather than expanded again', async () => {
    const onOpenArtifact = vi.fn();
    const onClose = vi.fn();
    mount(standIn([base('c1')], documents(1)), { onOpenArtifact, onClose, onExpand: vi.fn() });
    const column = await screen.findByRole('complementary', { name: 'Conversation history' });
    expect(await within(column).findByRole('button', { name: /^Conversation c1/ })).toBeTruthy();
    const group = screen.getByRole('group', { name: 'Prepare a task' });
    fireEvent.click(within(group).getByRole('button', { name: 'Matter Intelligence analysis' }));
    expect(onOpenArtifact.mock.calls[0][0]).toMatchObject({
      id: 'preparation:c1:intelligence',
      type: 'agent_task_preparation',
      content: { intent: 'intelligence' },
    });
    expect(screen.queryByRole('button', { name: 'Open full Copilot' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Close full Copilot' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('says when no document can be chosen', async () => {
    mount(standIn([base('c1')], []));
    expect(await screen.findByText('No fully extracted immutable document versions are available.')).toBeTruthy();
  });

  it('accepts a proposal into the artifact centre, with the picker locked, and runs the run controls', async () => {
    const onOpenArtifact = vi.fn();
    const service = standIn(
      [base('c1', { proposal: PROPOSAL, canPause: true, retryAt: new Date(Date.now() + 1500).toISOString() })],
      documents(1),
    );
    mount(service, { onOpenArtifact });
    const card = await screen.findByRole('article', { name: 'Proposed plan' });
    await waitFor(() =>
      expect(screen.getByRole('checkbox', { name: 'Exhibit 1.pdf' })).toHaveProperty('disabled', true),
    );
    expect(screen.getByText(/Retry available after/)).toBeTruthy();
    expect(await screen.findByRole('button', { name: 'Retry recovery' }, { timeout: 4000 })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Pause Runtime run' }));
    expect(await screen.findByRole('button', { name: 'Resume Runtime run' })).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Accept and prepare intent' }));
    await waitFor(() => expect(onOpenArtifact).toHaveBeenCalledTimes(1));
    expect(onOpenArtifact.mock.calls[0][0]).toMatchObject({
      id: 'preparation:prop-1',
      type: 'agent_task_preparation',
      editable: true,
    });
    expect(await screen.findByText('Proposal accepted')).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Message Copilot' })).toHaveProperty('disabled', true);
  });

  it('shows every kind of item as its card', async () => {
    const rich = base('c1', {
      status: 'completed',
      stage: 'Completed',
      progressPresentation: [
        { key: 'c1:1', label: 'Searched statutes', details: ['BNSS s. 482'], approvedTool: 'statute_search' },
      ],
      naturalAnswer: 'Bail is **likely**.',
      research: {
        summary: 'Two authorities',
        evidence: [{ id: 'e1', sourceId: 'SC-2024-1', passage: 'Liberty is the rule.' }],
        followUps: ['Check the delay'],
      },
      citationVerification: { id: 'r1', status: 'verified', citations: [{ id: 'cit1', canonical: '(2024) 1 SCC 1' }] },
      sources: [{ id: 's1', title: 'Judgment', preview: 'Preview text' }],
      timeline: [{ label: 'Submitted' }],
      usage: { tokens: 1200, cost: 0, disclosure: 'Live Copilot agent usage.' },
    });
    mount(standIn([rich], []));
    expect(await screen.findByText('Validated Runtime result acknowledged.')).toBeTruthy();
    expect(screen.getByText('Searched statutes')).toBeTruthy();
    expect(screen.getByRole('article', { name: 'Citation verification report' })).toBeTruthy();
    expect(screen.getByText('Runtime activity and provenance')).toBeTruthy();
    expect(screen.getByText('Liberty is the rule.')).toBeTruthy();
    expect(screen.getAllByText('(2024) 1 SCC 1').length).toBeGreaterThan(0);
    fireEvent.click(screen.getByRole('button', { name: 'Check the delay' }));
    expect((screen.getByRole('textbox', { name: 'Message Copilot' }) as HTMLTextAreaElement).value).toBe(
      'Check the delay',
    );
    const inspector = screen.getByLabelText('Copilot inspector');
    expect(within(inspector).getByText('statute_search')).toBeTruthy();
    expect(within(inspector).getByText('1,200 tokens · Live Copilot agent usage.')).toBeTruthy();
    // Artifacts of the inspector open in the artifact centre.
    expect(within(inspector).getByRole('button', { name: 'Citation verification report' })).toBeTruthy();
    expect(transcriptItems(rich).map((item) => item.type)).toEqual([
      'user',
      'tool_result',
      'natural_answer',
      'research',
      'evidence',
      'verification',
      'citation',
      'source',
      'timeline',
      'success',
    ]);
    await act(async () => undefined);
  });
});

describe('the result cards', () => {
  const REPORT = {
    id: 'rep-9',
    status: 'issues_found',
    quoteAccuracy: 0.916,
    propositionCoverage: 1,
    confidence: 0.7,
    uncertainties: ['Whether the 2023 amendment applies', { description: 'Pinpoint of para 12' }],
    citations: [
      {
        id: 'cit-1',
        canonical: '(2024) 1 SCC 1',
        jurisdiction: 'India',
        authorityType: 'judgment',
        issuingBody: 'Supreme Court of India',
        date: '2024-01-05',
        pinpoint: 'para 12',
        resolution: 'resolved',
        aggregateLabel: 'Supported',
        confidence: 0.85,
        occurrences: [{ location: 'Paragraph 3', text: 'bail is the rule' }],
        facets: {
          existence: { status: 'passed', verifier: 'registry', finding: 'Reported' },
          currentness: { status: 'warning', verifier: 'citator', finding: 'Distinguished once' },
        },
      },
      {
        canonical: 'AIR 1978 SC 597',
        facets: [{ facet: 'support', status: 'failed', verifier: 'reader', finding: 'Does not hold this' }],
      },
    ],
    quoteFindings: [{ quote: 'bail is the rule', status: 'exact', finding: 'Matches para 12' }],
    propositionFindings: [{ proposition: 'Delay favours bail', status: 'partial' }],
    integrityFindings: [{ check: 'Report digest', status: 'verified' }],
    sourcePreviews: [
      { sourceId: 'src-1', title: 'Satender Kumar Antil', preview: 'The judgment reads...' },
      { sourceId: 'src-2' },
    ],
    passagePreviews: [{ sourceId: 'src-1', locator: 'Paragraph 12', passage: 'Bail is the rule, jail the exception.' }],
    repairs: [{ description: 'Cite para 12 instead of para 21' }],
    provenance: [{ kind: 'research_result', reference: 'res-4', digest: 'sha256:aa' }],
    receipts: [{ id: 'rc-1', issuer: 'verifier.example', issuedAt: '2026-12-16T10:05:00Z', digest: 'sha256:bb' }],
    completedAt: '2026-12-16T10:04:00Z',
    digest: 'sha256:cc',
  };

  it('shows every part of a citation verification report', async () => {
    mount(standIn([base('c1', { status: 'completed', stage: 'Completed', citationVerification: REPORT })], []));
    const report = await screen.findByRole('article', { name: 'Citation verification report' });
    const facts = Array.from(report.querySelectorAll(':scope > dl dd')).map((dd) => dd.textContent);
    expect(facts).toEqual(['92%', '100%', '70%', '2']);
    expect(within(report).getByText('issues_found')).toBeTruthy();
    expect(within(report).getByText('Integrity checked')).toBeTruthy();
    expect(within(report).getByText('Semantics validated')).toBeTruthy();

    const first = within(report).getByRole('region', { name: '(2024) 1 SCC 1' });
    const identity = Array.from(first.querySelectorAll('dl dd')).map((dd) => dd.textContent);
    expect(identity).toEqual([
      'India',
      'judgment',
      'Supreme Court of India',
      'Not reported',
      '2024-01-05',
      'para 12',
      'resolved',
      'Supported · 85%',
    ]);
    expect(within(first).getByRole('list', { name: 'Occurrences of (2024) 1 SCC 1' }).textContent).toBe(
      'Paragraph 3: bail is the rule',
    );
    // Every citation lists the six checks in one order, each "Not reported" until checked; the
    // table's region takes the focus so the keyboard can scroll it.
    const checks = within(first).getByRole('region', { name: 'Checks of (2024) 1 SCC 1' });
    expect(checks.tabIndex).toBe(0);
    const rows = (region: HTMLElement) =>
      within(region)
        .getAllByRole('row')
        .slice(1)
        .map((row) =>
          Array.from(row.children)
            .map((cell) => cell.textContent)
            .join('|'),
        );
    expect(rows(checks)).toEqual([
      'Existence|passed|registry|Reported',
      'Passage|Not reported|Not reported|Not reported',
      'Support|Not reported|Not reported|Not reported',
      'Authority|Not reported|Not reported|Not reported',
      'Currentness|warning|citator|Distinguished once',
      'Applicability|Not reported|Not reported|Not reported',
    ]);
    expect(rows(within(report).getByRole('region', { name: 'Checks of AIR 1978 SC 597' }))[2]).toBe(
      'Support|failed|reader|Does not hold this',
    );

    const section = (name: string) =>
      within(report).getByRole('region', { name }).querySelector('ul, figure')!.parentElement!.textContent;
    expect(section('Quote findings')).toContain('bail is the rule exact · Matches para 12');
    expect(section('Proposition findings')).toContain('Delay favours bail partial');
    expect(section('Integrity findings')).toContain('Report digest verified');
    expect(section('Source previews')).toContain('Satender Kumar AntilThe judgment reads...');
    expect(section('Source previews')).toContain('src-2No source preview was delivered.');
    expect(section('Passage previews')).toContain('src-1 · Paragraph 12Bail is the rule, jail the exception.');
    expect(section('Outstanding uncertainty')).toContain('Whether the 2023 amendment appliesPinpoint of para 12');
    expect(section('Proposal-only repairs')).toContain('Cite para 12 instead of para 21 Proposal only; not applied');
    expect(section('Provenance and receipts')).toContain('research_result · res-4 · sha256:aa');
    expect(section('Provenance and receipts')).toContain(
      'Receipt rc-1 · verifier.example · 2026-12-16T10:05:00Z · digest sha256:bb',
    );
    expect(within(report).getByText('Report rep-9 · 2026-12-16T10:04:00Z · digest sha256:cc')).toBeTruthy();
    await act(async () => undefined);
  });

  it('says what a sparse report did not report, and leaves out its empty lists', async () => {
    mount(
      standIn(
        [base('c1', { status: 'completed', stage: 'Completed', citationVerification: { quoteAccuracy: 250 } })],
        [],
      ),
    );
    const report = await screen.findByRole('article', { name: 'Citation verification report' });
    const facts = Array.from(report.querySelectorAll(':scope > dl dd')).map((dd) => dd.textContent);
    expect(facts).toEqual(['Not reported', 'Not reported', 'Not reported', '0']);
    expect(within(report).queryAllByRole('region')).toHaveLength(0);
    expect(within(report).getByText('Report Not reported · Not reported · digest Not reported')).toBeTruthy();
    await act(async () => undefined);
  });

  it('shows the whole proposal and its decision once declined', async () => {
    const proposal = {
      id: 'prop-2',
      summary: 'Draft a bail application',
      intent: 'drafting.bail_application',
      targetTaskType: 'controlled_drafting',
      targetTaskVersion: 2,
      preparationOwner: 'DraftPad',
      requiredInputs: ['base_version', 'fir_copy'],
      approvalGates: ['lawyer_review'],
      references: ['r1', 'r2', 'r3'],
      sourceScope: 'FIR and charge sheet',
      sourceProvenance: [{ kind: 'document_version', reference: 'ver-1', digest: 'sha256:01' }],
      outcome: 'proposed',
      actionLabel: 'Prepare the draft',
    };
    const service = standIn([base('c1', { proposal })], []);
    service.listMatterIntelligenceBundles.mockResolvedValue([{ id: 'b1' }, { id: 'b2' }]);
    service.declineProposal.mockImplementation(async () =>
      base('c1', { proposal: { ...proposal, outcome: 'decided', decision: 'declined' } }),
    );
    mount(
      service,
      {},
      { copilot: { citationVerification: 'Available after an accepted Research result is acknowledged.' } },
    );
    const card = await screen.findByRole('article', { name: 'Proposed plan' });
    expect(within(card).getByText('Draft a bail application')).toBeTruthy();
    expect(Array.from(card.querySelectorAll(':scope > dl dd')).map((dd) => dd.textContent)).toEqual([
      'drafting.bail_application',
      'controlled_drafting 2',
      'DraftPad',
    ]);
    expect(within(card).getByRole('list', { name: 'Required inputs' }).textContent).toBe('base versionfir copy');
    expect(within(card).getByRole('list', { name: 'Approval gates' }).textContent).toBe('lawyer review');
    const evidence = within(card).getByRole('region', { name: 'Evidence' });
    expect(evidence.textContent).toBe(
      'Evidence3 bound referencesFIR and charge sheetdocument_version · ver-1 · sha256:01',
    );
    expect(within(card).getByRole('region', { name: 'Citation verification' }).textContent).toContain(
      'Not verified · Available after an accepted Research result is acknowledged.',
    );
    const intelligence = within(card).getByRole('region', { name: 'Matter Intelligence' });
    expect(intelligence.textContent).toContain(
      'Unavailable · The AI assistant is not set up in this copy of Pelmiran.',
    );
    await waitFor(() =>
      expect(intelligence.textContent).toContain(
        '2 reviewed, verified immutable bundle projections are available above. No automatic selection or canonical matter mutation.',
      ),
    );
    fireEvent.click(within(card).getByRole('button', { name: 'Decline proposal' }));
    expect(await screen.findByText('Proposal declined')).toBeTruthy();
    expect(service.declineProposal).toHaveBeenCalledWith(MATTER, PRINCIPAL, 'c1');
    expect(screen.queryByRole('button', { name: 'Prepare the draft' })).toBeNull();
  });

  it('shows a bare proposal with its fallbacks and one bundle in the singular', async () => {
    const service = standIn([base('c1', { proposal: { id: 'p3' } })], []);
    service.listMatterIntelligenceBundles.mockResolvedValue([{ id: 'b1' }]);
    mount(service, {}, { matterIntelligence: { enabled: true, disabledReason: null } });
    const card = await screen.findByRole('article', { name: 'Proposed plan' });
    expect(within(card).getByText('Review proposed task')).toBeTruthy();
    expect(within(card).getByText('0 bound references')).toBeTruthy();
    expect(within(card).getByText('No source scope proposed')).toBeTruthy();
    expect(within(card).getByText('No source preview was delivered.')).toBeTruthy();
    expect(within(card).getByText('Source authority must still be reviewed.')).toBeTruthy();
    expect(within(card).getByText('Requires an acknowledged Research result.')).toBeTruthy();
    expect(within(card).getByText('Services available')).toBeTruthy();
    expect(
      await within(card).findByText(
        '1 reviewed, verified immutable bundle projection is available above. No automatic selection or canonical matter mutation.',
      ),
    ).toBeTruthy();
    expect(within(card).getByRole('button', { name: 'Accept and prepare intent' })).toBeTruthy();
  });

  it('lists the runtime timeline with its times', () => {
    render(
      <RuntimeActivity
        conversation={{
          timeline: [{ label: 'Submitted', at: '2026-12-16T10:00:00Z' }, { stage: 'Verifying' }, 'Delivered'],
          usage: { tokens: 0, cost: 0.02 },
        }}
      />,
    );
    expect(screen.getByRole('list', { name: 'Runtime timeline' }).textContent).toBe(
      'Submitted · 2026-12-16T10:00:00ZVerifyingDelivered',
    );
    expect(screen.getByText('Tokens: 0')).toBeTruthy();
    expect(screen.getByText('Cost: 0.02')).toBeTruthy();
  });
});

describe('the Copilot inspector model', () => {
  it('names context selections, looking up those given as text', () => {
    const model = buildCopilotInspectorModel(
      {
        title: 'Bail',
        status: 'cloud_running',
        stage: 'Running',
        contextSelections: [{ documentVersionId: 'v1', documentName: 'FIR.pdf', sourceHash: 'h1' }, 'v2', 'v3'],
        progressPresentation: [{ approvedTool: 'search' }, { approvedTool: '' }],
        research: { summary: 'S', evidence: [{ evidenceId: 'e1', source: { sourceId: 'src' }, passageText: 'P' }] },
        citationVerification: { status: 'partial', other: 1 },
      },
      [{ versionId: 'v2', displayName: 'Charge sheet', sourceHash: 'h2' }],
    );
    expect(model).toMatchObject({
      source: 'Copilot',
      workflow: 'Copilot',
      task: 'Bail',
      status: 'cloud_running',
      context: [
        { name: 'FIR.pdf', versionId: 'v1', sourceHash: 'h1' },
        { name: 'Charge sheet', versionId: 'v2', sourceHash: 'h2' },
        { name: 'Document', versionId: 'v3', sourceHash: '' },
      ],
      tools: ['search'],
      usage: null,
      research: 'S',
      verification: 'partial',
      evidence: [{ id: 'e1', source: 'src', passage: 'P' }],
    });
  });
});
