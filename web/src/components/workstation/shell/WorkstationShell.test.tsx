import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';

import { AUDIT_EVENT } from '../../../lib/reporting';
import { installFakeRepository, type FakeRepository } from '../../../test/matterRepository';
import { authDouble, renderShell, resetDoubles, workspaceDouble } from '../../../test/shellDoubles';
import { LAYOUT_KEY_V2 } from './workstationLayout';
import { workstationScopeHash } from '../contracts/storageScope';
import { WORKSTATION_VIEWS, type CopilotPanelProps, type WorkstationEntry } from './workstationViews';
import { useDraftState } from '../views/drafting/draftState';
import { useMatterCommands } from '../matter/MatterProvider';

vi.mock('../../../lib/auth/AuthProvider', async () => (await import('../../../test/shellDoubles')).fakeAuthModule);
vi.mock('../matter/WorkspaceProvider', async () => (await import('../../../test/shellDoubles')).fakeWorkspaceModule);

// Each case mounts the whole store (and the shell's lazy modules); a loaded machine with the
// whole suite running beside it needs more than the default waits.
vi.setConfig({ testTimeout: 30_000 });

const PATH = '/home/asha/Cases/Rao';
let repo: FakeRepository;

function setWidth(width: number) {
  act(() => {
    window.innerWidth = width;
    window.dispatchEvent(new Event('resize'));
  });
}

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  resetDoubles();
  window.innerWidth = 1300;
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' });
  repo.addMatter({ id: 'matter-iyer', name: 'Iyer v. Union of India' });
});

afterEach(() => {
  vi.restoreAllMocks();
});

// A stand-in Copilot panel: it shows the request it was given and can close itself.
const copilotSeen: CopilotPanelProps[] = [];
function StandInCopilot(props: CopilotPanelProps) {
  copilotSeen.push(props);
  return (
    <div>
      <p>Copilot request {props.request.sequence}</p>
      <p>{props.sidebar ? 'Sidebar layout' : 'Full layout'}</p>
      {props.onExpand && (
        <button type="button" onClick={props.onExpand}>
          Expand stand-in
        </button>
      )}
      <button type="button" onClick={props.onClose}>
        Close stand-in
      </button>
      {['one', 'two'].map((name) => (
        <button
          key={name}
          type="button"
          onClick={() =>
            props.onOpenArtifact({
              id: `art-${name}`,
              type: 'draft',
              title: `Artifact ${name}`,
              conversationId: 'c',
              editable: false,
              content: { text: `Text ${name}` },
            })
          }
        >
          Open artifact {name}
        </button>
      ))}
    </div>
  );
}
function StandInDrafting() {
  const draft = useDraftState();
  return (
    <>
      <p>Drafting stand-in</p>
      <output aria-label="Draft state">
        {JSON.stringify({
          title: draft.title,
          content: draft.content,
          revision: draft.revision,
          metadata: draft.metadata,
        })}
      </output>
    </>
  );
}
// The table as it stood before the drafting pad, to show that an absent entry leaves no trace.
// The View menu's labels of views built by then, in their places.
const labelsOf = (ids: string[]) =>
  ids.flatMap((id) => {
    const entry = WORKSTATION_VIEWS.find((candidate) => candidate.id === id);
    return entry?.kind === 'view' ? [entry.menu.label] : [];
  });
const RESEARCH_LABELS = labelsOf(['research']);
const LATER_VIEW_LABELS = labelsOf(['graph', 'calendar', 'agenda', 'clients', 'billing', 'recents']);
const WITHOUT_DRAFTING = WORKSTATION_VIEWS.filter(
  (entry) => !['drafting', 'save-draft', 'export-draft', 'search', 'copilot'].includes(entry.id),
);
const WITH_COPILOT: readonly WorkstationEntry[] = [
  ...WORKSTATION_VIEWS.filter((entry) => entry.id !== 'drafting' && entry.id !== 'copilot'),
  {
    kind: 'panel',
    id: 'copilot',
    loadingLabel: 'Copilot',
    load: async () => ({ default: StandInCopilot }),
    menu: [{ label: 'Toggle Copilot Assistant', shortcut: 'Ctrl+Shift+C' }],
    keys: [{ key: 'c', ctrl: true, shift: true }],
    shortcut: { keys: 'Ctrl+Shift+C', label: 'Toggle Copilot' },
  },
  {
    kind: 'view',
    id: 'drafting',
    menu: { label: 'Drafting Canvas', shortcut: 'Ctrl+E' },
    boundaryTitle: 'Drafting Canvas Error',
    panes: [{ loadingLabel: 'drafting workspace', load: async () => ({ default: StandInDrafting }) }],
    keys: [{ key: 'e', ctrl: true }],
    keyEvent: 'veyrun-focus-draft-editor',
    shortcut: { keys: 'Ctrl+E', label: 'Drafting Canvas' },
  },
];

