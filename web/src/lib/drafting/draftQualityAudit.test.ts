import { seededRandom } from '../../test/draftFixtures';
import {
  DRAFT_AUDIT_TESTS,
  assessReadiness,
  auditBannerCoverage,
  auditBannerHeading,
  auditCitations,
  findPlaceholders,
  matchStatutoryReferences,
  presentPatterns,
  reviewFindings,
  runDraftQualityAudit,
  runLocalPreflight,
  type DraftAuditOptions,
  type MatterCitation,
} from './draftQualityAudit';

const AB = '<p>Application for anticipatory bail.</p>';
const VERIFIED_BNSS: MatterCitation = { section: '482', act: 'BNSS', status: 'verified', documentId: 'doc-1' };

interface Row {
  code: string;
  severity: 'error' | 'warning';
  profile: string;
  raising: string;
  quiet: string;
  message: string;
  options?: DraftAuditOptions;
  quietOptions?: DraftAuditOptions;
}

// One row per test, in the order the audit runs them: a text that raises the finding and a
// text that keeps it quiet.
const TESTS: Row[] = [
  {
    code: 'EMPTY_DRAFT',
    severity: 'error',
    profile: 'general',
    raising: '<p><br></p>',
    quiet: 'x',
    message: 'Draft is empty.',
  },
  {
    code: 'UNRESOLVED_PLACEHOLDERS',
    severity: 'error',
    profile: 'general',
    raising: 'Pay [TBD] by [TBD] to ____ only',
    quiet: 'Pay [Date 1] to __ only [missed]',
    message: '2 unresolved placeholders remain.',
  },
  {
    code: 'NON_INDIAN_DEFAULT',
    severity: 'error',
    profile: 'general',
    raising: 'with reasonable attorneys’ fees',
    quiet: 'with the advocate’s fees of Rs. 5,000',
    message: 'Draft contains US-specific court, currency or remedy terminology.',
  },
  {
    code: 'AI_CONVERSATIONAL_RESIDUE',
    severity: 'error',
    profile: 'general',
    raising: 'Would you like me to add a prayer?',
    quiet: 'The applicant would like to add a prayer.',
    message:
      'Conversational AI residue detected in draft text. Strip out advisory and follow-up prompts before court filing.',
  },
  {
    code: 'INTERNAL_CONTEXT_LABEL',
    severity: 'error',
    profile: 'general',
    raising: 'As per Document 3 provided in the matter file, the notice',
    quiet: 'As per Annexure P-3, the notice',
    message: 'Internal context label ("Document N") leaked into draft text. Replace with formal Annexure references.',
  },
  {
    code: 'UNVERIFIED_BNSS_SECTION',
    severity: 'warning',
    profile: 'general',
    raising: 'Section 483 of the BNSS and Section 111 of the BNSS and section 111(2) BNSS',
    quiet: 'Section 482 of the BNSS, 2023',
    message: 'BNSS section(s) 111 cited but not in vetted whitelist. Verify accuracy with counsel before filing.',
  },
  {
    code: 'CRIMINAL_TRANSITION_UNRESOLVED',
    severity: 'error',
    profile: 'bail_application',
    raising: 'Regular bail.',
    quiet: 'Regular bail.',
    quietOptions: { offenceDate: '2026-01-04' },
    message: 'The relevant criminal-law date is not source-grounded; CrPC/BNSS applicability must be resolved.',
  },
  {
    code: 'LIST_OF_DATES_RECOMMENDED',
    severity: 'warning',
    profile: 'bail_application',
    raising: AB,
    quiet: `${AB}<h2>Synopsis</h2>`,
    message: 'A Synopsis and List of Dates is standard practice for District and High Court registry filings.',
  },
  {
    code: 'MISSING_VERIFICATION',
    severity: 'error',
    profile: 'legal_notice',
    raising: 'Notice text',
    quiet: '<h2>VERIFICATION</h2>',
    message: 'Verification section was not detected.',
  },
  {
    code: 'MIXED_VERIFICATION_SOURCES',
    severity: 'error',
    profile: 'general',
    raising: 'true and correct to my personal knowledge and belief, based on the records and legal advice',
    quiet: 'true and correct to my personal knowledge derived from records',
    message:
      'Verification combines personal knowledge, records, and legal advice. Allocate paragraph ranges by source of knowledge.',
  },
  {
    code: 'MISSING_JURISDICTION',
    severity: 'error',
    profile: 'writ_petition',
    raising: 'Facts',
    quiet: 'Writ jurisdiction',
    message: 'Jurisdiction pleading was not detected.',
  },
  {
    code: 'MISSING_LIMITATION',
    severity: 'warning',
    profile: 'consumer_complaint',
    raising: 'Facts',
    quiet: 'Within limitation',
    message: 'Limitation pleading was not detected.',
  },
  {
    code: 'UNSOURCED_FILING_DATE',
    severity: 'error',
    profile: 'general',
    raising: 'Verified at New Delhi on 5/6/2026.',
    options: { requireSourceGrounding: true },
    quiet: 'Verified at New Delhi on 5/6/2026.',
    quietOptions: { requireSourceGrounding: true, dateLedger: [{ raw: '05.06.2026' }] },
    message: 'Filing or verification date 5/6/2026 is not present in the source date ledger.',
  },
  {
    code: 'UNVERIFIED_ANNEXURES',
    severity: 'error',
    profile: 'general',
    raising: 'See Annexure A-1.',
    options: { annexureManifest: [] },
    quiet: 'See Annexure A-1.',
    quietOptions: { annexureManifest: [{ label: 'Annexure A-1' }] },
    message: 'The draft cites annexures, but no attached-source annexure manifest is available.',
  },
  {
    code: 'MISSING_ANNEXURES',
    severity: 'error',
    profile: 'general',
    raising: 'See Annexure A-1, Annexure p-2 and Annexure Q3.',
    options: { annexureManifest: [{ label: 'A-1' }] },
    quiet: 'See Annexure A-1 and Annexure P-2.',
    quietOptions: { annexureManifest: [{ label: 'a-1' }, { label: 'ANNEXURE P-2' }] },
    message: 'Referenced annexure(s) are not attached: P-2, Q3.',
  },
  {
    code: 'UNMASKED_AADHAAR',
    severity: 'error',
    profile: 'general',
    raising: 'Aadhaar No. 1234 5678 9012',
    quiet: 'Aadhaar No. XXXX XXXX 9012',
    message: 'A full Aadhaar number is exposed. Use a masked identifier and a confidential annexure where required.',
  },
  {
    code: 'UNMASKED_PAN',
    severity: 'error',
    profile: 'general',
    raising: 'PAN ABCDE1234F',
    quiet: 'PAN abcde1234f',
    message: 'A full PAN is exposed in the draft.',
  },
  {
    code: 'CLOUD_ACCOUNT_IDENTIFIER',
    severity: 'error',
    profile: 'general',
    raising: 'AWS Account ID: 123456789012',
    quiet: 'AWS Account ID: XXXXXXXX9012',
    message: 'A cloud account identifier is exposed. Mask it unless disclosure is necessary and authorised.',
  },
  {
    code: 'WRONG_BNSS_PRODUCTION_SECTION',
    severity: 'error',
    profile: 'bail_application',
    raising: `${AB} An application under Section 91 BNSS to produce the CloudTrail logs`,
    quiet: `${AB} An application under Section 94 BNSS to produce the logs`,
    message:
      'The draft uses Section 91 BNSS for document production. Verify Section 94 BNSS and the precise relief sought.',
  },
  {
    code: 'KOLDRAN_PUNISHMENT_MISMATCH',
    severity: 'error',
    profile: 'bail_application',
    raising: `${AB} Reliance is placed on KOLDRAN, though count 2 may extend to ten years.`,
    quiet: `${AB} Reliance is placed on Koldranesque reasoning, though count 2 may extend to ten years.`,
    message:
      'Koldran is invoked while the draft identifies a count punishable above seven years. Limit and explain its application count by count.',
  },
  {
    code: 'OVERBROAD_CREDENTIAL_UNDERTAKING',
    severity: 'error',
    profile: 'bail_application',
    raising: `${AB} The applicant will surrender all passwords.`,
    quiet: `${AB} The applicant will provide scoped read access.`,
    message:
      'The draft offers passwords or unrestricted access credentials. Replace this with lawful, scoped access to relevant evidence.',
  },
  {
    code: 'SECTION_66D_INGREDIENTS_MISSING',
    severity: 'error',
    profile: 'bail_application',
    raising: `${AB} Section 66D of the IT Act is invoked.`,
    quiet: `${AB} The ingredients of Section 66D are not made out.`,
    message: 'Section 66D is cited without a focused response to cheating by personation through a computer resource.',
  },
  {
    code: 'OVERSTATED_DIGITAL_EVIDENCE',
    severity: 'error',
    profile: 'bail_application',
    raising: `${AB} The CloudTrail logs conclusively show the transfers.`,
    quiet: `${AB} The CloudTrail logs show system activity.`,
    message:
      'The draft overstates what CloudTrail evidence can prove. Separate system activity from fund use, contractual performance, and attribution.',
  },
  {
    code: 'OVERBROAD_INTERIM_RELIEF',
    severity: 'warning',
    profile: 'bail_application',
    raising: `${AB} Direct that no coercive steps be taken.`,
    quiet: `${AB} Grant protection from arrest.`,
    message:
      'Consider seeking focused interim protection from arrest rather than an undefined prohibition on all coercive steps.',
  },
  {
    code: 'DISPROPORTIONATE_REPORTING_OFFER',
    severity: 'warning',
    profile: 'bail_application',
    raising: `${AB} He will report every Monday and Thursday.`,
    quiet: `${AB} He will report when called.`,
    message:
      'Twice-weekly police reporting appears volunteered rather than justified. Confirm client instructions and proportionality.',
  },
  {
    code: 'OVERBROAD_CONTACT_BAN',
    severity: 'warning',
    profile: 'bail_application',
    raising: `${AB} He shall not contact, directly or otherwise, any employee of the complainant.`,
    quiet: `${AB} He shall not contact the named witnesses. Any employee may be called.`,
    message:
      'The proposed no-contact condition extends to all employees. Limit it to identified witnesses where necessary.',
  },
  {
    code: 'CIVIL_DISPUTE_OVERSTATEMENT',
    severity: 'warning',
    profile: 'bail_application',
    raising: `${AB} The dispute is purely civil and commercial.`,
    quiet: `${AB} The dispute arises from a contract.`,
    message:
      'A contractual setting does not by itself negate criminal ingredients. Tie the submission to inception, entrustment, inducement, attribution, and source-backed performance.',
  },
  {
    code: 'REGULAR_BAIL_CONCEPT_IN_ANTICIPATORY_BAIL',
    severity: 'error',
    profile: 'bail_application',
    raising: `${AB} He is entitled to default bail.`,
    options: { documentSubtype: 'anticipatory_bail' },
    quiet: `${AB} He is entitled to default bail.`,
    quietOptions: {},
    message:
      'The anticipatory-bail draft imports custody or default-bail concepts that do not belong in this pre-arrest application.',
  },
  {
    code: 'APPREHENSION_NOT_PLEADED',
    severity: 'error',
    profile: 'bail_application',
    raising: AB,
    quiet: `${AB} The applicant has reason to believe he will be arrested.`,
    message: 'A concrete, source-backed apprehension of arrest was not detected.',
  },
  {
    code: 'MISSING_NON_FILING_DECLARATION',
    severity: 'warning',
    profile: 'bail_application',
    raising: AB,
    quiet: `${AB} The applicant has not filed any other or similar application.`,
    message:
      'Court Registry practice requires an explicit declaration that no other or similar anticipatory bail application has been filed before this Court or the High Court.',
  },
  {
    code: 'MISSING_FIR_METADATA_HEADER',
    severity: 'warning',
    profile: 'bail_application',
    raising: `${AB} FIR No. 12/2026, Saket`,
    quiet: `${AB} FIR No. 12/2026, P.S. Saket`,
    message: 'The pleading header should explicitly state the FIR Number, Police Station, and Sections.',
  },
  {
    code: 'MISSING_INTERIM_PRAYER',
    severity: 'warning',
    profile: 'bail_application',
    raising: AB,
    quiet: `${AB} Grant ad-interim protection.`,
    message:
      'Urgent anticipatory bail applications should include a prayer for ad-interim protection pending final disposal.',
  },
  {
    code: 'BSA_SECTION_63_CHALLENGE_RECOMMENDED',
    severity: 'warning',
    profile: 'bail_application',
    raising: `${AB} The prosecution relies on server logs. Section 630 is cited.`,
    quiet: `${AB} The server logs lack a certificate under Section 63 BSA.`,
    message:
      'Prosecution electronic logs should be challenged for want of mandatory certificate under Section 63 BSA, 2023.',
  },
  {
    code: 'UNVERIFIED_CITATIONS',
    severity: 'error',
    profile: 'general',
    raising: 'Under Section 482 of the BNSS, and s. 438 of the CrPC.',
    options: { citations: [{ section: '438', act: 'CrPC', status: 'repealed' }] },
    quiet: 'Under Section 482 of the BNSS.',
    quietOptions: { citations: [VERIFIED_BNSS] },
    message: '2 statutory citations are not verified against the matter citation set.',
  },
  {
    code: 'UNSOURCED_CITATIONS',
    severity: 'warning',
    profile: 'general',
    raising: 'Under Section 482 of the BNSS.',
    options: { citations: [{ section: '482', act: 'Bharatiya Nagarik Suraksha Sanhita BNSS' }] },
    quiet: 'Under Section 482 of the BNSS.',
    quietOptions: { citations: [VERIFIED_BNSS] },
    message: '1 citation matches the matter but does not have a source document or URL.',
  },
];

