// An advocate's fee invoice: its number series per financial year, the tax that applies to
// legal services, the totals in whole paise, the amount in words in the Indian system, the
// client's PAN and GSTIN checks, and the record kept for each invoice. The document itself is
// laid out in invoiceDocument.ts.
import { calendarDayOf } from './dates';

// ---- numbering ----

/** The financial year (April to March) of a date, as "2026-27"; "" when the value names no date. */
export function financialYearOf(date: string | Date): string {
  // The day on the workspace's calendar: a 1 April invoice made at 00:30 belongs to the new year.
  const day = calendarDayOf(date);
  if (!day) return '';
  const year = Number(day.slice(0, 4));
  const start = Number(day.slice(5, 7)) < 4 ? year - 1 : year;
  return `${String(start).padStart(4, '0')}-${String((start + 1) % 100).padStart(2, '0')}`;
}

export const DEFAULT_INVOICE_PREFIX = 'INV';
const PREFIX = /^[A-Za-z0-9-]{1,20}$/;

/** The prefix setting as used: the default when blank; null when it is not 1 to 20 letters, digits or hyphens. */
export function invoicePrefixOf(setting: unknown): string | null {
  const text = typeof setting === 'string' ? setting.trim() : '';
  if (!text) return DEFAULT_INVOICE_PREFIX;
  return PREFIX.test(text) ? text : null;
}

/**
 * The series an invoice of this date is numbered in, "INV/2026-27/". The workspace's own
 * counter gives the serial when the invoice is stored, so a number is never given twice.
 */
export function invoiceSeries(prefix: string, issueDate: string | Date): string {
  return `${prefix}/${financialYearOf(issueDate)}/`;
}

/** "INV/2026-27/0001": the series and the serial, padded to four digits. */
export function invoiceNumber(prefix: string, issueDate: string | Date, serial: number): string {
  return `${invoiceSeries(prefix, issueDate)}${String(serial).padStart(4, '0')}`;
}

// ---- money ----

const decimalShift = (value: number, places: number): number => {
  const [mantissa, exponent = '0'] = String(Math.abs(value)).split('e');
  return Number(`${mantissa}e${Number(exponent) + places}`);
};

/** A non-negative amount shifted by `places` decimal places and rounded half-up, on its decimal text. */
function scaled(value: number, places: number): bigint {
  if (!Number.isFinite(value) || value < 0) return 0n;
  return BigInt(Math.round(decimalShift(value, places)));
}

/** (a × b) / divisor rounded half-up, for non-negative whole numbers. */
function roundedQuotient(product: bigint, divisor: bigint): bigint {
  return (product + divisor / 2n) / divisor;
}

const rupeeFormat = new Intl.NumberFormat('en-IN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** "₹ 1,00,000.00": paise as rupees with Indian grouping, for the documents. */
export function documentRupees(paise: number): string {
  return `₹ ${rupeeFormat.format(paise / 100)}`;
}

/** "₹1,00,000.00": paise as the screens show rupees. */
export function screenRupees(paise: number): string {
  return `₹${rupeeFormat.format(paise / 100)}`;
}

/** Rupees typed or stored, as whole paise rounded half-up; null when not a finite amount of at least zero. */
export function paiseOf(value: unknown): number | null {
  const number =
    typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value.trim()) : NaN;
  if (!Number.isFinite(number) || number < 0) return null;
  return Number(scaled(number, 2));
}

// ---- amounts in words ----

const ONES = [
  'Zero',
  'One',
  'Two',
  'Three',
  'Four',
  'Five',
  'Six',
  'Seven',
  'Eight',
  'Nine',
  'Ten',
  'Eleven',
  'Twelve',
  'Thirteen',
  'Fourteen',
  'Fifteen',
  'Sixteen',
  'Seventeen',
  'Eighteen',
  'Nineteen',
];
const TENS = ['', '', 'Twenty', 'Thirty', 'Forty', 'Fifty', 'Sixty', 'Seventy', 'Eighty', 'Ninety'];

function belowHundred(n: number): string {
  if (n < 20) return ONES[n];
  const ones = n % 10;
  return ones ? `${TENS[Math.floor(n / 10)]}-${ONES[ones]}` : TENS[Math.floor(n / 10)];
}

function belowThousand(n: number): string[] {
  const words: string[] = [];
  if (n >= 100) words.push(`${ONES[Math.floor(n / 100)]} Hundred`);
  if (n % 100) words.push(belowHundred(n % 100));
  return words;
}

/** A whole number in words with crore, lakh and thousand; more than 99 crore repeats the scale ("One Hundred Crore"). */
function indianWords(n: bigint): string[] {
  if (n === 0n) return [];
  const crore = n / 10_000_000n;
  const rest = Number(n % 10_000_000n);
  const words = crore > 0n ? [...indianWords(crore), 'Crore'] : [];
  const lakh = Math.floor(rest / 100_000);
  const thousand = Math.floor((rest % 100_000) / 1000);
  if (lakh) words.push(belowHundred(lakh), 'Lakh');
  if (thousand) words.push(belowHundred(thousand), 'Thousand');
  words.push(...belowThousand(rest % 1000));
  return words;
}

