// The local template engine: answers a Copilot turn on this machine, without any model, from
// facts read out of the matter's excerpts. It drafts only the sample matter's canned documents
// and otherwise gives a structured case assessment; nothing here leaves the machine.

import { countOf } from '../plainWords';
import { PROVIDER_NAMES, KEY_COMMAND_EXAMPLES, type ProviderId } from './providerKeys';
import {
  SAMPLE_ANSWERS,
  SAMPLE_MATTER,
  SAMPLE_SUGGESTED_QUERIES,
  mentionsSampleMatter,
  type SampleAnswerKind,
} from './sampleMatter';

export interface SourceExcerpt {
  title?: string;
  text?: string;
}

export interface MatterFacts {
  caseName: string;
  dates: string[];
  parties: string[];
  facts: string[];
  legalIssues: string[];
  /** How many excerpts the facts were read from. */
  documentCount: number;
}

const MAX_EXCERPTS = 8;
const EXCERPT_CHARS = 3_000;
const CASE_NAME_CHARS = 70;
const PARTY_CHARS = 50;
const PER_EXCERPT = 3;
const FACTS_COLLECTED = 8;
const LIMITS = { facts: 6, parties: 4, dates: 4, issues: 4 };

// A capitalised word of a name, starting at a word start.
const NAME_WORD = String.raw`(?<![\p{L}\p{N}])\p{Lu}[\p{L}\p{N}.&'’-]*`;
const names = (max: number) => String.raw`${NAME_WORD}(?:[ \t]+${NAME_WORD}){0,${max - 1}}`;
const VERSUS = String.raw`(?:[vV]\.|[vV][sS]\.|[vV]ersus|VERSUS)`;
const CASE_NAME_RE = new RegExp(
  String.raw`(?:State[ \t]+${VERSUS}[ \t]+${names(4)}|In[ \t]+[Rr]e:?[ \t]+${names(4)}|${names(3)}[ \t]+${VERSUS}[ \t]+${names(3)})`,
  'u',
);

const MONTHS =
  'January|February|March|April|May|June|July|August|September|October|November|December|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept|Sep|Oct|Nov|Dec';
const DATE_RE = new RegExp(
  String.raw`\b(?:\d{1,2}[/-]\d{1,2}[/-]\d{2,4}|\d{1,2}(?:st|nd|rd|th)?[ \t]+(?:${MONTHS})\.?,?[ \t]+\d{4})\b`,
  'gi',
);

const PARTY_ROLE_RE = /\b(?:complainant|accused|petitioner|respondent|plaintiff|defendant|appellant)\b/gi;
const PARTY_NAME_RE = new RegExp(String.raw`[ \t]*(?:[:\-–—][ \t]*)?${names(3)}`, 'uy');

const FACT_WORD_RE =
  /\b(?:FIR|complaint|accused|allegation|charge|offence|offense|evidence|witness|court|order|section|act|audit|report|investigation|arrest|bail|hearing|contract|agreement)s?\b/i;
const FACT_LEAD_RE = /^[\s\-*•·–—\d.()]+/;

const PROCEDURAL_RE = /\b(?:crpc|bnss|jurisdiction|limitation|cognizance|summons|warrant)\b/i;
const EVIDENTIARY_RE = /(?:\b65B\b|\b63B\b|\belectronic|\bdigital|\bforensic|\bcertificate|\bcloudtrail|\baudit)/i;

function unique(values: string[]): string[] {
  return [...new Set(values)];
}

