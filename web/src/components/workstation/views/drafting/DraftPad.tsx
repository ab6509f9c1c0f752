// The drafting pad: the editor of the active matter's working copy with its toolbars, the
// local-audit banner, the evidence tags, the playbooks, the footer, the export menu and the
// document settings. Drafting here is manual and local: nothing in the pad writes prose.
import { unableTo } from '../../../../lib/plainWords';
import { DOCUMENT_FONT_SETTING_KEY } from '../../../../lib/documentLayout';
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';

import {
  AUDIT_BANNER_TEXTS,
  draftMetadata,
  draftStatistics,
  normalizeDraftContent,
  outlineForProfile,
  profileKeyFromMetadata,
  runLocalPreflight,
  storedDraftHtml,
  type ClauseStance,
  type DraftAuditReport,
  type DraftStatistics,
  type MatterCitation,
} from '../../../../lib/drafting';
import {
  useActiveMatter,
  useMatterAvailability,
  useMatterCommands,
  useMatterDrafts,
  useMatterProjection,
  useMatterStore,
  useNotifications,
  useRuntimeUI,
  useServicePorts,
} from '../../matter/MatterProvider';
import { useWorkspace } from '../../matter/WorkspaceProvider';
import { DocumentSettingsDialog } from './DocumentSettingsDialog';
import { ControlledDrafting } from './controlled/ControlledDrafting';
import { DraftAuditBanner } from './DraftAuditBanner';
import { DraftExportMenu } from './DraftExportMenu';
import { AppendOutlineDialog, DraftCanvas, DraftFooter } from './DraftPadParts';
import { DraftRecoveryBanner } from './DraftRecoveryBanner';
import { DraftReviewPanel } from './DraftReviewPanel';
import { SavedDraftsPanel } from './SavedDraftsPanel';
import { UNTITLED_DRAFT } from './draftState';
import { FormattingToolbar, HeaderToolbar, type PanelButton } from './DraftToolbars';
import { EvidenceStrip } from './EvidenceStrip';
import { PlaybooksPanel } from './PlaybooksPanel';
import { useDocumentSettings } from './useDocumentSettings';
import { useDraftEditor } from './useDraftEditor';
import { useDraftExports } from './useDraftExports';
import { CONTROLLED_OPERATIONS, useDraftPadEvents } from './useDraftPadEvents';
import { checkpointStatusText, useDraftRecovery } from './useDraftRecovery';
import { usePadPanels } from './usePadPanels';
import { useAiFeatureSetting } from '../../settings/useAiFeatureSetting';
import './draftPad.css';

type Item = Record<string, unknown>;

export interface DraftPadProps {
  /** The working copy's HTML. */
  content: string;
  setContent: (html: string) => void;
  title: string;
  setTitle: (title: string) => void;
  /** Changes whenever the shell replaces the content from outside. */
  externalRevision: unknown;
  /** The working copy's metadata; its `legalDocumentType` selects the drafting profile. */
  metadata: Item;
  onMetadataChange: (changes: Item) => void;
  /** Receives the pad's own save while the pad is mounted (the shell's "Save Draft Pad"). */
  saveRef?: MutableRefObject<(() => Promise<void>) | null>;
  /** Page events sent before the pad mounted, handled once on mounting. */
  heldEvents?: () => readonly Event[];
}

const versionNumber = (version: Item | null | undefined) => Number(version?.versionNumber) || 0;

