// The client import's reading of a comma-separated file: the rows, the automatic column
// mapping from the header row and the clients the data rows make.

const QUOTE = 0x22;
const COMMA = 0x2c;
const LINE_FEED = 0x0a;
const CARRIAGE_RETURN = 0x0d;

/**
 * The rows of a comma-separated text, read character by character. Outside quotes a comma
 * ends a field and a line feed or carriage return (CR LF counted once) ends the row; a double
 * quote switches quoting, and inside quotes two of them stand for one. Fields are trimmed and
 * rows whose fields are all empty are dropped.
 */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let filled = false;
  // The field read so far, before the pending run of ordinary characters that starts at `start`:
  // runs are taken in one slice, and a plain field is that slice alone, never built up.
  let field = '';
  let start = 0;
  let quoted = false;
  const endField = (end: number) => {
    const cell = (field + text.slice(start, end)).trim();
    row.push(cell);
    if (cell !== '') filled = true;
    field = '';
  };
  const endRow = (end: number) => {
    endField(end);
    if (filled) rows.push(row);
    row = [];
    filled = false;
  };
  const length = text.length;
  for (let index = 0; index < length; index += 1) {
    const code = text.charCodeAt(index);
    if (quoted) {
      if (code !== QUOTE) continue;
      field += text.slice(start, index);
      if (text.charCodeAt(index + 1) === QUOTE) {
        field += '"';
        index += 1;
      } else {
        quoted = false;
      }
      start = index + 1;
    } else if (code === COMMA) {
      endField(index);
      start = index + 1;
    } else if (code === LINE_FEED || code === CARRIAGE_RETURN) {
      endRow(index);
      if (code === CARRIAGE_RETURN && text.charCodeAt(index + 1) === LINE_FEED) index += 1;
      start = index + 1;
    } else if (code === QUOTE) {
      field += text.slice(start, index);
      quoted = true;
      start = index + 1;
    }
  }
  if (start < length) field += text.slice(start);
  start = length;
  if (field !== '' || row.length > 0) endRow(length);
  return rows;
}

export type ClientField = 'name' | 'email' | 'phone' | 'company' | 'address';
export type ClientMapping = Record<ClientField, number | null>;

export const CLIENT_FIELDS: readonly { field: ClientField; label: string }[] = [
  { field: 'name', label: 'Client Name (Required)' },
  { field: 'email', label: 'Email Address' },
  { field: 'phone', label: 'Phone Number' },
  { field: 'company', label: 'Company Name' },
  { field: 'address', label: 'Billing Address' },
];

/**
 * Name starts at the first column; each header that matches a target takes it, the later winning.
 * A company's column ("Company Name", "Organisation") is the company's, never the person's name.
 */
export function autoMapClientColumns(header: readonly string[]): ClientMapping {
  const mapping: ClientMapping = { name: 0, email: null, phone: null, company: null, address: null };
  header.forEach((cell, index) => {
    const lower = cell.toLowerCase();
    if (['company', 'organization', 'organisation', 'firm'].some((word) => lower.includes(word)))
      mapping.company = index;
    else if (lower.includes('name')) mapping.name = index;
    else if (lower.includes('mail')) mapping.email = index;
    else if (['phone', 'mobile', 'contact'].some((word) => lower.includes(word))) mapping.phone = index;
    else if (['address', 'location'].some((word) => lower.includes(word))) mapping.address = index;
  });
  // The first column by default, unless it is the company's: then the lawyer chooses.
  if (mapping.name === mapping.company) mapping.name = null;
  return mapping;
}

export type ClientValues = Record<ClientField, string>;

/** A client for each data row whose Name cell is not blank; an unmapped or missing cell is empty. */
export function clientsFromRows(dataRows: readonly (readonly string[])[], mapping: ClientMapping): ClientValues[] {
  const cell = (row: readonly string[], index: number | null) => (index === null ? '' : (row[index] ?? '').trim());
  const clients: ClientValues[] = [];
  for (const row of dataRows) {
    const name = cell(row, mapping.name);
    if (!name) continue;
    clients.push({
      name,
      email: cell(row, mapping.email),
      phone: cell(row, mapping.phone),
      company: cell(row, mapping.company),
      address: cell(row, mapping.address),
    });
  }
  return clients;
}
