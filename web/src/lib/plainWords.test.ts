// Every code the native side answers and every reason the page's own AI runtime gives is read
// out of the sources, so a new one without plain words fails here rather than on a screen.

import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { NativeCommandFailure } from './desktop/nativeFailure';
import { RepositoryFailure } from './repository/transport';
import {
  KEY_NOT_ON_COMPUTER,
  OPENING_CAUSES,
  UNKNOWN_CAUSE,
  countOf,
  holdsInternalCode,
  plainFailureText,
  unableTo,
} from './plainWords';

const SOURCE_ROOT = dirname(fileURLToPath(import.meta.url));
const WEB_SOURCE = join(SOURCE_ROOT, '..');
const NATIVE_SOURCE = join(SOURCE_ROOT, '..', '..', '..', 'native', 'src');

function files(folder: string, name: RegExp): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(folder)) {
    const path = join(folder, entry);
    if (statSync(path).isDirectory()) found.push(...files(path, name));
    else if (name.test(entry) && !/\.test\.tsx?$/.test(entry)) found.push(path);
  }
  return found;
}

function collect(paths: string[], patterns: RegExp[]): Set<string> {
  const found = new Set<string>();
  for (const path of paths) {
    const text = readFileSync(path, 'utf8');
    for (const pattern of patterns) for (const match of text.matchAll(pattern)) found.add(match[1]);
  }
  return found;
}

// The codes a native failure carries: its record's code or its repository error's.
const nativeCodes = collect(files(NATIVE_SOURCE, /\.(?:cpp|h)$/), [
  /(?:new_native_error|native_error_with_message)\("([A-Z][A-Z0-9_]+)"/g,
  /\{"code", "([A-Z][A-Z0-9_]+)"\}/g,
]);
// The disk-full code arrives with the storage work beside this one.
nativeCodes.add('STORAGE_FULL');
nativeCodes.add('RECOVERY_REQUIRED');

// The page's own failure codes and the AI runtime's reasons, where the page raises them.
const pageReasons = collect(files(WEB_SOURCE, /\.tsx?$/), [
  /\bfail\('([a-z][a-z0-9]*(?:_[a-z0-9]+)+)'/g,
  /new Error\('([A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)+)'\)/g,
  /\breason: '([a-z][a-z0-9]*(?:_[a-z0-9]+)+)'/g,
  /\boff\('([a-z][a-z0-9]*(?:_[a-z0-9]+)+)'\)/g,
  /[Rr]eason = [^;]*?'([a-z][a-z0-9]*(?:_[a-z0-9]+)+)'/g,
  /\bcode: '([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)'/g,
]);

describe('plain words of every failure', () => {
  it('finds the codes and reasons in the sources', () => {
    expect([...nativeCodes]).toEqual(expect.arrayContaining(['REVISION_CONFLICT', 'PERSISTENCE_ERROR', 'NOT_FOUND']));
    expect([...pageReasons]).toEqual(
      expect.arrayContaining(['runtime_unavailable', 'receipt_trust_unconfigured', 'controlled_drafting_result_stale']),
    );
  });

  it.each([...nativeCodes, ...pageReasons, ...OPENING_CAUSES].map((token) => [token]))(
    '%s reads as a plain sentence',
    (token) => {
      const text = plainFailureText(token);
      expect(text).not.toBe(UNKNOWN_CAUSE);
      expect(holdsInternalCode(text)).toBe(false);
      expect(text).toMatch(/^[A-Z].*[.]$/s);
    },
  );

  it('reads each form of failure the page holds', () => {
    const cases: [unknown, string | RegExp][] = [
      [{ version: 1, code: 'REVISION_CONFLICT', details: { currentRevision: 4 } }, /changed in another window/],
      [new RepositoryFailure({ code: 'REVISION_CONFLICT', current_revision: 3 }), /changed in another window/],
      [new NativeCommandFailure({ version: 1, code: 'STORAGE_FULL', details: {} }), /disk .* is full/],
      [{ code: 'PERSISTENCE_ERROR', message: 'Persistence failure', details: { cause: 'read_only' } }, /read-only/],
      [{ code: 'PERSISTENCE_ERROR', message: 'x', details: { cause: 'full' } }, /disk .* is full/],
      [{ code: 'PERSISTENCE_ERROR', message: 'x', details: { cause: 'damaged' } }, /damaged/],
      [{ code: 'VALIDATION_ERROR', message: 'A matter needs a name.' }, 'A matter needs a name.'],
      [
        { version: 1, code: 'NATIVE_COMMAND_FAILED', details: { message: 'The file is too large to import.' } },
        'The file is too large to import.',
      ],
      ['RECOVERY_REQUIRED: The workspace is encrypted but its OS-protected key is unavailable', KEY_NOT_ON_COMPUTER],
      ['REVISION_CONFLICT: The draft changed', 'The draft changed'],
      [{ code: 'VALIDATION_ERROR', message: 'entry_type is invalid' }, 'entry type is invalid'],
      [
        'Copilot is unavailable: runtime_unavailable',
        'Copilot is unavailable: the AI service is not available in this copy of Pelmiran',
      ],
      ['Could not open bail_application.pdf', 'Could not open bail_application.pdf'],
      [new Error('copilot_run_stale'), /matter changed/],
      [Object.assign(new Error('Search cancelled'), { name: 'AbortError' }), 'It was cancelled.'],
      [undefined, UNKNOWN_CAUSE],
      ['', UNKNOWN_CAUSE],
      ['SOMETHING_NEW_HAPPENED', UNKNOWN_CAUSE],
    ];
    for (const [failure, expected] of cases) {
      const text = plainFailureText(failure);
      if (typeof expected === 'string') expect(text).toBe(expected);
      else expect(text).toMatch(expected);
      expect(holdsInternalCode(text)).toBe(false);
    }
  });

  it('words a failed action as "Unable to <verb> <object>: <cause>"', () => {
    expect(unableTo('save the draft', 'STORAGE_FULL')).toBe(
      'Unable to save the draft: the disk that holds the workspace is full. Free some space, then try again.',
    );
    expect(unableTo('ask the assistant', 'quota_exceeded')).toBe(
      'Unable to ask the assistant: the AI service usage limit has been reached. Try again later.',
    );
    expect(unableTo('start the assistant', 'invalid_production_configuration')).toBe(
      'Unable to start the assistant: the AI assistant could not be started.',
    );
  });

  it('tells codes from the words around them', () => {
    const table: [string, boolean][] = [
      ['REVISION_CONFLICT', true],
      ['Failed: runtime_unavailable.', true],
      ['bail_application • Rev 1', true],
      ['FIR No. 45/2024 under BNSS', false],
      ['Opened notes_final.docx', false],
      ['/home/lawyer/case_files/notes', false],
      ['3 files', false],
    ];
    for (const [text, holds] of table) expect([text, holdsInternalCode(text)]).toEqual([text, holds]);
  });

  it('counts with the right noun', () => {
    expect([countOf(0, 'file'), countOf(1, 'file'), countOf(2, 'result'), countOf(1, 'entry', 'entries')]).toEqual([
      '0 files',
      '1 file',
      '2 results',
      '1 entry',
    ]);
    expect(countOf(150000, 'page')).toBe('1,50,000 pages');
  });
});
