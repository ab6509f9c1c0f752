// One gate for markup reaching the page: no module in web/src may use the HTML-writing sinks
// of the DOM or React, except the modules listed below, each of which writes only the
// output of the draft sanitizer. Draft HTML comes from imported files, pasted text, legacy
// matters and AI output; a single stray sink would let it run in the page.

import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE_ROOT = dirname(fileURLToPath(import.meta.url));

// Path (relative to web/src, with "/") -> why every value it writes is sanitized.
const SANITIZED_WRITERS: ReadonlyMap<string, string> = new Map<string, string>([]);

// The names are assembled so that this file does not trip its own gate.
const SINK_NAMES = [
  ['inner', 'HTML'],
  ['outer', 'HTML'],
  ['insertAdjacent', 'HTML'],
  ['dangerouslySet', 'InnerHTML'],
  ['createContextual', 'Fragment'],
].map((parts) => parts.join(''));
const SINK = new RegExp(`\\b(?:${SINK_NAMES.join('|')})\\b|\\bdocument\\s*\\.\\s*${'wri' + 'te'}(?:ln)?\\b`, 'g');

const SOURCE_FILE = /\.(?:[cm]?[jt]sx?|html?)$/;

function sourceFiles(folder: string): string[] {
  const files: string[] = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) files.push(...sourceFiles(path));
    else if (SOURCE_FILE.test(name)) files.push(path);
  }
  return files;
}

function findSinks(text: string): Array<{ line: number; sink: string }> {
  const found: Array<{ line: number; sink: string }> = [];
  text.split('\n').forEach((line, index) => {
    for (const match of line.matchAll(SINK)) found.push({ line: index + 1, sink: match[0] });
  });
  return found;
}

describe('the HTML sink gate', () => {
  it('finds every sink, whatever the spacing', () => {
    const sample = [
      `el.${SINK_NAMES[0]} = x;`,
      `el['${SINK_NAMES[1]}']`,
      `el.${SINK_NAMES[2]}('beforeend', x)`,
      `<div ${SINK_NAMES[3]}={{ __html: x }} />`,
      `range.${SINK_NAMES[4]}(x)`,
      `document . ${'wri' + 'te'}(x); document.${'wri' + 'te'}ln(y)`,
    ].join('\n');
    expect(findSinks(sample).map((entry) => entry.line)).toEqual([1, 2, 3, 4, 5, 6, 6]);
    expect(findSinks('const innerHtmlLike = documentation.writer;')).toEqual([]);
  });

  it('allows no sink in web/src outside the sanitized writers', () => {
    const offences: string[] = [];
    for (const path of sourceFiles(SOURCE_ROOT)) {
      const name = relative(SOURCE_ROOT, path).split(sep).join('/');
      if (SANITIZED_WRITERS.has(name)) continue;
      for (const { line, sink } of findSinks(readFileSync(path, 'utf8'))) offences.push(`${name}:${line} ${sink}`);
    }
    expect(offences).toEqual([]);
  });

  it('lists only writers that exist and still use a sink', () => {
    for (const name of SANITIZED_WRITERS.keys()) {
      const text = readFileSync(join(SOURCE_ROOT, ...name.split('/')), 'utf8');
      expect(findSinks(text).length, name).toBeGreaterThan(0);
    }
  });
});
