// The clause library of the playbooks panel, and the table of leading judgments that the
// clauses and the draft-quality audit name.
//
// Case names live only in LEADING_JUDGMENTS: a clause title, a risk note, a clause text and
// an audit test that refer to a judgment read it from there, and say nothing of a judgment
// the table does not hold. Adding a name to the table changes no code.

export interface LeadingJudgment {
  /** The first party's name, as the audit looks for it in a draft (whole words, any case). */
  firstParty: string;
  /** The short title used in clause titles and texts; the first party when absent. */
  shortTitle?: string;
  year?: number;
}

export interface LeadingJudgmentTable {
  /** On arrest for offences punishable with imprisonment of up to seven years. */
  arrestUpToSevenYears: readonly LeadingJudgment[];
  /** On the triple test for bail: flight risk, tampering with evidence, influencing witnesses. */
  tripleTest: readonly LeadingJudgment[];
  /** On arrest without necessity of an accused who complies with a notice to appear. */
  arrestWithoutNecessity: readonly LeadingJudgment[];
  /** On the certificate that makes electronic records admissible in evidence. */
  electronicRecordCertificate: readonly LeadingJudgment[];
}

export const LEADING_JUDGMENTS: LeadingJudgmentTable = Object.freeze({
  arrestUpToSevenYears: Object.freeze([Object.freeze({ firstParty: 'Koldran' })]),
  tripleTest: Object.freeze([]),
  arrestWithoutNecessity: Object.freeze([]),
  electronicRecordCertificate: Object.freeze([]),
});

export function judgmentTitle(judgment: LeadingJudgment): string {
  return judgment.shortTitle?.trim() || judgment.firstParty;
}

function titleWithYear(judgment: LeadingJudgment): string {
  return judgment.year ? `${judgmentTitle(judgment)} (${judgment.year})` : judgmentTitle(judgment);
}

function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export type ClauseStance = 'vendor' | 'buyer' | 'neutral';
export const CLAUSE_STANCES: readonly ClauseStance[] = Object.freeze(['vendor', 'buyer', 'neutral']);

export interface ClauseEntry {
  key: string;
  title: string;
  riskNote: string;
  text: Readonly<Record<ClauseStance, string>>;
}

function allStances(text: string): Record<ClauseStance, string> {
  return { vendor: text, buyer: text, neutral: text };
}

