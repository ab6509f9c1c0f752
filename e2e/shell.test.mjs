// The desktop shell around the page: closing hides the window, the tray brings it back, the
// file dialog grants what was picked, and plugin commands answer or refuse.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { By, invoke, startApp, testHook, until } from './app_driver.mjs';

const execFileP = promisify(execFile);

let app;
let driver;

before(async () => {
  app = await startApp();
  driver = app.driver;
  await driver.wait(until.elementLocated(By.css('h1')), 30000);
});

after(async () => {
  if (app) await app.stop();
});

test('closing the main window hides it and "Open Pelmiran" brings the same page back', async () => {
  await driver.executeScript('window.__kept = 42');
  // A close request is delivered from the main loop, as a window manager's would be.
  await testHook(driver, { action: 'close' });
  await driver.wait(async () => !(await testHook(driver, { action: 'state' })).visible, 5000);
  assert.deepEqual(await testHook(driver, { action: 'tray-menu', id: 'show' }), { visible: true });
  assert.equal(await driver.executeScript('return window.__kept'), 42);
  assert.deepEqual(await testHook(driver, { action: 'tray-menu', id: 'hide' }), { visible: false });
  assert.deepEqual(await testHook(driver, { action: 'tray-click' }), { visible: true });
  assert.deepEqual(await testHook(driver, { action: 'tray-click' }), { visible: false });
  assert.deepEqual(await testHook(driver, { action: 'tray-menu', id: 'show' }), { visible: true });
});

