// The application menu bar: four triggers, at most one drop-down open, operated by keyboard as
// a desktop menu bar is (arrows between triggers and items, Home and End, Escape back to the
// trigger) and closed by a press anywhere outside it.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import type { MenuId, MenuItem, MenuRow } from './shellMenus';

export interface ResolvedMenu {
  id: MenuId;
  label: string;
  rows: MenuRow[];
}

function enabledItems(rows: MenuRow[]): MenuItem[] {
  return rows.filter((row): row is MenuItem => row !== 'separator' && !row.disabled);
}

export function MenuBar({ menus, onChoose }: { menus: ResolvedMenu[]; onChoose: (item: MenuItem) => void }) {
  const [open, setOpen] = useState<MenuId | null>(null);
  const bar = useRef<HTMLElement | null>(null);
  const triggers = useRef(new Map<MenuId, HTMLButtonElement>());
  const items = useRef(new Map<string, HTMLButtonElement>());
  // An item to focus once its menu has rendered.
  const pendingFocus = useRef<{ menu: MenuId; which: 'first' | 'last' } | null>(null);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      if (bar.current && !bar.current.contains(event.target as Node)) setOpen(null);
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [open]);

  useEffect(() => {
    const wanted = pendingFocus.current;
    if (!wanted || wanted.menu !== open) return;
    pendingFocus.current = null;
    const menu = menus.find((candidate) => candidate.id === open);
    const enabled = menu ? enabledItems(menu.rows) : [];
    const item = wanted.which === 'first' ? enabled[0] : enabled[enabled.length - 1];
    if (item) items.current.get(`${open}:${item.key}`)?.focus();
  });

  const indexOf = (id: MenuId) => menus.findIndex((menu) => menu.id === id);
  const neighbour = (id: MenuId, step: number) => menus[(indexOf(id) + step + menus.length) % menus.length].id;

  const openWithFocus = (id: MenuId, which: 'first' | 'last' = 'first') => {
    pendingFocus.current = { menu: id, which };
    setOpen(id);
  };

  const closeTo = (id: MenuId) => {
    setOpen(null);
    triggers.current.get(id)?.focus();
  };

  const onTriggerKeyDown = (id: MenuId, event: KeyboardEvent<HTMLButtonElement>) => {
    switch (event.key) {
      case 'ArrowRight':
      case 'ArrowLeft': {
        event.preventDefault();
        setOpen(null);
        triggers.current.get(neighbour(id, event.key === 'ArrowRight' ? 1 : -1))?.focus();
        break;
      }
      case 'ArrowDown':
      case 'Enter':
      case ' ':
        event.preventDefault();
        openWithFocus(id);
        break;
      case 'Escape':
        if (open) {
          event.preventDefault();
          setOpen(null);
        }
        break;
      default:
    }
  };

  const onItemKeyDown = (menu: ResolvedMenu, item: MenuItem, event: KeyboardEvent<HTMLButtonElement>) => {
    const enabled = enabledItems(menu.rows);
    const at = enabled.findIndex((candidate) => candidate.key === item.key);
    const focusItem = (target: MenuItem | undefined) =>
      target && items.current.get(`${menu.id}:${target.key}`)?.focus();
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        focusItem(enabled[(at + 1) % enabled.length]);
        break;
      case 'ArrowUp':
        event.preventDefault();
        focusItem(enabled[(at - 1 + enabled.length) % enabled.length]);
        break;
      case 'Home':
        event.preventDefault();
        focusItem(enabled[0]);
        break;
      case 'End':
        event.preventDefault();
        focusItem(enabled[enabled.length - 1]);
        break;
      case 'ArrowRight':
      case 'ArrowLeft': {
        event.preventDefault();
        const next = neighbour(menu.id, event.key === 'ArrowRight' ? 1 : -1);
        triggers.current.get(next)?.focus();
        openWithFocus(next);
        break;
      }
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        closeTo(menu.id);
        break;
      case 'Tab':
        setOpen(null);
        break;
      default:
    }
  };

  const choose = (menu: ResolvedMenu, item: MenuItem) => {
    if (item.disabled) return;
    setOpen(null);
    triggers.current.get(menu.id)?.focus();
    onChoose(item);
  };

  return (
    <nav ref={bar} className="ws-menubar" aria-label="Application menu">
      {menus.map((menu) => {
        const expanded = open === menu.id;
        return (
          <div key={menu.id} className="ws-menubar__menu">
            <button
              ref={(element) => {
                if (element) triggers.current.set(menu.id, element);
                else triggers.current.delete(menu.id);
              }}
              type="button"
              className="ws-menubar__trigger"
              aria-haspopup="menu"
              aria-expanded={expanded}
              aria-controls={expanded ? `ws-menu-${menu.id}` : undefined}
              onClick={(event) => {
                if (expanded) setOpen(null);
                // A keyboard press (Enter, Space) arrives as a click without a pointer.
                else if (event.detail === 0) openWithFocus(menu.id);
                else setOpen(menu.id);
              }}
              onKeyDown={(event) => onTriggerKeyDown(menu.id, event)}
            >
              {menu.label}
            </button>
            {expanded && (
              <div
                id={`ws-menu-${menu.id}`}
                role="menu"
                aria-label={menu.label}
                className="ws-menu qx-popover qx-popover--start"
              >
                {menu.rows.map((row, index) =>
                  row === 'separator' ? (
                    <div key={`separator-${index}`} role="separator" className="qx-menu__separator" />
                  ) : (
                    <button
                      key={row.key}
                      ref={(element) => {
                        const key = `${menu.id}:${row.key}`;
                        if (element) items.current.set(key, element);
                        else items.current.delete(key);
                      }}
                      type="button"
                      role="menuitem"
                      tabIndex={-1}
                      className="qx-menu__item"
                      disabled={row.disabled}
                      aria-disabled={row.disabled || undefined}
                      onClick={() => choose(menu, row)}
                      onKeyDown={(event) => onItemKeyDown(menu, row, event)}
                    >
                      <span className="qx-menu__label">{row.label}</span>
                      {row.shortcut && <span className="qx-menu__shortcut">{row.shortcut}</span>}
                    </button>
                  ),
                )}
              </div>
            )}
          </div>
        );
      })}
    </nav>
  );
}
