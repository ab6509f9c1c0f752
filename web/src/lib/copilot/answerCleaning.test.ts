import {
  buildDraftHandoffMessage,
  cleanCopilotAnswer,
  cleanDraftText,
  deriveDraftTitle,
  extractCourtForum,
  looksLikeDraft,
  normalizeDraftTitle,
  separateTrailingNotes,
  splitDraftAnswer,
} from './answerCleaning';

const PLEADING = [
  'IN THE COURT OF THE SESSIONS JUDGE, SAKET, NEW DELHI',
  '',
  'Rohan Mehta ... APPLICANT',
  'VERSUS',
  'State ... RESPONDENT',
  '',
  'PRAYER',
  'It is most respectfully prayed that the applicant be released on bail.',
].join('\n');

const filler = (n: number) => 'x'.repeat(n);

describe('cleanCopilotAnswer', () => {
  it.each([
    [
      'a chip becomes its content, other veyrun tags go',
      'See <veyrun-chip kind="statute"\n data-x="1">Section 482\nBNSS</veyrun-chip> and <veyrun-cite id="2"/>here</veyrun-cite>.',
      'See Section 482\nBNSS and here.',
    ],
    ['a lone number joins the next line, the line before stays', 'Intro line\n2.\nFacts', 'Intro line\n2. Facts'],
    ['a lone number joins across blank lines', '1.\n\n\n**Bold point**', '1. **Bold point**'],
    ['a lone number before punctuation stays', 'Intro\n3.\n(a) item', 'Intro\n3.\n(a) item'],
    ['a marker before another marker goes', 'List:\n-\n- real item', 'List:\n- real item'],
    ['a marker before an empty line goes', 'List:\n*\n\nText', 'List:\n\nText'],
    ['a heading before another heading goes', '# Title\n## Section\nBody', '## Section\nBody'],
    ['a heading at the end goes', 'Body\n\n### Trailing heading\n   \n', 'Body'],
    ['seven hashes are not a heading', '####### not a heading', '####### not a heading'],
    ['four or more line feeds become three', 'a\n\n\n\n\n\nb', 'a\n\n\nb'],
    ['line ends CR LF are read as line feeds', 'Intro\r\n2.\r\nFacts', 'Intro\n2. Facts'],
  ])('%s', (_name, input, expected) => {
    expect(cleanCopilotAnswer(input)).toBe(expected);
  });
});