test('a path picked in the file dialog is granted and a path not picked is not', async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-dialog-'));
  try {
    const picked = path.join(scratch, 'brief.pdf');
    const other = path.join(scratch, 'other.pdf');
    fs.writeFileSync(picked, 'x');
    fs.writeFileSync(other, 'x');
    fs.symlinkSync(scratch, path.join(scratch, 'link'));
    const viaLink = path.join(scratch, 'link', 'brief.pdf');

    await testHook(driver, { action: 'dialog-answer', answer: viaLink });
    const options = { multiple: false, directory: false, title: 'Select File' };
    assert.deepEqual(await invoke(driver, 'plugin:dialog|open', { options }), { ok: viaLink });
    const saveAs = path.join(scratch, 'new', 'draft.docx');
    await testHook(driver, { action: 'dialog-answer', answer: [saveAs] });
    const many = { multiple: true, directory: false, title: 'Import Documents' };
    assert.deepEqual(await invoke(driver, 'plugin:dialog|open', { options: many }), { ok: [saveAs] });
    // A cancelled dialog grants nothing.
    await testHook(driver, { action: 'dialog-answer', answer: null });
    const save = { title: 'Save File', defaultPath: other, filters: [] };
    assert.deepEqual(await invoke(driver, 'plugin:dialog|save', { options: save }), { ok: null });
    const export_ = path.join(scratch, 'export.docx');
    await testHook(driver, { action: 'dialog-answer', answer: export_ });
    assert.deepEqual(await invoke(driver, 'plugin:dialog|save', { options: save }), { ok: export_ });

    const grants = await testHook(driver, { action: 'picker-grants' });
    const real = fs.realpathSync(scratch);
    // Each grant remembers the kind of dialog that made it.
    assert.deepEqual(
      grants.sort(),
      [
        [path.join(real, 'brief.pdf'), 'open'],
        [path.join(real, 'export.docx'), 'save'],
        [path.join(real, 'new', 'draft.docx'), 'open'],
      ].sort(),
    );
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

test('clipboard text written by the page is on the X clipboard', async () => {
  const text = 'Section 138 — नोटिस';
  assert.deepEqual(await invoke(driver, 'plugin:clipboard-manager|write_text', { options: { text } }), {
    ok: null,
  });
  const { stdout } = await execFileP('xclip', ['-o', '-selection', 'clipboard']);
  assert.equal(stdout, text);
});

test('refused plugin commands answer an error and do nothing', async () => {
  const refused = [
    [
      'plugin:shell|open',
      { options: { url: 'file:///etc/passwd' } },
      'Only http, https and mailto addresses can be opened',
    ],
    [
      'plugin:shell|open',
      { options: { url: 'javascript:alert(1)' } },
      'Only http, https and mailto addresses can be opened',
    ],
    [
      'plugin:shell|open',
      { options: { url: 'https:///no-host' } },
      'Only http, https and mailto addresses can be opened',
    ],
    [
      'plugin:http|fetch',
      { options: { url: 'http://127.0.0.1:9/', method: 'GET', headers: [], body: null } },
      'HTTP requests through the host are not allowed',
    ],
    ['plugin:fs|read_file', { path: '/etc/passwd' }, 'plugin:fs|read_file not allowed on window "main"'],
  ];
  for (const [command, args, error] of refused) {
    assert.deepEqual(await invoke(driver, command, args), { error }, command);
  }
  assert.deepEqual(await invoke(driver, 'plugin:os|platform', {}), { ok: 'linux' });
  assert.deepEqual(await invoke(driver, 'plugin:window|is_maximized', {}), { ok: false });
});

test('byte arguments cross the bridge whole as typed arrays or numbers; an oversized envelope is refused by its size', async () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmiran-bytes-'));
  try {
    const real = fs.realpathSync(scratch);
    assert.deepEqual(await invoke(driver, 'allow_workspace_path', { path: real }), { ok: real });
    const large = path.join(real, 'large.bin');
    const sliced = path.join(real, 'sliced.bin');
    const small = path.join(real, 'small.bin');
    for (const file of [large, sliced, small]) {
      await testHook(driver, { action: 'dialog-answer', answer: file });
      const save = { title: 'Save File', filters: [] };
      assert.deepEqual(await invoke(driver, 'plugin:dialog|save', { options: save }), { ok: file });
    }
    const pattern = (i) => (i * 7 + (i >> 11)) & 255;
    const writeBytes = (file, n) =>
      driver.executeAsyncScript(
        function (file, n) {
          const done = arguments[arguments.length - 1];
          const bytes = new Uint8Array(n);
          for (let i = 0; i < n; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
          window.__PELMIRAN__.invoke('write_selected_export', { path: file, contents: bytes }).then(
            (ok) => done({ ok }),
            (error) => done({ error }),
          );
        },
        file,
        n,
      );
    const assertWritten = (file, n) => {
      const written = fs.readFileSync(file);
      assert.equal(written.length, n);
      assert.ok(
        written.every((b, i) => b === pattern(i)),
        file,
      );
    };
    // As request bodies on the application's scheme: more than one request.
    const size = 16 * 1024 * 1024 + 5;
    const answer = await writeBytes(large, size);
    assert.equal(answer.ok?.bytes_written, size, JSON.stringify(answer));
    assertWritten(large, size);
    // Written beside the destination as the bodies came, then moved into place: nothing else
    // is left in the folder.
    assert.deepEqual(
      fs.readdirSync(real).filter((name) => name.startsWith('.pelmiran-export-')),
      [],
    );
    // The road of a host that takes no request bodies: base64 slices in script messages, more
    // than one slice, the last one needing padding.
    await testHook(driver, { action: 'byte-requests', on: false });
    try {
      const slicedSize = 6 * 1024 * 1024 + 5;
      const slicedAnswer = await writeBytes(sliced, slicedSize);
      assert.equal(slicedAnswer.ok?.bytes_written, slicedSize, JSON.stringify(slicedAnswer));
      assertWritten(sliced, slicedSize);
    } finally {
      await testHook(driver, { action: 'byte-requests', on: true });
    }
    // Page code posting to an upload address it was not handed finds nothing there.
    const stranger = await driver.executeAsyncScript(function () {
      const done = arguments[arguments.length - 1];
      fetch(location.origin + '/.host-bytes/' + '0'.repeat(32), { method: 'POST', body: new Uint8Array(4) }).then(
        (response) => done(response.status),
        (error) => done(String(error)),
      );
    });
    assert.equal(stranger, 404);

    const numbers = await invoke(driver, 'write_selected_export', { path: small, contents: [0, 128, 255] });
    assert.equal(numbers.ok?.bytes_written, 3, JSON.stringify(numbers));
    assert.deepEqual([...fs.readFileSync(small)], [0, 128, 255]);

    // The envelope's bound is reached from the page: refused by its length before it is read.
    const refused = await driver.executeAsyncScript(function (folder) {
      const done = arguments[arguments.length - 1];
      const envelope = { pad: 'x'.repeat(65 * 1024 * 1024) };
      window.__PELMIRAN__.invoke('execute_repository_command', { workspacePath: folder, envelope }).then(
        (ok) => done({ ok: typeof ok }),
        (error) => done({ error }),
      );
    }, real);
    assert.deepEqual(refused, {
      error:
        'invalid args `envelope` for command `execute_repository_command`: the argument is 68157450 bytes long, more than the 67108864 bytes allowed',
    });
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
