// A small in-memory repository behind the stand-in host, for the store's unit
// tests: it reads the envelopes the clients send (native member names, scope
// revisions with conflicts) and answers queries as the native side does.
// Tests replace any answer with `on(key, handler)`, keyed by a query type, a
// command kind or a host command name.

import { installHost } from './host';

type Item = Record<string, unknown>;
type Handler = (args: Record<string, unknown>, payload: Item) => unknown;

const camel = (name: string) => name.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());

function fromNative(payload: Item): Item {
  const out: Item = {};
  for (const [key, value] of Object.entries(payload)) if (key !== 'type') out[camel(key)] = value;
  return out;
}

const MATTER_STATUSES = ['Active', 'Pending', 'Disposed'];
const MATTER_OUTCOMES = ['Won', 'Lost', 'Settled', 'Withdrawn', 'None'];

const MATTER_LISTS = [
  'chronology',
  'citations',
  'deadlines',
  'researchNotes',
  'tasks',
  'billingEntries',
  'invoices',
  'documents',
  'artefacts',
  'issues',
  'parties',
  'graphNodes',
] as const;
type ListName = (typeof MATTER_LISTS)[number];

export interface FakeRepository {
  workspaceId: string;
  workspaceRevision: number;
  matters: Item[];
  matterRevisions: Map<string, number>;
  lists: Map<string, Record<ListName, Item[]>>;
  settings: Item[];
  clients: Item[];
  versions: Map<string, Item[]>;
  /** Reviews of every artefact version, in the order they were written. */
  reviews: Item[];
  calls: { command: string; args: Record<string, unknown> }[];
  /** The audit trail the page handed the workspace, oldest first. */
  audit: Item[];
  /** Envelopes sent, in order. */
  commands: Item[];
  /** The host's clock, read where the host stamps a time. */
  clock: () => string;
  on(key: string, handler: Handler | null): void;
  addMatter(matter: Item, revision?: number): void;
  list(matterId: string, name: ListName): Item[];
  /** Raises a matter's revision as another window's write would. */
  bump(matterId: string, by?: number): void;
  host: ReturnType<typeof installHost>;
}

