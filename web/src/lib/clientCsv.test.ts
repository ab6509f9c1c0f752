import { autoMapClientColumns, clientsFromRows, parseCsv } from './clientCsv';

describe('reading the file', () => {
  it.each([
    [
      'LF',
      'Name,Email\nAsha,asha@example.in\n',
      [
        ['Name', 'Email'],
        ['Asha', 'asha@example.in'],
      ],
    ],
    [
      'CRLF',
      'Name,Email\r\nAsha,asha@example.in\r\n',
      [
        ['Name', 'Email'],
        ['Asha', 'asha@example.in'],
      ],
    ],
    [
      'CR',
      'Name,Email\rAsha,asha@example.in',
      [
        ['Name', 'Email'],
        ['Asha', 'asha@example.in'],
      ],
    ],
    ['no final break', 'a,b', [['a', 'b']]],
    ['a trailing empty field', 'a,', [['a', '']]],
    [
      'a quoted comma and a doubled quote',
      'Name,Company\n"Rao, Asha","The ""Best"" Firm"\n',
      [
        ['Name', 'Company'],
        ['Rao, Asha', 'The "Best" Firm'],
      ],
    ],
    ['a line break inside quotes', '"12 MG Road\r\nBengaluru",x\n', [['12 MG Road\r\nBengaluru', 'x']]],
    [
      'blank and all-empty rows dropped',
      'a,b\n\n , \r\n\r\nc,d\n,,\n',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    ['fields trimmed', '  Asha  , x@y.in \n', [['Asha', 'x@y.in']]],
    ['an empty text', '', []],
  ])('%s', (_name, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });
});

describe('the automatic mapping', () => {
  it.each([
    [
      ['Full Name', 'Email', 'Mobile', 'Organization', 'City Address'],
      { name: 0, email: 1, phone: 2, company: 3, address: 4 },
    ],
    // "Company Name" holds "name", yet it is the company's column, not the person's.
    [['Name', 'Company Name', 'E-mail'], { name: 0, email: 2, phone: null, company: 1, address: null }],
    [['Organisation', 'Client Name'], { name: 1, email: null, phone: null, company: 0, address: null }],
    [['Organisation', 'Phone'], { name: null, email: null, phone: 1, company: 0, address: null }],
    [['Client', 'Contact', 'Location', 'Phone'], { name: 0, email: null, phone: 3, company: null, address: 2 }],
    [[], { name: 0, email: null, phone: null, company: null, address: null }],
  ])('%j', (header, mapping) => {
    expect(autoMapClientColumns(header)).toEqual(mapping);
  });
});

describe('clients from the data rows', () => {
  it('skips rows with a blank name and fills unmapped or missing cells with empty text', () => {
    const mapping = { name: 1, email: 0, phone: null, company: 2, address: 5 };
    expect(
      clientsFromRows(
        [
          ['asha@example.in', 'Asha Rao', 'Rao & Co'],
          ['nobody@example.in', '  ', 'Ghost Ltd'],
          ['', 'Vikram Sen'],
        ],
        mapping,
      ),
    ).toEqual([
      { name: 'Asha Rao', email: 'asha@example.in', phone: '', company: 'Rao & Co', address: '' },
      { name: 'Vikram Sen', email: '', phone: '', company: '', address: '' },
    ]);
  });
});
