// A legacy workspace keeps its one matter in "matter.json". This maps that file's content into
// the fields of one "legacyMatterImport" command and runs the import as the opening does it.
//
// The mapping never throws: the content comes from an older system and may be anything. Keys
// may be camel or snake case and lists may sit under older names. Links that the repository
// would refuse (a witness naming no imported party, an evidence item naming no imported
// document, a client the workspace does not hold) are cut here, because one refused value
// would stop every opening of the workspace until someone edited matter.json by hand. For the
// same reason an item repeating an identifier the repository holds unique (within its list, or a
// document's path, an invoice's number) is left out: the first one stays, so every link naming
// that identifier names the kept item and no identifier is invented or changed. Dates are read
// as the older system wrote them (day first: "03/04/2024", "3.4.2024", "1 July 2024") and stored
// as calendar days; an item whose date is not a date is left out and named by its row.

import { readDateText } from '../dates';
import { countOf } from '../plainWords';
import { sanitizeDraftHtml } from '../drafting/draftHtml';
import { TIMEOUT_MESSAGE_PREFIX } from '../desktopBridge';
import type { Fields, QueryResult } from '../repository';
import type { MatterRepositoryClient } from '../repository/matters';
import type { ClientsBillingClient } from '../repository/clientsBilling';
import { newIdentifier } from '../identifiers';

type Item = Record<string, unknown>;

export interface LegacyMappingOptions {
  /** The identifiers of the workspace's client list. */
  clientIds?: ReadonlySet<string>;
}

/** The payload's lists, by their member names. */
export type LegacyList =
  | 'documents'
  | 'chronology'
  | 'citations'
  | 'deadlines'
  | 'researchNotes'
  | 'tasks'
  | 'draftHistory'
  | 'parties'
  | 'witnesses'
  | 'evidence'
  | 'billingEntries'
  | 'invoices';

/** The lists whose items carry a date. */
export type DatedList = 'chronology' | 'deadlines' | 'billingEntries' | 'invoices';

/** An item left out because a date it holds is not a date: its list, its row (from 1) and the text. */
export interface UnreadDate {
  list: DatedList;
  row: number;
  written: string;
}

/** The items of each list left out of the payload because the repository would refuse them. */
export interface LegacyLeftOut {
  /** Evidence naming no imported document. */
  evidence: number;
  /** Documents with neither a path nor a name. */
  documents: number;
  /** Chronology entries without a date or an event. */
  chronology: number;
  /** Citations without a section or an act. */
  citations: number;
  /** Deadlines without a date. */
  deadlines: number;
  /** Research notes without content. */
  researchNotes: number;
  /** Billing entries without a date. */
  billingEntries: number;
  /** Invoices without a number, an issue date or a due date. */
  invoices: number;
  /**
   * Per list, the items repeating an earlier kept item's identifier; for documents also its path
   * or its version, source or snapshot identifier, for invoices also its number.
   */
  repeated: Record<LegacyList, number>;
  /** Items whose date is written but is not a date, in list and row order. */
  unreadDates: UnreadDate[];
}

export interface LegacyMatterMapping {
  /** The fields of "legacyMatterImport", in the command's member order. */
  matter: Fields;
  /** Evidence items left out because they name no imported document. */
  evidenceLeftOut: number;
  leftOut: LegacyLeftOut;
}

