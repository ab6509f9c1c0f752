import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';

import { Modal } from './Modal';
import { useDialogFocusTrap } from './useDialogFocusTrap';

function Trapped({ open, onClose, children }: { open: boolean; onClose: () => void; children?: React.ReactNode }) {
  const ref = useDialogFocusTrap<HTMLDivElement>(open, onClose);
  return (
    <div data-testid="path">
      <p data-testid="sibling">beside</p>
      {open && (
        <div ref={ref} role="dialog" aria-label="Trap" tabIndex={-1}>
          {children}
        </div>
      )}
    </div>
  );
}

afterEach(() => {
  document.body.querySelectorAll('[data-extra]').forEach((element) => element.remove());
});

describe('useDialogFocusTrap', () => {
  it("gives focus back to the control that had it once the dialog's work ends", () => {
    const view = (busy: boolean) => (
      <Modal open onClose={() => undefined} title="Workstation Settings" busy={busy}>
        <button type="button">Profile</button>
        <button type="button" disabled={busy}>
          Export recovery key
        </button>
      </Modal>
    );
    const { rerender } = render(view(false));
    const exportButton = screen.getByRole('button', { name: 'Export recovery key' });
    exportButton.focus();
    // A browser drops the focus of a control as it is disabled.
    exportButton.blur();
    rerender(view(true));
    expect(document.activeElement).toBe(document.body);
    rerender(view(false));
    expect(document.activeElement).toBe(exportButton);
  });

  it('answers Escape and Tab when focus fell to the page body, and gives focus back to the opener', () => {
    const opener = document.createElement('button');
    opener.dataset.extra = '';
    document.body.append(opener);
    opener.focus();
    const onClose = vi.fn();
    const view = (open: boolean) => (
      <Modal open={open} onClose={onClose} title="Workstation Settings">
        <button type="button">Export recovery key</button>
        <button type="button">Close</button>
      </Modal>
    );
    const { rerender } = render(view(true));
    // The focused button disabled while its work runs: focus is on the body.
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Export recovery key' }));
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(view(false));
    expect(document.activeElement).toBe(opener);
    // With no dialog open the body's keys are nobody's.
    opener.blur();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('lets only the top dialog answer Escape and Tab; closing it gives the one below its keys back', () => {
    const closeLower = vi.fn();
    const closeUpper = vi.fn();
    const both = (upperOpen: boolean) => (
      <>
        <Modal open onClose={closeLower} title="Settings">
          <button type="button">Export recovery key</button>
        </Modal>
        <Modal open={upperOpen} onClose={closeUpper} title="Recovery key saved">
          <button type="button">Done</button>
        </Modal>
      </>
    );
    const { rerender } = render(both(false));
    rerender(both(true));
    // The lower dialog is hidden behind the upper one.
    const lower = screen.getByRole('dialog', { name: 'Settings', hidden: true });
    const upper = screen.getByRole('dialog', { name: 'Recovery key saved' });
    fireEvent.keyDown(lower, { key: 'Escape' });
    expect(closeLower).not.toHaveBeenCalled();
    fireEvent.keyDown(upper, { key: 'Escape' });
    expect(closeUpper).toHaveBeenCalledTimes(1);
    rerender(both(false));
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Settings' }), { key: 'Escape' });
    expect(closeLower).toHaveBeenCalledTimes(1);
  });

  it('hides every sibling along the path, restores what each had, and gives focus back', () => {
    const outside = document.createElement('section');
    outside.dataset.extra = '';
    outside.setAttribute('aria-hidden', 'false');
    const backdrop = document.createElement('div');
    backdrop.dataset.extra = '';
    backdrop.setAttribute('data-dialog-backdrop', '');
    const script = document.createElement('script');
    script.dataset.extra = '';
    const opener = document.createElement('button');
    opener.dataset.extra = '';
    document.body.append(outside, backdrop, script, opener);
    opener.focus();

    const onClose = vi.fn();
    const { rerender } = render(
      <Trapped open onClose={onClose}>
        <button type="button" disabled>
          Off
        </button>
        <a href="#first">First</a>
        <input aria-label="Second" />
        <span tabIndex={-1}>never</span>
        <span tabIndex={0}>Last</span>
      </Trapped>,
    );
    expect(document.activeElement).toBe(screen.getByText('First'));
    const sibling = screen.getByTestId('sibling');
    for (const element of [sibling, outside, opener, document.head]) {
      expect([element.hasAttribute('inert'), element.getAttribute('aria-hidden')]).toEqual([true, 'true']);
    }
    for (const element of [backdrop, script, screen.getByTestId('path')])
      expect(element.hasAttribute('inert')).toBe(false);

    // Tab and Shift+Tab wrap inside; Escape asks to close.
    const dialog = screen.getByRole('dialog');
    fireEvent.keyDown(dialog, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByText('Last'));
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByText('First'));
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByLabelText('Second'));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);

    rerender(<Trapped open={false} onClose={onClose} />);
    expect(outside.getAttribute('aria-hidden')).toBe('false');
    expect(outside.hasAttribute('inert')).toBe(false);
    expect(sibling.hasAttribute('aria-hidden')).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it('with nothing focusable, focuses the dialog and Tab stays put', () => {
    render(<Trapped open onClose={() => undefined} />);
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(dialog);
    expect(fireEvent.keyDown(dialog, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(dialog);
  });

  it('counts nested dialogs: closing the inner one leaves the outer one trapped', () => {
    const already = document.createElement('aside');
    already.dataset.extra = '';
    already.setAttribute('inert', '');
    document.body.append(already);

    function Nested() {
      const [inner, setInner] = useState(false);
      const [outer, setOuter] = useState(true);
      return (
        <>
          <button type="button">Page</button>
          <Modal open={outer} onClose={() => setOuter(false)} title="Outer">
            <button type="button" onClick={() => setInner(true)}>
              Open inner
            </button>
          </Modal>
          <Modal open={inner} onClose={() => setInner(false)} title="Inner">
            <button type="button">Inside</button>
          </Modal>
        </>
      );
    }
    render(<Nested />);
    const outerOverlay = screen.getByRole('dialog', { name: 'Outer' }).parentElement!;
    const root = screen.getByRole('button', { name: 'Page', hidden: true }).parentElement!;
    expect(root.getAttribute('aria-hidden')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Open inner' }));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Inside' }));
    expect(outerOverlay.getAttribute('aria-hidden')).toBe('true');

    // Escape in the inner dialog closes only it; focus returns into the outer one.
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Inner' }), { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Inner' })).toBeNull();
    expect(outerOverlay.hasAttribute('aria-hidden')).toBe(false);
    expect(root.getAttribute('aria-hidden')).toBe('true');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Open inner' }));

    // A press on the backdrop itself closes the outer one; everything returns.
    fireEvent.pointerDown(outerOverlay);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(root.hasAttribute('aria-hidden')).toBe(false);
    expect(already.hasAttribute('inert')).toBe(true);
    expect(already.hasAttribute('aria-hidden')).toBe(false);
  });

  it('gives focus to the outer dialog when the control that opened the inner one is disabled meanwhile', () => {
    function Busy() {
      const [inner, setInner] = useState(false);
      const [busy, setBusy] = useState(false);
      return (
        <>
          <Modal open onClose={() => undefined} title="Outer">
            <button type="button" disabled={busy} onClick={() => setInner(true)}>
              Start
            </button>
          </Modal>
          <Modal
            open={inner}
            onClose={() => {
              setInner(false);
              setBusy(true);
            }}
            title="Inner"
          >
            <button type="button">Inside</button>
          </Modal>
        </>
      );
    }
    render(<Busy />);
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Inner' }), { key: 'Escape' });
    expect(document.activeElement).toBe(screen.getByRole('dialog', { name: 'Outer' }));
  });
});