describe('the audit tests', () => {
  it('run as one table, in this order', () => {
    expect(DRAFT_AUDIT_TESTS.map((entry) => [entry.code, entry.severity])).toEqual(
      TESTS.map((row) => [row.code, row.severity]),
    );
    expect(DRAFT_AUDIT_TESTS).toHaveLength(35);
  });

  it.each(TESTS.map((row) => [row.code, row] as const))(
    '%s raises on one text and stays quiet on the other',
    (code, row) => {
      const raised = runDraftQualityAudit(row.raising, row.profile, row.options).warnings.filter(
        (f) => f.code === code,
      );
      expect(raised).toEqual([{ code, severity: row.severity, message: row.message }]);
      const quiet = runDraftQualityAudit(row.quiet, row.profile, row.quietOptions ?? row.options).warnings;
      expect(quiet.map((f) => f.code)).not.toContain(code);
    },
  );

  it('reports findings in table order, one per filing date that is not in the ledger', () => {
    const text = `${AB} Verified at Delhi on 01-02-2026. Dated this day 03/04/2025. Aadhaar 1234 5678 9012, [INSERT name]`;
    const report = runDraftQualityAudit(text, 'bail_application', {
      requireSourceGrounding: true,
      dateLedger: [{ normalized: '2025-04-03' }],
    });
    const codes = report.warnings.map((f) => f.code);
    const order = DRAFT_AUDIT_TESTS.map((entry) => entry.code);
    expect(codes.map((code) => order.indexOf(code))).toEqual(
      [...codes.map((code) => order.indexOf(code))].sort((a, b) => a - b),
    );
    expect(report.warnings.filter((f) => f.code === 'UNSOURCED_FILING_DATE').map((f) => f.message)).toEqual([
      'Filing or verification date 01-02-2026 is not present in the source date ledger.',
    ]);
    expect(report.blockingWarnings.every((f) => f.severity === 'error')).toBe(true);
    expect(report.ready).toBe(false);
    expect(report.placeholders).toEqual(['[INSERT name]']);
  });

  it('skips the anticipatory tests for a bail application that is not anticipatory', () => {
    const codes = runDraftQualityAudit('Regular bail. Direct no coercive steps.', 'bail_application').warnings.map(
      (f) => f.code,
    );
    expect(codes).not.toContain('OVERBROAD_INTERIM_RELIEF');
    expect(codes).not.toContain('APPREHENSION_NOT_PLEADED');
    const subtype = runDraftQualityAudit('Bail. Direct no coercive steps.', 'bail_application', {
      documentSubtype: 'anticipatory_bail',
    });
    expect(subtype.warnings.map((f) => f.code)).toContain('OVERBROAD_INTERIM_RELIEF');
    expect(
      runDraftQualityAudit('Pre-arrest bail. no coercive steps', 'bail_application').warnings.map((f) => f.code),
    ).toContain('OVERBROAD_INTERIM_RELIEF');
    expect(
      runDraftQualityAudit('anticipatory bail. no coercive steps', 'plaint').warnings.map((f) => f.code),
    ).not.toContain('OVERBROAD_INTERIM_RELIEF');
  });

  it('handles the edge cases', () => {
    const empty = runDraftQualityAudit('', 'legal_notice');
    expect(empty.warnings.map((f) => f.code)).toEqual(['EMPTY_DRAFT', 'MISSING_VERIFICATION']);
    expect(empty.ready).toBe(false);
    expect(empty.registryVersion).toBe('2026.2');

    expect(runDraftQualityAudit('Section 482 of the BNSS.', 'general').warnings.map((f) => f.code)).not.toContain(
      'UNVERIFIED_BNSS_SECTION',
    );

    const pad = runLocalPreflight({
      content: 'Annexure A-1 is attached.',
      documentType: 'general',
      matter: {},
      citations: [],
    });
    expect(pad.warnings.map((f) => f.code)).toEqual(['UNVERIFIED_ANNEXURES']);

    const bail = runLocalPreflight({
      content: `${AB} verified at Delhi on 01.01.2026 default bail`,
      documentType: 'bail_application',
      matter: {},
      citations: [],
    });
    const bailCodes = bail.warnings.map((f) => f.code);
    expect(bailCodes).toContain('CRIMINAL_TRANSITION_UNRESOLVED');
    expect(bailCodes).not.toContain('REGULAR_BAIL_CONCEPT_IN_ANTICIPATORY_BAIL');
    expect(bailCodes).not.toContain('UNSOURCED_FILING_DATE');
    const dated = runLocalPreflight({
      content: AB,
      documentType: 'bail_application',
      matter: { offenceDate: '2025-12-01' },
      citations: [],
    });
    expect(dated.warnings.map((f) => f.code)).not.toContain('CRIMINAL_TRANSITION_UNRESOLVED');

    const general = runDraftQualityAudit('Some text', 'general');
    expect(general.completeness).toBe(100);
    expect(general.registryVersion).toBeNull();
    expect(general.sectionCoverage).toEqual([]);
    expect(assessReadiness('general', {}, 'Some text')).toEqual({
      definition: null,
      fields: [],
      sections: [],
      completeness: 0,
      ready: false,
    });
  });

  it('reads the lower-case copy of the text, whatever the case and characters', () => {
    const found = (html: string) =>
      runDraftQualityAudit(html, 'affidavit').sectionCoverage.find(
        (entry) => entry.section === 'Source-of-knowledge classification',
      )?.found;
    expect(found('SOURCE-OF-KNOWLEDGE CLASSIFICATION')).toBe(true);
    // The Kelvin sign's lower case is "k".
    expect(found('Source-of-\u212Anowledge classification')).toBe(true);
    expect(found('Source of \u212Anowledge')).toBe(false);
    const codes = (html: string) => runDraftQualityAudit(html, 'bail_application').warnings.map((f) => f.code);
    expect(codes(`${AB} APPREHENSION OF ARREST`)).not.toContain('APPREHENSION_NOT_PLEADED');
    expect(codes(`${AB} \u0130nterim relief`)).toContain('MISSING_INTERIM_PRAYER');
  });

  it('measures section coverage by the whole name or one of its long words', () => {
    const report = runDraftQualityAudit(
      '<h2>Subject</h2><p>The chronological order</p><p>Signature</p>',
      'legal_notice',
    );
    const found = report.sectionCoverage.filter((entry) => entry.found).map((entry) => entry.section);
    expect(found).toEqual(['Subject', 'Chronological facts', 'Signature and copy']);
    expect(report.completeness).toBe(Math.round((100 * 3) / 9));
  });
});

