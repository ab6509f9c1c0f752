// The controlled-drafting panel's controller: one run per matter, found again after a restart,
// launched from the form, followed, downloaded and verified, accepted as a candidate, and the
// single-clause and redline edits bound to the exact base the task was built on.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { CoordinatedRecord } from '../../../../../lib/runtime/coordinator';
import { sanitizeDraftHtml, storedDraftHtml } from '../../../../../lib/drafting/draftHtml';
import {
  appendClauseToWorkingCopy,
  applyRedlineToWorkingCopy,
  draftEditableText,
  type Json,
  type PreparedDraftingRun,
  type VerifiedDraftingDownload,
  type WorkingCopyBinding,
  type WorkingCopyRedline,
} from '../../../../../lib/runtime/controlledDrafting';
import { ensureSha256Prefix, textDigest } from '../../../../../lib/runtime/protocol/canonicalJson';
import type { ControlledDraftingPort } from '../../../matter/runtime/controlledDraftingPort';

export type PanelStatus = string;

export const ACTIVE_STATUSES: ReadonlySet<string> = new Set([
  'authorizing',
  'submitting',
  'admission_pending',
  'admitted',
  'staging',
  'submitted',
  'cloud_running',
  'awaiting_approval',
]);

export const WORKING_COPY_CHANGED =
  'Working copy changed. Load the exact proposal base version before accepting edits.';
export const PROPOSAL_SAVED = 'Controlled proposal saved as a non-current candidate pending independent review';

export interface DraftVersionLike {
  id: string;
  artefactId: string;
  versionNumber: number;
  contentHash: string;
  content: string;
  [member: string]: unknown;
}

export interface ControlledDraftingOptions {
  port: ControlledDraftingPort | null;
  matter: { id: string; revision: number } | null;
  documents: readonly Json[];
  savedVersions: readonly DraftVersionLike[];
  loadedVersion: DraftVersionLike | null;
  workingContent: string;
  userProfile: { id?: string | null } | null;
  setContent: (html: string) => void;
  showToast: (text: string, kind: 'success' | 'error' | 'info') => void;
  onAccepted: () => void;
  onLoadBase: (version: DraftVersionLike) => void;
}

interface PanelState {
  status: PanelStatus;
  prepared: PreparedDraftingRun | null;
  record: CoordinatedRecord | null;
  result: Json | null;
  capability: VerifiedDraftingDownload | null;
  error: string;
  baseLoadRequired: DraftVersionLike | null;
}

