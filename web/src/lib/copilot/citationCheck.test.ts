import {
  checkDetail,
  findCitations,
  MARK_TEXT,
  reportSummary,
  verifyAnswerCitations,
  type StatuteLookup,
} from './citationCheck';
import { RetrievalError, describeMatch, type RetrievedAuthority } from './statuteRetrieval';

// The index as the stand-in answers it: whatever is asked, BNSS section 480 comes back first and
// IPC section 302 second, so that only a citation of one of them may read as found there.
const INDEX_ANSWER: RetrievedAuthority[] = [
  describeMatch({ id: 'bnss-2023-sec-480', score: 0.91, metadata: { title: 'Bail in non-bailable offence' } }, 'en'),
  describeMatch({ id: 'ipc-1860-sec-302-chunk-1', score: 0.5 }, 'en'),
];

function lookup(answer: () => Promise<RetrievedAuthority[]> = async () => INDEX_ANSWER) {
  const queries: string[] = [];
  const retrieval: StatuteLookup = {
    search: vi.fn(async (query: string) => {
      queries.push(query);
      return answer();
    }),
  };
  return { retrieval, queries };
}

const MATTER_CITATIONS = [
  { id: 'c1', section: 'S. 138', act: 'Negotiable Instruments Act', status: 'unverified' },
  { id: 'c2', section: 'S. 482', act: 'Bharatiya Nagarik Suraksha Sanhita', status: 'verified' },
  { id: 'c3', section: 'S. 420', act: 'Indian Penal Code', status: 'rejected' },
  { id: 'c4', section: '302', act: 'IPC', status: 'mapping-suggested' },
];

describe('reading the citations of an answer', () => {
  it.each([
    ['Bail lies under Section 480 of the BNSS.', ['Section 480, BNSS']],
    ['See ss. 437 and 439 CrPC, and s. 302 IPC.', ['Section 437, CrPC', 'Section 439, CrPC', 'Section 302, IPC']],
    ['BNSS Section 482(1) gives the High Court its inherent power.', ['Section 482(1), BNSS']],
    ['Article 21 of the Constitution of India protects liberty.', ['Article 21, Constitution of India']],
    [
      'A complaint under Section 138 of the Negotiable Instruments Act, 1881 lies.',
      ['Section 138, Negotiable Instruments Act, 1881'],
    ],
    ['Section 103 of the Bharatiya Nyaya Sanhita, 2023 (BNS) and Section 103 BNS again.', ['Section 103, BNS']],
    ['Custody u/s 187 BNSS ends in 15 days.', ['Section 187, BNSS']],
    [
      'Cruelty u/s 498-A IPC, and Section 65 B of the Evidence Act.',
      ['Section 498A, IPC', 'Section 65B, Indian Evidence Act'],
    ],
    [
      'A complaint u/s 138 of the N.I. Act after a notice under Section 80 CPC.',
      ['Section 138, Negotiable Instruments Act, 1881', 'Section 80, CPC'],
    ],
    [
      'Refer under Section 9 of the Arbitration and Conciliation Act, 1996.',
      ['Section 9, Arbitration and Conciliation Act, 1996'],
    ],
    ['Murder: IPC 302, now BNS 103(1); the BNSS 2023 is the new code.', ['Section 302, IPC', 'Section 103(1), BNS']],
    ['Section 302 I.P.C. and Section 482 Cr.P.C.', ['Section 302, IPC', 'Section 482, CrPC']],
    // Nothing to check: no act named, no section number, a word that only ends in "s.".
    ['Section 480 says so.', []],
    ['Section of the BNSS', []],
    ['The towns. 480 people BNSS', []],
  ])('%s', (answer, labels) => {
    expect(findCitations(answer).map((citation) => citation.label)).toEqual(labels);
  });
});

