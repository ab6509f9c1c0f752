// The editable text (shared vectors with the native proposal check), the drafting configuration
// and the working-copy edits.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { textDigest } from '../protocol/canonicalJson';
import { parseControlledDraftingConfiguration } from './configuration';
import { draftEditableText, draftEditableTextDigest } from './editableText';
import {
  appendClauseToWorkingCopy,
  applyRedlineToWorkingCopy,
  type WorkingCopyBinding,
  type WorkingCopyRedline,
} from './workingCopy';

interface Vector {
  name: string;
  html: string;
  editableText: string;
  digest: string;
}

// The same file drives the native side's editable-text test.
const vectors: Vector[] = JSON.parse(
  readFileSync(
    path.resolve(
      import.meta.dirname,
      '../../../../../native/tests/fixtures/controlled_drafting/editable_text_vectors.json',
    ),
    'utf8',
  ),
).vectors;

describe('draftEditableText', () => {
  it.each(vectors.map((v) => [v.name, v] as const))('shared vector: %s', async (_name, vector) => {
    expect(draftEditableText(vector.html)).toBe(vector.editableText);
    expect(await draftEditableTextDigest(vector.html)).toBe(vector.digest);
  });

  it('is not normalised: a decomposed accent and its composed form hash apart', async () => {
    expect(await draftEditableTextDigest('Cafe\u0301')).not.toBe(await draftEditableTextDigest('Caf\u00e9'));
  });
});

describe('parseControlledDraftingConfiguration', () => {
  const sound = () => ({
    version: 1,
    tenantId: 'tenant-1',
    organizationId: 'org-1',
    orgPolicyDigest: 'sha256:' + 'a'.repeat(64),
    template: { templateId: 't', templateVersionId: 't-v1', revision: 1, lifecycle: 'active' },
    policy: { policyVersion: '1' },
    resourceBudget: { maxCostMicros: 1 },
    contextPolicy: { sensitivity: 'restricted' },
    providerClass: 'standard',
    priorResults: [{ referenceId: 'p1', acknowledgement: { acknowledged: true } }],
  });
  const text = (change: (c: Record<string, unknown>) => void = () => {}) => {
    const c: Record<string, unknown> = sound();
    change(c);
    return JSON.stringify(c);
  };

  it('accepts a sound text, frozen throughout, with the default limits', () => {
    const config = parseControlledDraftingConfiguration(text());
    expect(config).not.toBeNull();
    expect(config!.contextLimits).toEqual({ maxItems: 1024, maxBytes: 10_000_000, maxTokens: 100_000, minItems: 1 });
    expect(Object.isFrozen(config)).toBe(true);
    expect(Object.isFrozen(config!.template)).toBe(true);
    expect(Object.isFrozen(config!.priorResults[0])).toBe(true);
    expect(parseControlledDraftingConfiguration(text((c) => delete c.priorResults))!.priorResults).toEqual([]);
    expect(
      parseControlledDraftingConfiguration(text((c) => (c.contextLimits = { maxTokens: 2_500_000, minItems: 0 }))),
    ).toMatchObject({ contextLimits: { maxItems: 1024, maxBytes: 10_000_000, maxTokens: 2_500_000, minItems: 0 } });
  });

  it.each<[string, string | null | undefined]>([
    ['no text', ''],
    ['absent', undefined],
    ['not JSON', '{'],
    ['a list', '[]'],
    ['template revision 0', text((c) => ((c.template as Record<string, unknown>).revision = 0))],
    ['template retired', text((c) => ((c.template as Record<string, unknown>).lifecycle = 'retired'))],
    ['no policy', text((c) => delete c.policy)],
    ['no resource budget', text((c) => delete c.resourceBudget)],
    ['no context policy', text((c) => delete c.contextPolicy)],
    ['blank policy digest', text((c) => (c.orgPolicyDigest = ' '))],
    ['no provider class', text((c) => delete c.providerClass)],
    ['no tenant', text((c) => delete c.tenantId)],
    ['no organisation', text((c) => delete c.organizationId)],
    ['a prior not acknowledged', text((c) => (c.priorResults = [{ acknowledgement: { acknowledged: false } }]))],
    ['1025 items', text((c) => (c.contextLimits = { maxItems: 1025 }))],
    ['0 bytes', text((c) => (c.contextLimits = { maxBytes: 0 }))],
    ['10,000,001 bytes', text((c) => (c.contextLimits = { maxBytes: 10_000_001 }))],
    ['2,500,001 tokens', text((c) => (c.contextLimits = { maxTokens: 2_500_001 }))],
    ['minimum above maximum', text((c) => (c.contextLimits = { maxItems: 4, minItems: 5 }))],
    ['a fractional limit', text((c) => (c.contextLimits = { maxBytes: 10.5 }))],
  ])('refuses %s', (_name, value) => {
    expect(parseControlledDraftingConfiguration(value)).toBeNull();
  });
});