export default function DraftPad(props: DraftPadProps) {
  const { content, setContent, title, setTitle, externalRevision, metadata, onMetadataChange, saveRef, heldEvents } =
    props;
  const matter = useActiveMatter();
  const appSettings = useMatterProjection((state) => state.appSettings);
  const commands = useMatterCommands();
  const { draftVersions, draftsAnswered } = useMatterDrafts();
  const { workspacePath } = useWorkspace();
  const userProfile = useMatterProjection((state) => state.userProfile);
  const { showToast } = useNotifications();
  const runtime = useRuntimeUI();
  // Read-only until the drafts loader has answered, so a late first load never overwrites
  // typing. A host without matter data never loads drafts: there is nothing to wait for.
  const unavailable = useMatterAvailability();
  const readOnly = unavailable === null && !draftsAnswered;

  const exportButtonRef = useRef<HTMLButtonElement | null>(null);
  const panels = usePadPanels(exportButtonRef);
  const [report, setReport] = useState<DraftAuditReport | null>(null);
  const [stance, setStance] = useState<ClauseStance>('neutral');
  const [loadedVersion, setLoadedVersion] = useState<Item | null>(null);
  const [confirmingOutline, setConfirmingOutline] = useState(false);
  // The task type the Controlled Draft panel opens with (a page event may ask for another).
  const [controlledTaskType, setControlledTaskType] = useState(CONTROLLED_OPERATIONS['drafting.create']);
  const controlledShown = useAiFeatureSetting().shows('controlledDrafting');
  const profileKey = profileKeyFromMetadata(metadata);
  // The hooks that read the citations also depend on the matter they come from.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const citations = (matter?.citations ?? []) as MatterCitation[];
  const matterId = matter?.id ?? null;

  // ---- document settings: derived from the matter and the settings, kept per matter ----
  const documentSettings = useDocumentSettings({ matter, appSettings, commands, showToast });
  const settings = documentSettings.settings;

  const metadataRef = useRef(metadata);
  metadataRef.current = metadata;
  const padMetadata = useCallback(
    () => draftMetadata(metadataRef.current, profileKey, settings),
    [profileKey, settings],
  );
  // The shell hears of every change of the profile or the headers.
  const reportedMetadata = useRef<unknown>(null);
  useEffect(() => {
    const key = JSON.stringify([profileKey, settings]);
    if (reportedMetadata.current === key) return;
    reportedMetadata.current = key;
    const { legalDocumentType, exportSettings } = draftMetadata(null, profileKey, settings);
    onMetadataChange({ legalDocumentType, exportSettings });
  }, [profileKey, settings, onMetadataChange]);

  // ---- the editor ----
  const saveLatest = useRef<() => Promise<void>>(async () => undefined);
  const editor = useDraftEditor({
    content,
    setContent,
    externalRevision,
    scopeKey: matterId,
    onSave: () => void saveLatest.current(),
  });

  const recovery = useDraftRecovery({
    workspacePath,
    userId: userProfile?.id || userProfile?.email || null,
    matterId,
    content,
    title,
    // The working copy is the matter's own once its drafts have answered and the newest
    // version (if any) has been taken in.
    workingCopyLoaded:
      draftsAnswered && (draftVersions.length === 0 || (externalRevision !== null && externalRevision !== undefined)),
    onRestore: (html, restoredTitle) => {
      editor.replace(html);
      setTitle(restoredTitle.trim() ? restoredTitle : UNTITLED_DRAFT);
    },
    showToast,
  });
  const persistCheckpoint = recovery.persistCheckpoint;

  const save = useCallback(async () => {
    if (readOnly) return;
    if (unavailable !== null) {
      showToast(unableTo('save the draft', unavailable), 'error');
      return;
    }
    const html = storedDraftHtml(editor.current());
    const savedTitle = title.trim() ? title : UNTITLED_DRAFT;
    try {
      const answer = (await commands.saveDraft(html, savedTitle, padMetadata())) as {
        ok: boolean;
        draft?: Item;
        error?: string;
        conflict?: boolean;
      };
      if (answer.ok) {
        setLoadedVersion(answer.draft ?? null);
        persistCheckpoint(html, savedTitle);
      } else if (!answer.conflict) {
        showToast(unableTo('save the draft', answer.error), 'error');
      }
    } catch (error) {
      showToast(unableTo('save the draft', error), 'error');
    }
  }, [readOnly, unavailable, editor, title, commands, padMetadata, showToast, persistCheckpoint]);
  saveLatest.current = save;
  useEffect(() => {
    if (!saveRef) return;
    saveRef.current = save;
    return () => {
      if (saveRef.current === save) saveRef.current = null;
    };
  }, [saveRef, save]);

  const loadVersion = useCallback(
    (version: Item) => {
      editor.replace(normalizeDraftContent(String(version.content ?? '')));
      const versionTitle = typeof version.title === 'string' && version.title.trim() ? version.title : '';
      if (versionTitle) setTitle(versionTitle);
      setLoadedVersion(version);
      showToast(`Loaded draft version: ${versionTitle || 'Untitled'}`, 'info');
    },
    [editor, setTitle, showToast],
  );

  // A version loaded for another matter is not this matter's.
  useEffect(() => setLoadedVersion(null), [matterId]);

  const runAudit = useCallback(() => {
    const next = runLocalPreflight({ content: editor.current(), documentType: profileKey, matter, citations });
    setReport(next);
    return next;
  }, [editor, profileKey, matter, citations]);
  const runChecks = useCallback(() => {
    const next = runAudit();
    if (next.ready) showToast(AUDIT_BANNER_TEXTS.passedToast, 'success');
    else showToast(AUDIT_BANNER_TEXTS.reviewToast, 'info');
  }, [runAudit, showToast]);

  const store = useMatterStore();
  const { artefacts } = useServicePorts();
  const exportMatterId = matter?.id ? String(matter.id) : null;
  const loadedArtefactId = loadedVersion?.artefactId ? String(loadedVersion.artefactId) : null;
  // The revision read from the repository itself, as the review panel reloads it.
  const reloadMatterRevision = useCallback(async () => {
    if (!exportMatterId || !loadedArtefactId) return null;
    const answer = await artefacts.get(exportMatterId, loadedArtefactId);
    if (typeof answer.revision !== 'number') return null;
    store.getState().setMatterRevision(exportMatterId, answer.revision);
    return answer.revision;
  }, [artefacts, store, exportMatterId, loadedArtefactId]);
  const setExportRevision = useCallback(
    (revision: number) => {
      if (exportMatterId) store.getState().setMatterRevision(exportMatterId, revision);
    },
    [store, exportMatterId],
  );

  const pdfInfo = useMemo(
    () => ({
      author: String(appSettings.lawyerName ?? ''),
      font: String(appSettings[DOCUMENT_FONT_SETTING_KEY] ?? ''),
    }),
    [appSettings],
  );
  const exports = useDraftExports({
    current: editor.current,
    content,
    title,
    settings,
    matter: matter as Record<string, unknown> | null,
    loadedVersion,
    runAudit,
    closeMenu: () => panels.close('export'),
    showToast,
    workspacePath,
    controlledExport: runtime.controlledDrafting?.controlledExport ?? null,
    refreshDrafts: () => commands.refreshDrafts?.(),
    reloadMatterRevision,
    setMatterRevision: setExportRevision,
    pdfInfo,
  });

  const outline = outlineForProfile(profileKey);
  const placeOutline = useCallback(
    (append: boolean) => {
      if (!outline) return;
      editor.replace(append ? `${editor.current()}<hr>${outline.html}` : outline.html);
      setReport(null);
      showToast(`${outline.label} structure inserted without generated prose`, 'success');
    },
    [editor, outline, showToast],
  );
  const insertStructure = () => {
    if (!outline || readOnly) return;
    if (draftStatistics(editor.current()).hasContent) setConfirmingOutline(true);
    else placeOutline(false);
  };

  const clear = () => {
    editor.replace('');
    showToast('Draft cleared', 'info');
  };

  const insertTag = (tag: string) => {
    if (readOnly) return;
    editor.insert(tag, true);
    setReport(null);
    showToast('Reference Tag inserted', 'success');
  };
  const insertClause = (text: string) => {
    if (readOnly) return;
    editor.insert(text);
    setReport(null);
    showToast('Clause inserted into draft', 'success');
  };

  // ---- page events ----
  useDraftPadEvents({
    draftVersions,
    loadVersion,
    panels,
    editor,
    heldEvents,
    exportButtonRef,
    onControlledTask: setControlledTaskType,
    controlledShown,
  });

  // ---- rendering ----
  const stats = useDraftStatistics(content);
  const versionCount = draftVersions.length;
  const badge =
    versionCount > 0
      ? {
          number:
            versionNumber(loadedVersion) ||
            Math.max(versionCount, ...draftVersions.map((version) => versionNumber(version))),
          count: versionCount,
        }
      : null;
  const panelButtons: PanelButton[] = [
    {
      label: 'Evidence Tags',
      pressed: panels.flags.citations,
      onToggle: (opener) => panels.toggle('citations', opener),
    },
    { label: 'Saved Drafts', pressed: panels.flags.versions, onToggle: (opener) => panels.toggle('versions', opener) },
    { label: 'Draft Review', pressed: panels.flags.review, onToggle: (opener) => panels.toggle('review', opener) },
    ...(controlledShown
      ? [
          {
            label: 'Controlled Draft',
            pressed: panels.flags.controlled,
            onToggle: (opener: HTMLElement) => panels.toggle('controlled', opener),
          },
        ]
      : []),
    { label: 'Playbooks', pressed: panels.flags.playbook, onToggle: (opener) => panels.toggle('playbook', opener) },
  ];

  return (
    <div className="ws-draft-pad">
      <HeaderToolbar
        title={title}
        setTitle={setTitle}
        version={badge}
        panels={panelButtons}
        hasText={stats.hasContent}
        readOnly={readOnly}
        exportOpen={panels.flags.export}
        exportButtonRef={exportButtonRef}
        onSave={() => void save()}
        onExport={(opener) => panels.toggle('export', opener)}
        onCopy={() => void exports.copyPlain()}
        onClear={clear}
        onVersions={(opener) => panels.open('versions', opener)}
        exportMenu={
          panels.flags.export && (
            <DraftExportMenu
              sections={exports.sections}
              markAsDraft={exports.markAsDraft}
              onClose={() => panels.close('export')}
              onDocumentSettings={() => {
                panels.close('export');
                panels.open('settings', exportButtonRef.current);
              }}
            />
          )
        }
      />
      <FormattingToolbar
        profileKey={profileKey}
        onProfile={(key) => {
          onMetadataChange({ legalDocumentType: key });
          setReport(null);
        }}
        onInsertStructure={insertStructure}
        onCommand={(name) => void editor.command(name)}
        onLocalChecks={runChecks}
        readOnly={readOnly}
      />
      {recovery.candidate && (
        <DraftRecoveryBanner
          candidate={recovery.candidate}
          onKeep={() => void recovery.discardCheckpoint()}
          onRestore={recovery.restoreCheckpoint}
        />
      )}
      {report && <DraftAuditBanner report={report} onClose={() => setReport(null)} />}
      {panels.flags.citations && <EvidenceStrip citations={citations} onInsert={insertTag} />}
      <div className="ws-draft-workspace">
        <DraftCanvas editor={editor} readOnly={readOnly} hasText={stats.hasContent} />
        {panels.flags.versions && (
          <SavedDraftsPanel
            versions={draftVersions}
            loadedId={loadedVersion?.id}
            onLoad={(version) => {
              loadVersion(version);
              panels.close('versions');
            }}
            onClose={() => panels.close('versions')}
          />
        )}
        {panels.flags.review && (
          <DraftReviewPanel
            versions={draftVersions}
            workingHtml={content}
            profileKey={profileKey}
            matter={matter as Record<string, unknown> | null}
            citations={citations}
            onLoadVersion={loadVersion}
            onClose={() => panels.close('review')}
          />
        )}
        {controlledShown && panels.flags.controlled && (
          <ControlledDrafting
            open
            onClose={() => panels.close('controlled')}
            taskType={controlledTaskType}
            content={content}
            replaceContent={(html) => editor.replace(html)}
            loadedVersion={loadedVersion}
            onLoadBase={loadVersion}
            onAccepted={() => {
              void commands.refreshDrafts?.();
              setLoadedVersion(null);
            }}
          />
        )}
        {panels.flags.playbook && (
          <PlaybooksPanel
            stance={stance}
            onStance={setStance}
            onRunChecks={runChecks}
            onInsert={(_entry, text) => insertClause(text)}
            readOnly={readOnly}
          />
        )}
      </div>
      <DraftFooter
        wordCount={stats.wordCount}
        hasText={stats.hasContent}
        checkpoint={checkpointStatusText(recovery.status, recovery.savedAt)}
      />
      <DocumentSettingsDialog
        open={panels.flags.settings}
        settings={settings}
        defaults={documentSettings.defaults}
        onSave={documentSettings.save}
        onClose={() => panels.close('settings')}
      />
      <AppendOutlineDialog
        open={confirmingOutline}
        onCancel={() => setConfirmingOutline(false)}
        onAppend={() => {
          setConfirmingOutline(false);
          placeOutline(true);
        }}
      />
    </div>
  );
}

// Counting the words means reading the whole draft as plain text; on every keystroke of a long
// draft that costs more than the keystroke itself. Beyond this size (a few pages) the footer and
// the buttons keep the last count while typing goes on and follow the text once it pauses.
const LIVE_STATISTICS_LIMIT = 20_000;
const SETTLED_STATISTICS_MS = 250;

function useDraftStatistics(content: string): DraftStatistics {
  const live = content.length <= LIVE_STATISTICS_LIMIT;
  const [settled, setSettled] = useState(() => ({ content, stats: draftStatistics(content) }));
  const now = useMemo(() => (live ? draftStatistics(content) : null), [live, content]);
  // What the footer showed last: a long draft keeps it until the count of its text comes in.
  const shown = useRef(settled.stats);
  useEffect(() => {
    if (live || settled.content === content) return;
    const timer = setTimeout(() => setSettled({ content, stats: draftStatistics(content) }), SETTLED_STATISTICS_MS);
    return () => clearTimeout(timer);
  }, [live, content, settled.content]);
  const stats = now ?? (settled.content === content ? settled.stats : shown.current);
  useEffect(() => {
    shown.current = stats;
  });
  return stats;
}
