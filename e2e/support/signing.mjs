// Signs update archives with the end-to-end key pair the build made (build/e2e-keys), whose
// public half is compiled into pelmiran-e2e.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { buildInfo } from './build_info.mjs';

/** The minisign signature file's text for `bytes`. */
export function signBytes(bytes, { legacy = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-sign-'));
  try {
    const file = path.join(dir, 'archive.gz');
    fs.writeFileSync(file, bytes);
    const args = ['-S', '-s', path.join(buildInfo().keys, 'minisign.key'), '-m', file, '-x', `${file}.minisig`];
    if (legacy) args.push('-l');
    execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'inherit'] });
    return fs.readFileSync(`${file}.minisig`, 'utf8');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** The update archive form: the one executable, gzip-compressed. */
export function archiveOf(executable) {
  return zlib.gzipSync(executable);
}
