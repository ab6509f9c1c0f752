import { describe, expect, it } from 'vitest';

import {
  REVERSE_CHARGE_TEXT,
  financialYearOf,
  gstinCheckCharacter,
  gstinProblem,
  invoiceNumber,
  invoicePrefixOf,
  invoiceTotals,
  lineAmountPaise,
  outstandingPaise,
  panProblem,
  parseInvoiceRecord,
  rupeesInWords,
  taxModeFor,
  type InvoiceLineInput,
} from './invoicing';

describe('financialYearOf and the number form', () => {
  it.each([
    ['2026-04-01', '2026-27'],
    ['2026-12-17', '2026-27'],
    ['2027-03-31', '2026-27'],
    ['2027-04-01', '2027-28'],
    ['2026-03-31', '2025-26'],
    ['1999-06-01', '1999-00'],
    ['not a date', ''],
  ])('%s is in %s', (date, year) => {
    expect(financialYearOf(date)).toBe(year);
  });

  it('takes a Date as its local calendar day', () => {
    expect(financialYearOf(new Date(2027, 2, 31, 23, 59))).toBe('2026-27');
    expect(financialYearOf(new Date(2027, 3, 1, 0, 0))).toBe('2027-28');
  });

  it('numbers "<prefix>/<FY>/<serial>" with four digits, and checks the prefix', () => {
    expect(invoiceNumber('INV', '2026-12-17', 1)).toBe('INV/2026-27/0001');
    expect(invoiceNumber('AK-LAW', '2027-04-02', 12345)).toBe('AK-LAW/2027-28/12345');
    expect(invoicePrefixOf('')).toBe('INV');
    expect(invoicePrefixOf(' AK ')).toBe('AK');
    expect(invoicePrefixOf('A/B')).toBeNull();
  });
});

describe('rupeesInWords', () => {
  it.each([
    [50, 'Rupees Zero and Fifty Paise Only'],
    [100, 'Rupees One Only'],
    [1900, 'Rupees Nineteen Only'],
    [10000, 'Rupees One Hundred Only'],
    [100000, 'Rupees One Thousand Only'],
    [10000000, 'Rupees One Lakh Only'],
    [4307000, 'Rupees Forty-Three Thousand Seventy Only'],
    [
      1234567890,
      'Rupees One Crore Twenty-Three Lakh Forty-Five Thousand Six Hundred Seventy-Eight and Ninety Paise Only',
    ],
    [99999999900, 'Rupees Ninety-Nine Crore Ninety-Nine Lakh Ninety-Nine Thousand Nine Hundred Ninety-Nine Only'],
    [1000000000000, 'Rupees One Thousand Crore Only'],
    [0, 'Rupees Zero Only'],
    [105, 'Rupees One and Five Paise Only'],
  ])('%d paise', (paise, words) => {
    expect(rupeesInWords(paise)).toBe(words);
  });

  it('gives nothing for what is not a whole, non-negative number of paise', () => {
    expect(rupeesInWords(-100)).toBe('');
    expect(rupeesInWords(1.5)).toBe('');
    expect(rupeesInWords(Number.NaN)).toBe('');
  });
});

describe('PAN and GSTIN', () => {
  it.each([
    ['ABCDE1234F', null],
    ['abcde1234f', null],
    ['', null],
    ['ABCD1234F', 'bad'],
    ['ABCDE12345', 'bad'],
    ['1BCDE1234F', 'bad'],
  ])('PAN %j', (pan, expected) => {
    expect(panProblem(pan) === null ? null : 'bad').toBe(expected);
  });

  it.each([
    ['27AAPFU0939F1ZV', null],
    ['29AAGCB7383J1Z4', null],
    ['27aapfu0939f1zv', null],
    ['27AAPFU0939F1ZW', 'check'],
    ['29AAGCB7383J1Z5', 'check'],
    ['27AAPFU0939F1Z', 'form'],
    ['27AAPFU0939F1XV', 'form'],
    ['2AAAPFU0939F1ZV', 'form'],
  ])('GSTIN %s', (gstin, expected) => {
    const problem = gstinProblem(gstin);
    expect(problem === null ? null : /does not match/.test(problem) ? 'check' : 'form').toBe(expected);
  });

  it('computes the check character from the first fourteen', () => {
    expect(gstinCheckCharacter('27AAPFU0939F1Z')).toBe('V');
  });
});

