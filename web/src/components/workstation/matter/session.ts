// Everything the matter provider does outside React: opening the workspace,
// loading the active matter's slices, the document recovery pass, settings,
// clients, toasts and the matter health. Each load holds a token, each slice
// its scope key, and the workspace-wide loads check the workspace identifier,
// so an answer for a matter or workspace that is no longer current is dropped.

import { AI_FEATURE_SETTING_KEY, publishAiFeatureSetting } from '../../../lib/aiFeatureSetting';
import { documentJobProgressText, followDocumentJobs, type DocumentJobEvent } from '../../../lib/documentJobs';
import { setWorkspaceTimeZone, TIME_ZONE_SETTING_KEY } from '../../../lib/dates';
import { COURT_CLOSED_DAYS_SETTING_KEY, courtClosedDaysOf } from '../../../lib/limitation';
import { deriveMatterGraph, mergeManualGraph } from '../../../lib/knowledgeGraph';
import { runLegacyImport } from '../../../lib/legacyImport/legacyMatterImport';
import { proposeMatters, type MatterProposal } from '../../../lib/workspaceClustering';
import type { QueryResult } from '../../../lib/repository';
import { createApplicationReporter, type ApplicationReporter } from '../../../lib/reporting';
import { showTheme } from '../../../lib/theme';
import type { ClientsController } from './clientsController';
import { createMatterStore, type MatterState, type MatterStore, type ToastType } from './matterStore';
import {
  hasLegacyMatterFile,
  interimMatterPorts,
  LEGACY_IMPORT_UNAVAILABLE,
  type IntegrityCheck,
  type MatterPorts,
} from './ports';
import {
  LoadToken,
  activeMatterProjection,
  findActiveMatter,
  lastPathSegment,
  matterScopeKey,
  uniqueMatters,
  UNTITLED_MATTER,
  type ActiveMatterProjection,
  type MatterRecord,
} from './records';
import type { WorkstationServices } from './services';
import { placeBeforeRestart } from '../../../lib/desktop/displayRestart';

export const TOAST_MS = 3000;
export const HEALTH_DELAY_MS = 300;
/** Jobs that end close together reload the documents once. */
export const JOB_RELOAD_DELAY_MS = 250;
/** When a refused scheduled backup is tried again: 2, then 5, then 10 minutes later. */
export const SCHEDULED_BACKUP_RETRY_MS: readonly number[] = [2 * 60_000, 5 * 60_000, 10 * 60_000];
export const THEME_STORAGE_KEY = 'veyrun_theme';
export const LOCAL_SETTING_KEYS = [
  'theme',
  'lawyerName',
  'barEnrollment',
  'defaultJurisdiction',
  'advocateAddress',
  'advocatePan',
  'advocateGstin',
  'advocateBankDetails',
  'gstCharge',
  'gstRate',
  'invoicePrefix',
  'deadlineReminders',
  'aiFeatures',
  'documentFont',
  'documentOcrEngines',
  'timeZone',
  'courtClosedDays',
] as const;

/** Settings kept under a record's identifier: a client's tax details, an invoice's record. */
export const RECORD_SETTING_PREFIXES = ['clientTax:', 'invoiceRecord:'] as const;
export const DEFAULT_MATTER_ID = 'matter-default';
export const DRAFTS_LOADING = 'Draft versions are still loading for this matter.';
export const DEFAULT_DRAFT_MISSING = 'Default legal draft could not be loaded.';
/** The host's answer while it has no repository query command yet. */
export const QUERY_COMMAND_MISSING = 'Command execute_repository_query not found';
export const MATTERS_UNAVAILABLE = 'Matter data is not available in this version';

export interface SessionEnvironment {
  isDesktopMode: boolean;
  workspacePath: string | null;
}

type Item = Record<string, unknown>;

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function readStoredTheme(): string {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY) || 'system';
  } catch {
    return 'system';
  }
}

export function applyTheme(theme: string) {
  if (typeof document !== 'undefined') showTheme(document.documentElement, theme);
}

function toNumber(value: unknown): number {
  const number = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(number) ? number : 0;
}

