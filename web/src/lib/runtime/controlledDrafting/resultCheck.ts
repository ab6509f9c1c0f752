// The drafting result checked against its task, finding by finding in a fixed order. Nothing
// here trusts the cloud: every binding, bound, provenance and receipt of the result is
// recomputed from the task and the result itself. The receipt signatures are the run service's
// (they need the trust keys); this checks everything the digests can show.
import { pageCanonicalJson } from '../protocol/canonicalJson';
import {
  componentSubjectDigest,
  draftingProposalDigest,
  draftingReceiptDigest,
  draftingReceiptSignedPayloadDigest,
  draftingResultDigest,
  draftingTaskDigest,
  modelOperationDigest,
  modelUsageDigest,
} from '../protocol/digests';
import { parseInstant } from '../protocol/time';
import type { Json } from './configuration';
import { createPatternScanner, type PatternScanner } from './placeholderScan';

export interface DraftingFinding {
  code: 'binding' | 'bounds' | 'unsupported_assertion' | 'citation' | 'placeholder' | 'privacy' | 'receipt';
  path: string;
}

export interface ResultCheckOptions {
  /** Runs the policy's patterns; the default uses a worker with the time limit where there is one. */
  scanPatterns?: PatternScanner;
}

// The built-in placeholders: a bracketed word beginning insert/todo/tbd/name/date/amount, a
// doubled-brace placeholder, the literal "<placeholder>". Each is linear, so they run in line.
const BUILT_IN_PLACEHOLDERS = [
  /\[\s*(?:insert|todo|tbd|name|date|amount)[^\]]*\]/i,
  /\{\{[^{}]*\}\}/,
  /<placeholder>/i,
];

const defaultScanner = createPatternScanner();

const isObject = (value: unknown): value is Json =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const list = (value: unknown): Json[] => (Array.isArray(value) ? (value as Json[]) : []);
const texts = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

function canonical(value: unknown): string | null {
  try {
    return pageCanonicalJson(value);
  } catch {
    return null;
  }
}
const sameCanonical = (a: unknown, b: unknown) => {
  const x = canonical(a);
  return x !== null && x === canonical(b);
};

async function digestOr(compute: () => Promise<string>): Promise<string | null> {
  try {
    return await compute();
  } catch {
    return null;
  }
}

interface Scope {
  task: Json;
  result: Json;
  anchors: Set<unknown>;
  priorIds: Set<unknown>;
}

/** Whether an assertion's, clause's or authority's provenance binds to this task. */
function provenanceHolds(provenance: unknown, { task, anchors, priorIds }: Scope): boolean {
  if (!isObject(provenance)) return false;
  const base = isObject(task.baseVersion) ? task.baseVersion : {};
  const template = isObject(task.template) ? task.template : {};
  if (provenance.baseDocumentVersionId !== base.documentVersionId) return false;
  if (provenance.templateVersionId !== template.templateVersionId || provenance.matterRevision !== task.matterRevision)
    return false;
  const spans = texts(provenance.sourceSpanIds);
  const priors = texts(provenance.priorResultIds);
  if (!spans.every((id) => anchors.has(id)) || !priors.every((id) => priorIds.has(id))) return false;
  const slices = list(provenance.evidenceSlices);
  const paths = list(provenance.priorEvidencePaths);
  if (!slices.every((slice) => spans.includes(slice.anchorId))) return false;
  const pathsHold = paths.every(
    (path) =>
      priors.includes(path.referenceId) &&
      typeof path.jsonPointer === 'string' &&
      path.jsonPointer.startsWith('/') &&
      path.jsonPointer !== '/',
  );
  if (!pathsHold) return false;
  if (spans.length > 0 && slices.length === 0) return false;
  if (priors.length > 0 && paths.length === 0) return false;
  return slices.length + paths.length > 0;
}