/** Builds the eleven entries from a judgments table. */
export function buildClauseLibrary(judgments: LeadingJudgmentTable): readonly ClauseEntry[] {
  const tripleTest = judgments.tripleTest.map(judgmentTitle);
  const withoutNecessity = judgments.arrestWithoutNecessity;
  const certificate = judgments.electronicRecordCertificate[0];

  const nonFiling =
    'That the Applicant has not filed any other or similar anticipatory bail application before this Hon’ble Court or before the Hon’ble High Court of Delhi, and no such application is pending adjudication.';
  const nonFilingNeutral =
    'That the Applicant has not filed any other or similar application seeking anticipatory bail before this Hon’ble Court or before the Hon’ble High Court of Delhi, and no such application is pending adjudication.';

  const verification =
    'Verified at New Delhi on this ___ day of _______, 2026 that the contents of paragraphs 1 to ___ are true and correct to my personal knowledge derived from records, and the contents of paragraphs ___ to ___ are believed to be true based on legal advice received, and no part of it is false and nothing material has been concealed therefrom.\n\nDEPONENT';

  const synopsis = [
    '### **SYNOPSIS & LIST OF DATES**',
    '',
    '| Date | Particulars & Relevant Events | Annexure |',
    '|---|---|---|',
    '| [Date 1] | [Event 1 description] | Annexure A-1 |',
    '| [Date 2] | [Event 2 description] | Annexure A-2 |',
    '| [Date 3] | [Event 3 description] | Main Pleading |',
  ].join('\n');

  const annexureIndex = [
    '### **INDEX OF ANNEXURES**',
    '',
    '| Annexure No. | Description of Document | Page No. |',
    '|---|---|---|',
    '| Annexure A-1 | True copy of the FIR No. ____ dated __________ | ____ |',
    '| Annexure A-2 | True copy of the notice under Section 35(3) BNSS dated __________ | ____ |',
    '| Annexure A-3 | True copies of the relevant e-mails, records and technical logs | ____ |',
  ].join('\n');

  const necessityCited = withoutNecessity.length
    ? `, in terms of the law laid down in ${joinNames(withoutNecessity.map(titleWithYear))}`
    : '';
  const noticeCompliance = `That the Applicant has received the notice under Section 35(3) of the Bharatiya Nagarik Suraksha Sanhita, 2023, undertakes to comply with it, to cooperate fully with the investigation and to appear before the Investigating Officer as and when called upon. In view of such compliance, no arrest of the Applicant shall be made without the Investigating Officer recording specific reasons in writing for its necessity${necessityCited}.`;
  const noticeRiskNote = withoutNecessity.length
    ? `${joinNames(withoutNecessity.map(titleWithYear))} protect an accused who complies with the notice from arrest without necessity.`
    : 'Protects an accused who complies with the notice from arrest without necessity.';

  const certificateCited = certificate ? `, as held by the Hon’ble Supreme Court in ${judgmentTitle(certificate)}` : '';
  const electronicEvidence = `That the electronic logs and server records relied upon by the prosecution are inadmissible for want of a valid certificate under Section 63 of the Bharatiya Sakshya Adhiniyam, 2023, such a certificate being a mandatory condition for the admissibility of electronic records in evidence${certificateCited}.`;

  return Object.freeze(
    [
      {
        key: 'non_filing_declaration',
        title: 'Mandatory Non-Filing Declaration (Bail & Petitions)',
        riskNote: 'Mandatory in Delhi High Court & District Court Registry; omission causes registry filing defect.',
        text: { vendor: nonFiling, buyer: nonFiling, neutral: nonFilingNeutral },
      },
      {
        key: 'dual_source_verification',
        title: 'Dual-Source Verification Clause (Knowledge vs. Legal Advice)',
        riskNote:
          'Required by Delhi High Court Rules (Vol III); must demarcate facts based on personal knowledge from legal advice.',
        text: allStances(verification),
      },
      {
        key: 'synopsis_list_of_dates',
        title: 'Synopsis & List of Dates Template',
        riskNote: 'Mandatory preliminary sheet required by Delhi Registry before cause title and main application.',
        text: allStances(synopsis),
      },
      {
        key: 'index_of_annexures',
        title: 'Index of Annexures Schedule',
        riskNote: 'Required by court registry for document verification and page numbering.',
        text: allStances(annexureIndex),
      },
      {
        key: 'triple_test_safeguards',
        title: tripleTest.length ? `Triple Test Safeguards (${joinNames(tripleTest)})` : 'Triple Test Safeguards',
        riskNote: 'Demonstrates zero flight risk, zero evidence tampering, and zero witness influence.',
        text: allStances(
          'That the Applicant satisfies the triple test: (i) has deep roots in society with no flight risk, (ii) all records are digital and secured, negating any possibility of tampering, and (iii) undertakes not to influence any witnesses or tamper with prosecution evidence.',
        ),
      },
      {
        key: 'notice_compliance_protection',
        title: 'Section 35(3) BNSS Notice Compliance & Custodial Protection',
        riskNote: noticeRiskNote,
        text: allStances(noticeCompliance),
      },
      {
        key: 'digital_evidence_inadmissibility',
        title: 'Section 63 BSA Digital Evidence Inadmissibility',
        riskNote:
          'Challenges electronic records/logs lacking the mandatory certificate under Section 63 BSA / 65B IEA.',
        text: allStances(electronicEvidence),
      },
      {
        key: 'indemnity',
        title: 'Indemnity',
        riskNote: 'Scope, procedure, exclusions and cap should reflect the represented party and insurance position.',
        text: {
          neutral:
            'Each Party shall indemnify the other against direct losses arising from third-party claims caused by its material breach, gross negligence, wilful misconduct or violation of applicable law, subject to prompt notice, mitigation and reasonable control of defence.',
          vendor:
            'Each Party shall indemnify the other only against direct losses finally awarded by a court or arbitral tribunal on third-party claims caused by its material breach, gross negligence, wilful misconduct or violation of applicable law, subject to the limitation of liability and to the claim procedure of prompt written notice, mitigation and reasonable control of defence.',
          buyer:
            'The Service Provider shall indemnify and keep indemnified the Client, its directors and employees against all losses, damages, costs and expenses arising from third-party claims caused by the Service Provider’s breach, negligence, wilful misconduct or violation of applicable law, including claims for infringement of intellectual property, breach of confidentiality and fraud.',
        },
      },
      {
        key: 'dispute_resolution',
        title: 'Dispute resolution',
        riskNote: 'Specify seat separately from venue; the seat determines supervisory court jurisdiction.',
        text: {
          neutral:
            'The Parties shall first attempt good-faith resolution. If unresolved within thirty days, the dispute shall be referred to a sole arbitrator mutually appointed under the Arbitration and Conciliation Act, 1996. The seat, venue and language shall be those stated in the Commercial Schedule. Courts at the seat shall have jurisdiction over arbitration-related proceedings.',
          vendor:
            'The Parties shall first attempt good-faith resolution. If unresolved within thirty days, the dispute shall be referred to a sole arbitrator mutually appointed under the Arbitration and Conciliation Act, 1996. The seat and venue of arbitration shall be the city stated in the Commercial Schedule, and the language shall be that stated there. Courts at the seat shall have exclusive jurisdiction over arbitration-related proceedings.',
          buyer:
            'The Parties shall first attempt good-faith resolution. If unresolved within thirty days, the dispute shall be referred to a sole arbitrator mutually appointed under the Arbitration and Conciliation Act, 1996. The seat and venue of arbitration shall be the city of the Client’s registered office, and the language shall be that stated in the Commercial Schedule. Courts at the seat shall have exclusive jurisdiction over arbitration-related proceedings.',
        },
      },
      {
        key: 'limitation_of_liability',
        title: 'Limitation of liability',
        riskNote:
          'Choose a rational rupee or fee-linked cap and identify carve-outs; an exclusion may not protect fraud or liabilities that cannot lawfully be limited.',
        text: {
          neutral:
            'Except for fraud, wilful misconduct and liabilities that cannot lawfully be limited, neither Party shall be liable for indirect or consequential loss, and each Party’s aggregate liability shall not exceed the fees paid or payable during the twelve months preceding the event giving rise to the claim.',
          vendor:
            'Except for fraud, wilful misconduct and liabilities that cannot lawfully be limited, the Service Provider shall not be liable for indirect or consequential loss, and the Service Provider’s aggregate liability shall not exceed the fees paid or payable during the twelve months preceding the event giving rise to the claim.',
          buyer:
            'Neither Party shall be liable for indirect or consequential loss, and the Service Provider’s aggregate liability shall not exceed the fees paid or payable during the twelve months preceding the event giving rise to the claim; provided that no cap or exclusion shall apply to liability for fraud, wilful misconduct, breach of confidentiality, infringement of intellectual property or the indemnities under this Agreement.',
        },
      },
      {
        key: 'taxes_stamp_registration',
        title: 'Taxes, stamp duty and registration',
        riskNote:
          'GST/TDS treatment, place of supply, stamp duty and registration depend on transaction and State law.',
        text: {
          neutral:
            'GST shall be charged in accordance with applicable law against a valid tax invoice, and TDS may be deducted as required by law with the corresponding certificate furnished within the statutory period. The Parties shall ensure adequate stamping and registration, where required under applicable Central or State law, with costs allocated in the Commercial Schedule.',
          vendor:
            'All fees are exclusive of GST, which shall be charged in addition in accordance with applicable law against a valid tax invoice, and TDS may be deducted as required by law with the corresponding certificate furnished within the statutory period. Stamp duty and registration charges, where payable under applicable Central or State law, shall be borne as allocated in the Commercial Schedule.',
          buyer:
            'All fees are inclusive of all taxes, duties and levies other than GST, which shall be charged in accordance with applicable law against a valid tax invoice, and TDS may be deducted as required by law with the corresponding certificate furnished within the statutory period. The Parties shall ensure adequate stamping and registration, where required under applicable Central or State law.',
        },
      },
    ].map((entry) => Object.freeze({ ...entry, text: Object.freeze(entry.text) })),
  );
}

export const CLAUSE_LIBRARY: readonly ClauseEntry[] = buildClauseLibrary(LEADING_JUDGMENTS);

export function clauseText(entry: ClauseEntry, stance: ClauseStance): string {
  return entry.text[stance];
}
