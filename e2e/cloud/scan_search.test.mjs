// Scans found by a word on them, on the real application (pelmiran-e2e, offline): a case folder
// holding a scanned court order (a PDF of one page image and no text layer), a phone photo of a
// typed page, a Hindi order rendered as a picture, a scanned charge sheet of 60 pages and seven
// typed notes, all made here. The folder's review is set aside once ("Not now") and accepted on
// the next sync; the native worker then reads all eleven with nothing in the page asking it to,
// the overview tells how far the long scan has been read, and the search tab finds each scan by a
// word only the picture shows; a Hindi word that is not on the page finds nothing. It runs with
// the tests that share the stand-in's port, since pelmiran-e2e asks that port for updates. The
// scan's hit and preview say its text was recognised, the preview shows the scanned page beside
// that text, and Export searchable PDF writes the page back with the recognised words laid over
// it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { By, e2eBinary, setValue, startApp, testHook, waitForCss } from '../app_driver.mjs';
import { makeTestHome } from '../support/test_home.mjs';
import {
  activeName,
  clickButton,
  answerFolderReview,
  openCaseFolder,
  screenshot,
  storeState,
  waitForStore,
} from '../support/workstation_page.mjs';
import { toastText } from '../support/toasts.mjs';
import { workspaceRows } from '../support/workspace_db.mjs';

const home = makeTestHome({ browser: false });
after(() => home.remove());
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const caseFolder = path.join(home.home, 'Case Papers');
const matterFolder = path.join(caseFolder, 'Sharma');
const work = fs.mkdtempSync(path.join(home.home, 'scans-'));

// ImageMagick as /usr/bin/convert (another convert may come first in PATH).
const convert = (args) => execFileSync('/usr/bin/convert', args, { stdio: 'pipe' });

/**
 * A PDF of pages each showing a greyscale JPEG and nothing else, as a scanner writes them:
 * `pages` holds {jpeg, width, height}; a page is letter size, or `pageHeight` points tall.
 */
