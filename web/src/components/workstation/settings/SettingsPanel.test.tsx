import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { createWorkstationServices } from '../composition/workstationServices';
import { MatterProvider, useEphemeralUI } from '../matter/MatterProvider';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';
import SettingsPanel, { RESTORE_QUESTION } from './SettingsPanel';
import { PASSPHRASES_DIFFER } from './PassphraseDialog';
import { SETTING_SAVE_DELAY_MS } from './useSettingField';
import { TIME_ZONE_PROBLEM } from './CourtCalendarSettings';
import { DEFAULT_WORKSPACE_TIME_ZONE, setWorkspaceTimeZone, workspaceTimeZone } from '../../../lib/dates';
import { authDouble, resetDoubles, workspaceDouble } from '../../../test/shellDoubles';

vi.mock('../../../lib/auth/AuthProvider', async () => (await import('../../../test/shellDoubles')).fakeAuthModule);
vi.mock('../matter/WorkspaceProvider', async () => (await import('../../../test/shellDoubles')).fakeWorkspaceModule);

// Each case mounts the whole store (and the shell's lazy modules); a loaded machine with the
// whole suite running beside it needs more than the default waits.
vi.setConfig({ testTimeout: 30_000 });

const PATH = '/home/asha/Cases/Rao';
const KEY_FILE = '/home/asha/keys/rao.pelmiran-recovery';
const BACKUP = `${PATH}/pelmiran-matter-backup-20240501T100000Z.db`;
let repo: FakeRepository;
let toasts: { message: string; type: string }[];
let dialogs: Record<string, unknown>[];
let dialogAnswers: unknown[];

function ToastLog() {
  const { toast } = useEphemeralUI();
  if (toast && toasts[toasts.length - 1] !== toast) toasts.push(toast);
  return null;
}

const onClose = vi.fn();

async function mount(path: string | null = PATH) {
  workspaceDouble.set({ workspacePath: path });
  render(
    <MatterProvider workstationServices={createWorkstationServices({ workspacePath: path })} user={null}>
      <ToastLog />
      <SettingsPanel isOpen onClose={onClose} />
    </MatterProvider>,
  );
  return screen.findByRole('dialog', { name: 'Workstation Settings' });
}

function tab(name: string) {
  fireEvent.click(screen.getByRole('tab', { name }));
}

function button(name: string) {
  return screen.getByRole('button', { name }) as HTMLButtonElement;
}