async function openMenu(label: string) {
  const trigger = screen.getByRole('button', { name: label });
  trigger.focus();
  fireEvent.keyDown(trigger, { key: 'ArrowDown' });
  return screen.findByRole('menu', { name: label });
}

function menuLabels(menu: HTMLElement) {
  return within(menu)
    .getAllByRole('menuitem')
    .map((item) => item.querySelector('.qx-menu__label')?.textContent);
}

describe('the shell frame', () => {
  it('shows the top bar, the matters, the status bar and the overview of the active matter', async () => {
    repo.list('matter-rao', 'documents').push({ id: 'doc-1', name: 'FIR.pdf' }, { id: 'doc-2', name: 'Bail.pdf' });
    await renderShell();
    expect(screen.getByRole('img', { name: 'Pelmiran Legal' })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Application menu' })).toBeTruthy();
    expect(await screen.findByRole('heading', { name: 'State v. Rao', level: 1 }, { timeout: 10_000 })).toBeTruthy();
    expect(screen.getByText('2 documents')).toBeTruthy();
    const status = document.querySelector('.ws-statusbar')!;
    expect(status.textContent).toBe('State v. Rao2 files0 dates0 citations0 deadlines');
    expect(status.getAttribute('role')).toBe('status');
    // The centre is reachable by script only.
    expect(document.getElementById('workstation-main')!.getAttribute('tabindex')).toBe('-1');
    // The Copilot toggle came with its panel, Sync with the clustering, the search trigger with
    // the palette, in place of the matter's name.
    expect(screen.getByRole('button', { name: 'Toggle Copilot' }).getAttribute('aria-controls')).toBe(
      'veyrun-copilot-sidebar',
    );
    expect(screen.getByRole('button', { name: 'Sync workspace files' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Search files, matters, or commands' }).textContent).toBe(
      'State v. Rao - Search or type commands...CtrlK',
    );
    expect(document.querySelector('.ws-topbar__matter')).toBeNull();

    // The explorer's recent matters: the active matter marked, another one chosen.
    const list = await screen.findByRole('region', { name: 'Recent matters' });
    const active = within(list).getByRole('button', { name: 'State v. Rao' });
    expect(active.getAttribute('aria-current')).toBe('true');
    fireEvent.click(within(list).getByRole('button', { name: 'Iyer v. Union of India' }));
    await waitFor(() =>
      expect(within(list).getByRole('button', { name: 'Iyer v. Union of India' }).getAttribute('aria-current')).toBe(
        'true',
      ),
    );
    // Iyer has no files: the overview's empty state.
    expect(await screen.findByRole('heading', { name: 'No Case Files Loaded' })).toBeTruthy();
    expect(screen.getByText('Open a local case folder or import documents to begin.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open Case Folder' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Import Documents' })).toBeTruthy();
    // An empty matter is described before its first document: the same details as the overview's.
    fireEvent.click(screen.getByRole('button', { name: 'Matter details' }));
    const details = await screen.findByRole('dialog', { name: 'Matter details' });
    expect((within(details).getByLabelText('Name') as HTMLInputElement).value).toBe('Iyer v. Union of India');
    fireEvent.change(within(details).getByLabelText('Court'), { target: { value: 'Supreme Court of India' } });
    fireEvent.click(within(details).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Matter details' })).toBeNull());
    expect(repo.matters.find((matter) => matter.id === 'matter-iyer')).toMatchObject({
      court: 'Supreme Court of India',
    });

    // The trigger opens the palette, mounted for the shell's life.
    fireEvent.click(screen.getByRole('button', { name: 'Search files, matters, or commands' }));
    expect(await screen.findByRole('dialog', { name: 'Search and commands' })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Search and commands' })).toBeNull();
  });

  it('without a folder the store is closed: the empty state, the "Saved" marker, folder actions disabled', async () => {
    workspaceDouble.set({ workspacePath: null });
    await renderShell();
    expect(await screen.findByRole('heading', { name: 'No Case Files Loaded' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Matter details' })).toBeNull();
    expect(screen.queryByText('WORKSPACE LOCKED')).toBeNull();
    expect(document.querySelector('.ws-saved')!.textContent).toBe('Saved');
    expect(repo.calls.filter((call) => call.command === 'execute_repository_query')).toEqual([]);
    const file = await openMenu('File');
    const item = (name: string) =>
      within(file).getByRole('menuitem', { name: new RegExp(`^${name}`) }) as HTMLButtonElement;
    expect(item('New Case Matter...').disabled).toBe(true);
    expect(item('Close Case Folder').disabled).toBe(true);
    expect(item('Open Case Folder...').disabled).toBe(false);
    // The keyboard skips what is disabled.
    expect(document.activeElement).toBe(item('Open Case Folder...'));
  });

  it('draws the store toast with the role of its type, outside what a dialog hides', async () => {
    workspaceDouble.set({
      workspacePath: null,
      openFileDialog: vi.fn(async () => ({ ok: true, data: '/home/asha/Cases/Sen' })),
    });
    await renderShell();
    await screen.findByRole('heading', { name: 'No Case Files Loaded' });
    fireEvent.keyDown(window, { key: 'o', ctrlKey: true });
    const toast = await screen.findByText('Workspace folder set to: Sen');
    expect(toast.getAttribute('role')).toBe('status');
    expect(toast.className).toContain('ws-toast--success');
    expect(toast.closest('[data-live-announcer]')).toBeTruthy();
    expect(workspaceDouble.get().setWorkspace).toHaveBeenCalledWith('/home/asha/Cases/Sen', { name: 'Sen' });
  });
});

describe('the view table', () => {
  it('lists only what is built; a request for anything else is ignored with a warning', async () => {
    await renderShell(WITHOUT_DRAFTING);
    const view = await openMenu('View');
    expect(menuLabels(view)).toEqual([
      'Toggle Explorer Sidebar',
      'Workspace Overview',
      'Documents & Evidence',
      ...RESEARCH_LABELS,
      'Matter Intelligence',
      ...LATER_VIEW_LABELS,
    ]);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    const file = await openMenu('File');
    expect(menuLabels(file)).not.toContain('Save Draft Pad');
    expect(menuLabels(file)).not.toContain('Export / Print Draft...');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    const edit = await screen.findByRole('menu', { name: 'Edit' });
    // The search items and their separator are absent.
    expect(menuLabels(edit)).toEqual(['Undo', 'Redo', 'Cut', 'Copy', 'Paste', 'Select All']);
    expect(edit.lastElementChild!.getAttribute('role')).toBe('menuitem');

    const warn = vi.mocked(console.warn);
    warn.mockClear();
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'drafting' })));
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'copilot' })));
    expect(warn).toHaveBeenCalledTimes(2);
    expect(warn.mock.calls[0][0]).toContain('"drafting" is not available');
    expect(screen.getByRole('heading', { name: 'No Case Files Loaded' })).toBeTruthy();
    // No binding either.
    expect(fireEvent.keyDown(window, { key: 'e', ctrlKey: true })).toBe(true);
  });

  it('adds the menu item, binding, shortcut line and button of a registered entry', async () => {
    await renderShell(WITH_COPILOT);
    const view = await openMenu('View');
    expect(menuLabels(view)).toEqual([
      'Toggle Explorer Sidebar',
      'Toggle Copilot Assistant',
      'Workspace Overview',
      'Documents & Evidence',
      'Drafting Canvas',
      ...RESEARCH_LABELS,
      'Matter Intelligence',
      ...LATER_VIEW_LABELS,
    ]);
    fireEvent.click(within(view).getByRole('menuitem', { name: /^Drafting Canvas/ }));
    expect(await screen.findByText('Drafting stand-in')).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(document.getElementById('workstation-main')));

    act(() => void window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'overview' })));
    expect(await screen.findByRole('heading', { name: 'No Case Files Loaded' })).toBeTruthy();
    const focused = vi.fn();
    window.addEventListener('veyrun-focus-draft-editor', focused);
    fireEvent.keyDown(window, { key: 'e', ctrlKey: true });
    expect(await screen.findByText('Drafting stand-in')).toBeTruthy();
    expect(focused).toHaveBeenCalledTimes(1);
    window.removeEventListener('veyrun-focus-draft-editor', focused);

    fireEvent.keyDown(window, { key: '/', ctrlKey: true });
    const dialog = await screen.findByRole('dialog', { name: 'Keyboard Shortcuts' });
    const lines = (column: string) =>
      within(within(dialog).getByRole('region', { name: column }))
        .getAllByRole('term')
        .map((term) => `${term.textContent}: ${term.nextElementSibling?.textContent}`);
    expect(lines('File & Workspace')).toEqual([
      'Ctrl+N: New Case Matter',
      'Ctrl+O: Open Case Folder',
      'Ctrl+Shift+W: Close Case Folder',
      'Ctrl+Shift+O: Import Documents',
      'Ctrl+S: Save Draft Pad',
      'Ctrl+P: Export / Print Draft',
    ]);
    expect(lines('Navigation & Tools')).toEqual([
      'Ctrl+K: Command Palette',
      'Ctrl+1 / Ctrl+B: Toggle Explorer',
      'Ctrl+Shift+C: Toggle Copilot',
      'Ctrl+E: Drafting Canvas',
      'Ctrl+Shift+I: Matter Intelligence',
      'Ctrl+,: Preferences & Settings',
      'Ctrl+/: Shortcuts Guide',
    ]);
  });
});