async function receiptHolds(
  receipt: unknown,
  kind: string,
  subjectId: unknown,
  subjectDigest: unknown,
  parents: readonly unknown[],
  { task, result }: Scope,
): Promise<boolean> {
  if (!isObject(receipt)) return false;
  const operation = isObject(result.modelOperation) ? result.modelOperation : {};
  const issuedAt = parseInstant(receipt.issuedAt);
  const completedAt = parseInstant(result.completedAt);
  if (
    receipt.receiptKind !== kind ||
    receipt.subjectId !== subjectId ||
    receipt.subjectDigest !== subjectDigest ||
    receipt.taskDigest !== result.taskDigest ||
    receipt.executionManifestDigest !== result.executionManifestDigest ||
    !sameCanonical(receipt.parentReceiptDigests, parents) ||
    !(['tenantId', 'principalId', 'organizationId', 'matterReference'] as const).every(
      (key) => receipt[key] === task[key],
    ) ||
    receipt.modelOperationDigest !== operation.operationDigest ||
    receipt.terminal !== (kind === 'terminal') ||
    issuedAt === null ||
    completedAt === null ||
    issuedAt > completedAt
  ) {
    return false;
  }
  const [signed, digest] = await Promise.all([
    digestOr(() => draftingReceiptSignedPayloadDigest(receipt)),
    digestOr(() => draftingReceiptDigest(receipt)),
  ]);
  return signed !== null && receipt.signedPayloadDigest === signed && receipt.receiptDigest === digest;
}

function hasRepeats(values: readonly unknown[]): boolean {
  return new Set(values).size !== values.length;
}

