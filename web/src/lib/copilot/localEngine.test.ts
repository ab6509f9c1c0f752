import {
  chooseSampleAnswer,
  composeLocalAnswer,
  extractMatterFacts,
  localAnswerChunks,
  localProgressSteps,
  shouldUseLocalEngine,
} from './localEngine';
import { SAMPLE_ANSWERS, SAMPLE_MATTER_CASE_NAME } from './sampleMatter';

const FIR = {
  title: 'FIR 42 of 2024',
  text: [
    'State v. Rohan Kumar Mehta',
    'Registered on 12/03/2024 at PS Saket; second entry 5-6-24; hearing on 3rd March 2024 and 14 Aug. 2024.',
    'Complainant: Sunita Rao of Delhi, accused – Rohan Kumar Mehta.',
    '1. The accused allegedly diverted funds from the escrow account.',
    '(2) An audit report of the firm shows the diversion.',
    'Short line with FIR.',
    'The matter falls under CrPC as well as the BNSS transition; jurisdiction is disputed and limitation runs.',
    'Electronic records need a 65B certificate.',
  ].join('\n'),
};

describe('extractMatterFacts', () => {
  it('reads the case name, dates, parties, facts and issues of an excerpt', () => {
    expect(extractMatterFacts([FIR])).toEqual({
      caseName: 'State v. Rohan Kumar Mehta',
      dates: [
        '12/03/2024 (from FIR 42 of 2024)',
        '5-6-24 (from FIR 42 of 2024)',
        '3rd March 2024 (from FIR 42 of 2024)',
      ],
      parties: ['Complainant: Sunita Rao', 'accused – Rohan Kumar Mehta'],
      facts: [
        'Registered on 12/03/2024 at PS Saket; second entry 5-6-24; hearing on 3rd March 2024 and 14 Aug. 2024.',
        'Complainant: Sunita Rao of Delhi, accused – Rohan Kumar Mehta.',
        'The accused allegedly diverted funds from the escrow account.',
        'An audit report of the firm shows the diversion.',
      ],
      legalIssues: [
        'Transitional applicability between CrPC and BNSS (FIR 42 of 2024)',
        'Jurisdictional boundary issue identified in FIR 42 of 2024',
        'Statutory limitation timeline in FIR 42 of 2024',
        'Electronic / forensic records in FIR 42 of 2024 require BSA/IEA compliance',
      ],
      documentCount: 1,
    });
  });

  it('reads only the first eight excerpts, each to 3,000 characters, and caps and dedupes the lists', () => {
    const excerpts = Array.from({ length: 10 }, (_, i) => ({
      title: `Doc ${i}`,
      text: `${'Filler line without the words.\n'.repeat(100)}The court order of ${i} is here and final.`,
    }));
    excerpts[0].text = `Mehta vs. State Of Haryana\nThe court order on bail was passed today.\nThe court order on bail was passed today.`;
    const facts = extractMatterFacts(excerpts);
    expect(facts.caseName).toBe('Mehta vs. State Of Haryana');
    expect(facts.facts).toEqual(['The court order on bail was passed today.']);
    expect(facts.documentCount).toBe(8);
  });

  it('finds nothing in empty excerpts', () => {
    expect(extractMatterFacts([{ text: '' }])).toEqual({
      caseName: '',
      dates: [],
      parties: [],
      facts: [],
      legalIssues: [],
      documentCount: 1,
    });
  });
});

describe('localProgressSteps', () => {
  it.each([
    [
      'bail with history and files',
      'Draft an anticipatory bail plea',
      2,
      [FIR, { text: 'x' }],
      [
        ['Reviewing conversation history', 'Analyzing 2 prior turns'],
        ['Cross-referencing matter documents', 'Examining 2 files: FIR 42 of 2024, case file'],
        ['Reviewing bail jurisprudence', 'Evaluating Section 482 BNSS / Section 438 CrPC parameters'],
      ],
    ],
    [
      'the sample auditor',
      'What did Rhea Munshaw find?',
      0,
      [],
      [
        ['Searching indexed knowledge', 'Evaluating statutory and case law frameworks'],
        [
          'Assessing forensic & audit evidence',
          'Checking Section 63 BSA certificate compliance and related-party links',
        ],
      ],
    ],
    [
      'a petition',
      'write a petition',
      0,
      [],
      [
        ['Searching indexed knowledge', 'Evaluating statutory and case law frameworks'],
        ['Structuring pleading draft', 'Formulating grounds and prayer clauses'],
      ],
    ],
    [
      'anything else',
      'Summarise',
      0,
      [],
      [
        ['Searching indexed knowledge', 'Evaluating statutory and case law frameworks'],
        ['Synthesizing legal analysis', 'Correlating facts, offenses, and defense avenues'],
      ],
    ],
  ])('%s', (_name, text, history, excerpts, expected) => {
    expect(localProgressSteps(text, history, excerpts).map((s) => [s.step, s.detail])).toEqual(expected);
  });
});