/**
 * An amount in words as an Indian invoice writes it: "Rupees Forty-Three Thousand Seventy Only",
 * "Rupees One Crore Twenty-Three Lakh … and Ninety Paise Only". A negative or non-whole amount
 * of paise is not an amount and gives "".
 */
export function rupeesInWords(amountInPaise: number): string {
  if (!Number.isSafeInteger(amountInPaise) || amountInPaise < 0) return '';
  const rupees = BigInt(Math.floor(amountInPaise / 100));
  const paise = amountInPaise % 100;
  const whole = rupees === 0n ? 'Zero' : indianWords(rupees).join(' ');
  return paise ? `Rupees ${whole} and ${belowHundred(paise)} Paise Only` : `Rupees ${whole} Only`;
}

// ---- PAN and GSTIN ----

const PAN = /^[A-Z]{5}[0-9]{4}[A-Z]$/;
const GSTIN = /^[0-9]{2}[A-Z]{5}[0-9]{4}[A-Z][1-9A-Z]Z[0-9A-Z]$/;
const GSTIN_CHARS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';

/** The GSTIN's last character from its first fourteen: weights 1 and 2 in turn, base 36. */
export function gstinCheckCharacter(first14: string): string {
  let sum = 0;
  for (let i = 0; i < 14; i += 1) {
    const product = GSTIN_CHARS.indexOf(first14[i]) * (i % 2 === 0 ? 1 : 2);
    sum += Math.floor(product / 36) + (product % 36);
  }
  return GSTIN_CHARS[(36 - (sum % 36)) % 36];
}

/** Null when the PAN is empty or well formed; otherwise what is wrong, in plain words. */
export function panProblem(value: string): string | null {
  const pan = value.trim().toUpperCase();
  if (!pan) return null;
  return PAN.test(pan) ? null : 'A PAN has ten characters: five letters, four digits and a letter (as AAAAA9999A).';
}

/** Null when the GSTIN is empty or valid, check character included; otherwise what is wrong. */
export function gstinProblem(value: string): string | null {
  const gstin = value.trim().toUpperCase();
  if (!gstin) return null;
  if (!GSTIN.test(gstin)) {
    return 'A GSTIN has 15 characters: the state code, the PAN, the entity number, Z and a check character.';
  }
  if (gstinCheckCharacter(gstin.slice(0, 14)) !== gstin[14]) {
    return 'This GSTIN’s check character does not match; check it against the registration certificate.';
  }
  return null;
}

// ---- tax and totals ----

/** The advocate's choice: no GST charged (the default), or forward charge at a rate. */
export type GstCharge = 'none' | 'forward';
/** How GST shows on one invoice. */
export type TaxMode = 'none' | 'reverse' | 'forward';

export const REVERSE_CHARGE_TEXT = 'GST on legal services is payable by the recipient under reverse charge';

export interface ClientTax {
  business: boolean;
  pan: string;
  gstin: string;
}

/** A client's tax details from their setting; an individual without PAN or GSTIN when none is kept. */
export function clientTaxOf(setting: unknown): ClientTax {
  try {
    const parsed: unknown = typeof setting === 'string' && setting ? JSON.parse(setting) : null;
    if (parsed && typeof parsed === 'object') {
      const record = parsed as Record<string, unknown>;
      return {
        business: record.business === true,
        pan: typeof record.pan === 'string' ? record.pan : '',
        gstin: typeof record.gstin === 'string' ? record.gstin : '',
      };
    }
  } catch {
    // A damaged value reads as no details.
  }
  return { business: false, pan: '', gstin: '' };
}

export const clientTaxKey = (clientId: string) => `clientTax:${clientId}`;
export const invoiceRecordKey = (invoiceId: string) => `invoiceRecord:${invoiceId}`;

/**
 * Legal services to an individual bear no GST; to a business the recipient pays under reverse
 * charge, unless the advocate, registered, has chosen forward charge.
 */
export function taxModeFor(charge: GstCharge, client: ClientTax): TaxMode {
  if (!client.business) return 'none';
  return charge === 'forward' ? 'forward' : 'reverse';
}

export interface InvoiceLineInput {
  entryId?: string;
  date: string;
  description: string;
  entryType: string;
  quantity: number;
  rate: number;
}

export interface InvoiceLine {
  entryId: string;
  date: string;
  description: string;
  entryType: string;
  quantity: number;
  ratePaise: number;
  amountPaise: number;
}

