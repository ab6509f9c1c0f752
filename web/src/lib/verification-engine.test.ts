import { describe, expect, it } from 'vitest';

import { verifyMatterIntegrity } from './verification-engine';

const grounded = (event: string, date: string) => ({ event, date, sourceReference: 'FIR pg. 1' });

describe('matter integrity', () => {
  it('scores an empty matter 55 with the empty chronology first', () => {
    expect(verifyMatterIntegrity({ name: 'Empty' })).toEqual({
      score: 55,
      audit: [
        {
          status: 'warning',
          message: 'Timeline chronology is completely empty. Extract dates from documents to build the timeline.',
        },
        { status: 'info', message: 'No statutory citations referenced yet. Add applicable codes to the matter.' },
      ],
    });
    expect(verifyMatterIntegrity(null)).toEqual({
      score: 0,
      audit: [{ status: 'warning', message: 'No matter context loaded.' }],
    });
  });

  it('counts old-code citations without an equivalent as stale, whatever the act is called', () => {
    const result = verifyMatterIntegrity({
      citations: [
        { section: '302', act: 'IPC', equivalent: '103 BNS' },
        { section: '420', act: 'Indian Penal Code', equivalent: '' },
        { section: '439', act: 'CrPC', status: 'repealed', equivalent: '483 BNSS' },
      ],
      chronology: [grounded('FIR registered', '2024-07-05')],
    });
    expect(
      result.audit.filter((entry) => entry.message.startsWith('Repealed citation')).map((entry) => entry.message),
    ).toEqual([
      'Repealed citation: 420 of Indian Penal Code is cited, but the FIR is dated 05 Jul 2024, on or after 1 July 2024. Specify the Bharatiya Nyaya Sanhita, 2023 (BNS) equivalent.',
      'Repealed citation: 439 of CrPC is cited, but the FIR is dated 05 Jul 2024, on or after 1 July 2024. Specify the Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS) equivalent.',
    ]);
    // The mapped one is still unverified: it counts half and says so.
    expect(result.audit.map((entry) => entry.message)).toContain(
      'Unverified citation: 302 of IPC has not been checked against the official text.',
    );
    // 100 × (0.3 × (1 − 2.5/3) + 0.3 + 0.2 + 0.2) = 75
    expect(result.score).toBe(75);
  });

  it('lowers the score for each unverified citation, contradiction and open review, with its line', () => {
    const base = {
      citations: [{ section: 'S. 103', act: 'Bharatiya Nyaya Sanhita', status: 'verified' }],
      chronology: [grounded('Incident', '2024-01-01')],
    };
    const clean = verifyMatterIntegrity(base);
    expect(clean.score).toBe(100);
    expect(clean.audit.filter((entry) => entry.status === 'warning')).toEqual([]);
    const cases: [string, Record<string, unknown>, number, string][] = [
      [
        'an unverified citation',
        { citations: [{ ...base.citations[0], status: 'mapping-suggested' }] },
        85,
        'Unverified citation: S. 103 of Bharatiya Nyaya Sanhita has not been checked against the official text.',
      ],
      [
        'a contradiction',
        {
          graph: {
            nodes: [
              { id: 'a', label: 'Witness A' },
              { id: 'b', label: 'CCTV log' },
            ],
            edges: [{ type: 'CONTRADICTS', source: 'a', target: 'b' }],
          },
        },
        95,
        'Evidentiary Contradiction: "Witness A" contradicts "CCTV log".',
      ],
      [
        'an open review',
        { openReviews: [{ status: 'open', documentName: 'FIR.pdf', reason: 'low_ocr_confidence' }] },
        98,
        'Open document review: FIR.pdf (low ocr confidence) has not been reviewed yet, so its extracted text is not relied on.',
      ],
    ];
    for (const [name, change, score, line] of cases) {
      const result = verifyMatterIntegrity({ ...base, ...change });
      expect(result.score, name).toBe(score);
      expect(result.audit.filter((entry) => entry.status === 'warning').map((entry) => entry.message)).toEqual([line]);
    }
  });

  it('finds ungrounded entries and temporal contradictions, with exact messages and order', () => {
    const result = verifyMatterIntegrity({
      files: [{ id: 'doc-1', name: 'FIR.pdf', path: '/c/FIR.pdf' }],
      chronology: [
        { event: 'Accused arrested by police at his residence in the night', date: '2024-03-01', documentId: 'doc-1' },
        { event: 'FIR registered', date: '2024-03-05', documentId: '/c/FIR.pdf' },
        { event: 'Bail application filed', date: '2024-02-20', sourceReference: '  ' },
      ],
      workflowTasks: [{ status: 'completed' }, { status: 'pending' }],
    });
    expect(result.audit).toEqual([
      {
        status: 'warning',
        message:
          'Ungrounded event: timeline entry "Bail application filed..." is missing a verified source document or reference.',
      },
      {
        status: 'warning',
        message:
          'Temporal contradiction: Arrest date (2024-03-01) is recorded prior to the FIR registration date (2024-03-05).',
      },
      {
        status: 'warning',
        message:
          'Temporal contradiction: Bail application is listed on 2024-02-20, prior to the arrest date (2024-03-01).',
      },
      { status: 'info', message: 'No statutory citations referenced yet. Add applicable codes to the matter.' },
      { status: 'info', message: 'Case checklist progress: 1/2 tasks completed.' },
    ]);
    // 100 × (0.15 + 0.3 × 2/3 + 0 + 0.2) = 55
    expect(result.score).toBe(55);
  });

  it('reads "confirmed" as an FIR entry and cuts the event at 40 characters', () => {
    const result = verifyMatterIntegrity({
      chronology: [
        { event: 'Custody confirmed by the magistrate court order', date: '2024-03-01', sourceReference: '' },
        grounded('Something else', '2024-03-09'),
      ],
    });
    expect(result.audit[0].message).toBe(
      'Ungrounded event: timeline entry "Custody confirmed by the magistrate cour..." is missing a verified source document or reference.',
    );
    // One entry is both the FIR and the arrest: one comparison, no contradiction.
    expect(result.audit.some((entry) => entry.message.startsWith('Temporal'))).toBe(false);
  });

  it.each([
    [4, 0],
    [5, 0],
    [1, 0.75],
  ])('%i contradicting graph edges give a graph factor of %f', (edges, factor) => {
    const result = verifyMatterIntegrity({
      citations: [{ section: '1', act: 'BNS', status: 'verified' }],
      chronology: [grounded('Incident', '2024-01-01')],
      graph: {
        nodes: [{ id: 'n1', label: 'Witness A' }],
        edges: Array.from({ length: edges }, (_, index) =>
          index % 2
            ? { relationship_type: 'CONTRADICTS', source_node_id: 'n1', target_node_id: 'n9' }
            : { type: 'CONTRADICTS', source: 'n1', target: 'n9' },
        ),
      },
    });
    expect(result.score).toBe(Math.round(100 * (0.8 + 0.2 * factor)));
    expect(result.audit[0].message).toBe('Evidentiary Contradiction: "Witness A" contradicts "n9".');
  });

  it.each([
    [['cctv footage.mp4', 'Section 65B certificate.pdf'], 'success'],
    [['cctv footage.mp4', 'certificate u-s 63 BSA.pdf'], 'success'],
    [['cctv footage.mp4', 'death certificate.pdf'], 'warning'],
    [['cctv footage.mp4'], 'warning'],
  ])('electronic records %j → %s', (names, status) => {
    const result = verifyMatterIntegrity({ files: names.map((name, index) => ({ id: `f${index}`, name })) });
    const found = result.audit.find((entry) => entry.message.includes('Section 63'));
    expect(found?.status).toBe(status);
    if (status === 'warning') {
      expect(found?.message).toBe(
        'BSA Section 63 Admissibility: Case contains 1 electronic record but no Section 63 admissibility certificate was found in the workspace.',
      );
    }
  });

  describe('old-code citations, judged by the date of the offence or the FIR', () => {
    const stale = (section: string, act: string) => ({ section, act, equivalent: '', status: 'unverified' });
    it.each([
      [
        'an FIR before 1 July 2024 keeps the IPC',
        [grounded('FIR registered at Saket', '2024-03-05')],
        stale('302', 'IPC'),
        'info',
        'Old-code citation: 302 of IPC governs here: the FIR is dated 05 Mar 2024, before the BNS came into force on 1 July 2024.',
      ],
      [
        // The FIR of 1 July 2024, written day first, is on the day the BNS came into force.
        'an FIR of 1 July 2024 written day first',
        [grounded('FIR registered', '01/07/2024')],
        stale('302', 'IPC'),
        'warning',
        'Repealed citation: 302 of IPC is cited, but the FIR is dated 01 Jul 2024, on or after 1 July 2024. Specify the Bharatiya Nyaya Sanhita, 2023 (BNS) equivalent.',
      ],
      [
        'the offence before the BNS, its FIR after',
        [grounded('Incident at the market', '2024-06-28'), grounded('FIR registered', '2024-07-02')],
        stale('302', 'IPC'),
        'info',
        'Old-code citation: 302 of IPC governs here: the offence is dated 28 Jun 2024, before the BNS came into force on 1 July 2024.',
      ],
      [
        'an Evidence Act section names the BSA',
        [grounded('Arguments heard', '2024-09-01')],
        stale('65B', 'Indian Evidence Act'),
        'warning',
        'Repealed citation: 65B of Indian Evidence Act is of a repealed code. Record the date of the offence or the FIR: before 1 July 2024 the old code governs; from that day specify the Bharatiya Sakshya Adhiniyam, 2023 (BSA) equivalent.',
      ],
    ])('%s', (_name, chronology, citation, status, message) => {
      const result = verifyMatterIntegrity({ chronology, citations: [citation] });
      const found = result.audit.find(
        (entry) => /citation:/.test(entry.message) && !entry.message.startsWith('Unverified'),
      );
      expect(found).toEqual({ status, message });
    });

    it('offers the update of an equivalent stored from the former tables', () => {
      const result = verifyMatterIntegrity({
        citations: [{ id: 'c320', section: 'S. 320', act: 'Indian Penal Code', equivalent: 'S. 114 BNS' }],
        chronology: [grounded('FIR registered', '2024-03-05')],
      });
      expect(result.audit.find((entry) => entry.message.startsWith('Outdated equivalent'))).toEqual({
        status: 'warning',
        message:
          'Outdated equivalent: S. 320 of Indian Penal Code is stored with S. 114 BNS; the correspondence table gives S. 116 BNS.',
        fix: {
          kind: 'citationEquivalent',
          id: 'c320',
          equivalent: 'S. 116 BNS',
          changeNote: expect.stringContaining('BNS 116 (Grievous hurt)'),
          label: 'Update to S. 116 BNS',
        },
      });
    });
  });

  describe('limitation, counted as the Act counts', () => {
    const suit = { name: 'Ravi v. Mehta', category: 'Civil', caseNumber: 'O.S. 12/2023' };
    const limitationLine = (matter: Record<string, unknown>) =>
      verifyMatterIntegrity(matter).audit.find((entry) => entry.message.startsWith('Limitation Warning'))?.message ??
      null;
    it.each([
      // Three calendar years from 1 January 2021 end on 1 January 2024, a Monday.
      ['on the last day', '2021-01-01', '2024-01-01', null],
      ['a day late', '2021-01-01', '2024-01-02', '2024-01-02'],
      // A leap day inside the window changes nothing: 15 January 2020 runs to 15 January 2023,
      // a Sunday, so the suit is in time on Monday the 16th.
      ['over a leap day, on the Monday after a closing Sunday', '2020-01-15', '2023-01-16', null],
      ['over a leap day, a day after that', '2020-01-15', '2023-01-17', '2023-01-17'],
      ['written day first', '01/01/2021', '03/01/2024', '03/01/2024'],
    ])('a suit %s', (_name, cause, filed, late) => {
      const line = limitationLine({
        ...suit,
        chronology: [grounded('Cause of action arose', cause), grounded('Suit filed in district court', filed)],
      });
      expect(line === null ? null : line.match(/filed on (\S+)/)?.[1]).toBe(late);
    });

    it('names the period it assumed and the closed days that carried the last day', () => {
      const matter = {
        ...suit,
        chronology: [grounded('Cause of action arose', '2021-05-25'), grounded('Plaint filed', '2024-05-30')],
        courtClosedDays: {
          sundays: true,
          periods: [{ from: '2024-05-20', to: '2024-06-30', label: 'Summer vacation' }],
        },
      };
      // The court reopens on Monday 1 July 2024: the suit of 30 May is in the vacation, in time.
      expect(limitationLine(matter)).toBeNull();
      expect(
        limitationLine({
          ...matter,
          chronology: [grounded('Cause of action arose', '2021-05-25'), grounded('Plaint filed', '2024-07-02')],
        }),
      ).toBe(
        'Limitation Warning: Suit filed on 2024-07-02 is after 01 Jul 2024, the last day of limitation from the Cause of Action (2021-05-25) under Article 113: 3 years, carried from 25 May 2024 when the court was closed. Limitation period may have expired; check the article that governs this suit.',
      );
    });

    it.each([
      ['a criminal complaint', { name: 'Ravi v. Mehta', category: 'Criminal', caseNumber: 'C.C. 45/2024' }],
      ['a civil matter that is no suit', { name: 'Ravi v. Mehta', category: 'Civil', caseNumber: 'W.P.(C) 9/2024' }],
    ])('does not apply to %s', (_name, matter) => {
      expect(
        limitationLine({
          ...matter,
          chronology: [grounded('Cause of action arose', '2021-01-01'), grounded('Complaint filed', '2024-06-01')],
        }),
      ).toBeNull();
    });
  });

  it('lists every stored date that is not a calendar day, offering the correction where it reads as one', () => {
    const result = verifyMatterIntegrity({
      chronology: [
        { id: 'ch1', event: 'FIR registered', date: '13/06/2024', sourceReference: 'FIR' },
        { id: 'ch2', event: 'Charge sheet filed', date: '31/31/2024', sourceReference: 'CS' },
        { id: 'ch3', event: 'Bail granted', date: '2024-06-20', sourceReference: 'Order' },
      ],
      deadlines: [{ id: 'd1', label: 'Next hearing', date: '01/02/2026' }],
      billingEntries: [{ id: 'b1', description: 'Drafting', entryDate: '1 Jul 2024' }],
      invoices: [{ id: 'i1', invoiceNumber: 'INV/2024-25/0001', issueDate: '31-03-2024', dueDate: '2024-04-30' }],
    });
    expect(result.audit.filter((entry) => entry.message.startsWith('Date'))).toEqual([
      {
        status: 'warning',
        message: `Date to correct: chronology entry "FIR registered" has '13/06/2024', which reads as 13 Jun 2024.`,
        fix: { kind: 'chronologyDate', id: 'ch1', date: '2024-06-13', label: 'Correct to 13 Jun 2024' },
      },
      {
        status: 'warning',
        message: `Date not readable: chronology entry "Charge sheet filed" has '31/31/2024', which is not a date. Correct it in the chronology.`,
      },
      {
        status: 'warning',
        message: `Date to correct: deadline "Next hearing" has '01/02/2026', which reads as 01 Feb 2026.`,
        fix: { kind: 'deadlineDate', id: 'd1', date: '2026-02-01', label: 'Correct to 01 Feb 2026' },
      },
      {
        status: 'warning',
        message: `Date to correct: billing entry "Drafting" has '1 Jul 2024', which reads as 01 Jul 2024.`,
        fix: { kind: 'billingEntryDate', id: 'b1', date: '2024-07-01', label: 'Correct to 01 Jul 2024' },
      },
      {
        status: 'warning',
        message:
          "Date to correct: invoice INV/2024-25/0001 (issue date) has '31-03-2024', which reads as 31 Mar 2024. An issued invoice keeps its record: correct it with a credit note and a new invoice.",
      },
    ]);
  });

  const SECTION_80 =
    'Procedural defect: Suit appears to be against a government entity, but no Section 80 CPC notice is recorded in the timeline.';
  const LATE_NOTICE =
    'Procedural defect: Demand notice under Section 138 NI Act was sent on 2024-02-15, which is more than the statutory 30 days after cheque dishonor (2024-01-01).';
  const againstState = { name: 'Ravi v. State of Kerala', category: 'Civil' };
  it.each([
    ['a prosecution by the State', { name: 'State of Kerala v. Ravi', category: 'Criminal' }, []],
    ['a criminal matter against the State', { name: 'Ravi v. State of Kerala', category: 'Criminal' }, []],
    ['an O.S. against the State', { ...againstState, caseNumber: 'O.S. 45/2024' }, [SECTION_80]],
    ['an original suit', { ...againstState, category: 'Original Suit' }, [SECTION_80]],
    [
      'a C.S. (COMM) against the Union',
      { name: 'Ravi Traders vs Union of India', caseNumber: 'C.S.(COMM) 12/2024' },
      [SECTION_80],
    ],
    ['a writ petition against the State', { ...againstState, caseNumber: 'W.P.(C) 1234/2024' }, []],
    ['a civil appeal from a suit', { ...againstState, caseNumber: 'R.F.A. 12/2024 arising out of O.S. 45/2019' }, []],
    ['a civil revision', { ...againstState, caseNumber: 'C.R.P. 3/2024' }, []],
    ['an application', { ...againstState, category: 'Civil application' }, []],
    ['a civil matter of no stated proceeding', againstState, []],
    [
      'a commercial suit against the Union',
      { name: 'Ravi Traders vs Union of India', type: 'Commercial suit' },
      [SECTION_80],
    ],
    [
      'a civil suit with the government recorded as opposite party',
      { name: 'Recovery suit', category: 'Civil suit', oppositeParty: 'Govt. of NCT of Delhi' },
      [SECTION_80],
    ],
    ['a civil suit brought by the State', { name: 'State of Kerala v. Ravi', category: 'Civil suit' }, []],
    [
      'a civil suit against the State after its notice',
      {
        name: 'Ravi v. State of Kerala',
        category: 'Civil suit',
        chronology: [grounded('Notice under Section 80 CPC served', '2023-11-01')],
      },
      [],
    ],
    ['a matter of no stated kind', { name: 'Ravi v. State of Kerala', category: 'General' }, []],
    [
      'a demand notice 45 days after the dishonour',
      {
        name: 'Ravi v. Mehta',
        chronology: [grounded('Cheque bounce intimation', '2024-01-01'), grounded('Demand notice sent', '2024-02-15')],
      },
      [LATE_NOTICE],
    ],
    [
      'a demand notice 45 days after the cheque was dishonoured',
      {
        name: 'Ravi v. Mehta',
        chronology: [
          grounded('Cheque dishonoured: funds insufficient', '2024-01-01'),
          grounded('Demand notice sent for the dishonoured cheque', '2024-02-15'),
        ],
      },
      [LATE_NOTICE],
    ],
    [
      'a demand notice within 30 days',
      {
        name: 'Ravi v. Mehta',
        chronology: [grounded('Cheque bounce intimation', '2024-01-01'), grounded('Demand notice sent', '2024-01-25')],
      },
      [],
    ],
  ])('procedural rules: %s', (_name, matter, lines) => {
    const result = verifyMatterIntegrity(matter);
    expect(result.audit.map((entry) => entry.message).filter((message) => message.startsWith('Procedural'))).toEqual(
      lines,
    );
  });
});