/** A draft version as the store keeps it. */
export function draftVersionOf(version: Item): Item {
  return {
    id: version.id,
    artefactId: version.artefactId,
    title: version.title,
    content: version.content,
    wordCount: typeof version.wordCount === 'number' ? version.wordCount : 0,
    versionNumber: toNumber(version.versionNumber),
    savedAt: version.createdAt,
    metadata: version.metadata && typeof version.metadata === 'object' ? version.metadata : {},
    contentFormat: version.contentFormat,
    contentHash: version.contentHash,
  };
}

// Legacy files already reported once this run, by workspace path.
const legacyReported = new Set<string>();
const PREPARE_COMMAND_MISSING = 'Command prepare_legacy_matter_import not found';

export class MatterSession {
  readonly store: MatterStore;
  readonly reporter: ApplicationReporter;
  readonly clients: ClientsController;
  services: WorkstationServices;
  ports: MatterPorts;
  env: SessionEnvironment = { isDesktopMode: false, workspacePath: null };
  initError: string | null = null;
  onInitError: (error: string | null) => void = () => undefined;
  /** Set when the host cannot answer repository queries at all: nothing is locked, there is just no matter data. */
  unavailable: string | null = null;
  onUnavailable: (reason: string | null) => void = () => undefined;

  private readonly opening = new LoadToken();
  private readonly tokens = {
    documents: new LoadToken(),
    research: new LoadToken(),
    brief: new LoadToken(),
    timeline: new LoadToken(),
    billing: new LoadToken(),
    drafts: new LoadToken(),
    settings: new LoadToken(),
  };
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private briefKey: string | null = null;
  private recoveredPaths = new Set<string>();
  private stopFollowingJobs: (() => void) | null = null;
  private jobReload: ReturnType<typeof setTimeout> | undefined;
  // The key of the matter whose drafts are loading or loaded, and the key once loaded.
  private draftsFor: string | null = null;
  private draftsKey: string | null = null;
  private draftsLoad: Promise<void> | null = null;
  /** The revision the drafts loader last saw answered, raised with the store's. */
  draftRevision = 0;
  /** The active matter's legal-draft artefact, once the drafts are loaded. */
  draftArtefactId: string | null = null;
  private integrityCheck: Promise<IntegrityCheck> | null = null;
  private disposed = false;
  private backupRetry: ReturnType<typeof setTimeout> | undefined;
  private restartPlaceTaken = false;

  constructor(services: WorkstationServices, ports: MatterPorts = interimMatterPorts, store = createMatterStore()) {
    this.store = store;
    this.services = services;
    this.ports = ports;
    this.reporter = createApplicationReporter({
      audit: services.audit,
      notify: (message, severity) => this.showToast(message, severity === 'error' ? 'error' : (severity as ToastType)),
    });
    this.clients = services.clientsController({
      getState: () => this.state,
      isPersisting: () => this.persisting,
      showToast: (message, type) => this.showToast(message, type),
    });
  }

  get state(): MatterState {
    return this.store.getState();
  }

  get persisting(): boolean {
    return this.env.isDesktopMode && !!this.env.workspacePath;
  }

  scopeKey(matterId: string | null | undefined): string {
    return matterScopeKey(this.env.workspacePath, null, matterId);
  }

  activeMatter(): MatterRecord | null {
    return findActiveMatter(this.state);
  }

  projection() {
    return activeMatterProjection(this.state);
  }

  /** One timer for every toast: a newer toast replaces the older and gets its full time. */
  showToast = (message: string, type: ToastType = 'info') => {
    clearTimeout(this.toastTimer);
    this.state.showToast(message, type);
    this.toastTimer = setTimeout(() => {
      this.toastTimer = undefined;
      this.state.setToast(null);
    }, TOAST_MS);
  };

  private setInitError(error: string | null) {
    this.initError = error;
    this.onInitError(error);
  }

  private setUnavailable(reason: string | null) {
    this.unavailable = reason;
    this.onUnavailable(reason);
  }

  /** Takes the session (back) into use; a development remount disposes and revives it. */
  activate() {
    this.disposed = false;
  }

  dispose() {
    this.disposed = true;
    clearTimeout(this.toastTimer);
    clearTimeout(this.backupRetry);
    this.backupRetry = undefined;
    this.opening.cancel();
    for (const token of Object.values(this.tokens)) token.cancel();
    this.clients.cancel();
    this.stopFollowingJobs?.();
    this.stopFollowingJobs = null;
    clearTimeout(this.jobReload);
    this.jobReload = undefined;
  }

