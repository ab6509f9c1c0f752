// @vitest-environment node
// The validators as built: one per name of the five families, in a chunk of their own, and no
// schema compiler (nothing that needs `new Function` or `eval`) in that chunk or any page bundle.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { build } from 'vite';
// @ts-expect-error The compile script is plain JavaScript without declarations.
import { FAMILIES, loadSchemas, outputModule } from '../../../../scripts/compile-runtime-schemas.mjs';

const web = path.resolve(import.meta.dirname, '../../../..');
const DYNAMIC_CODE = /\bnew Function\b|\bFunction\s*\(\s*["'`]|\beval\s*\(/;
// Texts that only Ajv's schema compiler carries.
const COMPILER_MARKERS = ['schema with key or id', 'unknown keyword: "', 'moduleCode: ajv instance'];

interface ManifestChunk {
  file: string;
  src?: string;
  isEntry?: boolean;
  isDynamicEntry?: boolean;
  imports?: string[];
  dynamicImports?: string[];
}

describe('the generated validators', () => {
  it('hold one validator for every name of the five families', async () => {
    const { families } = await import(/* @vite-ignore */ outputModule);
    const schemas = loadSchemas() as Array<{ key: string; schema: { $defs: Record<string, unknown> } }>;
    expect(Object.keys(families).sort()).toEqual([...FAMILIES].sort());
    for (const { key, schema } of schemas) {
      if (key === 'base') continue;
      const names = Object.keys(schema.$defs);
      expect(Object.keys(families[key]).sort()).toEqual([...names].sort());
      for (const name of names) expect(typeof families[key][name]).toBe('function');
    }
    expect(DYNAMIC_CODE.test(readFileSync(outputModule, 'utf8'))).toBe(false);
  });

  it('are a chunk of their own, and no bundle holds a schema compiler', async () => {
    const outDir = mkdtempSync(path.join(tmpdir(), 'pelmiran-page-build-'));
    try {
      await build({
        root: web,
        configFile: path.join(web, 'vite.config.ts'),
        logLevel: 'silent',
        build: {
          outDir,
          emptyOutDir: true,
          // The page imports the checker; a second entry stands for that import here, keeping
          // its exports as an importer would.
          rolldownOptions: {
            input: {
              index: path.join(web, 'index.html'),
              checker: path.join(web, 'src/lib/runtime/protocol/validate.ts'),
            },
            preserveEntrySignatures: 'exports-only',
          },
        },
      });
      const manifest: Record<string, ManifestChunk> = JSON.parse(
        readFileSync(path.join(outDir, '.vite/manifest.json'), 'utf8'),
      );
      const validatorsSource = 'src/lib/runtime/protocol/generated/runtimeValidators.js';
      const validators = manifest[validatorsSource];
      expect(validators?.isDynamicEntry).toBe(true);
      // The chunk holding the checker (the entry itself, or a chunk it shares with the page)
      // loads the validators on demand and holds none of them.
      const checkerChunks = Object.values(manifest).filter((chunk) => chunk.dynamicImports?.includes(validatorsSource));
      expect(checkerChunks.length).toBeGreaterThan(0);
      for (const chunk of checkerChunks) {
        expect(readFileSync(path.join(outDir, chunk.file), 'utf8')).not.toContain('matterIntelligenceDelivery');
      }
      const validatorText = readFileSync(path.join(outDir, validators.file), 'utf8');
      expect(validatorText).toContain('matterIntelligenceDelivery');

      const bundles = readdirSync(path.join(outDir, 'assets')).filter((f) => f.endsWith('.js'));
      expect(bundles.length).toBeGreaterThan(1);
      for (const file of bundles) {
        const text = readFileSync(path.join(outDir, 'assets', file), 'utf8');
        expect(DYNAMIC_CODE.test(text), `${file} holds dynamic code`).toBe(false);
        for (const marker of COMPILER_MARKERS) expect(text.includes(marker), `${file} holds "${marker}"`).toBe(false);
      }
    } finally {
      rmSync(outDir, { recursive: true, force: true });
    }
  }, 120_000);
});