describe('reading the case citations of an answer', () => {
  it.each([
    ['Kesavananda Bharati, AIR 1973 SC 1461.', 'AIR', 'AIR 1973 SC 1461'],
    ['Arnesh Kumar v. State of Bihar, (2014) 8 SCC 273.', 'SCC', '(2014) 8 SCC 273'],
    ['reported in 2014 (8) SCC 273', 'SCC', '2014 (8) SCC 273'],
    ['and (2019) 2 SCC (Cri) 101', 'SCC', '(2019) 2 SCC (Cri) 101'],
    ['see 2023 SCC OnLine SC 1234', 'SCC OnLine', '2023 SCC OnLine SC 1234'],
    ['see 2021 SCC Online Del 4567', 'SCC OnLine', '2021 SCC Online Del 4567'],
    ['A.K. Gopalan, [1950] SCR 88', 'SCR', '[1950] SCR 88'],
    ['[2015] 3 S.C.R. 123', 'SCR', '[2015] 3 S.C.R. 123'],
    ['1995 Cri LJ 456', 'Cri LJ', '1995 Cri LJ 456'],
    ['2005 Cri. L.J. 1234', 'Cri LJ', '2005 Cri. L.J. 1234'],
    ['2023 INSC 123', 'neutral citation', '2023 INSC 123'],
    ['2024:DHC:1234-DB', 'neutral citation', '2024:DHC:1234-DB'],
    ['2023:BHC-AS:12345', 'neutral citation', '2023:BHC-AS:12345'],
  ])('%s', (answer, reporter, label) => {
    expect(findCitations(answer)).toEqual([{ kind: 'case', reporter, label }]);
  });

  it('lists cases and statutes in the order written, each once, and reads nothing else as a case', () => {
    const answer =
      'Under Section 41A CrPC, as held in (2014) 8 SCC 273 and again in (2014)  8 SCC 273, and AIR 1973 SC 1461. ' +
      'The year 2023 saw 1234 cases; page 12 of the SCC; AIR conditioning.';
    expect(findCitations(answer).map((citation) => [citation.kind, citation.label])).toEqual([
      ['Section', 'Section 41A, CrPC'],
      ['case', '(2014) 8 SCC 273'],
      ['case', 'AIR 1973 SC 1461'],
    ]);
  });
});

