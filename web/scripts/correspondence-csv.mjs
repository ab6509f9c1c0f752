// Reads the old-to-new criminal code correspondence (web/src/lib/citator/
// criminal-law-correspondence.csv) into rows for the page. The page build and Vitest load the
// file through the Vite plugin in vite.config.ts, so the CSV stays the one source of the tables
// and the page carries only the rows, checked here: a malformed file stops the build.

const COLUMNS = [
  'old_act',
  'old_section',
  'old_title',
  'new_act',
  'new_section',
  'new_title',
  'relationship',
  'sources',
  'confidence',
];
const CODE_PAIRS = { IPC: 'BNS', CrPC: 'BNSS', IEA: 'BSA' };
const RELATIONSHIPS = new Set(['same', 'modified', 'merged', 'split', 'omitted']);
const CONFIDENCES = new Set(['high', 'medium', 'low']);
const OLD_SECTION = /^\d+[A-Z]*$/;

/** The records of a CSV text (RFC 4180: quoted fields, doubled quotes, CRLF or LF). */
export function parseCsv(text) {
  const records = [];
  let record = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i += 1;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"' && field === '') quoted = true;
    else if (c === ',') {
      record.push(field);
      field = '';
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i += 1;
      record.push(field);
      records.push(record);
      record = [];
      field = '';
    } else field += c;
  }
  if (quoted) throw new Error('the file ends inside a quoted field');
  if (field !== '' || record.length > 0) {
    record.push(field);
    records.push(record);
  }
  return records.filter((entry) => !(entry.length === 1 && entry[0] === ''));
}

/** The checked rows of the correspondence file; throws with the line at fault. */
export function parseCorrespondence(text) {
  const [header, ...body] = parseCsv(text.replace(/^\uFEFF/, ''));
  if (!header || header.join(',') !== COLUMNS.join(',')) {
    throw new Error(`the header must be ${COLUMNS.join(',')}`);
  }
  const seen = new Set();
  return body.map((fields, index) => {
    const line = index + 2;
    const fail = (why) => {
      throw new Error(`line ${line}: ${why}`);
    };
    if (fields.length !== COLUMNS.length) fail(`${fields.length} fields, not ${COLUMNS.length}`);
    const row = Object.fromEntries(COLUMNS.map((name, at) => [name, fields[at].trim()]));
    if (CODE_PAIRS[row.old_act] !== row.new_act) fail(`${row.old_act} does not lead to ${row.new_act}`);
    if (!OLD_SECTION.test(row.old_section)) fail(`the old section "${row.old_section}" is not a section number`);
    if (!RELATIONSHIPS.has(row.relationship)) fail(`unknown relationship "${row.relationship}"`);
    if (!CONFIDENCES.has(row.confidence)) fail(`unknown confidence "${row.confidence}"`);
    if ((row.relationship === 'omitted') !== (row.new_section === '')) {
      fail('an omitted section has no new section, and only an omitted one');
    }
    if (!row.old_title || !row.new_title) fail('both titles are needed');
    const key = `${row.old_act} ${row.old_section}`;
    if (seen.has(key)) fail(`${key} is listed twice`);
    seen.add(key);
    return {
      oldAct: row.old_act,
      oldSection: row.old_section,
      oldTitle: row.old_title,
      newAct: row.new_act,
      newSection: row.new_section,
      newTitle: row.new_title,
      relationship: row.relationship,
      sources: row.sources
        .split(';')
        .map((source) => source.trim())
        .filter(Boolean),
      confidence: row.confidence,
    };
  });
}
