// Money of the billing panel: rupee texts, the uninvoiced subtotal and a draft invoice's
// totals in whole paise, and the entries' comma-separated export.

export interface BillingEntryLike {
  description?: unknown;
  entryType?: unknown;
  quantity?: unknown;
  rate?: unknown;
  totalAmount?: unknown;
  entryDate?: unknown;
  status?: unknown;
  [key: string]: unknown;
}

const rupees = new Intl.NumberFormat('en-IN', {
  style: 'currency',
  currency: 'INR',
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});

function finite(value: unknown): number {
  const number =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : 0;
}

/** "₹1,00,000.00": Indian grouping and the rupee sign; anything not a number is zero. */
export function formatRupees(value: unknown): string {
  return rupees.format(finite(value));
}

/**
 * Rupees as whole paise, half away from zero. The shift by two places is made on the decimal
 * text, so 1.005 rupees is 101 paise, where 1.005 × 100 in binary would give 100.49999….
 */
export function toPaise(value: number): number {
  if (!Number.isFinite(value)) return 0;
  const [mantissa, exponent = '0'] = String(Math.abs(value)).split('e');
  const paise = Math.round(Number(`${mantissa}e${Number(exponent) + 2}`));
  return value < 0 ? -paise : paise;
}

const fromPaise = (paise: number) => paise / 100;

const entriesOf = <T>(entries: readonly (T | null | undefined)[] | null | undefined): T[] =>
  (entries ?? []).filter((entry): entry is T => entry !== null && entry !== undefined && typeof entry === 'object');

/** The entries not yet on an invoice. */
export function uninvoicedEntries<T extends BillingEntryLike>(
  entries: readonly (T | null | undefined)[] | null | undefined,
): T[] {
  return entriesOf(entries).filter((entry) => entry.status === 'Unbilled');
}

/** The sum of the uninvoiced entries' amounts, in rupees rounded to whole paise. */
export function uninvoicedSubtotal(
  entries: readonly (BillingEntryLike | null | undefined)[] | null | undefined,
): number {
  const sum = uninvoicedEntries(entries).reduce((total, entry) => total + finite(entry.totalAmount), 0);
  return fromPaise(toPaise(sum));
}

export interface DraftInvoiceTotals {
  taxRate: number;
  subtotal: number;
  totalBilled: number;
}

/** The GST rate from its field (0 when not a number or negative) and the rounded totals. */
export function draftInvoiceTotals(
  entries: readonly (BillingEntryLike | null | undefined)[] | null | undefined,
  gstField: unknown,
): DraftInvoiceTotals {
  const field = typeof gstField === 'number' ? gstField : Number(typeof gstField === 'string' ? gstField.trim() : NaN);
  const taxRate = Number.isFinite(field) && field > 0 ? field : 0;
  const subtotal = uninvoicedSubtotal(entries);
  const totalBilled = fromPaise(toPaise(subtotal * (1 + taxRate / 100)));
  return { taxRate, subtotal, totalBilled };
}

/** A number in plain decimal form, never with an exponent. */
function plainNumber(value: number): string {
  const text = String(value);
  if (!/e/i.test(text)) return text;
  return value.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 });
}

// A text cell a spreadsheet would read as a formula (or as the start of one, after a tab or a
// line break) is written with an apostrophe in front, so it opens as the text it is.
const FORMULA_START = /^[=+\-@\t\r]/;

/** One quoted field. Numbers are written in plain decimal form; text is kept from becoming a formula. */
export function csvField(value: unknown): string {
  if (value === null || value === undefined) return '""';
  let text = typeof value === 'number' ? (Number.isFinite(value) ? plainNumber(value) : '') : String(value);
  if (typeof value !== 'number' && FORMULA_START.test(text)) text = `'${text}`;
  return `"${text.replace(/"/g, '""')}"`;
}

/** The byte-order mark in front of a CSV file, so spreadsheet programs read it as UTF-8 (₹, Devanagari). */
export const CSV_BOM = '\uFEFF';

export const BILLING_CSV_HEADER = ['Date', 'Description', 'Type', 'Quantity', 'Rate', 'Amount', 'Status'] as const;

/**
 * The entries as comma-separated text after the byte-order mark: every field quoted, rows ended
 * by CR LF with none after the last. A text cell that begins with "=", "+", "-", "@", a tab or a
 * carriage return gets an apostrophe in front, so no spreadsheet runs it as a formula.
 */
export function billingCsv(entries: readonly (BillingEntryLike | null | undefined)[] | null | undefined): string {
  const rows = [
    BILLING_CSV_HEADER.map(csvField).join(','),
    ...entriesOf(entries).map((entry) =>
      [entry.entryDate, entry.description, entry.entryType, entry.quantity, entry.rate, entry.totalAmount, entry.status]
        .map(csvField)
        .join(','),
    ),
  ];
  return CSV_BOM + rows.join('\r\n');
}

/** "<matter>-billing.csv", each run of other than ASCII letters, digits, ".", "_", "-" as one "-". */
export function billingCsvFileName(matterName: string | null | undefined): string {
  return `${(matterName || 'matter').replace(/[^A-Za-z0-9._-]+/g, '-')}-billing.csv`;
}

export const BILLING_CSV_TYPE = 'text/csv;charset=utf-8';