const UNKNOWN_MEDIA_TYPE = 'application/octet-stream';
// A chronology entry must name where it came from; an old file that named nothing came from the
// legacy file itself.
const LEGACY_SOURCE = 'Legacy import';
const DOCUMENT_KINDS = ['source', 'filing', 'correspondence', 'draft', 'other'];
const CONTENT_FORMATS = ['text', 'html'];
const MATTER_STATUSES = ['Active', 'Pending', 'Disposed'];
const OUTCOMES = ['Won', 'Lost', 'Settled', 'Withdrawn', 'None'];
const CITATION_STATUSES = [
  'active',
  'transitional',
  'repealed',
  'unverified',
  'mapping-suggested',
  'verified',
  'rejected',
];
const DEADLINE_TYPES = ['hearing', 'limitation', 'filing', 'other'];
const TASK_STATUSES = ['pending', 'in-progress', 'completed'];
const PARTY_ROLES = ['Petitioner', 'Respondent', 'Accused', 'Complainant', 'Other'];
const ADMISSIBILITY = ['unmarked', 'marked', 'proved', 'objected'];
const ENTRY_TYPES = ['Time', 'Expense', 'FlatFee'];
const ENTRY_STATUSES = ['Unbilled', 'Billed', 'Paid'];
const INVOICE_STATUSES = ['Draft', 'Sent', 'Paid', 'Overdue'];

function isRecord(value: unknown): value is Item {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Own members only: a legacy key such as "constructor" must never reach the prototype.
function own(item: Item, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(item, key) ? item[key] : undefined;
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null;
}

function isFilled(value: unknown): boolean {
  return isPresent(value) && value !== '';
}

/** A single value as text: texts as they are, finite numbers and booleans written out, else empty. */
function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'boolean') return String(value);
  return '';
}

// The white space the repository trims when it asks for a non-blank text (not String.trim's set:
// that leaves U+0085 and takes U+FEFF).
const BLANK = /^[\t-\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]*$/;

function isBlank(text: string): boolean {
  return BLANK.test(text);
}

/** The first of the keys holding a non-empty value, as text; empty text when none does. */
function firstText(item: Item, ...keys: string[]): string {
  for (const key of keys) {
    const value = own(item, key);
    if (isFilled(value)) {
      const text = asText(value);
      if (text !== '') return text;
    }
  }
  return '';
}

/**
 * The first of the keys holding a text that is not blank; empty text when none does. Used for
 * every text the repository requires, where a blank one would be refused and stop the opening.
 */
function filledText(item: Item, ...keys: string[]): string {
  for (const key of keys) {
    const text = asText(own(item, key));
    if (!isBlank(text)) return text;
  }
  return '';
}

/** Like `filledText`, but absent (left out of the payload) when no key holds a value. */
function optionalText(item: Item, ...keys: string[]): string | undefined {
  const text = filledText(item, ...keys);
  return text === '' ? undefined : text;
}

function firstPresent(item: Item, ...keys: string[]): unknown {
  for (const key of keys) {
    const value = own(item, key);
    if (isPresent(value)) return value;
  }
  return undefined;
}

function firstList(item: Item, ...keys: string[]): unknown[] {
  for (const key of keys) {
    const value = own(item, key);
    if (Array.isArray(value)) return value;
  }
  return [];
}

// The row (from 1) of each object in the legacy list it was read from.
const ROW = new WeakMap<Item, number>();

/** A legacy list's elements that are objects; a null, a text or a number in a list is skipped. */
function records(item: Item, ...keys: string[]): Item[] {
  const found: Item[] = [];
  firstList(item, ...keys).forEach((element, index) => {
    if (!isRecord(element)) return;
    ROW.set(element, index + 1);
    found.push(element);
  });
  return found;
}

/**
 * The mapped items with each written date of `fields` read as a calendar day. An item holding
 * a date that is not one is left out and named in `unread`; an empty date is left as it is, for
 * the list's own rule. `raw` are the records the items were mapped from, in the same order.
 */
function readDates<T extends Record<string, unknown>>(
  list: DatedList,
  raw: readonly Item[],
  items: readonly T[],
  fields: readonly (keyof T & string)[],
  unread: UnreadDate[],
): T[] {
  return items.flatMap((item, index) => {
    const read: Record<string, unknown> = { ...item };
    for (const field of fields) {
      const written = asText(item[field]);
      if (written === '') continue;
      const day = readDateText(written);
      if (!day) {
        unread.push({ list, row: ROW.get(raw[index]) ?? index + 1, written });
        return [];
      }
      read[field] = day;
    }
    return [read as T];
  });
}