describe('shouldUseLocalEngine', () => {
  const base = { userText: 'What now?', requestedMode: 'standard', hasSelectedDraftOption: false, excerpts: [] };
  it.each([
    [
      'a drafting request in drafting mode',
      { userText: 'Prepare the bail application', requestedMode: 'drafting' },
      true,
    ],
    ['a drafting request in standard mode', { userText: 'Prepare the bail application' }, false],
    ['a selected draft option', { hasSelectedDraftOption: true }, true],
    [
      'the sample matter by its full case name',
      { excerpts: [{ text: `In ${SAMPLE_MATTER_CASE_NAME.toUpperCase()}, the FIR` }] },
      true,
    ],
    ['only the first name of the sample accused', { excerpts: [{ text: 'Ishaan paid the invoice.' }] }, false],
    ['an ordinary question', {}, false],
  ])('%s', (_name, overrides, expected) => {
    expect(shouldUseLocalEngine({ ...base, ...overrides })).toBe(expected);
  });
});

describe('the sample matter', () => {
  it.each([
    ['Draft the anticipatory bail application', 'bailApplication'],
    ['Prepare an application for production of documents', 'productionApplication'],
    ['Write a reply to the Section 35 notice', 'noticeReply'],
    ['Draft a pleading', 'noticeResponseDraft'],
    ['What do the forensic logs show?', 'evidenceAnalysis'],
    ['What is our strategy on 318?', 'defenceStrategy'],
    ['Tell me about the matter', 'comprehensiveBrief'],
  ])('%j gets the %s answer', (text, kind) => {
    expect(chooseSampleAnswer(text)).toBe(kind);
  });

  it('answers a sample drafting request with its canned draft', () => {
    const excerpts = [{ title: 'FIR', text: `${SAMPLE_MATTER_CASE_NAME}\nThe accused is charged under the FIR.` }];
    expect(composeLocalAnswer({ userText: 'Draft the bail application', excerpts, configuredModels: [] })).toBe(
      SAMPLE_ANSWERS.bailApplication,
    );
  });
});

describe('composeLocalAnswer', () => {
  const tip =
    '> 💡 **Tip:** Paste your NVIDIA NIM API key (`set nvidia key nvapi-…`) into this chat to enable real-time reasoning.\n\n';

  it('greets without documents', () => {
    expect(composeLocalAnswer({ userText: 'Namaste!', excerpts: [], configuredModels: [] })).toBe(
      "Hello! I'm your legal Copilot. I don't see any extracted case documents in this workspace yet. Add matter files to get fact-grounded analysis, or ask me any general legal question.",
    );
  });

  it('greets with the case name and suggestions', () => {
    const answer = composeLocalAnswer({ userText: 'hello', excerpts: [FIR], configuredModels: ['nim'] });
    expect(
      answer.startsWith(`${tip}Hello! I have reviewed **State v. Rohan Kumar Mehta** across **1 indexed document**.`),
    ).toBe(true);
    expect(answer.endsWith('How would you like to proceed?')).toBe(true);
  });

  it('assesses the extracted record', () => {
    const excerpt = {
      title: 'Notice',
      text: 'Accused: Arjun Singh\nThe notice under section 35 was served on the accused.',
    };
    expect(
      composeLocalAnswer({ userText: 'Assess this', excerpts: [excerpt], configuredModels: ['gemini', 'nim'] }),
    ).toBe(
      '> 💡 **Tip:** Paste your Google Gemini API key (`set gemini key AIza…`) or NVIDIA NIM API key (`set nvidia key nvapi-…`) into this chat to enable real-time reasoning.\n\n' +
        '# Legal Analysis & Case Assessment\n\n' +
        '## 1. Factual Matrix & Extracted Record\n' +
        'Reviewed **1 workspace document**. Key verified facts:\n\n' +
        '1. **The notice under section 35 was served on the accused.**\n\n' +
        '### Parties & Entities Involved\n- Accused: Arjun Singh\n\n' +
        '## 2. Statutory & Evidentiary Framework\n' +
        '- **Procedural Applicability**: Verify whether pre-July 2024 CrPC or BNSS governs the proceedings.\n' +
        '- **Digital Evidence**: All electronic exhibits require compliance under **Section 63 BSA (the certificate of Section 63(4)) / Section 65B IEA**.\n\n' +
        '## 3. Recommended Tactical Steps\n' +
        '1. **Interim Protection**: Evaluate requirement for Anticipatory Bail.\n' +
        '2. **Document Production**: Request unsupplied police documents and audit workpapers.\n' +
        '3. **Drafting**: Tell me what document you need drafted next (e.g. Bail Application, Legal Notice, or Quashing Petition).',
    );
  });

  it('is ready without documents, naming NIM only when this build has it', () => {
    const ready =
      '## Legal Copilot Ready\n\nI am ready to assist with your legal research, document drafting, and case strategy.\n\n' +
      "To unlock deep, case-specific analysis, place your matter files (FIR, notices, audit reports, agreements) into this matter's workspace.";
    expect(composeLocalAnswer({ userText: 'Help', excerpts: [], configuredModels: [] })).toBe(ready);
    expect(composeLocalAnswer({ userText: 'Help', excerpts: [], configuredModels: ['nim'] })).toBe(
      `${tip}${ready}\n\nYou can also set an NVIDIA NIM API key by typing \`set nvidia key nvapi-…\` in this chat to run live reasoning.`,
    );
  });
});

it('streams in pieces after every sixth run, every line feed and the last run', () => {
  const text = 'one two three four five six seven\neight nine';
  const chunks = localAnswerChunks(text);
  // Runs alternate: "one", " ", "two", … so the seventh run ("four") closes the second piece.
  expect(chunks).toEqual(['one', ' two three four', ' five six seven', '\n', 'eight nine']);
  expect(chunks.join('')).toBe(text);
});
