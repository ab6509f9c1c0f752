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
      chronology: [grounded('FIR registered', '2024-03-05')],
    });
    expect(
      result.audit.filter((entry) => entry.message.startsWith('Repealed citation')).map((entry) => entry.message),
    ).toEqual([
      'Repealed citation: 420 of Indian Penal Code is active under old codes. Specify the BNS/BNSS transition equivalent.',
      'Repealed citation: 439 of CrPC is active under old codes. Specify the BNS/BNSS transition equivalent.',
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

  it.each([
    ['2024-01-03', true],
    ['2024-01-01', false],
  ])('a suit filed on %s after a cause of action on 2021-01-01 warns: %s', (suitDate, warns) => {
    const result = verifyMatterIntegrity({
      name: 'Ravi v. Mehta',
      chronology: [grounded('Cause of action arose', '2021-01-01'), grounded('Suit filed in district court', suitDate)],
    });
    expect(result.audit.some((entry) => entry.message.startsWith('Limitation Warning'))).toBe(warns);
  });

  const SECTION_80 =
    'Procedural defect: Suit appears to be against a government entity, but no Section 80 CPC notice is recorded in the timeline.';
  const LATE_NOTICE =
    'Procedural defect: Demand notice under Section 138 NI Act was sent on 2024-02-15, which is more than the statutory 30 days after cheque dishonor (2024-01-01).';
  it.each([
    ['a prosecution by the State', { name: 'State of Kerala v. Ravi', category: 'Criminal' }, []],
    ['a criminal matter against the State', { name: 'Ravi v. State of Kerala', category: 'Criminal' }, []],
    ['a civil suit against the State', { name: 'Ravi v. State of Kerala', category: 'Civil' }, [SECTION_80]],
    [
      'a commercial suit against the Union',
      { name: 'Ravi Traders vs Union of India', type: 'Commercial' },
      [SECTION_80],
    ],
    [
      'a civil suit with the government recorded as opposite party',
      { name: 'Recovery suit', category: 'Civil suit', oppositeParty: 'Govt. of NCT of Delhi' },
      [SECTION_80],
    ],
    ['a civil suit brought by the State', { name: 'State of Kerala v. Ravi', category: 'Civil' }, []],
    [
      'a civil suit against the State after its notice',
      {
        name: 'Ravi v. State of Kerala',
        category: 'Civil',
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