describe('working-copy edits', () => {
  async function binding(html: string, change: Partial<WorkingCopyBinding> = {}): Promise<WorkingCopyBinding> {
    return {
      activeMatterId: 'matter-1',
      baseMatterId: 'matter-1',
      activeArtefactId: 'artefact-1',
      baseArtefactId: 'artefact-1',
      activeVersionId: 'v2',
      baseVersionId: 'v2',
      baseContentHash: (await textDigest(html)).slice('sha256:'.length), // stored without the prefix
      baseEditableTextDigest: await draftEditableTextDigest(html),
      workingHtml: html,
      workingPlainText: draftEditableText(html),
      offsetUnit: 'unicode_code_point',
      ...change,
    };
  }
  const redline = (b: WorkingCopyBinding, change: Partial<WorkingCopyRedline> = {}): WorkingCopyRedline => ({
    operation: 'replace',
    baseDocumentVersionId: b.baseVersionId,
    baseEditableTextDigest: b.baseEditableTextDigest,
    offsetUnit: 'unicode_code_point',
    startOffset: 0,
    endOffset: 0,
    proposedText: '',
    ...change,
  });

  it('counts offsets in code points and escapes the new text into paragraphs', async () => {
    const b = await binding('<p>\u{1F4DC}ab</p>');
    // The astral character counts as one: offset 1 is after it.
    expect(
      await applyRedlineToWorkingCopy(
        b,
        redline(b, { startOffset: 1, endOffset: 2, proposedText: 'A & <B> "q" \'s' }),
        true,
      ),
    ).toBe('<p>\u{1F4DC}A &amp; &lt;B&gt; &quot;q&quot; &#39;sb</p>');
    expect(
      await applyRedlineToWorkingCopy(
        b,
        redline(b, { operation: 'delete', startOffset: 1, endOffset: 1, proposedText: 'x' }),
        true,
      ),
    ).toBe('<p>\u{1F4DC}ab</p>');
    expect(
      await applyRedlineToWorkingCopy(
        b,
        redline(b, { operation: 'insert', startOffset: 3, endOffset: 3, proposedText: '\nc\n\n\nd' }),
        true,
      ),
    ).toBe('<p>\u{1F4DC}ab<br>c</p><p>d</p>');
  });

  it('keeps a base\'s non-breaking space a space, not the text "&nbsp;", with the same editable text', async () => {
    const b = await binding('<p>Two&nbsp; blanks</p>');
    const html = await appendClauseToWorkingCopy(b, 'Next', true);
    expect(html).toBe('<p>Two&nbsp; blanks</p><p>Next</p>');
    // The same editable text as the escaped form the copy was written in before.
    expect(draftEditableText(html)).toBe(draftEditableText('<p>Two&amp;nbsp; blanks</p><p>Next</p>'));
    const replaced = await applyRedlineToWorkingCopy(
      b,
      redline(b, { startOffset: 0, endOffset: 3, proposedText: 'Both' }),
      true,
    );
    expect(replaced).toBe('<p>Both&nbsp; blanks</p>');
    expect(new DOMParser().parseFromString(replaced, 'text/html').body.textContent).toBe('Both\u00a0 blanks');
  });

  it('appends a clause after two line feeds, and alone to an empty copy', async () => {
    expect(await appendClauseToWorkingCopy(await binding('<p>One</p>'), 'Two', true)).toBe('<p>One</p><p>Two</p>');
    expect(await appendClauseToWorkingCopy(await binding(''), 'Only', true)).toBe('<p>Only</p>');
  });

  it.each<
    [
      string,
      (b: WorkingCopyBinding) => Partial<WorkingCopyBinding>,
      Partial<WorkingCopyRedline> | null,
      string,
      boolean?,
    ]
  >([
    ['not confirmed', () => ({}), null, 'controlled_drafting_edit_not_confirmed', false],
    ['another matter', () => ({ activeMatterId: 'matter-2' }), null, 'controlled_drafting_matter_switched'],
    ['another artefact', () => ({ activeArtefactId: 'artefact-2' }), null, 'controlled_drafting_base_version_stale'],
    ['another version open', () => ({ activeVersionId: 'v3' }), null, 'controlled_drafting_base_version_stale'],
    [
      'the HTML edited',
      (b) => ({ workingHtml: b.workingHtml + ' ' }),
      null,
      'controlled_drafting_working_copy_modified',
    ],
    [
      'the text edited',
      (b) => ({ workingPlainText: b.workingPlainText + ' ' }),
      null,
      'controlled_drafting_working_copy_modified',
    ],
    ['another offset unit', () => ({ offsetUnit: 'utf-16' }), null, 'controlled_drafting_working_copy_modified'],
    [
      'a redline of another version',
      () => ({}),
      { baseDocumentVersionId: 'v1' },
      'controlled_drafting_base_version_stale',
    ],
    [
      'a redline of another text',
      () => ({}),
      { baseEditableTextDigest: 'sha256:' + '0'.repeat(64) },
      'controlled_drafting_editable_text_binding_invalid',
    ],
    [
      'a redline in UTF-16 units',
      () => ({}),
      { offsetUnit: 'utf-16' },
      'controlled_drafting_editable_text_binding_invalid',
    ],
    [
      'end two past the last code point',
      () => ({}),
      { startOffset: 0, endOffset: 4 },
      'controlled_drafting_redline_bounds',
    ],
    ['start after end', () => ({}), { startOffset: 2, endOffset: 1 }, 'controlled_drafting_redline_bounds'],
    ['a negative start', () => ({}), { startOffset: -1, endOffset: 0 }, 'controlled_drafting_redline_bounds'],
  ])('refuses %s', async (_name, change, redlineChange, code, confirmed = true) => {
    const base = await binding('<p>T&amp;C</p>'); // three code points
    const b = { ...base, ...change(base) };
    await expect(applyRedlineToWorkingCopy(b, redline(base, redlineChange ?? {}), confirmed)).rejects.toThrow(code);
    if (!redlineChange) await expect(appendClauseToWorkingCopy(b, 'x', confirmed)).rejects.toThrow(code);
  });

  it('allows an end one past the last code point (the position after it)', async () => {
    const b = await binding('<p>T&amp;C</p>');
    expect(
      await applyRedlineToWorkingCopy(b, redline(b, { startOffset: 3, endOffset: 3, proposedText: '!' }), true),
    ).toBe('<p>T&amp;C!</p>');
  });
});