describe('the placeholder scan', () => {
  const PATTERN = /\[(?:MISSING|INSERT|TBD|●)[^\]]*\]|_{3,}/gi;
  it('finds exactly the distinct matches of the pattern', () => {
    const random = seededRandom(42);
    const pieces = ['[', ']', '_', '__', 'MISSING', 'tbd', 'Insert', '●', 'x', ' ', '[[', 'ı'];
    for (let sample = 0; sample < 500; sample++) {
      let text = '';
      for (let index = 0; index < 30; index++) text += pieces[Math.floor(random() * pieces.length)];
      expect(findPlaceholders(text), JSON.stringify(text)).toEqual([...new Set(text.match(PATTERN) ?? [])]);
    }
  });
});

describe('the batched pattern reader', () => {
  it('finds exactly the patterns that match, whatever their overlaps', () => {
    const patterns = [
      /\bno coercive\b/i,
      /coercive steps/i,
      /\bsteps\b/i,
      /\b[A-Z]{2}\d\b/,
      /x{2,}/i,
      /\bno\b[^.]{0,5}\bsteps/i,
      /ste/i,
    ];
    const random = seededRandom(11);
    const pieces = ['no ', 'coercive ', 'steps', '.', ' ', 'AB1', 'ab1', 'xx', 'X', 'ste'];
    for (let sample = 0; sample < 500; sample++) {
      let text = '';
      for (let index = 0; index < 8; index++) text += pieces[Math.floor(random() * pieces.length)];
      const expected = patterns.filter((pattern) => pattern.test(text));
      expect(
        [...presentPatterns(text, patterns)].sort((a, b) => patterns.indexOf(a) - patterns.indexOf(b)),
        JSON.stringify(text),
      ).toEqual(expected);
    }
  });
});