const messages = () => toasts.map((toast) => `${toast.type}: ${toast.message}`);

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  resetDoubles();
  onClose.mockReset();
  toasts = [];
  dialogs = [];
  dialogAnswers = [];
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' });
  repo.on('get_workspace_encryption_status', () => ({
    encrypted: true,
    keyAvailable: true,
    unlockable: true,
    recoveryRequired: false,
  }));
  repo.on('get_backup_schedule', () => ({ enabled: false, intervalHours: 168, nextDueAt: null }));
  for (const command of ['plugin:dialog|open', 'plugin:dialog|save']) {
    repo.on(command, (args) => {
      dialogs.push((args as { options: Record<string, unknown> }).options);
      return dialogAnswers.shift() ?? null;
    });
  }
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the drawer', () => {
  it('is a labelled, described dialog whose tabs move by arrow keys', async () => {
    const drawer = await mount();
    expect(drawer.getAttribute('aria-describedby')).toBeTruthy();
    expect(screen.getByText('Profile, local security, and diagnostics')).toBeTruthy();
    const list = screen.getByRole('tablist', { name: 'Settings categories' });
    const tabs = within(list).getAllByRole('tab');
    expect(tabs.map((each) => [each.textContent, each.tabIndex])).toEqual([
      ['Profile', 0],
      ['Local Security', -1],
      ['Diagnostics', -1],
    ]);
    fireEvent.keyDown(tabs[0], { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(tabs[2]);
    expect(tabs[2].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(tabs[2], { key: 'ArrowRight' });
    fireEvent.keyDown(tabs[0], { key: 'End' });
    fireEvent.keyDown(tabs[2], { key: 'Home' });
    expect(document.activeElement).toBe(tabs[0]);
    fireEvent.click(button('Close workstation settings'));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(drawer, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('without a workspace: nothing to act on, and the status says so', async () => {
    await mount(null);
    tab('Local Security');
    expect(screen.getByText('Encryption status unavailable.')).toBeTruthy();
    expect(screen.getByText('No workspace open')).toBeTruthy();
    expect(button('Export Encrypted Recovery Key').disabled).toBe(true);
    expect(button('Daily').disabled && button('Weekly').disabled).toBe(true);
    tab('Diagnostics');
    for (const name of [
      'Run Database Integrity Check',
      'Create Local Database Backup',
      'Verify and Schedule Restore',
    ]) {
      expect(button(name).disabled).toBe(true);
    }
    expect(repo.calls.map((call) => call.command)).not.toContain('get_workspace_encryption_status');
  });

  it('keeps the export disabled for a workspace whose key cannot unlock it', async () => {
    repo.on('get_workspace_encryption_status', () => ({
      encrypted: true,
      keyAvailable: false,
      unlockable: false,
      recoveryRequired: true,
    }));
    await mount();
    tab('Local Security');
    await waitFor(() =>
      expect(repo.calls.some((call) => call.command === 'get_workspace_encryption_status')).toBe(true),
    );
    expect(screen.getByText('Encryption status unavailable.')).toBeTruthy();
    expect(button('Export Encrypted Recovery Key').disabled).toBe(true);
  });
});

describe('the recovery key', () => {
  async function startExport() {
    await mount();
    tab('Local Security');
    await screen.findByText('SQLCipher database is encrypted and unlockable.');
    fireEvent.click(button('Export Encrypted Recovery Key'));
    return screen.findByRole('dialog', { name: 'Export Encrypted Recovery Key' });
  }

  function type(label: string, value: string) {
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
  }

  it('asks twice in password fields; a mismatch stops it before anything is written', async () => {
    const dialog = await startExport();
    expect((screen.getByLabelText('Recovery passphrase') as HTMLInputElement).type).toBe('password');
    expect((screen.getByLabelText('Repeat passphrase') as HTMLInputElement).type).toBe('password');
    type('Recovery passphrase', 'correct horse battery');
    type('Repeat passphrase', 'correct horse batery');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Continue' }));
    expect(within(dialog).getByRole('alert').textContent).toBe(PASSPHRASES_DIFFER);
    expect(dialogs).toEqual([]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog', { name: 'Export Encrypted Recovery Key' })).toBeNull();
    expect(toasts).toEqual([]);
  });

  it.each([
    [
      'exports with the untimed command',
      'correct horse battery',
      KEY_FILE,
      null,
      'success: Encrypted recovery key exported',
    ],
    // The host's 12-character rule is the only length check, and its refusal is shown.
    [
      'passes an 11-character passphrase to the host',
      'eleven char',
      KEY_FILE,
      'Recovery passphrase must contain at least 12 characters',
      'error: Unable to export the recovery key: recovery passphrase must contain at least 12 characters',
    ],
    [
      'shows the host refusing the extension',
      'correct horse battery',
      '/home/asha/keys/rao.key',
      'Recovery-key files must use the .pelmiran-recovery extension',
      'error: Unable to export the recovery key: recovery-key files must use the .pelmiran-recovery extension',
    ],
  ])('%s', async (_label, passphrase, destination, refusal, message) => {
    const sent: unknown[] = [];
    repo.on('export_workspace_recovery_key', (args) => {
      sent.push(args);
      if (refusal) throw { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: refusal } };
      return null;
    });
    dialogAnswers.push(destination);
    const dialog = await startExport();
    type('Recovery passphrase', passphrase);
    type('Repeat passphrase', passphrase);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(messages()).toEqual([message]));
    expect(dialogs).toEqual([
      {
        title: 'Export Pelmiran Recovery Key',
        defaultPath: 'pelmiran-workspace.pelmiran-recovery',
        filters: [{ name: 'Pelmiran Recovery Key', extensions: ['pelmiran-recovery'] }],
      },
    ]);
    expect(sent).toEqual([{ workspacePath: PATH, destinationPath: destination, passphrase }]);
    // The passphrase is gone once the call has answered.
    expect(screen.queryByLabelText('Recovery passphrase')).toBeNull();
    // The busy flag drops after the message is shown, on a later turn.
    await waitFor(() => expect(button('Export Encrypted Recovery Key').disabled).toBe(false));
  });

  it('a cancelled save dialog ends the export without a message', async () => {
    const dialog = await startExport();
    type('Recovery passphrase', 'correct horse battery');
    type('Repeat passphrase', 'correct horse battery');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(dialogs).toHaveLength(1));
    await act(async () => undefined);
    expect(repo.calls.map((call) => call.command)).not.toContain('export_workspace_recovery_key');
    expect(toasts).toEqual([]);
  });
});

describe('the backup schedule', () => {
  it('enables, and disabling keeps the interval for the next time', async () => {
    const sent: unknown[] = [];
    let schedule = { enabled: false, intervalHours: 168, nextDueAt: null as string | null };
    repo.on('set_backup_schedule', (args) => {
      const input = (args as { input: { enabled: boolean; intervalHours: number } }).input;
      sent.push(input);
      schedule = {
        enabled: input.enabled,
        intervalHours: input.intervalHours,
        nextDueAt: input.enabled ? '2024-05-02 10:00:00Z' : null,
      };
      return schedule;
    });
    await mount();
    tab('Local Security');
    expect(await screen.findByText('Scheduled backups are disabled.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Disable' })).toBeNull();
    fireEvent.click(button('Weekly'));
    await screen.findByText(/^Every 168 hours\. Next: /);
    fireEvent.click(button('Disable'));
    await screen.findByText('Scheduled backups are disabled.');
    expect(sent).toEqual([
      { workspacePath: PATH, enabled: true, intervalHours: 168 },
      { workspacePath: PATH, enabled: false, intervalHours: 168 },
    ]);
    expect(messages()).toEqual([
      'success: Encrypted backup schedule enabled',
      'success: Encrypted backup schedule disabled',
    ]);
  });

  it("tells the last backup's outcome in words", async () => {
    repo.on('get_backup_schedule', () => ({
      enabled: true,
      intervalHours: 24,
      nextDueAt: '2026-12-17 08:35:00',
      lastStartedAt: '2026-12-17 08:35:00',
      lastCompletedAt: null,
      lastStatus: 'failed',
      lastError:
        'Failed to checkpoint database before backup: the write-ahead log is in use and could not be emptied (busy 0, 3 of 7 frames checkpointed)',
    }));
    const zone = process.env.TZ;
    process.env.TZ = 'Asia/Kolkata';
    onTestFinished(() => {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    });
    await mount();
    tab('Local Security');
    // 08:35 UTC is 14:05 in India; the time of day is written as the desktop's locale writes it.
    expect(
      await screen.findByText(
        /^The last backup on 17 Dec 2026, 2:05\sPM failed: the workspace was busy with other work\. It is tried again in a few minutes while the workspace is open\.$/i,
      ),
    ).toBeTruthy();
    expect(screen.getByText(/^Every 24 hours\. Next: 17 Dec 2026, 2:05\sPM$/i)).toBeTruthy();
  });

  it('shows a refused change as an error and stays as it was', async () => {
    repo.on('set_backup_schedule', () => {
      throw { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'Backup schedule could not be saved' } };
    });
    await mount();
    tab('Local Security');
    await screen.findByText('Scheduled backups are disabled.');
    fireEvent.click(button('Daily'));
    await waitFor(() => expect(messages()).toEqual(['error: Backup schedule could not be saved']));
    expect(screen.getByText('Scheduled backups are disabled.')).toBeTruthy();
    await waitFor(() => expect(button('Daily').disabled).toBe(false));
  });
});

