// Compiles the page's JSON schemas into ES modules of standalone validators: the runtime
// protocol's families, and the shapes of the native answers the repository client reads.
//
// The production content security policy forbids `new Function`, which Ajv's compiler needs,
// so the page never compiles a schema: it loads these modules, built here with every strict rule
// an error. A schema that does not compile stops the build. Run by the page build and before
// Vitest (as its global setup); the output is generated, not committed.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import standaloneCode from 'ajv/dist/standalone/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const protocolDir = path.resolve(here, '../src/lib/runtime/protocol');
export const schemaDir = path.join(protocolDir, 'schemas');
export const outputDir = path.join(protocolDir, 'generated');
export const outputModule = path.join(outputDir, 'runtimeValidators.js');

export const answerSchemaFile = path.resolve(here, '../src/lib/repository/schemas/answers.json');
export const answerOutputDir = path.resolve(here, '../src/lib/repository/generated');
export const answerOutputModule = path.join(answerOutputDir, 'answerValidators.js');
// The definitions of the answer schema that the page looks up by name; the others are parts.
export const ANSWER_NAME = /^(query_[A-Za-z]+|command(_[A-Za-z]+)?|document_[a-z_]+|failure)$/;

// Registration order matters only for readability of errors; references resolve by identifier.
export const SCHEMA_FILES = [
  ['base', 'base.json'],
  ['milestone3', 'milestone3.json'],
  ['milestone5', 'milestone5.json'],
  ['milestone6', 'milestone6.json'],
  ['milestone7', 'milestone7.json'],
  ['milestone8', 'milestone8.json'],
];
// The families looked up by name; the base schema is reached only through references.
export const FAMILIES = ['milestone3', 'milestone5', 'milestone6', 'milestone7', 'milestone8'];

// Ajv's standalone code names its runtime helpers with CommonJS `require` calls. The page is an
// ES module, so each helper is replaced: the two small value helpers by the plain functions
// below, written into the module itself, the string formats by an import of ajv-formats' formats
// module (plain data and functions, not the compiler). The module then needs no transform: Vitest
// loads it as it is, like the web view.
const RUNTIME_HELPERS = `
// Length of a string in Unicode code points (a surrogate pair counts once).
function ucs2length(text) {
  let length = 0;
  let index = 0;
  while (index < text.length) {
    const unit = text.charCodeAt(index++);
    if (unit >= 0xd800 && unit <= 0xdbff && index < text.length) {
      const next = text.charCodeAt(index);
      if ((next & 0xfc00) === 0xdc00) index++;
    }
    length++;
  }
  return length;
}
// Deep equality of JSON values: arrays by position, objects by their key sets.
function equal(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return a !== a && b !== b;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!equal(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) if (!Object.prototype.hasOwnProperty.call(b, key) || !equal(a[key], b[key])) return false;
  return true;
}
`;
const RUNTIME_REPLACEMENTS = new Map([
  ['require("ajv/dist/runtime/ucs2length").default', 'ucs2length'],
  ['require("ajv/dist/runtime/equal").default', 'equal'],
  ['require("ajv-formats/dist/formats").fullFormats', 'fullFormats'],
]);

export function loadSchemas() {
  return SCHEMA_FILES.map(([key, file]) => ({
    key,
    schema: JSON.parse(readFileSync(path.join(schemaDir, file), 'utf8')),
  }));
}

function strictAjv(options = {}) {
  return new Ajv2020({
    strict: true,
    allErrors: true,
    // Every reference stays a call to the one function of its definition: inlined, the
    // definitions shared by the large messages would be copied into each of them.
    inlineRefs: false,
    // The page only needs pass or fail; error texts would triple the module's size.
    messages: false,
    code: { source: true, esm: true },
    ...options,
  });
}

// The standalone code of `refs` (export name to schema reference), made importable as it is.
function standaloneModule(ajv, refs) {
  let code = standaloneCode(ajv, refs);
  for (const [expression, name] of RUNTIME_REPLACEMENTS) code = code.split(expression).join(name);
  const leftover = code.match(/require\([^)]*\)/);
  if (leftover) throw new Error(`generated validators need an unknown runtime helper: ${leftover[0]}`);
  if (/\bnew Function\b|\beval\s*\(/.test(code)) throw new Error('generated validators hold dynamic code');
  return code.replace(/^"use strict";/, '');
}

function digestOf(value) {
  return createHash('sha256').update(JSON.stringify(value)).digest('hex');
}

export function loadAnswerSchema() {
  return JSON.parse(readFileSync(answerSchemaFile, 'utf8'));
}