const IDLE: PanelState = {
  status: 'idle',
  prepared: null,
  record: null,
  result: null,
  capability: null,
  error: '',
  baseLoadRequired: null,
};

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useControlledDrafting(options: ControlledDraftingOptions) {
  const { port, matter } = options;
  const [state, setState] = useState<PanelState>(IDLE);
  const latest = useRef(options);
  latest.current = options;
  const stateRef = useRef(state);
  stateRef.current = state;
  const update = useCallback((change: Partial<PanelState>) => setState((current) => ({ ...current, ...change })), []);

  const enabled = Boolean(port && port.config);
  const disabledReason = !port ? 'runtime_unavailable' : !port.config ? 'drafting_policy_unconfigured' : null;
  const egress = useCallback(
    (p: ControlledDraftingPort) => ({
      protocolVersion: 1,
      providerClass: p.config.providerClass,
      orgPolicyDigest: p.config.orgPolicyDigest,
      payload: {},
    }),
    [],
  );

  // Recovery, then resume, whenever the matter or the port changes; answers for a matter no
  // longer active are dropped.
  const matterId = matter?.id ?? null;
  useEffect(() => {
    setState(IDLE);
    if (!port || !matterId) return;
    let current = true;
    (async () => {
      try {
        const found = await port.recover(matterId);
        if (!current || !found) return;
        setState({ ...IDLE, status: found.record.state, prepared: found, record: found.record });
        const resumed = await port.resume(found, egress(port));
        if (current) setState((s) => ({ ...s, status: resumed.state, record: resumed }));
      } catch (error) {
        if (current) setState((s) => ({ ...s, status: 'reconciliation_required', error: message(error) }));
      }
    })();
    return () => {
      current = false;
    };
  }, [port, matterId, egress]);

  const launch = useCallback(
    async (instructions: string, taskType: string, documentType: string) => {
      const { port: p, matter: m, savedVersions, loadedVersion, userProfile, documents } = latest.current;
      const base = loadedVersion ?? savedVersions[savedVersions.length - 1] ?? null;
      if (!p || !p.config || !m || !base) {
        update({ ...IDLE, status: 'error', error: 'controlled_drafting_configuration_unavailable' });
        return;
      }
      update({ ...IDLE, status: 'authorizing' });
      try {
        const prepared = await p.prepare({
          activeMatter: { id: m.id, revision: m.revision, documents },
          base,
          userProfile,
          instructions,
          taskType,
          documentType,
        });
        update({ status: 'submitting', prepared, record: prepared.record });
        const record = await p.submit(prepared, egress(p));
        update({ status: record.state, record });
      } catch (error) {
        update({ status: 'error', error: message(error) });
      }
    },
    [update, egress],
  );

  const guarded = useCallback(
    async (run: () => Promise<void>) => {
      try {
        await run();
      } catch (error) {
        update({ error: message(error) });
      }
    },
    [update],
  );

  const refresh = useCallback(
    () =>
      guarded(async () => {
        const p = latest.current.port;
        let record = stateRef.current.record;
        if (!p || !record) return;
        record = record.state === 'reconciliation_required' ? await p.reconcile(record) : await p.progress(record);
        if (record.state === 'reconciliation_required') record = await p.reconcile(record);
        update({ status: record.state, record, error: '' });
      }),
    [guarded, update],
  );

  const download = useCallback(
    () =>
      guarded(async () => {
        const p = latest.current.port;
        const { record, prepared } = stateRef.current;
        if (!p || !record || !prepared) return;
        const answer = await p.download(record, prepared.task);
        update({
          status: 'verified',
          record: answer.record,
          result: answer.result,
          capability: answer.capability,
          error: '',
        });
      }),
    [guarded, update],
  );

  const accept = useCallback(
    () =>
      guarded(async () => {
        const { port: p, matter: m } = latest.current;
        const { capability } = stateRef.current;
        if (!p || !m || !capability) return;
        await p.accept({ matterId: m.id, matterRevision: m.revision }, capability);
        const record = await p.acknowledge(capability.record);
        update({ status: 'pending_review', record, error: '' });
        latest.current.onAccepted();
        latest.current.showToast(PROPOSAL_SAVED, 'success');
      }),
    [guarded, update],
  );

  const cancel = useCallback(
    () =>
      guarded(async () => {
        const p = latest.current.port;
        const { record } = stateRef.current;
        if (!p || !record) return;
        const answer = await p.cancel(record);
        update({ status: answer.state, record: answer });
      }),
    [guarded, update],
  );

  /** The binding of the editor to the task's exact base, or the reason there is none. */
  const binding = useCallback(async (): Promise<WorkingCopyBinding> => {
    const { prepared } = stateRef.current;
    const { savedVersions, loadedVersion, workingContent, matter: m, onLoadBase } = latest.current;
    if (!prepared) throw new Error('controlled_drafting_base_version_stale');
    const base = prepared.task.baseVersion as Json;
    const version = savedVersions.find((v) => v.id === base.documentVersionId && v.artefactId === base.documentId);
    if (!version) throw new Error('controlled_drafting_base_version_unavailable');
    // The working copy in the form a save gives it (the editor holds a just-saved draft's top-level
    // text bare, the saved version wraps it in a paragraph), so an unchanged copy binds to its
    // base; the editable text by the native rule, so its digest can equal the task's.
    const stored = storedDraftHtml(workingContent);
    const plain = draftEditableText(stored);
    const [html, text] = await Promise.all([textDigest(stored), textDigest(plain)]);
    if (
      html !== ensureSha256Prefix(String(base.contentHash)) ||
      text !== ensureSha256Prefix(String(base.editableTextDigest))
    ) {
      update({ baseLoadRequired: version, error: WORKING_COPY_CHANGED });
      throw new Error('controlled_drafting_working_copy_modified');
    }
    if (loadedVersion?.id !== version.id) onLoadBase(version);
    update({ baseLoadRequired: null, error: '' });
    return {
      activeMatterId: m?.id ?? '',
      baseMatterId: String(prepared.task.matterReference ?? ''),
      activeArtefactId: version.artefactId,
      baseArtefactId: String(base.documentId),
      activeVersionId: version.id,
      baseVersionId: String(base.documentVersionId),
      baseContentHash: String(base.contentHash),
      baseEditableTextDigest: String(base.editableTextDigest),
      workingHtml: stored,
      workingPlainText: plain,
      offsetUnit: 'unicode_code_point',
    };
  }, [update]);

  const edit = useCallback(
    async (make: (b: WorkingCopyBinding) => Promise<string>) => {
      try {
        const html = await make(await binding());
        latest.current.setContent(sanitizeDraftHtml(html));
        return true;
      } catch (error) {
        // The working-copy mismatch has set its own line and the base to load.
        if (message(error) !== 'controlled_drafting_working_copy_modified') update({ error: message(error) });
        return false;
      }
    },
    [binding, update],
  );

  const applyRedline = useCallback(
    (redline: WorkingCopyRedline, confirmed: boolean) => edit((b) => applyRedlineToWorkingCopy(b, redline, confirmed)),
    [edit],
  );
  const insertClause = useCallback(
    (clause: { text: string }, confirmed: boolean) => edit((b) => appendClauseToWorkingCopy(b, clause.text, confirmed)),
    [edit],
  );
  const loadProposalBase = useCallback(() => {
    const required = stateRef.current.baseLoadRequired;
    if (!required) return;
    latest.current.onLoadBase(required);
    update({ baseLoadRequired: null, error: '' });
  }, [update]);

  return {
    ...state,
    active: ACTIVE_STATUSES.has(state.status),
    approvalClient: port?.runtimeApprovals ?? null,
    enabled,
    disabledReason,
    launch,
    refresh,
    download,
    accept,
    cancel,
    applyRedline,
    insertClause,
    loadProposalBase,
  };
}
