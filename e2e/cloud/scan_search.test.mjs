// Scans found by a word on them, on the real application (pelmiran-e2e, offline): a case folder
// holding a scanned court order (a PDF of one page image and no text layer), a phone photo of a
// typed page and a Hindi order rendered as a picture, all made here. Open Case Folder takes them
// into custody, the extraction jobs recognise them, and the search tab finds each by a word only
// the picture shows; a Hindi word that is not on the page finds nothing. It runs with the tests
// that share the stand-in's port, since pelmiran-e2e asks that port for updates.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';

import { By, e2eBinary, setValue, startApp, waitForCss } from '../app_driver.mjs';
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
import { rowsWhen } from '../support/workspace_db.mjs';

const home = makeTestHome({ browser: false });
after(() => home.remove());
const env = { ...home.env, MESA_SHADER_CACHE_DISABLE: 'true' };
const caseFolder = path.join(home.home, 'Case Papers');
const matterFolder = path.join(caseFolder, 'Sharma');
const work = fs.mkdtempSync(path.join(home.home, 'scans-'));

// ImageMagick as /usr/bin/convert (another convert may come first in PATH).
const convert = (args) => execFileSync('/usr/bin/convert', args, { stdio: 'pipe' });

/** A PDF of one page showing a greyscale JPEG and nothing else, as a scanner writes it. */
function imageOnlyPdf(jpeg, width, height) {
  const image = fs.readFileSync(jpeg);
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
  const shown = Math.round((540 * height) / width);
  const draw = `q 540 0 0 ${shown} 36 ${792 - 72 - shown} cm /Im1 Do Q`;
  object(['<< /Type /Catalog /Pages 2 0 R >>']);
  object(['<< /Type /Pages /Kids [3 0 R] /Count 1 >>']);
  object([
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>',
  ]);
  object([`<< /Length ${draw.length} >>\nstream\n${draw}\nendstream`]);
  object([
    `<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length ${image.length} >>\nstream\n`,
    image,
    '\nendstream',
  ]);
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
  fs.writeFileSync(path.join(matterFolder, 'Sessions order (scan).pdf'), imageOnlyPdf(order, 1700, 500));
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
}

const start = () => startApp({ binary: e2eBinary, env });

// The extraction jobs run one after another; ask for the next until none is left.
const runJobs = (driver) =>
  driver.executeAsyncScript(function () {
    const done = arguments[arguments.length - 1];
    const commands = window.__PELMIRAN_E2E__.commands;
    const documents = commands.documents ?? commands;
    (async () => {
      for (let i = 0; i < 10 && (await documents.runNextDocumentJob()); i++);
      done(true);
    })().catch(() => done(false));
  });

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

// Recognition takes seconds a page; the page asks for each import's job, and whatever is left is
// asked for here, until every version holds its spans.
async function waitForExtraction(driver, folder) {
  let rows = [];
  const end = Date.now() + 240000;
  while (Date.now() < end) {
    rows = await rowsWhen(folder, VERSIONS_SQL, (found) => found.length === 3, 'the three versions');
    if (rows.every((row) => row.state !== 'pending' && row.state !== 'running')) return rows;
    await runJobs(driver);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  throw new Error(`the three versions extracted: ${JSON.stringify(rows)}`);
}

test('a scanned order, a photo of a page and a Hindi picture are found by a word on them', async (t) => {
  writeFolder();
  const app = await start();
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await openCaseFolder(driver, caseFolder);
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
      (state) => activeName(state) === 'Sharma' && state.files.length === 3,
      'the three scans in the matter',
    );

    // Recognised, not left for review: every version extracted with spans of its own.
    const rows = await waitForExtraction(driver, fs.realpathSync(caseFolder));
    assert.deepEqual(
      rows.map((row) => [row.name, row.state, row.spans > 0]),
      [
        ['Affidavit photo.jpg', 'complete', true],
        ['Hindi order.png', 'complete', true],
        ['Sessions order (scan).pdf', 'complete', true],
      ],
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

    const scan = await searchFor(driver, 'interim');
    assert.deepEqual(scan.names, ['Sessions order (scan).pdf']);
    assert.equal(await textOf(driver, '.sb-search [role="status"]'), '1 search result available.');
    assert.match(await textOf(driver, '.sb-hit'), /interim/i);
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
  } finally {
    await app.stop();
  }
});
