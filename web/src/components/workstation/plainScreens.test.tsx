// No screen shows a native code or a runtime reason: a failed action reads "Unable to <verb>
// <object>: <cause>", the locked screen says what to do, and About names no AI service that
// this build does not have.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import { removeHost } from '../../test/host';
import { installFakeRepository, type FakeRepository } from '../../test/matterRepository';
import { renderView, toastText } from '../../test/viewKit';
import { holdsInternalCode } from '../../lib/plainWords';
import { toDateOnlyText } from '../../lib/dates';
import { LockedScreen } from './matter/LockedScreen';
import MessageDialog from './shell/MessageDialog';
import DeadlineTracker from './views/calendar/DeadlineTracker';
import { createMatterStore } from './matter/matterStore';

vi.mock('./matter/WorkspaceProvider', () => ({
  useWorkspace: () => ({ isDesktopMode: true, workspacePath: '/home/asha/Cases' }),
}));

/** Fails with the offending words when the element shows a code or a "_"-joined reason. */
function expectPlainWords(element: HTMLElement) {
  const texts = [
    element.textContent ?? '',
    ...[...element.querySelectorAll('[aria-label]')].map((node) => node.getAttribute('aria-label') ?? ''),
  ];
  expect(texts.filter(holdsInternalCode)).toEqual([]);
}

let repo: FakeRepository;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' }, 2);
});

afterEach(() => {
  removeHost();
  vi.restoreAllMocks();
});

describe('plain words on the screens', { timeout: 20_000 }, () => {
  it.each([
    [{ code: 'REVISION_CONFLICT', current_revision: 9 }, /changed in another window/],
    [{ code: 'PERSISTENCE_ERROR', message: 'Persistence failure', details: { cause: 'full' } }, /disk .* is full/],
    [{ code: 'PERSISTENCE_ERROR', message: 'Persistence failure', details: { cause: 'read_only' } }, /read-only/],
    [{ version: 1, code: 'STORAGE_FULL', details: {} }, /disk .* is full/],
    [{ version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'runtime_unavailable' } }, /AI service/],
  ])('a refused deadline reads "Unable to add the deadline: ..." (%o)', async (failure, cause) => {
    repo.on('deadlineAdd', () => {
      throw failure;
    });
    const { container } = renderView(DeadlineTracker);
    await waitFor(() =>
      expect(screen.getByRole('button', { name: 'Add deadline' }).hasAttribute('disabled')).toBe(false),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Add deadline' }));
    const form = screen.getByRole('form', { name: 'Add deadline' });
    fireEvent.change(within(form).getByLabelText(/DESCRIPTION/), { target: { value: 'Limitation for appeal' } });
    fireEvent.change(within(form).getByLabelText(/DATE/), { target: { value: toDateOnlyText(new Date()) } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add Deadline' }));
    await waitFor(() => expect(toastText()).toMatch(/^error: Unable to add the deadline: /));
    expect(toastText()).toMatch(cause);
    expectPlainWords(container as HTMLElement);
  });

  it('puts any code a caller hands the toast in plain words', () => {
    const store = createMatterStore();
    for (const [message, type] of [
      ['REVISION_CONFLICT', 'error'],
      ['Copilot is unavailable: runtime_unavailable', 'info'],
      ['VALIDATION_ERROR: A matter needs a name.', 'error'],
    ] as const) {
      store.getState().showToast(message, type);
      expect(holdsInternalCode(store.getState().toast?.message ?? '')).toBe(false);
    }
    store.getState().showToast('Deadline added', 'success');
    expect(store.getState().toast?.message).toBe('Deadline added');
  });

  it.each([
    ['RECOVERY_REQUIRED: The workspace is encrypted but its OS-protected key is unavailable', true],
    ['RECOVERY_REQUIRED: No workspace encryption key is available', true],
    ['RECOVERY_REQUIRED: The workspace key cannot decrypt this database', false],
    ['RECOVERY_REQUIRED: A previous plaintext migration backup already exists', false],
  ])('the locked screen says what to do (%s)', (error, keyMissing) => {
    const { container } = render(<LockedScreen error={error} workspacePath="/home/asha/Cases" onReload={() => {}} />);
    if (keyMissing) {
      expect(
        screen.getByText("This workspace's key is not on this computer. Import your recovery key to open it."),
      ).toBeTruthy();
    }
    expectPlainWords(container as HTMLElement);
  });

  it('About names an AI service only when this build has one', () => {
    const { rerender } = render(<MessageDialog kind="about" onClose={() => {}} aiProviders={[]} />);
    const dialog = () => screen.getByRole('dialog');
    expect(dialog().textContent).not.toMatch(/Gemini|Powered by|AI assistant/);
    rerender(<MessageDialog kind="about" onClose={() => {}} aiProviders={['Google Gemini']} />);
    expect(dialog().textContent).toContain('AI assistant: Google Gemini.');
  });
});
