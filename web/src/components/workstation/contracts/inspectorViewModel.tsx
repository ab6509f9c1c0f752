// The inspector view models: views publish a summary of their current AI work under their view
// identifier ("copilot", "intelligence"), and the Copilot sidebar's inspector reads the one of
// the view on screen. Without the provider (a view mounted alone) publishing does nothing and
// reading answers nothing.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { JsonObject } from '../../../lib/json';

export interface InspectorViewModel {
  source: string;
  status: string;
  stage: string;
  task: string;
  workflow: string;
  context: Array<{ name: string; versionId: string; sourceHash: string }>;
  tools: string[];
  usage: { tokens: number; cost: number; currency: string; disclosure?: string } | null;
  evidence: Array<{ id: string; source: string; passage: string }>;
  research?: unknown;
  verification?: unknown;
  intelligence?: string | null;
}

type Models = Readonly<Record<string, InspectorViewModel | undefined>>;

interface InspectorContextValue {
  models: Models;
  publish(key: string, model: InspectorViewModel | null | undefined): void;
}

export const InspectorViewModelContext = createContext<InspectorContextValue | null>(null);

export function InspectorViewModelProvider({ children }: { children?: ReactNode }) {
  const [models, setModels] = useState<Models>({});
  // One publishing function for the provider's life: publishers depend on it in their effects.
  const publish = useCallback((key: string, model: InspectorViewModel | null | undefined) => {
    // The map changes only when the key's model is another object.
    setModels((current) => {
      if (current[key] === (model ?? undefined)) return current;
      const next = { ...current };
      if (model) next[key] = model;
      else delete next[key];
      return next;
    });
  }, []);
  const value = useMemo<InspectorContextValue>(() => ({ models, publish }), [models, publish]);
  return <InspectorViewModelContext.Provider value={value}>{children}</InspectorViewModelContext.Provider>;
}

/** Publishes `model` under `key` while the caller is mounted; nothing is left when it goes. */
export function usePublishInspectorViewModel(key: string, model: InspectorViewModel | null | undefined): void {
  const context = useContext(InspectorViewModelContext);
  const publish = context?.publish;
  useEffect(() => {
    if (!publish) return;
    publish(key, model);
  }, [publish, key, model]);
  useEffect(() => {
    if (!publish) return;
    return () => publish(key, null);
  }, [publish, key]);
}

export function useInspectorViewModel(key: string): InspectorViewModel | undefined {
  return useContext(InspectorViewModelContext)?.models[key];
}

const list = (value: unknown): JsonObject[] => (Array.isArray(value) ? (value as JsonObject[]) : []);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const number = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

/** The usage of a run's progress event: its totals, else its Matter Intelligence part's. */
export function eventUsage(event: JsonObject | undefined): { tokens: number; cost: number; currency: string } | null {
  if (!event) return null;
  const part: JsonObject = event.matterIntelligence ?? {};
  const tokens = number(event.tokenUsage?.total) ?? (number(part.inputTokens) ?? 0) + (number(part.outputTokens) ?? 0);
  const cost = number(event.cost?.micros) ?? number(part.costMicros) ?? 0;
  return { tokens, cost, currency: text(event.cost?.currency) || 'USD' };
}

/** The item's own evidence slices, else its provenance's. */
export function evidenceSlices(item: JsonObject): JsonObject[] {
  const own = list(item?.evidenceSlices);
  return own.length > 0 ? own : list(item?.provenance?.evidenceSlices);
}

export function buildMatterIntelligenceInspectorModel(run: {
  phase: string;
  task?: JsonObject | null;
  record?: JsonObject | null;
  delivery?: JsonObject | null;
}): InspectorViewModel {
  const { phase, task, record, delivery } = run;
  const events = list(record?.progressEvents);
  const last = events[events.length - 1];
  const versions = new Map<string, string>();
  for (const span of list(task?.selectedDocumentSpans)) {
    if (!versions.has(text(span.documentVersionId)))
      versions.set(text(span.documentVersionId), text(span.documentContentHash));
  }
  const artifacts = list(delivery?.componentArtifacts);
  const itemCount = artifacts.reduce((sum, artifact) => sum + list(artifact.items).length, 0);
  return {
    source: 'Matter Intelligence',
    workflow: 'Matter Intelligence',
    status: text(record?.state) || phase,
    stage: text(last?.matterIntelligence?.stage) || text(last?.stage) || phase,
    task: text(task?.title) || text(task?.taskType),
    context: [...versions].map(([versionId, sourceHash]) => ({ name: versionId, versionId, sourceHash })),
    tools: events.map((event) => text(event.approvedTool) || text(event.tool)).filter(Boolean),
    usage: eventUsage(last),
    intelligence: delivery ? `${itemCount} verified derived items` : null,
    evidence: artifacts.flatMap((artifact) =>
      list(artifact.items).flatMap((item) =>
        evidenceSlices(item).map((slice) => ({
          id: text(slice.anchorId),
          source: text(slice.anchorId),
          passage: text(slice.exactQuote),
        })),
      ),
    ),
  };
}

/** The Copilot's summary for the inspector: a conversation and the matter's context documents. */
export function buildCopilotInspectorModel(
  conversation: JsonObject,
  contextDocuments: readonly JsonObject[] = [],
): InspectorViewModel {
  const selections: unknown[] = Array.isArray(conversation.contextSelections) ? conversation.contextSelections : [];
  const versionOf = (record: JsonObject) => text(record.documentVersionId) || text(record.versionId);
  const context = selections.flatMap((selection) => {
    // A selection given as text names a version alone; the context documents name its document.
    const given: JsonObject | null =
      typeof selection === 'string'
        ? { documentVersionId: selection }
        : selection && typeof selection === 'object'
          ? (selection as JsonObject)
          : null;
    if (!given) return [];
    const known = contextDocuments.find((document) => versionOf(document) === versionOf(given));
    const selected: JsonObject = known ? { ...known, ...given } : given;
    return [
      {
        name: text(selected.name) || text(selected.displayName) || text(selected.documentName) || 'Document',
        versionId: versionOf(selected),
        sourceHash: text(selected.sourceHash),
      },
    ];
  });
  const usage: JsonObject | undefined =
    conversation.usage && typeof conversation.usage === 'object' ? conversation.usage : undefined;
  const research: JsonObject | undefined =
    conversation.research && typeof conversation.research === 'object' ? conversation.research : undefined;
  const verification: JsonObject | undefined = conversation.citationVerification;
  return {
    source: 'Copilot',
    workflow: 'Copilot',
    status: text(conversation.status),
    stage: text(conversation.stage),
    task: text(conversation.title),
    context,
    tools: list(conversation.progressPresentation)
      .map((entry) => text(entry.approvedTool))
      .filter(Boolean),
    usage: usage
      ? {
          tokens: number(usage.tokens) ?? 0,
          cost: number(usage.cost) ?? 0,
          currency: text(usage.currency) || 'USD',
          ...(text(usage.disclosure) ? { disclosure: text(usage.disclosure) } : {}),
        }
      : null,
    research: research ? (research.summary ?? null) : null,
    verification: verification && typeof verification === 'object' ? (verification.status ?? null) : null,
    evidence: list(research?.evidence).map((item) => ({
      id: text(item.id) || text(item.evidenceId),
      source: text(item.sourceId) || text(item.source?.sourceId),
      passage: text(item.passage) || text(item.passageText),
    })),
  };
}
