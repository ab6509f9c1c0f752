// Matters, documents, research and workflow, the brief, drafts and settings.
// Matters to drafts write, then reload; settings write, then apply.

import { AI_FEATURE_SETTING_KEY, publishAiFeatureSetting } from '../../../lib/aiFeatureSetting';
import { setWorkspaceTimeZone, TIME_ZONE_SETTING_KEY } from '../../../lib/dates';
import { COURT_CLOSED_DAYS_SETTING_KEY } from '../../../lib/limitation';
import { countOf, unableTo } from '../../../lib/plainWords';
import { CUSTODY_REQUIRED_MESSAGE, type DocumentSearchOptions } from '../../../lib/repository';
import { activeTarget, abortError, fail, given, text, type Answer, type Item } from './commandKit';
import { WORKSPACE_CHANGED, WORKSPACE_IDENTITY_UNAVAILABLE } from './clientsController';
import { deriveWorkflowId, nextTaskStatus, tasksOfTemplate } from '../../../lib/workflowTemplates';
import { WORKFLOW_TEMPLATES_UNAVAILABLE } from './ports';
import { newIdentifier } from '../../../lib/identifiers';
import {
  DELETION_REFUSALS,
  normalizeMatter,
  uniqueMatters,
  UNTITLED_MATTER,
  type DeletionRefusal,
  type MatterRecord,
} from './records';
import { proposeMatters, type MatterProposal } from '../../../lib/workspaceClustering';
import {
  applyTheme,
  draftVersionOf,
  DRAFTS_LOADING,
  LOCAL_SETTING_KEYS,
  RECORD_SETTING_PREFIXES,
  THEME_STORAGE_KEY,
  type MatterSession,
} from './session';

/** The matter's fields: the extra fields laid over the defaults. */
export function matterFields(name: string | undefined, extra: Item = {}) {
  return {
    name: text(given(extra.name, name)) || UNTITLED_MATTER,
    clientId: (given(extra.clientId) as string | undefined) ?? null,
    clientName: text(given(extra.clientName, extra.client)),
    court: text(extra.court),
    caseNumber: text(extra.caseNumber),
    category: text(given(extra.category, extra.type)) || 'General',
    status: text(extra.status) || 'Active',
    outcome: text(extra.outcome) || 'None',
    opposingCounsel: text(extra.opposingCounsel),
    judgeNotes: text(extra.judgeNotes),
  };
}

/** The workflow a matter follows, read off its tasks (never stored). */
export const activeWorkflowId = (tasks: Item[]): string | null => deriveWorkflowId(tasks);

interface SearchOptions extends DocumentSearchOptions {
  signal?: AbortSignal;
}

function withoutSignal(options: SearchOptions = {}): DocumentSearchOptions {
  const rest: DocumentSearchOptions = { ...options };
  delete (rest as SearchOptions).signal;
  return rest;
}

