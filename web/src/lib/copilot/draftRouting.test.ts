import type { DraftOption } from './conversation';
import {
  deriveConversationTitle,
  directDocumentRequest,
  draftingMatterSheet,
  draftingRequestText,
  insistsDespiteRisk,
  isDraftingRequest,
  isOptionsQuestion,
  matchDraftOption,
  needsInformationAnswer,
  notRecommendedAnswer,
  recommendationText,
} from './draftRouting';

const option = (rank: number, title: string, documentType: string, extra: Partial<DraftOption> = {}): DraftOption => ({
  id: `option-${rank}`,
  rank,
  title,
  documentType,
  readiness: 'ready',
  reason: '',
  missingInformation: [],
  ...extra,
});

const PLAN = [
  option(1, 'Anticipatory Bail Application', 'bail_application'),
  option(2, 'Legal Notice for Recovery', 'legal_notice'),
  option(3, 'Quashing Petition', 'writ_petition', {
    readiness: 'not_recommended',
    reason: 'The FIR discloses a cognisable offence.',
  }),
];

describe('isDraftingRequest and isOptionsQuestion', () => {
  it.each([
    ['Please draft a legal notice', true],
    ['Can you DRAW  UP the reply?', true],
    ['write the plaint', true],
    ['Prepare an affidavit for the witness', true],
    ['The drafting is done', false],
    ['What documents do we need?', false],
    ['Which drafts should I prepare next?', false],
    ['what other drafts are needed', false],
    ['rewrite nothing', false],
  ])('isDraftingRequest(%j) is %s', (text, expected) => {
    expect(isDraftingRequest(text)).toBe(expected);
  });

  it.each([
    ['why the second one?', true],
    ['Which one do you recommend?', true],
    ['compare the alternatives', true],
    ['show me the plan', false],
    ['Which one should we generate first?', true],
    ['explain the case for bail', false],
    ['rate option 2', false],
    ['whats wrong with option 1', false],
    ['Review this option', false],
    [`why ${'x'.repeat(120)}`, false],
  ])('isOptionsQuestion(%j) is %s', (text, expected) => {
    expect(isOptionsQuestion(text)).toBe(expected);
  });
});

describe('matchDraftOption', () => {
  it.each([
    ['draft the second one', 2],
    ['why the second one?', null],
    ['Tell me about option 2', null],
    ['option 2', 2],
    ['go with choice #3', 3],
    ['##1', 1],
    // Out of range: the later rules decide.
    ['option 4', null],
    ['option 4, the legal notice', 2],
    ["let's go with the 2", 2],
    ['lets pick 3rd', 3],
    ['1 please', 1],
    ['#2', 2],
    ['the 3rd', 3],
    ['item two', 2],
    ['number five', null],
    ['the legal notice for recovery please', 2],
    ['I want the writ petition', 3],
    ['proceed with the quashing', 3],
    ['start with bail', null],
    ['file the bail matter', 1],
    ['ok', null],
    ['Should we draft the bail matter?', 1],
  ])('%j names option %s', (text, rank) => {
    expect(matchDraftOption(text, PLAN)?.rank ?? null).toBe(rank);
  });
});

