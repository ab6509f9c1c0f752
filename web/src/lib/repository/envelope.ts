// The one table of command kinds the page sends, and the one place where the
// page's camel-case payload members become the native reader's snake-case
// names. Only the payload's own members are renamed: nested records (a task,
// the legacy records) keep the names the native reader declares for them, and
// JSON values (citations, metadata, findings, receipts) are never touched.

export type ScopeType = 'workspace' | 'matter';

export interface KindSpec {
  scope: ScopeType;
  entityType: string;
  /** The payload member naming the entity; a dotted path reaches into a nested record. */
  entityMember: string;
  /** For matter scope: the payload member naming the matter. */
  scopeMember?: string;
  /** The payload members after "type", in the order they are sent. */
  members: readonly string[];
}

const MATTER_FIELDS = [
  'name',
  'clientId',
  'clientName',
  'court',
  'caseNumber',
  'category',
  'status',
  'outcome',
  'opposingCounsel',
  'judgeNotes',
] as const;

const LEGACY_MEMBERS = [
  'id',
  ...MATTER_FIELDS,
  'createdAt',
  'documents',
  'chronology',
  'citations',
  'deadlines',
  'researchNotes',
  'tasks',
  'draftArtefactId',
  'draftHistory',
  'parties',
  'witnesses',
  'evidence',
  'billingEntries',
  'invoices',
  'matterBrief',
] as const;

const workspace = (entityType: string, entityMember: string, members: readonly string[]): KindSpec => ({
  scope: 'workspace',
  entityType,
  entityMember,
  members,
});

const matter = (
  entityType: string,
  entityMember: string,
  members: readonly string[],
  scopeMember = 'matterId',
): KindSpec => ({ scope: 'matter', entityType, entityMember, scopeMember, members });

const ID_MATTER = ['id', 'matterId'] as const;
const ID_MATTER_STATUS = ['id', 'matterId', 'status'] as const;
const CHRONOLOGY = ['matterId', 'id', 'documentId', 'date', 'event', 'sourceReference'] as const;
const DEADLINE = ['id', 'matterId', 'label', 'date', 'deadlineType', 'notified'] as const;
const CLIENT = ['id', 'name', 'email', 'phone', 'company', 'address'] as const;

export const COMMAND_KINDS = {
  matterCreate: workspace('matter', 'id', ['id', ...MATTER_FIELDS, 'documents']),
  legacyMatterImport: workspace('matter', 'id', LEGACY_MEMBERS),
  // The particulars and the archive flag keep their stored value when left out.
  matterUpdate: matter(
    'matter',
    'id',
    ['id', ...MATTER_FIELDS, 'firNumber', 'policeStation', 'cnrNumber', 'archived'],
    'id',
  ),
  matterDelete: matter('matter', 'id', ['id'], 'id'),
  documentAttach: matter('document', 'id', [
    'matterId',
    'id',
    'path',
    'name',
    'sizeBytes',
    'fingerprint',
    'mimeType',
    'needsOcr',
    'kind',
  ]),
  documentRemove: matter('document', 'id', ID_MATTER),
  issueCreate: matter('issue', 'id', ['id', 'matterId', 'title', 'description', 'status', 'parentIssueId']),
  partyAdd: matter('party', 'id', ['id', 'matterId', 'name', 'role', 'contactInfo']),

  chronologyAdd: matter('chronology', 'id', CHRONOLOGY),
  chronologyUpdate: matter('chronology', 'id', CHRONOLOGY),
  chronologyRemove: matter('chronology', 'id', ID_MATTER),
  chronologyClear: matter('chronology', 'matterId', ['matterId']),
  citationAdd: matter('citation', 'id', [
    'matterId',
    'id',
    'legalPropositionId',
    'documentId',
    'sourceSnapshotId',
    'section',
    'act',
    'status',
    'equivalent',
    'changeNote',
    'sourceReference',
  ]),
  citationRemove: matter('citation', 'id', ID_MATTER),
  citationSetVerification: matter('citation', 'id', ['id', 'matterId', 'verified', 'verifiedBy']),
  citationSetEquivalent: matter('citation', 'id', ['id', 'matterId', 'equivalent', 'changeNote']),
  deadlineAdd: matter('deadline', 'id', DEADLINE),
  deadlineUpdate: matter('deadline', 'id', DEADLINE),
  deadlineRemove: matter('deadline', 'id', ID_MATTER),

  researchNoteAdd: matter('researchNote', 'id', ['matterId', 'id', 'content', 'citations', 'source']),
  researchNoteRemove: matter('researchNote', 'id', ID_MATTER),
  workflowReplace: matter('workflow', 'matterId', ['matterId', 'tasks']),
  taskAdd: matter('task', 'task.id', ['matterId', 'task']),
  taskSetStatus: matter('task', 'id', ID_MATTER_STATUS),
  taskSetActive: matter('workflow', 'matterId', ['matterId', 'taskId']),
  matterBriefSave: matter('matterBrief', 'matterId', [
    'matterId',
    'summary',
    'currentStatus',
    'activeRisks',
    'openQuestions',
    'researchSummary',
  ]),

  clientCreate: workspace('client', 'id', CLIENT),
  clientUpdate: workspace('client', 'id', CLIENT),
  clientDelete: workspace('client', 'id', ['id']),
  clientLinkMatter: matter('matter', 'matterId', ['matterId', 'clientId']),
  billingEntryCreate: matter('billingEntry', 'id', [
    'matterId',
    'id',
    'description',
    'entryType',
    'quantity',
    'rate',
    'totalAmount',
    'entryDate',
    'status',
  ]),
  billingEntryRemove: matter('billingEntry', 'id', ID_MATTER),
  billingEntrySetStatus: matter('billingEntry', 'id', ID_MATTER_STATUS),
  billingEntrySetDate: matter('billingEntry', 'id', ['id', 'matterId', 'entryDate']),
  invoiceCreate: matter('invoice', 'id', [
    'matterId',
    'id',
    'invoiceNumber',
    'issueDate',
    'dueDate',
    'taxRate',
    'discount',
    'totalBilled',
    'status',
  ]),
  invoiceRemove: matter('invoice', 'id', ID_MATTER),
  invoiceSetStatus: matter('invoice', 'id', ID_MATTER_STATUS),

  settingSet: workspace('setting', 'key', ['key', 'value']),
  manualGraphAddNode: matter('manualGraphNode', 'id', [
    'matterId',
    'id',
    'nodeType',
    'label',
    'x',
    'y',
    'summary',
    'details',
  ]),
  manualGraphAddEdge: matter('manualGraphEdge', 'id', [
    'matterId',
    'id',
    'sourceNodeId',
    'targetNodeId',
    'relationshipType',
    'label',
  ]),

  artefactEnsureDefaultLegalDraft: matter('artefact', 'matterId', ['matterId', 'title']),
  artefactEnsureMatterIntelligence: matter('artefact', 'matterId', ['matterId', 'title']),
  matterIntelligenceBundlePersist: matter('matterIntelligenceBundle', 'bundleDigest', [
    'matterId',
    'bundleDigest',
    'title',
    'content',
    'metadata',
    'createdBy',
  ]),
  controlledDraftingProposalPersist: matter('controlledDraftingProposal', 'desktopRequestId', [
    'matterId',
    'desktopRequestId',
    'task',
    'result',
    'resultBytes',
  ]),
  controlledDraftingExportAuthorize: matter('controlledDraftingExport', 'artefactId', [
    'matterId',
    'artefactId',
    'artefactVersionId',
    'contentHash',
    'blockingLocalChecks',
    'format',
    'outputBytes',
  ]),
  controlledDraftingApprove: matter('controlledDraftingApproval', 'approvalReceipt.candidateVersionId', [
    'matterId',
    'approvalReceipt',
  ]),
  artefactVersionSave: matter('artefact', 'artefactId', [
    'matterId',
    'artefactId',
    'title',
    'content',
    'contentFormat',
    'metadata',
    'createdBy',
  ]),
  reviewSubmit: matter('review', 'id', [
    'id',
    'matterId',
    'artefactVersionId',
    'reviewerId',
    'reviewerEmail',
    'findings',
    'note',
  ]),
  reviewDecide: matter('reviewDecision', 'id', [
    'id',
    'matterId',
    'reviewId',
    'artefactVersionId',
    'status',
    'decidedBy',
    'note',
  ]),
} as const satisfies Record<string, KindSpec>;

