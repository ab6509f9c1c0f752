// The shell's own title bar (the window has no system decorations): the mark and the menu bar,
// the search trigger (or the active matter's name), the action buttons, the profile menu and
// the window buttons. Presses on the bar's empty parts move the window (the host's document
// script acts on the data-pelmiran-drag-region mark; controls inside the bar never do).
import type { RefObject } from 'react';
import { Keyboard, Minus, Moon, PanelLeft, RefreshCw, Search, Settings, Sparkles, Square, Sun, X } from 'lucide-react';

import { BrandMark } from '../../BrandMark';
import type { UserProfile } from '../matter/matterStore';
import { IconButton } from '../ui/Button';
import { MenuBar, type ResolvedMenu } from './MenuBar';
import { ProfileMenu } from './ProfileMenu';
import type { MenuItem } from './shellMenus';
import { closeWindow, minimizeWindow, toggleMaximizeWindow } from './windowControls';

export interface TopBarProps {
  menus: ResolvedMenu[];
  onChooseMenu: (item: MenuItem) => void;
  /** Null while the global search is not built: the centre shows the matter's name instead. */
  onOpenSearch: (() => void) | null;
  activeMatterName: string | null;
  workspaceOpen: boolean;
  /** Null while the case clustering is not built. */
  onSync: (() => void) | null;
  syncing: boolean;
  explorer: { open: boolean; onToggle: () => void } | null;
  copilot: { open: boolean; onToggle: () => void; toggleRef: RefObject<HTMLButtonElement | null> } | null;
  onShortcuts: () => void;
  theme: string;
  onToggleTheme: () => void;
  onSettings: () => void;
  profile: UserProfile | null;
  onSignOut: () => void;
}

export function TopBar(props: TopBarProps) {
  const { menus, onChooseMenu, onOpenSearch, activeMatterName, workspaceOpen, onSync, syncing, explorer, copilot } =
    props;
  const dark = props.theme === 'dark';
  return (
    <header className="ws-topbar" data-pelmiran-drag-region="">
      <div className="ws-topbar__start">
        <div className="ws-brand" role="img" aria-label="Pelmiran Legal">
          <BrandMark size="sm" />
          <span className="ws-brand__name" aria-hidden="true">
            Pelmiran
          </span>
          <span className="ws-brand__badge qx-badge" aria-hidden="true">
            LEGAL
          </span>
        </div>
        <MenuBar menus={menus} onChoose={onChooseMenu} />
      </div>

      <div className="ws-topbar__centre">
        {onOpenSearch ? (
          <button
            type="button"
            className="ws-search-trigger"
            aria-label="Search files, matters, or commands"
            onClick={onOpenSearch}
          >
            <Search size={15} aria-hidden="true" />
            <span className="ws-search-trigger__text">
              {activeMatterName ? `${activeMatterName} - Search or type commands...` : 'Search or type commands...'}
            </span>
            <kbd className="ws-kbd">Ctrl</kbd>
            <kbd className="ws-kbd">K</kbd>
          </button>
        ) : (
          activeMatterName && <span className="ws-topbar__matter">{activeMatterName}</span>
        )}
      </div>

      <div className="ws-topbar__actions">
        {workspaceOpen && onSync && (
          <button
            type="button"
            className="qx-button qx-button--ghost qx-button--sm ws-sync"
            disabled={syncing}
            title={syncing ? 'Syncing workspace data in the background...' : 'Re-scan & sync case files from disk'}
            aria-label={syncing ? 'Syncing workspace data' : 'Sync workspace files'}
            onClick={onSync}
          >
            <RefreshCw size={14} aria-hidden="true" className={syncing ? 'ws-spin' : undefined} />
            {syncing ? 'Syncing...' : 'Sync'}
            <span className={`ws-dot${syncing ? ' ws-dot--busy' : ''}`} aria-hidden="true" />
          </button>
        )}
        {explorer && (
          <IconButton
            label="Toggle explorer sidebar"
            title="Toggle Assets (Ctrl+1)"
            aria-pressed={explorer.open}
            size="sm"
            onClick={explorer.onToggle}
          >
            <PanelLeft size={16} aria-hidden="true" className={explorer.open ? undefined : 'ws-dim'} />
          </IconButton>
        )}
        {copilot && (
          <IconButton
            ref={copilot.toggleRef}
            label="Toggle Copilot"
            title="Toggle Copilot (Ctrl+Shift+C)"
            aria-expanded={copilot.open}
            aria-controls="veyrun-copilot-sidebar"
            size="sm"
            onClick={copilot.onToggle}
          >
            <Sparkles size={16} aria-hidden="true" />
          </IconButton>
        )}
        <IconButton
          label="Keyboard shortcuts and accessibility guide"
          title="Keyboard Shortcuts & Accessibility (Ctrl+/)"
          size="sm"
          onClick={props.onShortcuts}
        >
          <Keyboard size={16} aria-hidden="true" />
        </IconButton>
        <IconButton label={`Switch to ${dark ? 'light' : 'dark'} theme`} size="sm" onClick={props.onToggleTheme}>
          {dark ? <Sun size={16} aria-hidden="true" /> : <Moon size={16} aria-hidden="true" />}
        </IconButton>
        <IconButton label="Open workstation settings" size="sm" onClick={props.onSettings}>
          <Settings size={16} aria-hidden="true" />
        </IconButton>
        <ProfileMenu profile={props.profile} onSettings={props.onSettings} onSignOut={props.onSignOut} />
        {!workspaceOpen && (
          <span className="ws-saved">
            <span className="ws-dot" aria-hidden="true" />
            Saved
          </span>
        )}
      </div>

      <div className="ws-window-buttons" role="group" aria-label="Window controls">
        <button
          type="button"
          className="ws-window-button ws-window-button--minimize"
          aria-label="Minimize application window"
          onClick={() => void minimizeWindow()}
        >
          <Minus size={14} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="ws-window-button ws-window-button--maximize"
          aria-label="Toggle maximize application window"
          onClick={() => void toggleMaximizeWindow()}
        >
          <Square size={12} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="ws-window-button ws-window-button--close"
          aria-label="Close application window"
          onClick={() => void closeWindow()}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