  // ---------------------------------------------------------------------------
  // Opening the workspace

  async open(): Promise<void> {
    const token = this.opening.next();
    const current = () => this.opening.isCurrent(token) && !this.disposed;
    const { matters } = this.services;
    this.state.setIsLoaded(false);
    this.setInitError(null);
    this.setUnavailable(null);
    // Without a folder the store stays closed: there is no database to open and nothing to
    // list, which is not a locked workspace.
    if (!this.env.workspacePath) {
      this.state.setWorkspaceIdentity(null, 0);
      this.applyMatterList({ revision: 0, items: [] });
      await this.loadSettings();
      if (current()) this.state.setIsLoaded(true);
      return;
    }
    try {
      await this.services.initialize();
      if (!current()) return;
      const identity = await matters.workspaceIdentity();
      let list = await matters.list();
      if (!current()) return;
      const workspaceId = ((identity.data as { id?: unknown } | undefined)?.id as string | undefined) ?? null;
      let revision = list.revision;
      const path = this.env.workspacePath;

      if (!list.items?.length && this.persisting && path) {
        const imported = await this.importLegacyMatter(workspaceId, revision);
        if (!current()) return;
        if (imported !== null) {
          list = await matters.list();
          revision = Math.max(list.revision, imported);
        }
        if (!list.items?.length) {
          // The folder's suggested matters wait for the lawyer: nothing is created or copied
          // until they are confirmed (or set aside, which makes the one default matter).
          const proposals = await this.proposeFromFolder();
          if (!current()) return;
          if (proposals.length) {
            this.state.setWorkspaceIdentity(workspaceId, Math.max(revision, list.revision));
            this.applyMatterList(list);
            this.state.setReview({ proposals, fromSync: false });
            await Promise.all([this.clients.loadClients(), this.loadSettings()]);
            if (current()) this.state.setIsLoaded(true);
            return;
          }
        }
      }

      if (!list.items?.length) {
        await matters.create(workspaceId, Math.max(revision, list.revision), {
          id: DEFAULT_MATTER_ID,
          name: lastPathSegment(path) || UNTITLED_MATTER,
          category: 'General',
          status: 'Active',
          documents: [],
        });
        list = await matters.list();
        revision = list.revision;
      }
      if (!current()) return;
      this.state.setWorkspaceIdentity(workspaceId, Math.max(revision, list.revision));
      this.applyMatterList(list);
      await Promise.all([this.clients.loadClients(), this.loadSettings()]);
      if (current()) this.state.setIsLoaded(true);
    } catch (error) {
      if (!current()) return;
      const message = errorMessage(error);
      // A host without the query command has opened the database but cannot read matters;
      // the workspace is not locked, so the locked screen would tell the lawyer something false.
      if (message === QUERY_COMMAND_MISSING) {
        console.warn(`[Pelmiran] ${MATTERS_UNAVAILABLE}: the host has no repository query command.`);
        this.setUnavailable(MATTERS_UNAVAILABLE);
      } else {
        this.setInitError(message);
      }
    } finally {
      if (this.opening.isCurrent(token)) this.state.setWorkspaceSyncing(false);
    }
  }

  /** The matter the page showed before its display was restarted: asked for once. */
  private matterBeforeRestart(): string | null {
    if (this.restartPlaceTaken) return null;
    this.restartPlaceTaken = true;
    return placeBeforeRestart()?.matterId ?? null;
  }

  /** Sets the listed matters; the active one stays when listed, else the first becomes active. */
  applyMatterList(list: QueryResult, preferredActive?: string | null) {
    const matters = uniqueMatters((list.items ?? []) as Item[]);
    const wanted =
      preferredActive !== undefined ? preferredActive : (this.state.activeMatterId ?? this.matterBeforeRestart());
    this.state.setMatters(matters);
    const keep = matters.some((matter) => matter.id === wanted);
    this.state.setActiveMatterId(keep ? (wanted ?? null) : (matters[0]?.id ?? null));
  }

