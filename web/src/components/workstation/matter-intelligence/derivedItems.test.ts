// What each kind of accepted item becomes in the matter, and what it needs to become anything.
import { derivedAction, derivedRecordId, partyAction, sourceText, type DerivedContext } from './derivedItems';

const context: DerivedContext = {
  bundleDigest: 'sha256:aa',
  spans: [{ anchorId: 'anchor-1', documentVersionId: 'ver-1', pageStart: 3, pageEnd: 3 }],
  files: [{ id: 'doc-1', name: 'Remand order.txt', currentVersionId: 'ver-1' }],
};
const slice = { provenance: { evidenceSlices: [{ anchorId: 'anchor-1', exactQuote: 'next date is 17 March 2024' }] } };

describe('derived actions', () => {
  it.each([
    ['a dated event', 'timeline', { label: 'Hearing', date: { precision: 'day', start: '2024-03-17' } }, 'chronology'],
    [
      'an event with only a month',
      'timeline',
      { label: 'Hearing', date: { precision: 'month', start: '2024-03' } },
      null,
    ],
    ['an event with an impossible day', 'timeline', { label: 'Hearing', date: '2024-02-31' }, null],
    ['an issue', 'issue_clusters', { label: 'Delay', topic: 'Ten days' }, 'issues'],
    ['a party', 'entities', { entityType: 'party', mentionText: 'Ravi Rao' }, 'graph'],
    ['a contradiction', 'conflicts', { explanation: 'Dates differ' }, 'graph'],
    ['a fact', 'facts', { statement: 'Money taken' }, null],
  ])('%s', (_, type, fields, target) => {
    const action = derivedAction(type, { itemId: 'item-1', ...slice, ...fields }, context);
    expect(action?.target ?? null).toBe(target);
  });

  it('names the source by document, page and quote, and links the chronology entry to the document', () => {
    const action = derivedAction(
      'timeline',
      { itemId: 't-1', label: 'Hearing', date: '2024-03-17', ...slice },
      context,
    )!;
    expect(sourceText(action.source)).toBe('Remand order.txt, page 3: “next date is 17 March 2024”');
    expect(action.record).toEqual({
      id: derivedRecordId('sha256:aa', 'timeline', 't-1'),
      date: '2024-03-17',
      event: 'Hearing',
      sourceReference: 'Remand order.txt, page 3: “next date is 17 March 2024”',
      documentId: 'doc-1',
    });
    const statute = derivedAction('entities', { itemId: 'e-1', entityType: 'statute', mentionText: 'BNSS' }, context)!;
    expect(statute.record).toMatchObject({ nodeType: 'statute', label: 'BNSS' });
    expect(sourceText(statute.source)).toBe('the analysed documents');
  });

  it.each([
    ['a party named as the accused', { entityType: 'party', mentionText: 'Ravi Rao', role: 'accused' }, 'Accused'],
    ['a person with no role', { entityType: 'Person', proposedLabel: 'Meena Iyer' }, 'Other'],
    [
      'an organisation with a role outside the list',
      { entityType: 'organisation', label: 'SBI', role: 'bank' },
      'Other',
    ],
    ['a statute', { entityType: 'statute', mentionText: 'BNSS' }, null],
    ['a party without a name', { entityType: 'party' }, null],
  ])('offers %s to the parties', (_, fields, role) => {
    const action = partyAction('entities', { itemId: 'e-1', ...slice, ...fields }, context);
    if (role === null) return expect(action).toBeNull();
    expect(action).toMatchObject({ target: 'parties', record: { role } });
    // Its own record, apart from the graph entity made from the same item.
    expect(action!.recordId).toBe(derivedRecordId('sha256:aa', 'parties', 'e-1'));
    expect(action!.recordId).not.toBe(derivedAction('entities', { itemId: 'e-1', ...fields }, context)?.recordId);
    expect(sourceText(action!.source)).toBe('Remand order.txt, page 3: “next date is 17 March 2024”');
  });

  it('gives each item of each bundle its own record, the same every time', () => {
    const id = derivedRecordId('sha256:aa', 'timeline', 't-1');
    expect(derivedRecordId('sha256:aa', 'timeline', 't-1')).toBe(id);
    expect(
      new Set([id, derivedRecordId('sha256:bb', 'timeline', 't-1'), derivedRecordId('sha256:aa', 'conflicts', 't-1')])
        .size,
    ).toBe(3);
    expect(derivedAction('timeline', { label: 'x', date: '2024-03-17' }, context)).toBeNull();
  });
});
