// A modal dialog or side drawer over the page, with the shared focus trap. It renders into the
// document body, so the trap hides the whole workstation behind it; a press on the backdrop
// itself (not inside the dialog) closes it.
import { useId, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

import { useDialogFocusTrap } from './useDialogFocusTrap';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  /** "dialog" (centred, the default) or "drawer" (from the right edge). */
  variant?: 'dialog' | 'drawer';
  /** The close button's accessible name; without it the dialog has no "x" button. */
  closeLabel?: string;
  footer?: ReactNode;
  busy?: boolean;
  role?: 'dialog' | 'alertdialog';
  className?: string;
  children?: ReactNode;
}

export function Modal({
  open,
  onClose,
  title,
  description,
  variant = 'dialog',
  closeLabel,
  footer,
  busy = false,
  role = 'dialog',
  className,
  children,
}: ModalProps) {
  const ref = useDialogFocusTrap<HTMLDivElement>(open, onClose, busy);
  const titleId = useId();
  const descriptionId = useId();
  if (!open) return null;
  return createPortal(
    <div
      className={`qx-overlay qx-overlay--${variant}`}
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={ref}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        aria-busy={busy || undefined}
        tabIndex={-1}
        className={`qx-modal qx-modal--${variant}${className ? ` ${className}` : ''}`}
      >
        <header className="qx-modal__header">
          <div>
            <h2 id={titleId} className="qx-modal__title">
              {title}
            </h2>
            {description && (
              <p id={descriptionId} className="qx-modal__description">
                {description}
              </p>
            )}
          </div>
          {closeLabel && (
            <button
              type="button"
              className="qx-icon-button qx-icon-button--sm qx-modal__close"
              aria-label={closeLabel}
              title={closeLabel}
              onClick={onClose}
            >
              x
            </button>
          )}
        </header>
        <div className="qx-modal__body">{children}</div>
        {footer && <footer className="qx-modal__footer">{footer}</footer>}
      </div>
    </div>,
    document.body,
  );
}
