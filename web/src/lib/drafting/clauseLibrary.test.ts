import { CLAUSE_LIBRARY, LEADING_JUDGMENTS, buildClauseLibrary, clauseText } from './clauseLibrary';

describe('the clause library', () => {
  it('holds the eleven entries in order', () => {
    expect(CLAUSE_LIBRARY.map((entry) => entry.title)).toEqual([
      'Mandatory Non-Filing Declaration (Bail & Petitions)',
      'Dual-Source Verification Clause (Knowledge vs. Legal Advice)',
      'Synopsis & List of Dates Template',
      'Index of Annexures Schedule',
      'Triple Test Safeguards',
      'Section 35(3) BNSS Notice Compliance & Custodial Protection',
      'Section 63 BSA Digital Evidence Inadmissibility',
      'Indemnity',
      'Dispute resolution',
      'Limitation of liability',
      'Taxes, stamp duty and registration',
    ]);
    for (const entry of CLAUSE_LIBRARY) {
      expect(entry.riskNote, entry.title).not.toBe('');
      for (const stance of ['vendor', 'buyer', 'neutral'] as const)
        expect(clauseText(entry, stance).length).toBeGreaterThan(40);
    }
  });

  it('keeps quoted texts verbatim, curly apostrophes included', () => {
    const [nonFiling, verification, , , tripleTest, , , indemnity, , liability] = CLAUSE_LIBRARY;
    expect(clauseText(nonFiling, 'vendor')).toBe(
      'That the Applicant has not filed any other or similar anticipatory bail application before this Hon’ble Court or before the Hon’ble High Court of Delhi, and no such application is pending adjudication.',
    );
    expect(clauseText(nonFiling, 'buyer')).toBe(clauseText(nonFiling, 'vendor'));
    expect(clauseText(nonFiling, 'neutral')).toContain(
      'any other or similar application seeking anticipatory bail before',
    );
    expect(clauseText(verification, 'neutral')).toMatch(
      /^Verified at New Delhi on this ___ day of _______, 2026 that .*concealed therefrom\.\n\nDEPONENT$/s,
    );
    expect(clauseText(tripleTest, 'buyer')).toMatch(/^That the Applicant satisfies the triple test: \(i\)/);
    expect(clauseText(indemnity, 'neutral')).toMatch(/^Each Party shall indemnify the other against direct losses/);
    expect(clauseText(liability, 'neutral')).toContain('each Party’s aggregate liability');
  });

  it('names no judgment the table does not hold', () => {
    for (const entry of CLAUSE_LIBRARY) {
      for (const text of [entry.title, entry.riskNote, ...Object.values(entry.text)]) {
        expect(text, entry.title).not.toMatch(/\sv\.\s|\(\d{4}\)|in the matter of/i);
        expect(text, entry.title).not.toContain(LEADING_JUDGMENTS.arrestUpToSevenYears[0].firstParty);
      }
    }
  });

  it('takes names added to the table without a change of code', () => {
    const library = buildClauseLibrary({
      ...LEADING_JUDGMENTS,
      tripleTest: [{ firstParty: 'Alpha', shortTitle: 'Alpha v. State' }, { firstParty: 'Beta' }],
      arrestWithoutNecessity: [
        { firstParty: 'Gamma', year: 2014 },
        { firstParty: 'Delta', shortTitle: 'Delta v. Union', year: 2021 },
      ],
      electronicRecordCertificate: [{ firstParty: 'Epsilon' }],
    });
    expect(library[4].title).toBe('Triple Test Safeguards (Alpha v. State and Beta)');
    expect(library[5].riskNote).toBe(
      'Gamma (2014) and Delta v. Union (2021) protect an accused who complies with the notice from arrest without necessity.',
    );
    expect(clauseText(library[5], 'neutral')).toMatch(
      /in terms of the law laid down in Gamma \(2014\) and Delta v\. Union \(2021\)\.$/,
    );
    expect(clauseText(library[6], 'neutral')).toMatch(/as held by the Hon’ble Supreme Court in Epsilon\.$/);
  });
});
