// A Copilot conversation as the list of artifacts the artifact centre opens: the task
// preparation (the only editable one), the draft, the citation verification report, the research
// evidence, the sources and the reviewed Matter Intelligence bundles, in that order.
import type { JsonObject } from '../json';

export type CopilotArtifactType =
  'agent_task_preparation' | 'draft' | 'verification' | 'evidence' | 'source' | 'matter_intelligence';

export interface CopilotArtifact {
  id: string;
  type: CopilotArtifactType;
  title: string;
  conversationId: string;
  editable: boolean;
  /** What the artifact's panel shows: the preparation's fields, a text, a report or a bundle. */
  content: JsonObject;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const list = (value: unknown): JsonObject[] =>
  Array.isArray(value) ? value.filter((item) => item && typeof item === 'object') : [];

function locator(item: JsonObject): string {
  if (typeof item.page === 'number' || text(item.page)) return `Page ${item.page}`;
  if (typeof item.paragraph === 'number' || text(item.paragraph)) return `Paragraph ${item.paragraph}`;
  return 'Bound passage';
}

export function projectCopilotArtifacts(
  conversation: JsonObject | null | undefined,
  bundles: readonly JsonObject[] = [],
): CopilotArtifact[] {
  if (!conversation) return [];
  const conversationId = text(conversation.id);
  const artifacts: CopilotArtifact[] = [];
  const readOnly = (id: string, type: CopilotArtifactType, title: string, content: JsonObject) =>
    artifacts.push({ id, type, title, conversationId, editable: false, content });

  const preparation = conversation.taskPreparation as JsonObject | undefined;
  const proposal = (conversation.proposal ?? preparation?.proposal) as JsonObject | undefined;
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
  const draft = conversation.draft as JsonObject | undefined;
  if (draft) {
    readOnly(`draft:${text(draft.id)}`, 'draft', text(draft.title) || 'Draft proposal', {
      text: text(draft.content) || text(draft.summary),
    });
  }
  const report = conversation.citationVerification as JsonObject | undefined;
  if (report) {
    readOnly(`verification:${text(report.id) || conversationId}`, 'verification', 'Citation verification report', {
      report,
    });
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

/** The tasks a lawyer may prepare from a conversation or the artifact centre by hand. */
export const PREPARABLE_TASKS: readonly { intent: string; label: string; requirements: string[] }[] = Object.freeze([
  {
    intent: 'intelligence',
    label: 'Matter Intelligence analysis',
    requirements: ['exact_document_versions', 'page_ranges_or_spans', 'reviewed_prior_results'],
  },
  {
    intent: 'drafting.create',
    label: 'Controlled draft',
    requirements: ['active_base_version', 'template_version', 'source_spans'],
  },
]);

/**
 * A task preparation the lawyer opened: it binds nothing by itself and only leads to the
 * workspace that owns the task's exact inputs.
 */
export function preparationArtifact(conversationId: string, intent: string): CopilotArtifact | null {
  const task = PREPARABLE_TASKS.find((entry) => entry.intent === intent);
  if (!task) return null;
  return {
    id: `preparation:${conversationId || 'copilot'}:${intent}`,
    type: 'agent_task_preparation',
    title: `Prepare ${task.label}`,
    conversationId,
    editable: true,
    content: { intent, requirements: [...task.requirements] },
  };
}
