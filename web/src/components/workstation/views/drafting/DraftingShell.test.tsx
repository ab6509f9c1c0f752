import { act, fireEvent, screen, waitFor } from '@testing-library/react';

import { installFakeRepository, type FakeRepository } from '../../../../test/matterRepository';
import { renderShell, resetDoubles } from '../../../../test/shellDoubles';

vi.mock(
  '../../../../lib/auth/AuthProvider',
  async () => (await import('../../../../test/shellDoubles')).fakeAuthModule,
);
vi.mock(
  '../../matter/WorkspaceProvider',
  async () => (await import('../../../../test/shellDoubles')).fakeWorkspaceModule,
);

vi.setConfig({ testTimeout: 30_000 });

const ARTEFACT = 'artefact-matter-rao';
let repo: FakeRepository;

beforeEach(() => {
  for (const level of ['debug', 'error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  resetDoubles();
  window.innerWidth = 1300;
  repo = installFakeRepository();
  repo.addMatter({ id: 'matter-rao', name: 'State v. Rao' });
  repo.list('matter-rao', 'documents').push({ id: 'doc-1', name: 'FIR.pdf' });
});

afterEach(() => vi.restoreAllMocks());

const editor = () => screen.getByRole('textbox', { name: 'Draft pad editor' });
const saved = () => repo.versions.get(ARTEFACT) ?? [];

describe('the drafting view in the shell', () => {
  it('opens on Ctrl+E with the editor focused; Ctrl+S saves through the pad, and without it the draft state with the last typing', async () => {
    await renderShell();
    await screen.findByRole('heading', { name: 'State v. Rao' });
    // The view's module loads after the key: the focus request waits for the pad.
    fireEvent.keyDown(window, { key: 'e', ctrlKey: true });
    await waitFor(() => expect(editor().getAttribute('contenteditable')).toBe('true'));
    await waitFor(() => expect(document.activeElement).toBe(editor()));

    const doc = new DOMParser().parseFromString('<!doctype html><body><p>Pad text</p>', 'text/html');
    editor().replaceChildren(document.importNode(doc.body.firstChild!, true));
    fireEvent.input(editor());
    // Outside the editor, the shell's binding runs the pad's own save (with its metadata).
    act(() => editor().blur());
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0].content).toBe('<p>Pad text</p>');
    expect((saved()[0].metadata as Record<string, unknown>).exportSettings).toBeTruthy();
    await screen.findByText('Draft version 1 saved');

    // A browser runs the page's microtasks between its event listeners, so the surface's
    // mutation records are delivered before the pad's input handler reads them: the typing
    // must still reach the draft state the shell saves without the pad.
    (editor().querySelector('p')!.firstChild as Text).appendData(' and more');
    await act(async () => await Promise.resolve());
    fireEvent.input(editor());

    // Back on the overview, "Save Draft Pad" saves the draft state as it stands.
    act(() => void window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: 'overview' })));
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Draft pad editor' })).toBeNull());
    const file = screen.getByRole('button', { name: 'File' });
    file.focus();
    fireEvent.keyDown(file, { key: 'ArrowDown' });
    fireEvent.click(await screen.findByRole('menuitem', { name: /^Save Draft Pad/ }));
    await waitFor(() => expect(saved()).toHaveLength(2));
    expect(saved()[1].content).toBe('<p>Pad text and more</p>');
    expect((saved()[1].metadata as Record<string, unknown>).legalDocumentType).toBe('general');
  });

  it('"Export / Print Draft..." opens the drafting view and its export menu', async () => {
    repo.list('matter-rao', 'artefacts').push({ id: ARTEFACT, kind: 'legal-draft', title: 'Legal draft' });
    repo.versions.set(ARTEFACT, [
      {
        id: 'v-1',
        artefactId: ARTEFACT,
        versionNumber: 1,
        title: 'Notice',
        content: '<p>Saved text</p>',
        metadata: {},
      },
    ]);
    await renderShell();
    await screen.findByRole('heading', { name: 'State v. Rao' });
    const file = screen.getByRole('button', { name: 'File' });
    file.focus();
    fireEvent.keyDown(file, { key: 'ArrowDown' });
    const item = await screen.findByRole('menuitem', { name: /^Export \/ Print Draft\.\.\./ });
    expect(item.textContent).toContain('Ctrl+P');
    fireEvent.click(item);
    await screen.findByRole('menu', { name: 'Draft export options' });
  });

  it('Ctrl+P from another view opens the drafting view with its export menu, as the menu says', async () => {
    await renderShell();
    await screen.findByRole('heading', { name: 'State v. Rao' });
    expect(fireEvent.keyDown(window, { key: 'p', ctrlKey: true })).toBe(false);
    await screen.findByRole('menu', { name: 'Draft export options' });
  });
});