describe('the diagnostics', () => {
  const healthy = {
    healthy: true,
    quickCheck: 'ok',
    foreignKeyViolations: [],
    migrationCount: 18,
    latestMigration: 18,
    tableCount: 40,
  };

  it('reports a healthy database with one custody problem as issues, and lists the problem', async () => {
    repo.on('check_database_integrity', () => healthy);
    repo.on('validate_document_consistency', () => ({
      healthy: false,
      problems: ['Version v-2 is missing from custody'],
    }));
    await mount();
    tab('Diagnostics');
    fireEvent.click(button('Run Database Integrity Check'));
    await waitFor(() => expect(messages()).toEqual(['error: Workspace integrity issues found']));
    expect(screen.getByText('The workspace database passed its checks.')).toBeTruthy();
    expect(screen.getByText('Quick check: ok')).toBeTruthy();
    expect(screen.getByText('Broken links between records: 0')).toBeTruthy();
    expect(screen.getByText('Document custody: Issues found')).toBeTruthy();
    expect(screen.getByText('Version v-2 is missing from custody')).toBeTruthy();
  });

  it.each([
    [
      'both healthy',
      () => healthy,
      () => ({ healthy: true, problems: [] }),
      'success: Database and document custody checks passed',
      'Document custody: Healthy',
    ],
    // A custody command the host lacks counts as a failed custody check with its message.
    [
      'the custody check failing',
      () => healthy,
      () => {
        throw 'Command validate_document_consistency not found';
      },
      'error: Workspace integrity issues found',
      'Command validate_document_consistency not found',
    ],
    [
      'the integrity command failing',
      () => {
        throw 'Database lock error: poisoned';
      },
      () => ({ healthy: true, problems: [] }),
      'error: Database lock error: poisoned',
      'Document custody: Healthy',
    ],
  ])('with %s', async (_label, integrity, custody, message, shown) => {
    repo.on('check_database_integrity', integrity);
    repo.on('validate_document_consistency', custody);
    await mount();
    tab('Diagnostics');
    fireEvent.click(button('Run Database Integrity Check'));
    await waitFor(() => expect(messages()).toEqual([message]));
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it('creates a backup and says where', async () => {
    repo.on('create_database_backup', () => ({
      backupPath: BACKUP,
      sourcePath: `${PATH}/veyrun_matter.db`,
      bytesWritten: 4096,
      createdAt: '2024-05-01T10:00:00Z',
    }));
    await mount();
    tab('Diagnostics');
    fireEvent.click(button('Create Local Database Backup'));
    // One busy flag: while it runs every operation waits.
    expect(button('Run Database Integrity Check').disabled).toBe(true);
    await waitFor(() => expect(messages()).toEqual([`success: Backup created at ${BACKUP}`]));
    await waitFor(() => expect(button('Run Database Integrity Check').disabled).toBe(false));
  });

  it('schedules a restore after two dialogs, the passphrase and the question', async () => {
    const sent: unknown[] = [];
    repo.on('schedule_database_restore', (args) => {
      sent.push(args);
      return null;
    });
    dialogAnswers.push(BACKUP, KEY_FILE);
    await mount();
    tab('Diagnostics');
    fireEvent.click(button('Verify and Schedule Restore'));
    const ask = await screen.findByRole('dialog', { name: 'Verify and Schedule Restore' });
    expect(dialogs).toEqual([
      {
        multiple: false,
        directory: false,
        title: 'Select Encrypted Pelmiran Backup',
        filters: [{ name: 'Encrypted database', extensions: ['db'] }],
      },
      {
        multiple: false,
        directory: false,
        title: 'Select Pelmiran Recovery Key',
        filters: [{ name: 'Pelmiran Recovery Key', extensions: ['pelmiran-recovery'] }],
      },
    ]);
    const field = within(ask).getByLabelText('Recovery-key passphrase') as HTMLInputElement;
    expect(field.type).toBe('password');
    fireEvent.change(field, { target: { value: 'correct horse battery' } });
    fireEvent.click(within(ask).getByRole('button', { name: 'Continue' }));
    const confirm = await screen.findByRole('alertdialog', { name: 'Verify and Schedule Restore' });
    expect(within(confirm).getByText(RESTORE_QUESTION)).toBeTruthy();
    fireEvent.click(within(confirm).getByRole('button', { name: 'Verify and Schedule' }));
    await waitFor(() => expect(messages()).toEqual(['success: Restore verified and scheduled']));
    expect(sent).toEqual([
      { workspacePath: PATH, backupPath: BACKUP, recoveryPath: KEY_FILE, passphrase: 'correct horse battery' },
    ]);
  });

  it.each([
    ['the backup dialog', [null]],
    ['the key dialog', [BACKUP, null]],
    ['the passphrase', [BACKUP, KEY_FILE], 'passphrase'],
    ['the question', [BACKUP, KEY_FILE], 'question'],
  ])('cancelling %s ends the restore without a message', async (_label, answers, step?: string) => {
    dialogAnswers.push(...answers);
    await mount();
    tab('Diagnostics');
    fireEvent.click(button('Verify and Schedule Restore'));
    await waitFor(() => expect(dialogs).toHaveLength(answers.length));
    if (step) {
      const ask = await screen.findByRole('dialog', { name: 'Verify and Schedule Restore' });
      if (step === 'question') {
        fireEvent.change(within(ask).getByLabelText('Recovery-key passphrase'), { target: { value: 'x' } });
        fireEvent.click(within(ask).getByRole('button', { name: 'Continue' }));
        fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
      } else {
        fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
      }
    }
    await act(async () => undefined);
    expect(screen.queryByRole('dialog', { name: 'Verify and Schedule Restore' })).toBeNull();
    expect(repo.calls.map((call) => call.command)).not.toContain('schedule_database_restore');
    expect(toasts).toEqual([]);
  });
});

describe('the profile', () => {
  it('shows the offline card, and its button closes the drawer and signs out', async () => {
    const signOut = vi.fn(async () => undefined);
    authDouble.set({ signOut });
    await mount();
    expect(screen.getByText('Offline Workspace')).toBeTruthy();
    expect(screen.getByText('Local Profile (Guest)')).toBeTruthy();
    fireEvent.click(button('Exit to Sign In'));
    expect(onClose).toHaveBeenCalled();
    expect(signOut).toHaveBeenCalledTimes(1);
  });

  it('saves a field once, 400 ms after the last keystroke, with the latest text', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await mount();
    const field = await screen.findByLabelText('Lawyer full name');
    await waitFor(() => expect(repo.calls.some((call) => call.command === 'execute_repository_query')).toBe(true));
    for (const text of ['A', 'As', 'Ash', 'Asha Rao']) fireEvent.change(field, { target: { value: text } });
    await act(async () => void vi.advanceTimersByTime(SETTING_SAVE_DELAY_MS - 1));
    expect(repo.settings).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(1));
    await waitFor(() => expect(repo.settings).toEqual([{ key: 'lawyerName', value: 'Asha Rao' }]));
    expect(repo.commands).toHaveLength(1);
    // Blur saves at once; an unchanged field sends nothing.
    fireEvent.change(field, { target: { value: 'Asha Rao, Adv.' } });
    fireEvent.blur(field);
    await waitFor(() => expect(repo.commands).toHaveLength(2));
    fireEvent.blur(field);
    await act(async () => void vi.advanceTimersByTime(SETTING_SAVE_DELAY_MS * 2));
    expect(repo.commands).toHaveLength(2);
  });

  it('never overlaps two saves, and a conflict reload keeps what was typed since', async () => {
    let release: (() => void) | undefined;
    const sent: string[] = [];
    repo.on('settingSet', (_args, payload) => {
      sent.push(String(payload.value));
      // The first save is answered late, as a conflict: another window wrote a name meanwhile.
      if (sent.length === 1) {
        return new Promise((_resolve, reject) => {
          release = () => {
            repo.workspaceRevision += 1;
            repo.settings = [{ key: 'lawyerName', value: 'Written elsewhere' }];
            reject({ code: 'REVISION_CONFLICT', current_revision: repo.workspaceRevision });
          };
        });
      }
      repo.settings = [{ key: 'lawyerName', value: String(payload.value) }];
      return { commandId: 'c', revision: ++repo.workspaceRevision, event: {}, data: {} };
    });
    await mount();
    const field = (await screen.findByLabelText('Lawyer full name')) as HTMLInputElement;
    await waitFor(() => expect(repo.calls.some((call) => call.command === 'execute_repository_query')).toBe(true));
    fireEvent.change(field, { target: { value: 'Asha' } });
    fireEvent.blur(field);
    await waitFor(() => expect(sent).toEqual(['Asha']));
    fireEvent.change(field, { target: { value: 'Asha Rao' } });
    fireEvent.blur(field);
    expect(sent).toEqual(['Asha']);
    await act(async () => release!());
    await waitFor(() =>
      expect(repo.calls.filter((call) => call.command === 'execute_repository_query').length).toBeGreaterThan(4),
    );
    // The reload brought another value; what was typed here stays and is saved next, once.
    expect(field.value).toBe('Asha Rao');
    fireEvent.blur(field);
    await waitFor(() => expect(sent).toEqual(['Asha', 'Asha Rao']));
    expect(field.value).toBe('Asha Rao');
    expect(messages()).toEqual([
      'error: Unable to save the setting: it was changed in another window or by another step in the meantime. The latest version is shown; make your change again.',
    ]);
  });

  it('shows the invoice settings saved before, as the workspace reads them back at start', async () => {
    const saved = {
      advocateAddress: 'Chamber 12, Fort, Mumbai 400001',
      advocatePan: 'ABCPK1234F',
      advocateGstin: '27AAPFU0939F1ZV',
      advocateBankDetails: 'HDFC Bank, IFSC HDFC0000060',
      invoicePrefix: 'AK',
      gstCharge: 'forward',
      gstRate: '12',
    };
    repo.settings = Object.entries(saved).map(([key, value]) => ({ key, value }));
    await mount();
    for (const [label, value] of [
      ['Chamber address', saved.advocateAddress],
      ['Your PAN', saved.advocatePan],
      ['Your GSTIN (if registered)', saved.advocateGstin],
      ['Bank details for payment', saved.advocateBankDetails],
      ['Invoice number prefix', saved.invoicePrefix],
      ['GST on your fees to business clients', saved.gstCharge],
      ['GST rate (%)', saved.gstRate],
    ]) {
      await waitFor(() => expect((screen.getByLabelText(label) as HTMLInputElement).value).toBe(value));
    }
    expect(repo.commands).toEqual([]);
  });

  it('offers the installed faces for saved PDFs, keeps a stored face that is gone, and saves the choice', async () => {
    repo.on('list_document_fonts', () => ({
      families: ['Noto Serif', 'DejaVu Serif', 'Nimbus Roman'],
      default: 'Noto Serif',
    }));
    repo.settings = [{ key: 'documentFont', value: 'Times New Roman' }];
    await mount();
    const select = (await screen.findByLabelText('Typeface of saved PDFs')) as HTMLSelectElement;
    await waitFor(() => expect(select.disabled).toBe(false));
    await waitFor(() => expect(select.value).toBe('Times New Roman'));
    expect(Array.from(select.options, (option) => option.text)).toEqual([
      'Times New Roman',
      'Noto Serif (default)',
      'DejaVu Serif',
      'Nimbus Roman',
    ]);
    fireEvent.change(select, { target: { value: 'Nimbus Roman' } });
    await waitFor(() => expect(repo.settings).toContainEqual({ key: 'documentFont', value: 'Nimbus Roman' }));
  });

  it('reads back and saves how many scanned pages are read at once', async () => {
    repo.settings = [{ key: 'documentOcrEngines', value: '2' }];
    await mount();
    const choice = screen.getByLabelText('Scanned pages read at once') as HTMLSelectElement;
    await waitFor(() => expect(choice.value).toBe('2'));
    fireEvent.change(choice, { target: { value: '1' } });
    await waitFor(() => expect(repo.settings).toEqual([{ key: 'documentOcrEngines', value: '1' }]));
  });

  it('saves the theme from its radio buttons', async () => {
    await mount();
    await waitFor(() => expect(repo.calls.some((call) => call.command === 'execute_repository_query')).toBe(true));
    fireEvent.click(screen.getByRole('radio', { name: 'dark' }));
    await waitFor(() => expect(document.documentElement.dataset.theme).toBe('dark'));
    expect(repo.settings).toEqual([{ key: 'theme', value: 'dark' }]);
    expect((screen.getByRole('radio', { name: 'dark' }) as HTMLInputElement).checked).toBe(true);
    expect(window.localStorage.getItem('veyrun_theme')).toBe('dark');
  });
});