describe('verifying the citations of an answer', () => {
  it.each([
    ['a real section', 'Bail lies under Section 480 of the BNSS.', 'Verified', 'Found in statute retrieval'],
    [
      'an invented one',
      'Section 999 BNSS governs bail.',
      'Not found',
      "Not in statute retrieval or this matter's citations",
    ],
    [
      'a matter citation never marked verified',
      'A complaint under Section 138 of the Negotiable Instruments Act, 1881 lies.',
      'In this matter, not verified',
      "Not in statute retrieval; in this matter's citations, not marked verified",
    ],
    [
      'the same act by its short name',
      'A complaint u/s 138 of the N.I. Act lies.',
      'In this matter, not verified',
      "Not in statute retrieval; in this matter's citations, not marked verified",
    ],
    [
      'a matter citation the lawyer marked verified',
      'Quashing under BNSS Section 482.',
      'Verified',
      "Marked verified in this matter's citations",
    ],
    [
      'one in both',
      'Murder is punished under Section 302 of the Indian Penal Code.',
      'Verified',
      "Found in statute retrieval and this matter's citations",
    ],
    [
      'a rejected matter citation',
      'Cheating under Section 420 IPC.',
      'Not found',
      "Not in statute retrieval or this matter's citations",
    ],
    [
      'the section of another act',
      'Murder under Section 480 IPC.',
      'Not found',
      "Not in statute retrieval or this matter's citations",
    ],
    ['a sub-section of a real one', 'Under s. 480(2) of the BNSS.', 'Verified', 'Found in statute retrieval'],
  ])('%s', async (_name, answer, mark, detail) => {
    const { retrieval } = lookup();
    const report = await verifyAnswerCitations(answer, { matterCitations: MATTER_CITATIONS, retrieval });
    expect(report.checks).toHaveLength(1);
    expect(MARK_TEXT[report.checks[0].mark]).toBe(mark);
    expect(checkDetail(report.checks[0])).toBe(detail);
    expect(report.retrievalNote).toBeNull();
  });

  it('lists case law for a law report and asks statute retrieval only for the statutes', async () => {
    const { retrieval, queries } = lookup();
    const report = await verifyAnswerCitations(
      'Arrest needs a notice under Section 35 BNSS: Arnesh Kumar, (2014) 8 SCC 273; see also 2023 INSC 123.',
      { matterCitations: [], retrieval },
    );
    expect(queries).toEqual(['Section 35 of the Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)']);
    expect(report.checks.map((check) => [check.citation.label, MARK_TEXT[check.mark]])).toEqual([
      ['Section 35, BNSS', 'Not found'],
      ['(2014) 8 SCC 273', 'Case law: not checked here — check it in a law report'],
      ['2023 INSC 123', 'Case law: not checked here — check it in a law report'],
    ]);
    expect(reportSummary(report)).toBe('0 of 1 statute citation verified · 2 case citations to check in a law report');

    const casesOnly = await verifyAnswerCitations('AIR 1973 SC 1461', { matterCitations: [], retrieval: null });
    expect(casesOnly.retrievalNote).toBeNull();
    expect(reportSummary(casesOnly)).toBe('1 case citation to check in a law report');
  });

  it('a malformed string yields nothing to check and asks no one', async () => {
    const { retrieval } = lookup();
    const report = await verifyAnswerCitations('Section ?? of the BNSS, see s. IPC', {
      matterCitations: MATTER_CITATIONS,
      retrieval,
    });
    expect(report).toEqual({ checks: [], retrievalNote: null, retrievalFailed: false });
    expect(retrieval.search).not.toHaveBeenCalled();
  });

  it('asks statute retrieval for the citation alone, once per citation', async () => {
    const { retrieval, queries } = lookup();
    await verifyAnswerCitations('The accused (arrested on 3 March) relies on Section 480 BNSS and s. 302 IPC.', {
      matterCitations: [],
      retrieval,
    });
    expect(queries).toEqual([
      'Section 480 of the Bharatiya Nagarik Suraksha Sanhita, 2023 (BNSS)',
      'Section 302 of the Indian Penal Code, 1860 (IPC)',
    ]);
  });

  it('without a cloud call only the matter is checked, and the report says why', async () => {
    const report = await verifyAnswerCitations('Section 480 BNSS and Section 482 BNSS.', {
      matterCitations: MATTER_CITATIONS,
      retrieval: null,
      retrievalUnavailable: 'Statute retrieval is not available with local-only AI features.',
    });
    expect(report.checks.map((check) => [check.citation.label, check.mark, checkDetail(check)])).toEqual([
      ['Section 480, BNSS', 'not-found', "Not in this matter's citations"],
      ['Section 482, BNSS', 'verified', "Marked verified in this matter's citations"],
    ]);
    expect(report.retrievalNote).toBe('Statute retrieval is not available with local-only AI features.');
    expect(report.retrievalFailed).toBe(false);
  });

  it.each([
    [new RetrievalError('missing_pinecone_api_key'), /not set up on this computer.*set pinecone key/],
    [new RetrievalError('pinecone_query_error_network: no answer within 15000 ms'), /could not be reached/],
  ])('a failing retrieval is named, asked no more, and never read as "not found there"', async (error, note) => {
    const { retrieval } = lookup(async () => {
      throw error;
    });
    const report = await verifyAnswerCitations('Section 480 BNSS, Section 482 BNSS and Section 999 BNSS.', {
      matterCitations: MATTER_CITATIONS,
      retrieval,
    });
    expect(retrieval.search).toHaveBeenCalledTimes(1);
    expect(report.retrievalFailed).toBe(true);
    expect(report.retrievalNote).toMatch(note);
    expect(report.checks.map(checkDetail)).toEqual([
      "Not in this matter's citations",
      "Marked verified in this matter's citations",
      "Not in this matter's citations",
    ]);
  });

  it('an abort ends the check', async () => {
    const { retrieval } = lookup(async () => {
      throw new DOMException('aborted', 'AbortError');
    });
    await expect(verifyAnswerCitations('Section 480 BNSS', { matterCitations: [], retrieval })).rejects.toMatchObject({
      name: 'AbortError',
    });
  });
});
