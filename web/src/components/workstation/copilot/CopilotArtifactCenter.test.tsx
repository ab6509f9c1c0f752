// The artifact centre over a stand-in Copilot service that yields proposals (the legal-query
// client yields none): its tabs, a read-only panel and the preparation forms' exact payloads.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { createCopilotPort } from '../matter/runtime/copilotPort';
import CopilotArtifactCenter, { preparationFailureText } from './CopilotArtifactCenter';
import { projectCopilotArtifacts } from '../../../lib/copilot/artifactProjection';
import type { JsonObject } from '../../../lib/json';

vi.setConfig({ testTimeout: 30_000 });
vi.mock('../../../lib/desktopRuntime', () => ({ openExternalUrl: vi.fn() }));
const runtime = vi.hoisted(() => ({ value: null as unknown, aiFeatures: 'on' }));
vi.mock('../matter/MatterProvider', () => ({
  useRuntimeUI: () => runtime.value,
  useActiveMatter: () => ({ id: 'matter-rao', name: 'Rao v. State' }),
  useMatterProjection: (select: (state: unknown) => unknown) =>
    select({ appSettings: { aiFeatures: runtime.aiFeatures } }),
}));

function mount(conversation: JsonObject, service: JsonObject, activeId: string | null = null) {
  runtime.value = {
    copilot: createCopilotPort(service, { activeMatterId: () => 'matter-rao', principalId: 'p1' }),
    diagnostics: { copilot: { enabled: true, disabledReason: null, principalId: 'p1', citationVerification: '' } },
  };
  const artifacts = projectCopilotArtifacts(conversation, []);
  const onSelect = vi.fn();
  const onClose = vi.fn();
  const onOpen = vi.fn();
  const view = render(
    <CopilotArtifactCenter
      state={{ tabs: artifacts, activeId }}
      onSelect={onSelect}
      onClose={onClose}
      onOpen={onOpen}
    />,
  );
  return { onSelect, onClose, onOpen, view };
}

const research = {
  id: 'conv-1',
  proposal: { id: 'prop-1', objective: 'Is anticipatory bail barred?', sourceScope: 'matter-rao/statutes' },
  taskPreparation: { intent: 'research' },
  draft: { id: 'd1', title: 'Reply draft', content: '**Reply** text' },
};

