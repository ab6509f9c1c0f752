// The task check's nine steps and the result check's fifteen findings, each reached by one
// mutation of a task or result from the stand-in Runtime's generator.
import { pageDigest } from '../../../../../e2e/support/runtime/canonical.mjs';
import { createFixtures, type Message } from '../../../../../e2e/support/runtime/fixtures.mjs';
import { createPatternScanner, scanPatternsInLine } from './placeholderScan';
import { assertDraftingResult, checkDraftingResult } from './resultCheck';
import { checkDraftingTask, placeholderPatternSafe } from './taskCheck';

const NOW = Date.parse('2026-03-10T10:00:00.000Z');
const fx = createFixtures({ now: () => NOW });
const now = new Date(NOW).toISOString();

/** Rebuilds the span references after a hook changed the spans, so only the intended rule breaks. */
function respan(selection: Message): void {
  const refs = selection.inputReferences as Message[];
  selection.inputReferences = [
    refs[0],
    ...(selection.sourceSpans as Message[]).map((s) => ({
      referenceId: s.anchorId,
      kind: 'matter_document_span',
      digest: pageDigest(s),
    })),
    ...refs.filter((r) => r.kind !== 'matter_document_span').slice(1),
  ];
}

describe('checkDraftingTask', () => {
  it('passes a sound task', async () => {
    await expect(checkDraftingTask(fx.draftingTask(), now)).resolves.toBeUndefined();
  });

  const selection = (hook: (s: Message) => unknown) => fx.draftingTask({ hook: (s: Message) => void hook(s) });
  const prior = (hook: (p: Message) => unknown) => selection((s) => hook(s.priorResults[0]));

  it.each<[string, () => Message, string]>([
    ['proposal only false', () => selection((s) => (s.proposalOnly = false)), 'drafting_mutation_or_input_invalid'],
    [
      'blank instructions',
      () => selection((s) => (s.draftingInstructions = ' \n ')),
      'drafting_mutation_or_input_invalid',
    ],
    [
      'a retired base',
      () => selection((s) => (s.baseVersion.lifecycle = 'retired')),
      'drafting_mutation_or_input_invalid',
    ],
    [
      'input references reordered',
      () => selection((s) => s.inputReferences.reverse()),
      'drafting_exact_input_binding_invalid',
    ],
    [
      'a span reference digest stale',
      () => selection((s) => (s.sourceSpans[0].endOffset = 121)),
      'drafting_exact_input_binding_invalid',
    ],
    [
      'no matter revision',
      () => selection((s) => (s.inputReferences, s.inputRevisions.shift())),
      'drafting_revision_binding_invalid',
    ],
    [
      'the base at another revision',
      () => selection((s) => (s.inputRevisions[1].revision = 3)),
      'drafting_revision_binding_invalid',
    ],
    [
      'a span of another matter',
      () => selection((s) => ((s.sourceSpans[1].matterReference = 'matter-2'), respan(s))),
      'drafting_revision_binding_invalid',
    ],
    [
      'a repeated anchor',
      () => selection((s) => ((s.sourceSpans[1].anchorId = s.sourceSpans[0].anchorId), respan(s))),
      'drafting_duplicate_or_unacknowledged_input',
    ],
    [
      'a prior not acknowledged',
      () => prior((p) => (p.acknowledgement.acknowledged = false)),
      'drafting_duplicate_or_unacknowledged_input',
    ],
    [
      'a template not active',
      () => selection((s) => (s.template.lifecycle = 'draft')),
      'drafting_template_binding_invalid',
    ],
    [
      'no template revision',
      () => selection((s) => s.inputRevisions.splice(2, 1)),
      'drafting_template_binding_invalid',
    ],
    ['a prior of another tenant', () => prior((p) => (p.tenantId = 'tenant-2')), 'drafting_prior_binding_invalid'],
    [
      'a prior receipt expiring now',
      () => prior((p) => (p.terminalReceiptExpiresAt = now)),
      'drafting_prior_binding_invalid',
    ],
    ['a bundle prior without review', () => prior((p) => delete p.review), 'drafting_prior_binding_invalid'],
    [
      'a prior of the wrong task type',
      () => prior((p) => (p.sourceTaskType = 'legal.research')),
      'drafting_prior_binding_invalid',
    ],
    [
      'an acknowledgement of another matter',
      () => prior((p) => (p.acknowledgement.matterReference = 'matter-2')),
      'drafting_prior_binding_invalid',
    ],
    [
      'a review reviewed later',
      () => prior((p) => (p.review.reviewedAt = fx.at(60_000))),
      'drafting_prior_binding_invalid',
    ],
    [
      'a stale policy digest',
      () => fx.draftingTask({ task: (t: Message) => void (t.policy.policyDigest = fx.label('x')) }),
      'drafting_authorization_binding_invalid',
    ],
    [
      'a receipt for another revision',
      () => fx.draftingTask({ receipt: { hook: (r: Message) => void (r.matterRevision = 5) } }),
      'drafting_authorization_binding_invalid',
    ],
    [
      'a receipt expiring now',
      () => fx.draftingTask({ receipt: { expiresAt: now } }),
      'drafting_authorization_binding_invalid',
    ],
    [
      'a receipt issued later',
      () => fx.draftingTask({ receipt: { issuedAt: fx.at(1000) } }),
      'drafting_authorization_binding_invalid',
    ],
    [
      'a receipt over another selection',
      () => fx.draftingTask({ task: (t: Message) => void (t.draftingInstructions = 'Other.') }),
      'drafting_authorization_binding_invalid',
    ],
    [
      'a receipt digest wrong',
      () => fx.draftingTask({ task: (t: Message) => void (t.authorizationReceipt.receiptDigest = fx.label('x')) }),
      'drafting_authorization_binding_invalid',
    ],
  ])('%s', async (_name, make, code) => {
    await expect(checkDraftingTask(make(), now)).rejects.toThrow(code);
  });

  it.each<[string, string]>([
    ['(a+)+b', 'drafting_regex_unsafe'],
    ['(x*y)*', 'drafting_regex_unsafe'],
    ['(ab*){2,}', 'drafting_regex_unsafe'],
    ['(a)\\1', 'drafting_regex_unsafe'],
    ['(?<=x)y', 'drafting_regex_unsafe'],
    ['(?<name>x)', 'drafting_regex_unsafe'],
    ['', 'drafting_regex_unsafe'],
    ['x'.repeat(257), 'drafting_regex_unsafe'],
    ['[unclosed', 'drafting_regex_invalid'],
    ['\\p{Nope}', 'drafting_regex_invalid'],
  ])('pattern %s', async (pattern, code) => {
    const task = fx.draftingTask({
      policy: (p: Message) => void (p.forbiddenPlaceholderPatterns = ['lorem', pattern]),
    });
    await expect(checkDraftingTask(task, now)).rejects.toThrow(code);
  });

  it('lets alternation under a quantifier through the static test (the scan time limit is its guard)', () => {
    expect(placeholderPatternSafe('(a|aa)+b')).toBe(true);
    expect(placeholderPatternSafe('x'.repeat(256))).toBe(true);
  });
});