export type CommandKind = keyof typeof COMMAND_KINDS;

export interface CommandEnvelope {
  commandId: string;
  commandVersion: 1;
  actor: { actorType: 'local-user' };
  scope: { scopeType: ScopeType; scopeId: string };
  entity: { entityType: string; entityId: string };
  expectedRevision: number;
  payload: { type: CommandKind; [member: string]: unknown };
}

/** The native reader's name of a payload member: `sourceReference` → `source_reference`. */
export function nativeMemberName(member: string): string {
  return member.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}

function randomSuffix(): string {
  const cryptoApi = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (cryptoApi && typeof cryptoApi.randomUUID === 'function') return cryptoApi.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

/** A fresh command identifier: the kind, a hyphen and a random UUID. */
export function newCommandId(kind: string): string {
  return `${kind}-${randomSuffix()}`;
}

function memberAt(fields: Record<string, unknown>, path: string): unknown {
  let value: unknown = fields;
  for (const step of path.split('.')) {
    if (value === null || typeof value !== 'object') return undefined;
    value = (value as Record<string, unknown>)[step];
  }
  return value;
}

function idText(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

export interface EnvelopeContext {
  expectedRevision: number;
  /** The workspace UUID: the scope of workspace kinds. */
  workspaceId?: string | null;
  /** Replaces the generated command identifier (the legacy import only). */
  commandId?: string;
}

/**
 * Builds the envelope of one command from its camel-case fields. The payload
 * goes out with "type" first and the kind's members in table order under
 * their native names; a member the kind does not declare is a fault of the
 * caller and throws.
 */
export function buildCommandEnvelope(
  kind: CommandKind,
  fields: Record<string, unknown>,
  context: EnvelopeContext,
): CommandEnvelope {
  const spec: KindSpec = COMMAND_KINDS[kind];
  for (const member of Object.keys(fields)) {
    if (!spec.members.includes(member) && fields[member] !== undefined) {
      throw new Error(`Command ${kind} has no member ${member}`);
    }
  }
  const payload: CommandEnvelope['payload'] = { type: kind };
  for (const member of spec.members) {
    if (fields[member] !== undefined) payload[nativeMemberName(member)] = fields[member];
  }
  const scopeId =
    spec.scope === 'workspace' ? idText(context.workspaceId) : idText(fields[spec.scopeMember ?? 'matterId']);
  return {
    commandId: context.commandId || newCommandId(kind),
    commandVersion: 1,
    actor: { actorType: 'local-user' },
    scope: { scopeType: spec.scope, scopeId },
    entity: { entityType: spec.entityType, entityId: idText(memberAt(fields, spec.entityMember)) },
    expectedRevision: context.expectedRevision,
    payload,
  };
}

/** The query envelope's inner value: "type" first, then the parameters as the query reads them. */
export function buildQuery(type: string, parameters: Record<string, unknown> = {}) {
  return { type, ...parameters };
}