function oneOf(value: unknown, allowed: readonly string[], fallback: string): string {
  return typeof value === 'string' && allowed.includes(value) ? value : fallback;
}

function asNumber(value: unknown): number {
  const number =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : 0;
}

function idOf(item: Item, prefix: string): string {
  return filledText(item, 'id') || newIdentifier(prefix);
}

function withoutAbsent(fields: Fields): Fields {
  const out: Fields = {};
  for (const [key, value] of Object.entries(fields)) if (value !== undefined) out[key] = value;
  return out;
}

function sizeBytes(value: unknown): number {
  const number =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isSafeInteger(number) && number >= 0 ? number : 0;
}

function credibility(value: unknown): number | null {
  const number =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isInteger(number) && number >= 1 && number <= 5 ? number : null;
}

function mapDocument(item: Item): Fields {
  const name = filledText(item, 'name');
  const path = filledText(item, 'path', 'name');
  return withoutAbsent({
    id: idOf(item, 'doc'),
    path,
    name: name || 'Untitled document',
    sizeBytes: sizeBytes(own(item, 'size')),
    fingerprint: filledText(item, 'fingerprint') || `legacy:${path || name || newIdentifier('file')}`,
    // The repository requires a media type; an old file that named none is of unknown type.
    mimeType: filledText(item, 'mimeType', 'type') || UNKNOWN_MEDIA_TYPE,
    needsOcr: Boolean(own(item, 'needsOcr')),
    // A kind the repository does not know would be refused; the default stands for it.
    kind: oneOf(filledText(item, 'kind'), DOCUMENT_KINDS, 'source'),
    versionId: optionalText(item, 'versionId'),
    sourceId: optionalText(item, 'sourceId'),
    sourceSnapshotId: optionalText(item, 'sourceSnapshotId'),
    contentHash: optionalText(item, 'contentHash'),
    createdAt: optionalText(item, 'addedAt'),
  });
}

/**
 * The items whose values under each of `keys` differ from those of every earlier kept item; the
 * first of a repeated value stays. An absent value repeats nothing (the repository makes its own).
 */
function keepFirst<T>(items: readonly T[], ...keys: ((item: T) => unknown)[]): T[] {
  const seen = keys.map(() => new Set<unknown>());
  return items.filter((item) => {
    const values = keys.map((key) => key(item));
    if (values.some((value, i) => value !== undefined && seen[i].has(value))) return false;
    values.forEach((value, i) => {
      if (value !== undefined) seen[i].add(value);
    });
    return true;
  });
}

const byId = (item: { id?: unknown }) => item.id;

function linked(id: string, known: ReadonlySet<string>): string | null {
  return id !== '' && known.has(id) ? id : null;
}

function jsonObject(value: unknown): Item {
  return isRecord(value) ? value : {};
}

/**
 * The "legacyMatterImport" fields for the content of a legacy matter file. Every malformed or
 * missing value takes its default; this never throws.
 */
