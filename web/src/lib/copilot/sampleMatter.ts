// The built-in sample matter: the one place its names, canned answers and audit-extract titles
// live. Everything here is invented for demonstration — the state, the court, the parties, the
// firm and the auditor do not exist — and the texts say so, so that nobody mistakes a canned
// answer for advice on a real case.
//
// The sample is recognised only by its full case name inside a matter document. A real client's
// papers may well mention someone who shares the accused's first name; they must never receive
// the sample's canned answers as an analysis of their own case.

export const SAMPLE_MATTER_CASE_NAME = 'State of Navapur v. Ishaan Kalvar and Others';

export const SAMPLE_MATTER = {
  caseName: SAMPLE_MATTER_CASE_NAME,
  accused: 'Ishaan Kalvar',
  accusedCompany: 'Kalvar Freight Systems Pvt. Ltd.',
  complainant: 'Orbitline Traders LLP',
  auditor: 'Rhea Munshaw',
  auditorFirm: 'Munshaw & Pai Forensic Accountants',
  firNumber: 'FIR No. 117 of 2024',
  policeStation: 'Navapur Cyber Police Station',
  court: 'Court of the Principal District and Sessions Judge, Navapur',
} as const;

/**
 * Titles of the sample's audit extracts. Drafts must cite annexures, never these internal file
 * names, so draft cleaning removes them like the other internal labels.
 */
export const SAMPLE_AUDIT_EXTRACT_TITLES: readonly string[] = [
  'Forensic Audit Extract - Ledger Reconciliation',
  'Forensic Audit Extract - Cloud Access Logs',
  'Audit Working Paper WP-7',
];

export const SAMPLE_SUGGESTED_QUERIES: readonly string[] = [
  'Draft an anticipatory bail application under Section 482 BNSS',
  'Prepare a reply to the Section 35(3) BNSS notice',
  'Analyse the forensic audit and electronic evidence',
  'What is our defence strategy on Sections 316 and 318 BNS?',
];

const FICTION_NOTE =
  '> *Sample matter: every name, court, date and fact below is fictional and exists only to show how Copilot works.*';

const DRAFT_PREAMBLE =
  'This draft is built from the fictional sample matter. Every name, date and fact in it is invented; replace them before any real use.';

export type SampleAnswerKind =
  | 'bailApplication'
  | 'productionApplication'
  | 'noticeReply'
  | 'noticeResponseDraft'
  | 'evidenceAnalysis'
  | 'defenceStrategy'
  | 'comprehensiveBrief';

const BAIL_APPLICATION = `${DRAFT_PREAMBLE}

IN THE COURT OF THE PRINCIPAL DISTRICT AND SESSIONS JUDGE, NAVAPUR

CRIMINAL MISC. APPLICATION NO. ______ OF 2024

IN THE MATTER OF:
Ishaan Kalvar ... APPLICANT
VERSUS
State of Navapur ... RESPONDENT

APPLICATION UNDER SECTION 482 OF THE BHARATIYA NAGARIK SURAKSHA SANHITA, 2023 FOR GRANT OF ANTICIPATORY BAIL IN FIR NO. 117 OF 2024, NAVAPUR CYBER POLICE STATION, UNDER SECTIONS 316(2) AND 318(4) OF THE BHARATIYA NYAYA SANHITA, 2023

MOST RESPECTFULLY SHOWETH:

1. CHRONOLOGICAL FACTS

1. That the Applicant is a director of Kalvar Freight Systems Pvt. Ltd., a logistics company incorporated in 2016, and has no criminal antecedents.

1. That the Complainant, Orbitline Traders LLP, engaged the Applicant's company under a freight services agreement dated 04.01.2023, and a dispute over unpaid invoices arose in March 2024 (Annexure A-1).

1. That the Complainant lodged FIR No. 117 of 2024 at Navapur Cyber Police Station alleging cheating and criminal breach of trust on the basis of a private forensic audit commissioned by it (Annexure A-2).

1. That the Applicant received a notice under Section 35(3) BNSS dated 12.08.2024, appeared on 19.08.2024 and has cooperated with the investigation at every stage (Annexure A-3).

2. FORMAL LEGAL GROUNDS

A. BECAUSE the dispute is commercial in nature and arises out of a contract; the alleged non-payment does not disclose dishonest intention at the inception of the transaction.

B. BECAUSE the offences alleged are punishable with imprisonment of less than seven years and the mandate of Section 35 BNSS on arrest applies with full force.

C. BECAUSE the electronic records relied on have not been certified under Section 63 of the Bharatiya Sakshya Adhiniyam, 2023 and their integrity is disputed.

D. BECAUSE the Applicant has deep roots in society, is not a flight risk and undertakes not to tamper with evidence or influence any witness.

3. PRAYER

It is, therefore, most respectfully prayed that this Hon'ble Court may be pleased to:
(a) direct that in the event of arrest the Applicant be released on bail on such terms as this Hon'ble Court deems fit;
(b) pass any other order that this Hon'ble Court deems just in the facts of the case.

APPLICANT
THROUGH COUNSEL

[Counsel name]
[Enrolment number]
[Chamber number]
[Mobile]
[E-mail]

VERIFICATION

Verified at Navapur on this ___ day of ______ 2024 that the contents of the above application are true to the knowledge of the Applicant and nothing material has been concealed.

APPLICANT`;