/** Every finding of the result against the task, in the fixed order. */
export async function checkDraftingResult(
  task: Json,
  result: Json,
  options: ResultCheckOptions = {},
): Promise<DraftingFinding[]> {
  const findings: DraftingFinding[] = [];
  const add = (code: DraftingFinding['code'], path: string) => findings.push({ code, path });
  if (!isObject(task) || !isObject(result)) return [{ code: 'binding', path: 'result' }];
  const spans = list(task.sourceSpans);
  const priors = list(task.priorResults);
  const policy = isObject(task.policy) ? task.policy : {};
  const base = isObject(task.baseVersion) ? task.baseVersion : {};
  const scope: Scope = {
    task,
    result,
    anchors: new Set(spans.map((span) => span.anchorId)),
    priorIds: new Set(priors.map((prior) => prior.referenceId)),
  };
  const sections = list(result.sections);
  const clauses = sections.flatMap((section) => list(section.clauses));
  const assertions = list(result.assertions);
  const authorities = list(result.authorities);
  const redlines = list(result.redlineProposals);
  const issues = texts(result.outstandingIssues);

  // 1
  const [taskDigest, resultDigest] = await Promise.all([
    digestOr(() => draftingTaskDigest(task)),
    digestOr(() => draftingResultDigest(result)),
  ]);
  if (
    result.proposalOnly !== true ||
    result.noCanonicalMutation !== true ||
    taskDigest === null ||
    result.taskDigest !== taskDigest ||
    (['taskType', 'documentType', 'matterReference', 'matterRevision'] as const).some(
      (key) => result[key] !== task[key],
    ) ||
    !sameCanonical(result.baseVersion, task.baseVersion) ||
    !sameCanonical(result.template, task.template) ||
    resultDigest === null ||
    result.resultDigest !== resultDigest
  ) {
    add('binding', 'result');
  }
  // 2
  const operation = isObject(result.modelOperation) ? result.modelOperation : null;
  if (
    !operation ||
    operation.operationDigest !== (await digestOr(() => modelOperationDigest(operation))) ||
    operation.usageDigest !== (await digestOr(() => modelUsageDigest(operation))) ||
    operation.proposalDigest !== (await digestOr(() => draftingProposalDigest(result)))
  ) {
    add('binding', 'modelOperation');
  }
  // 3
  const provenance = isObject(result.provenance) ? result.provenance : {};
  if (
    !sameCanonical(
      provenance.sourceSpanIds,
      spans.map((span) => span.anchorId),
    ) ||
    !sameCanonical(
      provenance.priorResultIds,
      priors.map((prior) => prior.referenceId),
    )
  ) {
    add('binding', 'provenance');
  }
  // 4
  const characters = clauses.reduce(
    (sum, clause) => sum + (typeof clause.text === 'string' ? clause.text.length : 0),
    0,
  );
  if (
    sections.length > Number(policy.maximumSections) ||
    clauses.length > Number(policy.maximumClauses) ||
    authorities.length > Number(policy.maximumAuthorities) ||
    characters > Number(policy.maximumCharacters)
  ) {
    add('bounds', 'sections');
  }
  // 5
  const assertionIds = assertions.map((a) => a.assertionId);
  const authorityIds = authorities.map((a) => a.authorityId);
  const clauseIds = clauses.map((c) => c.clauseId);
  const ids = [
    ...sections.map((s) => s.sectionId),
    ...clauseIds,
    ...new Set(assertionIds),
    ...new Set(authorityIds),
    ...redlines.map((r) => r.editId),
  ];
  if (hasRepeats(ids)) add('binding', 'duplicateIds');
  // 6
  const knownAssertions = new Set(assertionIds);
  const knownAuthorities = new Set(authorityIds);
  assertions.forEach((assertion, i) => {
    const spanIds = texts(assertion.sourceSpanIds);
    const cited = texts(assertion.authorityIds);
    if (
      (assertion.supportType === 'source' && spanIds.length === 0) ||
      (assertion.supportType === 'authority' && cited.length === 0) ||
      !spanIds.every((id) => scope.anchors.has(id)) ||
      !cited.every((id) => knownAuthorities.has(id)) ||
      !provenanceHolds(assertion.provenance, scope)
    ) {
      add('unsupported_assertion', `assertions[${i}]`);
    }
  });
  // 7
  const issueSet = new Set(issues);
  // The places of each assertion id in the list, so a clause finds its statements without a
  // pass over every assertion (thousands of clauses times thousands of assertions otherwise).
  const placesOf = new Map<unknown, number[]>();
  assertionIds.forEach((id, place) => {
    const places = placesOf.get(id);
    if (places) places.push(place);
    else placesOf.set(id, [place]);
  });
  clauses.forEach((clause, i) => {
    const named = texts(clause.assertionIds);
    const cited = texts(clause.authorityIds);
    let holds = named.every((id) => knownAssertions.has(id)) && cited.every((id) => knownAuthorities.has(id));
    if (holds && clause.supportStatus === 'supported') {
      // The named assertions' statements in the assertion list's order, each place once.
      const places = [...new Set(named)].flatMap((id) => placesOf.get(id) ?? []).sort((a, b) => a - b);
      const statements = places.map((place) => assertions[place].statement);
      holds = statements.length > 0 && statements.join('\n') === clause.text;
    } else if (holds && clause.supportStatus === 'unresolved') {
      holds = issueSet.has(`unresolved:${String(clause.clauseId)}`);
    }
    if (!holds || !provenanceHolds(clause.provenance, scope)) add('unsupported_assertion', `clauses[${i}]`);
  });
  // 8
  const reports = new Set(priors.filter((p) => p.kind === 'citation_verification_report').map((p) => p.referenceId));
  authorities.forEach((authority, i) => {
    if (
      !provenanceHolds(authority.provenance, scope) ||
      (authority.verificationStatus === 'verified' && !reports.has(authority.verificationReportId)) ||
      (authority.verificationStatus === 'unverified' && policy.allowUnverifiedAuthorities !== true)
    ) {
      add('citation', `authorities[${i}]`);
    }
  });
  // 9
  const status =
    authorities.length === 0
      ? 'not_applicable'
      : authorities.every((a) => a.verificationStatus === 'verified')
        ? 'verified'
        : 'requires_verification';
  if (result.verificationStatus !== status) add('citation', 'verificationStatus');
  // 10, 11
  const scanned =
    JSON.stringify({
      sections: result.sections,
      issues: result.outstandingIssues,
      redlines: result.redlineProposals,
    }) ?? '';
  for (const pattern of BUILT_IN_PLACEHOLDERS) if (pattern.test(scanned)) add('placeholder', 'result');
  const policyPatterns = texts(policy.forbiddenPlaceholderPatterns).filter((p): p is string => typeof p === 'string');
  const matched = await (options.scanPatterns ?? defaultScanner)({ text: scanned, patterns: policyPatterns });
  for (const hit of matched) if (hit) add('placeholder', 'result');
  const lowered = scanned.toLocaleLowerCase();
  for (const term of texts(policy.forbiddenPrivacyTerms)) {
    if (typeof term === 'string' && term !== '' && lowered.includes(term.toLocaleLowerCase())) add('privacy', 'result');
  }
  // 12
  const clauseSet = new Set(clauseIds);
  const redlinesHold = redlines.every(
    (r) =>
      r.baseDocumentVersionId === base.documentVersionId &&
      r.baseEditableTextDigest === base.editableTextDigest &&
      r.offsetUnit === base.offsetUnit &&
      Number(r.startOffset) <= Number(r.endOffset) &&
      texts(r.sourceClauseIds).every((id) => clauseSet.has(id)),
  );
  if (!redlinesHold) add('binding', 'redlineProposals');
  // 13
  const components = list(result.componentReceipts);
  // The receipts are checked side by side: each digest waits on the engine's hashing, and a
  // thousand sections one after another would mostly wait.
  const componentsHold =
    components.length === sections.length &&
    (
      await Promise.all(
        sections.map(async (section, i) => {
          const subject = await digestOr(() => componentSubjectDigest(section));
          return receiptHolds(components[i], 'component', section.sectionId, subject, [], scope);
        }),
      )
    ).every(Boolean);
  if (!componentsHold) add('receipt', 'componentReceipts');
  // 14
  const subject = isObject(result.subjectReceipt) ? result.subjectReceipt : null;
  const terminal = isObject(result.terminalReceipt) ? result.terminalReceipt : null;
  const chainHolds =
    (await receiptHolds(
      subject,
      'subject',
      result.resultId,
      result.resultDigest,
      components.map((r) => r.receiptDigest),
      scope,
    )) &&
    (await receiptHolds(terminal, 'terminal', result.resultId, result.resultDigest, [subject?.receiptDigest], scope)) &&
    terminal?.terminal === true;
  if (!chainHolds) add('receipt', 'terminalReceipt');
  // 15
  const signer = ['runId', 'issuer', 'issuerCapabilityDigest', 'signingKeyId', 'signatureAlgorithm'] as const;
  const all = [...components, subject, terminal];
  const terminalAt = parseInstant(terminal?.issuedAt);
  const subjectAt = parseInstant(subject?.issuedAt);
  const relationsHold =
    terminal !== null &&
    all.every((r) => isObject(r) && signer.every((key) => r[key] === terminal[key])) &&
    subjectAt !== null &&
    terminalAt !== null &&
    components.every((r) => {
      const at = parseInstant(r.issuedAt);
      return at !== null && at <= subjectAt;
    }) &&
    subjectAt <= terminalAt;
  if (!relationsHold) add('receipt', 'receiptRelationships');
  return findings;
}

/** Throws "controlled_drafting_" + the first finding's code + ":" + its path. */
export async function assertDraftingResult(task: Json, result: Json, options: ResultCheckOptions = {}): Promise<void> {
  const [first] = await checkDraftingResult(task, result, options);
  if (first) throw new Error(`controlled_drafting_${first.code}:${first.path}`);
}
