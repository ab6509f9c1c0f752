// The shell's menus, shortcuts dialog and key bindings. Their order is fixed here, once for
// the whole product; an item either is one of the shell's own actions or names an entry of
// the view table (workstationViews.ts), and is shown only while that entry exists. The texts
// of an entry's items come from its table entry.
import type { EntryId, KeyChord, MenuText, ShortcutLine, WorkstationEntry, WorkstationTable } from './workstationViews';

export type ShellActionId =
  | 'new-matter'
  | 'open-folder'
  | 'close-folder'
  | 'import-documents'
  | 'settings'
  | 'sign-out'
  | 'exit'
  | 'undo'
  | 'redo'
  | 'cut'
  | 'copy'
  | 'paste'
  | 'select-all'
  | 'toggle-explorer'
  | 'shortcuts'
  | 'check-updates'
  | 'about';

interface ShellAction {
  menu: MenuText;
  shortcut?: ShortcutLine;
  keys?: readonly KeyChord[];
  /** Disabled while no workspace is open. */
  needsWorkspace?: boolean;
  /** Shown only while this entry of the table exists. */
  needsEntry?: EntryId;
}

export const SHELL_ACTIONS: Readonly<Record<ShellActionId, ShellAction>> = Object.freeze({
  'new-matter': {
    menu: { label: 'New Case Matter...', shortcut: 'Ctrl+N' },
    shortcut: { keys: 'Ctrl+N', label: 'New Case Matter' },
    keys: [{ key: 'n', ctrl: true }],
    needsWorkspace: true,
  },
  'open-folder': {
    menu: { label: 'Open Case Folder...', shortcut: 'Ctrl+O' },
    shortcut: { keys: 'Ctrl+O', label: 'Open Case Folder' },
    keys: [{ key: 'o', ctrl: true }],
  },
  'close-folder': {
    menu: { label: 'Close Case Folder', shortcut: 'Ctrl+Shift+W' },
    shortcut: { keys: 'Ctrl+Shift+W', label: 'Close Case Folder' },
    keys: [{ key: 'w', ctrl: true, shift: true }],
    needsWorkspace: true,
  },
  'import-documents': {
    menu: { label: 'Import Documents & Evidence...', shortcut: 'Ctrl+Shift+O' },
    shortcut: { keys: 'Ctrl+Shift+O', label: 'Import Documents' },
    keys: [{ key: 'o', ctrl: true, shift: true }],
  },
  settings: {
    menu: { label: 'Settings & Preferences...', shortcut: 'Ctrl+,' },
    shortcut: { keys: 'Ctrl+,', label: 'Preferences & Settings' },
    keys: [{ key: ',', ctrl: true }],
  },
  'sign-out': { menu: { label: 'Sign Out Profile' } },
  exit: { menu: { label: 'Exit App', shortcut: 'Alt+F4' } },
  undo: { menu: { label: 'Undo', shortcut: 'Ctrl+Z' } },
  redo: { menu: { label: 'Redo', shortcut: 'Ctrl+Y' } },
  cut: { menu: { label: 'Cut', shortcut: 'Ctrl+X' } },
  copy: { menu: { label: 'Copy', shortcut: 'Ctrl+C' } },
  paste: { menu: { label: 'Paste', shortcut: 'Ctrl+V' } },
  'select-all': { menu: { label: 'Select All', shortcut: 'Ctrl+A' } },
  'toggle-explorer': {
    menu: { label: 'Toggle Explorer Sidebar', shortcut: 'Ctrl+1' },
    shortcut: { keys: 'Ctrl+1 / Ctrl+B', label: 'Toggle Explorer' },
    keys: [
      { key: '1', ctrl: true },
      { key: 'b', ctrl: true },
    ],
    needsEntry: 'explorer',
  },
  shortcuts: {
    menu: { label: 'Keyboard Shortcuts Guide', shortcut: 'Ctrl+/' },
    shortcut: { keys: 'Ctrl+/', label: 'Shortcuts Guide' },
    keys: [
      { key: '/', ctrl: true },
      { key: '?', ctrl: false, shift: 'any' },
    ],
  },
  'check-updates': { menu: { label: 'Check for Updates...' } },
  about: { menu: { label: 'About Pelmiran Workstation' } },
});

export type Slot = { action: ShellActionId } | { entry: EntryId } | 'separator';

const A = (action: ShellActionId): Slot => ({ action });
const E = (entry: EntryId): Slot => ({ entry });
const SEP = 'separator' as const;

export type MenuId = 'file' | 'edit' | 'view' | 'help';

export const MENU_LAYOUT: readonly { id: MenuId; label: string; slots: readonly Slot[] }[] = [
  {
    id: 'file',
    label: 'File',
    slots: [
      A('new-matter'),
      A('open-folder'),
      A('close-folder'),
      SEP,
      A('import-documents'),
      E('save-draft'),
      E('export-draft'),
      SEP,
      A('settings'),
      A('sign-out'),
      A('exit'),
    ],
  },
  {
    id: 'edit',
    label: 'Edit',
    slots: [A('undo'), A('redo'), SEP, A('cut'), A('copy'), A('paste'), A('select-all'), SEP, E('search')],
  },
  {
    id: 'view',
    label: 'View',
    slots: [
      A('toggle-explorer'),
      E('copilot'),
      SEP,
      E('overview'),
      E('evidence'),
      E('drafting'),
      E('research'),
      E('intelligence'),
      E('graph'),
      E('calendar'),
      E('agenda'),
      E('clients'),
      E('billing'),
      E('recents'),
    ],
  },
  {
    id: 'help',
    label: 'Help',
    slots: [A('shortcuts'), SEP, A('check-updates'), A('about')],
  },
];

