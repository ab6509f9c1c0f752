// The pad's export menu: sections of export items, then the document settings. The first item
// takes focus on opening; Down and Up move with wrap-around, Home and End go to the ends, and
// Escape or the backdrop close it with focus back on "Export".
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';

export interface DraftExportItem {
  label: string;
  run: () => void;
  disabled?: boolean;
}

export interface DraftExportSection {
  heading: string;
  items: readonly DraftExportItem[];
}

export interface DraftExportMenuProps {
  /** Export sections; a section without items is not shown. */
  sections: readonly DraftExportSection[];
  onDocumentSettings: () => void;
  onClose: () => void;
  /** "Mark as draft": whether the Word, PDF and print exports carry the draft watermark. */
  markAsDraft?: { checked: boolean; onChange: (checked: boolean) => void };
}

export const MARK_AS_DRAFT_ITEM = 'Mark as draft';

export const DOCUMENT_SETTINGS_ITEM = 'Document Settings & Court Header';

export function DraftExportMenu({ sections, onDocumentSettings, onClose, markAsDraft }: DraftExportMenuProps) {
  const menuRef = useRef<HTMLDivElement | null>(null);
  const items = () =>
    Array.from(menuRef.current?.querySelectorAll<HTMLButtonElement>('[role^="menuitem"]:not(:disabled)') ?? []);

  // The menu hangs from the right edge of "Export"; when the toolbar wraps and "Export" starts a
  // row, that would put the menu past the toolbar's left edge, under the sidebar, so it then
  // hangs from the left edge instead.
  const [fromStart, setFromStart] = useState(false);
  useLayoutEffect(() => {
    const menu = menuRef.current;
    const bar = menu?.closest('[role="toolbar"]');
    if (menu && bar && menu.getBoundingClientRect().left < bar.getBoundingClientRect().left) setFromStart(true);
  }, []);

  useEffect(() => {
    items()[0]?.focus({ preventScroll: true });
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const list = items();
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const target =
      event.key === 'ArrowDown'
        ? list[(at + 1) % list.length]
        : event.key === 'ArrowUp'
          ? list[(at - 1 + list.length) % list.length]
          : event.key === 'Home'
            ? list[0]
            : event.key === 'End'
              ? list[list.length - 1]
              : undefined;
    if (!target) return;
    event.preventDefault();
    target.focus();
  };

  const shown = sections.filter((section) => section.items.length > 0);
  return (
    <>
      <button
        type="button"
        className="ws-draft-menu-backdrop"
        aria-label="Close export menu"
        tabIndex={-1}
        onClick={onClose}
      />
      <div
        ref={menuRef}
        role="menu"
        aria-label="Draft export options"
        className={`qx-menu ws-draft-export-menu${fromStart ? ' ws-draft-export-menu--start' : ''}`}
        onKeyDown={onKeyDown}
      >
        {shown.map((section) => (
          <div
            key={section.heading}
            role="group"
            aria-label={section.heading}
            className="ws-draft-export-menu__section"
          >
            <p className="ws-draft-export-menu__heading" aria-hidden="true">
              {section.heading}
            </p>
            {section.items.map((item) => (
              <button
                key={item.label}
                type="button"
                role="menuitem"
                className="qx-menu__item"
                disabled={item.disabled}
                onClick={item.run}
              >
                {item.label}
              </button>
            ))}
          </div>
        ))}
        {shown.length > 0 && <div role="separator" className="qx-menu__separator" />}
        {markAsDraft && (
          <button
            type="button"
            role="menuitemcheckbox"
            aria-checked={markAsDraft.checked}
            className="qx-menu__item ws-draft-export-menu__check"
            onClick={() => markAsDraft.onChange(!markAsDraft.checked)}
          >
            <span aria-hidden="true">{markAsDraft.checked ? '☑' : '☐'}</span> {MARK_AS_DRAFT_ITEM}
          </button>
        )}
        <button type="button" role="menuitem" className="qx-menu__item" onClick={onDocumentSettings}>
          {DOCUMENT_SETTINGS_ITEM}
        </button>
      </div>
    </>
  );
}
