// Signs update archives with the end-to-end key pair the build made (build/e2e-keys), whose
// public half is compiled into pelmiran-e2e.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { buildInfo } from './build_info.mjs';

/** The archive name the stand-in serves a release under. */
export const releaseFileName = (version) => `pelmiran-${version}.gz`;

/**
 * The minisign signature file's text for `bytes`, its trusted comment naming the release it was
 * made for ("version:<v> file:<name>"), as the host requires of an update.
 */
export function signBytes(bytes, { version, file = releaseFileName(version), legacy = false }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-sign-'));
  try {
    const archive = path.join(dir, 'archive.gz');
    fs.writeFileSync(archive, bytes);
    const args = ['-S', '-s', path.join(buildInfo().keys, 'minisign.key'), '-m', archive, '-x', `${archive}.minisig`];
    args.push('-t', `version:${version} file:${file}`);
    if (legacy) args.push('-l');
    execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'inherit'] });
    return fs.readFileSync(`${archive}.minisig`, 'utf8');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** The update archive form: the one executable, gzip-compressed. */
export function archiveOf(executable) {
  return zlib.gzipSync(executable);
}