export function mapLegacyMatter(content: unknown, options: LegacyMappingOptions = {}): LegacyMatterMapping {
  const source: Item = isRecord(content) ? content : {};
  const clientIds = options.clientIds ?? new Set<string>();

  // A document with neither a path nor a name is nothing the repository can hold. Its path and
  // each identifier it brings are unique among the imported documents; links to a document left
  // out for its path (not its identifier) are then cut like any link to a document not imported.
  const allDocuments = records(source, 'files', 'documents').map(mapDocument);
  const placedDocuments = allDocuments.filter((document) => document.path !== '');
  const documents = keepFirst(
    placedDocuments,
    byId,
    (document) => document.path,
    (document) => document.versionId,
    (document) => document.sourceId,
    (document) => document.sourceSnapshotId,
  );
  const documentIds = new Set(documents.map((document) => String(document.id)));
  const snapshotIds = new Set(
    documents
      .map((document) => document.sourceSnapshotId)
      .filter((id): id is string => typeof id === 'string' && id !== ''),
  );

  const unreadDates: UnreadDate[] = [];
  const chronologyRecords = records(source, 'chronology', 'timeline');
  const writtenChronology = chronologyRecords.map((item) => ({
    id: idOf(item, 'chrono'),
    documentId: linked(firstText(item, 'documentId', 'document_id'), documentIds),
    date: filledText(item, 'date', 'eventDate', 'event_date'),
    event: filledText(item, 'event', 'eventDescription', 'event_description'),
    sourceReference: filledText(item, 'sourceReference', 'source_reference', 'source') || LEGACY_SOURCE,
  }));
  const allChronology = readDates('chronology', chronologyRecords, writtenChronology, ['date'], unreadDates);
  const datedChronology = allChronology.filter((entry) => entry.date !== '' && entry.event !== '');
  const chronology = keepFirst(datedChronology, byId);

  const allCitations = records(source, 'citations').map((item) => ({
    id: idOf(item, 'cite'),
    documentId: linked(firstText(item, 'documentId', 'document_id'), documentIds),
    sourceSnapshotId: linked(firstText(item, 'sourceSnapshotId', 'source_snapshot_id'), snapshotIds),
    section: filledText(item, 'section'),
    act: filledText(item, 'act'),
    status: oneOf(own(item, 'status'), CITATION_STATUSES, 'active'),
    equivalent: firstText(item, 'equivalent'),
    changeNote: firstText(item, 'changeNote', 'change_note'),
    sourceReference: firstText(item, 'sourceReference', 'source_reference', 'source'),
  }));
  const citedCitations = allCitations.filter((citation) => citation.section !== '' && citation.act !== '');
  const citations = keepFirst(citedCitations, byId);

  // A deadline's date is what matters: one without a label keeps its date under a stand-in
  // label; one without a date cannot be kept without inventing one.
  const deadlineRecords = records(source, 'deadlines');
  const writtenDeadlines = deadlineRecords.map((item) => ({
    id: idOf(item, 'deadline'),
    label: filledText(item, 'label') || 'Untitled deadline',
    date: filledText(item, 'date', 'deadlineDate', 'deadline_date'),
    deadlineType: oneOf(firstPresent(item, 'deadlineType', 'deadline_type', 'type'), DEADLINE_TYPES, 'other'),
    notified: Boolean(own(item, 'notified')),
  }));
  const allDeadlines = readDates('deadlines', deadlineRecords, writtenDeadlines, ['date'], unreadDates);
  const datedDeadlines = allDeadlines.filter((deadline) => deadline.date !== '');
  const deadlines = keepFirst(datedDeadlines, byId);

  const allResearchNotes = records(source, 'pinnedResearch', 'researchNotes', 'research_notes').map((item) =>
    withoutAbsent({
      id: idOf(item, 'note'),
      content: filledText(item, 'content'),
      citations: firstList(item, 'citationsJson', 'citations_json', 'citations'),
      source: filledText(item, 'source') || 'Manual Note',
      createdAt: optionalText(item, 'createdAt', 'created_at'),
    }),
  );
  const filledNotes = allResearchNotes.filter((note) => note.content !== '');
  const researchNotes = keepFirst(filledNotes, byId);

  const allTasks = records(source, 'workflowTasks', 'tasks').map((item) => ({
    id: idOf(item, 'task'),
    phase: filledText(item, 'phase') || 'General',
    title: filledText(item, 'title') || 'Untitled task',
    description: firstText(item, 'description'),
    status: oneOf(own(item, 'status'), TASK_STATUSES, 'pending'),
    isActive: Boolean(firstPresent(item, 'isActive', 'is_active', 'active')),
  }));
  const tasks = keepFirst(allTasks, byId);

  const allDraftHistory = records(source, 'draftVersions', 'draftHistory', 'draft_versions').map((item) =>
    withoutAbsent({
      id: idOf(item, 'draft'),
      title: filledText(item, 'title') || 'Untitled Draft',
      content: sanitizeDraftHtml(asText(own(item, 'content'))),
      // The content went through the HTML sanitiser, so a format the repository does not know
      // reads as HTML.
      contentFormat: oneOf(filledText(item, 'contentFormat', 'content_format'), CONTENT_FORMATS, 'html'),
      contentHash: optionalText(item, 'contentHash', 'content_hash'),
      // Anything but an object would be refused and stop the opening; it reads as no metadata.
      metadata: jsonObject(own(item, 'metadata')),
      createdBy: filledText(item, 'createdBy', 'created_by') || null,
      savedAt: optionalText(item, 'savedAt', 'saved_at'),
    }),
  );
  const draftHistory = keepFirst(allDraftHistory, byId);

  const allParties = records(source, 'parties').map((item) => ({
    id: idOf(item, 'party'),
    name: filledText(item, 'name') || 'Unnamed party',
    role: oneOf(own(item, 'role'), PARTY_ROLES, 'Other'),
    contactInfo: firstText(item, 'contactInfo', 'contact_info'),
  }));
  const parties = keepFirst(allParties, byId);
  const partyIds = new Set(parties.map((party) => party.id));

  const allWitnesses = records(source, 'witnesses').map((item) => ({
    id: idOf(item, 'witness'),
    name: filledText(item, 'name') || 'Unnamed witness',
    associatedPartyId: linked(firstText(item, 'associatedPartyId', 'associated_party_id'), partyIds),
    testimonySummary: firstText(item, 'testimonySummary', 'testimony_summary'),
    credibilityScore: credibility(firstPresent(item, 'credibilityScore', 'credibility_score')),
  }));
  const witnesses = keepFirst(allWitnesses, byId);

  const allEvidence = records(source, 'evidence').map((item) => ({
    id: idOf(item, 'evidence'),
    documentId: firstText(item, 'documentId', 'document_id'),
    exhibitNumber: firstText(item, 'exhibitNumber', 'exhibit_number'),
    description: filledText(item, 'description') || 'Untitled evidence item',
    admissibilityStatus: oneOf(
      firstPresent(item, 'admissibilityStatus', 'admissibility_status'),
      ADMISSIBILITY,
      'unmarked',
    ),
  }));
  // Repeats are judged among the items that can be kept, so a refused first one costs nothing.
  const linkedEvidence = allEvidence.filter((item) => documentIds.has(item.documentId));
  const evidence = keepFirst(linkedEvidence, byId);

  const billingRecords = records(source, 'billingEntries', 'billing_entries');
  const writtenBillingEntries = billingRecords.map((item) =>
    withoutAbsent({
      id: idOf(item, 'billing'),
      description: filledText(item, 'description') || 'Untitled billing entry',
      entryType: oneOf(firstPresent(item, 'entryType', 'entry_type'), ENTRY_TYPES, 'Time'),
      quantity: asNumber(own(item, 'quantity')),
      rate: asNumber(own(item, 'rate')),
      totalAmount: asNumber(firstPresent(item, 'totalAmount', 'total_amount')),
      entryDate: filledText(item, 'entryDate', 'entry_date'),
      status: oneOf(own(item, 'status'), ENTRY_STATUSES, 'Unbilled'),
      createdAt: optionalText(item, 'createdAt', 'created_at'),
    }),
  );
  const allBillingEntries = readDates(
    'billingEntries',
    billingRecords,
    writtenBillingEntries,
    ['entryDate'],
    unreadDates,
  );
  const datedBillingEntries = allBillingEntries.filter((entry) => entry.entryDate !== '');
  const billingEntries = keepFirst(datedBillingEntries, byId);

  const invoiceRecords = records(source, 'invoices');
  const writtenInvoices = invoiceRecords.map((item) =>
    withoutAbsent({
      id: idOf(item, 'invoice'),
      invoiceNumber: filledText(item, 'invoiceNumber', 'invoice_number'),
      issueDate: filledText(item, 'issueDate', 'issue_date'),
      dueDate: filledText(item, 'dueDate', 'due_date'),
      taxRate: asNumber(firstPresent(item, 'taxRate', 'tax_rate')),
      discount: asNumber(own(item, 'discount')),
      totalBilled: asNumber(firstPresent(item, 'totalBilled', 'total_billed')),
      status: oneOf(own(item, 'status'), INVOICE_STATUSES, 'Draft'),
      createdAt: optionalText(item, 'createdAt', 'created_at'),
    }),
  );
  const allInvoices = readDates('invoices', invoiceRecords, writtenInvoices, ['issueDate', 'dueDate'], unreadDates);
  const filledInvoices = allInvoices.filter(
    (invoice) => invoice.invoiceNumber !== '' && invoice.issueDate !== '' && invoice.dueDate !== '',
  );
  const invoices = keepFirst(filledInvoices, byId, (invoice) => invoice.invoiceNumber);

  const brief = [own(source, 'matterBrief'), own(source, 'matter_brief'), own(source, 'brief')].find(isRecord);
  const matterBrief = brief
    ? withoutAbsent({
        summary: firstText(brief, 'summary'),
        currentStatus: firstText(brief, 'currentStatus', 'current_status'),
        activeRisks: firstList(brief, 'activeRisks', 'active_risks'),
        openQuestions: firstList(brief, 'openQuestions', 'open_questions'),
        researchSummary: firstText(brief, 'researchSummary', 'research_summary'),
        updatedAt: optionalText(brief, 'updatedAt', 'updated_at'),
      })
    : undefined;

  const clientId = firstText(source, 'clientId');
  const matter = withoutAbsent({
    id: idOf(source, 'matter'),
    name: firstText(source, 'name') || 'Untitled Matter',
    clientId: clientIds.has(clientId) ? clientId : null,
    clientName: firstText(source, 'clientName', 'client'),
    court: firstText(source, 'court'),
    caseNumber: firstText(source, 'caseNumber'),
    category: firstText(source, 'category', 'type') || 'General',
    status: oneOf(own(source, 'status'), MATTER_STATUSES, 'Active'),
    outcome: oneOf(own(source, 'outcome'), OUTCOMES, 'None'),
    opposingCounsel: firstText(source, 'opposingCounsel'),
    judgeNotes: firstText(source, 'judgeNotes'),
    createdAt: optionalText(source, 'createdAt'),
    documents,
    chronology,
    citations,
    deadlines,
    researchNotes,
    tasks,
    draftArtefactId: optionalText(source, 'draftArtefactId'),
    draftHistory,
    parties,
    witnesses,
    evidence,
    billingEntries,
    invoices,
    matterBrief,
  });
  const leftOut: LegacyLeftOut = {
    evidence: allEvidence.length - linkedEvidence.length,
    documents: allDocuments.length - placedDocuments.length,
    chronology: allChronology.length - datedChronology.length,
    citations: allCitations.length - citedCitations.length,
    deadlines: allDeadlines.length - datedDeadlines.length,
    researchNotes: allResearchNotes.length - filledNotes.length,
    billingEntries: allBillingEntries.length - datedBillingEntries.length,
    invoices: allInvoices.length - filledInvoices.length,
    repeated: {
      documents: placedDocuments.length - documents.length,
      chronology: datedChronology.length - chronology.length,
      citations: citedCitations.length - citations.length,
      deadlines: datedDeadlines.length - deadlines.length,
      researchNotes: filledNotes.length - researchNotes.length,
      tasks: allTasks.length - tasks.length,
      draftHistory: allDraftHistory.length - draftHistory.length,
      parties: allParties.length - parties.length,
      witnesses: allWitnesses.length - witnesses.length,
      evidence: linkedEvidence.length - evidence.length,
      billingEntries: datedBillingEntries.length - billingEntries.length,
      invoices: filledInvoices.length - invoices.length,
    },
    unreadDates,
  };
  return { matter, evidenceLeftOut: leftOut.evidence, leftOut };
}

