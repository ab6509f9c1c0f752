// The client import's reading of a comma-separated file: the rows, the automatic column
// mapping from the header row and the clients the data rows make.

/**
 * The rows of a comma-separated text, read character by character. Outside quotes a comma
 * ends a field and a line feed or carriage return (CR LF counted once) ends the row; a double
 * quote switches quoting, and inside quotes two of them stand for one. Fields are trimmed and
 * rows whose fields are all empty are dropped.
 */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  const endRow = () => {
    row.push(field.trim());
    field = '';
    if (row.some((cell) => cell !== '')) rows.push(row);
    row = [];
  };
  // Runs of ordinary characters are taken in one slice; only quotes, commas and line breaks
  // (or, inside quotes, only quotes) stop the scan.
  const special = /[",\r\n]/g;
  const quote = /"/g;
  let index = 0;
  while (index < text.length) {
    const scan = quoted ? quote : special;
    scan.lastIndex = index;
    const found = scan.exec(text);
    const stop = found ? found.index : text.length;
    field += text.slice(index, stop);
    if (!found) break;
    const char = text[stop];
    index = stop + 1;
    if (quoted) {
      if (text[index] === '"') {
        field += '"';
        index += 1;
      } else {
        quoted = false;
      }
    } else if (char === '"') {
      quoted = true;
    } else if (char === ',') {
      row.push(field.trim());
      field = '';
    } else {
      endRow();
      if (char === '\r' && text[index] === '\n') index += 1;
    }
  }
  if (field !== '' || row.length > 0) endRow();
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

/** Name starts at the first column; each header that matches a target takes it, the later winning. */
export function autoMapClientColumns(header: readonly string[]): ClientMapping {
  const mapping: ClientMapping = { name: 0, email: null, phone: null, company: null, address: null };
  header.forEach((cell, index) => {
    const lower = cell.toLowerCase();
    if (lower.includes('name')) mapping.name = index;
    else if (lower.includes('mail')) mapping.email = index;
    else if (['phone', 'mobile', 'contact'].some((word) => lower.includes(word))) mapping.phone = index;
    else if (['company', 'organization'].some((word) => lower.includes(word))) mapping.company = index;
    else if (['address', 'location'].some((word) => lower.includes(word))) mapping.address = index;
  });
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