// Builds the answer validators' module text: a frozen table from answer name to validator.
// Throws on a schema or definition that does not compile under the strict rules.
export function buildAnswerValidatorModule() {
  // Union types ("a text or null") are how the native side's nullable columns are written. The
  // answers' definitions are small, so they are inlined, and a check stops at its first fault.
  const ajv = strictAjv({ allowUnionTypes: true, allErrors: false, inlineRefs: true });
  const schema = loadAnswerSchema();
  ajv.addSchema(schema);
  const refs = {};
  const names = [];
  for (const name of Object.keys(schema.$defs)) {
    const ref = `${schema.$id}#/$defs/${name}`;
    if (!ajv.getSchema(ref)) throw new Error(`definition ${ref} did not compile`);
    if (!ANSWER_NAME.test(name)) continue;
    refs[`answer_${names.length}`] = ref;
    names.push(name);
  }
  if (names.length === 0) throw new Error('the answer schema names no answer');
  const entries = names.map((name, index) => `  ${JSON.stringify(name)}: answer_${index},`);
  return [
    '// Generated by web/scripts/compile-runtime-schemas.mjs from src/lib/repository/schemas/answers.json. Do not edit.',
    `// Schema digest: sha256:${digestOf(schema)}`,
    '/* eslint-disable */',
    RUNTIME_HELPERS,
    standaloneModule(ajv, refs),
    '',
    'export const answers = Object.freeze(Object.assign(Object.create(null), {',
    ...entries,
    '}));',
    '',
  ].join('\n');
}

function exportName(family, name) {
  return `${family}_${name}`;
}

// Builds the module text. Throws on any schema that does not compile under the strict rules.
export function buildValidatorModule() {
  const ajv = strictAjv();
  addFormats(ajv, { mode: 'full', keywords: true });
  const schemas = loadSchemas();
  for (const { schema } of schemas) ajv.addSchema(schema);

  const refs = {};
  const tables = {};
  for (const { key, schema } of schemas) {
    const id = schema.$id;
    // Every definition compiles, the base ones included, so a fault in a definition that no
    // family names still stops the build.
    if (!ajv.getSchema(id)) throw new Error(`schema ${id} did not compile`);
    for (const name of Object.keys(schema.$defs)) {
      const ref = `${id}#/$defs/${name}`;
      if (!ajv.getSchema(ref)) throw new Error(`definition ${ref} did not compile`);
      if (key === 'base') continue;
      refs[exportName(key, name)] = ref;
      (tables[key] ??= []).push(name);
    }
  }

  const code = standaloneModule(ajv, refs);
  const familyLines = FAMILIES.map((family) => {
    const entries = tables[family].map((name) => `  ${JSON.stringify(name)}: ${exportName(family, name)},`);
    return `  ${family}: Object.freeze(Object.assign(Object.create(null), {\n${entries.join('\n')}\n  })),`;
  });
  const schemaDigest = digestOf(schemas.map((s) => s.schema));
  return [
    '// Generated by web/scripts/compile-runtime-schemas.mjs from schemas/*.json. Do not edit.',
    `// Schema set digest: sha256:${schemaDigest}`,
    '/* eslint-disable */',
    'import { fullFormats } from "ajv-formats/dist/formats.js";',
    RUNTIME_HELPERS,
    code,
    '',
    'export const families = Object.freeze({',
    ...familyLines,
    '});',
    '',
  ].join('\n');
}

const DECLARATIONS = `// Generated by web/scripts/compile-runtime-schemas.mjs. Do not edit.
export type RuntimeValidator = (value: unknown) => boolean;
export declare const families: Readonly<
  Record<'milestone3' | 'milestone5' | 'milestone6' | 'milestone7' | 'milestone8', Readonly<Record<string, RuntimeValidator>>>
>;
`;

const ANSWER_DECLARATIONS = `// Generated by web/scripts/compile-runtime-schemas.mjs. Do not edit.
export type AnswerValidator = (value: unknown) => boolean;
export declare const answers: Readonly<Record<string, AnswerValidator>>;
`;

function writeIfChanged(file, text) {
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return false;
  writeFileSync(file, text);
  return true;
}

export function compileRuntimeSchemas() {
  const text = buildValidatorModule();
  mkdirSync(outputDir, { recursive: true });
  writeIfChanged(outputModule, text);
  writeIfChanged(path.join(outputDir, 'runtimeValidators.d.ts'), DECLARATIONS);
  const answerText = buildAnswerValidatorModule();
  mkdirSync(answerOutputDir, { recursive: true });
  writeIfChanged(answerOutputModule, answerText);
  writeIfChanged(path.join(answerOutputDir, 'answerValidators.d.ts'), ANSWER_DECLARATIONS);
  return outputModule;
}

// Vitest global setup.
export function setup() {
  compileRuntimeSchemas();
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  try {
    compileRuntimeSchemas();
  } catch (error) {
    console.error(`compile-runtime-schemas: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
