// The Copilot panel's full layout over a stand-in service through the real Copilot port: the
// history column, the document-context picker and its exact selections, the inspector sections
// and the published inspector model, the status line, the cards of every item type, accepting a
// proposal into the artifact centre and the run controls.
import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { createCopilotPort } from '../matter/runtime/copilotPort';
import { buildCopilotInspectorModel, InspectorViewModelProvider, useInspectorViewModel } from '../shell/inspectorViewModel';
import CopilotWorkspace from './CopilotWorkspace';
import { transcriptItems } from './copilotTexts';

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

vi.mock('../../../lib/desktopRuntime', () => ({
  sendNotification: vi.fn(async () => ({ ok: true })),
  copyToClipboard: vi.fn(async () => ({ ok: true })),
  openExternalUrl: vi.fn(async () => ({ ok: true })),
}));
// A loaded machine running the suite beside it needs more than the default waits.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

const MATTER = 'matter-rao';
const PRINCIPAL = 'principal-asha';
const runtime = vi.hoisted(() => ({ value: null as unknown }));
vi.mock('../matter/MatterProvider', () => ({
  useRuntimeUI: () => runtime.value,
  useActiveMatter: () => ({ id: 'matter-rao', name: 'Rao v. State' }),
}));

const base = (id: string, extra: Json = {}): Json => ({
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

function standIn(conversations: Json[], docs: Json[]) {
  let list = conversations;
  const replace = (next: Json) => {
    list = list.map((entry) => (entry.id === next.id ? next : entry));
    return next;
  };
  return {
    list: vi.fn(async () => list),
    listContextDocuments: vi.fn(async () => docs),
    listMatterIntelligenceBundles: vi.fn(async () => [{ id: 'b1', title: 'Chronology bundle', reviewStatus: 'approved' }]),
    setContext: vi.fn(async (_m: string, _p: string, id: string, selections: Json[]) =>
      replace({ ...list.find((entry) => entry.id === id)!, contextSelections: selections }),
    ),
    pause: vi.fn(async (_m: string, _p: string, id: string) => replace({ ...list.find((entry) => entry.id === id)!, canPause: false, canResume: true })),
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
  return <output aria-label="Published model">{model ? `${model.task} | ${model.context.map((entry) => entry.name).join(',')}` : 'none'}</output>;
}

function mount(service: Json, props: Json = {}) {
  runtime.value = {
    copilot: createCopilotPort(service, { activeMatterId: () => MATTER, principalId: PRINCIPAL }),
    diagnostics: {
      copilot: { enabled: true, disabledReason: null, principalId: PRINCIPAL, citationVerification: '' },
      matterIntelligence: { enabled: false, disabledReason: 'receipt_trust_unconfigured' },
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
    expect(within(picker).getByText('Nothing is uploaded by default. Select exact immutable versions and classify them before sending.')).toBeTruthy();
    await waitFor(() => expect(within(picker).getAllByRole('checkbox')).toHaveLength(100));
    fireEvent.click(within(picker).getByRole('button', { name: 'Show more documents' }));
    expect(within(picker).getAllByRole('checkbox')).toHaveLength(101);
    expect(within(picker).getByText('Chronology bundle')).toBeTruthy();

    fireEvent.click(within(picker).getByRole('checkbox', { name: 'Exhibit 2.pdf' }));
    await waitFor(() => expect(within(picker).getByText('1 selected')).toBeTruthy());
    expect(service.setContext).toHaveBeenCalledWith(MATTER, PRINCIPAL, 'c1', [
      { documentId: 'doc-2', documentVersionId: 'ver-2', sourceHash: 'sha256:2', startPage: 1, endPage: 4, policy: null },
    ]);
    const inspector = screen.getByLabelText('Copilot inspector');
    expect(within(inspector).getByText('Exhibit 2.pdf')).toBeTruthy();
    expect(screen.getByRole('status', { name: 'Published model' }).textContent).toBe('Conversation c1 | Exhibit 2.pdf');
    expect(screen.getByText('Ready. Runtime progress updates are idle.')).toBeTruthy();
    expect(screen.getByText(/send · /).textContent).toBe('Enter send · Shift+Enter newline');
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
    await waitFor(() => expect(screen.getByRole('checkbox', { name: 'Exhibit 1.pdf' })).toHaveProperty('disabled', true));
    expect(screen.getByText(/Retry available after/)).toBeTruthy();
    expect(await screen.findByRole('button', { name: 'Retry recovery' }, { timeout: 4000 })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Pause Runtime run' }));
    expect(await screen.findByRole('button', { name: 'Resume Runtime run' })).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Accept and prepare intent' }));
    await waitFor(() => expect(onOpenArtifact).toHaveBeenCalledTimes(1));
    expect(onOpenArtifact.mock.calls[0][0]).toMatchObject({ id: 'preparation:prop-1', type: 'agent_task_preparation', editable: true });
    expect(await screen.findByText('Proposal accepted')).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Message Copilot' })).toHaveProperty('disabled', true);
  });

  it('shows every kind of item as its card', async () => {
    const rich = base('c1', {
      status: 'completed',
      stage: 'Completed',
      progressPresentation: [{ key: 'c1:1', label: 'Searched statutes', details: ['BNSS s. 482'], approvedTool: 'statute_search' }],
      naturalAnswer: 'Bail is **likely**.',
      research: { summary: 'Two authorities', evidence: [{ id: 'e1', sourceId: 'SC-2024-1', passage: 'Liberty is the rule.' }], followUps: ['Check the delay'] },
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
    expect((screen.getByRole('textbox', { name: 'Message Copilot' }) as HTMLTextAreaElement).value).toBe('Check the delay');
    const inspector = screen.getByLabelText('Copilot inspector');
    expect(within(inspector).getByText('statute_search')).toBeTruthy();
    expect(within(inspector).getByText('1200 tokens · 0 USD · Live Copilot agent usage.')).toBeTruthy();
    // Artifacts of the inspector open in the artifact centre.
    expect(within(inspector).getByRole('button', { name: 'Citation verification report' })).toBeTruthy();
    expect(transcriptItems(rich).map((item) => item.type)).toEqual([
      'user', 'tool_result', 'natural_answer', 'research', 'evidence', 'verification', 'citation', 'source', 'timeline', 'success',
    ]);
    await act(async () => undefined);
  });
});

describe('the Copilot inspector model', () => {
  it('names context selections, looking up those given as text', () => {
    const model = buildCopilotInspectorModel(
      {
        title: 'Bail',
        status: 'cloud_running',
        stage: 'Running',
        contextSelections: [
          { documentVersionId: 'v1', documentName: 'FIR.pdf', sourceHash: 'h1' },
          'v2',
          'v3',
        ],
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
