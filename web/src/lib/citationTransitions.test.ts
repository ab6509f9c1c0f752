import { ACT_CHOICES, prepareCitation, sectionLookupKey, storedActName, transitionRows } from './citationTransitions';

// The tables as the reference lists them, kept apart from the module so that a slip in either shows.
const IPC_LIST =
  '121 → 147; 124A → 152; 171A → 169; 141 → 189; 147 → 191; 148 → 191(2); 149 → 190; 166 → 209; 167 → 210; 171 → 218; 420 → 318(4); 415 → 318(1); 417 → 318(2); 463 → 336; 465 → 338; 467 → 340(2); 468 → 341; 471 → 344; 299 → 100; 300 → 101; 302 → 103; 304 → 105; 304A → 106; 304B → 80; 306 → 108; 307 → 109; 308 → 110; 310 → 111; 319 → 114; 320 → 114; 323 → 115(2); 324 → 115(2); 325 → 115(2); 326 → 117; 326A → 118(1); 326B → 118(2); 354 → 74; 354A → 75; 354B → 76; 354C → 77; 354D → 78; 363 → 137(2); 366 → 139; 375 → 63; 376 → 64; 376A → 66; 376AB → 65(2); 376B → 67; 376C → 68; 376D → 70(1); 376DA → 70(2); 376DB → 70(2); 378 → 303(1); 379 → 303(2); 383 → 308(1); 384 → 308(2); 390 → 309(1); 392 → 309(4); 395 → 310(1); 396 → 310(2); 397 → 310(3); 425 → 324(1); 426 → 324(2); 405 → 316(1); 406 → 316(2); 408 → 316(3); 409 → 316(5); 499 → 356(1); 500 → 356(2); 503 → 351(1); 504 → 352; 506 → 351(2); 507 → 351(3); 120A → 61(1); 120B → 61(2).';
const IPC_NOTES: readonly [string, string, string | null][] = [
  ['124A', '152', "Sedition renamed 'Acts endangering sovereignty'. Scope broadened."],
  ['420', '318(4)', 'Cheating and dishonestly inducing delivery of property.'],
  ['302', '103', 'Punishment for murder; BNS section 101 defines murder, while section 103 provides punishment.'],
  ['304A', '106', 'Negligent act causing death. Medical negligence exception added in BNS proviso.'],
  ['326A', '118(1)', 'Acid attack: Minimum 10 years. BNS maintains same.'],
  ['375', '63', 'Rape definition expanded to include oral sex acts explicitly.'],
  ['376', '64', 'General punishment for rape; repeat-offender punishment is addressed separately in BNS section 71.'],
  ['376AB', '65(2)', 'Rape of girl under 12: Death penalty added in BNS.'],
  ['376DB', '70(2)', 'Gang rape of under-18: Death penalty added.'],
  [
    '409',
    '316(5)',
    "BNS section 316(5) covers breach of trust by a public servant or by a banker, merchant, factor, broker, attorney or agent; verify the accused's pleaded capacity.",
  ],
];

const CRPC: readonly [string, string, string | null][] = [
  ['436', '478', 'Bailable offences: Bail as of right. Identical.'],
  ['436A', '479', 'Bail after half sentence: Extended to undertrials.'],
  ['437', '480', 'Bail in non-bailable: Court discretion retained. BNSS adds video conferencing.'],
  ['438', '482', 'Direction for grant of bail to a person apprehending arrest.'],
  ['439', '483', 'Special powers of the High Court and Court of Session regarding bail.'],
  ['154', '173', 'Information in cognizable cases, including provision for information by electronic communication.'],
  ['155', '174', null],
  ['156', '175', null],
  ['157', '176', null],
  ['161', '180', 'Witness statement: BNSS allows audio-video recording.'],
  ['162', '181', null],
  ['163', '182', null],
  ['164', '183', 'Confessional statement: BNSS adds mandatory electronic recording.'],
  ['165', '185', null],
  [
    '173',
    '193',
    'Report of police officer on completion of investigation; do not confuse this mapping with default-bail custody periods.',
  ],
  ['190', '210', null],
  ['197', '218', null],
  ['200', '223', null],
  ['204', '227', null],
  ['207', '230', null],
  ['61', '68', null],
  ['70', '77', null],
  ['73', '80', null],
  ['91', '94', null],
  ['93', '96', null],
  ['94', '97', null],
  ['100', '103', 'Search of premises: BNSS adds mandatory video recording.'],
  [
    '167',
    '187',
    'Police custody remains capped in aggregate but may be authorised in parts during the statutory initial period; verify the exact offence and custody timeline.',
  ],
  ['235', '258', null],
  ['248', '271', null],
  ['360', '395', null],
  ['374', '415', null],
  ['378', '419', null],
  ['379', '420', null],
  ['389', '430', null],
  ['482', '528', 'Inherent powers of HC: Identical. Most important provision retained.'],
];

const IEA: readonly [string, string, string | null][] = [
  ['3', '2', null],
  ['17', '15', null],
  ['24', '22', null],
  ['25', '23', 'Confession to police: BSA retains inadmissibility rule.'],
  ['26', '24', null],
  ['27', '25', 'Discovery statement: BSA retains. Critical in criminal trials.'],
  ['45', '39', 'Expert opinion: BSA explicitly includes electronic/digital experts.'],
  ['65A', '57', 'Electronic evidence: BSA completely rewrites — now Section 57-63.'],
  ['65B', '63', 'Electronic evidence certificate: BSA 63. Certificate requirements updated.'],
  ['101', '96', null],
  ['102', '97', null],
  ['103', '98', null],
  ['106', '106', 'Special knowledge: Identical.'],
  ['113A', '117', 'Suicide within 7 years of marriage: BSA retains presumption.'],
  ['114A', '119', 'Rape — lack of consent presumed: BSA retains.'],
];

