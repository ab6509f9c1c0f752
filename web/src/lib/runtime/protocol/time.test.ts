import { parseInstant } from './time';

describe('parseInstant', () => {
  it.each([
    ['2026-02-10T10:00:00Z', Date.UTC(2026, 1, 10, 10, 0, 0)],
    ['2026-02-10t10:00:00z', Date.UTC(2026, 1, 10, 10, 0, 0)],
    ['2026-02-10T10:00:00.5Z', Date.UTC(2026, 1, 10, 10, 0, 0, 500)],
    ['2026-02-10T10:00:00.123456789Z', Date.UTC(2026, 1, 10, 10, 0, 0, 123)],
    ['2026-02-10T15:30:00+05:30', Date.UTC(2026, 1, 10, 10, 0, 0)],
    ['2026-02-10T05:00:00-05:00', Date.UTC(2026, 1, 10, 10, 0, 0)],
    ['2026-02-10T10:00:00-00:00', Date.UTC(2026, 1, 10, 10, 0, 0)],
    ['2024-02-29T00:00:00Z', Date.UTC(2024, 1, 29)],
    ['2000-02-29T23:59:59Z', Date.UTC(2000, 1, 29, 23, 59, 59)],
    // Years below 100 are not shifted into the 1900s.
    ['0099-01-01T00:00:00Z', -59042995200000],
    // The run outbox's stored form.
    ['2026-02-10 10:00:00Z', Date.UTC(2026, 1, 10, 10, 0, 0)],
  ])('reads %s', (text, expected) => {
    expect(parseInstant(text)).toBe(expected);
  });

  it.each([
    // V8's Date.parse reads this as 2 March; the web view refuses it. Both must refuse.
    '2026-02-30T10:00:00Z',
    '2025-02-29T10:00:00Z',
    '1900-02-29T10:00:00Z',
    '2026-04-31T10:00:00Z',
    '2026-13-01T10:00:00Z',
    '2026-00-10T10:00:00Z',
    '2026-02-00T10:00:00Z',
    '2026-02-10T24:00:00Z',
    '2026-02-10T10:60:00Z',
    '2026-02-10T23:59:60Z',
    '2026-02-10T10:00:00+24:00',
    '2026-02-10T10:00:00+05:60',
    '2026-02-10T10:00:00',
    '2026-02-10T10:00Z',
    '2026-02-10T10:00:00.Z',
    '2026-02-10',
    '2026-2-10T10:00:00Z',
    '2026-02-10 10:00:00',
    '2026-02-10 10:00:00.5Z',
    '2026-02-10 10:00:00+05:30',
    ' 2026-02-10T10:00:00Z',
    '2026-02-10T10:00:00Z ',
    'Tue, 10 Feb 2026 10:00:00 GMT',
    '+002026-02-10T10:00:00Z',
    '',
  ])('refuses %j', (text) => {
    expect(parseInstant(text)).toBeNull();
  });

  it('refuses values that are not texts', () => {
    for (const value of [null, undefined, 0, Date.now(), new Date(), {}]) expect(parseInstant(value)).toBeNull();
  });

  it('orders instants across offsets', () => {
    const a = parseInstant('2026-02-10T10:00:00.001Z')!;
    const b = parseInstant('2026-02-10T15:30:00+05:30')!;
    expect(a - b).toBe(1);
  });
});