export interface InvoiceTotals {
  fees: InvoiceLine[];
  disbursements: InvoiceLine[];
  feeSubtotalPaise: number;
  discountPaise: number;
  taxablePaise: number;
  taxMode: TaxMode;
  /** The rate in percent; 0 unless forward charge. */
  taxRate: number;
  taxPaise: number;
  disbursementsPaise: number;
  totalPaise: number;
}

/** One line's amount: quantity × rate, rounded half-up to the paisa once. */
export function lineAmountPaise(quantity: number, rate: number): number {
  return Number(roundedQuotient(scaled(quantity, 3) * scaled(rate, 2), 1000n));
}

/**
 * The invoice's totals. Expense entries are disbursements: listed apart, never discounted or
 * taxed. The discount comes off the fees; GST, when charged, is the rate on the fees after the
 * discount, rounded half-up once. Answers what is wrong when the input cannot make an invoice.
 */
export function invoiceTotals(
  lines: readonly InvoiceLineInput[],
  options: { discount: unknown; taxMode: TaxMode; taxRate: unknown },
): InvoiceTotals | { error: string } {
  if (lines.length === 0) return { error: 'An invoice needs at least one entry; add entries to this matter first.' };
  const fees: InvoiceLine[] = [];
  const disbursements: InvoiceLine[] = [];
  for (const line of lines) {
    if (!Number.isFinite(line.quantity) || line.quantity <= 0 || !Number.isFinite(line.rate) || line.rate < 0) {
      return { error: `“${line.description}” has a quantity or rate that is not a valid amount.` };
    }
    const built: InvoiceLine = {
      entryId: line.entryId ?? '',
      date: line.date,
      description: line.description,
      entryType: line.entryType,
      quantity: line.quantity,
      ratePaise: Number(scaled(line.rate, 2)),
      amountPaise: lineAmountPaise(line.quantity, line.rate),
    };
    (line.entryType === 'Expense' ? disbursements : fees).push(built);
  }
  const feeSubtotalPaise = fees.reduce((sum, line) => sum + line.amountPaise, 0);
  const discountPaise = paiseOf(options.discount === '' || options.discount === undefined ? 0 : options.discount);
  if (discountPaise === null) return { error: 'Enter the discount as an amount in rupees of zero or more.' };
  if (discountPaise > feeSubtotalPaise) {
    return { error: 'The discount cannot be more than the fees; disbursements are never discounted.' };
  }
  const taxablePaise = feeSubtotalPaise - discountPaise;
  let taxRate = 0;
  let taxPaise = 0;
  if (options.taxMode === 'forward') {
    const rate = typeof options.taxRate === 'number' ? options.taxRate : Number(options.taxRate);
    if (!Number.isFinite(rate) || rate <= 0 || rate > 100) {
      return { error: 'Forward charge needs a GST rate above 0 and at most 100 percent (Settings, Invoices).' };
    }
    taxRate = rate;
    taxPaise = Number(roundedQuotient(BigInt(taxablePaise) * scaled(rate, 2), 10000n));
  }
  const disbursementsPaise = disbursements.reduce((sum, line) => sum + line.amountPaise, 0);
  return {
    fees,
    disbursements,
    feeSubtotalPaise,
    discountPaise,
    taxablePaise,
    taxMode: options.taxMode,
    taxRate,
    taxPaise,
    disbursementsPaise,
    totalPaise: taxablePaise + taxPaise + disbursementsPaise,
  };
}

// ---- the record kept for each invoice ----

export interface InvoicePayment {
  date: string;
  amountPaise: number;
}

/** What the invoice row does not hold: its lines and totals as issued, and the payments received. */
export interface InvoiceRecord {
  version: 1;
  clientId: string;
  totals: InvoiceTotals;
  payments: InvoicePayment[];
}

const isRecord = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object';

/** The record from its setting, or null when none is kept or it cannot be read. */
export function parseInvoiceRecord(setting: unknown): InvoiceRecord | null {
  if (typeof setting !== 'string' || !setting) return null;
  try {
    const parsed: unknown = JSON.parse(setting);
    if (!isRecord(parsed) || parsed.version !== 1 || !isRecord(parsed.totals)) return null;
    const totals = parsed.totals as unknown as InvoiceTotals;
    if (!Array.isArray(totals.fees) || !Array.isArray(totals.disbursements)) return null;
    const payments = Array.isArray(parsed.payments)
      ? parsed.payments.filter(
          (p): p is InvoicePayment => isRecord(p) && typeof p.date === 'string' && Number.isSafeInteger(p.amountPaise),
        )
      : [];
    return { version: 1, clientId: typeof parsed.clientId === 'string' ? parsed.clientId : '', totals, payments };
  } catch {
    return null;
  }
}

export function paidPaise(record: InvoiceRecord): number {
  return record.payments.reduce((sum, payment) => sum + payment.amountPaise, 0);
}

export function outstandingPaise(record: InvoiceRecord): number {
  return Math.max(0, record.totals.totalPaise - paidPaise(record));
}
