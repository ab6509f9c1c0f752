import { describe, expect, it } from 'vitest';

import { buildListOfDates } from './listOfDates';

const RULE = '-'.repeat(50);

describe('list of dates', () => {
  it('lists the entries in timeline order, the undated first, under the matter heading', () => {
    const text = buildListOfDates('State v. Sharma', [
      { date: '2024-05-02', event: 'Bail granted', source: 'Order' },
      null,
      { date: '2023-01-15', event: 'FIR registered', source: 'FIR' },
      { date: '', event: 'Arrest (date unknown)', source: 'Manual Entry' },
    ]);
    expect(text).toBe(
      [
        'LIST OF DATES & EVENTS',
        'MATTER: State v. Sharma',
        '='.repeat(50),
        '',
        'DATE: Date not set',
        'EVENT: Arrest (date unknown)',
        'SOURCE: Manual Entry',
        RULE,
        'DATE: 15/01/2023',
        'EVENT: FIR registered',
        'SOURCE: FIR',
        RULE,
        'DATE: 02/05/2024',
        'EVENT: Bail granted',
        'SOURCE: Order',
        RULE,
        '',
      ].join('\n'),
    );
  });

  it('names a nameless matter "LEGAL CASE" and ends on the rule and a line feed', () => {
    const text = buildListOfDates('', [{ date: '2024-01-01', event: 'x', source: 'y' }]);
    const lines = text.split('\n');
    expect(lines.slice(0, 3)).toEqual(['LIST OF DATES & EVENTS', 'MATTER: LEGAL CASE', '='.repeat(50)]);
    expect(text.endsWith(`${RULE}\n`)).toBe(true);
  });
});