describe('the transition tables', () => {
  it('holds every IPC row with its notes', () => {
    const notes = new Map(IPC_NOTES.map(([old, , note]) => [old, note]));
    const expected = IPC_LIST.replace(/\.$/, '')
      .split('; ')
      .map((pair) => pair.split(' → '))
      .map(([old, section]) => [old, section, notes.get(old) ?? null]);
    expect(expected).toHaveLength(75);
    expect(transitionRows('IPC').map(([old, section, note]) => [old, section, note ?? null])).toEqual(expected);
  });

  it.each([
    ['CrPC', CRPC, 36],
    ['IEA', IEA, 15],
  ] as const)('holds every %s row with its notes', (code, rows, count) => {
    expect(rows).toHaveLength(count);
    expect(transitionRows(code).map(([old, section, note]) => [old, section, note ?? null])).toEqual(rows);
  });

  it('offers the act choices with their stored acts', () => {
    expect(ACT_CHOICES.map(({ key, label, act }) => [key, label, act])).toEqual([
      ['IPC', 'IPC (Old)', 'Indian Penal Code'],
      ['CrPC', 'CrPC (Old)', 'Code of Criminal Procedure'],
      ['IEA', 'IEA (Old)', 'Indian Evidence Act'],
      ['BNS', 'BNS (New)', 'Bharatiya Nyaya Sanhita'],
      ['BNSS', 'BNSS (New)', 'Bharatiya Nagarik Suraksha Sanhita'],
      ['BSA', 'BSA (New)', 'Bharatiya Sakshya Adhiniyam'],
      ['Constitution', 'Constitution', 'Constitution of India'],
    ]);
    expect(storedActName('Some Act (Amendment (2))  ')).toBe('Some Act');
  });
});

describe('preparing a citation', () => {
  it.each([
    ['302', 'IPC', 'S. 302', 'mapping-suggested', 'S. 103 BNS'],
    ['s. 124A', 'IPC', 'S. 124A', 'mapping-suggested', 'S. 152 BNS'],
    ['S.124A', 'IPC', 'S. 124A', 'mapping-suggested', 'S. 152 BNS'],
    ['124a', 'IPC', 'S. 124a', 'unverified', null],
    ['Section 302', 'IPC', 'S. 302', 'mapping-suggested', 'S. 103 BNS'],
    ['SECTION  420 ', 'IPC', 'S. 420', 'mapping-suggested', 'S. 318(4) BNS'],
    ['319', 'IPC', 'S. 319', 'mapping-suggested', 'S. 114 BNS'],
    ['320', 'IPC', 'S. 320', 'mapping-suggested', 'S. 114 BNS'],
    ['325', 'IPC', 'S. 325', 'mapping-suggested', 'S. 115(2) BNS'],
    ['439', 'CrPC', 'S. 439', 'mapping-suggested', 'S. 483 BNSS'],
    ['65B', 'IEA', 'S. 65B', 'mapping-suggested', 'S. 63 BSA'],
    ['106', 'IEA', 'S. 106', 'mapping-suggested', 'S. 106 BSA'],
    ['103', 'BNS', 'S. 103', 'unverified', null],
    ['21', 'Constitution', 'S. 21', 'unverified', null],
    ['999', 'IPC', 'S. 999', 'unverified', null],
  ])('%j under %s', (section, act, stored, status, equivalent) => {
    const answer = prepareCitation({ section, act, source: '' });
    expect(answer.ok).toBe(true);
    if (!answer.ok) return;
    expect(answer.citation).toMatchObject({ section: stored, status, equivalent });
    expect(answer.citation.sourceReference).toBeUndefined();
  });

  it('stores the row`s note, the act title and the trimmed source', () => {
    expect(prepareCitation({ section: '302', act: 'IPC', source: '  doc-7 ' })).toEqual({
      ok: true,
      citation: {
        section: 'S. 302',
        act: 'Indian Penal Code',
        status: 'mapping-suggested',
        equivalent: 'S. 103 BNS',
        changeNote: 'Punishment for murder; BNS section 101 defines murder, while section 103 provides punishment.',
        sourceReference: 'doc-7',
      },
    });
    expect(prepareCitation({ section: '65B', act: 'IEA' })).toMatchObject({
      citation: { changeNote: 'Electronic evidence certificate: BSA 63. Certificate requirements updated.' },
    });
    const plain = prepareCitation({ section: '155', act: 'CrPC' });
    expect(plain.ok && plain.citation.changeNote).toBeUndefined();
  });

  it.each([
    ['', 'IPC'],
    ['   ', 'IPC'],
    ['s.', 'IPC'],
    ['302', ''],
    ['302', 'Unknown'],
  ])('refuses %j under %j', (section, act) => {
    expect(prepareCitation({ section, act })).toEqual({ ok: false, error: 'Section and Act are required' });
  });

  it.each([
    ['s. 302', '302'],
    ['Section302', '302'],
    ['  section   65B ', '65B'],
    ['sec 5', 'sec 5'],
    ['302 s.', '302 s.'],
  ])('reads the key of %j as %j', (typed, key) => {
    expect(sectionLookupKey(typed)).toBe(key);
  });
});
