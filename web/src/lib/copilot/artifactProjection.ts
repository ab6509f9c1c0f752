// A Copilot conversation as the list of artifacts the artifact centre opens: the task
// preparation (the only editable one), the draft, the citation verification report, the research
// evidence, the sources and the reviewed Matter Intelligence bundles, in that order.
type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export type CopilotArtifactType =
  | 'agent_task_preparation'
  | 'draft'
  | 'verification'
  | 'evidence'
  | 'source'
  | 'matter_intelligence';

export interface CopilotArtifact {
  id: string;
  type: CopilotArtifactType;
  title: string;
  conversationId: string;
  editable: boolean;
  /** What the artifact's panel shows: the preparation's fields, a text, a report or a bundle. */
  content: Json;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const list = (value: unknown): Json[] => (Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : []);

function locator(item: Json): string {
  if (typeof item.page === 'number' || text(item.page)) return `Page ${item.page}`;
  if (typeof item.paragraph === 'number' || text(item.paragraph)) return `Paragraph ${item.paragraph}`;
  return 'Bound passage';
}

export function projectCopilotArtifacts(conversation: Json | null | undefined, bundles: readonly Json[] = []): CopilotArtifact[] {
  if (!conversation) return [];
  const conversationId = text(conversation.id);
  const artifacts: CopilotArtifact[] = [];
  const readOnly = (id: string, type: CopilotArtifactType, title: string, content: Json) =>
    artifacts.push({ id, type, title, conversationId, editable: false, content });

  const preparation = conversation.taskPreparation as Json | undefined;
  const proposal = (conversation.proposal ?? preparation?.proposal) as Json | undefined;
  if (preparation && proposal) {
    const intent = text(preparation.intent ?? proposal.intent);
    artifacts.push({
      id: `preparation:${text(proposal.id)}`,
      type: 'agent_task_preparation',
      title: `Prepare ${intent.replace(/^drafting\./, '')}`,
      conversationId,
      editable: true,
      content: { ...preparation, intent, proposal },
    });
  }
  const draft = conversation.draft as Json | undefined;
  if (draft) {
    readOnly(`draft:${text(draft.id)}`, 'draft', text(draft.title) || 'Draft proposal', {
      text: text(draft.content) || text(draft.summary),
    });
  }
  const report = conversation.citationVerification as Json | undefined;
  if (report) {
    readOnly(`verification:${text(report.id) || conversationId}`, 'verification', 'Citation verification report', { report });
  }
  for (const item of list(conversation.research?.evidence)) {
    readOnly(`evidence:${text(item.id)}`, 'evidence', text(item.sourceId) || 'Source evidence', {
      source: text(item.sourceId),
      passage: text(item.passage),
      locator: locator(item),
    });
  }
  list(conversation.sources).forEach((source, position) => {
    readOnly(`source:${text(source.id) || position}`, 'source', text(source.title) || 'Source preview', {
      text: text(source.preview) || text(source.text),
    });
  });
  for (const bundle of bundles) {
    if (!bundle || typeof bundle !== 'object') continue;
    const firstSummary = list(bundle.summaries)[0];
    readOnly(`mi:${text(bundle.id)}`, 'matter_intelligence', text(bundle.title) || 'Matter Intelligence bundle', {
      summary: text(bundle.summary) || text(firstSummary?.detail),
      digest: text(bundle.digest),
      completedAt: text(bundle.completedAt),
      counts: bundle.counts && typeof bundle.counts === 'object' ? bundle.counts : {},
    });
  }
  return artifacts;
}
