import { cleanCopilotAnswer } from './answerCleaning';
import {
  AGENT_DISCLOSURE,
  AgentRunError,
  DRAFT_FAILED_TEXT,
  DRAFT_PARTIAL_TEXT,
  INTERRUPTED_NOTICE,
  NOT_COMPLETED_TEXT,
  NO_PLAN_TEXT,
  applyAgentEvent,
  interruptedAnswer,
  type AgentEventContext,
} from './agentEvents';
import { newConversation, type CopilotConversation } from './conversation';

const NOW = '2026-03-04T10:00:00.000Z';
const context: AgentEventContext = { now: NOW, nowMs: 1_772_000_000_000, requestedMode: 'standard' };

const PLEADING =
  'IN THE COURT OF THE SESSIONS JUDGE, SAKET COURTS, NEW DELHI\n\n' +
  'BAIL APPLICATION NO. ____ OF 2026\n\n' +
  'APPLICATION UNDER SECTION 480 BNSS FOR GRANT OF REGULAR BAIL\n\n' +
  '1. That the applicant was arrested on 3 March 2026 in FIR No. 112 of 2026.\n\n' +
  '2. That the applicant has cooperated with the investigation throughout.\n\n' +
  'PRAYER\n\nIt is therefore prayed that the applicant be released on bail.';

function running(content = ''): CopilotConversation {
  const base = newConversation('c1', 'm1', NOW);
  return {
    ...base,
    status: 'cloud_running',
    stage: 'Reviewing your request',
    canCancel: true,
    draftContext: { documentVersionIds: ['v1', 'v2'], excerpts: [], binding: 'v1,v2' },
    turns: [
      { id: 'c1:user:1', role: 'user', content: 'Can the accused get bail?' },
      { id: 'c1:copilot:1', role: 'copilot', content },
    ],
  };
}

function apply(events: unknown[], start = running(), ctx = context) {
  let conversation = start;
  const handoffs = [];
  for (const event of events) {
    const outcome = applyAgentEvent(conversation, event, ctx);
    conversation = outcome.conversation;
    if (outcome.handoff) handoffs.push(outcome.handoff);
  }
  return { conversation, handoffs, answer: conversation.turns[conversation.turns.length - 1].content };
}