export const SHORTCUT_LAYOUT: readonly { title: string; slots: readonly Slot[] }[] = [
  {
    title: 'File & Workspace',
    slots: [
      A('new-matter'),
      A('open-folder'),
      A('close-folder'),
      A('import-documents'),
      E('save-draft'),
      E('export-draft'),
    ],
  },
  {
    title: 'Navigation & Tools',
    slots: [
      E('search'),
      A('toggle-explorer'),
      E('copilot'),
      E('drafting'),
      E('intelligence'),
      A('settings'),
      A('shortcuts'),
    ],
  },
];

/** What choosing an item or pressing a key does: a shell action, or an entry (item `index`). */
export type Target = { action: ShellActionId } | { entry: WorkstationEntry; index: number };

export interface MenuItem {
  key: string;
  label: string;
  shortcut?: string;
  disabled: boolean;
  target: Target;
}

export type MenuRow = MenuItem | 'separator';

function entryMenuTexts(entry: WorkstationEntry): readonly MenuText[] {
  if (!entry.menu) return [];
  return Array.isArray(entry.menu) ? (entry.menu as readonly MenuText[]) : [entry.menu as MenuText];
}

function actionShown(action: ShellAction, table: WorkstationTable): boolean {
  return !action.needsEntry || table.has(action.needsEntry);
}

/** Separators only between items: none first, last or twice in a row. */
function tidy(rows: MenuRow[]): MenuRow[] {
  const out: MenuRow[] = [];
  for (const row of rows) {
    if (row === 'separator' && (out.length === 0 || out[out.length - 1] === 'separator')) continue;
    out.push(row);
  }
  while (out[out.length - 1] === 'separator') out.pop();
  return out;
}

export function resolveMenu(slots: readonly Slot[], table: WorkstationTable, hasWorkspace: boolean): MenuRow[] {
  const rows: MenuRow[] = [];
  for (const slot of slots) {
    if (slot === 'separator') {
      rows.push(slot);
    } else if ('action' in slot) {
      const action = SHELL_ACTIONS[slot.action];
      if (!actionShown(action, table)) continue;
      rows.push({
        key: slot.action,
        label: action.menu.label,
        shortcut: action.menu.shortcut,
        disabled: !!action.needsWorkspace && !hasWorkspace,
        target: { action: slot.action },
      });
    } else {
      const entry = table.entries.find((candidate) => candidate.id === slot.entry);
      if (!entry) continue;
      entryMenuTexts(entry).forEach((text, index) =>
        rows.push({
          key: `${entry.id}:${index}`,
          label: text.label,
          shortcut: text.shortcut,
          disabled: false,
          target: { entry, index },
        }),
      );
    }
  }
  return tidy(rows);
}

export interface ShortcutColumn {
  title: string;
  lines: ShortcutLine[];
}

export function resolveShortcutLines(table: WorkstationTable): ShortcutColumn[] {
  return SHORTCUT_LAYOUT.map(({ title, slots }) => {
    const lines: ShortcutLine[] = [];
    for (const slot of slots) {
      if (slot === 'separator') continue;
      if ('action' in slot) {
        const action = SHELL_ACTIONS[slot.action];
        if (action.shortcut && actionShown(action, table)) lines.push(action.shortcut);
      } else {
        const entry = table.entries.find((candidate) => candidate.id === slot.entry);
        if (entry?.shortcut) lines.push(entry.shortcut);
      }
    }
    return { title, lines };
  });
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function chordMatches(chord: KeyChord, event: KeyLike): boolean {
  if (event.altKey) return false;
  if (chord.ctrl !== (event.ctrlKey || event.metaKey)) return false;
  if (chord.shift !== 'any' && (chord.shift ?? false) !== event.shiftKey) return false;
  return event.key.toLowerCase() === chord.key.toLowerCase();
}

/** The shell action or table entry bound to the key, if any. */
export function keyTarget(event: KeyLike, table: WorkstationTable): Target | null {
  for (const [id, action] of Object.entries(SHELL_ACTIONS) as [ShellActionId, ShellAction][]) {
    if (action.keys?.some((chord) => chordMatches(chord, event)) && actionShown(action, table)) return { action: id };
  }
  for (const entry of table.entries) {
    if (entry.keys?.some((chord) => chordMatches(chord, event))) return { entry, index: 0 };
  }
  return null;
}

function editable(element: EventTarget | Element | null): boolean {
  if (!(element instanceof Element)) return false;
  if (
    element instanceof HTMLInputElement ||
    element instanceof HTMLTextAreaElement ||
    element instanceof HTMLSelectElement
  )
    return true;
  if (element instanceof HTMLElement && element.isContentEditable) return true;
  return element.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/** The guard of the window's key listener: composition in progress, or typing in a field. */
export function keyIsForTheField(event: KeyboardEvent): boolean {
  if (event.isComposing || event.keyCode === 229) return true;
  if (event.key === 'Escape') return false;
  return editable(event.target) || editable(document.activeElement);
}