export function createMatterCommands(session: MatterSession) {
  const { services } = session;
  const state = () => session.state;
  const isConflict = (error: unknown) => services.isRevisionConflict(error);
  const logged = (label: string) => (error: unknown) => console.error(label, error);

  // ---- matters ----

  async function runMatterCreation(
    name: string,
    extra: Item = {},
    importFiles = false,
    selectedFiles: string[] | null = [],
  ): Promise<MatterRecord | null> {
    const id = newIdentifier('matter');
    const { workspaceId, workspaceRevision } = state();
    try {
      const created = await services.matters.create(workspaceId, workspaceRevision, {
        ...matterFields(name, extra),
        id,
        documents: [],
      });
      let revision = created.matter?.revision ?? 0;
      if (importFiles) {
        const chosen = new Set(selectedFiles ?? []);
        const files = state().wizardFiles.filter((file) => chosen.has(text(given(file.relativePath, file.name))));
        if (files.length && !services.documents.supportsSecureCustody) throw new Error(CUSTODY_REQUIRED_MESSAGE);
        for (const file of files) {
          if (!text(file.path))
            throw new Error(`Document source path is missing for ${text(file.name) || 'selected file'}`);
          const imported = await services.documents.import(id, text(file.path), revision);
          revision = imported.revision;
        }
      }
      state().setWorkspaceRevision(created.receipt.revision);
      const matter = normalizeMatter({ ...(created.matter ?? { id }), revision });
      state().setMatters((list) => [...list.filter((entry) => entry.id !== matter.id), matter]);
      state().setActiveMatterId(matter.id);
      session.showToast(`Matter "${matter.name}" created`, 'success');
      return matter;
    } catch (error) {
      // Also after a creation that succeeded before a later step failed: the new
      // matter is listed and the workspace revision catches up.
      await session.reloadMatterList().catch(logged('Failed to reload matters'));
      session.showToast(unableTo('create the matter', error), 'error');
      return null;
    }
  }

  async function createMatter(name: string, extra: Item = {}): Promise<MatterRecord | null> {
    const path = session.env.workspacePath;
    if (session.persisting && path && session.ports.NewMatterDialog) {
      state().setWizardName(name ?? '');
      state().setWizardMeta(extra);
      const files = await session.ports.workspaceCases.scanSupportedFiles(path).catch((error) => {
        console.error('New matter folder scan failed:', error);
        return [];
      });
      state().setWizardFiles(files);
      state().setWizardHeld(await heldByOtherMatters(files));
      state().setWizardOpen(true);
      return null;
    }
    return runMatterCreation(name, extra);
  }

  function switchMatter(matterId: string) {
    if (state().matters.some((matter) => matter.id === matterId)) state().setActiveMatterId(matterId);
  }

  async function updateMatter(matterId: string, changes: Item = {}): Promise<MatterRecord | null> {
    const matter = state().matters.find((entry) => entry.id === matterId);
    if (!matter) return null;
    const fields = matterFields(undefined, {
      name: given(changes.name, matter.name),
      clientId: changes.clientId !== undefined ? changes.clientId : matter.clientId,
      clientName: given(changes.clientName, changes.client, matter.clientName),
      court: changes.court ?? matter.court,
      caseNumber: changes.caseNumber ?? matter.caseNumber,
      category: given(changes.category, changes.type, matter.category),
      status: changes.status ?? matter.status,
      outcome: changes.outcome ?? matter.outcome,
      opposingCounsel: changes.opposingCounsel ?? matter.opposingCounsel,
      judgeNotes: changes.judgeNotes ?? matter.judgeNotes,
    });
    const particulars: Item = {
      firNumber: text(changes.firNumber ?? matter.firNumber),
      policeStation: text(changes.policeStation ?? matter.policeStation),
      cnrNumber: text(changes.cnrNumber ?? matter.cnrNumber),
    };
    if (typeof changes.archived === 'boolean') particulars.archived = changes.archived;
    const replace = (record: Item) => {
      const fresh = normalizeMatter(record);
      state().setMatters((list) => list.map((entry) => (entry.id === matterId ? fresh : entry)));
      return fresh;
    };
    try {
      return replace(await services.matters.update(matter, { ...fields, ...particulars }));
    } catch (error) {
      if (isConflict(error)) {
        await services.matters
          .get(matterId)
          .then((answer) => answer.data && replace(answer.data as Item))
          .catch(logged('Failed to reload matter'));
      }
      session.showToast(unableTo('save the matter', error), 'error');
      return null;
    }
  }

  /**
   * Why the workspace would refuse to delete the matter (the records it keeps by design), read
   * before the lawyer confirms: null when it can be deleted, undefined when that is unknown.
   */
  async function deletionRefusalOf(matterId: string): Promise<DeletionRefusal | null | undefined> {
    try {
      const answer = await services.matters.get(matterId);
      const refusal = (answer.data as Item | undefined)?.deletionRefusal;
      if (refusal === null) return null;
      return DELETION_REFUSALS.includes(refusal as DeletionRefusal) ? (refusal as DeletionRefusal) : undefined;
    } catch (error) {
      logged('Failed to read whether the matter can be deleted')(error);
      return undefined;
    }
  }

  async function deleteMatter(matterId: string): Promise<boolean> {
    const index = state().matters.findIndex((entry) => entry.id === matterId);
    if (index < 0) return false;
    const matter = state().matters[index];
    try {
      await services.matters.delete(matter);
      let list = await services.matters.list();
      if (!list.items?.length) {
        await services.matters.create(state().workspaceId, list.revision, {
          id: newIdentifier('matter'),
          name: 'New Matter',
          category: 'General',
          status: 'Active',
          documents: [],
        });
        list = await services.matters.list();
      }
      state().setWorkspaceRevision(list.revision);
      const matters = uniqueMatters((list.items ?? []) as Item[]);
      state().setMatters(matters);
      state().setActiveMatterId((matters[index] ?? matters[matters.length - 1])?.id ?? null);
      return true;
    } catch (error) {
      // A failure after the delete went through must not leave the matter listed.
      await session.reloadMatterList().catch(logged('Failed to reload matters'));
      session.showToast(unableTo('delete the matter', error), 'error');
      return false;
    }
  }

  /**
   * The files of `files` that a matter already holds, by relative path, with that matter's
   * name. A document is known by its file name: custody keeps the name, not the folder path.
   */
  async function heldByOtherMatters(files: readonly Item[]): Promise<Record<string, string>> {
    const holder = new Map<string, string>();
    for (const matter of state().matters) {
      try {
        const listed = await services.documents.list(matter.id);
        for (const doc of (listed.items ?? []) as Item[]) {
          const key = text(doc.name).trim().toLowerCase();
          if (key && !holder.has(key)) holder.set(key, matter.name);
        }
      } catch (error) {
        console.error('Failed to list documents of', matter.name, error);
      }
    }
    const held: Record<string, string> = {};
    for (const file of files) {
      const owner = holder.get(text(file.name).trim().toLowerCase());
      if (owner !== undefined) held[text(given(file.relativePath, file.name))] = owner;
    }
    return held;
  }

  async function syncWorkspace(): Promise<void> {
    const path = session.env.workspacePath;
    if (!session.persisting || !path) return;
    state().setWorkspaceSyncing(true);
    try {
      const files = await session.ports.workspaceCases.scanSupportedFiles(path).catch((error) => {
        console.error('Workspace scan error during sync:', error);
        return [];
      });
      if (!files.length) {
        session.showToast('No documents found in the workspace folder.', 'info');
        return;
      }
      // Only the files no matter holds yet are offered, in the same review as the first opening.
      const held = new Set(Object.keys(await heldByOtherMatters(files)).map((path) => path.toLowerCase()));
      const proposals = proposeMatters(
        files.filter((file) => !held.has(text(given(file.relativePath, file.name)).toLowerCase())),
      );
      if (!proposals.length) {
        session.showToast('Every document in the workspace folder is already in a matter.', 'info');
        return;
      }
      state().setReview({ proposals, fromSync: true });
    } catch (error) {
      console.error('Workspace sync failed', error);
      session.showToast(unableTo('sort the workspace folder into matters', error), 'error');
    } finally {
      state().setWorkspaceSyncing(false);
    }
  }

  /**
   * Creates the ticked matters of the review, each with its files taken into custody; a
   * proposal named as an existing matter adds its files to that matter. Answers whether it ran.
   */
  async function confirmReview(proposals: readonly MatterProposal[]): Promise<boolean> {
    const path = session.env.workspacePath;
    const chosen = proposals.filter((proposal) => proposal.create && proposal.files.length > 0);
    if (!path || !chosen.length) return false;
    state().setWorkspaceSyncing(true);
    try {
      const identity = await services.matters.workspaceIdentity();
      const before = await services.matters.list();
      const workspaceId = ((identity.data as { id?: string } | undefined)?.id as string | undefined) ?? null;
      await session.ports.workspaceCases.cluster({
        workspacePath: path,
        files: chosen.flatMap((proposal) => proposal.files),
        workspaceId,
        workspaceRevision: before.revision,
        matters: uniqueMatters((before.items ?? []) as Item[]),
        clusters: chosen.map((proposal) => ({ name: proposal.name.trim() || UNTITLED_MATTER, files: proposal.files })),
      });
      const after = await services.matters.list();
      state().setWorkspaceIdentity(workspaceId, after.revision);
      const first = uniqueMatters((after.items ?? []) as Item[]).find(
        (matter) => matter.name.toLowerCase() === chosen[0].name.trim().toLowerCase(),
      );
      session.applyMatterList(after, first?.id);
      state().setReview(null);
      session.showToast(`Created ${countOf(chosen.length, 'matter')} from the folder`, 'success');
      return true;
    } catch (error) {
      console.error('Creating the reviewed matters failed', error);
      session.showToast(unableTo('create the matters', error), 'error');
      await session.reloadMatterList().catch(logged('Failed to reload matters'));
      return false;
    } finally {
      state().setWorkspaceSyncing(false);
      if (!state().review) await session.ensureDefaultMatter().catch(logged('Failed to create the default matter'));
    }
  }

  /** "Not now": nothing is created from the folder; a workspace with no matter gets its default one. */
  async function dismissReview(): Promise<void> {
    state().setReview(null);
    await session.ensureDefaultMatter().catch(logged('Failed to create the default matter'));
  }

  // ---- documents ----

  const documents = services.documents;

  async function reloadDocuments() {
    await session.loadDocuments().catch(logged('Failed to load matter documents'));
  }

  async function importDocuments(sourcePaths: string[]) {
    const records: Item[] = [];
    if (!documents.supportsSecureCustody || !session.persisting) {
      return sourcePaths.map((sourcePath) => ({ sourcePath, ok: false, error: CUSTODY_REQUIRED_MESSAGE }));
    }
    const matter = session.activeMatter();
    if (!matter) {
      return sourcePaths.map((sourcePath) => ({
        sourcePath,
        ok: false,
        error: 'Select a matter before importing documents',
      }));
    }
    let imported = false;
    // One after another, each with the revision the previous step left.
    for (const sourcePath of sourcePaths) {
      try {
        const answer = await documents.import(matter.id, sourcePath, session.activeMatterRevision(matter.id));
        session.raiseMatterRevision(matter.id, answer.revision);
        // The native document worker extracts it; its row follows the job's events.
        await reloadDocuments();
        records.push({ sourcePath, ok: true, ...answer });
        imported = true;
      } catch (error) {
        if (isConflict(error)) await reloadDocuments();
        records.push({ sourcePath, ok: false, error: fail(error).error });
      }
    }
    if (imported) void session.refreshHealthReported();
    return records;
  }

  async function afterDocumentWrite(matterId: string, revision: number) {
    session.raiseMatterRevision(matterId, revision);
    await reloadDocuments();
  }

  async function removeFile(documentId: string): Promise<Answer> {
    const target = activeTarget(session);
    const file = state().files.find((entry) => entry.id === documentId);
    const versionId = text(file?.currentVersionId);
    if (!target || !versionId) return { ok: false, error: 'The document has no active version to remove' };
    try {
      const revision = await documents.tombstoneVersion(versionId, target.scope.matterRevision);
      await afterDocumentWrite(target.matter.id, revision);
      void session.refreshHealthReported();
      return { ok: true };
    } catch (error) {
      if (isConflict(error)) await reloadDocuments();
      return fail(error);
    }
  }

  async function addFile(file: Item): Promise<Answer> {
    const target = activeTarget(session);
    if (!target) return { ok: false, error: 'Select a matter before importing documents' };
    try {
      const result = await documents.attach(target.scope, file);
      await afterDocumentWrite(target.matter.id, result.revision);
      void session.refreshHealthReported();
      return { ok: true };
    } catch (error) {
      if (isConflict(error)) await reloadDocuments();
      return fail(error);
    }
  }

  async function resolveDocumentReview(documentVersionId: string, status: string): Promise<number> {
    const target = activeTarget(session);
    if (!target) throw new Error('Select a matter first');
    const revision = await documents.resolveReview(
      target.matter.id,
      documentVersionId,
      status,
      target.scope.matterRevision,
    );
    await afterDocumentWrite(target.matter.id, revision);
    return revision;
  }

  async function tombstoneDocumentVersion(documentVersionId: string): Promise<number> {
    const target = activeTarget(session);
    if (!target) throw new Error('Select a matter first');
    const revision = await documents.tombstoneVersion(documentVersionId, target.scope.matterRevision);
    await afterDocumentWrite(target.matter.id, revision);
    return revision;
  }

  const documentName = (documentId: unknown) => text(state().files.find((file) => file.id === documentId)?.name);

  async function searchDocuments(query: string, options: SearchOptions = {}) {
    const matter = session.activeMatter();
    if (!matter) return [];
    const hits = await documents.search(matter.id, query, withoutSignal(options));
    return hits.map((hit) => ({ ...hit, documentName: documentName(hit.documentId) || 'Unknown document' }));
  }

  // The file names of other matters' documents, kept per matter and revision, and read again
  // when a hit names a document the kept list lacks (one added in the background).
  const otherNames = new Map<string, Promise<Map<string, string>>>();
  const readNames = (key: string, matterId: string) => {
    const read = documents
      .list(matterId)
      .then((listed) => new Map(((listed.items ?? []) as Item[]).map((doc) => [text(doc.id), text(doc.name)])));
    otherNames.set(key, read);
    read.catch(() => {
      if (otherNames.get(key) === read) otherNames.delete(key);
    });
    return read;
  };

  async function searchMatterDocuments(matterId: string, query: string, options: SearchOptions = {}) {
    if (options.signal?.aborted) throw abortError();
    const matter = state().matters.find((entry) => entry.id === matterId);
    if (!matter) return [];
    const active = session.activeMatter()?.id === matterId;
    // The names are read beside the search, not after it: a row waits for the slower of the two.
    const key = `${matterId}\u0000${matter.revision}`;
    const kept = active ? undefined : otherNames.get(key);
    const naming = active ? null : (kept ?? readNames(key, matterId)).catch(() => new Map<string, string>());
    const hits = await documents.search(matterId, query, withoutSignal(options));
    if (options.signal?.aborted) throw abortError();
    let names = naming ? await naming : null;
    if (names && kept && hits.some((hit) => !names!.has(text(hit.documentId)))) {
      names = await readNames(key, matterId).catch(() => names!);
    }
    if (options.signal?.aborted) throw abortError();
    return hits.map((hit) => ({
      ...hit,
      matterId,
      matterName: matter.name,
      documentName:
        text(hit.documentName) ||
        (active ? documentName(hit.documentId) : names?.get(text(hit.documentId))) ||
        'Document',
    }));
  }

  const documentInterface = {
    importDocuments,
    removeFile,
    addFile,
    resolveDocumentReview,
    tombstoneDocumentVersion,
    searchDocuments,
    searchMatterDocuments,
    listVersions: (documentId: string) => documents.listVersions(documentId),
    getDocumentPreview: (documentVersionId: string) => documents.getPreview(documentVersionId),
    getDocumentJob: (jobId: string) => documents.getJob(jobId),
    cancelDocumentJob: (jobId: string) => documents.cancelJob(jobId),
    listDocumentReviews: async () => {
      const matter = session.activeMatter();
      return matter ? documents.listReviews(matter.id) : [];
    },
    exportDocumentVersion: (documentVersionId: string, destinationPath: string) =>
      documents.exportVersion(documentVersionId, destinationPath),
    validateDocumentConsistency: () => documents.validateConsistency(),
    recoverDocumentOperations: () => documents.recoverOperations(),
    getOcrCapabilities: () => documents.getOcrCapabilities(),
    setBackupSchedule: (enabled: boolean, intervalHours: number) => documents.setBackupSchedule(enabled, intervalHours),
    getBackupSchedule: () => documents.getBackupSchedule(),
    runDueBackup: () => documents.runDueBackup(),
    refreshDocuments: reloadDocuments,
  };

  // ---- research notes and workflow: write, then reload ----

  async function researchWrite(
    send: (scope: { matterId: string; matterRevision: number }) => Promise<{ revision: number }>,
  ): Promise<Answer> {
    const target = activeTarget(session);
    if (!target) return { ok: false, error: 'Select a matter first' };
    const reload = () => session.loadResearch().catch(logged('Failed to load research and workflow'));
    try {
      const result = await send(target.scope);
      session.raiseMatterRevision(target.matter.id, result.revision);
      await reload();
      void session.refreshHealthReported();
      return { ok: true };
    } catch (error) {
      if (isConflict(error)) await reload();
      return fail(error);
    }
  }

  const research = services.researchWorkflow;

  function citationsOf(note: Item): unknown {
    const raw = given(note.citationsJson, note.citations);
    if (typeof raw === 'string') {
      try {
        return JSON.parse(raw);
      } catch {
        return raw;
      }
    }
    return raw ?? [];
  }

  const researchCommands = {
    addPinnedResearch: (note: Item = {}) =>
      researchWrite((scope) =>
        research.addResearchNote(scope, {
          id: text(note.id) || newIdentifier('note'),
          content: text(note.content),
          citations: citationsOf(note),
          source: text(note.source) || 'Manual Note',
        }),
      ),
    removePinnedResearch: (noteId: string) => researchWrite((scope) => research.removeResearchNote(scope, noteId)),
    /** Replaces the workflow with a template's tasks; no identifier is the reset (an empty list). */
    async selectWorkflowTemplate(templateId?: string | null): Promise<Answer> {
      if (templateId === undefined || templateId === null || templateId === '') {
        return researchWrite((scope) => research.replaceWorkflow(scope, []));
      }
      const templates = session.ports.workflowTemplates;
      if (!templates) return { ok: false, error: WORKFLOW_TEMPLATES_UNAVAILABLE };
      const template = templates.find((entry) => entry.id === templateId);
      // An unknown template must not send an empty list, which would delete every task.
      if (!template) return { ok: false, error: 'Workflow template not found' };
      const tasks = tasksOfTemplate(template);
      return researchWrite((scope) => research.replaceWorkflow(scope, tasks));
    },
    /** Moves the task on its cycle, or straight to the given status (a ticked box completes it). */
    async toggleTaskStatus(taskId: string, status?: string): Promise<Answer> {
      const task = state().workflowTasks.find((entry) => entry.id === taskId);
      if (!task) return { ok: false, error: 'Task not found' };
      const next = status || nextTaskStatus(task.status);
      return researchWrite((scope) => research.setTaskStatus(scope, taskId, next));
    },
    addWorkflowTask: (task: Item = {}) =>
      researchWrite((scope) =>
        research.addTask(scope, {
          ...task,
          id: text(task.id) || newIdentifier('task'),
          phase: text(task.phase) || 'General',
          title: text(task.title),
          description: text(task.description),
          status: text(task.status) || 'pending',
          isActive: task.isActive === true,
        }),
      ),
    setActiveTask: (taskId: string) => researchWrite((scope) => research.setActiveTask(scope, taskId)),
  };

  async function listMatterResearch(matterId: string, signal?: AbortSignal) {
    if (signal?.aborted) throw abortError();
    if (!state().matters.some((matter) => matter.id === matterId)) return [];
    if (session.activeMatter()?.id === matterId) return state().researchNotes;
    const [notes] = await research.load(matterId);
    if (signal?.aborted) throw abortError();
    return (notes.items ?? []) as Item[];
  }

  // ---- brief ----

  async function updateMatterBrief(
    summary: string,
    currentStatus: string,
    activeRisks: unknown,
    openQuestions: unknown,
    researchSummary: string,
  ): Promise<Answer> {
    const target = activeTarget(session);
    if (!target) return { ok: false, error: 'Select a matter first' };
    const reload = () => session.loadBrief().catch(logged('Failed to load matter brief'));
    try {
      const result = await services.brief.save(target.scope, {
        summary,
        currentStatus,
        activeRisks,
        openQuestions,
        researchSummary,
      });
      session.raiseMatterRevision(target.matter.id, result.revision);
      await reload();
      return { ok: true };
    } catch (error) {
      if (isConflict(error)) await reload();
      return fail(error);
    }
  }

  // ---- drafts ----

  async function saveDraft(content: string, title = 'Untitled Draft', metadata: Item = {}) {
    if (!session.draftsLoaded()) await session.ensureDrafts();
    if (!session.draftsLoaded()) return { ok: false as const, error: DRAFTS_LOADING };
    if (!session.persisting) return { ok: false as const, error: 'Draft artefact persistence is unavailable.' };
    const target = activeTarget(session)!;
    const artefactId = session.draftArtefactId!;
    const { artefacts } = services;
    try {
      const saved = await artefacts.saveVersion(
        {
          matterId: target.matter.id,
          matterRevision: Math.max(session.draftRevision, target.scope.matterRevision),
        },
        { artefactId, title: title || 'Untitled Draft', content, contentFormat: 'html', metadata: metadata ?? {} },
      );
      session.draftRevision = saved.revision;
      state().setMatterRevision(target.matter.id, saved.revision);
      const answer = await artefacts.get(target.matter.id, artefactId);
      session.draftRevision = answer.revision;
      state().setMatterRevision(target.matter.id, answer.revision);
      const versions = ((answer.versions ?? []) as Item[]).map(draftVersionOf);
      state().setDraftVersions(versions, target.key);
      const savedId = (saved.data as { id?: unknown } | null)?.id;
      const draft = versions.find((version) => version.id === savedId);
      if (!draft) throw new Error('Saved artefact version was not returned by the repository.');
      void session.refreshHealthReported();
      session.showToast(`Draft version ${draft.versionNumber} saved`, 'success');
      return { ok: true as const, draft };
    } catch (error) {
      const conflict = isConflict(error);
      if (conflict) {
        await session.loadDrafts();
        session.showToast('Draft changed elsewhere. Saved versions were reloaded.', 'info');
      } else {
        console.error('Draft could not be saved', error);
        session.showToast(unableTo('save the draft', error), 'error');
      }
      return { ok: false as const, error: fail(error).error, conflict };
    }
  }

  async function listMatterDrafts(matterId: string, signal?: AbortSignal) {
    if (signal?.aborted) throw abortError();
    if (!state().matters.some((matter) => matter.id === matterId)) return [];
    if (session.activeMatter()?.id === matterId) return state().draftVersions;
    const { artefacts } = services;
    const list = await artefacts.list(matterId);
    const drafts = ((list.items ?? []) as Item[]).filter((artefact) => artefact.kind === 'legal-draft');
    const answers = await Promise.all(drafts.map((draft) => artefacts.get(matterId, String(draft.id))));
    if (signal?.aborted) throw abortError();
    return answers.flatMap((answer) => ((answer.versions ?? []) as Item[]).map(draftVersionOf));
  }

  // ---- settings: write, then apply ----

  // Setting writes go one after another: each takes the revision the one before it left, so
  // several fields saved at once (a profile filled in quickly) never refuse each other as
  // conflicting writes of the same revision.
  let settingWrites: Promise<unknown> = Promise.resolve();

  function saveAppSetting(key: string, value: unknown): Promise<Answer> {
    const write = settingWrites.then(() => writeAppSetting(key, value));
    settingWrites = write.catch(() => undefined);
    return write;
  }

  async function writeAppSetting(key: string, value: unknown): Promise<Answer> {
    if (
      !(LOCAL_SETTING_KEYS as readonly string[]).includes(key) &&
      !RECORD_SETTING_PREFIXES.some((prefix) => key.startsWith(prefix) && key.length > prefix.length)
    )
      return { ok: false, error: 'Unsupported local setting' };
    const textValue = value === undefined || value === null ? '' : String(value);
    if (session.persisting) {
      const { workspaceId, workspaceRevision } = state();
      if (!workspaceId) return { ok: false, error: WORKSPACE_IDENTITY_UNAVAILABLE };
      try {
        const result = await services.settingsGraph.setSetting({ workspaceId, workspaceRevision }, key, textValue);
        if (state().workspaceId !== workspaceId) return { ok: false, error: WORKSPACE_CHANGED };
        state().setWorkspaceRevision(result.revision);
      } catch (error) {
        if (isConflict(error)) await session.loadSettings();
        session.showToast(unableTo('save the setting', error), 'error');
        return fail(error);
      }
    }
    if (key === TIME_ZONE_SETTING_KEY) setWorkspaceTimeZone(textValue);
    state().setAppSettings((settings) => ({ ...settings, [key]: textValue }));
    if (key === AI_FEATURE_SETTING_KEY) publishAiFeatureSetting(textValue);
    // The audit's limitation days follow the court's closed days.
    if (key === COURT_CLOSED_DAYS_SETTING_KEY) void session.refreshHealthReported();
    if (key === 'theme') {
      applyTheme(textValue);
      try {
        window.localStorage.setItem(THEME_STORAGE_KEY, textValue);
      } catch {
        // The theme still applies for this run.
      }
    }
    return { ok: true };
  }

  return {
    createMatter,
    runMatterCreation,
    switchMatter,
    updateMatter,
    deleteMatter,
    deletionRefusalOf,
    syncWorkspace,
    confirmReview,
    dismissReview,
    documents: documentInterface,
    ...researchCommands,
    listMatterResearch,
    updateMatterBrief,
    saveDraft,
    refreshDrafts: () => session.loadDrafts(),
    listMatterDrafts,
    saveAppSetting,
  };
}