const PRODUCTION_APPLICATION = `${DRAFT_PREAMBLE}

IN THE COURT OF THE CHIEF JUDICIAL MAGISTRATE, NAVAPUR

IN THE MATTER OF:
State of Navapur ... PROSECUTION
VERSUS
Ishaan Kalvar ... ACCUSED

APPLICATION UNDER SECTION 94 OF THE BHARATIYA NAGARIK SURAKSHA SANHITA, 2023 FOR PRODUCTION OF DOCUMENTS IN FIR NO. 117 OF 2024, NAVAPUR CYBER POLICE STATION

MOST RESPECTFULLY SHOWETH:

1. That the Accused has been named in FIR No. 117 of 2024 on the basis of a forensic audit commissioned by the Complainant, Orbitline Traders LLP.

1. That the investigating agency has relied on extracts of the audit without producing the complete working papers, the station diary entries of the dates of search and the seizure memo of the laptop seized on 21.08.2024.

1. That these documents are necessary and desirable for a fair investigation and for the Accused to meet the allegations.

PRAYER

It is, therefore, most respectfully prayed that this Hon'ble Court may be pleased to direct the Station House Officer, Navapur Cyber Police Station, to produce:
(a) the complete audit working papers and engagement letter of Munshaw & Pai Forensic Accountants;
(b) the station diary (roznamcha) entries for 20.08.2024 to 22.08.2024;
(c) the seizure memo and hash values of the seized laptop.

ACCUSED
THROUGH COUNSEL

[Counsel name]
[Enrolment number]`;

const NOTICE_REPLY = `${DRAFT_PREAMBLE}

TO,
THE INVESTIGATING OFFICER,
NAVAPUR CYBER POLICE STATION,
NAVAPUR.

SUBJECT: Reply to the notice under Section 35(3) BNSS dated 12.08.2024 in FIR No. 117 of 2024

Respected Sir,

1. The undersigned, Ishaan Kalvar, acknowledges receipt of the notice under Section 35(3) of the Bharatiya Nagarik Suraksha Sanhita, 2023 dated 12.08.2024.

2. The undersigned will appear before you on the date and time fixed in the notice and will continue to cooperate with the investigation.

3. The undersigned requests that copies of the documents relied on, including the forensic audit report and its working papers, be supplied so that a complete written explanation may be given.

4. The undersigned reserves every right and remedy available in law, including the right to apply for anticipatory bail.

Yours faithfully,

Ishaan Kalvar
Director, Kalvar Freight Systems Pvt. Ltd.`;