  /** Lists the matters again, raising the workspace revision to the list's. */
  async reloadMatterList(preferredActive?: string | null) {
    const list = await this.services.matters.list();
    this.state.setWorkspaceRevision(list.revision);
    this.applyMatterList(list, preferredActive);
    return list;
  }

  /** Answers the revision of the import's command result, or null when nothing was imported. */
  private async importLegacyMatter(workspaceId: string | null, revision: number): Promise<number | null> {
    let outcome;
    try {
      outcome = await runLegacyImport(this.services, workspaceId, revision);
    } catch (error) {
      if (errorMessage(error) !== PREPARE_COMMAND_MISSING) throw error;
      // A host that cannot take the file over: it is left alone, nothing copied or removed.
      const path = this.env.workspacePath!;
      if (!legacyReported.has(path) && (await hasLegacyMatterFile(path))) {
        legacyReported.add(path);
        console.warn(`[Pelmiran] ${LEGACY_IMPORT_UNAVAILABLE}; the file stays where it is.`);
        this.showToast(LEGACY_IMPORT_UNAVAILABLE, 'info');
      }
      return null;
    }
    if (!outcome) return null;
    for (const notice of outcome.notices) this.showToast(notice.message, notice.type);
    return outcome.workspaceRevision;
  }

  /** The matters the folder suggests; none when the scan fails or finds nothing. */
  private async proposeFromFolder(): Promise<MatterProposal[]> {
    const path = this.env.workspacePath!;
    try {
      return proposeMatters(await this.ports.workspaceCases.scanSupportedFiles(path));
    } catch (error) {
      console.error('Workspace scan failed:', error);
      return [];
    }
  }

  /** Makes the one default matter of a workspace that has none, and lists the matters. */
  async ensureDefaultMatter(): Promise<void> {
    const list = await this.services.matters.list();
    if (list.items?.length) return;
    await this.services.matters.create(this.state.workspaceId, list.revision, {
      id: DEFAULT_MATTER_ID,
      name: lastPathSegment(this.env.workspacePath ?? '') || UNTITLED_MATTER,
      category: 'General',
      status: 'Active',
      documents: [],
    });
    await this.reloadMatterList();
  }

  // ---------------------------------------------------------------------------
  // Settings

  async loadSettings(): Promise<void> {
    const token = this.tokens.settings.next();
    const path = this.env.workspacePath;
    const workspaceId = this.state.workspaceId;
    const stored = readStoredTheme();
    const values: Record<string, string> = {};
    if (this.persisting) {
      try {
        const answer = await this.services.settingsGraph.listSettings();
        if (
          !this.tokens.settings.isCurrent(token) ||
          this.state.workspaceId !== workspaceId ||
          this.env.workspacePath !== path
        ) {
          return;
        }
        for (const item of answer.items ?? []) {
          if (item && typeof item.key === 'string') values[item.key] = String(item.value ?? '');
        }
        this.state.setWorkspaceRevision(answer.revision);
      } catch (error) {
        console.error('Failed to load local settings', error);
      }
    }
    if (!this.tokens.settings.isCurrent(token)) return;
    const theme = values.theme || stored;
    applyTheme(theme);
    // The zone comes first: every day the settings' readers date belongs to its calendar.
    setWorkspaceTimeZone(values[TIME_ZONE_SETTING_KEY]);
    this.state.setAppSettings((settings) => ({ ...settings, ...values, theme }));
    publishAiFeatureSetting(values[AI_FEATURE_SETTING_KEY]);
  }

  // ---------------------------------------------------------------------------
  // The active matter's slices

  /** Starts every loader for the active matter; the drafts load on demand. */
  loadActiveMatter() {
    const matter = this.activeMatter();
    if (!matter) return;
    const key = this.scopeKey(matter.id);
    this.state.activateMatterPersistenceScope(key);
    this.followJobs();
    if (this.draftsFor !== null && this.draftsFor !== key) {
      this.tokens.drafts.cancel();
      this.draftsFor = null;
      this.draftsKey = null;
      this.draftsLoad = null;
      this.draftArtefactId = null;
    }
    void this.loadDocuments().catch((error) => console.error('Failed to load matter documents', error));
    void this.loadResearch().catch((error) => console.error('Failed to load research and workflow', error));
    void this.loadBrief().catch((error) => console.error('Failed to load matter brief', error));
    void this.loadTimeline().catch((error) =>
      this.reporter.report(
        { code: 'TIMELINE_LOAD_FAILED', operation: 'timeline.load', userMessage: 'Timeline data could not be loaded.' },
        error,
      ),
    );
    void this.loadBilling();
    void this.runRecoveryPass();
  }