describe('dates and the court calendar', () => {
  afterEach(() => setWorkspaceTimeZone(DEFAULT_WORKSPACE_TIME_ZONE));
  const stored = (key: string) =>
    repo.settings.filter((setting) => setting.key === key).map((setting) => setting.value);
  const card = () => screen.getByRole('region', { name: 'Dates and the court calendar' });

  it("keeps the workspace's time zone by its name and refuses one that is not a zone", async () => {
    await mount();
    const field = (await screen.findByLabelText('Time zone of the workspace')) as HTMLInputElement;
    await waitFor(() => expect(repo.calls.some((call) => call.command === 'execute_repository_query')).toBe(true));
    expect(field.value).toBe('Asia/Kolkata');
    fireEvent.change(field, { target: { value: 'Mumbai' } });
    fireEvent.blur(field);
    expect(within(card()).getByText(TIME_ZONE_PROBLEM)).toBeTruthy();
    fireEvent.change(field, { target: { value: ' Europe/London ' } });
    fireEvent.blur(field);
    await waitFor(() => expect(stored('timeZone')).toEqual(['Europe/London']));
    expect(workspaceTimeZone()).toBe('Europe/London');
  });

  it('adds, lists and removes closed periods, keeps the Sunday choice, and imports a court calendar', async () => {
    await mount();
    await screen.findByLabelText('First closed day');
    await waitFor(() => expect(repo.calls.some((call) => call.command === 'execute_repository_query')).toBe(true));
    expect(within(card()).getByText('No vacations or holidays entered.')).toBeTruthy();
    const type = (label: string, value: string) =>
      fireEvent.change(screen.getByLabelText(label), { target: { value } });

    type('First closed day', '2025-06-09');
    type('Last closed day (if more than one)', '2025-06-01');
    fireEvent.click(button('Add closed days'));
    expect(within(card()).getByRole('alert').textContent).toBe('The last closed day is before the first.');
    type('First closed day', '2025-05-12');
    type('Last closed day (if more than one)', '2025-06-08');
    type('What it is', 'Summer vacation');
    fireEvent.click(button('Add closed days'));
    await waitFor(() =>
      expect(stored('courtClosedDays').at(-1)).toBe(
        '{"sundays":true,"periods":[["2025-05-12","2025-06-08","Summer vacation"]]}',
      ),
    );
    const list = await within(card()).findByRole('list', { name: 'Court closed days' });
    expect(list.textContent).toContain('12 May 2025 to 08 Jun 2025 — Summer vacation');

    fireEvent.click(within(card()).getByRole('checkbox', { name: 'The court does not sit on Sundays' }));
    await waitFor(() => expect(stored('courtClosedDays').at(-1)).toMatch(/^\{"sundays":false,/));

    const calendar = [
      'BEGIN:VCALENDAR',
      'VERSION:2.0',
      'BEGIN:VEVENT',
      'UID:r@court',
      'DTSTART;VALUE=DATE:20260126',
      'SUMMARY:Republic Day',
      'END:VEVENT',
      'BEGIN:VEVENT',
      'UID:s@court',
      'DTSTART;VALUE=DATE:20250512',
      'DTEND;VALUE=DATE:20250609',
      'SUMMARY:Summer vacation',
      'END:VEVENT',
      'END:VCALENDAR',
      '',
    ].join('\r\n');
    fireEvent.change(screen.getByLabelText('Court calendar file to import'), {
      target: { files: [new File([calendar], 'court.ics', { type: 'text/calendar' })] },
    });
    // The vacation is held already: only the holiday is added.
    await waitFor(() => expect(messages()).toContain('success: Added 1 closed period from court.ics.'));
    expect(JSON.parse(String(stored('courtClosedDays').at(-1))).periods).toEqual([
      ['2025-05-12', '2025-06-08', 'Summer vacation'],
      ['2026-01-26', '2026-01-26', 'Republic Day'],
    ]);

    fireEvent.click(await within(card()).findByRole('button', { name: 'Remove Summer vacation' }));
    await waitFor(() =>
      expect(stored('courtClosedDays').at(-1)).toBe(
        '{"sundays":false,"periods":[["2026-01-26","2026-01-26","Republic Day"]]}',
      ),
    );
  });
});
