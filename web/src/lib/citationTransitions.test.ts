import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  ACT_CHOICES,
  offenceDateOf,
  prepareCitation,
  readCitation,
  readSectionText,
  sectionLookupKey,
  storedEquivalentChange,
  storedActName,
} from './citationTransitions';
import { confidenceTextOf, effectiveConfidence, sourceNames, UNOFFICIAL_ONLY_TEXT } from './citator/correspondence';
// @ts-expect-error -- the build's plain JavaScript reader, without declarations
import { parseCorrespondence } from '../../scripts/correspondence-csv.mjs';

// The data file read apart from the build's reader: its lines hold no line breaks inside fields.
const CSV = readFileSync(join(__dirname, 'citator', 'criminal-law-correspondence.csv'), 'utf8');
const fieldsOf = (line: string) =>
  [...line.matchAll(/("(?:[^"]|"")*"|[^,]*)(?:,|$)/g)]
    .slice(0, 9)
    .map(([, field]) => (field.startsWith('"') ? field.slice(1, -1).replace(/""/g, '"') : field));
const [, ...LINES] = CSV.trim().split(/\r?\n/);
const DATA = LINES.map(fieldsOf).map(
  ([oldAct, oldSection, oldTitle, newAct, newSection, newTitle, relationship, sources, confidence]) => ({
    oldAct,
    oldSection,
    oldTitle,
    newAct,
    newSection,
    newTitle,
    relationship,
    sources: sources.split(';').filter(Boolean),
    confidence,
  }),
);
const dataRow = (act: string, section: string) => DATA.find((row) => row.oldAct === act && row.oldSection === section);

// The rows the page carried before the correspondence file, old section → new section.
const BEFORE: Record<string, string> = {
  IPC: '121 → 147; 124A → 152; 171A → 169; 141 → 189; 147 → 191; 148 → 191(2); 149 → 190; 166 → 209; 167 → 210; 171 → 218; 420 → 318(4); 415 → 318(1); 417 → 318(2); 463 → 336; 465 → 338; 467 → 340(2); 468 → 341; 471 → 344; 299 → 100; 300 → 101; 302 → 103; 304 → 105; 304A → 106; 304B → 80; 306 → 108; 307 → 109; 308 → 110; 310 → 111; 319 → 114; 320 → 114; 323 → 115(2); 324 → 115(2); 325 → 115(2); 326 → 117; 326A → 118(1); 326B → 118(2); 354 → 74; 354A → 75; 354B → 76; 354C → 77; 354D → 78; 363 → 137(2); 366 → 139; 375 → 63; 376 → 64; 376A → 66; 376AB → 65(2); 376B → 67; 376C → 68; 376D → 70(1); 376DA → 70(2); 376DB → 70(2); 378 → 303(1); 379 → 303(2); 383 → 308(1); 384 → 308(2); 390 → 309(1); 392 → 309(4); 395 → 310(1); 396 → 310(2); 397 → 310(3); 425 → 324(1); 426 → 324(2); 405 → 316(1); 406 → 316(2); 408 → 316(3); 409 → 316(5); 499 → 356(1); 500 → 356(2); 503 → 351(1); 504 → 352; 506 → 351(2); 507 → 351(3); 120A → 61(1); 120B → 61(2)',
  CrPC: '436 → 478; 436A → 479; 437 → 480; 438 → 482; 439 → 483; 154 → 173; 155 → 174; 156 → 175; 157 → 176; 161 → 180; 162 → 181; 163 → 182; 164 → 183; 165 → 185; 173 → 193; 190 → 210; 197 → 218; 200 → 223; 204 → 227; 207 → 230; 61 → 68; 70 → 77; 73 → 80; 91 → 94; 93 → 96; 94 → 97; 100 → 103; 167 → 187; 235 → 258; 248 → 271; 360 → 395; 374 → 415; 378 → 419; 379 → 420; 389 → 430; 482 → 528',
  IEA: '3 → 2; 17 → 15; 24 → 22; 25 → 23; 26 → 24; 27 → 25; 45 → 39; 65A → 57; 65B → 63; 101 → 96; 102 → 97; 103 → 98; 106 → 106; 113A → 117; 114A → 119',
};

// Every former row the data contradicts: act, section, the former answer, the data's answer.
const CHANGED: readonly [string, string, string, string][] = [
  ['IPC', '148', '191(2)', '191(3)'],
  ['IPC', '166', '209', '198'],
  ['IPC', '167', '210', '201'],
  ['IPC', '171', '218', '205'],
  ['IPC', '465', '338', '336(2)'],
  ['IPC', '467', '340(2)', '338'],
  ['IPC', '468', '341', '336(3)'],
  ['IPC', '471', '344', '340(2)'],
  ['IPC', '124A', '152', ''],
  ['IPC', '310', '111', ''],
  ['IPC', '320', '114', '116'],
  ['IPC', '324', '115(2)', '118(1)'],
  ['IPC', '325', '115(2)', '117(2)'],
  ['IPC', '326', '117', '118(2)'],
  ['IPC', '326A', '118(1)', '124(1)'],
  ['IPC', '326B', '118(2)', '124(2)'],
  ['IPC', '366', '139', '87'],
  ['IPC', '395', '310(1)', '310(2)'],
  ['IPC', '396', '310(2)', '310(3)'],
  ['IPC', '397', '310(3)', '311'],
  ['IPC', '408', '316(3)', '316(4)'],
  ['IPC', '507', '351(3)', '351(4)'],
  ['CrPC', '61', '68', '63'],
  ['CrPC', '70', '77', '72'],
  ['CrPC', '73', '80', '75'],
  ['CrPC', '360', '395', '401'],
  ['IEA', '26', '24', '23(2)'],
  ['IEA', '27', '25', '23(2) proviso'],
  ['IEA', '65A', '57', '62'],
  ['IEA', '101', '96', '104'],
  ['IEA', '102', '97', '105'],
  ['IEA', '103', '98', '106'],
  ['IEA', '106', '106', '109'],
  ['IEA', '114A', '119', '120'],
];
// Former rows the data makes more precise without contradicting them (a sub-section named).
const REFINED: readonly [string, string, string, string][] = [
  ['IPC', '141', '189', '189(1)'],
  ['IPC', '147', '191', '191(2)'],
  ['IPC', '463', '336', '336(1)'],
  ['IPC', '302', '103', '103(1)'],
  ['IPC', '304A', '106', '106(1)'],
  ['IPC', '506', '351(2)', '351(2) and 351(3)'],
  ['IEA', '25', '23', '23(1)'],
];

const CODE = { IPC: 'BNS', CrPC: 'BNSS', IEA: 'BSA' } as const;

describe('the correspondence of the old and new codes', () => {
  it('reads every row of the data file as it stands', () => {
    expect(DATA).toHaveLength(LINES.length);
    for (const row of DATA) {
      const answer = prepareCitation({ section: row.oldSection, act: row.oldAct });
      expect(answer.ok).toBe(true);
      if (!answer.ok) continue;
      const { citation } = answer;
      const equivalent = row.newSection ? `S. ${row.newSection} ${row.newAct}` : null;
      expect(citation, `${row.oldAct} ${row.oldSection}`).toMatchObject({
        section: `S. ${row.oldSection}`,
        status: equivalent ? 'mapping-suggested' : 'unverified',
        equivalent,
      });
      expect(citation.changeNote).toContain(`${row.oldAct} ${row.oldSection} (${row.oldTitle})`);
      expect(citation.changeNote).toContain(row.newTitle);

      const reading = readCitation(citation);
      expect(reading.noMapping).toBeNull();
      expect(reading.storedDiffers).toBeNull();
      expect(reading.mappings).toHaveLength(1);
      const [mapping] = reading.mappings;
      expect(mapping.relationship).toBe(row.relationship);
      // Never more certain than the row says; no row has an official source, so none is high,
      // and each says it rests on unofficial compilations only unless it is low already.
      const expected = row.sources.length === 0 ? 'low' : row.confidence === 'high' ? 'medium' : row.confidence;
      expect(mapping.confidence, `${row.oldAct} ${row.oldSection}`).toBe(expected);
      expect(mapping.confidenceText).toBe(
        expected === 'low' ? 'mapping uncertain — check the official text' : UNOFFICIAL_ONLY_TEXT,
      );
      expect(mapping.sources.length > 0).toBe(row.sources.length > 0);
      expect(reading.officialText).toContain('India Code');

      // And back: each section the row names on the new side leads to the old one.
      for (const part of row.newSection ? row.newSection.split(' and ') : []) {
        const back = prepareCitation({ section: part, act: row.newAct });
        expect(back.ok && back.citation.status).toBe('unverified');
        expect(back.ok && back.citation.changeNote, `${row.newAct} ${part}`).toContain(
          `${row.oldAct} ${row.oldSection} (${row.oldTitle})`,
        );
      }
    }
  });

  it('lists every former row the data contradicts, and answers the data for each', () => {
    const differing: [string, string, string, string][] = [];
    for (const [act, list] of Object.entries(BEFORE)) {
      for (const [old, former] of list.split('; ').map((pair) => pair.split(' → '))) {
        const row = dataRow(act, old);
        expect(row, `${act} ${old}`).toBeDefined();
        if (row && row.newSection !== former) differing.push([act, old, former, row.newSection]);
      }
    }
    expect(differing).toHaveLength(CHANGED.length + REFINED.length);
    expect(new Set(differing.map((row) => row.join('|')))).toEqual(
      new Set([...CHANGED, ...REFINED].map((row) => row.join('|'))),
    );
    for (const [act, section, former, now] of [...CHANGED, ...REFINED]) {
      const answer = prepareCitation({ section, act });
      const code = CODE[act as keyof typeof CODE];
      expect(answer.ok && answer.citation.equivalent, `${act} ${section}`).toBe(now ? `S. ${now} ${code}` : null);
      expect(answer.ok && answer.citation.equivalent).not.toBe(`S. ${former} ${code}`);
    }
  });

  const UNNAMED = 'public-repository-compilation';
  const BLOG = 'https://law.emunshi.ai/ipc/171A';
  const INDIA_CODE = 'https://www.indiacode.nic.in/handle/123456789/20062';
  it.each([
    ['high', [], 'low', 'mapping uncertain — check the official text'],
    ['high', [BLOG], 'medium', UNOFFICIAL_ONLY_TEXT],
    // Three entries of one unnamed compilation are one source, and an unofficial one.
    ['high', [UNNAMED, UNNAMED, UNNAMED], 'medium', UNOFFICIAL_ONLY_TEXT],
    ['high', [UNNAMED, BLOG], 'medium', UNOFFICIAL_ONLY_TEXT],
    ['high', [INDIA_CODE, BLOG], 'high', 'checked against more than one source'],
    ['medium', [INDIA_CODE], 'medium', 'checked against one source'],
    ['low', [INDIA_CODE, BLOG, UNNAMED], 'low', 'mapping uncertain — check the official text'],
  ] as const)('a %s row with sources %j claims %s', (confidence, sources, claimed, text) => {
    const row = { confidence, sources: [...sources] };
    expect(effectiveConfidence(row)).toBe(claimed);
    expect(confidenceTextOf(row)).toBe(text);
  });

  it('names the sources of a row, each once', () => {
    expect(sourceNames({ sources: [UNNAMED, BLOG, UNNAMED, 'https://www.tutorialspoint.com/x'] })).toEqual([
      'an unnamed public compilation',
      'law.emunshi.ai',
      'tutorialspoint.com',
    ]);
  });

  it('refuses a file that does not hold up, naming the line', () => {
    const header = 'old_act,old_section,old_title,new_act,new_section,new_title,relationship,sources,confidence\n';
    expect(
      parseCorrespondence(header + 'IPC,302,"Punishment for ""murder""",BNS,103(1),Murder,same,a;b,high\n'),
    ).toEqual([
      expect.objectContaining({ oldTitle: 'Punishment for "murder"', sources: ['a', 'b'], newSection: '103(1)' }),
    ]);
    for (const [line, why] of [
      ['IPC,302,T,BNSS,103,T,same,a,high', 'does not lead to BNSS'],
      ['IPC,302,T,BNS,103,T,renamed,a,high', 'unknown relationship'],
      ['IPC,302,T,BNS,103,T,same,a,certain', 'unknown confidence'],
      ['IPC,310,T,BNS,,T,same,a,high', 'omitted'],
      ['IPC,s.302,T,BNS,103,T,same,a,high', 'not a section number'],
      ['IPC,302,T,BNS,103,T,same,a', 'fields'],
    ]) {
      expect(() => parseCorrespondence(header + line + '\n')).toThrow(new RegExp(`line 2: .*${why}`));
    }
    expect(() => parseCorrespondence(header + 'IPC,302,T,BNS,103,T,same,a,high\n'.repeat(2))).toThrow(
      /line 3: IPC 302 is listed twice/,
    );
  });
});

describe('preparing a citation', () => {
  it.each([
    ['302', 'IPC', 'S. 302', 'mapping-suggested', 'S. 103(1) BNS'],
    // Sedition has no counterpart: s.152 BNS is a different offence, which the note names.
    ['s. 124A', 'IPC', 'S. 124A', 'unverified', null],
    ['124a', 'IPC', 'S. 124A', 'unverified', null],
    // However the section is typed, the table's row is found.
    ['156(3)', 'CrPC', 'S. 156(3)', 'mapping-suggested', 'S. 175 BNSS'],
    ['498a', 'IPC', 'S. 498A', 'mapping-suggested', 'S. 85 and 86 BNS'],
    ['65b', 'IEA', 'S. 65B', 'mapping-suggested', 'S. 63 BSA'],
    ['65-B', 'IEA', 'S. 65B', 'mapping-suggested', 'S. 63 BSA'],
    ['Sec. 302', 'IPC', 'S. 302', 'mapping-suggested', 'S. 103(1) BNS'],
    ['u/s 302', 'IPC', 'S. 302', 'mapping-suggested', 'S. 103(1) BNS'],
    ['302 IPC', 'IPC', 'S. 302', 'mapping-suggested', 'S. 103(1) BNS'],
    ['302(1)', 'IPC', 'S. 302(1)', 'mapping-suggested', 'S. 103(1) BNS'],
    ['354 A', 'IPC', 'S. 354A', 'mapping-suggested', 'S. 75 BNS'],
    // The code the text names wins over the one chosen.
    ['Section 439 of the Cr.P.C.', 'IPC', 'S. 439', 'mapping-suggested', 'S. 483 BNSS'],
    ['Section 302', 'IPC', 'S. 302', 'mapping-suggested', 'S. 103(1) BNS'],
    ['SECTION  420 ', 'IPC', 'S. 420', 'mapping-suggested', 'S. 318(4) BNS'],
    ['323', 'IPC', 'S. 323', 'mapping-suggested', 'S. 115(2) BNS'],
    ['324', 'IPC', 'S. 324', 'mapping-suggested', 'S. 118(1) BNS'],
    ['310', 'IPC', 'S. 310', 'unverified', null],
    ['439', 'CrPC', 'S. 439', 'mapping-suggested', 'S. 483 BNSS'],
    ['65B', 'IEA', 'S. 65B', 'mapping-suggested', 'S. 63 BSA'],
    ['106', 'IEA', 'S. 106', 'mapping-suggested', 'S. 109 BSA'],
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
    expect(prepareCitation({ section: '324', act: 'IPC', source: '  doc-7 ' })).toEqual({
      ok: true,
      citation: {
        section: 'S. 324',
        act: 'Indian Penal Code',
        status: 'mapping-suggested',
        equivalent: 'S. 118(1) BNS',
        changeNote:
          'IPC 324 (Voluntarily causing hurt by dangerous weapons or means) → BNS 118(1) (Voluntarily causing hurt or grievous hurt by dangerous weapons or means). Merged into a wider section of the new code; unofficial compilations only — check the official text.',
        sourceReference: 'doc-7',
      },
    });
    expect(prepareCitation({ section: '310', act: 'IPC' })).toMatchObject({
      citation: { changeNote: expect.stringContaining('Omitted: no counterpart in the new code') },
    });
    // A section of a new code names what it replaces; one the data does not hold carries no note.
    const back = prepareCitation({ section: '118', act: 'BNS' });
    expect(back.ok && back.citation.changeNote).toMatch(/^IPC 324 .* IPC 326 /);
    const none = prepareCitation({ section: '999', act: 'IPC' });
    expect(none.ok && none.citation.changeNote).toBeUndefined();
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

describe('reading a stored citation', () => {
  it('shows where an equivalent stored from the former table now differs', () => {
    const reading = readCitation({ section: 'S. 324', act: 'Indian Penal Code', equivalent: 'S. 115(2) BNS' });
    expect(reading.storedDiffers).toBe(
      'Stored earlier as S. 115(2) BNS; the correspondence table gives S. 118(1) BNS.',
    );
    expect(readCitation({ section: 'S. 310', act: 'IPC', equivalent: 'S. 111 BNS' }).storedDiffers).toBe(
      'Stored earlier as S. 111 BNS; the correspondence table records no counterpart.',
    );
  });

  it('finds a stored section however it was written, noting a sub-section the table lacks', () => {
    const reading = readCitation({ section: 'S. 302(1)', act: 'Indian Penal Code', equivalent: 'S. 103(1) BNS' });
    expect(reading.mappings.map((mapping) => mapping.to)).toEqual(['BNS 103(1) (Punishment for murder)']);
    expect(reading.lookupNote).toBe('No row for 302(1): the row for section 302 is shown.');
    expect(readCitation({ section: 'S. 498a', act: 'IPC' }).mappings).toHaveLength(1);
    const sedition = readCitation({ section: 'S. 124A', act: 'IPC', equivalent: 'S. 152 BNS' });
    expect(sedition.mappings[0].to).toBe('BNS: No direct equivalent (see s.152 BNS)');
    expect(sedition.storedDiffers).toBe(
      'Stored earlier as S. 152 BNS; the correspondence table records no counterpart.',
    );
  });

  it('offers the update of an equivalent stored from the former table', () => {
    expect(storedEquivalentChange({ section: 'S. 320', act: 'Indian Penal Code', equivalent: 'S. 114 BNS' })).toEqual({
      stored: 'S. 114 BNS',
      current: 'S. 116 BNS',
      changeNote: expect.stringContaining('IPC 320 (Grievous hurt) → BNS 116'),
    });
    expect(storedEquivalentChange({ section: 'S. 320', act: 'IPC', equivalent: 'S. 116 BNS' })).toBeNull();
    expect(storedEquivalentChange({ section: 'S. 999', act: 'IPC', equivalent: 'S. 1 BNS' })).toBeNull();
  });

  it.each([
    ['302', { section: '302', subSection: '', act: null }],
    ['Sec.302', { section: '302', subSection: '', act: null }],
    ['S. 156 (3)', { section: '156', subSection: '(3)', act: null }],
    ['u/s 138 of the Negotiable Instruments Act', null],
    ['IPC 376 AB', { section: '376AB', subSection: '', act: 'IPC' }],
    ['Section 65-B, Indian Evidence Act, 1872', { section: '65B', subSection: '', act: 'IEA' }],
    ['103(1) BNS', { section: '103', subSection: '(1)', act: 'BNS' }],
    ['Article 21 of the Constitution', { section: '21', subSection: '', act: 'Constitution' }],
    ['Schedule II', null],
  ])('reads the section of %j', (typed, reading) => {
    expect(readSectionText(typed)).toEqual(reading);
  });

  it('says when the data holds no row, and reads nothing into other acts', () => {
    const missing = readCitation({ section: 'S. 999', act: 'Indian Penal Code' });
    expect(missing.noMapping).toBe('No mapping on record — check the official text');
    expect(missing.mappings).toEqual([]);
    expect(missing.officialText).toBe(
      'Check against the official text of the Bharatiya Nyaya Sanhita, 2023 on India Code (indiacode.nic.in).',
    );
    expect(readCitation({ section: 'S. 21', act: 'Constitution of India' })).toEqual({
      mappings: [],
      noMapping: null,
      lookupNote: null,
      storedDiffers: null,
      applicableCode: null,
      officialText: null,
    });
  });

  it.each([
    [null, 'An offence committed before 1 July 2024 stays under the IPC; from that day the BNS applies.'],
    [{ firDate: '2024-06-30' }, 'FIR dated 30 Jun 2024, before 1 July 2024: the offence falls under the IPC.'],
    [
      { chronology: [{ event: 'FIR registered at Saket', date: '2024-07-01' }] },
      'FIR dated 01 Jul 2024: the BNS applies if the offence was committed on or after 1 July 2024; an earlier offence stays under the IPC.',
    ],
    // "confirmed" holds the letters of FIR but is no FIR.
    [
      { chronology: [{ event: 'Bail confirmed', date: '2023-01-05' }] },
      'An offence committed before 1 July 2024 stays under the IPC; from that day the BNS applies.',
    ],
    // The offence's own date decides before the FIR's.
    [
      {
        chronology: [
          { event: 'Incident at the market', date: '28/06/2024' },
          { event: 'FIR registered', date: '2024-07-02' },
        ],
      },
      'Offence dated 28 Jun 2024, before 1 July 2024: it falls under the IPC.',
    ],
    [{ offenceDate: '2024-07-01' }, 'Offence dated 01 Jul 2024, on or after 1 July 2024: it falls under the BNS.'],
  ])('tells which penal code applies for %j', (matter, note) => {
    const reading = readCitation({ section: 'S. 302', act: 'IPC' }, matter ? offenceDateOf(matter) : null);
    expect(reading.applicableCode).toBe(note);
  });
});