describe('CopilotArtifactCenter', () => {
  it('shows tabs with close buttons and a read-only draft panel', () => {
    const { onSelect, onClose } = mount(research, {}, 'draft:d1');
    const tabs = within(screen.getByRole('tablist', { name: 'Open Copilot artifacts' })).getAllByRole('tab');
    expect(tabs.map((tab) => tab.textContent)).toEqual(['Prepare research', 'Reply draft']);
    expect(screen.getByText('Read-only Copilot artifact')).toBeTruthy();
    expect(screen.getByText('Preview only. Draft actions remain in DraftPad.')).toBeTruthy();
    fireEvent.click(tabs[0]);
    expect(onSelect).toHaveBeenCalledWith('preparation:prop-1');
    fireEvent.click(screen.getByRole('button', { name: 'Close Reply draft' }));
    expect(onClose).toHaveBeenCalledWith('draft:d1');
  });

  it('the research form sends the confirmed inputs exactly; editing a limit leaves the preset', async () => {
    const executeIntent = vi.fn(async () => ({}));
    mount(research, { executeIntent });
    expect(screen.getByText('Agent task preparation')).toBeTruthy();
    const submit = screen.getByRole('button', { name: 'Confirm inputs and run Research' }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Jurisdiction'), { target: { value: '  India ' } });
    fireEvent.change(screen.getByLabelText('As-of date'), { target: { value: '2026-12-01' } });
    fireEvent.click(screen.getByLabelText('commentary'));
    fireEvent.click(screen.getByRole('button', { name: /Deep Search/ }));
    expect(screen.getByRole('button', { name: /Deep Search/ }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.change(screen.getByLabelText('maxQueries'), { target: { value: '0' } });
    expect(submit.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('maxQueries'), { target: { value: '20' } });
    expect(screen.getByRole('button', { name: /Deep Search/ }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(submit);
    await waitFor(() => expect(executeIntent).toHaveBeenCalledTimes(1));
    expect(executeIntent).toHaveBeenCalledWith('matter-rao', 'p1', 'conv-1', {
      proposalId: 'prop-1',
      intent: 'research',
      request: {
        question: 'Is anticipatory bail barred?',
        jurisdiction: 'India',
        asOfDate: '2026-12-01',
        sourceScope: 'matter-rao/statutes',
        sourceClasses: ['official_web', 'commentary'],
        contraryAuthoritySearchRequired: true,
        stopCriteria: {
          minimumCoveragePercent: 80,
          maxConsecutiveSearchesWithoutNewEvidence: 3,
          maxUnresolvedQuestions: 2,
        },
        resourceLimits: {
          maxQueries: 20,
          maxSources: 24,
          maxEvidenceItems: 48,
          maxPassagesPerSource: 8,
          maxExactPagesPerSource: 12,
          maxDurationSeconds: 600,
        },
      },
    });
  });

  it('the verify form needs one acknowledged result and shows failure texts', async () => {
    const executeIntent = vi.fn(async () => {
      throw new Error('copilot_intent_revision_stale');
    });
    const listAcknowledgedResearch = vi.fn(async () => [
      { desktopRequestId: 'r-7', title: 'Bail research', completedAt: '2026-12-02' },
    ]);
    mount(
      { id: 'conv-2', proposal: { id: 'p2' }, taskPreparation: { intent: 'verify' } },
      { executeIntent, listAcknowledgedResearch },
    );
    fireEvent.click(await screen.findByLabelText('Bail research (02 Dec 2026)'));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm selection and verify' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'The matter changed. Re-run Copilot before executing this intent.',
    );
    expect(executeIntent).toHaveBeenCalledWith('matter-rao', 'p1', 'conv-2', {
      proposalId: 'p2',
      intent: 'verify',
      researchDesktopRequestId: 'r-7',
    });
    expect(preparationFailureText(new Error('other'))).toBe('The intent could not be prepared safely.');
  });

  it('a drafting intent opens the owning workspace and asks it to prepare the operation', async () => {
    const seen: unknown[] = [];
    const onView = (event: Event) => seen.push((event as CustomEvent).detail);
    const onPrepare = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener('veyrun-set-view', onView);
    window.addEventListener('veyrun-prepare-controlled-drafting', onPrepare);
    const { onClose } = mount({ id: 'c3', proposal: { id: 'p3' }, taskPreparation: { intent: 'drafting.reply' } }, {});
    expect(screen.getByRole('heading', { name: 'Prepare reply', level: 4 })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open owning workspace' }));
    await waitFor(() => expect(seen).toEqual(['drafting', { operation: 'drafting.reply' }]));
    // The preparation's tab closes, so that the workspace it leads to is not covered.
    expect(onClose).toHaveBeenCalledWith('preparation:p3');
    window.removeEventListener('veyrun-set-view', onView);
    window.removeEventListener('veyrun-prepare-controlled-drafting', onPrepare);
  });

  it.each([
    ['copilot_intent_revision_stale', 'The matter changed. Re-run Copilot before executing this intent.'],
    ['copilot_intent_cross_matter', 'The proposal belongs to another matter.'],
    ['copilot_intent_outcome_binding_invalid', 'The acknowledged Copilot result could not be verified.'],
    [
      'copilot_intent_execution_unavailable',
      'The owning Matter Intelligence and Controlled Drafting services are unavailable.',
    ],
    ['runtime_matter_unauthorized', 'The intent could not be prepared safely.'],
  ])('a preparation failing with %s says so', (code, text) => {
    expect(preparationFailureText(new Error(code))).toBe(text);
  });

  it('prepares a task from the centre, offering only what the AI setting allows', () => {
    runtime.aiFeatures = 'on';
    const { onOpen, view } = mount(research, {}, 'draft:d1');
    const group = screen.getByRole('group', { name: 'Prepare a task' });
    expect(
      within(group)
        .getAllByRole('button')
        .map((button) => button.textContent),
    ).toEqual(['Matter Intelligence analysis', 'Controlled draft']);
    fireEvent.click(within(group).getByRole('button', { name: 'Controlled draft' }));
    expect(onOpen).toHaveBeenCalledWith({
      id: 'preparation:conv-1:drafting.create',
      type: 'agent_task_preparation',
      title: 'Prepare Controlled draft',
      conversationId: 'conv-1',
      editable: true,
      content: { intent: 'drafting.create', requirements: ['active_base_version', 'template_version', 'source_spans'] },
    });
    view.unmount();
    // Local only keeps the cloud analyses out of reach.
    runtime.aiFeatures = 'local_only';
    mount(research, {}, 'draft:d1');
    expect(screen.queryByRole('group', { name: 'Prepare a task' })).toBeNull();
    runtime.aiFeatures = 'on';
  });

  it('the verify form without acknowledged results says so and cannot be confirmed', async () => {
    mount(
      { id: 'conv-4', proposal: { id: 'p4' }, taskPreparation: { intent: 'verify' } },
      { listAcknowledgedResearch: vi.fn(async () => []) },
    );
    expect(await screen.findByText('No acknowledged Research result is available for this matter.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Confirm selection and verify' })).toHaveProperty('disabled', true);
  });

  it('the intelligence intent opens the Matter Intelligence view and prepares nothing itself', async () => {
    const seen: string[] = [];
    const record = (event: Event) => seen.push(`${event.type}:${JSON.stringify((event as CustomEvent).detail)}`);
    window.addEventListener('veyrun-set-view', record);
    window.addEventListener('veyrun-prepare-controlled-drafting', record);
    mount(
      {
        id: 'c5',
        proposal: { id: 'p5' },
        taskPreparation: { intent: 'intelligence', requirements: ['document_versions', 'reviewed_results'] },
      },
      {},
    );
    expect(screen.getByRole('heading', { name: 'Select exact Matter Intelligence inputs', level: 4 })).toBeTruthy();
    expect(
      screen.getByText(
        'Use the existing selection workspace to choose immutable document versions, pages, spans, and reviewed prior results.',
      ),
    ).toBeTruthy();
    expect(screen.getByText('document versions')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open owning workspace' }));
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    expect(seen).toEqual(['veyrun-set-view:"intelligence"']);
    window.removeEventListener('veyrun-set-view', record);
    window.removeEventListener('veyrun-prepare-controlled-drafting', record);
  });

  it('the verification artifact shows the report card', () => {
    mount(
      { id: 'c6', citationVerification: { id: 'rep-1', status: 'verified', digest: 'sha256:dd' } },
      {},
      'verification:rep-1',
    );
    expect(screen.getByText('Read-only Copilot artifact')).toBeTruthy();
    const report = screen.getByRole('article', { name: 'Citation verification report' });
    expect(within(report).getByText('Report rep-1 · Not reported · digest sha256:dd')).toBeTruthy();
  });
});
