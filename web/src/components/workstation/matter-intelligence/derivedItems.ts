// What an accepted proposal's items can become in the matter: a dated event goes to the
// chronology, an issue to the matter's issues, a party or other entity and a contradiction to
// the knowledge graph, and a party (a person or an organisation named) to the matter's parties
// as well. Each record carries the source span it came from in words the lawyer
// reads, and an identifier made from the bundle and the item, so that the item is known to be
// taken in whenever the matter holds that record again (after the view or the app reopens).
import { isCalendarDate } from '../../../lib/dates';
import type { JsonObject } from '../../../lib/json';

export type DerivedTarget = 'chronology' | 'issues' | 'parties' | 'graph';

export const ACTION_LABELS: Readonly<Record<DerivedTarget, string>> = Object.freeze({
  chronology: 'Add to chronology',
  issues: 'Add to issues',
  parties: 'Add to parties',
  graph: 'Add to graph',
});

export const ADDED_LABELS: Readonly<Record<DerivedTarget, string>> = Object.freeze({
  chronology: 'Added to chronology',
  issues: 'Added to issues',
  parties: 'Added to parties',
  graph: 'Added to graph',
});

export interface DerivedSource {
  /** The document's name, else its version identifier. */
  document: string;
  pages: string | null;
  quote: string | null;
  documentId: string | null;
}

export interface DerivedAction {
  target: DerivedTarget;
  recordId: string;
  source: DerivedSource;
  /** The chronology entry, issue, party or graph entity to send. */
  record: JsonObject;
}

export interface DerivedContext {
  bundleDigest: string;
  /** The prepared task's spans: anchor → document version and pages. */
  spans: readonly JsonObject[];
  /** The matter's files: version → name and document. */
  files: readonly JsonObject[];
}

const list = (value: unknown): JsonObject[] => (Array.isArray(value) ? (value as JsonObject[]) : []);
const str = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const LABEL_CHARS = 120;
const SUMMARY_CHARS = 2000;

const clip = (text: string, size: number) => (text.length > size ? `${text.slice(0, size - 1).trimEnd()}…` : text);

// Two 32-bit FNV-1a passes with different offsets: 64 bits, ample for the items of one matter.
function digest(text: string): string {
  let a = 0x811c9dc5;
  let b = 0xcbf29ce4;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    a = Math.imul(a ^ code, 0x01000193) >>> 0;
    b = Math.imul(b ^ code, 0x01000193) >>> 0;
  }
  return a.toString(16).padStart(8, '0') + b.toString(16).padStart(8, '0');
}

export function derivedRecordId(bundleDigest: string, componentType: string, itemId: string): string {
  return `mi-${digest(`${bundleDigest}\u0000${componentType}\u0000${itemId}`)}`;
}

/** The first evidence slice of the item: its anchor's document, pages and the exact quote. */
export function derivedSource(item: JsonObject, context: DerivedContext): DerivedSource {
  const slice = list(item.provenance?.evidenceSlices)[0] ?? list(item.evidenceSlices)[0] ?? null;
  const anchorId = str(slice?.anchorId) || str(list(item.provenance?.sourceAnchorIds)[0]);
  const span = context.spans.find((entry) => entry.anchorId === anchorId) ?? null;
  const versionId = str(span?.documentVersionId);
  const file =
    context.files.find(
      (entry) => versionId && (entry.currentVersionId === versionId || entry.documentVersionId === versionId),
    ) ?? null;
  const start = Number(span?.pageStart);
  const end = Number(span?.pageEnd);
  const pages =
    Number.isInteger(start) && start > 0
      ? Number.isInteger(end) && end > start
        ? `pages ${start}–${end}`
        : `page ${start}`
      : null;
  return {
    document: str(file?.name) || versionId || 'the analysed documents',
    pages,
    quote: str(slice?.exactQuote) || null,
    documentId: str(file?.id) || null,
  };
}

/** The source as one line: "Remand order.txt, page 1: “…”". */
export function sourceText(source: DerivedSource): string {
  const place = source.pages ? `${source.document}, ${source.pages}` : source.document;
  return source.quote ? `${place}: “${source.quote}”` : place;
}