describe('the reference matcher', () => {
  const WHOLE =
    /\b(?:Sec(?:tion|\.)?|s\.|S\.)\s*(\d+[A-Za-z]*(?:\([^)]+\))?)(?:\s+(?:of\s+)?(?:the\s+)?([A-Za-z][A-Za-z .&-]{1,45}?))?(?=[,.;:)\]]|\s(?:and|read|of|under|for|with|is|was|has|shall|the|a)\b|$)/gi;
  it('finds exactly the matches of the whole pattern', () => {
    const random = seededRandom(7);
    const pieces = [
      'Section ',
      'sec.',
      'Sec',
      's. ',
      'S.',
      'ss. ',
      '12',
      '4',
      '66D',
      'qq',
      '(',
      ')',
      '(1)',
      ' of the ',
      ' of ',
      'the ',
      'BNSS',
      'Indian Penal Code',
      ',',
      '.',
      ';',
      ' and ',
      ' read ',
      ' a ',
      ' ',
      'x',
      ']',
    ];
    for (let sample = 0; sample < 1500; sample++) {
      let text = '';
      const count = 1 + Math.floor(random() * 14);
      for (let index = 0; index < count; index++) text += pieces[Math.floor(random() * pieces.length)];
      const expected = [...text.matchAll(WHOLE)].map((m) => [m.index, m[0], m[1], m[2]]);
      expect(
        matchStatutoryReferences(text).map((m) => [m.index, m.text, m.section, m.act]),
        JSON.stringify(text),
      ).toEqual(expected);
    }
  });
});

