// "Export Controlled HTML": the save dialog with its title, default name and filter, the
// controlled export of the editor's content, the refreshed versions and the two toasts; nothing
// for a version that is not controlled.
import { act, renderHook } from '@testing-library/react';
import { installHost, removeHost } from '../../../../../test/host';
import { defaultDocumentSettings, type DraftAuditReport } from '../../../../../lib/drafting';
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
) {
  const { result } = renderHook(() =>
    useDraftExports({
      current: () => working,
      content: working,
      title: 'Petition',
      settings: defaultDocumentSettings({}, {}),
      matter: { id: 'm-1', revision: 5 },
      loadedVersion,
      runAudit: () => ({ warnings: [{ severity: 'error' }, { severity: 'warning' }] }) as unknown as DraftAuditReport,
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
        blockingLocalChecks: 1,
        destinationPath: '/out/Petition.html',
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