describe('the AI features setting', () => {
  it('off hides the Copilot and Matter Intelligence everywhere; local only brings back the Copilot alone', async () => {
    repo.settings.push({ key: 'aiFeatures', value: 'off' });
    await renderShell(WITH_COPILOT);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Toggle Copilot' })).toBeNull());
    expect(document.getElementById('veyrun-copilot-sidebar')).toBeNull();
    const view = await openMenu('View');
    expect(menuLabels(view)).not.toContain('Toggle Copilot Assistant');
    expect(menuLabels(view)).not.toContain('Matter Intelligence');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    // Neither key binding is taken, and a request for the view is ignored.
    expect(fireEvent.keyDown(window, { key: 'I', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(fireEvent.keyDown(window, { key: 'C', ctrlKey: true, shiftKey: true })).toBe(true);
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'intelligence' })));
    expect(screen.getByRole('heading', { name: 'No Case Files Loaded' })).toBeTruthy();

    // The choice is made in the settings drawer and stored in the workspace.
    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    const settings = await screen.findByRole('dialog', { name: 'Workstation Settings' });
    fireEvent.change(within(settings).getByLabelText('AI features'), { target: { value: 'local_only' } });
    await waitFor(() => expect(repo.settings).toContainEqual({ key: 'aiFeatures', value: 'local_only' }));
    fireEvent.click(within(settings).getByRole('button', { name: 'Close workstation settings' }));
    expect(await screen.findByRole('button', { name: 'Toggle Copilot' })).toBeTruthy();
    const after = await openMenu('View');
    expect(menuLabels(after)).toContain('Toggle Copilot Assistant');
    expect(menuLabels(after)).not.toContain('Matter Intelligence');
  });
});