describe('the citation audit', () => {
  const reference = (citations: MatterCitation[], text = 'under Section 482 of the BNSS, read with') =>
    auditCitations(text, citations)[0];

  it.each<[string, MatterCitation[], string, string]>([
    ['no match', [], 'unverified', 'Not found in matter citations.'],
    [
      'repealed without an equivalent',
      [{ section: '482', act: 'BNSS', status: 'repealed' }],
      'transition-warning',
      'Old-code provision needs an active-code transition mapping.',
    ],
    [
      'repealed with an equivalent but no source',
      [{ section: '482', act: 'BNSS', status: 'repealed', equivalent: 'S. 528' }],
      'mapped',
      'Matched in the matter, but no verified source is attached.',
    ],
    [
      'source and status verified',
      [VERIFIED_BNSS],
      'source-backed',
      'Matched to a verified matter citation and source reference.',
    ],
    [
      'url and verified flag',
      [{ section: '482', act: 'BNSS', url: 'https://example.in', verified: true }],
      'source-backed',
      'Matched to a verified matter citation and source reference.',
    ],
    [
      'source URL and verification status',
      [{ section: '482', sourceUrl: 'https://example.in', verificationStatus: 'verified' }],
      'source-backed',
      'Matched to a verified matter citation and source reference.',
    ],
    [
      'source only',
      [{ section: 'Sec. 482', act: 'BNSS', sourceReference: 'Gazette p. 4' }],
      'mapped',
      'A source reference is attached, but the legal proposition is not verified.',
    ],
    [
      'verified without a source',
      [{ section: '482', act: 'BNSS', status: 'verified' }],
      'mapped',
      'Matched in the matter, but no verified source is attached.',
    ],
    [
      'neither',
      [{ section: 's.482', act: 'Bharatiya Nagarik Suraksha Sanhita (BNSS), 2023' }],
      'mapped',
      'Matched in the matter, but no verified source is attached.',
    ],
    ['another act', [{ ...VERIFIED_BNSS, act: 'CrPC' }], 'unverified', 'Not found in matter citations.'],
  ])('%s', (_name, citations, status, message) => {
    expect(reference(citations)).toMatchObject({
      raw: 'Section 482 of the BNSS',
      section: '482',
      act: 'BNSS',
      status,
      message,
    });
  });

  it('matches the first citation and keeps the first reference of each key', () => {
    const first: MatterCitation = { section: '482', act: '', sourceReference: 'x' };
    const refs = auditCitations(
      'Section 482 of the BNSS. Also s. 482 BNSS, and S. 482 of the CrPC; Section 420 of the Indian Penal Code.',
      [first, VERIFIED_BNSS],
    );
    expect(refs.map((r) => [r.raw, r.section, r.act])).toEqual([
      ['Section 482 of the BNSS', '482', 'BNSS'],
      ['S. 482 of the CrPC', '482', 'CrPC'],
      ['Section 420 of the Indian Penal Code', '420', 'Indian Penal Code'],
    ]);
    expect(refs[0].matched).toBe(first);
    expect(auditCitations('Sec. 138(1) of the NI Act; s. 66D.', [])[0]).toMatchObject({
      section: '138(1)',
      act: 'NI Act',
    });
    expect(auditCitations('a&nbsp;Section 12&nbsp;of the Act.', []).map((r) => r.act)).toEqual(['Act']);
  });
});

