// The profile menu at the right of the top bar: who is signed in (or that the workspace is
// offline), the settings drawer and signing out.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import type { UserProfile } from '../matter/matterStore';

function roleOf(user: unknown): string {
  if (!user || typeof user !== 'object') return '';
  const record = user as { user_metadata?: Record<string, unknown>; app_metadata?: Record<string, unknown> };
  const role = record.user_metadata?.role ?? record.app_metadata?.role;
  return typeof role === 'string' ? role : '';
}

export function ProfileMenu({
  profile,
  onSettings,
  onSignOut,
}: {
  profile: UserProfile | null;
  onSettings: () => void;
  onSignOut: () => void;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);
  const trigger = useRef<HTMLButtonElement | null>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);

  const email = profile?.email ?? '';
  const signedIn = !!email || !!profile?.user;
  const initial = email ? email.charAt(0).toUpperCase() : signedIn ? 'A' : 'O';
  const tooltip = email || 'Offline Workspace (Guest)';

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  const focusItem = (index: number) => {
    const list = items.current.filter((item): item is HTMLButtonElement => !!item);
    list[(index + list.length) % list.length]?.focus();
  };

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setOpen(true);
      requestAnimationFrame(() => focusItem(0));
    } else if (event.key === 'Escape' && open) {
      event.preventDefault();
      setOpen(false);
    }
  };

  const onMenuKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const list = items.current.filter((item): item is HTMLButtonElement => !!item);
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const moves: Record<string, number> = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: list.length - 1 };
    if (event.key in moves) {
      event.preventDefault();
      focusItem(moves[event.key]);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      trigger.current?.focus();
    } else if (event.key === 'Tab') {
      setOpen(false);
    }
  };

  const choose = (action: () => void) => {
    setOpen(false);
    action();
  };

  return (
    <div ref={root} className="ws-profile">
      <button
        ref={trigger}
        type="button"
        className="ws-profile__trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={signedIn ? `Profile: ${tooltip}` : tooltip}
        title={tooltip}
        onClick={() => setOpen((value) => !value)}
        onKeyDown={onTriggerKeyDown}
      >
        <span className="ws-profile__initial" aria-hidden="true">
          {initial}
        </span>
        <span className={`ws-profile__dot${signedIn ? ' ws-profile__dot--online' : ''}`} aria-hidden="true" />
      </button>
      {open && (
        <div
          role="menu"
          aria-label="User profile"
          className="ws-profile__menu qx-popover qx-popover--end"
          onKeyDown={onMenuKeyDown}
        >
          <div className="ws-profile__summary">
            {signedIn ? (
              <>
                <p className="ws-profile__email ws-selectable">{email}</p>
                <p className="ws-profile__role">{roleOf(profile?.user) || 'Legal Practitioner'}</p>
              </>
            ) : (
              <>
                <p className="ws-profile__email">Offline Workspace</p>
                <p className="ws-profile__role">Local Guest Mode</p>
                <p className="ws-profile__role">Cloud sync disconnected</p>
              </>
            )}
          </div>
          <div role="separator" className="qx-menu__separator" />
          <button
            ref={(element) => {
              items.current[0] = element;
            }}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="qx-menu__item"
            onClick={() => choose(onSettings)}
          >
            Settings Control Center
          </button>
          <button
            ref={(element) => {
              items.current[1] = element;
            }}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="qx-menu__item"
            onClick={() => choose(onSignOut)}
          >
            {signedIn ? 'Sign Out Profile' : 'Exit to Sign In Screen'}
          </button>
        </div>
      )}
    </div>
  );
}