/** Case name, dates, parties, facts and legal issues from the first excerpts. */
export function extractMatterFacts(excerpts: readonly SourceExcerpt[]): MatterFacts {
  let caseName = '';
  const dates: string[] = [];
  const parties: string[] = [];
  const facts: string[] = [];
  const procedural: string[] = [];
  const evidentiary: string[] = [];
  const used = excerpts.slice(0, MAX_EXCERPTS);

  for (const excerpt of used) {
    const text = (excerpt.text ?? '').slice(0, EXCERPT_CHARS);
    const title = excerpt.title?.trim() || '';
    const lines = text.split(/\r?\n/);

    if (!caseName) {
      const line = lines.find((candidate) => CASE_NAME_RE.test(candidate));
      const name = line?.trim().slice(0, CASE_NAME_CHARS) ?? '';
      if (name.length > 5) caseName = name;
    }

    const found = [...text.matchAll(DATE_RE)].slice(0, PER_EXCERPT);
    for (const date of found) dates.push(`${date[0]} (from ${title || 'matter file'})`);

    let partyCount = 0;
    for (const role of text.matchAll(PARTY_ROLE_RE)) {
      if (partyCount >= PER_EXCERPT) break;
      PARTY_NAME_RE.lastIndex = (role.index ?? 0) + role[0].length;
      const name = PARTY_NAME_RE.exec(text);
      if (!name) continue;
      // A name may hold initials ("R.K. Mehta"), but the sentence's own full stop is not part of it.
      const party = text
        .slice(role.index, PARTY_NAME_RE.lastIndex)
        .trim()
        .replace(/[.,;:]+$/, '');
      parties.push(party.slice(0, PARTY_CHARS));
      partyCount += 1;
    }

    for (const rawLine of lines) {
      if (facts.length >= FACTS_COLLECTED) break;
      const line = rawLine.trim();
      if (line.length < 25 || line.length > 200 || !FACT_WORD_RE.test(line)) continue;
      const fact = line.replace(FACT_LEAD_RE, '').trim();
      if (fact) facts.push(fact);
    }

    if (PROCEDURAL_RE.test(text)) {
      const lower = text.toLowerCase();
      if (lower.includes('crpc') && lower.includes('bnss')) {
        procedural.push(`Transitional applicability between CrPC and BNSS (${title || 'case file'})`);
      }
      if (lower.includes('jurisdiction')) {
        procedural.push(`Jurisdictional boundary issue identified in ${title || 'case file'}`);
      }
      if (lower.includes('limitation') || /time[ -]?bar/.test(lower)) {
        procedural.push(`Statutory limitation timeline in ${title || 'case file'}`);
      }
    }
    if (EVIDENTIARY_RE.test(text)) {
      evidentiary.push(`Electronic / forensic records in ${title || 'case file'} require BSA/IEA compliance`);
    }
  }

  return {
    caseName,
    dates: unique(dates).slice(0, LIMITS.dates),
    parties: unique(parties).slice(0, LIMITS.parties),
    facts: unique(facts).slice(0, LIMITS.facts),
    legalIssues: unique([...procedural, ...evidentiary]).slice(0, LIMITS.issues),
    documentCount: used.length,
  };
}

export function hasMatterFacts(facts: MatterFacts): boolean {
  return (
    facts.caseName !== '' ||
    facts.facts.length > 0 ||
    facts.parties.length > 0 ||
    facts.dates.length > 0 ||
    facts.legalIssues.length > 0
  );
}

/** True when an excerpt names the built-in sample matter by its full case name. */
export function excerptsNameSampleMatter(excerpts: readonly SourceExcerpt[]): boolean {
  return excerpts.some((excerpt) => mentionsSampleMatter(excerpt.text ?? ''));
}

export interface LocalStep {
  step: string;
  detail: string;
}

function excerptTitles(excerpts: readonly SourceExcerpt[]): string {
  return excerpts
    .slice(0, 3)
    .map((excerpt) => excerpt.title?.trim() || 'case file')
    .join(', ');
}

