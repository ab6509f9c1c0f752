// Export benchmark: 100 MiB written through write_selected_export from the web view, the bytes
// handed to window.__PELMIRAN__.invoke as the page's export path hands them (a Uint8Array),
// against a direct synchronised write of the same bytes from this process (temporary file,
// fsync, rename, fsync of the folder). Also reports the peak resident memory that the host
// process and the web process gained during the call. Run by scripts/bench; goals: ratio
// (baseline/ours) >= 0.5, host peak <= 3 x the payload; both are written to
// $PELMIRAN_BENCH_FIGURES (Export100MiBBridge, Export100MiBHostPeak).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { invoke, startApp, testHook } from './app_driver.mjs';

const PAYLOAD = 100 * 1024 * 1024;
const ROUNDS = Number(process.env.PELMIRAN_EXPORT_BENCH_ROUNDS ?? 3);
const binary = process.env.PELMIRAN_APP;

// The same pseudo-random bytes on both sides.
function fill(bytes) {
  let x = 11;
  for (let i = 0; i < bytes.length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

function status(pid, field) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const m = text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : 0;
}

function resetPeak(pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// The host process runs this binary; its web process is a child of it.
function processes() {
  const exe = fs.realpathSync(binary);
  let host = 0;
  const all = fs
    .readdirSync('/proc')
    .filter((n) => /^\d+$/.test(n))
    .map(Number);
  for (const pid of all) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === exe) host = pid;
    } catch {
      // gone, or not ours to read
    }
  }
  let web = 0;
  for (const pid of all) {
    try {
      if (parentOf(pid) === host && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebProcess')) web = pid;
    } catch {
      // gone
    }
  }
  return { host, web };
}

function directWrite(folder, bytes) {
  const temp = path.join(folder, '.direct.tmp');
  const dest = path.join(folder, 'direct.bin');
  const start = performance.now();
  const fd = fs.openSync(temp, 'wx');
  fs.writeSync(fd, bytes);
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  fs.renameSync(temp, dest);
  const dir = fs.openSync(folder, 'r');
  fs.fsyncSync(dir);
  fs.closeSync(dir);
  return performance.now() - start;
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-export-bench-'));
const real = fs.realpathSync(scratch);
const target = path.join(real, 'export.bin');
const app = await startApp(binary);
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  const { host, web } = processes();
  if (!host) throw new Error('the host process was not found');
  await invoke(driver, 'allow_workspace_path', { path: real });
  await testHook(driver, { action: 'dialog-answer', answer: target });
  await invoke(driver, 'plugin:dialog|save', { options: { title: 'Save File', filters: [] } });
  // The page's content policy allows no eval: the same fill, written out again.
  await driver.executeScript(function (size) {
    const bytes = new Uint8Array(size);
    let x = 11;
    for (let i = 0; i < bytes.length; i++) {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      bytes[i] = x >>> 24;
    }
    window.__benchBytes = bytes;
  }, PAYLOAD);

  const expected = fill(new Uint8Array(PAYLOAD));
  const ours = [];
  const baseline = [];
  let hostPeak = 0;
  let webPeak = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    const hostBase = status(host, 'VmRSS');
    const webBase = web ? status(web, 'VmRSS') : 0;
    resetPeak(host);
    if (web) resetPeak(web);
    const answer = await driver.executeAsyncScript(function (file) {
      const done = arguments[arguments.length - 1];
      const start = performance.now();
      window.__PELMIRAN__.invoke('write_selected_export', { path: file, contents: window.__benchBytes }).then(
        (ok) => done({ ok, ms: performance.now() - start }),
        (error) => done({ error: String(error?.details?.message ?? error) }),
      );
    }, target);
    if (answer.error) throw new Error(answer.error);
    if (answer.ok?.bytes_written !== PAYLOAD) throw new Error(`unexpected answer ${JSON.stringify(answer.ok)}`);
    ours.push(answer.ms);
    hostPeak = Math.max(hostPeak, status(host, 'VmHWM') - hostBase);
    if (web) webPeak = Math.max(webPeak, status(web, 'VmHWM') - webBase);
    baseline.push(directWrite(real, expected));
    fs.rmSync(path.join(real, 'direct.bin'));
  }
  if (!Buffer.from(expected.buffer).equals(fs.readFileSync(target))) throw new Error('the exported bytes differ');

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const o = median(ours);
  const b = median(baseline);
  const mib = (kib) => kib / 1024;
  const ms = (v) => v.toFixed(1).padStart(12);
  console.log(`${'100 MiB export through the bridge (ms, median)'.padEnd(58)} ${ms(o)}`);
  console.log(`${'100 MiB direct synchronised write (ms, median)'.padEnd(58)} ${ms(b)}`);
  console.log(
    `${'Export100MiBBridge ratio (baseline/ours), goal >= 0.5'.padEnd(58)} ${(b / o).toFixed(3).padStart(12)}`,
  );
  console.log(`${'host process peak gained (MiB)'.padEnd(58)} ${mib(hostPeak).toFixed(1).padStart(12)}`);
  console.log(`${'host peak / payload, goal <= 3'.padEnd(58)} ${(mib(hostPeak) / 100).toFixed(3).padStart(12)}`);
  if (web) console.log(`${'web process peak gained (MiB)'.padEnd(58)} ${mib(webPeak).toFixed(1).padStart(12)}`);
  if (process.env.PELMIRAN_BENCH_FIGURES) {
    fs.appendFileSync(
      process.env.PELMIRAN_BENCH_FIGURES,
      `Export100MiBBridge\t${(b / o).toFixed(3)}\nExport100MiBHostPeak\t${(mib(hostPeak) / 100).toFixed(3)}\n`,
    );
  }
} finally {
  await app.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