// Each text as its noun, one and many, and what is said of them.
type CountedText = readonly [singular: string, plural: string, rest: string];

const LEFT_OUT_TEXTS: Record<Exclude<keyof LegacyLeftOut, 'repeated' | 'unreadDates'>, CountedText> = {
  evidence: ['evidence item', 'evidence items', 'without an imported document'],
  documents: ['document', 'documents', 'without a path or name'],
  chronology: ['chronology entry', 'chronology entries', 'without a date or event'],
  citations: ['citation', 'citations', 'without a section or act'],
  deadlines: ['deadline', 'deadlines', 'without a date'],
  researchNotes: ['research note', 'research notes', 'without content'],
  billingEntries: ['billing entry', 'billing entries', 'without a date'],
  invoices: ['invoice', 'invoices', 'without a number, issue date or due date'],
};

const REPEATED_TEXTS: Record<LegacyList, CountedText> = {
  documents: ['document', 'documents', "repeating an earlier document's identifier or path"],
  chronology: ['chronology entry', 'chronology entries', "repeating an earlier entry's identifier"],
  citations: ['citation', 'citations', "repeating an earlier citation's identifier"],
  deadlines: ['deadline', 'deadlines', "repeating an earlier deadline's identifier"],
  researchNotes: ['research note', 'research notes', "repeating an earlier note's identifier"],
  tasks: ['task', 'tasks', "repeating an earlier task's identifier"],
  draftHistory: ['draft version', 'draft versions', "repeating an earlier version's identifier"],
  parties: ['party', 'parties', "repeating an earlier party's identifier"],
  witnesses: ['witness', 'witnesses', "repeating an earlier witness's identifier"],
  evidence: ['evidence item', 'evidence items', "repeating an earlier item's identifier"],
  billingEntries: ['billing entry', 'billing entries', "repeating an earlier entry's identifier"],
  invoices: ['invoice', 'invoices', "repeating an earlier invoice's identifier or number"],
};