const time = (description: string, quantity: number, rate: number): InvoiceLineInput => ({
  date: '2026-12-01',
  description,
  entryType: 'Time',
  quantity,
  rate,
});
const ENTRIES: InvoiceLineInput[] = [
  time('Conference', 2.5, 4000),
  { date: '2026-12-02', description: 'Fixed fee', entryType: 'FlatFee', quantity: 1, rate: 25000 },
  { date: '2026-12-03', description: 'Court fee', entryType: 'Expense', quantity: 1, rate: 1500 },
];

describe('invoiceTotals', () => {
  it.each([
    // mode, rate, discount → taxable, tax, total (paise)
    ['none', 0, 0, 3500000, 0, 3650000],
    ['reverse', 0, 0, 3500000, 0, 3650000],
    ['forward', 18, 0, 3500000, 630000, 4280000],
    ['forward', 18, '1000', 3400000, 612000, 4162000],
    ['none', 0, 35000, 0, 0, 150000],
  ] as const)('%s at %s%% with discount %s', (taxMode, taxRate, discount, taxable, tax, total) => {
    const totals = invoiceTotals(ENTRIES, { discount, taxMode, taxRate });
    if ('error' in totals) throw new Error(totals.error);
    expect(totals.feeSubtotalPaise).toBe(3500000);
    expect(totals.disbursementsPaise).toBe(150000);
    expect(totals.disbursements.map((line) => line.description)).toEqual(['Court fee']);
    expect([totals.taxablePaise, totals.taxPaise, totals.totalPaise]).toEqual([taxable, tax, total]);
  });

  it('rounds half-up once per line and once for the tax', () => {
    expect(lineAmountPaise(0.333, 100)).toBe(3330);
    expect(lineAmountPaise(1.5, 0.01)).toBe(2); // 1.5 paise
    expect(lineAmountPaise(1, 1.005)).toBe(101);
    const totals = invoiceTotals([time('a', 1, 0.03), time('b', 1, 0.03)], {
      discount: 0,
      taxMode: 'forward',
      taxRate: 18,
    });
    if ('error' in totals) throw new Error(totals.error);
    // 6 paise × 18 % = 1.08 paise → 1; per line it would have been 1 + 1.
    expect([totals.feeSubtotalPaise, totals.taxPaise]).toEqual([6, 1]);
  });

  it.each([
    [[], { discount: 0, taxMode: 'none', taxRate: 0 }, /at least one entry/],
    [[time('Bad', 1, -5)], { discount: 0, taxMode: 'none', taxRate: 0 }, /not a valid amount/],
    [ENTRIES, { discount: -1, taxMode: 'none', taxRate: 0 }, /discount/],
    [ENTRIES, { discount: 36000, taxMode: 'none', taxRate: 0 }, /disbursements are never discounted/],
    [ENTRIES, { discount: 0, taxMode: 'forward', taxRate: 0 }, /GST rate/],
  ] as const)('refuses bad input %#', (lines, options, message) => {
    const totals = invoiceTotals(lines, options);
    expect('error' in totals && totals.error).toMatch(message);
  });

  it('applies GST by the client and the advocate’s choice', () => {
    const individual = { business: false, pan: '', gstin: '' };
    const business = { business: true, pan: '', gstin: '27AAPFU0939F1ZV' };
    expect(taxModeFor('none', individual)).toBe('none');
    expect(taxModeFor('forward', individual)).toBe('none');
    expect(taxModeFor('none', business)).toBe('reverse');
    expect(taxModeFor('forward', business)).toBe('forward');
    expect(REVERSE_CHARGE_TEXT).toBe('GST on legal services is payable by the recipient under reverse charge');
  });
});

describe('the invoice record', () => {
  it('reads back what was kept and gives what is outstanding', () => {
    const totals = invoiceTotals(ENTRIES, { discount: 0, taxMode: 'none', taxRate: 0 });
    if ('error' in totals) throw new Error(totals.error);
    const text = JSON.stringify({
      version: 1,
      clientId: 'c1',
      totals,
      payments: [{ date: '2027-01-02', amountPaise: 650000 }],
    });
    const record = parseInvoiceRecord(text);
    expect(record && outstandingPaise(record)).toBe(3000000);
    expect(parseInvoiceRecord('{bad')).toBeNull();
    expect(parseInvoiceRecord('')).toBeNull();
  });
});