describe('menus and keys', () => {
  it('moves through the menu bar and its items by keyboard', async () => {
    await renderShell();
    const file = screen.getByRole('button', { name: 'File' });
    file.focus();
    // Between triggers without opening, wrapping round.
    fireEvent.keyDown(file, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Help' }));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(file);

    fireEvent.keyDown(file, { key: 'Enter' });
    const menu = await screen.findByRole('menu', { name: 'File' });
    expect(file.getAttribute('aria-expanded')).toBe('true');
    const items = within(menu).getAllByRole('menuitem') as HTMLButtonElement[];
    expect(items.every((item) => item.tabIndex === -1)).toBe(true);
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(items[0], { key: 'ArrowUp' });
    expect(document.activeElement!.textContent).toBe('Exit AppAlt+F4');
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(items[0], { key: 'End' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items[0]);
    // Across to the next menu, its first item focused.
    fireEvent.keyDown(items[0], { key: 'ArrowRight' });
    const edit = await screen.findByRole('menu', { name: 'Edit' });
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(document.activeElement!.textContent).toBe('UndoCtrl+Z');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Edit' }));
    expect(edit.isConnected).toBe(false);

    // A press outside the bar closes an open menu; choosing an item closes it before its action.
    await openMenu('Help');
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    const help = await openMenu('Help');
    fireEvent.click(within(help).getByRole('menuitem', { name: /^Keyboard Shortcuts Guide/ }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(await screen.findByRole('dialog', { name: 'Keyboard Shortcuts' })).toBeTruthy();
  });

  it('guards the shortcuts: nothing while typing or composing; "?" and Ctrl+/ toggle the guide', async () => {
    await renderShell();
    await screen.findByRole('region', { name: 'Recent matters' });
    const field = document.createElement('input');
    document.body.append(field);
    field.focus();
    fireEvent.keyDown(field, { key: '?', shiftKey: true });
    fireEvent.keyDown(field, { key: '/', ctrlKey: true });
    field.remove();
    fireEvent.keyDown(window, { key: '?', shiftKey: true, isComposing: true });
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.keyDown(window, { key: '?', shiftKey: true });
    const dialog = await screen.findByRole('dialog', { name: 'Keyboard Shortcuts' });
    // Behind the dialog the other shortcuts rest; its own key closes it.
    expect(fireEvent.keyDown(window, { key: '1', ctrlKey: true })).toBe(true);
    fireEvent.keyDown(window, { key: '/', ctrlKey: true });
    await waitFor(() => expect(dialog.isConnected).toBe(false));

    // Ctrl+1 and Ctrl+B toggle the explorer; each handled key suppresses the default.
    expect(fireEvent.keyDown(window, { key: '1', ctrlKey: true })).toBe(false);
    expect(screen.getByRole('button', { name: 'Toggle explorer sidebar' }).getAttribute('aria-pressed')).toBe('false');
    expect(screen.queryByRole('region', { name: 'Recent matters' })).toBeNull();
    fireEvent.keyDown(window, { key: 'B', ctrlKey: true });
    expect(await screen.findByRole('region', { name: 'Recent matters' })).toBeTruthy();
    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    expect(await screen.findByRole('dialog', { name: 'Workstation Settings' })).toBeTruthy();
  });

  it('runs the File, Edit and window actions through the host', async () => {
    const calls: string[] = [];
    for (const command of [
      'plugin:window|minimize',
      'plugin:window|maximize',
      'plugin:window|close',
      'plugin:process|exit',
    ]) {
      repo.on(command, () => {
        calls.push(command);
        return null;
      });
    }
    repo.on('plugin:window|is_maximized', () => false);
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    await renderShell();
    await screen.findByRole('region', { name: 'Recent matters' });
    fireEvent.click(screen.getByRole('button', { name: 'Minimize application window' }));
    fireEvent.click(screen.getByRole('button', { name: 'Toggle maximize application window' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close application window' }));
    fireEvent.click(within(await openMenu('File')).getByRole('menuitem', { name: /^Exit App/ }));
    // The maximise button asks first whether the window is maximised.
    await waitFor(() =>
      expect([...calls].sort()).toEqual([
        'plugin:process|exit',
        'plugin:window|close',
        'plugin:window|maximize',
        'plugin:window|minimize',
      ]),
    );
    expect(repo.calls.find((call) => call.command === 'plugin:process|exit')!.args).toEqual({ code: 0 });

    // The editing commands act on the field that had focus before the menu.
    const field = document.createElement('textarea');
    document.body.append(field);
    field.focus();
    fireEvent.click(within(await openMenu('Edit')).getByRole('menuitem', { name: /^Select All/ }));
    expect(exec).toHaveBeenCalledWith('selectAll');
    expect(document.activeElement).toBe(field);
    field.remove();
  });

  it('creates "New Case Matter", switches the theme and signs out with its failure said', async () => {
    repo.settings.push({ key: 'theme', value: 'light' });
    await renderShell();
    await screen.findByRole('region', { name: 'Recent matters' });
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    // The new-matter dialog opens with the name; the folder holds no supported files.
    const dialog = await screen.findByRole('dialog', { name: 'Create New Case Matter' });
    expect((within(dialog).getByLabelText('Matter title / name') as HTMLInputElement).value).toBe('New Case Matter');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create Matter' }));
    await waitFor(() => expect(repo.matters.map((matter) => matter.name)).toContain('New Case Matter'));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Create New Case Matter' })).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Switch to dark theme' }));
    await waitFor(() => expect(document.documentElement.dataset.theme).toBe('dark'));
    expect(repo.settings).toContainEqual({ key: 'theme', value: 'dark' });
    expect(screen.getByRole('button', { name: 'Switch to light theme' })).toBeTruthy();

    authDouble.set({ signOut: vi.fn(async () => Promise.reject(new Error(''))) });
    const trigger = screen.getByRole('button', { name: 'Offline Workspace (Guest)' });
    trigger.focus();
    fireEvent.keyDown(trigger, { key: 'ArrowDown' });
    const menu = await screen.findByRole('menu', { name: 'User profile' });
    expect(menu.textContent).toContain('Offline WorkspaceLocal Guest ModeCloud sync disconnected');
    await waitFor(() => expect(document.activeElement!.textContent).toBe('Settings Control Center'));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement!.textContent).toBe('Exit to Sign In Screen');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(document.activeElement).toBe(trigger);
    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Exit to Sign In Screen' }));
    const toast = await screen.findByText('Unable to sign out. Please try again.');
    expect(toast.getAttribute('role')).toBe('alert');
    expect(toast.getAttribute('aria-live')).toBe('assertive');
  });
});

describe('the side columns', () => {
  it('resizes the explorer by pointer and keys within its bounds and stores the layout once', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await renderShell();
      const resizer = await screen.findByRole('separator', { name: 'Resize explorer sidebar' });
      expect([
        resizer.getAttribute('aria-valuemin'),
        resizer.getAttribute('aria-valuemax'),
        resizer.getAttribute('aria-valuenow'),
      ]).toEqual(['220', '360', '260']);
      fireEvent.keyDown(resizer, { key: 'ArrowRight' });
      fireEvent.keyDown(resizer, { key: 'ArrowRight' });
      expect(resizer.getAttribute('aria-valuenow')).toBe('280');
      fireEvent.keyDown(resizer, { key: 'End' });
      expect(resizer.getAttribute('aria-valuenow')).toBe('360');
      fireEvent.keyDown(resizer, { key: 'Home' });
      fireEvent.keyDown(resizer, { key: 'ArrowLeft' });
      expect(resizer.getAttribute('aria-valuenow')).toBe('220');
      fireEvent.pointerDown(resizer, { button: 0, pointerId: 1, clientX: 300 });
      fireEvent.pointerMove(resizer, { pointerId: 1, clientX: 345 });
      fireEvent.pointerUp(resizer, { pointerId: 1, clientX: 345 });
      fireEvent.pointerMove(resizer, { pointerId: 1, clientX: 400 });
      expect(resizer.getAttribute('aria-valuenow')).toBe('265');
      const aside = document.querySelector<HTMLElement>('.ws-shell__explorer')!;
      expect(aside.style.getPropertyValue('--ws-sidebar-width')).toBe('313px');
      const key = `${LAYOUT_KEY_V2}.${workstationScopeHash(PATH, null)}`;
      expect(window.localStorage.getItem(key)).toBeNull();
      const setItem = vi.spyOn(Storage.prototype, 'setItem');
      await act(async () => void vi.advanceTimersByTime(150));
      expect(setItem).toHaveBeenCalledTimes(1);
      expect(JSON.parse(window.localStorage.getItem(key)!)).toEqual({
        version: 2,
        layout: { leftWidth: 265, rightWidth: 340, leftCollapsed: false, rightCollapsed: false },
      });
    } finally {
      vi.useRealTimers();
    }
  });

  it('hosts the Copilot docked with its resizer, and as a drawer without one', async () => {
    copilotSeen.length = 0;
    await renderShell(WITH_COPILOT);
    const toggle = screen.getByRole('button', { name: 'Toggle Copilot' });
    expect(toggle.getAttribute('aria-controls')).toBe('veyrun-copilot-sidebar');
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(await screen.findByText('Copilot request 0')).toBeTruthy();
    const shell = document.querySelector<HTMLElement>('.ws-shell')!;
    expect([shell.dataset.copilotMode, shell.dataset.copilotOpen]).toEqual(['docked', 'true']);
    expect(shell.style.getPropertyValue('--ws-copilot-width')).toBe('340px');
    const resizer = screen.getByRole('separator', { name: 'Resize Copilot sidebar' });
    // 1,300 px leaves room for 380 px; the right resizer grows as the pointer moves left.
    expect(resizer.getAttribute('aria-valuemax')).toBe('380');
    fireEvent.keyDown(resizer, { key: 'ArrowLeft' });
    expect(resizer.getAttribute('aria-valuenow')).toBe('350');
    fireEvent.keyDown(resizer, { key: 'Home' });
    expect(resizer.getAttribute('aria-valuenow')).toBe('380');

    // Ctrl+Shift+C opens it again with a new request even when open; the menu toggles it shut.
    fireEvent.keyDown(window, { key: 'C', ctrlKey: true, shiftKey: true });
    expect(await screen.findByText('Copilot request 1')).toBeTruthy();
    fireEvent.click(within(await openMenu('View')).getByRole('menuitem', { name: /^Toggle Copilot Assistant/ }));
    expect(shell.dataset.copilotOpen).toBe('false');
    expect(document.getElementById('veyrun-copilot-sidebar')!.getAttribute('aria-hidden')).toBe('true');
    act(
      () => void window.dispatchEvent(new CustomEvent('veyrun-open-copilot', { detail: { conversationId: 'conv-7' } })),
    );
    expect(await screen.findByText('Copilot request 2')).toBeTruthy();
    expect(copilotSeen.at(-1)!.request).toEqual({ conversationId: 'conv-7', sequence: 2 });

    // Closing from the panel hands focus back to the toggle.
    fireEvent.click(screen.getByRole('button', { name: 'Close stand-in' }));
    await waitFor(() => expect(document.activeElement).toBe(toggle));

    setWidth(820);
    await waitFor(() => expect(shell.dataset.copilotMode).toBe('drawer'));
    expect(shell.dataset.copilotOpen).toBe('false');
    fireEvent.click(toggle);
    expect(shell.dataset.copilotOpen).toBe('true');
    expect(screen.queryByRole('separator', { name: 'Resize Copilot sidebar' })).toBeNull();
  });

  it('shows the full Copilot in the centre in place of the view, until closed or another view is chosen', async () => {
    await renderShell(WITH_COPILOT);
    fireEvent.click(await screen.findByRole('button', { name: 'Expand stand-in' }));
    const main = document.getElementById('workstation-main')!;
    expect(await within(main).findByText('Full layout')).toBeTruthy();
    // One Copilot at a time: the sidebar gives way, and the full one cannot expand again.
    expect(document.getElementById('veyrun-copilot-sidebar')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Expand stand-in' })).toBeNull();
    expect(screen.queryByRole('heading', { name: 'No Case Files Loaded' })).toBeNull();
    // Artifacts opened from it take the centre; closing the last brings it back.
    fireEvent.click(within(main).getByRole('button', { name: 'Open artifact one' }));
    expect(await screen.findByRole('tablist', { name: 'Open Copilot artifacts' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close Artifact one' }));
    expect(await within(main).findByText('Full layout')).toBeTruthy();
    // The toggle leads back to the view and the sidebar.
    fireEvent.click(screen.getByRole('button', { name: 'Toggle Copilot' }));
    expect(await screen.findByRole('heading', { name: 'No Case Files Loaded' })).toBeTruthy();
    expect(await screen.findByText('Sidebar layout')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Expand stand-in' }));
    expect(await within(main).findByText('Full layout')).toBeTruthy();
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'overview' })));
    expect(await screen.findByRole('heading', { name: 'No Case Files Loaded' })).toBeTruthy();
  });

  it('overlays the explorer in narrow mode: menus collapse it, the view keys do not', async () => {
    await renderShell(WITH_COPILOT);
    setWidth(700);
    const main = document.getElementById('workstation-main')!;
    await waitFor(() => expect(document.querySelector('.ws-shell--narrow')).toBeTruthy());
    expect(screen.getByRole('button', { name: 'Close explorer sidebar' })).toBeTruthy();
    expect(main.hasAttribute('tabindex')).toBe(false);
    expect(screen.queryByRole('separator', { name: 'Resize explorer sidebar' })).toBeNull();
    fireEvent.keyDown(window, { key: 'e', ctrlKey: true });
    expect(await screen.findByText('Drafting stand-in')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Close explorer sidebar' })).toBeTruthy();
    fireEvent.click(within(await openMenu('View')).getByRole('menuitem', { name: /^Workspace Overview/ }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Close explorer sidebar' })).toBeNull());
    expect(main.getAttribute('tabindex')).toBe('-1');
    fireEvent.keyDown(window, { key: '1', ctrlKey: true });
    fireEvent.click(await screen.findByRole('button', { name: 'Close explorer sidebar' }));
    expect(screen.queryByRole('region', { name: 'Recent matters' })).toBeNull();
  });
});

describe('what the Copilot hands over', () => {
  it('takes a generated draft into the drafting view and saves it as a version; none without content', async () => {
    await renderShell(WITH_COPILOT);
    const send = (detail: unknown) =>
      act(() => void window.dispatchEvent(new CustomEvent('veyrun-open-generated-draft', { detail })));
    send({ content: '   ', title: 'Empty' });
    send({ title: 'No content' });
    expect(screen.queryByText('Drafting stand-in')).toBeNull();
    send({
      artifactId: 'draft-9',
      title: '',
      documentType: 'bail_application',
      content:
        '<DOCUMENT_START>\r\n# IN THE COURT OF SESSIONS\r\nPRAYER:\r\n1. That bail be granted.\r\n\r\n<script>x</script>\r\n<DOCUMENT_END>',
      qualityStatus: 'NOT_ASSESSED',
    });
    const state = () => JSON.parse(screen.getByRole('status', { name: 'Draft state' }).textContent!);
    expect(await screen.findByText('Drafting stand-in')).toBeTruthy();
    await waitFor(() => expect(state().revision).toBe('version-1'));
    expect(state()).toMatchObject({
      title: 'Generated draft',
      content:
        '<h1>IN THE COURT OF SESSIONS</h1>\n<h3>PRAYER:</h3>\n<p>1. That bail be granted.</p>\n<p>&lt;script&gt;x&lt;/script&gt;</p>',
      metadata: {
        legalDocumentType: 'bail_application',
        generatedBy: 'veyrun-agent',
        reviewStatus: 'pending',
        sourceArtifactId: 'draft-9',
        qualityStatus: 'NOT_ASSESSED',
        qualityFindings: [],
      },
    });
    const [saved] = [...repo.versions.values()].flat();
    expect(saved).toMatchObject({ title: 'Generated draft', metadata: { generatedBy: 'veyrun-agent' } });
    expect(String(saved.content)).toContain('<h1>IN THE COURT OF SESSIONS</h1>');
  });

  it('opens artifacts as tabs of the active matter in place of the view, and closes them', async () => {
    let switchMatter: (id: string) => void = () => undefined;
    function Commands() {
      switchMatter = useMatterCommands().switchMatter;
      return null;
    }
    const entries = WITH_COPILOT.map((entry) =>
      entry.id === 'overview'
        ? {
            ...entry,
            panes: [
              {
                loadingLabel: 'overview',
                load: async () => ({
                  default: () => (
                    <>
                      <p>Overview stand-in</p>
                      <Commands />
                    </>
                  ),
                }),
              },
            ],
          }
        : entry,
    );
    repo.list('matter-rao', 'documents').push({ id: 'doc-1', name: 'FIR.pdf' });
    repo.list('matter-iyer', 'documents').push({ id: 'doc-2', name: 'Writ.pdf' });
    await renderShell(entries as WorkstationEntry[]);
    expect(await screen.findByText('Overview stand-in')).toBeTruthy();
    fireEvent.click(await screen.findByRole('button', { name: 'Open artifact one' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open artifact two' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open artifact one' }));
    const tabs = () => within(screen.getByRole('tablist', { name: 'Open Copilot artifacts' })).getAllByRole('tab');
    await waitFor(() =>
      expect(tabs().map((tab) => [tab.textContent, tab.getAttribute('aria-selected')])).toEqual([
        ['Artifact one', 'true'],
        ['Artifact two', 'false'],
      ]),
    );
    expect(screen.queryByText('Overview stand-in')).toBeNull();
    // Closing the active tab makes the last remaining one active; the last close shows the view.
    fireEvent.click(screen.getByRole('button', { name: 'Close Artifact one' }));
    expect(tabs().map((tab) => [tab.textContent, tab.getAttribute('aria-selected')])).toEqual([
      ['Artifact two', 'true'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Close Artifact two' }));
    expect(await screen.findByText('Overview stand-in')).toBeTruthy();

    // Tabs belong to their matter: another matter starts without them.
    fireEvent.click(screen.getByRole('button', { name: 'Open artifact one' }));
    await waitFor(() => expect(tabs()).toHaveLength(1));
    act(() => switchMatter('matter-iyer'));
    await waitFor(() => expect(screen.queryByRole('tablist', { name: 'Open Copilot artifacts' })).toBeNull());
    act(() => switchMatter('matter-rao'));
    expect(screen.queryByRole('tablist', { name: 'Open Copilot artifacts' })).toBeNull();
  });
});

describe('the boundaries', () => {
  it('contains a crashing view in its own panel inside the shell', async () => {
    function Crash(): never {
      throw new Error('chronology exploded');
    }
    const entries: WorkstationEntry[] = WORKSTATION_VIEWS.map((entry) =>
      entry.id === 'overview'
        ? { ...entry, panes: [{ loadingLabel: 'overview', load: async () => ({ default: Crash }) }] }
        : entry,
    );
    repo.list('matter-rao', 'documents').push({ id: 'doc-1', name: 'FIR.pdf' });
    const audit: unknown[] = [];
    const record = (event: Event) => audit.push((event as CustomEvent).detail);
    window.addEventListener(AUDIT_EVENT, record);
    await renderShell(entries);
    expect(await screen.findByRole('heading', { name: 'Overview Dashboard Error' })).toBeTruthy();
    window.removeEventListener(AUDIT_EVENT, record);
    expect(document.querySelector('.ws-panel-error__detail')!.textContent).toContain('chronology exploded');
    expect(screen.getByRole('navigation', { name: 'Application menu' })).toBeTruthy();
    // Audited, and nothing of it in the page's storage.
    expect(window.localStorage.getItem('pelmiran_application_audit')).toBeNull();
    expect(audit.at(-1)).toMatchObject({ code: 'REACT_RENDER_CRASH', context: { title: 'Overview Dashboard Error' } });
  });
});