describe('checkDraftingResult', () => {
  const task = fx.draftingTask();
  const result = (hooks: Record<string, (v: Message, i?: number) => void>, onTask: Message = task, sections = 1) =>
    fx.draftingResult(onTask, { hooks, sections, runId: 'run-1' });
  const strict = fx.draftingTask({
    policy: (p: Message) =>
      void Object.assign(p, {
        maximumSections: 1,
        forbiddenPlaceholderPatterns: ['relies on the reco'],
        forbiddenPrivacyTerms: ['PETITIONER'],
      }),
  });
  const authority = (r: Message, status: string) => ({
    authorityId: 'authority-1',
    citation: 'Section 138, Negotiable Instruments Act',
    verificationStatus: status,
    proposition: 'Dishonour of a cheque.',
    provenance: structuredClone(r.provenance),
  });

  it('finds nothing in a sound result', async () => {
    expect(await checkDraftingResult(task, result({}, task, 3))).toEqual([]);
  });

  it.each<[string, () => Message, Message, string]>([
    [
      'another document type',
      () => result({ result: (r) => void (r.documentType = 'affidavit') }),
      task,
      'binding:result',
    ],
    ['a changed matter revision', () => result({ final: (r) => void (r.matterRevision = 5) }), task, 'binding:result'],
    [
      'a wrong usage digest',
      () => result({ operation: (o) => void (o.usageDigest = fx.label('usage')) }),
      task,
      'binding:modelOperation',
    ],
    [
      'spans in another order',
      () => result({ result: (r) => void r.provenance.sourceSpanIds.reverse() }),
      task,
      'binding:provenance',
    ],
    ['more sections than allowed', () => result({}, strict, 2), strict, 'bounds:sections'],
    [
      'an edit id reused',
      () => result({ result: (r) => void (r.redlineProposals[0].editId = 'section-0') }),
      task,
      'binding:duplicateIds',
    ],
    [
      'an assertion on a foreign span',
      () => result({ result: (r) => void (r.assertions[0].sourceSpanIds = ['anchor-9999']) }),
      task,
      'unsupported_assertion:assertions[0]',
    ],
    [
      'an authority assertion without authorities',
      () => result({ result: (r) => void (r.assertions[0].supportType = 'authority') }),
      task,
      'unsupported_assertion:assertions[0]',
    ],
    [
      'evidence outside its own spans',
      () => result({ result: (r) => void (r.assertions[0].provenance.evidenceSlices[0].anchorId = 'anchor-0002') }),
      task,
      'unsupported_assertion:assertions[0]',
    ],
    [
      'a trailing blank after the statement',
      () => result({ result: (r) => void (r.sections[0].clauses[0].text += ' ') }),
      task,
      'unsupported_assertion:clauses[0]',
    ],
    [
      'unresolved without its issue',
      () => result({ result: (r) => void (r.sections[0].clauses[0].supportStatus = 'unresolved') }),
      task,
      'unsupported_assertion:clauses[0]',
    ],
    [
      'a clause on an unknown assertion',
      () => result({ result: (r) => void r.sections[0].clauses[0].assertionIds.push('assertion-x') }),
      task,
      'unsupported_assertion:clauses[0]',
    ],
    [
      'an unverified authority',
      () =>
        result({
          result: (r) =>
            void ((r.authorities = [authority(r, 'unverified')]), (r.verificationStatus = 'requires_verification')),
        }),
      task,
      'citation:authorities[0]',
    ],
    [
      'verified without its report',
      () =>
        result({
          result: (r) => void ((r.authorities = [authority(r, 'verified')]), (r.verificationStatus = 'verified')),
        }),
      task,
      'citation:authorities[0]',
    ],
    [
      'verified status without authorities',
      () => result({ result: (r) => void (r.verificationStatus = 'verified') }),
      task,
      'citation:verificationStatus',
    ],
    [
      'a bracketed TBD in an issue',
      () => result({ result: (r) => void (r.outstandingIssues = ['Confirm [TBD] the date']) }),
      task,
      'placeholder:result',
    ],
    [
      'a doubled-brace placeholder in a redline',
      () => result({ result: (r) => void (r.redlineProposals[0].proposedText = '{{ party }}') }),
      task,
      'placeholder:result',
    ],
    ['a policy pattern', () => result({}, strict), strict, 'placeholder:result'],
    [
      'a redline with start after end',
      () => result({ result: (r) => void (r.redlineProposals[0].startOffset = 99) }),
      task,
      'binding:redlineProposals',
    ],
    [
      'a redline of another text',
      () => result({ result: (r) => void (r.redlineProposals[0].baseEditableTextDigest = fx.label('x')) }),
      task,
      'binding:redlineProposals',
    ],
    [
      'a component receipt for other bytes',
      () => result({ componentReceipt: (r) => void (r.subjectDigest = fx.label('x')) }),
      task,
      'receipt:componentReceipts',
    ],
    [
      'a terminal receipt with no parent',
      () => result({ terminalReceipt: (r) => void (r.parentReceiptDigests = []) }),
      task,
      'receipt:terminalReceipt',
    ],
    [
      'a subject receipt after completion',
      () => result({ subjectReceipt: (r) => void (r.issuedAt = fx.at(1000)) }),
      task,
      'receipt:terminalReceipt',
    ],
    [
      'a subject receipt of another run',
      () => result({ subjectReceipt: (r) => void (r.runId = 'run-2') }),
      task,
      'receipt:receiptRelationships',
    ],
    [
      'a component receipt after the subject',
      () => result({ componentReceipt: (r) => void (r.issuedAt = fx.at()) }),
      task,
      'receipt:receiptRelationships',
    ],
  ])('%s', async (_name, make, onTask, first) => {
    await expect(assertDraftingResult(onTask, make())).rejects.toThrow(`controlled_drafting_${first}`);
  });

  it("joins a clause's statements in the assertion list's order, not the order the clause names them", async () => {
    const twoStatements = (text: (first: string) => string) =>
      result({
        result: (r) => {
          const [first] = r.assertions;
          r.assertions.push({
            ...structuredClone(first),
            assertionId: 'assertion-second',
            statement: 'The notice was served.',
          });
          const clause = r.sections[0].clauses[0];
          clause.assertionIds = ['assertion-second', first.assertionId, 'assertion-second'];
          clause.text = text(first.statement);
        },
      });
    expect(
      await checkDraftingResult(
        task,
        twoStatements((first) => `${first}\nThe notice was served.`),
      ),
    ).toEqual([]);
    await expect(
      assertDraftingResult(
        task,
        twoStatements((first) => `The notice was served.\n${first}`),
      ),
    ).rejects.toThrow('controlled_drafting_unsupported_assertion:clauses[0]');
  });

  it('counts privacy terms in any case', async () => {
    const findings = await checkDraftingResult(strict, result({}, strict));
    expect(findings).toEqual([
      { code: 'placeholder', path: 'result' },
      { code: 'privacy', path: 'result' },
    ]);
  });

  it('lets the first finding decide the text', async () => {
    const bad = result({
      result: (r) => void ((r.sections[0].clauses[0].text += ' [Insert date]'), (r.outstandingIssues = ['{{x}}'])),
    });
    const findings = await checkDraftingResult(task, bad);
    expect(findings.map((f) => `${f.code}:${f.path}`)).toEqual([
      'unsupported_assertion:clauses[0]',
      'placeholder:result',
      'placeholder:result',
    ]);
    await expect(assertDraftingResult(task, bad)).rejects.toThrow(
      /^controlled_drafting_unsupported_assertion:clauses\[0\]$/,
    );
  });
});

describe('the policy pattern scan', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('runs in line without workers; a pattern that does not compile matches nothing', () => {
    expect(scanPatternsInLine({ text: 'Draft TODO here', patterns: ['todo', '[', 'absent'] })).toEqual([
      true,
      false,
      false,
    ]);
  });

  it('counts a pattern the worker has not answered by the limit as matched, and ends the worker', async () => {
    const ended: string[] = [];
    class SlowWorker {
      onmessage: ((event: MessageEvent) => void) | null = null;
      onerror: (() => void) | null = null;
      postMessage() {
        // The first pattern answers at once; the second never finishes.
        queueMicrotask(() => this.onmessage?.({ data: { index: 0, matched: false } } as MessageEvent));
      }
      terminate() {
        ended.push('terminated');
      }
    }
    vi.stubGlobal('Worker', SlowWorker);
    const scan = createPatternScanner(50);
    expect(await scan({ text: 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!', patterns: ['x', '(a|aa)+b'] })).toEqual([
      false,
      true,
    ]);
    expect(ended).toEqual(['terminated']);
  });
});
