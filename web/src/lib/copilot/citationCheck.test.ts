import { checkDetail, findCitations, verifyAnswerCitations, type StatuteLookup } from './citationCheck';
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
    // Nothing to check: no act named, no section number, a word that only ends in "s.".
    ['Section 480 says so.', []],
    ['Section of the BNSS', []],
    ['The towns. 480 people BNSS', []],
  ])('%s', (answer, labels) => {
    expect(findCitations(answer).map((citation) => citation.label)).toEqual(labels);
  });
});

describe('verifying the citations of an answer', () => {
  it.each([
    ['a real section', 'Bail lies under Section 480 of the BNSS.', true, 'Found in statute retrieval'],
    ['an invented one', 'Section 999 BNSS governs bail.', false, "Not in statute retrieval or this matter's citations"],
    [
      'a matter citation',
      'A complaint under Section 138 of the Negotiable Instruments Act, 1881 lies.',
      true,
      "Found in this matter's citations",
    ],
    [
      'one in both',
      'Murder is punished under Section 302 of the Indian Penal Code.',
      true,
      "Found in statute retrieval and this matter's citations",
    ],
    [
      'a rejected matter citation',
      'Cheating under Section 420 IPC.',
      false,
      "Not in statute retrieval or this matter's citations",
    ],
    [
      'the section of another act',
      'Murder under Section 480 IPC.',
      false,
      "Not in statute retrieval or this matter's citations",
    ],
    ['a sub-section of a real one', 'Under s. 480(2) of the BNSS.', true, 'Found in statute retrieval'],
  ])('%s', async (_name, answer, verified, detail) => {
    const { retrieval } = lookup();
    const report = await verifyAnswerCitations(answer, { matterCitations: MATTER_CITATIONS, retrieval });
    expect(report.checks).toHaveLength(1);
    expect(report.checks[0].verified).toBe(verified);
    expect(checkDetail(report.checks[0])).toBe(detail);
    expect(report.retrievalNote).toBeNull();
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
    expect(report.checks.map((check) => [check.citation.label, check.verified, checkDetail(check)])).toEqual([
      ['Section 480, BNSS', false, "Not in this matter's citations"],
      ['Section 482, BNSS', true, "Found in this matter's citations"],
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
      "Found in this matter's citations",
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