describe('readiness', () => {
  const ALIAS_CASES: Array<[string, string]> = [
    ['forum', 'court'],
    ['forum', 'forum'],
    ['representedParty', 'client'],
    ['representedParty', 'petitioner'],
    ['representedParty', 'representedParty'],
    ['opposingParties', 'opposingParty'],
    ['opposingParties', 'respondent'],
    ['opposingParties', 'opposingParties'],
    ['materialFacts', 'matterBrief'],
    ['materialFacts', 'description'],
    ['materialFacts', 'materialFacts'],
    ['applicableLaw', 'applicableLaw'],
    ['applicableLaw', 'offences'],
    ['relief', 'relief'],
    ['relief', 'interimRelief'],
    ['firNumber', 'firNumber'],
    ['firNumber', 'caseNumber'],
    ['policeStation', 'policeStation'],
    ['offences', 'offences'],
    ['offenceDate', 'offenceDate'],
    ['causeOfAction', 'causeOfAction'],
    ['jurisdictionBasis', 'jurisdictionBasis'],
    ['limitation', 'limitation'],
    ['interimRelief', 'interimRelief'],
    ['chequeDetails', 'chequeDetails'],
  ];
  const PROFILE_OF: Record<string, string> = {
    forum: 'plaint',
    representedParty: 'plaint',
    opposingParties: 'plaint',
    causeOfAction: 'plaint',
    jurisdictionBasis: 'plaint',
    limitation: 'plaint',
    relief: 'plaint',
    materialFacts: 'affidavit',
    applicableLaw: 'writ_petition',
    firNumber: 'bail_application',
    policeStation: 'bail_application',
    offences: 'bail_application',
    offenceDate: 'bail_application',
    interimRelief: 'interim_application',
    chequeDetails: 'section_138_notice',
  };

  it.each(ALIAS_CASES)('%s is supplied by %s', (field, alias) => {
    const present = (value: unknown) =>
      assessReadiness(PROFILE_OF[field], { [alias]: value }, '').fields.find((entry) => entry.field === field)?.present;
    expect(present('value')).toBe(true);
    expect(present(['one'])).toBe(true);
    expect(present('   ')).toBe(false);
    expect(present([])).toBe(false);
    expect(present(null)).toBe(false);
  });

  it('counts fields and sections together, and is ready when every field is present', () => {
    const matter = { court: 'Saket', client: 'A', opposingParty: 'B', matterBrief: 'facts' };
    const readiness = assessReadiness(
      'written_statement',
      matter,
      '<h2>Preliminary objections</h2><p>Paragraph-wise denials</p>&nbsp;verification',
    );
    expect(readiness.definition?.key).toBe('written_statement');
    expect(readiness.ready).toBe(true);
    expect(readiness.sections.filter((s) => s.present).map((s) => s.section)).toEqual([
      'Preliminary objections',
      'Preliminary submissions',
      'Paragraph-wise specific admissions and denials',
      'Verification',
    ]);
    expect(readiness.completeness).toBe(Math.round((100 * (4 + 4)) / (4 + 9)));
    expect(assessReadiness('written_statement', { court: 'x' }, '').ready).toBe(false);
  });
});

