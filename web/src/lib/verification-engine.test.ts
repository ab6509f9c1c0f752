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
    // 100 × (0.3 × 1/3 + 0.3 + 0.2 + 0.2) = 80
    expect(result.score).toBe(80);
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
      citations: [{ section: '1', act: 'BNS' }],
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
        'BSA Section 63 Admissibility: Case contains 1 electronic record(s) but no Section 63 admissibility certificate was found in the workspace.',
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

  it('reports the procedural defects of government suits and late demand notices', () => {
    const result = verifyMatterIntegrity({
      name: 'Ravi v. State of Kerala',
      chronology: [grounded('Cheque bounce intimation', '2024-01-01'), grounded('Demand notice sent', '2024-02-15')],
    });
    expect(result.audit.map((entry) => entry.message).filter((message) => message.startsWith('Procedural'))).toEqual([
      'Procedural defect: Suit appears to be against a government entity, but no Section 80 CPC notice is recorded in the timeline.',
      'Procedural defect: Demand notice under Section 138 NI Act was sent on 2024-02-15, which is more than the statutory 30 days after cheque dishonor (2024-01-01).',
    ]);
  });
});
