// "Export Controlled HTML": the save dialog with its title, default name and filter, the
// controlled export of the editor's content, the refreshed versions and the two toasts; nothing
// for a version that is not controlled.
import { act, renderHook } from '@testing-library/react';
import { installHost, removeHost } from '../../../../../lib/desktop/testHost';
import { defaultDocumentSettings, type DraftAuditReport } from '../../../../../lib/drafting';
import { useDraftExports } from '../useDraftExports';

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

let dialogs: Json[];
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

function exportsFor(loadedVersion: Json | null, execute: (input: Json) => Promise<unknown>) {
  const { result } = renderHook(() =>
    useDraftExports({
      current: () => '<p>Edited</p>',
      content: '<p>Edited</p>',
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
    const sent: Json[] = [];
    const result = exportsFor(controlled, async (input) => void sent.push(input));
    await act(() => result.current.controlledHtml());
    expect(dialogs[0].options).toEqual({ title: 'Save Native-Controlled HTML', defaultPath: 'Petition.html', filters: [{ name: 'Controlled HTML', extensions: ['html'] }] });
    expect(sent).toEqual([
      { matter: { id: 'm-1', revision: 5 }, version: { id: 'v-3', artefactId: 'a-1' }, content: '<p>Edited</p>', blockingLocalChecks: 1, destinationPath: '/out/Petition.html' },
    ]);
    expect(refreshed).toBe(1);
    expect(toasts.at(-1)).toBe('Native-controlled HTML exported');
  });

  it('shows the native refusal', async () => {
    const result = exportsFor(controlled, async () => Promise.reject(new Error('controlled export authorization denied')));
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
