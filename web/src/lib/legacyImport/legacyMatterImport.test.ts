import { removeHost } from '../../test/host';
import { COMMAND_KINDS } from '../repository/envelope';
import { installFakeRepository, type FakeRepository } from '../../test/matterRepository';
import { createWorkstationServices } from '../../components/workstation/composition/workstationServices';
import { NATIVE_TIMEOUT_MS } from '../desktopBridge';
import { legacyLeftOutNotice, mapLegacyMatter, runLegacyImport, type LegacyList } from './legacyMatterImport';

type Item = Record<string, unknown>;
const map = (content: unknown, clientIds: string[] = []) => mapLegacyMatter(content, { clientIds: new Set(clientIds) });
const matterOf = (content: unknown, clientIds: string[] = []) => map(content, clientIds).matter as Item;
const list = (content: unknown, name: string) => matterOf(content)[name] as Item[];

describe('mapping a legacy matter', () => {
  it('gives the 26 fields in order with their defaults, and a new "matter" identifier', () => {
    const matter = matterOf({});
    expect(Object.keys(matter)).toEqual(
      COMMAND_KINDS.legacyMatterImport.members.filter(
        (m) => !['createdAt', 'draftArtefactId', 'matterBrief'].includes(m),
      ),
    );
    expect(matter).toMatchObject({
      name: 'Untitled Matter',
      clientId: null,
      clientName: '',
      category: 'General',
      status: 'Active',
      outcome: 'None',
      documents: [],
      evidence: [],
    });
    expect(matter.id).toMatch(/^matter-[0-9a-f-]{36}$/);
  });

  it.each([
    ['status outside the three', { status: 'Closed' }, 'status', 'Active'],
    ['outcome in lower case', { outcome: 'won' }, 'outcome', 'None'],
    ['category from type', { type: 'Criminal' }, 'category', 'Criminal'],
    ['client name from client', { client: 'Rao' }, 'clientName', 'Rao'],
    ['client id the workspace lacks', { clientId: 'c-9' }, 'clientId', null],
  ])('%s', (_, content, field, expected) => {
    expect(matterOf(content)[field]).toEqual(expected);
  });

  // The older system wrote dates day first, in several ways; each is stored as the day it names.
  it.each([
    ['03/04/2024', '2024-04-03'],
    ['3/4/2024', '2024-04-03'],
    ['03.04.2024', '2024-04-03'],
    ['03-04-2024', '2024-04-03'],
    ['2024-04-03', '2024-04-03'],
    ['1 July 2024', '2024-07-01'],
    ['01 Jul 2024', '2024-07-01'],
    ['29/02/2024', '2024-02-29'],
    [' 31/12/2023 ', '2023-12-31'],
  ])('the written date %j is stored as %s in every dated list', (written, stored) => {
    const matter = matterOf({
      timeline: [{ date: written, event: 'Filed' }],
      deadlines: [{ label: 'Reply', date: written }],
      billingEntries: [{ description: 'Hearing', entryDate: written }],
      invoices: [{ invoiceNumber: 'INV-1', issueDate: written, dueDate: written }],
    });
    expect([
      (matter.chronology as Item[])[0]?.date,
      (matter.deadlines as Item[])[0]?.date,
      (matter.billingEntries as Item[])[0]?.entryDate,
      (matter.invoices as Item[])[0]?.issueDate,
      (matter.invoices as Item[])[0]?.dueDate,
    ]).toEqual([stored, stored, stored, stored, stored]);
  });

  it('leaves out an item whose date is not a date and names its row', () => {
    const { matter, leftOut } = map({
      timeline: [
        { date: '01/01/2024', event: 'Kept' },
        null,
        { date: '31/31/2024', event: 'Month 31' },
        { date: '29/02/2023', event: 'No leap day' },
        { date: '2024-13-01', event: 'Month 13' },
        { date: 'soon', event: 'A word' },
        { date: '01/02/24', event: 'Two-digit year' },
        { date: '', event: 'No date at all' },
      ],
      invoices: [{ invoiceNumber: 'INV-1', issueDate: '01/03/2024', dueDate: '31 Feb 2024' }],
    });
    expect((matter.chronology as Item[]).map((entry) => entry.event)).toEqual(['Kept']);
    expect(matter.invoices).toEqual([]);
    expect(leftOut.unreadDates).toEqual([
      { list: 'chronology', row: 3, written: '31/31/2024' },
      { list: 'chronology', row: 4, written: '29/02/2023' },
      { list: 'chronology', row: 5, written: '2024-13-01' },
      { list: 'chronology', row: 6, written: 'soon' },
      { list: 'chronology', row: 7, written: '01/02/24' },
      { list: 'invoices', row: 1, written: '31 Feb 2024' },
    ]);
    expect(leftOut.chronology).toBe(1);
    expect(legacyLeftOutNotice(leftOut)).toBe(
      'Legacy matter imported. 1 chronology entry without a date or event, 5 chronology entries with an unreadable date, ' +
        '1 invoice with an unreadable date were left out; the original matter.json is kept in .pelmiran/legacy-import. ' +
        "Chronology — Row 3: '31/31/2024' is not a date; Row 4: '29/02/2023' is not a date; Row 5: '2024-13-01' is not a date; " +
        "Row 6: 'soon' is not a date; Row 7: '01/02/24' is not a date. Invoices — Row 1: '31 Feb 2024' is not a date.",
    );
  });

  it('keeps a client id the workspace holds, and the client name beside a dropped one', () => {
    expect(matterOf({ clientId: 'c-1' }, ['c-1']).clientId).toBe('c-1');
    expect(matterOf({ clientId: 'c-9', clientName: 'Mehta' }, ['c-1'])).toMatchObject({
      clientId: null,
      clientName: 'Mehta',
    });
  });

  it('never throws, whatever the content, and skips list elements that are not objects', () => {
    for (const content of [null, 'text', 42, [], { documents: 'x', parties: [null, 'a', 3, [], { name: 'P' }] }]) {
      expect(() => map(content)).not.toThrow();
    }
    expect(list({ parties: [null, 'a', 3, [], { name: 'P' }] }, 'parties')).toEqual([
      expect.objectContaining({ name: 'P', role: 'Other' }),
    ]);
    // A legacy key named like an object member never reaches the prototype.
    expect(matterOf({ name: 'A', tasks: [{ title: 'T', constructor: 1 }] }).tasks).toHaveLength(1);
  });

  it('maps documents: path, size, fingerprint and kind rules', () => {
    const { matter, leftOut } = map({
      files: [
        { id: 'd1', name: 'a.pdf', size: '2048', addedAt: '2024-01-02' },
        { id: 'd2', path: '/p/b.pdf', size: -5, fingerprint: 'fp', type: 'application/pdf', needsOcr: true },
        { id: 'd3', size: 1.5, kind: 'evidence', name: 'c.pdf' },
        { id: 'd4', name: ' ', path: '\u3000' },
      ],
      documents: [{ id: 'never' }],
    });
    const docs = matter.documents as Item[];
    // A document with neither path nor name cannot be held; it is counted.
    expect(docs.map((d) => d.id)).toEqual(['d1', 'd2', 'd3']);
    expect(leftOut.documents).toBe(1);
    expect(docs[0]).toEqual({
      id: 'd1',
      path: 'a.pdf',
      name: 'a.pdf',
      sizeBytes: 2048,
      fingerprint: 'legacy:a.pdf',
      mimeType: 'application/octet-stream',
      needsOcr: false,
      kind: 'source',
      createdAt: '2024-01-02',
    });
    expect(docs[1]).toMatchObject({
      sizeBytes: 0,
      fingerprint: 'fp',
      mimeType: 'application/pdf',
      needsOcr: true,
      name: 'Untitled document',
    });
    expect(docs[2]).toMatchObject({ sizeBytes: 0, path: 'c.pdf', kind: 'source' });
  });

  it('links chronology and citations only to imported documents and snapshots', () => {
    const matter = matterOf({
      documents: [{ id: 'd1', name: 'a.pdf', sourceSnapshotId: 'snap-1' }],
      timeline: [
        { id: 'c1', document_id: 'd1', event_date: '2024-01-01', event_description: 'Filed', source: 'FIR' },
        { id: 'c2', documentId: 'd-gone', date: '2024-01-02', event: 'Heard', sourceReference: 'Order' },
      ],
      citations: [
        {
          id: 'x1',
          documentId: 'd1',
          source_snapshot_id: 'snap-1',
          section: '420',
          act: 'IPC',
          status: 'repealed',
          change_note: 'n',
        },
        { id: 'x2', documentId: 'd9', sourceSnapshotId: 'snap-9', section: '1', act: 'A', status: 'Active' },
      ],
    });
    expect(matter.chronology).toEqual([
      { id: 'c1', documentId: 'd1', date: '2024-01-01', event: 'Filed', sourceReference: 'FIR' },
      { id: 'c2', documentId: null, date: '2024-01-02', event: 'Heard', sourceReference: 'Order' },
    ]);
    expect(matter.citations).toEqual([
      expect.objectContaining({ documentId: 'd1', sourceSnapshotId: 'snap-1', status: 'repealed', changeNote: 'n' }),
      expect.objectContaining({ documentId: null, sourceSnapshotId: null, status: 'active' }),
    ]);
  });

  it('takes the first list under the older names: pinnedResearch over researchNotes', () => {
    const matter = matterOf({
      pinnedResearch: [{ id: 'n1', content: 'kept', citations_json: [{ a: 1 }] }],
      researchNotes: [{ id: 'n2', content: 'ignored' }],
      workflowTasks: [{ title: 'T', status: 'done', is_active: true }],
      draft_versions: [{ title: '', content: '<p>ok</p><script>alert(1)</script>', content_hash: 'h', metadata: 'x' }],
    });
    expect(matter.researchNotes).toEqual([{ id: 'n1', content: 'kept', citations: [{ a: 1 }], source: 'Manual Note' }]);
    expect(matter.tasks).toEqual([
      expect.objectContaining({ phase: 'General', title: 'T', description: '', status: 'pending', isActive: true }),
    ]);
    const [draft] = matter.draftHistory as Item[];
    expect(draft).toMatchObject({
      title: 'Untitled Draft',
      contentFormat: 'html',
      contentHash: 'h',
      metadata: {},
      createdBy: null,
    });
    expect(draft.content).toBe('<p>ok</p>');
    expect(draft).not.toHaveProperty('savedAt');
  });

  it('cuts witness, credibility and evidence links the repository would refuse, and counts the evidence left out', () => {
    const { matter, evidenceLeftOut } = map({
      documents: [{ id: 'd1', name: 'a.pdf' }],
      parties: [{ id: 'p1', name: 'A', role: 'Accused', contact_info: 'x' }],
      witnesses: [
        { id: 'w1', associated_party_id: 'p1', credibility_score: 4, testimony_summary: 's' },
        { id: 'w2', associatedPartyId: 'p-gone', credibilityScore: 7 },
        { id: 'w3', credibilityScore: 2.5 },
      ],
      evidence: [
        { id: 'e1', document_id: 'd1', exhibit_number: 'P-1', description: 'd', admissibility_status: 'proved' },
        { id: 'e2', documentId: 'd-gone', description: 'd' },
        { id: 'e3', description: 'no document' },
      ],
    });
    expect((matter.witnesses as Item[]).map((w) => [w.associatedPartyId, w.credibilityScore])).toEqual([
      ['p1', 4],
      [null, null],
      [null, null],
    ]);
    expect(matter.evidence).toEqual([
      { id: 'e1', documentId: 'd1', exhibitNumber: 'P-1', description: 'd', admissibilityStatus: 'proved' },
    ]);
    expect(evidenceLeftOut).toBe(2);
    expect((matter.parties as Item[])[0]).toEqual({ id: 'p1', name: 'A', role: 'Accused', contactInfo: 'x' });
  });

  it('maps billing, invoices, deadlines and the brief from either key form', () => {
    const matter = matterOf({
      billing_entries: [
        {
          entry_type: 'FlatFee',
          quantity: '2',
          rate: 'x',
          total_amount: 300,
          entry_date: '2024-02-01',
          status: 'Paid',
        },
      ],
      invoices: [
        {
          invoice_number: 'INV-1',
          issue_date: '01/03/2024',
          due_date: '2024-03-31',
          tax_rate: 18,
          total_billed: 100,
          status: 'paid',
          created_at: 'c',
        },
      ],
      deadlines: [{ label: 'L', deadline_date: '2024-03-01', type: 'hearing', notified: 1 }],
      brief: { current_status: 'cs', active_risks: ['r'], open_questions: 'not a list', updated_at: 'u' },
    });
    expect((matter.billingEntries as Item[])[0]).toMatchObject({
      description: 'Untitled billing entry',
      entryType: 'FlatFee',
      quantity: 2,
      rate: 0,
      totalAmount: 300,
      entryDate: '2024-02-01',
      status: 'Paid',
    });
    expect((matter.invoices as Item[])[0]).toMatchObject({
      invoiceNumber: 'INV-1',
      issueDate: '2024-03-01',
      dueDate: '2024-03-31',
      taxRate: 18,
      discount: 0,
      totalBilled: 100,
      status: 'Draft',
      createdAt: 'c',
    });
    expect((matter.deadlines as Item[])[0]).toMatchObject({
      label: 'L',
      date: '2024-03-01',
      deadlineType: 'hearing',
      notified: true,
    });
    expect(matter.matterBrief).toEqual({
      summary: '',
      currentStatus: 'cs',
      activeRisks: ['r'],
      openQuestions: [],
      researchSummary: '',
      updatedAt: 'u',
    });
    for (const item of (matter.billingEntries as Item[]).concat(matter.invoices as Item[])) {
      expect(String(item.id)).toMatch(/^(billing|invoice)-/);
    }
  });

  // Every text the repository requires, blank in the legacy file (absent, empty, or white space
  // the repository trims, U+0085 included): the item is left out and counted, or takes a stand-in
  // that invents no fact. A blank one sent on would stop the opening at every start.
  const WS = ' \u0085\u3000';
  const FULL = {
    files: [{ id: 'd1', path: '/c/a.pdf' }],
    timeline: [{ date: '2024-01-01', event: 'Filed', source: 'FIR' }],
    citations: [{ section: '420', act: 'IPC' }],
    deadlines: [{ label: 'Reply', date: '2024-02-01' }],
    researchNotes: [{ content: 'Note', source: 'SCC' }],
    tasks: [{ phase: 'Trial', title: 'File' }],
    draftVersions: [{ title: 'Reply' }],
    parties: [{ name: 'Ravi' }],
    witnesses: [{ name: 'Rao' }],
    evidence: [{ documentId: 'd1', description: 'FIR copy' }],
    billingEntries: [{ description: 'Hearing', entryDate: '2024-03-01' }],
    invoices: [{ invoiceNumber: 'INV-1', issueDate: '2024-03-02', dueDate: '2024-04-02' }],
  };
  const PAYLOAD_LIST: Partial<Record<keyof typeof FULL, string>> = {
    files: 'documents',
    timeline: 'chronology',
    draftVersions: 'draftHistory',
  };
  type Blanked = [string, keyof typeof FULL, string, string, 'left out' | string];
  it.each<Blanked>([
    ['chronology date', 'timeline', 'date', 'chronology', 'left out'],
    ['chronology event', 'timeline', 'event', 'chronology', 'left out'],
    ['chronology source', 'timeline', 'source', 'sourceReference', 'Legacy import'],
    ['citation section', 'citations', 'section', 'citations', 'left out'],
    ['citation act', 'citations', 'act', 'citations', 'left out'],
    ['deadline label', 'deadlines', 'label', 'label', 'Untitled deadline'],
    ['deadline date', 'deadlines', 'date', 'deadlines', 'left out'],
    ['research note content', 'researchNotes', 'content', 'researchNotes', 'left out'],
    ['research note source', 'researchNotes', 'source', 'source', 'Manual Note'],
    ['task phase', 'tasks', 'phase', 'phase', 'General'],
    ['task title', 'tasks', 'title', 'title', 'Untitled task'],
    ['draft title', 'draftVersions', 'title', 'title', 'Untitled Draft'],
    ['party name', 'parties', 'name', 'name', 'Unnamed party'],
    ['witness name', 'witnesses', 'name', 'name', 'Unnamed witness'],
    ['evidence description', 'evidence', 'description', 'description', 'Untitled evidence item'],
    ['billing description', 'billingEntries', 'description', 'description', 'Untitled billing entry'],
    ['billing entry date', 'billingEntries', 'entryDate', 'billingEntries', 'left out'],
    ['invoice number', 'invoices', 'invoiceNumber', 'invoices', 'left out'],
    ['invoice issue date', 'invoices', 'issueDate', 'invoices', 'left out'],
    ['invoice due date', 'invoices', 'dueDate', 'invoices', 'left out'],
    ['document path and name', 'files', 'path', 'documents', 'left out'],
  ])('a blank %s', (_, key, member, field, expected) => {
    for (const blank of [undefined, '', WS]) {
      const content = structuredClone(FULL) as Record<string, Item[]>;
      if (blank === undefined) delete content[key][0][member];
      else content[key][0][member] = blank;
      const { matter, leftOut } = map(content);
      const items = matter[PAYLOAD_LIST[key] ?? key] as Item[];
      if (expected === 'left out') {
        expect(items).toEqual([]);
        expect(leftOut[field as keyof typeof leftOut]).toBe(1);
        // The evidence naming a left-out document goes too, counted as such.
        if (key === 'files') expect(leftOut.evidence).toBe(1);
      } else {
        expect(items).toEqual([expect.objectContaining({ [field]: expected })]);
        expect(legacyLeftOutNotice(leftOut)).toBeNull();
      }
    }
  });

  // Every value the repository holds unique, repeated by a later item: the later one is left out
  // and counted, the first stays whole. A repeat sent on would stop the opening at every start.
  type Repeated = [string, keyof typeof FULL, Item, Item];
  it.each<Repeated>([
    ['document id', 'files', { id: 'd1', path: '/c/a.pdf' }, { id: 'd1', path: '/c/b.pdf' }],
    ['document path', 'files', { id: 'd1', path: '/c/a.pdf' }, { id: 'd2', path: '/c/a.pdf' }],
    ['document path taken from the name', 'files', { id: 'd1', name: 'a.pdf' }, { id: 'd2', name: 'a.pdf' }],
    [
      'document version id',
      'files',
      { id: 'd1', path: '/a', versionId: 'v' },
      { id: 'd2', path: '/b', versionId: 'v' },
    ],
    ['document source id', 'files', { id: 'd1', path: '/a', sourceId: 's' }, { id: 'd2', path: '/b', sourceId: 's' }],
    [
      'document snapshot id',
      'files',
      { id: 'd1', path: '/a', sourceSnapshotId: 's' },
      { id: 'd2', path: '/b', sourceSnapshotId: 's' },
    ],
    [
      'chronology id',
      'timeline',
      { id: 'c', date: '2024-01-01', event: 'first', source: 's' },
      { id: 'c', date: '2024-01-02', event: 'second' },
    ],
    ['citation id', 'citations', { id: 'x', section: '1', act: 'first' }, { id: 'x', section: '2', act: 'second' }],
    [
      'deadline id',
      'deadlines',
      { id: 'dl', label: 'first', date: '2024-01-01' },
      { id: 'dl', label: 'second', date: '2024-01-02' },
    ],
    ['research note id', 'researchNotes', { id: 'n', content: 'first' }, { id: 'n', content: 'second' }],
    ['task id', 'tasks', { id: 't', title: 'first' }, { id: 't', title: 'second' }],
    ['draft version id', 'draftVersions', { id: 'v', title: 'first' }, { id: 'v', title: 'second' }],
    ['party id', 'parties', { id: 'p', name: 'first' }, { id: 'p', name: 'second' }],
    ['witness id', 'witnesses', { id: 'w', name: 'first' }, { id: 'w', name: 'second' }],
    [
      'evidence id',
      'evidence',
      { id: 'e', documentId: 'd1', description: 'first' },
      { id: 'e', documentId: 'd1', description: 'second' },
    ],
    [
      'billing entry id',
      'billingEntries',
      { id: 'b', description: 'first', entryDate: '2024-01-01' },
      { id: 'b', description: 'second', entryDate: '2024-01-02' },
    ],
    [
      'invoice id',
      'invoices',
      { id: 'i', invoiceNumber: '1', issueDate: '2024-01-01', dueDate: '2024-01-31' },
      { id: 'i', invoiceNumber: '2', issueDate: '2024-01-01', dueDate: '2024-01-31' },
    ],
    [
      'invoice number',
      'invoices',
      { id: 'i1', invoiceNumber: 'INV', issueDate: '2024-01-01', dueDate: '2024-01-31' },
      { id: 'i2', invoiceNumber: 'INV', issueDate: '2024-01-01', dueDate: '2024-01-31' },
    ],
  ])('a repeated %s', (_, key, first, repeat) => {
    const content: Record<string, Item[]> = { files: [{ id: 'd1', path: '/c/a.pdf' }], [key]: [first, repeat] };
    const payloadList = (PAYLOAD_LIST[key] ?? key) as LegacyList;
    const { matter, leftOut } = map(content);
    const kept = matterOf({ ...content, [key]: [first] })[payloadList] as Item[];
    // The first item maps exactly as it would alone (its generated identifiers aside).
    const sameIds = (items: Item[]) =>
      items.map((item) => ({ ...item, id: String(item.id).replace(/-[0-9a-f-]{36}$/, '') }));
    expect(sameIds(matter[payloadList] as Item[])).toEqual(sameIds(kept));
    expect(leftOut.repeated).toEqual(expect.objectContaining({ [payloadList]: 1 }));
    expect(Object.values(leftOut.repeated).reduce((a, b) => a + b, 0)).toBe(1);
    expect(legacyLeftOutNotice({ ...leftOut, repeated: { ...leftOut.repeated, [payloadList]: 0 } })).toBeNull();
  });

  it('points links at the first of a repeated identifier and cuts links to a document left out for its path', () => {
    const { matter, leftOut } = map({
      files: [
        { id: 'd1', path: '/a', sourceSnapshotId: 's1' },
        { id: 'd1', path: '/b' },
        { id: 'd2', path: '/a' },
        { id: 'd3', path: '/c', sourceSnapshotId: 's1' },
      ],
      parties: [
        { id: 'p1', name: 'Ravi' },
        { id: 'p1', name: 'Rao' },
      ],
      witnesses: [{ name: 'W', associatedPartyId: 'p1' }],
      evidence: [
        { id: 'e1', documentId: 'd1', description: 'kept' },
        { id: 'e2', documentId: 'd2', description: 'its document left out' },
        // A refused first item does not make the next one a repeat.
        { id: 'e3', documentId: 'd3', description: 'refused' },
        { id: 'e3', documentId: 'd1', description: 'kept too' },
      ],
      timeline: [{ date: '2024-01-01', event: 'e', documentId: 'd2' }],
      citations: [
        { section: '1', act: 'A', documentId: 'd3', sourceSnapshotId: 's1' },
        { section: '2', act: 'B', documentId: 'd1' },
      ],
    });
    expect((matter.documents as Item[]).map((d) => [d.id, d.path])).toEqual([['d1', '/a']]);
    expect((matter.witnesses as Item[])[0].associatedPartyId).toBe('p1');
    expect((matter.evidence as Item[]).map((e) => [e.id, e.description])).toEqual([
      ['e1', 'kept'],
      ['e3', 'kept too'],
    ]);
    expect((matter.chronology as Item[])[0].documentId).toBeNull();
    // The snapshot a dropped document repeated is the kept document's.
    expect((matter.citations as Item[]).map((c) => [c.documentId, c.sourceSnapshotId])).toEqual([
      [null, 's1'],
      ['d1', null],
    ]);
    expect(leftOut).toMatchObject({
      evidence: 2,
      documents: 0,
      repeated: expect.objectContaining({ documents: 3, parties: 1, evidence: 0 }),
    });
  });

  it('takes a later key when the first holds only white space, and leaves blank optional texts out', () => {
    const matter = matterOf({
      id: ' ',
      draftArtefactId: '\t',
      timeline: [{ date: ' ', eventDate: '2024-01-01', event: 'Filed', source: ' ', createdAt: ' ' }],
      invoices: [{ invoiceNumber: 'I', issueDate: '2024-01-01', dueDate: '2024-01-31', createdAt: '\u0085' }],
      draftVersions: [{ title: 'T', contentFormat: 'markdown', created_by: ' ', savedAt: ' ' }],
    });
    expect(matter.id).toMatch(/^matter-/);
    expect(matter).not.toHaveProperty('draftArtefactId');
    expect(matter.chronology).toEqual([
      expect.objectContaining({ date: '2024-01-01', sourceReference: 'Legacy import' }),
    ]);
    expect((matter.invoices as Item[])[0]).not.toHaveProperty('createdAt');
    const [draft] = matter.draftHistory as Item[];
    expect(draft).toMatchObject({ contentFormat: 'html', createdBy: null });
    expect(draft).not.toHaveProperty('savedAt');
  });
});