describe('local answers and the risky option', () => {
  it('drafts a risky option only when the text insists and names it', () => {
    const risky = PLAN[2];
    expect(insistsDespiteRisk('Proceed with the Quashing Petition despite the risk', risky)).toBe(true);
    expect(insistsDespiteRisk('generate quashing petition despite risk', risky)).toBe(true);
    expect(insistsDespiteRisk('proceed despite the risk', risky)).toBe(false);
    expect(insistsDespiteRisk(`draft ${'x'.repeat(81)} despite the risk: Quashing Petition`, risky)).toBe(false);
    expect(notRecommendedAnswer(risky)).toBe(
      'I have not generated **Quashing Petition** because the matter review marked it strategically risky at this stage. The FIR discloses a cognisable offence.\n\n' +
        'If filing counsel has reviewed that risk and you still want it, name the document and say “proceed despite the risk”.',
    );
    const needy = option(1, 'Plaint', 'plaint', {
      readiness: 'needs_information',
      missingInformation: ['a', 'b', 'c', 'd', 'e', 'f'],
    });
    expect(needsInformationAnswer(needy)).toBe(
      'Before I draft **Plaint**, I need: a; b; c; d; e. Provide those details in one message, and I’ll continue automatically.',
    );
  });

  it.each([
    ['Please draft an ANTICIPATORY bail application', 'Anticipatory Bail Application', 'bail_application'],
    ['draft regular bail application now', 'Regular Bail Application', 'bail_application'],
    ['draft a legal notice', 'Legal Notice', 'legal_notice'],
    ['prepare written submissions', 'Written Submissions', 'written_submissions'],
    ['draft an appeal petition', 'Appeal', 'writ_petition'],
    ['draft the agreement', 'Agreement', 'commercial_agreement'],
    ['draft an application for exemption', 'Application', 'interim_application'],
  ])('directDocumentRequest(%j) is %s', (text, title, documentType) => {
    expect(directDocumentRequest(text)).toEqual({
      id: 'direct-request',
      rank: 1,
      title,
      documentType,
      readiness: 'ready',
      reason: '',
      missingInformation: [],
    });
  });

  it('finds no document in a request that names none', () => {
    expect(directDocumentRequest('draft something useful')).toBeNull();
  });
});

describe('texts', () => {
  it.each([
    ['  ## **Please draft the bail application', 'Draft the bail application'],
    ['can you  help with the FIR', 'Help with the FIR'],
    ['i want you to review\nthe second line', 'Review'],
    ['please', 'New conversation'],
    ['***', 'New conversation'],
    ['x'.repeat(50), `X${'x'.repeat(49)}`],
    ['word '.repeat(20), 'Word word word word word word word word word wo...'],
    ['pleased to help', 'Pleased to help'],
  ])('deriveConversationTitle(%j) is %j', (text, title) => {
    expect(deriveConversationTitle(text)).toBe(title);
  });

  it('writes the recommendation text', () => {
    expect(
      recommendationText([
        { rank: 1, title: 'Anticipatory Bail Application', reason: 'Arrest is apprehended.' },
        { rank: 2, title: 'Legal Notice', reason: 'Dues unpaid.', missingInformation: ['invoice date', 'amount'] },
      ]),
    ).toBe(
      'Based on the matter files, I recommend:\n\n' +
        '1. **Anticipatory Bail Application** — Arrest is apprehended.\n\n' +
        '2. **Legal Notice** — Dues unpaid.\n   Missing: invoice date; amount\n\n' +
        'Tell me which one to draft, for example “draft the first one”.',
    );
  });

  it.each([
    [
      PLAN[0],
      undefined,
      { documentType: 'bail_application', documentSubtype: 'anticipatory_bail' },
      'Draft a complete Anticipatory Bail Application under Section 482 BNSS from the matter files and verified Pinecone authorities. Do not invent missing facts or cite any authority that was not retrieved.',
    ],
    [
      option(1, 'Regular Bail Application', 'bail_application'),
      'FIR 12/2026, arrested 3 March',
      {
        documentType: 'bail_application',
        documentSubtype: 'regular_bail',
        userSuppliedDetails: 'FIR 12/2026, arrested 3 March',
      },
      'Draft a complete Regular Bail Application under the verified applicable BNSS bail provision from the matter files and verified Pinecone authorities. User-supplied missing details: FIR 12/2026, arrested 3 March Do not invent missing facts or cite any authority that was not retrieved.',
    ],
    [
      PLAN[1],
      undefined,
      { documentType: 'legal_notice' },
      'Draft a complete Legal Notice for Recovery from the matter files and verified Pinecone authorities. Do not invent missing facts or cite any authority that was not retrieved.',
    ],
  ])('drafting request for %o', (draft, details, sheet, text) => {
    expect(draftingMatterSheet(draft, details)).toEqual(sheet);
    expect(draftingRequestText(draft, details)).toBe(text);
  });
});