  /** The active matter and its key, with the slices made its own. */
  private owner() {
    const matter = this.activeMatter();
    if (!matter) return null;
    const key = this.scopeKey(matter.id);
    this.state.activateMatterPersistenceScope(key);
    return { matter, key };
  }

  raiseMatterRevision(matterId: string, revision: number) {
    this.state.setMatterRevision(matterId, revision);
    if (this.draftsKey === this.scopeKey(matterId)) this.draftRevision = Math.max(this.draftRevision, revision);
  }

  async loadDocuments(): Promise<void> {
    const owner = this.owner();
    if (!owner) return;
    const token = this.tokens.documents.next();
    const answer = await this.services.documents.list(owner.matter.id);
    if (!this.tokens.documents.isCurrent(token)) return;
    this.state.setFiles((answer.items ?? []) as Item[], owner.key);
    this.raiseMatterRevision(owner.matter.id, answer.revision);
  }

  async loadResearch(): Promise<void> {
    const owner = this.owner();
    if (!owner) return;
    const token = this.tokens.research.next();
    const [notes, tasks] = await this.services.researchWorkflow.load(owner.matter.id);
    if (!this.tokens.research.isCurrent(token)) return;
    const taskItems = (tasks.items ?? []) as Item[];
    this.state.setResearchNotes((notes.items ?? []) as Item[], owner.key);
    this.state.setWorkflowTasks(taskItems, owner.key);
    const active = taskItems.find((task) => task.isActive === true) ?? taskItems[0];
    this.state.setActiveTaskId(typeof active?.id === 'string' ? active.id : null, owner.key);
    this.raiseMatterRevision(owner.matter.id, Math.max(notes.revision, tasks.revision));
  }

  async loadBrief(): Promise<void> {
    const owner = this.owner();
    if (!owner) return;
    if (this.briefKey !== owner.key) {
      this.briefKey = owner.key;
      this.state.setMatterBrief(null);
    }
    const token = this.tokens.brief.next();
    const answer = await this.services.brief.get(owner.matter.id);
    if (!this.tokens.brief.isCurrent(token) || this.state.matterPersistenceScope !== owner.key) return;
    this.state.setMatterBrief((answer.data as Item | null | undefined) ?? null);
    this.raiseMatterRevision(owner.matter.id, answer.revision);
  }

  /** Loads the three timeline lists; rejects on failure so that each caller reports its own way. */
  async loadTimeline(): Promise<void> {
    const owner = this.owner();
    if (!owner) return;
    const token = this.tokens.timeline.next();
    const [chronology, citations, deadlines] = await this.services.timeline.load(owner.matter.id);
    if (!this.tokens.timeline.isCurrent(token)) return;
    this.state.setChronology(
      ((chronology.items ?? []) as Item[]).map((entry) => ({ ...entry, source: entry.sourceReference })),
      owner.key,
    );
    this.state.setCitations((citations.items ?? []) as Item[], owner.key);
    this.state.setDeadlines((deadlines.items ?? []) as Item[], owner.key);
    this.raiseMatterRevision(owner.matter.id, Math.max(chronology.revision, citations.revision, deadlines.revision));
  }