describe('the import run', () => {
  const PATH = '/home/asha/Cases/Legacy';
  const HASH = 'cd'.repeat(32);
  let repo: FakeRepository;

  beforeEach(() => {
    repo = installFakeRepository();
    repo.clients.push({ id: 'c-1', name: 'Mehta' });
    repo.on('finalize_legacy_matter_import', () => null);
  });
  afterEach(() => {
    removeHost();
    vi.useRealTimers();
  });

  const services = () => createWorkstationServices({ workspacePath: PATH });
  const legacy = (jsonData: unknown) => repo.on('prepare_legacy_matter_import', () => ({ jsonData, sourceHash: HASH }));
  const sent = () => repo.commands.map((command) => (command.payload as Item).type);

  it('answers null without a legacy file and sends nothing', async () => {
    expect(await runLegacyImport(services(), 'ws-uuid-1', 0)).toBeNull();
    expect(repo.commands).toHaveLength(0);
  });

  it('imports, finalises with the hash and keeps the higher revision; evidence left out is told', async () => {
    legacy({ id: 'm-old', name: 'Rao', clientId: 'c-1', evidence: [{ documentId: 'x', description: 'd' }] });
    repo.on('legacyMatterImport', (_args, payload) => {
      repo.addMatter({ id: payload.id, name: payload.name });
      repo.workspaceRevision = 2;
      return { commandId: 'c', revision: 7, event: {}, data: null };
    });
    const outcome = await runLegacyImport(services(), 'ws-uuid-1', 0);
    const payload = repo.calls.find((c) => c.command === 'execute_repository_command')!.args.envelope as Item;
    expect(payload.payload).toMatchObject({ type: 'legacyMatterImport', id: 'm-old', client_id: 'c-1', evidence: [] });
    expect(repo.calls.find((c) => c.command === 'finalize_legacy_matter_import')?.args).toEqual({
      workspacePath: PATH,
      sourceHash: HASH,
    });
    expect(outcome?.workspaceRevision).toBe(7);
    expect(outcome?.notices).toEqual([
      {
        type: 'info',
        message:
          'Legacy matter imported. 1 evidence item without an imported document was left out; the original matter.json is kept in .pelmiran/legacy-import.',
      },
    ]);
  });

  it('tells every kind of item left out in one notice', async () => {
    legacy({
      id: 'm2',
      name: 'Rao',
      files: [{ id: 'd1', name: 'a.pdf' }],
      evidence: [{ documentId: 'x' }],
      timeline: [{ event: 'undated' }, { event: 'e', date: '2024-01-01' }],
      invoices: [
        { invoiceNumber: 'I' },
        { invoiceNumber: 'I', issueDate: '2024-01-01', dueDate: '2024-01-31' },
        { invoiceNumber: 'I', issueDate: '2024-01-01', dueDate: '2024-01-31' },
      ],
      parties: [
        { id: 'p', name: 'A' },
        { id: 'p', name: 'B' },
        { id: 'p', name: 'C' },
      ],
    });
    const outcome = await runLegacyImport(services(), 'ws-uuid-1', 0);
    expect(outcome?.notices).toEqual([
      {
        type: 'info',
        message:
          "Legacy matter imported. 1 evidence item without an imported document, 1 chronology entry without a date or event, 1 invoice without a number, issue date or due date, 2 parties repeating an earlier party's identifier, 1 invoice repeating an earlier invoice's identifier or number were left out; the original matter.json is kept in .pelmiran/legacy-import.",
      },
    ]);
  });

  it('refuses a blank name before sending anything', async () => {
    legacy({ name: '   ' });
    await expect(runLegacyImport(services(), 'ws-uuid-1', 0)).rejects.toThrow('Matter name is required');
    expect(sent()).toEqual([]);
    expect(repo.calls.some((c) => c.command === 'finalize_legacy_matter_import')).toBe(false);
  });

  it.each([
    ['prepare', 'prepare_legacy_matter_import', 'matter.json is not valid JSON'],
    ['the client list', 'clientList', 'The local repository operation failed'],
    ['the import', 'legacyMatterImport', 'matters has too many items'],
  ])('stops when %s fails, without finalising', async (_, key, message) => {
    legacy({ id: 'm1', name: 'Rao' });
    repo.on(key, () => {
      throw { code: 'VALIDATION_ERROR', message };
    });
    await expect(runLegacyImport(services(), 'ws-uuid-1', 0)).rejects.toThrow(message);
    expect(repo.calls.some((c) => c.command === 'finalize_legacy_matter_import')).toBe(false);
  });

  it('goes on with a warning when finalising fails after the import', async () => {
    legacy({ id: 'm1', name: 'Rao' });
    repo.on('finalize_legacy_matter_import', () => {
      throw { code: 'PERSISTENCE_ERROR', message: 'rename failed' };
    });
    const outcome = await runLegacyImport(services(), 'ws-uuid-1', 0);
    expect(outcome?.list.items).toEqual([expect.objectContaining({ id: 'm1' })]);
    expect(outcome?.notices).toEqual([
      {
        type: 'warning',
        message: 'The legacy matter was imported, but matter.json could not be retired: rename failed',
      },
    ]);
  });

  it('after a time-out, finds the matter in the list and finalises; without it the time-out stands', async () => {
    vi.useFakeTimers();
    legacy({ id: 'm-slow', name: 'Slow' });
    let commits = true;
    repo.on('legacyMatterImport', (_args, payload) => {
      if (commits) repo.addMatter({ id: payload.id, name: payload.name });
      return new Promise(() => undefined);
    });
    const run = runLegacyImport(services(), 'ws-uuid-1', 0);
    await vi.advanceTimersByTimeAsync(NATIVE_TIMEOUT_MS + 1);
    const outcome = await run;
    expect(outcome?.list.items).toEqual([expect.objectContaining({ id: 'm-slow' })]);
    expect(repo.calls.some((c) => c.command === 'finalize_legacy_matter_import')).toBe(true);

    repo.matters.length = 0;
    repo.calls.length = 0;
    commits = false;
    const failed = runLegacyImport(services(), 'ws-uuid-1', 0);
    const expectation = expect(failed).rejects.toThrow('Native operation timed out');
    await vi.advanceTimersByTimeAsync(NATIVE_TIMEOUT_MS + 1);
    await expectation;
    expect(repo.calls.some((c) => c.command === 'finalize_legacy_matter_import')).toBe(false);
  });
});