function counted<K extends string>(counts: Record<K, number>, texts: Record<K, CountedText>): string[] {
  return (Object.keys(texts) as K[])
    .filter((key) => counts[key] > 0)
    .map((key) => `${countOf(counts[key], texts[key][0], texts[key][1])} ${texts[key][2]}`);
}

const DATED_TEXTS: Record<DatedList, CountedText> = {
  chronology: ['chronology entry', 'chronology entries', 'Chronology'],
  deadlines: ['deadline', 'deadlines', 'Deadlines'],
  billingEntries: ['billing entry', 'billing entries', 'Billing entries'],
  invoices: ['invoice', 'invoices', 'Invoices'],
};

/** Rows named per list in the notice; the rest are counted. */
const NAMED_ROWS = 5;

/** Per list: "Chronology — Row 12: '31/31/2024' is not a date; Row 14: 'soon' is not a date." */
function unreadDateSentences(unread: readonly UnreadDate[]): string[] {
  return (Object.keys(DATED_TEXTS) as DatedList[]).flatMap((list) => {
    const rows = unread.filter((entry) => entry.list === list);
    if (rows.length === 0) return [];
    const named = rows.slice(0, NAMED_ROWS).map((entry) => `Row ${entry.row}: '${entry.written}' is not a date`);
    const more = rows.length > NAMED_ROWS ? `; and ${rows.length - NAMED_ROWS} more` : '';
    return [`${DATED_TEXTS[list][2]} — ${named.join('; ')}${more}.`];
  });
}