describe('applyAgentEvent', () => {
  it('appends tokens and sections, and replaces with the cleaned content', () => {
    expect(
      apply([{ type: 'token', content: 'Bail ' }, { type: 'section', content: 'is likely.' }, { type: 'token' }])
        .answer,
    ).toBe('Bail is likely.');
    const messy = 'Answer:\n\n\n\n\n\nBail is likely.   ';
    for (const type of ['replace', 'replacement', 'final_answer']) {
      expect(
        apply([
          { type: 'token', content: 'x' },
          { type, content: messy },
        ]).answer,
      ).toBe(cleanCopilotAnswer(messy));
    }
    const withDraft = {
      ...running('the hand-off'),
      draftCandidate: {
        artifactId: 'a',
        title: 't',
        documentType: 'd',
        content: 'c',
        qualityStatus: 'PASSED',
        qualityFindings: [],
      },
    };
    expect(apply([{ type: 'replace', content: 'other' }], withDraft).answer).toBe('the hand-off');
  });

  it.each([
    [{ type: 'agent_step', step: 'retrieval', detail: 'Searching statutes' }, 'Searching statutes', ['retrieval']],
    [{ type: 'agent_step', step: 'retrieval' }, 'retrieval', ['retrieval']],
    [{ type: 'agent_step' }, 'Agent step', ['agent']],
  ])('adds a progress entry for %o', (event, label, details) => {
    const { conversation } = apply([event]);
    expect(conversation.stage).toBe(label);
    expect(conversation.progressPresentation).toEqual([{ key: 'c1:1', label, details, at: NOW }]);
  });

  it('keeps citations, quality reports and unknown events', () => {
    expect(apply([{ type: 'citations', citations: [{ id: 's1' }] }]).conversation.sources).toEqual([{ id: 's1' }]);
    expect(apply([{ type: 'citations' }]).conversation.sources).toEqual([]);
    const quality = { type: 'draft_quality', status: 'PASSED', findings: [] };
    expect(apply([quality]).conversation.draftQuality).toEqual(quality);
    const start = running('so far');
    expect(applyAgentEvent(start, { type: 'heartbeat' }, context).conversation).toBe(start);
  });

  it('turns a document plan into the recommendation text and the options on offer', () => {
    const plan = {
      type: 'document_plan',
      plan: {
        draftRecommendations: [
          {
            id: 'r1',
            rank: 1,
            title: 'Regular Bail Application',
            documentType: 'bail_application',
            readiness: 'ready',
            reason: 'Custody continues.',
          },
          { title: 'Legal Notice', readiness: 'unknown', missingInformation: ['amount'] },
        ],
      },
    };
    const { conversation, answer } = apply([plan]);
    expect(answer).toBe(
      'Based on the matter files, I recommend:\n\n1. **Regular Bail Application** — Custody continues.\n\n2. **Legal Notice** — \n   Missing: amount\n\nTell me which one to draft, for example “draft the first one”.',
    );
    expect(conversation.draftOptions).toEqual({
      contextDigest: 'v1:v2',
      options: [
        {
          id: 'r1',
          rank: 1,
          title: 'Regular Bail Application',
          documentType: 'bail_application',
          readiness: 'ready',
          reason: 'Custody continues.',
          missingInformation: [],
        },
        {
          id: 'recommendation-2',
          rank: 2,
          title: 'Legal Notice',
          documentType: '',
          readiness: 'ready',
          reason: '',
          missingInformation: ['amount'],
        },
      ],
    });
    expect(
      apply([{ type: 'document_plan', plan: { draftRecommendations: [], summary: { body: 'Nothing to draft yet.' } } }])
        .answer,
    ).toBe('Nothing to draft yet.');
    expect(apply([{ type: 'document_plan' }]).answer).toBe(NO_PLAN_TEXT);
  });

  it.each([
    [{ type: 'draft.failed', error: { message: 'Missing FIR number.' } }, 'Missing FIR number.'],
    [{ type: 'draft.failed' }, DRAFT_FAILED_TEXT],
    [{ type: 'draft.partial' }, DRAFT_PARTIAL_TEXT],
  ])('%o leaves the turn ready to retry', (event, answer) => {
    const result = apply([{ type: 'token', content: 'x' }, event]);
    expect(result.answer).toBe(answer);
    expect(result.conversation).toMatchObject({ status: 'ready', stage: 'Ready to retry', canCancel: false });
    expect(result.handoffs).toEqual([]);
  });

  it('records a partial draft’s quality, defaulting to INCOMPLETE', () => {
    expect(apply([{ type: 'draft.partial' }]).conversation.draftQuality).toEqual({
      status: 'INCOMPLETE',
      findings: [],
    });
    expect(
      apply([{ type: 'draft.partial', qualityStatus: 'FAILED', qualityFindings: ['f'] }]).conversation.draftQuality,
    ).toEqual({ status: 'FAILED', findings: ['f'] });
  });

  it.each([
    [{ type: 'error', message: 'Agent overloaded', code: 'busy' }, 'Agent overloaded'],
    [{ type: 'error', code: 'quota_exceeded' }, 'quota_exceeded'],
    [{ type: 'error' }, 'veyrun_ai_failed'],
  ])('fails the run on %o', (event, message) => {
    expect(() => applyAgentEvent(running(), event, context)).toThrow(new AgentRunError(message));
  });

  it('hands a completed draft over with the artifact’s identity and the agent’s quality status', () => {
    const event = {
      type: 'draft.completed',
      artifact: {
        id: 'artifact-7',
        content: `Here is the draft.\n\n${PLEADING}`,
        title: 'Artifact title',
        document: { title: 'Bail Application', documentType: 'bail_application' },
      },
      qualityStatus: 'PASSED_WITH_WARNINGS',
      qualityFindings: [{ code: 'w1' }],
    };
    const { conversation, handoffs } = apply([event]);
    expect(handoffs).toHaveLength(1);
    expect(handoffs[0]).toMatchObject({
      artifactId: 'artifact-7',
      title: 'Bail Application',
      documentType: 'bail_application',
      qualityStatus: 'PASSED_WITH_WARNINGS',
      qualityFindings: [{ code: 'w1' }],
    });
    expect(handoffs[0].content.startsWith('IN THE COURT OF THE SESSIONS JUDGE')).toBe(true);
    expect(conversation.draftCandidate).toEqual(handoffs[0]);
    expect(conversation.turns[1].content).toContain('DraftPad');

    // The selected option names the draft; without any title the draft's own gives it.
    const option = {
      id: 'o',
      rank: 1,
      title: 'Regular Bail Application',
      documentType: 'bail_application',
      readiness: 'ready' as const,
      reason: '',
      missingInformation: [],
    };
    const chosen = apply([{ ...event, artifact: { content: PLEADING } }], { ...running(), selectedDraftOption: option })
      .handoffs[0];
    expect(chosen).toMatchObject({
      title: 'Regular Bail Application',
      documentType: 'bail_application',
      artifactId: `draft-${context.nowMs}`,
    });
    const bare = apply([{ type: 'draft.completed', content: PLEADING }]).handoffs[0];
    expect(bare.documentType).toBe('Court Pleading');
    expect(bare.qualityStatus).toBe('NOT_ASSESSED');
    expect(bare.title).not.toBe('');

    const blocked = apply([
      {
        type: 'draft.failed',
        error: { code: 'DRAFT_QUALITY_BLOCKED' },
        content: PLEADING,
        qualityStatus: 'BLOCKED',
        qualityFindings: ['citation'],
      },
    ]);
    expect(blocked.handoffs[0]).toMatchObject({ qualityStatus: 'BLOCKED', qualityFindings: ['citation'] });
  });

  it('ends the answer on done: cleaned, or handed over as a draft, with the reported tokens', () => {
    const plain = apply([
      { type: 'token', content: 'Answer:\n\n\n\n\nBail.' },
      { type: 'done', tokensUsed: 812 },
    ]);
    expect(plain.answer).toBe(cleanCopilotAnswer('Answer:\n\n\n\n\nBail.'));
    expect(plain.conversation).toMatchObject({ status: 'completed', stage: 'Completed', canCancel: false });
    expect(plain.conversation.usage).toEqual({ tokens: 812, cost: null, disclosure: AGENT_DISCLOSURE });
    expect(apply([{ type: 'done', tokensUsed: Number.NaN }]).conversation.usage.tokens).toBeNull();

    const drafted = apply([{ type: 'token', content: PLEADING }, { type: 'done' }], running(), {
      ...context,
      requestedMode: 'drafting',
    });
    expect(drafted.handoffs).toHaveLength(1);
    expect(drafted.handoffs[0]).toMatchObject({ qualityStatus: 'NOT_ASSESSED', documentType: 'Court Pleading' });
    expect(drafted.conversation.status).toBe('completed');

    // After a hand-off, "done" keeps the hand-off message.
    const after = apply([{ type: 'draft.completed', content: PLEADING }, { type: 'done' }]);
    expect(after.handoffs).toHaveLength(1);
    expect(after.answer).toContain('DraftPad');
  });
});

describe('interruptedAnswer', () => {
  it.each([
    [
      'Partial answer:\n\n\n\n\nmore',
      `${cleanCopilotAnswer('Partial answer:\n\n\n\n\nmore')}\n\n${INTERRUPTED_NOTICE}`,
    ],
    ['', NOT_COMPLETED_TEXT],
  ])('ends a running turn %j as interrupted', (content, answer) => {
    const ended = interruptedAnswer(running(content), NOW);
    expect(ended.turns[1].content).toBe(answer);
    expect(ended).toMatchObject({ status: 'ready', stage: 'Interrupted', canCancel: false });
  });

  it('leaves a finished turn alone', () => {
    const done = { ...running('x'), status: 'completed' as const };
    expect(interruptedAnswer(done, NOW)).toBe(done);
  });
});