  async loadBilling(): Promise<void> {
    const owner = this.owner();
    if (!owner) return;
    const token = this.tokens.billing.next();
    const workspaceId = this.state.workspaceId;
    const { clientsBilling } = this.services;
    try {
      const [entries, invoices] = await Promise.all([
        clientsBilling.listBilling(owner.matter.id),
        clientsBilling.listInvoices(owner.matter.id),
      ]);
      if (!this.tokens.billing.isCurrent(token) || this.state.workspaceId !== workspaceId) return;
      this.state.setBillingEntries(
        ((entries.items ?? []) as Item[]).map((entry) => ({
          ...entry,
          quantity: toNumber(entry.quantity),
          rate: toNumber(entry.rate),
          totalAmount: toNumber(entry.totalAmount),
        })),
        owner.key,
      );
      this.state.setInvoices(
        ((invoices.items ?? []) as Item[]).map((invoice) => ({
          ...invoice,
          taxRate: toNumber(invoice.taxRate),
          discount: toNumber(invoice.discount),
          totalBilled: toNumber(invoice.totalBilled),
        })),
        owner.key,
      );
      this.raiseMatterRevision(owner.matter.id, Math.max(entries.revision, invoices.revision));
    } catch {
      if (this.tokens.billing.isCurrent(token)) {
        this.state.setBillingEntries([], owner.key);
        this.state.setInvoices([], owner.key);
      }
      console.error(`[BillingController] Billing data could not be loaded for matter ${owner.matter.id}`);
    }
  }

  // ---------------------------------------------------------------------------
  // Drafts

  /** Whether the drafts of the active matter are loaded. */
  draftsLoaded(): boolean {
    const matter = this.activeMatter();
    return !!matter && this.draftsKey === this.scopeKey(matter.id);
  }

  /** Loads the drafts, or waits for the load in progress. */
  ensureDrafts(): Promise<void> {
    if (this.draftsLoad) return this.draftsLoad;
    const load = this.loadDrafts().finally(() => {
      if (this.draftsLoad === load) this.draftsLoad = null;
    });
    this.draftsLoad = load;
    return load;
  }

  async loadDrafts(): Promise<void> {
    const owner = this.owner();
    if (!owner) return;
    const token = this.tokens.drafts.next();
    const stale = () => !this.tokens.drafts.isCurrent(token);
    this.draftsFor = owner.key;
    const { artefacts } = this.services;
    const matterId = owner.matter.id;
    if (this.draftsKey !== owner.key) this.draftRevision = owner.matter.revision ?? 0;
    const track = (revision: number) => {
      this.draftRevision = revision;
      this.state.setMatterRevision(matterId, revision);
    };
    try {
      const findDraft = (list: QueryResult) =>
        ((list.items ?? []) as Item[]).find((artefact) => artefact.kind === 'legal-draft');
      let list = await artefacts.list(matterId);
      if (stale()) return;
      track(list.revision);
      let draft = findDraft(list);
      if (!draft) {
        const ensured = await artefacts.ensureDefault({
          matterId,
          matterRevision: Math.max(this.draftRevision, this.activeMatterRevision(matterId)),
        });
        if (stale()) return;
        track(ensured.revision);
        list = await artefacts.list(matterId);
        if (stale()) return;
        track(list.revision);
        draft = findDraft(list);
      }
      if (!draft) throw new Error(DEFAULT_DRAFT_MISSING);
      const answer = await artefacts.get(matterId, String(draft.id));
      if (stale()) return;
      track(answer.revision);
      this.state.setDraftVersions(((answer.versions ?? []) as Item[]).map(draftVersionOf), owner.key);
      this.draftsKey = owner.key;
      this.draftArtefactId = String(draft.id);
    } catch (error) {
      console.error('Failed to load draft artefact', error);
    }
  }

  activeMatterRevision(matterId: string): number {
    return this.state.matters.find((matter) => matter.id === matterId)?.revision ?? 0;
  }

  // ---------------------------------------------------------------------------
  // Document recovery, once per workspace path, and the document worker's events

  /**
   * Recovery puts interrupted document work right and wakes the native document worker, which
   * runs every pending job by itself; the page only listens to what the jobs tell.
   */
  async runRecoveryPass(): Promise<void> {
    const path = this.env.workspacePath;
    const matter = this.activeMatter();
    if (!this.persisting || !path || !matter || this.recoveredPaths.has(path)) return;
    if (!this.services.documents.supportsSecureCustody) return;
    this.recoveredPaths.add(path);
    try {
      await this.services.documents.recoverOperations();
    } catch (error) {
      console.error('Document recovery failed', error);
    }
    this.runScheduledBackup(path, 0);
    if (this.disposed) return;
    await this.loadDocuments().catch((error) => console.error('Failed to load matter documents', error));
  }

  private followJobs() {
    if (this.stopFollowingJobs || this.disposed || !this.persisting) return;
    if (!this.services.documents.supportsSecureCustody) return;
    this.stopFollowingJobs = followDocumentJobs((event) => this.onDocumentJob(event));
  }