// The two line rules of cleanCopilotAnswer over arrays of lines, as plainly as they read.
function referenceClean(text: string): string {
  const lines = text.split('\n');
  const joined: string[] = [];
  for (let i = 0; i < lines.length; i += 1) {
    if (/^[ \t]*\d+\.[ \t]*$/.test(lines[i])) {
      let j = i + 1;
      while (j < lines.length && lines[j].trim() === '') j += 1;
      if (j < lines.length && /^[\p{L}\p{N}_*#[]/u.test(lines[j].trimStart())) {
        joined.push(`${lines[i].replace(/[ \t]+$/, '')} ${lines[j].trimStart()}`);
        i = j;
        continue;
      }
    }
    joined.push(lines[i]);
  }
  const marked = joined.filter((line, i) => {
    if (!/^[ \t]*(?:\d+\.|[-*])[ \t]*$/.test(line)) return true;
    const next = joined[i + 1];
    return !(next === undefined || next.trim() === '' || /^[ \t]*(?:\d+\.|[-*])(?:[ \t]|$)/.test(next));
  });
  const keep = marked.map(() => true);
  let nextKind = 'none';
  for (let i = marked.length - 1; i >= 0; i -= 1) {
    if (marked[i].trim() === '') continue;
    if (/^[ \t]*#{1,6}[ \t]/.test(marked[i])) {
      keep[i] = nextKind === 'content';
      nextKind = 'heading';
    } else {
      nextKind = 'content';
    }
  }
  return marked
    .filter((_, i) => keep[i])
    .join('\n')
    .replace(/\n{4,}/g, '\n\n\n')
    .trim();
}

it('cleanCopilotAnswer agrees with the plain reading of its line rules', () => {
  const pieces = [
    '',
    '  ',
    '1.',
    ' 2. ',
    '-',
    '*',
    '# H',
    '## ',
    '####### x',
    'text',
    '  **bold**',
    '(a) x',
    '- item',
    '3. Item',
  ];
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (let n = 0; n < 500; n += 1) {
    const length = 1 + Math.floor(random() * 12);
    const text = Array.from({ length }, () => pieces[Math.floor(random() * pieces.length)]).join('\n');
    expect(cleanCopilotAnswer(text), JSON.stringify(text)).toBe(referenceClean(text));
  }
});

describe('looksLikeDraft', () => {
  it.each([
    ['a court header and pleading words', PLEADING, true],
    ['the same after a chat opening', `Certainly.\n${PLEADING}`, false],
    ['opening "Sure" as a word only', `Surety offered.\n${PLEADING}`, true],
    ['advice opening', `Based on the matter files, here is a draft.\n${PLEADING}`, false],
    ['"Here is" an analysis', `Here is an analysis of the case.\n${PLEADING}`, false],
    ['"Here is" a plain draft stays a draft', `Here is the application.\n${PLEADING}`, true],
    ['a heading behind emphasis marks', `## **IN THE HIGH COURT OF DELHI**\nThe PETITIONER prays.`, true],
    ['a short heading without pleading words', 'SYNOPSIS\nShort note.', false],
    ['a long text with a heading but no pleading words', `LIST OF DATES\n${filler(401)}`, true],
    ['a text opening with a Draft heading', `# Draft bail note\n${filler(401)}`, true],
    ['a letter to the investigating officer', 'TO,\n   THE INVESTIGATING OFFICER\nRespected Sir, I write.', true],
    ['no heading at all', `The PETITIONER and the RESPONDENT agree. ${filler(500)}`, false],
    ['"DRAFTING" is not the heading DRAFT', `DRAFTING NOTES\nThe PETITIONER says.`, false],
    ['empty', '   ', false],
  ])('%s', (_name, text, expected) => {
    expect(looksLikeDraft(text)).toBe(expected);
  });
});

describe('separateTrailingNotes', () => {
  const body = `${PLEADING}\n`;

  it.each([
    [
      'a separator and a bold heading',
      `${body}\n---\n\n**Next Steps for Counsel:**\n1. File it.`,
      '**Next Steps for Counsel:**\n1. File it.',
    ],
    [
      'a curly-apostrophe counsel note',
      `${body}\nCounsel’s Notes on strategy\nKeep the FIR copy.`,
      'Counsel’s Notes on strategy\nKeep the FIR copy.',
    ],
    [
      'a bullet separator on the note line',
      `${body}\n* Would you like me to add grounds?`,
      'Would you like me to add grounds?',
    ],
    [
      '"Shall I" with its verb',
      `${body}\n\n### Shall I prepare the affidavit too?`,
      '### Shall I prepare the affidavit too?',
    ],
    ['a NOTE: form', `${body}\nNOTE: This draft needs the FIR number.`, 'NOTE: This draft needs the FIR number.'],
  ])('notes start at %s', (_name, text, notes) => {
    const result = separateTrailingNotes(text);
    expect(result.cleanDraft).toBe(PLEADING);
    expect(result.trailingNotes).toBe(notes);
  });

  it('keeps text without a note start whole', () => {
    expect(separateTrailingNotes(`  ${PLEADING}\n\nShall we meet?  `)).toEqual({
      cleanDraft: `${PLEADING}\n\nShall we meet?`,
      trailingNotes: '',
    });
  });

  it('drops a closing "Shall I finalize" 40 characters in without keeping it as notes', () => {
    const head = 'IN THE COURT OF THE DISTRICT JUDGE, GOA'; // 39 characters
    expect(head.length).toBe(39);
    expect(separateTrailingNotes(`${head}\nShall I finalize this for filing?`)).toEqual({
      cleanDraft: head,
      trailingNotes: '',
    });
  });

  it('drops a short signature block that names the counsel on a later line', () => {
    const text = 'IN THE COURT OF X\nVEYRUN COPILOT\nElite Senior Legal Counsel';
    expect(separateTrailingNotes(text)).toEqual({ cleanDraft: 'IN THE COURT OF X', trailingNotes: '' });
  });
});

describe('splitDraftAnswer', () => {
  it('splits a two-sentence preamble from the pleading', () => {
    const preamble = 'I have reviewed the FIR. The draft follows.';
    const result = splitDraftAnswer(`${preamble}\nIN THE HIGH COURT OF DELHI\nThe PETITIONER prays.`);
    expect(result).toEqual({
      preamble,
      draftContent: 'IN THE HIGH COURT OF DELHI\nThe PETITIONER prays.',
      trailingNotes: '',
    });
  });

  it('keeps an empty preamble for a pleading that starts at once', () => {
    const result = splitDraftAnswer(`${PLEADING}\n\n---\nNext Steps: serve the State.`);
    expect(result.preamble).toBe('');
    expect(result.draftContent).toBe(PLEADING);
    expect(result.trailingNotes).toBe('Next Steps: serve the State.');
  });

  it('takes a non-draft answer whole as the preamble', () => {
    expect(splitDraftAnswer('  The limitation period is three years.  ')).toEqual({
      preamble: 'The limitation period is three years.',
      draftContent: '',
      trailingNotes: '',
    });
  });
});

describe('cleanDraftText', () => {
  it('answers "" for empty input', () => {
    expect(cleanDraftText('  \n ')).toBe('');
  });

  it.each([
    ['a non-controlled banner', `**NON-CONTROLLED DRAFT — review before filing**\n${PLEADING}`],
    ['a Draft heading', `## DRAFT: Bail application\n${PLEADING}`],
  ])('removes %s as the first line', (_name, text) => {
    expect(cleanDraftText(text)).toBe(PLEADING);
  });

  it('keeps only the second of two court headers 300 characters apart', () => {
    const second = 'IN THE HIGH COURT OF DELHI AT NEW DELHI\nThe PETITIONER prays.';
    const text = `IN THE HIGH COURT OF DELHI\n${filler(300)}\n${second}`;
    expect(cleanDraftText(text)).toBe(second);
  });

  it('keeps both headers 900 characters apart', () => {
    const text = `IN THE HIGH COURT OF DELHI\n${filler(900)}\nIN THE HIGH COURT OF DELHI AT NEW DELHI`;
    expect(cleanDraftText(text)).toBe(text);
  });

  it('keeps the synopsis and list of dates before a repeated header', () => {
    const front = 'SYNOPSIS\nThe applicant seeks bail.\n\nLIST OF DATES\n| 01.01.2024 | FIR registered |\n';
    const text = `${front}IN THE COURT OF SESSIONS\n${filler(200)}\nIN THE COURT OF SESSIONS, SAKET\nThe APPLICANT prays.`;
    expect(cleanDraftText(text)).toBe(`${front.trim()}\nIN THE COURT OF SESSIONS, SAKET\nThe APPLICANT prays.`);
  });

  it('drops a short stray repeat of the cause title before the header', () => {
    const text = `State VERSUS Mehta, FIR No. 12\n${PLEADING}`;
    expect(cleanDraftText(text)).toBe(PLEADING);
  });

  it('keeps short text before the header without pleading words', () => {
    const text = `Prepared for the client.\n${PLEADING}`;
    expect(cleanDraftText(text)).toBe(text);
  });

  it.each([
    ['a See-reference to a document', 'The FIR (See Document 3) shows it.', 'The FIR shows it.'],
    ['a bracketed file reference', 'The notice [as per File No. 12] was served.', 'The notice was served.'],
    ['a bare document with a paragraph', 'As shown in Document 3, para 4.', 'As shown in.'],
    [
      'an internal label in a parenthesis',
      'The FIR (See Client Intake Notes; Annexure P-1) shows.',
      'The FIR (Annexure P-1) shows.',
    ],
    ['an internal label between words', 'recorded in the Matter File, the accused', 'recorded in the the accused'],
    ['a sample audit extract title', 'per the Audit Working Paper WP-7 the ledger', 'per the the ledger'],
    [
      'a list-of-dates pointer',
      'The FIR was lodged (Annexure P-2, List of Dates, S.No. 4-5).',
      'The FIR was lodged (Annexure P-2).',
    ],
    ['a paragraph pointer range', 'The facts (Annexure P-1, paras 3-5) stand.', 'The facts (Annexure P-1) stand.'],
    ['doubled commas and a full stop before a semicolon', 'a,, b;; c.; d', 'a, b; c. d'],
    ['an empty See parenthesis', 'The order (See ) stands.', 'The order stands.'],
    [
      'references are not rewritten to annexures',
      'The seizure (See Exhibit P-3) is disputed.',
      'The seizure (See Exhibit P-3) is disputed.',
    ],
  ])('removes %s', (_name, input, expected) => {
    expect(cleanDraftText(input)).toBe(expected);
  });

  it('renumbers paragraphs after SHOWETH and unnumbers section titles', () => {
    const text = [
      '1. Before the heading stays 1.',
      'MOST RESPECTFULLY SHOWETH:',
      '1. CHRONOLOGICAL FACTS',
      '1. That the applicant is innocent.',
      '1. That the FIR is false.',
      ' 1. That he cooperated.',
      '1. that this one starts in lower case.',
      '4. PRAYER',
      '7. 2024 was the year.',
    ].join('\n');
    expect(cleanDraftText(text)).toBe(
      [
        '1. Before the heading stays 1.',
        'MOST RESPECTFULLY SHOWETH:',
        'CHRONOLOGICAL FACTS',
        '1. That the applicant is innocent.',
        '2. That the FIR is false.',
        ' 3. That he cooperated.',
        '1. that this one starts in lower case.',
        'PRAYER',
        '4. 2024 was the year.',
      ].join('\n'),
    );
  });

  it('renumbers nothing without SHOWETH', () => {
    expect(cleanDraftText('1. One\n1. Two')).toBe('1. One\n1. Two');
  });

  it.each([
    [
      'a Sessions Court draft',
      'IN THE COURT OF SESSIONS\nADVOCATE-ON-RECORD for the Applicant',
      'IN THE COURT OF SESSIONS\nADVOCATE for the Applicant',
    ],
    [
      'a Supreme Court draft',
      'IN THE SUPREME COURT OF INDIA\nADVOCATE-ON-RECORD',
      'IN THE SUPREME COURT OF INDIA\nADVOCATE-ON-RECORD',
    ],
    ['a lower-case designation', 'Advocate-on-Record for the Applicant', 'Advocate-on-Record for the Applicant'],
  ])('advocate designation in %s', (_name, input, expected) => {
    expect(cleanDraftText(input)).toBe(expected);
  });
});

describe('extractCourtForum', () => {
  it.each([
    ['## **IN THE HIGH COURT OF DELHI AT NEW DELHI**\nBody', 'IN THE HIGH COURT OF DELHI AT NEW DELHI'],
    ['BEFORE THE SESSIONS JUDGE, PATIALA HOUSE', 'BEFORE THE SESSIONS JUDGE'],
    ["Before the Hon'ble Chief Justice", "Before the Hon'ble Chief Justice"],
    ['TO,\nTHE INVESTIGATING OFFICER\nPS Saket', 'TO, THE INVESTIGATING OFFICER'],
    ['IN THE SUPREME COURT OF INDIA', 'IN THE SUPREME COURT OF INDIA'],
    ['IN THE COURT OF\nnothing on the line', ''],
    ['WITHIN THE COURT OF LAW', ''],
    ['No court here.', ''],
  ])('%j', (text, expected) => {
    expect(extractCourtForum(text)).toBe(expected);
  });
});

describe('titles', () => {
  it('title-cases an all-capital application title and keeps statute abbreviations', () => {
    expect(normalizeDraftTitle('APPLICATION UNDER SECTION 482 OF THE BNSS FOR ANTICIPATORY BAIL')).toBe(
      'Application under Section 482 of the BNSS for Anticipatory Bail',
    );
  });

  it.each([
    ['# Draft: PETITION VERSUS STATE', 'PETITION'],
    ['**Reply to Notice dated 12.08.2024 —**', 'Reply to Notice'],
    ['CRPC AND IPC (FIR NO. 5) IN NCT', 'CrPC and IPC (FIR No. 5) in NCT'],
    [`A${'b'.repeat(100)}`, `A${'b'.repeat(79)}`],
  ])('normalises %j', (raw, expected) => {
    expect(normalizeDraftTitle(raw)).toBe(expected);
  });

  it.each([
    [
      'rule 1',
      'IN THE COURT OF X\nAPPLICATION FOR GRANT OF REGULAR BAIL IN FIR NO. 5 VERSUS STATE',
      'Application for Grant of Regular Bail in FIR No. 5',
    ],
    [
      'rule 1 with a long link',
      'IN THE COURT OF X\n## WRITTEN SUBMISSIONS ON BEHALF OF THE ACCUSED ##',
      'Written Submissions On Behalf of the Accused',
    ],
    ['rule 2', 'IN THE COURT OF X\n## MEMORANDUM OF APPEAL ## against the order', 'Memorandum of Appeal'],
    ['rule 3', 'TO,\nTHE SHO\nSUBJECT: Complaint about the missing car', 'Complaint about the missing car'],
    ['rule 4 skips a court heading line', '# IN THE HIGH COURT OF DELHI\n# Writ of mandamus', 'Writ of mandamus'],
    [
      'the forum',
      'IN THE COURT OF THE SESSIONS JUDGE, SAKET\nBody text.',
      'Legal Draft (IN THE COURT OF THE SESSIONS JUDGE)',
    ],
    ['nothing', '', 'Generated Legal Draft'],
  ])('deriveDraftTitle by %s', (_name, text, expected) => {
    expect(deriveDraftTitle(text)).toBe(expected);
  });
});

describe('buildDraftHandoffMessage', () => {
  const closing =
    '*The full court-ready pleading is now open in **DraftPad** on the left for your review, clause adjustments, and export.*';

  it('leads with a real preamble', () => {
    expect(
      buildDraftHandoffMessage({
        title: 'Legal Notice',
        courtForum: '',
        docType: 'legal_notice',
        preamble: 'I reviewed the agreement and the default.',
        trailingNotes: '### Serve by speed post\n****Keep the receipt****',
      }),
    ).toBe(
      'I reviewed the agreement and the default.\n\n---\n\n### 📋 **Legal Notice**\n' +
        '- **Document Type:** legal_notice\n' +
        '- **Status:** Complete court-ready draft loaded into **DraftPad**\n' +
        '\n\n### 💡 **Next Steps & Tactical Action Items**\n** Serve by speed post\n**Keep the receipt**' +
        `\n\n${closing}`,
    );
  });

  it('adds the governing law and grounds only for a bail application', () => {
    const bail = buildDraftHandoffMessage({
      title: 'Anticipatory Bail Application',
      courtForum: 'IN THE COURT OF SESSIONS',
      docType: 'bail_application',
      preamble: 'Short.',
    });
    expect(bail).toBe(
      'I have prepared the formal **Anticipatory Bail Application** based on the matter case files and applicable legal standards.\n\n' +
        '### 📋 **Draft Summary & Strategic Overview**\n- **Document Title:** Anticipatory Bail Application\n' +
        '- **Forum / Court:** IN THE COURT OF SESSIONS\n- **Document Type:** bail_application\n' +
        '- **Governing Law:** Bharatiya Nagarik Suraksha Sanhita (BNSS), 2023 / Bharatiya Nyaya Sanhita (BNS), 2023\n' +
        '- **Core Grounds Highlighted:**\n' +
        '  - Strict compliance with Section 35(3) BNSS notice and continuous cooperation with investigation\n' +
        '  - Custodial interrogation is impermissible under the standards of *Arnesh Kumar v. State of Bihar* and *Satender Kumar Antil v. CBI*\n' +
        '  - Establishing bona fide commercial origin and absence of fraudulent mens rea\n' +
        '  - Deep roots in society with zero flight risk or apprehension of evidence tampering\n' +
        `\n\n---\n${closing}`,
    );
    const plaint = buildDraftHandoffMessage({ title: 'Plaint', docType: 'plaint' });
    expect(plaint).not.toContain('Governing Law');
    expect(plaint).not.toContain('Core Grounds');
    expect(plaint).toBe(
      'I have prepared the formal **Plaint** based on the matter case files and applicable legal standards.\n\n' +
        '### 📋 **Draft Summary & Strategic Overview**\n- **Document Title:** Plaint\n- **Document Type:** plaint\n' +
        `\n\n---\n${closing}`,
    );
  });
});
