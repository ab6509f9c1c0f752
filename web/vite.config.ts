import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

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
      outDir = join(config.root, config.build.outDir);
    },
    closeBundle() {
      const html = readFileSync(join(outDir, 'index.html'), 'utf8');
      const hashes = { '/index.html': inlineScriptHashes(html) };
      writeFileSync(join(outDir, 'csp-hashes.json'), JSON.stringify(hashes, null, 2) + '\n');
    },
  };
}

// Assets load from the application's own scheme, so every URL is relative.
export default defineConfig({
  base: './',
  plugins: [react(), cspHashes()],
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
  },
});