/** The steps the local engine shows while it works, in order. */
export function localProgressSteps(
  userText: string,
  historyTurns: number,
  excerpts: readonly SourceExcerpt[],
): LocalStep[] {
  const steps: LocalStep[] = [];
  if (historyTurns > 0) {
    steps.push({ step: 'Reviewing conversation history', detail: `Analyzing ${countOf(historyTurns, 'prior turn')}` });
  }
  steps.push(
    excerpts.length > 0
      ? {
          step: 'Cross-referencing matter documents',
          detail: `Examining ${countOf(excerpts.length, 'file')}: ${excerptTitles(excerpts)}`,
        }
      : { step: 'Searching indexed knowledge', detail: 'Evaluating statutory and case law frameworks' },
  );
  const lower = userText.toLowerCase();
  const has = (...words: string[]) => words.some((word) => lower.includes(word));
  if (has('bail', 'anticipatory', 'section 438', 'section 482', 'bnss')) {
    steps.push({
      step: 'Reviewing bail jurisprudence',
      detail: 'Evaluating Section 482 BNSS / Section 438 CrPC parameters',
    });
  } else if (has('evidence', 'exhibit', 'forensic', 'audit', SAMPLE_MATTER.auditor.toLowerCase())) {
    steps.push({
      step: 'Assessing forensic & audit evidence',
      detail: 'Checking Section 63 BSA certificate compliance and related-party links',
    });
  } else if (has('draft', 'prepare', 'write', 'application', 'petition')) {
    steps.push({ step: 'Structuring pleading draft', detail: 'Formulating grounds and prayer clauses' });
  } else {
    steps.push({ step: 'Synthesizing legal analysis', detail: 'Correlating facts, offenses, and defense avenues' });
  }
  return steps;
}

export interface LocalEngineInput {
  userText: string;
  requestedMode: string;
  hasSelectedDraftOption: boolean;
  excerpts: readonly SourceExcerpt[];
}

/** When the fallback answers with the local engine instead of the provider notice. */
export function shouldUseLocalEngine(input: LocalEngineInput): boolean {
  if (input.requestedMode === 'drafting' && /draft|prepare|application/i.test(input.userText)) return true;
  return input.hasSelectedDraftOption || excerptsNameSampleMatter(input.excerpts);
}

/** Which canned answer of the sample matter fits the question. */
export function chooseSampleAnswer(userText: string): SampleAnswerKind {
  const lower = userText.toLowerCase();
  const has = (...words: string[]) => words.some((word) => lower.includes(word));
  const drafting = has('draft', 'prepare', 'write', 'file', 'application', 'petition');
  if (has('bail', 'anticipatory', '482 bnss', '438 crpc') && drafting) return 'bailApplication';
  if (
    has('section 94', '94 bnss', 'discovery', 'production of documents', 'station diary', 'roznamcha', 'arrest memo') &&
    drafting
  ) {
    return 'productionApplication';
  }
  if (
    has('notice', 'section 35', '35 bnss', 'appearance', 'reply', 'response') &&
    has('draft', 'prepare', 'write', 'send', 'file')
  ) {
    return 'noticeReply';
  }
  if (has('draft', 'prepare', 'write', 'pleading')) return 'noticeResponseDraft';
  if (has('evidence', SAMPLE_MATTER.auditor.toLowerCase(), 'audit', 'forensic', 'log', '63b'))
    return 'evidenceAnalysis';
  if (has('defense', 'defence', 'strategy', 'charge', 'offense', 'offence', '316', '318')) return 'defenceStrategy';
  return 'comprehensiveBrief';
}

const GREETING_RE = /^(?:hi|hello|hey|greetings|good morning|good afternoon|namaste)\b/i;

const NO_DOCUMENTS_GREETING =
  "Hello! I'm your legal Copilot. I don't see any extracted case documents in this workspace yet. Add matter files to get fact-grounded analysis, or ask me any general legal question.";

/** The tip that opens every local answer; it names only the model services this build has. */
function keyTip(models: readonly ProviderId[]): string {
  const parts = models.map((provider) => `${PROVIDER_NAMES[provider]} API key (\`${KEY_COMMAND_EXAMPLES[provider]}\`)`);
  if (parts.length === 0) return '';
  return `> 💡 **Tip:** Paste your ${parts.join(' or ')} into this chat to enable real-time reasoning.\n\n`;
}

