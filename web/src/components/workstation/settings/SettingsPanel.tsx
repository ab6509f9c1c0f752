// The workstation's settings drawer: the lawyer's profile and theme, the workspace's local
// security (encryption status, the recovery key, the encrypted backup schedule) and its
// diagnostics (integrity and custody checks, a manual backup, a scheduled restore). It owns no
// data: settings go through the matter store, the schedule and the custody check through the
// documents client, the rest through the bridge, always for the open workspace. Every outcome
// is one message in the store's toast; one busy flag covers every operation.
import { unableTo } from '../../../lib/plainWords';
import { lazy, Suspense, useCallback, useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { DatabaseBackup, HardDriveDownload, KeyRound, ShieldCheck, Stethoscope } from 'lucide-react';

import {
  checkDatabaseIntegrity,
  createDatabaseBackup,
  exportWorkspaceRecoveryKey,
  getWorkspaceEncryptionStatus,
  openFileDialog,
  saveFileDialog,
  scheduleDatabaseRestore,
} from '../../../lib/desktopBridge';
import { useAuth } from '../../../lib/auth/AuthProvider';
import { failureText } from '../../../lib/desktop/nativeFailure';
import { gstinProblem, invoicePrefixOf, panProblem } from '../../../lib/invoicing';
import { THEME_CHOICES, themeChoice } from '../../../lib/theme';
import { displayDateTime } from '../../../lib/dates';
import { AI_FEATURE_CHOICES, AI_FEATURE_SETTING_KEY, aiFeatureSettingOf } from '../../../lib/aiFeatureSetting';
import { OCR_ENGINE_CHOICES, OCR_ENGINES_SETTING_KEY, ocrEnginesChoiceOf } from '../../../lib/documentJobs';
import { useMatterCommands, useMatterProjection, useMatterStore, useNotifications } from '../matter/MatterProvider';
import { useWorkspace } from '../matter/WorkspaceProvider';
import CourtCalendarSettings from './CourtCalendarSettings';
import ReminderSettings from './ReminderSettings';
import LocalModelSettings from './LocalModelSettings';
import DocumentFontSetting from './DocumentFontSetting';
import { DOCUMENT_FONT_SETTING_KEY } from '../../../lib/documentLayout';
import { useSettingField, type SaveSetting } from './useSettingField';
import { signOutWithToast } from './signOut';
import { Button } from '../ui/Button';
import { Modal } from '../ui/Modal';
import { Field, SelectField } from '../ui/Field';
import { TechnicalDetails } from '../ui/TechnicalDetails';
import './settings.css';

const PassphraseDialog = lazy(() => import('./PassphraseDialog'));

export const RECOVERY_KEY_FILTER = { name: 'Pelmiran Recovery Key', extensions: ['pelmiran-recovery'] };
export const BACKUP_FILTER = { name: 'Encrypted database', extensions: ['db'] };
export const RESTORE_QUESTION = 'Verify this backup and activate it after the next restart?';

type Tab = 'profile' | 'security' | 'diagnostics';
const TABS: readonly { id: Tab; label: string }[] = [
  { id: 'profile', label: 'Profile' },
  { id: 'security', label: 'Local Security' },
  { id: 'diagnostics', label: 'Diagnostics' },
];

interface EncryptionStatus {
  encrypted?: boolean;
  keyAvailable?: boolean;
  unlockable?: boolean;
  recoveryRequired?: boolean;
}

interface BackupSchedule {
  enabled?: boolean;
  intervalHours?: number;
  nextDueAt?: string | null;
  lastStartedAt?: string | null;
  lastCompletedAt?: string | null;
  lastStatus?: string | null;
  lastError?: string | null;
}

interface IntegrityReport {
  healthy?: boolean;
  quickCheck?: string;
  foreignKeyViolations?: unknown[];
}

interface CustodyReport {
  healthy: boolean;
  problems: string[];
}

type Ask =
  | { kind: 'export-passphrase' }
  | { kind: 'restore-passphrase'; backupPath: string; recoveryPath: string }
  | { kind: 'restore-confirm'; backupPath: string; recoveryPath: string; passphrase: string }
  | null;

function pathOf(data: unknown): string | null {
  const value = Array.isArray(data) ? data[0] : data;
  return typeof value === 'string' && value !== '' ? value : null;
}

// The schedule's times are the database's UTC texts ("2026-12-17 08:35:00"), shown in local time.
function scheduleTime(text: string): string {
  const when = new Date(`${text.replace(' ', 'T')}${/[zZ]|[+-]\d\d:\d\d$/.test(text) ? '' : 'Z'}`);
  return displayDateTime(when) ?? text;
}

function dueText(nextDueAt: string | null | undefined): string {
  if (!nextDueAt) return 'pending';
  return scheduleTime(nextDueAt);
}

/** Why the last scheduled backup failed, in the lawyer's words. */
function backupFailureReason(error: string | null | undefined): string {
  const text = error ?? '';
  if (text.includes('checkpoint')) return 'the workspace was busy with other work';
  if (/no space left|disk .*full/i.test(text)) return 'the disk is full';
  if (/read-only/i.test(text)) return 'the workspace folder is read-only';
  return 'the backup could not be written or verified';
}

/** The last scheduled backup's outcome, as the schedule card says it. */
export function backupOutcomeText(schedule: BackupSchedule | null): string {
  if (schedule?.lastStatus === 'completed' && schedule.lastCompletedAt) {
    return `Last backup: ${scheduleTime(schedule.lastCompletedAt)}, completed.`;
  }
  if (schedule?.lastStatus === 'failed') {
    const when = schedule.lastStartedAt ? ` on ${scheduleTime(schedule.lastStartedAt)}` : '';
    return `The last backup${when} failed: ${backupFailureReason(schedule.lastError)}. It is tried again in a few minutes while the workspace is open.`;
  }
  return 'No scheduled backup has run yet.';
}

function roleOf(user: unknown): string {
  if (!user || typeof user !== 'object') return '';
  const record = user as { user_metadata?: Record<string, unknown>; app_metadata?: Record<string, unknown> };
  const role = record.user_metadata?.role ?? record.app_metadata?.role;
  return typeof role === 'string' ? role : '';
}

function SettingField({
  id,
  label,
  settingKey,
  value,
  save,
  check,
  multiline = false,
}: {
  id: string;
  label: string;
  settingKey: string;
  value: string;
  save: SaveSetting;
  /** What is wrong with a text, which is then shown and not saved; null when it may be saved. */
  check?: (text: string) => string | null;
  multiline?: boolean;
}) {
  const checkedSave = useCallback<SaveSetting>(
    async (key, text) => {
      const problem = check?.(text) ?? null;
      return problem ? { ok: false, error: problem } : save(key, text);
    },
    [check, save],
  );
  const field = useSettingField(settingKey, value, checkedSave);
  const problem = check?.(field.text) ?? null;
  return (
    <Field id={id} label={label} error={problem}>
      {(control) =>
        multiline ? (
          <textarea
            {...control}
            className="qx-input"
            rows={3}
            value={field.text}
            onChange={(event) => field.setText(event.target.value)}
            onBlur={field.onBlur}
          />
        ) : (
          <input
            {...control}
            className="qx-input"
            value={field.text}
            onChange={(event) => field.setText(event.target.value)}
            onBlur={field.onBlur}
          />
        )
      }
    </Field>
  );
}

const GST_CHARGE_CHOICES = [
  { value: 'none', label: 'Paid by the client under reverse charge' },
  { value: 'forward', label: 'Charged by me (forward charge)' },
];

const prefixProblem = (text: string) =>
  invoicePrefixOf(text) === null ? 'Use 1 to 20 letters, digits or hyphens, as INV or AK-LAW.' : null;
const rateProblem = (text: string) => {
  const rate = Number(text.trim());
  return text.trim() === '' || (Number.isFinite(rate) && rate > 0 && rate <= 100)
    ? null
    : 'Enter the GST rate in percent, above 0 and at most 100 (as 18).';
};

export interface SettingsPanelProps {
  isOpen: boolean;
  onClose: () => void;
}

export default function SettingsPanel({ isOpen, onClose }: SettingsPanelProps) {
  if (!isOpen) return null;
  return <OpenSettingsPanel onClose={onClose} />;
}

function OpenSettingsPanel({ onClose }: { onClose: () => void }) {
  const { workspacePath } = useWorkspace();
  const auth = useAuth();
  const commands = useMatterCommands();
  const { showToast } = useNotifications();
  const store = useMatterStore();
  const profile = useMatterProjection((state) => state.userProfile);
  const settings = useMatterProjection((state) => state.appSettings);

  const [tab, setTab] = useState<Tab>('profile');
  const [status, setStatus] = useState<EncryptionStatus | null>(null);
  const [integrity, setIntegrity] = useState<IntegrityReport | null>(null);
  const [custody, setCustody] = useState<CustodyReport | null>(null);
  const [schedule, setSchedule] = useState<BackupSchedule | null>(null);
  const [busy, setBusy] = useState(false);
  const [ask, setAsk] = useState<Ask>(null);
  const tabRefs = useRef(new Map<Tab, HTMLButtonElement>());
  const idBase = useId();
  const open = !!workspacePath;

  // The status and schedule of the open workspace; an answer for another workspace is dropped.
  useEffect(() => {
    setStatus(null);
    setSchedule(null);
    setIntegrity(null);
    setCustody(null);
    if (!workspacePath) return;
    let current = true;
    void getWorkspaceEncryptionStatus(workspacePath).then((answer) => {
      if (current && answer.ok) setStatus((answer.data as EncryptionStatus) ?? null);
    });
    commands.documents.getBackupSchedule().then(
      (answer) => {
        if (current) setSchedule((answer as BackupSchedule) ?? null);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [workspacePath, commands]);

  /** Runs one operation under the busy flag; nothing it throws leaves the panel. */
  const operate = useCallback(
    async (work: () => Promise<void>) => {
      setBusy(true);
      try {
        await work();
      } catch (error) {
        showToast(failureText(error), 'error');
      } finally {
        setBusy(false);
      }
    },
    [showToast],
  );

  const saveSetting = useCallback<SaveSetting>(
    async (key, value) => {
      const answer = await commands.saveAppSetting(key, value);
      // The store says most failures itself; the ones it answers silently are said here.
      if (!answer.ok && !(store.getState().toast?.message ?? '').toLowerCase().includes(answer.error.toLowerCase()))
        showToast(answer.error, 'error');
      return answer;
    },
    [commands, showToast, store],
  );

  const signOut = () => {
    onClose();
    void signOutWithToast(auth.signOut, showToast);
  };

  // ---- Local security --------------------------------------------------------------------
  const exportKey = async (passphrase: string) => {
    setAsk(null);
    if (!workspacePath) return;
    const chosen = await saveFileDialog({
      title: 'Export Pelmiran Recovery Key',
      defaultPath: 'pelmiran-workspace.pelmiran-recovery',
      filters: [RECOVERY_KEY_FILTER],
    });
    const destination = chosen.ok ? pathOf(chosen.data) : null;
    if (!destination) return;
    await operate(async () => {
      const answer = await exportWorkspaceRecoveryKey(workspacePath, destination, passphrase);
      if (answer.ok) showToast('Encrypted recovery key exported', 'success');
      else showToast(unableTo('export the recovery key', answer.error ?? 'The key could not be written.'), 'error');
    });
  };

  const setBackups = (enabled: boolean, hours: number) =>
    operate(async () => {
      try {
        const answer = (await commands.documents.setBackupSchedule(enabled, hours)) as BackupSchedule;
        setSchedule(answer ?? null);
        showToast(enabled ? 'Encrypted backup schedule enabled' : 'Encrypted backup schedule disabled', 'success');
      } catch (error) {
        showToast(failureText(error), 'error');
      }
    });

  // ---- Diagnostics -----------------------------------------------------------------------
  const runIntegrityCheck = () =>
    operate(async () => {
      if (!workspacePath) return;
      const [database, documents] = await Promise.all([
        checkDatabaseIntegrity(workspacePath),
        commands.documents.validateDocumentConsistency().then(
          (report) => ({
            healthy: report?.healthy === true,
            problems: Array.isArray(report?.problems) ? report.problems.map(String) : [],
          }),
          (error: unknown) => ({ healthy: false, problems: [failureText(error)] }),
        ),
      ]);
      const report = database.ok ? ((database.data as IntegrityReport) ?? null) : null;
      if (report) setIntegrity(report);
      setCustody(documents);
      if (database.ok && report?.healthy === true && documents.healthy) {
        showToast('Database and document custody checks passed', 'success');
      } else {
        showToast((!database.ok && database.error) || 'Workspace integrity issues found', 'error');
      }
    });

  const createBackup = () =>
    operate(async () => {
      if (!workspacePath) return;
      const answer = await createDatabaseBackup(workspacePath);
      const backupPath = (answer.data as { backupPath?: string } | undefined)?.backupPath ?? '';
      if (answer.ok) showToast(`Backup created at ${backupPath}`, 'success');
      else showToast(unableTo('create the backup', answer.error ?? 'The backup could not be written.'), 'error');
    });

  const startRestore = async () => {
    const backup = await openFileDialog({ title: 'Select Encrypted Pelmiran Backup', filters: [BACKUP_FILTER] });
    const backupPath = backup.ok ? pathOf(backup.data) : null;
    if (!backupPath) return;
    const key = await openFileDialog({ title: 'Select Pelmiran Recovery Key', filters: [RECOVERY_KEY_FILTER] });
    const recoveryPath = key.ok ? pathOf(key.data) : null;
    if (!recoveryPath) return;
    setAsk({ kind: 'restore-passphrase', backupPath, recoveryPath });
  };

  const scheduleRestore = (backupPath: string, recoveryPath: string, passphrase: string) => {
    setAsk(null);
    if (!workspacePath) return;
    void operate(async () => {
      const answer = await scheduleDatabaseRestore(workspacePath, backupPath, recoveryPath, passphrase);
      if (answer.ok) showToast('Restore verified and scheduled', 'success');
      else showToast(unableTo('schedule the restore', answer.error ?? 'The backup could not be checked.'), 'error');
    });
  };

  // ---- Tabs ------------------------------------------------------------------------------
  const onTabKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const at = TABS.findIndex((candidate) => candidate.id === tab);
    const moves: Record<string, number> = {
      ArrowRight: (at + 1) % TABS.length,
      ArrowLeft: (at - 1 + TABS.length) % TABS.length,
      Home: 0,
      End: TABS.length - 1,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    const next = TABS[moves[event.key]].id;
    setTab(next);
    tabRefs.current.get(next)?.focus();
  };

  const email = profile?.email ?? '';
  const enabled = schedule?.enabled === true;
  const violations = Array.isArray(integrity?.foreignKeyViolations) ? integrity.foreignKeyViolations.length : 0;

  return (
    <Modal
      open
      onClose={onClose}
      variant="drawer"
      title="Workstation Settings"
      description="Profile, local security, and diagnostics"
      closeLabel="Close workstation settings"
      busy={busy}
      className="ws-settings"
    >
      <div className="qx-visually-hidden" aria-live="polite">
        {busy ? 'Settings operation in progress' : ''}
      </div>
      <div role="tablist" aria-label="Settings categories" className="qx-tabs__list">
        {TABS.map(({ id, label }) => (
          <button
            key={id}
            ref={(element) => {
              if (element) tabRefs.current.set(id, element);
              else tabRefs.current.delete(id);
            }}
            type="button"
            role="tab"
            id={`${idBase}-tab-${id}`}
            aria-selected={tab === id}
            aria-controls={`${idBase}-panel-${id}`}
            tabIndex={tab === id ? 0 : -1}
            className="qx-tabs__tab"
            onClick={() => setTab(id)}
            onKeyDown={onTabKeyDown}
          >
            {label}
          </button>
        ))}
      </div>

      <div
        role="tabpanel"
        id={`${idBase}-panel-${tab}`}
        aria-labelledby={`${idBase}-tab-${tab}`}
        className="qx-tabs__panel ws-settings__panel"
      >
        {tab === 'profile' && (
          <>
            <section className="qx-card ws-settings__card" aria-label="Profile">
              <p className="ws-settings__strong ws-selectable">{email || 'Offline Workspace'}</p>
              <p className="ws-settings__muted">{roleOf(profile?.user) || 'Local Profile (Guest)'}</p>
              <Button size="sm" onClick={signOut}>
                {email ? 'Sign Out Profile' : 'Exit to Sign In'}
              </Button>
            </section>
            <div className="ws-settings__fields">
              <SettingField
                id={`${idBase}-lawyer`}
                label="Lawyer full name"
                settingKey="lawyerName"
                value={settings.lawyerName ?? ''}
                save={saveSetting}
              />
              <SettingField
                id={`${idBase}-bar`}
                label="Bar Council enrollment number"
                settingKey="barEnrollment"
                value={settings.barEnrollment ?? ''}
                save={saveSetting}
              />
              <SettingField
                id={`${idBase}-jurisdiction`}
                label="Default practice jurisdiction"
                settingKey="defaultJurisdiction"
                value={settings.defaultJurisdiction ?? ''}
                save={saveSetting}
              />
              <DocumentFontSetting
                id={`${idBase}-document-font`}
                value={settings[DOCUMENT_FONT_SETTING_KEY] ?? ''}
                save={saveSetting}
              />
              <h3 className="ws-settings__strong">Invoices</h3>
              <SettingField
                id={`${idBase}-address`}
                label="Chamber address"
                settingKey="advocateAddress"
                value={settings.advocateAddress ?? ''}
                save={saveSetting}
                multiline
              />
              <SettingField
                id={`${idBase}-pan`}
                label="Your PAN"
                settingKey="advocatePan"
                value={settings.advocatePan ?? ''}
                save={saveSetting}
                check={panProblem}
              />
              <SettingField
                id={`${idBase}-gstin`}
                label="Your GSTIN (if registered)"
                settingKey="advocateGstin"
                value={settings.advocateGstin ?? ''}
                save={saveSetting}
                check={gstinProblem}
              />
              <SettingField
                id={`${idBase}-bank`}
                label="Bank details for payment"
                settingKey="advocateBankDetails"
                value={settings.advocateBankDetails ?? ''}
                save={saveSetting}
                multiline
              />
              <SettingField
                id={`${idBase}-prefix`}
                label="Invoice number prefix"
                settingKey="invoicePrefix"
                value={settings.invoicePrefix ?? ''}
                save={saveSetting}
                check={prefixProblem}
              />
              <SelectField
                id={`${idBase}-gst-charge`}
                label="GST on your fees to business clients"
                error={
                  settings.gstCharge === 'forward' && !(settings.advocateGstin ?? '').trim()
                    ? 'Forward charge needs your GSTIN; until it is entered invoices show no GST.'
                    : null
                }
                value={settings.gstCharge === 'forward' ? 'forward' : 'none'}
                onChange={(charge) => void saveSetting('gstCharge', charge)}
                choices={GST_CHARGE_CHOICES}
              />
              {settings.gstCharge === 'forward' && (
                <SettingField
                  id={`${idBase}-gst-rate`}
                  label="GST rate (%)"
                  settingKey="gstRate"
                  value={settings.gstRate ?? '18'}
                  save={saveSetting}
                  check={rateProblem}
                />
              )}
              <SelectField
                id={`${idBase}-ai-features`}
                label="AI features"
                hint="Off hides Copilot, Matter Intelligence and Controlled Draft. Local only keeps Copilot on a model running on this computer and sends nothing to a cloud service."
                value={aiFeatureSettingOf(settings[AI_FEATURE_SETTING_KEY])}
                onChange={(choice) => void saveSetting(AI_FEATURE_SETTING_KEY, choice)}
                choices={AI_FEATURE_CHOICES}
              />
              {aiFeatureSettingOf(settings[AI_FEATURE_SETTING_KEY]) !== 'off' && (
                <LocalModelSettings
                  idBase={idBase}
                  localOnly={aiFeatureSettingOf(settings[AI_FEATURE_SETTING_KEY]) === 'local_only'}
                  onMessage={showToast}
                />
              )}
              <SelectField
                id={`${idBase}-scan-pages`}
                label="Scanned pages read at once"
                hint="Fewer leaves more of this computer free while a long scan is read."
                value={ocrEnginesChoiceOf(settings[OCR_ENGINES_SETTING_KEY])}
                onChange={(choice) => void saveSetting(OCR_ENGINES_SETTING_KEY, choice)}
                choices={OCR_ENGINE_CHOICES}
              />
              <fieldset className="ws-settings__theme">
                <legend className="qx-field__label">Theme</legend>
                {THEME_CHOICES.map((choice) => (
                  <label key={choice} className="ws-settings__radio">
                    <input
                      type="radio"
                      name={`${idBase}-theme`}
                      value={choice}
                      checked={themeChoice(settings.theme) === choice}
                      onChange={() => void saveSetting('theme', choice)}
                    />
                    {choice}
                  </label>
                ))}
              </fieldset>
            </div>
            <ReminderSettings stored={settings.deadlineReminders} save={saveSetting} idBase={idBase} />
            <CourtCalendarSettings
              timeZone={settings.timeZone}
              closedDays={settings.courtClosedDays}
              save={saveSetting}
              idBase={idBase}
              onMessage={showToast}
            />
          </>
        )}

        {tab === 'security' && (
          <>
            <section className="qx-card ws-settings__card" aria-label="Encrypted local workspace">
              <h3 className="ws-settings__heading">
                <ShieldCheck size={16} aria-hidden="true" />
                Encrypted local workspace
              </h3>
              <p>
                {status?.unlockable
                  ? 'SQLCipher database is encrypted and unlockable.'
                  : 'Encryption status unavailable.'}
              </p>
              <p className="ws-settings__muted ws-selectable">{workspacePath || 'No workspace open'}</p>
              <Button disabled={busy || !status?.unlockable} onClick={() => setAsk({ kind: 'export-passphrase' })}>
                <KeyRound size={15} aria-hidden="true" />
                Export Encrypted Recovery Key
              </Button>
            </section>
            <section className="qx-card ws-settings__card" aria-label="Encrypted Backup Schedule">
              <h3 className="ws-settings__heading">
                <DatabaseBackup size={16} aria-hidden="true" />
                Encrypted Backup Schedule
              </h3>
              <p>
                {enabled
                  ? `Every ${schedule?.intervalHours} hours. Next: ${dueText(schedule?.nextDueAt)}`
                  : 'Scheduled backups are disabled.'}
              </p>
              {schedule && <p className="ws-settings__muted">{backupOutcomeText(schedule)}</p>}
              <div className="ws-settings__actions">
                <Button size="sm" disabled={busy || !open} onClick={() => void setBackups(true, 24)}>
                  Daily
                </Button>
                <Button size="sm" disabled={busy || !open} onClick={() => void setBackups(true, 168)}>
                  Weekly
                </Button>
                {enabled && (
                  <Button
                    size="sm"
                    disabled={busy}
                    onClick={() => void setBackups(false, schedule?.intervalHours || 24)}
                  >
                    Disable
                  </Button>
                )}
              </div>
            </section>
          </>
        )}

        {tab === 'diagnostics' && (
          <>
            <div className="ws-settings__actions ws-settings__actions--stack">
              <Button disabled={busy || !open} onClick={() => void runIntegrityCheck()}>
                <Stethoscope size={15} aria-hidden="true" />
                Run Database Integrity Check
              </Button>
              <Button disabled={busy || !open} onClick={() => void createBackup()}>
                <HardDriveDownload size={15} aria-hidden="true" />
                Create Local Database Backup
              </Button>
              <Button disabled={busy || !open} onClick={() => void startRestore()}>
                <DatabaseBackup size={15} aria-hidden="true" />
                Verify and Schedule Restore
              </Button>
            </div>
            {integrity && (
              <section className="qx-card ws-settings__card" aria-label="Database integrity">
                <p className="ws-settings__strong">
                  {integrity.healthy
                    ? 'The workspace database passed its checks.'
                    : 'The workspace database has problems. Create a backup, then restore an earlier one.'}
                </p>
                <TechnicalDetails>
                  <p>Quick check: {(integrity.quickCheck ?? '').trim()}</p>
                  <p>Broken links between records: {violations}</p>
                </TechnicalDetails>
              </section>
            )}
            {custody && (
              <section className="qx-card ws-settings__card" aria-label="Document custody">
                <p className="ws-settings__strong">Document custody: {custody.healthy ? 'Healthy' : 'Issues found'}</p>
                {custody.problems.map((problem, index) => (
                  <p key={index} className="ws-settings__problem ws-selectable">
                    {problem}
                  </p>
                ))}
              </section>
            )}
          </>
        )}
      </div>

      {ask?.kind === 'export-passphrase' && (
        <Suspense fallback={null}>
          <PassphraseDialog
            title="Export Encrypted Recovery Key"
            label="Recovery passphrase"
            repeat
            onCancel={() => setAsk(null)}
            onSubmit={(passphrase) => void exportKey(passphrase)}
          />
        </Suspense>
      )}
      {ask?.kind === 'restore-passphrase' && (
        <Suspense fallback={null}>
          <PassphraseDialog
            title="Verify and Schedule Restore"
            label="Recovery-key passphrase"
            onCancel={() => setAsk(null)}
            onSubmit={(passphrase) =>
              setAsk({
                kind: 'restore-confirm',
                backupPath: ask.backupPath,
                recoveryPath: ask.recoveryPath,
                passphrase,
              })
            }
          />
        </Suspense>
      )}
      {ask?.kind === 'restore-confirm' && (
        <Modal
          open
          onClose={() => setAsk(null)}
          title="Verify and Schedule Restore"
          role="alertdialog"
          footer={
            <>
              <Button onClick={() => setAsk(null)}>Cancel</Button>
              <Button
                variant="primary"
                onClick={() => scheduleRestore(ask.backupPath, ask.recoveryPath, ask.passphrase)}
              >
                Verify and Schedule
              </Button>
            </>
          }
        >
          <p>{RESTORE_QUESTION}</p>
        </Modal>
      )}
    </Modal>
  );
}