describe('reviewFindings', () => {
  it('maps the saved version audit to review severities and adds the missing fields', () => {
    const version = { content: '<p>Notice under Section 999 of the BNSS. [TBD]</p>' };
    const bundle = reviewFindings(version, '<p>Working copy, verification.</p>', 'legal_notice', { client: 'A' }, []);
    expect(bundle.findings).toEqual([
      { code: 'UNRESOLVED_PLACEHOLDERS', severity: 'blocking', message: '1 unresolved placeholder remains.' },
      {
        code: 'UNVERIFIED_BNSS_SECTION',
        severity: 'warning',
        message: 'BNSS section(s) 999 cited but not in vetted whitelist. Verify accuracy with counsel before filing.',
      },
      { code: 'MISSING_VERIFICATION', severity: 'blocking', message: 'Verification section was not detected.' },
      {
        code: 'UNVERIFIED_CITATIONS',
        severity: 'blocking',
        message: '1 statutory citation is not verified against the matter citation set.',
      },
      { code: 'MISSING_OPPOSINGPARTIES', severity: 'warning', message: 'Opposing party is not present.' },
      { code: 'MISSING_MATERIALFACTS', severity: 'warning', message: 'Material facts is not present.' },
      { code: 'MISSING_CAUSEOFACTION', severity: 'warning', message: 'Cause of action is not present.' },
      { code: 'MISSING_RELIEF', severity: 'warning', message: 'Final relief is not present.' },
    ]);
    expect(bundle.qualityAudit.warnings.map((f) => f.code)).toEqual([]);
    expect(bundle.citationAudit).toEqual([]);
    expect(bundle.readiness.definition?.key).toBe('legal_notice');
    expect(bundle.differences.parts[0]).toEqual({ type: 'added', text: 'Working copy, verification.' });
  });

  it('shows a field without a label by its key, and has no findings without a version', () => {
    const bundle = reviewFindings({ content: 'x' }, 'x', 'section_138_notice', {}, []);
    expect(bundle.findings).toContainEqual({
      code: 'MISSING_CHEQUEDETAILS',
      severity: 'warning',
      message: 'chequeDetails is not present.',
    });
    expect(reviewFindings(null, 'x', 'plaint', {}, []).findings).toEqual([]);
  });
});

describe('the banner', () => {
  it('counts items with the right plural and clamps the coverage', () => {
    expect(auditBannerHeading({ ready: true, warnings: [{ code: 'A', severity: 'warning', message: '' }] })).toBe(
      'Ready for review',
    );
    expect(auditBannerHeading({ ready: false, warnings: [{ code: 'A', severity: 'error', message: '' }] })).toBe(
      '1 item to review',
    );
    expect(
      auditBannerHeading({
        ready: false,
        warnings: [
          { code: 'A', severity: 'error', message: '' },
          { code: 'B', severity: 'warning', message: '' },
        ],
      }),
    ).toBe('2 items to review');
    expect(auditBannerCoverage({ completeness: 67.4 })).toBe('67% structure coverage · processed locally');
    expect(auditBannerCoverage({ completeness: 140 })).toBe('100% structure coverage · processed locally');
    expect(auditBannerCoverage({ completeness: -3 })).toBe('0% structure coverage · processed locally');
  });
});