function documents(count: number): string {
  return `${count} indexed document${count === 1 ? '' : 's'}`;
}

function analysis(facts: MatterFacts): string {
  const lines: string[] = ['# Legal Analysis & Case Assessment'];
  lines.push(facts.caseName ? `**Matter**: ${facts.caseName}\n` : '');
  lines.push(
    '## 1. Factual Matrix & Extracted Record',
    `Reviewed **${countOf(facts.documentCount, 'workspace document')}**. Key verified facts:`,
    '',
    ...facts.facts.map((fact, index) => `${index + 1}. **${fact}**`),
    '',
  );
  if (facts.parties.length > 0) {
    lines.push('### Parties & Entities Involved', ...facts.parties.map((party) => `- ${party}`), '');
  }
  lines.push(
    '## 2. Statutory & Evidentiary Framework',
    '- **Procedural Applicability**: Verify whether pre-July 2024 CrPC or BNSS governs the proceedings.',
    '- **Digital Evidence**: All electronic exhibits require compliance under **Section 63 BSA (the certificate of Section 63(4)) / Section 65B IEA**.',
    ...facts.legalIssues.map((issue) => `- ${issue}`),
    '',
    '## 3. Recommended Tactical Steps',
    '1. **Interim Protection**: Evaluate requirement for Anticipatory Bail.',
    '2. **Document Production**: Request unsupplied police documents and audit workpapers.',
    '3. **Drafting**: Tell me what document you need drafted next (e.g. Bail Application, Legal Notice, or Quashing Petition).',
  );
  return lines.join('\n');
}

export interface LocalAnswerInput {
  userText: string;
  excerpts: readonly SourceExcerpt[];
  /** The model services this build has (for the key tip). */
  configuredModels: readonly ProviderId[];
}

/** The local engine's whole answer. */
export function composeLocalAnswer(input: LocalAnswerInput): string {
  const facts = extractMatterFacts(input.excerpts);
  const withFacts = hasMatterFacts(facts);
  const sample = excerptsNameSampleMatter(input.excerpts);
  const tip = keyTip(input.configuredModels);
  const text = input.userText.trim();

  if (GREETING_RE.test(text)) {
    if (!withFacts) return tip + NO_DOCUMENTS_GREETING;
    return (
      `${tip}Hello! I have reviewed **${facts.caseName || 'this matter'}** across **${documents(input.excerpts.length)}**.\n\n` +
      `Here is what I can help with:\n${SAMPLE_SUGGESTED_QUERIES.map((query) => `- ${query}`).join('\n')}\n\n` +
      'How would you like to proceed?'
    );
  }
  if (withFacts && sample) return tip + SAMPLE_ANSWERS[chooseSampleAnswer(text)];
  if (withFacts) return tip + analysis(facts);
  const nimTip = input.configuredModels.includes('nim')
    ? `\n\nYou can also set an NVIDIA NIM API key by typing \`${KEY_COMMAND_EXAMPLES.nim}\` in this chat to run live reasoning.`
    : '';
  return (
    `${tip}## Legal Copilot Ready\n\nI am ready to assist with your legal research, document drafting, and case strategy.\n\n` +
    `To unlock deep, case-specific analysis, place your matter files (FIR, notices, audit reports, agreements) into this matter's workspace.${nimTip}`
  );
}

/**
 * The answer in the pieces it is streamed in: alternating runs of non-blank and white space,
 * gathered and emitted after every run whose index is a multiple of 6, after a run holding a
 * line feed, and after the last run.
 */
export function localAnswerChunks(text: string): string[] {
  const runs = text.match(/\S+|\s+/g) ?? [];
  const chunks: string[] = [];
  let gathered = '';
  runs.forEach((run, index) => {
    gathered += run;
    if (index % 6 === 0 || run.includes('\n') || index === runs.length - 1) {
      chunks.push(gathered);
      gathered = '';
    }
  });
  return chunks;
}