function eventDate(item: JsonObject): string | null {
  const date = item.date;
  const start = typeof date === 'string' ? date : str(date?.start);
  // A calendar day that exists, written YYYY-MM-DD: 2024-02-31 is none.
  return isCalendarDate(start) ? start : null;
}

function entityNodeType(item: JsonObject): string {
  const type = str(item.entityType);
  if (type === 'statute' || type === 'provision') return 'statute';
  return 'party';
}

function entityLabel(item: JsonObject): string {
  return str(item.proposedLabel) || str(item.mentionText) || str(item.normalizedText) || str(item.label);
}

// The entity kinds that name someone who can be a party to the matter.
const PARTY_KINDS = new Set(['party', 'person', 'organisation', 'organization']);
const ROLES = ['Petitioner', 'Respondent', 'Accused', 'Complainant'];

/** The item's role in the proceedings when it names one of the parties' roles, else "Other". */
function partyRole(item: JsonObject): string {
  const named = (str(item.role) || str(item.partyRole)).toLowerCase();
  return ROLES.find((role) => role.toLowerCase() === named) ?? 'Other';
}

/** "Add to parties" for an entity that names a party, person or organisation; null for any other item. */
export function partyAction(componentType: string, item: JsonObject, context: DerivedContext): DerivedAction | null {
  if (componentType !== 'entities' || !PARTY_KINDS.has(str(item.entityType).toLowerCase())) return null;
  const itemId = str(item.itemId);
  const name = entityLabel(item);
  if (!itemId || !context.bundleDigest || !name) return null;
  const recordId = derivedRecordId(context.bundleDigest, 'parties', itemId);
  return {
    target: 'parties',
    recordId,
    source: derivedSource(item, context),
    record: { id: recordId, name: clip(name, LABEL_CHARS), role: partyRole(item) },
  };
}

/** The action an item offers, or null when it becomes nothing in the matter (or lacks what it needs). */
export function derivedAction(componentType: string, item: JsonObject, context: DerivedContext): DerivedAction | null {
  const itemId = str(item.itemId);
  if (!itemId || !context.bundleDigest) return null;
  const recordId = derivedRecordId(context.bundleDigest, componentType, itemId);
  const source = derivedSource(item, context);
  const from = `From ${sourceText(source)}`;
  switch (componentType) {
    case 'timeline': {
      const date = eventDate(item);
      const event = str(item.label) || str(item.title) || str(item.description);
      if (!date || !event) return null;
      return {
        target: 'chronology',
        recordId,
        source,
        record: {
          id: recordId,
          date,
          event: clip(event, SUMMARY_CHARS),
          sourceReference: clip(sourceText(source), SUMMARY_CHARS),
          documentId: source.documentId,
        },
      };
    }
    case 'issue_clusters': {
      const title = str(item.label) || str(item.title);
      if (!title) return null;
      const description = [str(item.topic) || str(item.description), from].filter(Boolean).join('\n\n');
      return {
        target: 'issues',
        recordId,
        source,
        record: { id: recordId, title: clip(title, LABEL_CHARS), description: clip(description, SUMMARY_CHARS) },
      };
    }
    case 'entities': {
      const label = entityLabel(item);
      if (!label) return null;
      const rationale = str(item.mergeRationale);
      return {
        target: 'graph',
        recordId,
        source,
        record: {
          id: recordId,
          nodeType: entityNodeType(item),
          label: clip(label, LABEL_CHARS),
          summary: clip(rationale || `Named in ${source.document}.`, SUMMARY_CHARS),
          details: clip(from, SUMMARY_CHARS),
        },
      };
    }
    case 'conflicts': {
      const explanation = str(item.explanation) || str(item.description);
      if (!explanation) return null;
      return {
        target: 'graph',
        recordId,
        source,
        record: {
          id: recordId,
          nodeType: 'event',
          label: clip(`Contradiction: ${explanation}`, LABEL_CHARS),
          summary: clip(explanation, SUMMARY_CHARS),
          details: clip(from, SUMMARY_CHARS),
        },
      };
    }
    default:
      return null;
  }
}