  /**
   * A job of one of the active matter's documents: its row shows how far a scan has been read,
   * and once the job ends the list is read again with the version's final state.
   */
  private onDocumentJob(event: DocumentJobEvent) {
    const shown = documentJobProgressText(event);
    if (this.state.files.some((file) => file.currentVersionId === event.documentVersionId)) {
      this.state.setFiles((list) =>
        list.map((file) =>
          file.currentVersionId === event.documentVersionId && (file.jobProgress ?? null) !== shown
            ? { ...file, jobProgress: shown }
            : file,
        ),
      );
    }
    // Also for a document not listed yet: a list read while its job ended may hold it unfinished.
    if (event.state !== 'finished' && event.state !== 'failed') return;
    clearTimeout(this.jobReload);
    this.jobReload = setTimeout(() => {
      this.jobReload = undefined;
      if (this.disposed) return;
      void this.loadDocuments().catch((error) => console.error('Failed to load matter documents', error));
    }, JOB_RELOAD_DELAY_MS);
  }

  /**
   * Runs the workspace's due backup; a refused one (a busy database, a full disk) is tried again
   * after a few minutes while the same workspace stays open, not only at the next opening.
   */
  private runScheduledBackup(path: string, attempt: number): void {
    this.services.documents.runDueBackup().catch((error: unknown) => {
      console.error('Scheduled backup failed', error);
      const delay = SCHEDULED_BACKUP_RETRY_MS[attempt];
      if (delay === undefined || this.disposed || this.env.workspacePath !== path) return;
      clearTimeout(this.backupRetry);
      this.backupRetry = setTimeout(() => {
        this.backupRetry = undefined;
        if (!this.disposed && this.env.workspacePath === path) this.runScheduledBackup(path, attempt + 1);
      }, delay);
    });
  }

  // ---------------------------------------------------------------------------
  // Matter health

  /** Recomputes the active matter's integrity; rejects when the check fails. */
  async refreshHealth(): Promise<void> {
    const load = this.ports.loadIntegrityCheck;
    if (!load) return;
    if (!this.integrityCheck) this.integrityCheck = load();
    const check = await this.integrityCheck;
    const projection = this.projection();
    if (!projection) return;
    const result = await check({
      ...projection,
      ...(await this.healthEvidence(projection)),
      courtClosedDays: courtClosedDaysOf(this.state.appSettings[COURT_CLOSED_DAYS_SETTING_KEY]),
    });
    const held = this.state.matterHealth;
    // A finding may change its words (a limitation day carried by a new closed day) while the
    // score and the count stay.
    const words = (audit: readonly unknown[]) => JSON.stringify(audit);
    if (
      !held ||
      held.score !== result.score ||
      held.audit.length !== result.audit.length ||
      words(held.audit) !== words(result.audit)
    ) {
      this.state.setMatterHealth(result);
    }
  }

  /**
   * What the integrity check reads beside the matter's projection: the case graph with the
   * lawyer's stored links, and the open document reviews. Either is left out when it cannot be
   * read, so the check still runs on what is known.
   */
  private async healthEvidence(projection: ActiveMatterProjection): Promise<Record<string, unknown>> {
    const { documents, settingsGraph } = this.services;
    const [stored, reviews] = await Promise.all([
      settingsGraph.getGraph(projection.id).catch(() => null),
      documents.supportsSecureCustody ? documents.listReviews(projection.id).catch(() => null) : null,
    ]);
    const evidence: Record<string, unknown> = {};
    if (stored)
      evidence.graph = mergeManualGraph(deriveMatterGraph(projection as unknown as Record<string, unknown>), stored);
    if (Array.isArray(reviews)) evidence.openReviews = reviews;
    return evidence;
  }

  /** The refresh the store runs by itself, reported when it fails. */
  refreshHealthReported = () =>
    this.refreshHealth().catch((error) =>
      this.reporter.report(
        {
          code: 'MATTER_INTELLIGENCE_REFRESH_FAILED',
          operation: 'matter.refreshIntelligence',
          userMessage: 'Matter intelligence could not be refreshed.',
        },
        error,
      ),
    );
}
