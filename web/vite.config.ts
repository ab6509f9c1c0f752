import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
// @ts-expect-error -- a plain JavaScript module of the build, without declarations
import { parseCorrespondence } from './scripts/correspondence-csv.mjs';

// The production content security policy allows an inline script only by its hash. After the
// build this writes the hash of every inline script of each page, as the host's asset server
// adds them to script-src ("csp-hashes.json" in the output folder; the host keeps it out of
// the served files).
export function inlineScriptHashes(html: string): string[] {
  const hashes: string[] = [];
  const pattern = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/gi;
  for (const match of html.matchAll(pattern)) {
    const attributes = match[1] ?? '';
    if (/\ssrc\s*=/.test(attributes)) continue;
    const digest = createHash('sha256').update(match[2], 'utf8').digest('base64');
    hashes.push(`'sha256-${digest}'`);
  }
  return hashes;
}

function cspHashes(): Plugin {
  let outDir = 'dist';
  return {
    name: 'pelmiran-csp-hashes',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const html = readFileSync(join(outDir, 'index.html'), 'utf8');
      const hashes = { '/index.html': inlineScriptHashes(html) };
      writeFileSync(join(outDir, 'csp-hashes.json'), JSON.stringify(hashes, null, 2) + '\n');
    },
  };
}

// The old-to-new code correspondence is a CSV file; importing it gives the page its checked
// rows as a small module written at build time (scripts/correspondence-csv.mjs). A malformed
// file stops the build with the line at fault.
function correspondenceTable(): Plugin {
  return {
    name: 'pelmiran-correspondence-table',
    load(id) {
      const file = id.split('?')[0];
      if (!file.endsWith('/criminal-law-correspondence.csv')) return null;
      this.addWatchFile(file);
      let rows: unknown;
      try {
        rows = parseCorrespondence(readFileSync(file, 'utf8'));
      } catch (error) {
        this.error(`${file}: ${error instanceof Error ? error.message : String(error)}`);
      }
      return { code: `export default ${JSON.stringify(rows)};\n`, map: null };
    },
  };
}

// The build settings the page receives. The native build hands over its resolved file
// (PELMIRAN_BUILD_SETTINGS, written by CMake); without it (tests, a bare build) the committed
// defaults of config/build-settings.json apply.
interface SettingsEntry {
  name: string;
  value: string;
  page?: boolean;
}

export function pageBuildSettings(env: NodeJS.ProcessEnv = process.env): Record<string, string> {
  const resolved = env.PELMIRAN_BUILD_SETTINGS;
  if (resolved) {
    const file = JSON.parse(readFileSync(resolved, 'utf8')) as {
      settings: Record<string, string>;
      page: string[];
    };
    return Object.fromEntries(file.page.map((name) => [name, file.settings[name]]));
  }
  const committed = JSON.parse(
    readFileSync(fileURLToPath(new URL('../config/build-settings.json', import.meta.url)), 'utf8'),
  ) as { settings: SettingsEntry[] };
  return Object.fromEntries(
    committed.settings.filter((entry) => entry.page === true).map((entry) => [entry.name, entry.value]),
  );
}

/** The application's version, as config/app.json gives it to the host. */
export function applicationVersion(): string {
  const app = JSON.parse(readFileSync(fileURLToPath(new URL('../config/app.json', import.meta.url)), 'utf8')) as {
    version?: unknown;
  };
  return typeof app.version === 'string' ? app.version : '';
}

// Assets load from the application's own scheme, so every URL is relative.
export default defineConfig({
  base: './',
  plugins: [react(), cspHashes(), correspondenceTable()],
  define: {
    __PELMIRAN_BUILD_SETTINGS__: JSON.stringify(pageBuildSettings()),
    __PELMIRAN_APP_VERSION__: JSON.stringify(applicationVersion()),
    // Only the end-to-end page build carries the test door; elsewhere its code is dropped.
    __PELMIRAN_E2E_BUILD__: JSON.stringify(process.env.PELMIRAN_E2E_BUILD === '1'),
    // A build for a system package (scripts/package): its updates come from the package manager.
    __PELMIRAN_SYSTEM_PACKAGE__: JSON.stringify(process.env.PELMIRAN_SYSTEM_PACKAGE === '1'),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    manifest: true,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // A bound on a hung test, not a speed check: under a loaded machine rendering is slow.
    testTimeout: 60_000,
    // The runtime protocol validators are generated from their schemas before any test runs.
    globalSetup: ['./scripts/compile-runtime-schemas.mjs'],
    // That module is plain JavaScript of a few megabytes; transforming it would cost each run
    // several seconds, so Node loads it as it is, as the web view does.
    server: { deps: { external: [/\/runtime\/protocol\/generated\//] } },
  },
});
