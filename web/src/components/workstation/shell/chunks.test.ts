// @vitest-environment node
// The page as the build wrote it (web/dist, made by the native build before the tests run):
// every view and panel of the table, the settings drawer and the dialogs the shell and the
// drawer open are chunks of their own, fetched on first use and not carried by the workstation
// chunk.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

const web = path.resolve(import.meta.dirname, '../../../..');
const manifestPath = path.join(web, 'dist', '.vite', 'manifest.json');

interface ManifestChunk {
  file: string;
  isDynamicEntry?: boolean;
}

// Each module a source file loads with import('...'), as a path relative to web/.
function loadedModules(source: string): string[] {
  const folder = path.dirname(path.join(web, source));
  const text = readFileSync(path.join(web, source), 'utf8');
  return [...text.matchAll(/import\('(\.[^']+)'\)/g)].map((match) => {
    const base = path.relative(web, path.resolve(folder, match[1]));
    return ['.tsx', '.ts'].map((extension) => base + extension).find((file) => existsSync(path.join(web, file)))!;
  });
}

describe.skipIf(!existsSync(manifestPath))('the built page', () => {
  it('fetches every view, panel, the drawer and the dialogs as chunks of their own', () => {
    const manifest = JSON.parse(readFileSync(manifestPath, 'utf8')) as Record<string, ManifestChunk>;
    const modules = [
      ...loadedModules('src/components/workstation/shell/workstationViews.ts'),
      ...loadedModules('src/components/workstation/shell/WorkstationShell.tsx'),
      ...loadedModules('src/components/workstation/settings/SettingsPanel.tsx'),
    ];
    expect(modules).toEqual(
      expect.arrayContaining([
        'src/components/workstation/views/overview/OverviewDashboard.tsx',
        'src/components/workstation/views/evidence/ChronologyEngine.tsx',
        'src/components/workstation/settings/SettingsPanel.tsx',
        'src/components/workstation/shell/ShortcutsDialog.tsx',
        'src/components/workstation/shell/MessageDialog.tsx',
        'src/components/workstation/settings/PassphraseDialog.tsx',
      ]),
    );
    const workstation = manifest['src/components/workstation/WorkstationEntry.tsx'];
    expect(workstation?.isDynamicEntry).toBe(true);
    const files = new Set<string>([workstation.file]);
    for (const module of modules) {
      const chunk = manifest[module];
      expect(chunk, module).toBeDefined();
      expect(chunk.isDynamicEntry, module).toBe(true);
      expect(files.has(chunk.file), `${module} shares ${chunk.file}`).toBe(false);
      files.add(chunk.file);
    }
  });
});