export function installFakeRepository(workspaceId = 'ws-uuid-1'): FakeRepository {
  const overrides = new Map<string, Handler>();
  const invoiceSerials = new Map<string, number>();
  const repo: FakeRepository = {
    workspaceId,
    workspaceRevision: 0,
    matters: [],
    matterRevisions: new Map(),
    lists: new Map(),
    settings: [],
    clients: [],
    versions: new Map(),
    reviews: [],
    calls: [],
    audit: [],
    commands: [],
    clock: () => '2026-12-17T09:30:00Z',
    on(key, handler) {
      if (handler) overrides.set(key, handler);
      else overrides.delete(key);
    },
    addMatter(matter, revision = 0) {
      repo.matters.push({ workspaceId, revision, createdAt: '2024-01-01T00:00:00.000Z', ...matter });
      repo.matterRevisions.set(String(matter.id), revision);
    },
    list(matterId, name) {
      let lists = repo.lists.get(matterId);
      if (!lists) {
        lists = Object.fromEntries(MATTER_LISTS.map((list) => [list, []])) as unknown as Record<ListName, Item[]>;
        repo.lists.set(matterId, lists);
      }
      return lists[name];
    },
    bump(matterId, by = 1) {
      repo.matterRevisions.set(matterId, (repo.matterRevisions.get(matterId) ?? 0) + by);
    },
    host: undefined as unknown as ReturnType<typeof installHost>,
  };

  const matterRevision = (id: string) => repo.matterRevisions.get(id) ?? 0;
  const matterRecord = (id: string) => {
    const matter = repo.matters.find((entry) => entry.id === id);
    return matter ? { ...matter, revision: matterRevision(id) } : null;
  };
  const items = (revision: number, list: Item[]) => ({ revision, items: list.map((item) => ({ ...item })) });

  function query(type: string, parameters: Item) {
    const matterId = String(parameters.matterId ?? '');
    switch (type) {
      case 'workspaceIdentity':
        return { revision: repo.workspaceRevision, data: { id: repo.workspaceId } };
      case 'matterList':
        return items(
          repo.workspaceRevision,
          repo.matters.map((matter) => matterRecord(String(matter.id))!),
        );
      case 'matterGet': {
        const matter = matterRecord(matterId);
        if (!matter) throw { code: 'NOT_FOUND', entity: 'matter' };
        return { revision: matterRevision(matterId), data: matter };
      }
      case 'documentList':
        return items(matterRevision(matterId), repo.list(matterId, 'documents'));
      case 'researchNoteList':
        return items(matterRevision(matterId), repo.list(matterId, 'researchNotes'));
      case 'taskList':
        return items(matterRevision(matterId), repo.list(matterId, 'tasks'));
      case 'matterBriefGet':
        return { revision: matterRevision(matterId), data: null };
      case 'chronologyList':
        return items(matterRevision(matterId), repo.list(matterId, 'chronology'));
      case 'citationList':
        return items(matterRevision(matterId), repo.list(matterId, 'citations'));
      case 'issueList':
        return items(matterRevision(matterId), repo.list(matterId, 'issues'));
      case 'partyList':
        return items(matterRevision(matterId), repo.list(matterId, 'parties'));
      case 'manualGraphList':
        return {
          revision: matterRevision(matterId),
          nodes: repo.list(matterId, 'graphNodes').map((node) => ({ ...node })),
          edges: [],
        };
      case 'deadlineList':
        return items(matterRevision(matterId), repo.list(matterId, 'deadlines'));
      case 'deadlineAgenda': {
        const from = String(parameters.fromDate);
        const to = String(parameters.toDate);
        const found = repo.matters.flatMap((matter) =>
          repo
            .list(String(matter.id), 'deadlines')
            .filter((deadline) => String(deadline.date) >= from && String(deadline.date) <= to)
            .map((deadline) => ({
              id: deadline.id,
              matterId: matter.id,
              matterName: matter.name,
              label: deadline.label,
              date: deadline.date,
              deadlineType: deadline.type ?? 'hearing',
            })),
        );
        found.sort((a, b) =>
          String(a.date) !== String(b.date)
            ? String(a.date) < String(b.date)
              ? -1
              : 1
            : String(a.matterName).localeCompare(String(b.matterName)),
        );
        return items(repo.workspaceRevision, found);
      }
      case 'billingEntryList':
        return items(matterRevision(matterId), repo.list(matterId, 'billingEntries'));
      case 'invoiceList':
        return items(matterRevision(matterId), repo.list(matterId, 'invoices'));
      case 'artefactList':
        return items(matterRevision(matterId), repo.list(matterId, 'artefacts'));
      case 'artefactGet':
        return {
          revision: matterRevision(matterId),
          data: repo.list(matterId, 'artefacts').find((artefact) => artefact.id === parameters.artefactId),
          versions: repo.versions.get(String(parameters.artefactId)) ?? [],
          reviews: repo.reviews.filter((review) =>
            (repo.versions.get(String(parameters.artefactId)) ?? []).some(
              (version) => version.id === review.artefactVersionId,
            ),
          ),
        };
      case 'settingList':
        return items(repo.workspaceRevision, repo.settings);
      case 'clientList':
        return items(repo.workspaceRevision, repo.clients);
      default:
        throw `unknown query ${type}`;
    }
  }

  function apply(kind: string, payload: Item, matterId: string): unknown {
    const fields = fromNative(payload);
    const id = String(fields.id ?? '');
    const replaceIn = (list: Item[], entry: Item) => {
      const index = list.findIndex((item) => item.id === entry.id);
      if (index < 0) throw { code: 'NOT_FOUND', entity: kind };
      list[index] = entry;
    };
    const removeFrom = (list: Item[]) => {
      const index = list.findIndex((item) => item.id === id);
      if (index < 0) throw { code: 'NOT_FOUND', entity: kind };
      list.splice(index, 1);
    };
    switch (kind) {
      case 'matterCreate':
        repo.addMatter({ ...fields, documents: undefined });
        return { id };
      case 'legacyMatterImport':
        repo.addMatter({ id: fields.id, name: fields.name, status: fields.status, outcome: fields.outcome });
        return { id };
      case 'matterUpdate': {
        // The native side keeps a matter's status and outcome to these words and refuses others.
        if (!MATTER_STATUSES.includes(String(fields.status)))
          throw { code: 'VALIDATION_ERROR', message: 'status is invalid' };
        if (!MATTER_OUTCOMES.includes(String(fields.outcome)))
          throw { code: 'VALIDATION_ERROR', message: 'outcome is invalid' };
        const updated = repo.matters.find((matter) => matter.id === id)!;
        const { archived, ...rest } = fields;
        Object.assign(updated, rest);
        if (archived === true) updated.archivedAt ??= '2026-12-17 10:00:00';
        if (archived === false) updated.archivedAt = null;
        return { id };
      }
      case 'matterDelete':
        repo.matters = repo.matters.filter((matter) => matter.id !== id);
        return { id };
      case 'chronologyAdd':
        repo.list(matterId, 'chronology').push(fields);
        return { id };
      case 'partyAdd':
        repo.list(matterId, 'parties').push(fields);
        return { id };
      case 'issueCreate':
        repo.list(matterId, 'issues').push(fields);
        return { id };
      case 'manualGraphAddNode':
        repo.list(matterId, 'graphNodes').push(fields);
        return { id };
      case 'chronologyUpdate':
        replaceIn(repo.list(matterId, 'chronology'), fields);
        return { id };
      case 'chronologyRemove':
        removeFrom(repo.list(matterId, 'chronology'));
        return { id };
      case 'chronologyClear':
        repo.list(matterId, 'chronology').length = 0;
        return {};
      case 'citationAdd':
        repo.list(matterId, 'citations').push(fields);
        return { id };
      case 'citationRemove':
        removeFrom(repo.list(matterId, 'citations'));
        return { id };
      case 'citationSetVerification': {
        // As the host: the time is its own clock's, never the page's.
        const citation = repo.list(matterId, 'citations').find((entry) => entry.id === id);
        if (!citation) throw { code: 'NOT_FOUND', entity: 'citation' };
        const verified = fields.verified === true;
        citation.status = verified ? 'verified' : citation.equivalent ? 'mapping-suggested' : 'unverified';
        citation.verifiedBy = verified ? fields.verifiedBy : null;
        citation.verifiedAt = verified ? repo.clock() : null;
        return { id, status: citation.status, verifiedBy: citation.verifiedBy, verifiedAt: citation.verifiedAt };
      }
      case 'citationSetEquivalent': {
        const citation = repo.list(matterId, 'citations').find((entry) => entry.id === id);
        if (!citation) throw { code: 'NOT_FOUND', entity: 'citation' };
        citation.equivalent = fields.equivalent;
        citation.changeNote = fields.changeNote;
        citation.status = fields.equivalent ? 'mapping-suggested' : 'unverified';
        citation.verifiedBy = null;
        citation.verifiedAt = null;
        return { id };
      }
      case 'deadlineAdd':
        repo.list(matterId, 'deadlines').push(fields);
        return { id };
      case 'deadlineUpdate':
        replaceIn(repo.list(matterId, 'deadlines'), fields);
        return { id };
      case 'deadlineRemove':
        removeFrom(repo.list(matterId, 'deadlines'));
        return { id };
      case 'researchNoteAdd':
        repo.list(matterId, 'researchNotes').push(fields);
        return { id };
      case 'researchNoteRemove':
        removeFrom(repo.list(matterId, 'researchNotes'));
        return { id };
      case 'workflowReplace': {
        const tasks = repo.list(matterId, 'tasks');
        tasks.splice(0, tasks.length, ...(fields.tasks as Item[]));
        return {};
      }
      case 'taskAdd':
        repo.list(matterId, 'tasks').push(fields.task as Item);
        return {};
      case 'taskSetStatus': {
        const task = repo.list(matterId, 'tasks').find((entry) => entry.id === id);
        if (!task) throw { code: 'NOT_FOUND', entity: 'task' };
        task.status = fields.status;
        return {};
      }
      case 'billingEntryCreate':
        repo.list(matterId, 'billingEntries').push(fields);
        return { id };
      case 'billingEntryRemove':
        removeFrom(repo.list(matterId, 'billingEntries'));
        return { id };
      case 'billingEntrySetDate': {
        const item = repo.list(matterId, 'billingEntries').find((entry) => entry.id === id);
        if (!item) throw { code: 'NOT_FOUND', entity: 'billingEntry' };
        item.entryDate = fields.entryDate;
        return { id };
      }
      case 'billingEntrySetStatus':
      case 'invoiceSetStatus': {
        const list = repo.list(matterId, kind === 'invoiceSetStatus' ? 'invoices' : 'billingEntries');
        const item = list.find((entry) => entry.id === id);
        if (!item) throw { code: 'NOT_FOUND', entity: kind };
        item.status = fields.status;
        return { id };
      }
      case 'invoiceCreate': {
        // As the workspace does: a number sent as its series takes the series' next serial.
        const number = String(fields.invoiceNumber ?? '');
        if (number.endsWith('/')) {
          const serial = (invoiceSerials.get(number) ?? 0) + 1;
          invoiceSerials.set(number, serial);
          fields.invoiceNumber = `${number}${String(serial).padStart(4, '0')}`;
        }
        repo.list(matterId, 'invoices').push(fields);
        return { id, invoiceNumber: fields.invoiceNumber };
      }
      case 'clientDelete': {
        const before = repo.clients.length;
        repo.clients = repo.clients.filter((client) => client.id !== id);
        if (repo.clients.length === before) throw { code: 'NOT_FOUND', entity: 'client' };
        return { id };
      }
      case 'clientCreate':
        repo.clients.push(fields);
        return { id };
      case 'clientLinkMatter': {
        const matter = repo.matters.find((entry) => entry.id === fields.matterId);
        if (!matter) throw { code: 'NOT_FOUND', entity: 'matter' };
        const client = repo.clients.find((entry) => entry.id === fields.clientId);
        if (fields.clientId && !client) throw { code: 'NOT_FOUND', entity: 'client' };
        matter.clientId = fields.clientId ?? null;
        matter.clientName = client ? client.name : '';
        return { clientId: fields.clientId ?? null, matterId: fields.matterId };
      }
      case 'clientUpdate': {
        replaceIn(repo.clients, fields);
        const affectedMatters = repo.matters
          .filter((matter) => matter.clientId === id)
          .map((matter) => {
            matter.clientName = fields.name;
            repo.bump(String(matter.id));
            return { id: matter.id, revision: matterRevision(String(matter.id)) };
          });
        return { clientId: id, clientName: fields.name, affectedMatters };
      }
      case 'settingSet': {
        repo.settings = repo.settings.filter((setting) => setting.key !== fields.key);
        repo.settings.push({ key: fields.key, value: fields.value });
        return {};
      }
      case 'artefactEnsureDefaultLegalDraft': {
        const artefacts = repo.list(matterId, 'artefacts');
        if (!artefacts.some((artefact) => artefact.kind === 'legal-draft')) {
          artefacts.push({ id: `artefact-${matterId}`, kind: 'legal-draft', title: fields.title });
        }
        return artefacts[0];
      }
      case 'artefactVersionSave': {
        const versions = repo.versions.get(String(fields.artefactId)) ?? [];
        const version = {
          id: `version-${versions.length + 1}`,
          artefactId: fields.artefactId,
          versionNumber: versions.length + 1,
          title: fields.title,
          content: fields.content,
          contentFormat: fields.contentFormat,
          metadata: fields.metadata,
          createdAt: '2024-05-01 10:00:00',
        };
        repo.versions.set(String(fields.artefactId), [...versions, version]);
        return version;
      }
      // As the native side answers them: the reviewer as one member, a decision as a further
      // record naming the pending review.
      case 'reviewSubmit':
        repo.reviews.push({
          id,
          artefactVersionId: fields.artefactVersionId,
          reviewer: fields.reviewerEmail ?? fields.reviewerId ?? null,
          status: 'pending',
          findings: fields.findings,
          note: fields.note,
          submittedAt: '2024-05-01 10:05:00',
          decidedAt: null,
          decisionOfReviewId: null,
        });
        return { id };
      case 'reviewDecide':
        repo.reviews.push({
          id,
          artefactVersionId: fields.artefactVersionId,
          reviewer: fields.decidedBy,
          status: fields.status,
          findings: [],
          note: fields.note,
          submittedAt: '2024-05-01 10:06:00',
          decidedAt: '2024-05-01 10:06:00',
          decisionOfReviewId: fields.reviewId,
        });
        return { id };
      default:
        throw { code: 'VALIDATION_ERROR', message: `repository command ${kind} is not available in this version` };
    }
  }

  function command(envelope: Item) {
    repo.commands.push(envelope);
    const payload = envelope.payload as Item;
    const kind = String(payload.type);
    const scope = envelope.scope as { scopeType: string; scopeId: string };
    const expected = envelope.expectedRevision as number;
    const workspace = scope.scopeType === 'workspace';
    if (!workspace && !repo.matterRevisions.has(scope.scopeId)) throw { code: 'NOT_FOUND', entity: 'scope' };
    const current = workspace ? repo.workspaceRevision : matterRevision(scope.scopeId);
    if (current !== expected) throw { code: 'REVISION_CONFLICT', current_revision: current };
    const data = apply(kind, payload, scope.scopeId);
    const revision = current + 1;
    if (workspace) repo.workspaceRevision = revision;
    else repo.matterRevisions.set(scope.scopeId, revision);
    if (kind === 'matterDelete') repo.workspaceRevision += 1;
    const entity = envelope.entity as { entityType: string; entityId: string };
    return {
      commandId: envelope.commandId,
      revision,
      event: { eventId: `event-${repo.commands.length}`, eventVersion: 1, eventType: kind, ...entity },
      data,
    };
  }

  repo.host = installHost((name, args) => {
    repo.calls.push({ command: name, args });
    if (name === 'execute_repository_query') {
      const q = (args.envelope as { query: Item }).query;
      const override = overrides.get(String(q.type));
      return override ? override(args, q) : query(String(q.type), q);
    }
    if (name === 'execute_repository_command') {
      const envelope = args.envelope as Item;
      const override = overrides.get(String((envelope.payload as Item).type));
      return override ? override(args, envelope.payload as Item) : command(envelope);
    }
    const override = overrides.get(name);
    if (override) return override(args, {});
    switch (name) {
      case 'initialize_database':
      case 'recover_document_operations':
      case 'run_due_backup':
        return null;
      case 'run_next_document_job':
        return null;
      case 'prepare_legacy_matter_import':
        return null;
      case 'scan_directory_paginated':
        return { entries: [], has_more: false, total_files: 0 };
      case 'append_audit_entries':
        repo.audit.push(...(args.entries as Item[]));
        return null;
      case 'list_audit_entries':
        return repo.audit;
      default:
        throw `command ${name} not found`;
    }
  });
  return repo;
}