const NOTICE_RESPONSE_DRAFT = `${DRAFT_PREAMBLE}

TO,
THE INVESTIGATING OFFICER,
NAVAPUR CYBER POLICE STATION.

SUBJECT: Appearance under the notice under Section 35(3) BNSS in FIR No. 117 of 2024

Respected Sir,

With reference to your notice dated 12.08.2024, the undersigned confirms that he will appear on the appointed date, will cooperate with the investigation, and requests copies of the documents relied upon.

Yours faithfully,

Ishaan Kalvar`;

const EVIDENCE_ANALYSIS = `${FICTION_NOTE}

# Evidentiary Analysis — State of Navapur v. Ishaan Kalvar and Others

## 1. The forensic audit
- The audit by CA Rhea Munshaw of Munshaw & Pai Forensic Accountants was commissioned and paid for by the Complainant; its independence is open to challenge.
- The ledger reconciliation rests on exported spreadsheets, not on the accounting system's native records.

## 2. Electronic records
- The cloud access logs are screenshots and CSV exports; no certificate under Section 63 of the Bharatiya Sakshya Adhiniyam, 2023 has been produced.
- Hash values of the seized laptop are not recorded in the seizure memo.

## 3. What to do next
1. Seek the complete audit working papers and engagement letter.
2. Ask for the certificate for every electronic record relied on.
3. Keep a chronology of each document's custody.`;

const DEFENCE_STRATEGY = `${FICTION_NOTE}

# Defence Strategy — Sections 316 and 318 BNS

## 1. Nature of the dispute
The record shows a freight contract and unpaid invoices: a civil dispute. Cheating under Section 318 BNS needs dishonest intention at the start of the transaction, and criminal breach of trust under Section 316 BNS needs entrustment of property; neither is made out on the complaint as it stands.

## 2. Protection from arrest
The offences carry less than seven years, so the notice procedure of Section 35 BNSS applies. Continued cooperation with the investigation strengthens an anticipatory bail application under Section 482 BNSS.

## 3. Longer term
Consider a petition to quash the FIR once the investigation's material is known, relying on the civil character of the dispute.`;

const COMPREHENSIVE_BRIEF = `${FICTION_NOTE}

# Matter Brief — State of Navapur v. Ishaan Kalvar and Others

## Facts
- FIR No. 117 of 2024, Navapur Cyber Police Station, under Sections 316(2) and 318(4) BNS.
- The Complainant, Orbitline Traders LLP, alleges diversion of freight payments; the Accused says the invoices were disputed.
- Notice under Section 35(3) BNSS dated 12.08.2024; the Accused appeared on 19.08.2024.

## Evidence
- A private forensic audit by Munshaw & Pai Forensic Accountants.
- Cloud access logs and ledger exports without a certificate under Section 63 BSA.

## Recommended steps
1. Prepare an anticipatory bail application under Section 482 BNSS.
2. Reply to the Section 35(3) notice and keep cooperating.
3. Apply under Section 94 BNSS for the audit working papers and station diary entries.`;

export const SAMPLE_ANSWERS: Readonly<Record<SampleAnswerKind, string>> = {
  bailApplication: BAIL_APPLICATION,
  productionApplication: PRODUCTION_APPLICATION,
  noticeReply: NOTICE_REPLY,
  noticeResponseDraft: NOTICE_RESPONSE_DRAFT,
  evidenceAnalysis: EVIDENCE_ANALYSIS,
  defenceStrategy: DEFENCE_STRATEGY,
  comprehensiveBrief: COMPREHENSIVE_BRIEF,
};

function collapse(text: string): string {
  return text.toLowerCase().replace(/\s+/g, ' ');
}

const CASE_NAME_KEY = collapse(SAMPLE_MATTER_CASE_NAME);

/** True when the text names the sample matter by its full case name (any case or spacing). */
export function mentionsSampleMatter(text: string): boolean {
  return collapse(text).includes(CASE_NAME_KEY);
}
