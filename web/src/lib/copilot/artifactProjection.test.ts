import { projectCopilotArtifacts } from './artifactProjection';

describe('projectCopilotArtifacts', () => {
  it('lists every artifact in order with its identifier, title and editability', () => {
    const artifacts = projectCopilotArtifacts(
      {
        id: 'conv-1',
        proposal: { id: 'prop-9', intent: 'drafting.reply' },
        taskPreparation: { requirements: ['base_version'] },
        draft: { id: 'd-1', summary: 'Short reply' },
        citationVerification: { status: 'verified' },
        research: {
          evidence: [
            { id: 'e1', sourceId: 'SC-2024-1', passage: 'held', page: 4 },
            { id: 'e2', passage: 'noted', paragraph: 12 },
            { id: 'e3', passage: 'bound' },
          ],
        },
        sources: [
          { title: 'BNSS s. 480', preview: 'Bail' },
          { id: 's-2', text: 'Second' },
        ],
      },
      [
        { id: 'b-1', summary: 'Chronology', digest: 'sha256:ab', completedAt: '2026-12-01', counts: { facts: 3 } },
        { id: 'b-2', summaries: [{ detail: 'From the first summary' }] },
      ],
    );
    expect(artifacts.map((a) => [a.id, a.title, a.editable])).toEqual([
      ['preparation:prop-9', 'Prepare reply', true],
      ['draft:d-1', 'Draft proposal', false],
      ['verification:conv-1', 'Citation verification report', false],
      ['evidence:e1', 'SC-2024-1', false],
      ['evidence:e2', 'Source evidence', false],
      ['evidence:e3', 'Source evidence', false],
      ['source:0', 'BNSS s. 480', false],
      ['source:s-2', 'Source preview', false],
      ['mi:b-1', 'Matter Intelligence bundle', false],
      ['mi:b-2', 'Matter Intelligence bundle', false],
    ]);
    expect(artifacts.slice(3, 6).map((a) => a.content.locator)).toEqual(['Page 4', 'Paragraph 12', 'Bound passage']);
    expect(artifacts[1].content.text).toBe('Short reply');
    expect(artifacts[8].content.summary).toBe('Chronology');
    expect(artifacts[9].content.summary).toBe('From the first summary');
    expect(artifacts.every((a) => a.conversationId === 'conv-1')).toBe(true);
  });

  it('a plain conversation of this client has no artifacts', () => {
    expect(projectCopilotArtifacts({ id: 'c', turns: [] }, [])).toEqual([]);
    expect(projectCopilotArtifacts(null)).toEqual([]);
  });
});