/** The opening's notice for the items the mapping left out; null when none was. */
export function legacyLeftOutNotice(leftOut: LegacyLeftOut): string | null {
  const unread = leftOut.unreadDates ?? [];
  const unreadCounts = Object.fromEntries(
    (Object.keys(DATED_TEXTS) as DatedList[]).map((list) => [
      list,
      unread.filter((entry) => entry.list === list).length,
    ]),
  ) as Record<DatedList, number>;
  const unreadTexts = Object.fromEntries(
    (Object.entries(DATED_TEXTS) as [DatedList, CountedText][]).map(([list, [one, many]]) => [
      list,
      [one, many, 'with an unreadable date'] as const,
    ]),
  ) as Record<DatedList, CountedText>;
  const parts = [
    ...counted(leftOut, LEFT_OUT_TEXTS),
    ...counted(unreadCounts, unreadTexts),
    ...counted(leftOut.repeated, REPEATED_TEXTS),
  ];
  if (parts.length === 0) return null;
  const one = parts.length === 1 && parts[0].startsWith('1 ');
  const rows = unreadDateSentences(unread);
  return [
    `Legacy matter imported. ${parts.join(', ')} ${one ? 'was' : 'were'} left out; the original matter.json is kept in .pelmiran/legacy-import.`,
    ...rows,
  ].join(' ');
}

