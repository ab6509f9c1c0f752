// The controlled exports (HTML, Word, PDF): the save dialog with its title, default name and
// filter, the controlled export of the editor's content in the chosen format, the refreshed
// versions and the toasts; a refusal in plain words; nothing for a version that is not
// controlled.
import { act, renderHook } from '@testing-library/react';
import { installHost, removeHost } from '../../../../../test/host';
import { defaultDocumentSettings, type DraftAuditReport } from '../../../../../lib/drafting';
import { RepositoryFailure } from '../../../../../lib/repository/transport';
import { useDraftExports } from '../useDraftExports';
import type { JsonObject } from '../../../../../lib/json';

let dialogs: JsonObject[];
let toasts: string[];
let refreshed: number;

beforeEach(() => {
  dialogs = [];
  toasts = [];
  refreshed = 0;
  installHost(async (command, args) => {
    if (command === 'plugin:dialog|save') return (dialogs.push(args), '/out/Petition.html');
    return null;
  });
});
afterEach(() => removeHost());

function exportsFor(
  loadedVersion: JsonObject | null,
  execute: (input: JsonObject) => Promise<unknown>,
  working = '<p>Edited</p>',
  warnings: { severity: string; message?: string }[] = [{ severity: 'warning', message: 'Check the dates' }],
) {
  const { result } = renderHook(() =>
    useDraftExports({
      current: () => working,
      content: working,
      title: 'Petition',
      settings: defaultDocumentSettings({}, {}),
      matter: { id: 'm-1', revision: 5 },
      loadedVersion,
      runAudit: () => ({ warnings }) as unknown as DraftAuditReport,
      closeMenu: () => {},
      showToast: (text) => void toasts.push(text),
      workspacePath: '/cases/workspace',
      controlledExport: { execute },
      refreshDrafts: () => void (refreshed += 1),
    }),
  );
  return result;
}

const controlled = { id: 'v-3', artefactId: 'a-1', metadata: { controlled: true, candidate: true } };

describe('Export Controlled HTML', () => {
  it('asks for the destination and exports the editor content under one authorization', async () => {
    const sent: JsonObject[] = [];
    const result = exportsFor(controlled, async (input) => void sent.push(input));
    await act(() => result.current.controlledHtml());
    expect(dialogs[0].options).toEqual({
      title: 'Save Native-Controlled HTML',
      defaultPath: 'Petition.html',
      filters: [{ name: 'Controlled HTML', extensions: ['html'] }],
    });
    expect(sent).toEqual([
      {
        matter: { id: 'm-1', revision: 5 },
        version: { id: 'v-3', artefactId: 'a-1' },
        content: '<p>Edited</p>',
        blockingLocalChecks: 0,
        destinationPath: '/out/Petition.html',
        format: 'controlled-html',
        reloadRevision: undefined,
        onRevision: undefined,
      },
    ]);
    expect(refreshed).toBe(1);
    expect(toasts.at(-1)).toBe('Native-controlled HTML exported');
  });

  it('sends the stored content of a native-rendered version the editor shows unchanged, and an edited copy as it is', async () => {
    const stored = '<section><h2>Grounds</h2><p data-clause-id="clause-0">Edited</p></section>';
    for (const [current, content] of [
      ['<h2>Grounds</h2><p>Edited</p>', stored],
      ['<h2>Grounds</h2><p>Edited further</p>', '<h2>Grounds</h2><p>Edited further</p>'],
    ]) {
      const sent: JsonObject[] = [];
      const result = exportsFor({ ...controlled, content: stored }, async (input) => void sent.push(input), current);
      await act(() => result.current.controlledHtml());
      expect(sent.map((input) => input.content)).toEqual([content]);
    }
  });

  it('exports Word and PDF under the same authorization, each with its own dialog and toast', async () => {
    const cases = [
      [
        'controlledDocx',
        'controlled-docx',
        'Save Native-Controlled Word Document',
        'Word Document',
        'docx',
        'Native-controlled Word document exported',
      ],
      [
        'controlledPdf',
        'controlled-pdf',
        'Save Native-Controlled PDF',
        'PDF Document',
        'pdf',
        'Native-controlled PDF exported',
      ],
    ] as const;
    for (const [action, format, title, filter, extension, done] of cases) {
      dialogs = [];
      const sent: JsonObject[] = [];
      const result = exportsFor(controlled, async (input) => void sent.push(input));
      await act(() => result.current[action]());
      expect(dialogs[0].options).toEqual({
        title,
        defaultPath: `Petition.${extension}`,
        filters: [{ name: filter, extensions: [extension] }],
      });
      expect(sent.map((input) => input.format)).toEqual([format]);
      expect(toasts.at(-1)).toBe(done);
    }
  });

  it('names blocking local checks, their count and the first, before any file is chosen', async () => {
    const execute = vi.fn();
    const warnings = [
      { severity: 'warning', message: 'Check the dates' },
      { severity: 'error', message: 'Placeholder [PETITIONER] is still in the draft' },
      { severity: 'error', message: 'Prayer clause is missing' },
    ];
    const result = exportsFor(controlled, execute, '<p>Edited</p>', warnings);
    await act(() => result.current.controlledPdf());
    expect(toasts.at(-1)).toBe(
      'Controlled export blocked: 2 local checks must be resolved first. First: Placeholder [PETITIONER] is still in the draft',
    );
    expect(dialogs).toEqual([]);
    expect(execute).not.toHaveBeenCalled();
  });

  it('says in plain words that the matter changed when a conflict remains after the second try', async () => {
    const result = exportsFor(controlled, async () =>
      Promise.reject(new RepositoryFailure({ code: 'REVISION_CONFLICT', currentRevision: 9 })),
    );
    await act(() => result.current.controlledHtml());
    expect(toasts.at(-1)).toBe(
      'Controlled export blocked: the matter was changed elsewhere while exporting. Press Sync, then export again',
    );
  });

  it('shows the native refusal', async () => {
    const result = exportsFor(controlled, async () =>
      Promise.reject(new Error('controlled export authorization denied')),
    );
    await act(() => result.current.controlledHtml());
    expect(toasts.at(-1)).toBe('Controlled export blocked: controlled export authorization denied');
  });

  it('does nothing for a version that is not controlled', async () => {
    const execute = vi.fn();
    const result = exportsFor({ id: 'v-1', artefactId: 'a-1', metadata: {} }, execute);
    await act(() => result.current.controlledHtml());
    expect(dialogs).toEqual([]);
    expect(execute).not.toHaveBeenCalled();
  });
});