function imageOnlyPdf(pages, pageHeight = 792) {
  const parts = [];
  const offsets = [];
  let size = 0;
  const add = (chunk) => {
    const bytes = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, 'latin1');
    parts.push(bytes);
    size += bytes.length;
  };
  const object = (body) => {
    offsets.push(size);
    add(`${offsets.length} 0 obj\n`);
    for (const piece of body) add(piece);
    add('\nendobj\n');
  };
  add('%PDF-1.4\n');
  // 1: catalog, 2: page tree; then per page: page, content, image.
  const kids = pages.map((_, index) => `${3 + 3 * index} 0 R`).join(' ');
  object(['<< /Type /Catalog /Pages 2 0 R >>']);
  object([`<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`]);
  for (const [index, { jpeg, width, height }] of pages.entries()) {
    const id = 3 + 3 * index;
    const image = fs.readFileSync(jpeg);
    const shown = Math.round((540 * height) / width);
    const bottom = pageHeight === 792 ? 792 - 72 - shown : Math.round((pageHeight - shown) / 2);
    const draw = `q 540 0 0 ${shown} 36 ${bottom} cm /Im1 Do Q`;
    object([
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 ${pageHeight}] /Resources << /XObject << /Im1 ${id + 2} 0 R >> >> /Contents ${id + 1} 0 R >>`,
    ]);
    object([`<< /Length ${draw.length} >>\nstream\n${draw}\nendstream`]);
    object([
      `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length ${image.length} >>\nstream\n`,
      image,
      '\nendstream',
    ]);
  }
  const xref = size;
  add(`xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n`);
  for (const offset of offsets) add(`${String(offset).padStart(10, '0')} 00000 n \n`);
  add(`trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  return Buffer.concat(parts);
}

function writeFolder() {
  fs.mkdirSync(matterFolder, { recursive: true });
  // The scanned order: typed lines on a white page, kept as a JPEG inside a PDF.
  const order = path.join(work, 'order.jpg');
  convert([
    '-size',
    '1700x500',
    'xc:white',
    '-font',
    'DejaVu-Sans',
    '-pointsize',
    '48',
    '-fill',
    'black',
    '-annotate',
    '+80+150',
    'IN THE COURT OF SESSIONS, PUNE',
    '-annotate',
    '+80+260',
    'The accused is granted interim bail.',
    '-type',
    'Grayscale',
    '-quality',
    '90',
    order,
  ]);
  fs.writeFileSync(
    path.join(matterFolder, 'Sessions order (scan).pdf'),
    imageOnlyPdf([{ jpeg: order, width: 1700, height: 500 }]),
  );
  // A phone photo of a typed page: off-white paper, a slight tilt, some noise and blur.
  convert([
    '-size',
    '1600x900',
    'xc:#f4f1ea',
    '-font',
    'DejaVu-Serif',
    '-pointsize',
    '44',
    '-fill',
    '#222222',
    '-annotate',
    '+90+160',
    'AFFIDAVIT OF THE DEPONENT',
    '-annotate',
    '+90+260',
    'I state that the vakalatnama was signed',
    '-annotate',
    '+90+340',
    'before the notary at Nagpur.',
    '-rotate',
    '1.5',
    '-background',
    '#d9d4c8',
    '-flatten',
    '-attenuate',
    '0.4',
    '+noise',
    'Gaussian',
    '-blur',
    '0x0.7',
    '-quality',
    '85',
    path.join(matterFolder, 'Affidavit photo.jpg'),
  ]);
  // Devanagari at 64 pt, shaped by Pango (vowel signs and conjuncts as a reader sees them).
  execFileSync('pango-view', [
    '-q',
    '--font=Noto Sans Devanagari 64',
    '--dpi=72',
    '--margin=40',
    '--background=white',
    '--text=न्यायालय ने याचिका स्वीकार की',
    '-o',
    path.join(matterFolder, 'Hindi order.png'),
  ]);
  // The charge sheet: 60 short pages of one typed line each, long enough to watch it being read.
  const line = path.join(work, 'line.jpg');
  convert([
    '-size',
    '2000x320',
    'xc:white',
    '-font',
    'DejaVu-Sans',
    '-pointsize',
    '56',
    '-fill',
    'black',
    '-annotate',
    '+60+190',
    'Statement recorded at Shivajinagar',
    '-type',
    'Grayscale',
    line,
  ]);
  const sheet = Array.from({ length: LONG_SCAN_PAGES }, () => ({ jpeg: line, width: 2000, height: 320 }));
  fs.writeFileSync(path.join(matterFolder, 'Charge sheet (scan).pdf'), imageOnlyPdf(sheet, 120));
  for (let i = 1; i <= 7; i++)
    fs.writeFileSync(path.join(matterFolder, `Note ${i}.txt`), `Counsel sought time for the reply, note ${i}.\n`);
}

const LONG_SCAN_PAGES = 60;
const FILES = 11;

const start = () => startApp({ binary: e2eBinary, env });

const textOf = (driver, css) =>
  driver.executeScript('const node = document.querySelector(arguments[0]); return node && node.textContent', css);

// Empties the search tab's field, types `word` into it and answers the search's answer for it.
async function searchFor(driver, word) {
  const input = await driver.findElement(By.css('input[aria-label="Search file contents..."]'));
  const status = () => textOf(driver, '.sb-search [role="status"]');
  await setValue(driver, input, '');
  await driver.wait(async () => (await status()) === 'Type above to search text.', 30000, 'the emptied search');
  await setValue(driver, input, word);
  let last;
  await driver
    .wait(async () => {
      last = await driver.executeScript(`
        return {
          status: document.querySelector('.sb-search [role="status"]').textContent,
          names: [...document.querySelectorAll('.sb-hit .sb-hit__name')].map((node) => node.textContent),
        };`);
      return /available\.$|^No matches found\.$/.test(last.status);
    }, 20000)
    .catch((error) => {
      throw new Error(`the search for ${word}: ${JSON.stringify(last)}`, { cause: error });
    });
  return last;
}

const VERSIONS_SQL =
  'SELECT d.name AS name, v.extraction_state AS state, ' +
  '(SELECT COUNT(*) FROM extraction_spans s WHERE s.document_version_id = v.id) AS spans ' +
  'FROM document_versions v JOIN documents d ON d.id = v.document_id ORDER BY d.name';

// Recognition takes a fraction of a second a page, one page at a time here: wait until every
// version holds its final state, with nothing but the native worker running the jobs.
async function waitForExtraction(folder) {
  let rows = [];
  const end = Date.now() + 240000;
  while (Date.now() < end) {
    try {
      rows = workspaceRows(folder, VERSIONS_SQL);
    } catch (error) {
      rows = [String(error.stderr ?? error.message)];
    }
    if (rows.length === FILES && rows.every((row) => row.state !== 'pending' && row.state !== 'running')) return rows;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  throw new Error(`the versions extracted: ${JSON.stringify(rows)}`);
}

test('scans are read by the native worker after the review is set aside and accepted, and found by a word on them', async (t) => {
  writeFolder();
  const folder = () => fs.realpathSync(caseFolder);
  const app = await start();
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await openCaseFolder(driver, caseFolder);
    // Set aside: the workspace opens with its default matter and nothing taken into custody.
    await answerFolderReview(driver, 'Not now');
    await waitForStore(
      driver,
      (state) => state.isLoaded && !state.syncing && state.matters.length > 0,
      'the opened folder',
    );
    assert.deepEqual(workspaceRows(folder(), VERSIONS_SQL), []);
    // One page at a time, so the long scan is read long enough to watch.
    const saved = await driver.executeAsyncScript(function () {
      const done = arguments[arguments.length - 1];
      window.__PELMIRAN_E2E__.commands.saveAppSetting('documentOcrEngines', '1').then(
        (answer) => done(answer.ok === true),
        () => done(false),
      );
    });
    assert.ok(saved, 'the setting saved');

    // Accepted on the next sync.
    await driver.findElement(By.css('button[aria-label="Sync workspace files"]')).click();
    await answerFolderReview(driver);
    await waitForStore(
      driver,
      (state) => state.isLoaded && !state.syncing && state.matters.some((matter) => matter.name === 'Sharma'),
      'the matter of the scans',
    );
    if (activeName(await storeState(driver)) !== 'Sharma')
      await driver.wait(() => clickButton(driver, 'Sharma', "document.querySelector('.sb-matters')"), 20000);
    await waitForStore(
      driver,
      (state) => activeName(state) === 'Sharma' && state.files.length === FILES,
      'the eleven documents in the matter',
    );

    // The overview tells how far the charge sheet has been read, from the worker's events.
    const progress = new RegExp(`^Reading scanned pages: (\\d+) of ${LONG_SCAN_PAGES}$`);
    let shown = null;
    await driver.wait(
      async () => {
        shown = await driver.executeScript(`
          const rows = [...document.querySelectorAll('.ws-overview-file')];
          const row = rows.find((node) => node.textContent.includes('Charge sheet (scan).pdf'));
          const status = row && [...row.querySelectorAll('*')].find((node) =>
            node.children.length === 0 && node.textContent.startsWith('Reading scanned pages'));
          if (!status) return null;
          row.scrollIntoView({ block: 'center' });
          return status.textContent;`);
        return shown !== null && progress.test(shown);
      },
      120000,
      'the progress line of the charge sheet',
    );
    assert.ok(Number(progress.exec(shown)[1]) < LONG_SCAN_PAGES, shown);
    await screenshot(driver, 'scan-reading-progress', t);

    // Recognised, not left for review: every version extracted with spans of its own, and no
    // job left behind.
    const rows = await waitForExtraction(folder());
    assert.deepEqual(
      rows.map((row) => [row.name, row.state, row.spans > 0]),
      [
        ['Affidavit photo.jpg', 'complete', true],
        ['Charge sheet (scan).pdf', 'complete', true],
        ['Hindi order.png', 'complete', true],
        ...Array.from({ length: 7 }, (_, i) => [`Note ${i + 1}.txt`, 'complete', true]),
        ['Sessions order (scan).pdf', 'complete', true],
      ],
    );
    assert.deepEqual(workspaceRows(folder(), 'SELECT status, COUNT(*) AS jobs FROM document_jobs GROUP BY status'), [
      { status: 'completed', jobs: FILES },
    ]);
    // Once read, the line gives way to the document's state.
    await driver.wait(
      async () =>
        !(await driver.executeScript(
          "return [...document.querySelectorAll('.ws-overview-file')].some((row) => row.textContent.includes('Reading scanned pages'))",
        )),
      20000,
      'the progress line gone',
    );

    await driver.findElement(By.css('.sb-activity button[aria-label="Search workspace"]')).click();
    await waitForCss(driver, 'input[aria-label="Search file contents..."]', 30000);

    const photo = await searchFor(driver, 'vakalatnama');
    assert.deepEqual(photo.names, ['Affidavit photo.jpg']);
    const hindi = await searchFor(driver, 'न्यायालय');
    assert.deepEqual(hindi.names, ['Hindi order.png']);
    // Not on the page, though its letters are: no hit inside another word.
    const absent = await searchFor(driver, 'कर');
    assert.deepEqual(absent.names, []);

    const sheet = await searchFor(driver, 'Shivajinagar');
    assert.deepEqual([...new Set(sheet.names)], ['Charge sheet (scan).pdf']);
    const scan = await searchFor(driver, 'interim');
    assert.deepEqual(scan.names, ['Sessions order (scan).pdf']);
    assert.equal(await textOf(driver, '.sb-search [role="status"]'), '1 search result available.');
    assert.match(await textOf(driver, '.sb-hit'), /interim/i);
    const recognised = /^Recognised from a scan · confidence \d{1,3} %$/;
    assert.match(await textOf(driver, '.sb-hit .sb-hit__scan'), recognised);
    await screenshot(driver, 'scan-search-result', t);

    // The hit opens the scan's recognised text in the preview.
    await driver.findElement(By.css('.sb-hit')).click();
    await waitForCss(driver, '.dp-title', 20000);
    await driver.wait(
      async () => (await textOf(driver, '.dp-title')) === 'Sessions order (scan).pdf',
      20000,
      'the scan opened',
    );
    await waitForCss(driver, '.dp-text', 20000);
    assert.match(await textOf(driver, '.dp-text'), /interim bail/);

    // The page says it was recognised, with the confidence stored for it, and shows the scan
    // beside its text on request, drawn from the stored file and written nowhere.
    const page = '.dp-page[aria-label="Page 1"]';
    assert.match(await textOf(driver, `${page} .dp-page__mark`), recognised);
    const pngFiles = () =>
      execFileSync('find', [home.home, '-name', '*.png', '-newer', path.join(matterFolder, 'Hindi order.png')], {
        encoding: 'utf8',
      });
    const before = pngFiles();
    await driver.findElement(By.xpath("//button[normalize-space()='Show page image']")).click();
    const picture = await driver.wait(
      () =>
        driver.executeScript(`
          const image = document.querySelector('${page} .dp-page__image img');
          return image && image.complete && image.naturalWidth > 0
            ? { width: image.naturalWidth, height: image.naturalHeight, data: image.src.startsWith('data:image/png;base64,') }
            : null;`),
      30000,
      'the page image shown',
    );
    // The whole Letter page the scan lies on, drawn at most 1600 pixels on its long side.
    assert.equal(picture.data, true);
    assert.ok(picture.height > 1000 && picture.height <= 1600, JSON.stringify(picture));
    assert.ok(Math.abs(picture.width / picture.height - 612 / 792) < 0.01, JSON.stringify(picture));
    assert.equal(pngFiles(), before, 'no picture of the page was written');
    await screenshot(driver, 'scan-preview-page-image', t);

    // Export searchable PDF: the saved file holds the scan with the recognised words over it.
    const exported = path.join(home.dirs.documents, 'Sessions order (searchable).pdf');
    await testHook(driver, { action: 'dialog-answer', answer: exported });
    await driver.findElement(By.xpath("//button[normalize-space()='Export searchable PDF']")).click();
    await toastText(driver, 'Searchable PDF saved', 60000);
    const dialog = await testHook(driver, { action: 'last-dialog' });
    assert.equal(dialog.title, 'Export Searchable PDF');
    assert.equal(path.basename(dialog.defaultPath ?? ''), 'Sessions order (scan) (searchable).pdf');
    const layer = execFileSync('pdftotext', ['-layout', exported, '-'], { encoding: 'utf8' });
    assert.match(layer, /interim\s+bail/i);
    assert.match(layer, /SESSIONS/);
    const images = execFileSync('pdfimages', ['-list', exported], { encoding: 'utf8' });
    assert.match(images, /\b1700\s+500\s+gray\b/, 'the scanned image is kept as it was');
  } finally {
    await app.stop();
  }
});