// -------------------------------------------------------------------------------------------
// The import run

export interface LegacyImportServices {
  matters: Pick<MatterRepositoryClient, 'prepareLegacyImport' | 'importLegacy' | 'finalizeLegacyImport' | 'list'>;
  clientsBilling: Pick<ClientsBillingClient, 'listClients'>;
}

export interface LegacyImportNotice {
  message: string;
  type: 'info' | 'warning';
}

export interface LegacyImportOutcome {
  /** The matter list read after the import. */
  list: QueryResult;
  /** The higher of the list's revision and the import's. */
  workspaceRevision: number;
  notices: LegacyImportNotice[];
}

export const MATTER_NAME_REQUIRED = 'Matter name is required';

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (isRecord(error) && typeof error.message === 'string') return error.message;
  return String(error);
}

function isTimeout(error: unknown): boolean {
  return messageOf(error).startsWith(TIMEOUT_MESSAGE_PREFIX);
}

/**
 * Imports the workspace's legacy matter file; answers null when there is none. A failure before
 * the matter exists throws, and the file stays where it is.
 */
export async function runLegacyImport(
  services: LegacyImportServices,
  workspaceId: string | null,
  workspaceRevision: number,
): Promise<LegacyImportOutcome | null> {
  const file = await services.matters.prepareLegacyImport();
  if (!file) return null;

  const clients = await services.clientsBilling.listClients();
  const clientIds = new Set(
    (clients.items ?? []).map((client) => asText((client as Item).id)).filter((id) => id !== ''),
  );
  const { matter, leftOut } = mapLegacyMatter(file.jsonData, { clientIds });
  if (isBlank(asText(matter.name))) throw new Error(MATTER_NAME_REQUIRED);

  let importRevision = 0;
  try {
    const created = await services.matters.importLegacy(workspaceId, workspaceRevision, matter);
    importRevision = created.receipt.revision;
  } catch (error) {
    // A large import can outlast the bridge's wait while the native side still commits: the
    // matter list tells whether it did.
    if (!isTimeout(error)) throw error;
    const listed = await services.matters.list();
    if (!(listed.items ?? []).some((item) => isRecord(item) && item.id === matter.id)) throw error;
  }

  const notices: LegacyImportNotice[] = [];
  const leftOutMessage = legacyLeftOutNotice(leftOut);
  if (leftOutMessage) notices.push({ type: 'info', message: leftOutMessage });
  try {
    await services.matters.finalizeLegacyImport(file.sourceHash);
  } catch (error) {
    // The workspace holds the matter now, so the next opening never imports again.
    notices.push({
      type: 'warning',
      message: `The legacy matter was imported, but matter.json could not be retired: ${messageOf(error)}`,
    });
  }

  const list = await services.matters.list();
  return { list, workspaceRevision: Math.max(list.revision, importRevision), notices };
}
