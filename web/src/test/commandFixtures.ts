// One call of the real clients for every command kind they send, with the
// envelope each must produce. The envelope tests compare the text; the
// native-reader test sends the same calls to the headless runner, so the
// order is one the native handlers can apply in turn: the matter is created
// first and deleted last.

import type { MatterScope, WorkspaceScope } from '../lib/repository/base';
import { ArtefactRepositoryClient } from '../lib/repository/artefacts';
import { ClientsBillingClient } from '../lib/repository/clientsBilling';
import { DocumentCustodyClient } from '../lib/repository/documents';
import { MatterRepositoryClient } from '../lib/repository/matters';
import { MatterBriefClient, ResearchWorkflowClient } from '../lib/repository/researchWorkflow';
import { SettingsGraphClient } from '../lib/repository/settingsGraph';
import { TimelineClient } from '../lib/repository/timeline';

export const FIXTURE_MATTER_ID = 'm-1';
export const FIXTURE_DIGEST = 'sha256:' + 'a'.repeat(64);
const DIGEST = FIXTURE_DIGEST;
const TASK = { id: 't1', phase: 'Bail', title: 'File bail', description: '', status: 'pending', isActive: true };
const RECEIPT = { receiptId: 'receipt-1', candidateVersionId: 'ver-9', matterReference: 'm-1', decision: 'approved' };

export function fixtureClients(workspacePath: string) {
  return {
    matters: new MatterRepositoryClient(workspacePath),
    // Without custody, so that the two document-record kinds are sent too.
    documents: new DocumentCustodyClient(workspacePath, { custody: false }),
    research: new ResearchWorkflowClient(workspacePath),
    brief: new MatterBriefClient(workspacePath),
    billing: new ClientsBillingClient(workspacePath),
    settings: new SettingsGraphClient(workspacePath),
    timeline: new TimelineClient(workspacePath),
    artefacts: new ArtefactRepositoryClient(workspacePath),
  };
}
export type FixtureClients = ReturnType<typeof fixtureClients>;

export interface CommandFixture {
  kind: string;
  send: (clients: FixtureClients, matter: MatterScope, workspace: WorkspaceScope) => Promise<unknown>;
  scopeType: 'matter' | 'workspace';
  entity: [string, string];
  /** The payload's exact text in the native form. */
  payload: string;
}

const matterRow = (entityType: string, entityId: string) => ({
  scopeType: 'matter' as const,
  entity: [entityType, entityId] as [string, string],
});
const workspaceRow = (entityType: string, entityId: string) => ({
  scopeType: 'workspace' as const,
  entity: [entityType, entityId] as [string, string],
});

export const COMMAND_FIXTURES: CommandFixture[] = [
  {
    kind: 'matterCreate',
    send: (c, _m, w) =>
      c.matters.create(w.workspaceId, w.workspaceRevision, {
        id: 'm-1',
        name: '  State v. Sharma ',
        clientId: null,
        clientName: '',
        court: 'Sessions Court, Pune',
        caseNumber: 'SC/12/2024',
        category: 'Criminal',
        status: 'Active',
        outcome: 'None',
        opposingCounsel: '',
        judgeNotes: '',
        documents: [],
      }),
    ...workspaceRow('matter', 'm-1'),
    payload:
      '{"type":"matterCreate","id":"m-1","name":"State v. Sharma","client_id":null,"client_name":"","court":"Sessions Court, Pune","case_number":"SC/12/2024","category":"Criminal","status":"Active","outcome":"None","opposing_counsel":"","judge_notes":"","documents":[]}',
  },
  {
    kind: 'legacyMatterImport',
    send: (c, _m, w) =>
      c.matters.importLegacy(w.workspaceId, w.workspaceRevision, {
        id: 'm-3',
        name: 'Old matter',
        createdAt: '2023-01-01T00:00:00Z',
        chronology: [{ id: 'c-old-1', documentId: null, date: '2023-01-02', event: 'FIR', sourceReference: 'p1' }],
        tasks: [{ ...TASK, id: 't-old-1' }],
        draftArtefactId: null,
        matterBrief: { summary: 's', currentStatus: 'c', activeRisks: [], openQuestions: [], researchSummary: '' },
      }),
    ...workspaceRow('matter', 'm-3'),
    payload:
      '{"type":"legacyMatterImport","id":"m-3","name":"Old matter","created_at":"2023-01-01T00:00:00Z","chronology":[{"id":"c-old-1","documentId":null,"date":"2023-01-02","event":"FIR","sourceReference":"p1"}],"tasks":[{"id":"t-old-1","phase":"Bail","title":"File bail","description":"","status":"pending","isActive":true}],"draft_artefact_id":null,"matter_brief":{"summary":"s","currentStatus":"c","activeRisks":[],"openQuestions":[],"researchSummary":""}}',
  },
  {
    kind: 'matterUpdate',
    // The store sends all ten fields: an update carries the whole matter.
    send: (c, m) =>
      c.matters.update(
        { id: 'm-1', revision: m.matterRevision },
        {
          name: ' Renamed ',
          clientId: null,
          clientName: '',
          court: 'High Court of Bombay',
          caseNumber: 'BA/1/2024',
          category: 'Criminal',
          status: 'Active',
          outcome: 'None',
          opposingCounsel: 'APP',
          judgeNotes: '',
        },
      ),
    ...matterRow('matter', 'm-1'),
    payload:
      '{"type":"matterUpdate","id":"m-1","name":"Renamed","client_id":null,"client_name":"","court":"High Court of Bombay","case_number":"BA/1/2024","category":"Criminal","status":"Active","outcome":"None","opposing_counsel":"APP","judge_notes":""}',
  },
  {
    kind: 'documentAttach',
    send: (c, m) =>
      c.documents.attach(m, {
        id: 'd1',
        path: 'a.pdf',
        name: 'a.pdf',
        sizeBytes: 10,
        fingerprint: 'f',
        mimeType: 'application/pdf',
        needsOcr: false,
      }),
    ...matterRow('document', 'd1'),
    payload:
      '{"type":"documentAttach","matter_id":"m-1","id":"d1","path":"a.pdf","name":"a.pdf","size_bytes":10,"fingerprint":"f","mime_type":"application/pdf","needs_ocr":false}',
  },
  {
    kind: 'documentRemove',
    send: (c, m) => c.documents.remove(m.matterId, m.matterRevision, 'd1'),
    ...matterRow('document', 'd1'),
    payload: '{"type":"documentRemove","id":"d1","matter_id":"m-1"}',
  },
  {
    kind: 'chronologyAdd',
    send: (c, m) => c.timeline.saveChronology(m, { id: 'c1', documentId: null, date: '2024-03-01', event: 'Arrest' }),
    ...matterRow('chronology', 'c1'),
    payload:
      '{"type":"chronologyAdd","matter_id":"m-1","id":"c1","document_id":null,"date":"2024-03-01","event":"Arrest","source_reference":""}',
  },
  {
    kind: 'chronologyUpdate',
    send: (c, m) =>
      c.timeline.saveChronology(
        m,
        { id: 'c1', documentId: null, date: '2024-03-02', event: 'Arrest', sourceReference: 'FIR p.2' },
        true,
      ),
    ...matterRow('chronology', 'c1'),
    payload:
      '{"type":"chronologyUpdate","matter_id":"m-1","id":"c1","document_id":null,"date":"2024-03-02","event":"Arrest","source_reference":"FIR p.2"}',
  },
  {
    kind: 'chronologyRemove',
    send: (c, m) => c.timeline.removeChronology(m, 'c1'),
    ...matterRow('chronology', 'c1'),
    payload: '{"type":"chronologyRemove","id":"c1","matter_id":"m-1"}',
  },
  {
    kind: 'chronologyClear',
    send: (c, m) => c.timeline.clearChronology(m),
    ...matterRow('chronology', 'm-1'),
    payload: '{"type":"chronologyClear","matter_id":"m-1"}',
  },
  {
    kind: 'citationAdd',
    send: (c, m) =>
      c.timeline.addCitation(m, {
        id: 'ct1',
        legalPropositionId: null,
        documentId: null,
        sourceSnapshotId: null,
        section: '103',
        act: 'BNS',
        status: 'unverified',
      }),
    ...matterRow('citation', 'ct1'),
    payload:
      '{"type":"citationAdd","matter_id":"m-1","id":"ct1","legal_proposition_id":null,"document_id":null,"source_snapshot_id":null,"section":"103","act":"BNS","status":"unverified","equivalent":"","change_note":"","source_reference":""}',
  },
  {
    kind: 'citationSetVerification',
    send: (c, m) => c.timeline.setCitationVerification(m, 'ct1', { verified: true, verifiedBy: 'A. Rao' }),
    ...matterRow('citation', 'ct1'),
    payload: '{"type":"citationSetVerification","id":"ct1","matter_id":"m-1","verified":true,"verified_by":"A. Rao"}',
  },
  {
    kind: 'citationSetEquivalent',
    send: (c, m) =>
      c.timeline.setCitationEquivalent(m, 'ct1', {
        equivalent: 'No direct equivalent',
        changeNote: 'Not carried over',
      }),
    ...matterRow('citation', 'ct1'),
    payload:
      '{"type":"citationSetEquivalent","id":"ct1","matter_id":"m-1","equivalent":"No direct equivalent","change_note":"Not carried over"}',
  },
  {
    kind: 'citationRemove',
    send: (c, m) => c.timeline.removeCitation(m, 'ct1'),
    ...matterRow('citation', 'ct1'),
    payload: '{"type":"citationRemove","id":"ct1","matter_id":"m-1"}',
  },
  {
    kind: 'deadlineAdd',
    send: (c, m) =>
      c.timeline.saveDeadline(m, { id: 'dl1', label: 'Bail hearing', date: '2024-04-01', type: 'hearing' }),
    ...matterRow('deadline', 'dl1'),
    payload:
      '{"type":"deadlineAdd","id":"dl1","matter_id":"m-1","label":"Bail hearing","date":"2024-04-01","deadline_type":"hearing","notified":false}',
  },
  {
    kind: 'deadlineUpdate',
    send: (c, m) =>
      c.timeline.saveDeadline(
        m,
        { id: 'dl1', label: 'Bail', date: '2024-04-02', type: 'filing', notified: true },
        true,
      ),
    ...matterRow('deadline', 'dl1'),
    payload:
      '{"type":"deadlineUpdate","id":"dl1","matter_id":"m-1","label":"Bail","date":"2024-04-02","deadline_type":"filing","notified":true}',
  },
  {
    kind: 'deadlineRemove',
    send: (c, m) => c.timeline.removeDeadline(m, 'dl1'),
    ...matterRow('deadline', 'dl1'),
    payload: '{"type":"deadlineRemove","id":"dl1","matter_id":"m-1"}',
  },
  {
    kind: 'researchNoteAdd',
    send: (c, m) =>
      c.research.addResearchNote(m, {
        id: 'n1',
        content: 'Bail principles',
        citations: [{ caseName: 'Arnesh Kumar', citationText: '(2014) 8 SCC 273' }],
        source: 'Manual Note',
      }),
    ...matterRow('researchNote', 'n1'),
    payload:
      '{"type":"researchNoteAdd","matter_id":"m-1","id":"n1","content":"Bail principles","citations":[{"caseName":"Arnesh Kumar","citationText":"(2014) 8 SCC 273"}],"source":"Manual Note"}',
  },
  {
    kind: 'researchNoteRemove',
    send: (c, m) => c.research.removeResearchNote(m, 'n1'),
    ...matterRow('researchNote', 'n1'),
    payload: '{"type":"researchNoteRemove","id":"n1","matter_id":"m-1"}',
  },
  {
    kind: 'workflowReplace',
    send: (c, m) => c.research.replaceWorkflow(m, [TASK]),
    ...matterRow('workflow', 'm-1'),
    payload:
      '{"type":"workflowReplace","matter_id":"m-1","tasks":[{"id":"t1","phase":"Bail","title":"File bail","description":"","status":"pending","isActive":true}]}',
  },
  {
    kind: 'taskAdd',
    send: (c, m) => c.research.addTask(m, { ...TASK, id: 't2', isActive: false }),
    ...matterRow('task', 't2'),
    payload:
      '{"type":"taskAdd","matter_id":"m-1","task":{"id":"t2","phase":"Bail","title":"File bail","description":"","status":"pending","isActive":false}}',
  },
  {
    kind: 'taskSetStatus',
    send: (c, m) => c.research.setTaskStatus(m, 't1', 'completed'),
    ...matterRow('task', 't1'),
    payload: '{"type":"taskSetStatus","id":"t1","matter_id":"m-1","status":"completed"}',
  },
  {
    kind: 'taskSetActive',
    send: (c, m) => c.research.setActiveTask(m, 't1'),
    ...matterRow('workflow', 'm-1'),
    payload: '{"type":"taskSetActive","matter_id":"m-1","task_id":"t1"}',
  },
  {
    kind: 'matterBriefSave',
    send: (c, m) =>
      c.brief.save(m, {
        summary: 'S',
        currentStatus: 'Bail pending',
        activeRisks: ['Flight risk'],
        openQuestions: [],
        researchSummary: '',
      }),
    ...matterRow('matterBrief', 'm-1'),
    payload:
      '{"type":"matterBriefSave","matter_id":"m-1","summary":"S","current_status":"Bail pending","active_risks":["Flight risk"],"open_questions":[],"research_summary":""}',
  },
  {
    kind: 'clientCreate',
    send: (c, _m, w) => c.billing.saveClient(w, { id: 'client-1', name: ' Asha Rao ', email: 'a@example.in' }),
    ...workspaceRow('client', 'client-1'),
    payload:
      '{"type":"clientCreate","id":"client-1","name":"Asha Rao","email":"a@example.in","phone":"","company":"","address":""}',
  },
  {
    kind: 'clientUpdate',
    send: (c, _m, w) => c.billing.saveClient(w, { id: 'client-1', name: 'Asha', phone: '98' }, true),
    ...workspaceRow('client', 'client-1'),
    payload: '{"type":"clientUpdate","id":"client-1","name":"Asha","email":"","phone":"98","company":"","address":""}',
  },
  {
    kind: 'clientDelete',
    send: (c, _m, w) => c.billing.deleteClient(w, 'client-1'),
    ...workspaceRow('client', 'client-1'),
    payload: '{"type":"clientDelete","id":"client-1"}',
  },
  {
    kind: 'clientLinkMatter',
    send: (c, m) => c.billing.linkClient(m, null),
    ...matterRow('matter', 'm-1'),
    payload: '{"type":"clientLinkMatter","matter_id":"m-1","client_id":null}',
  },
  {
    kind: 'billingEntryCreate',
    send: (c, m) =>
      c.billing.createBillingEntry(m, {
        id: 'bill-1',
        description: 'Drafting',
        entryType: 'Time',
        quantity: 2,
        rate: 1500,
        totalAmount: 3000,
        entryDate: '2024-03-01',
        status: 'Unbilled',
      }),
    ...matterRow('billingEntry', 'bill-1'),
    payload:
      '{"type":"billingEntryCreate","matter_id":"m-1","id":"bill-1","description":"Drafting","entry_type":"Time","quantity":2,"rate":1500,"total_amount":3000,"entry_date":"2024-03-01","status":"Unbilled"}',
  },
  {
    kind: 'billingEntrySetStatus',
    send: (c, m) => c.billing.setBillingStatus(m, 'bill-1', 'Billed'),
    ...matterRow('billingEntry', 'bill-1'),
    payload: '{"type":"billingEntrySetStatus","id":"bill-1","matter_id":"m-1","status":"Billed"}',
  },
  {
    kind: 'billingEntrySetDate',
    send: (c, m) => c.billing.setBillingEntryDate(m, 'bill-1', '2024-02-29'),
    ...matterRow('billingEntry', 'bill-1'),
    payload: '{"type":"billingEntrySetDate","id":"bill-1","matter_id":"m-1","entry_date":"2024-02-29"}',
  },
  {
    kind: 'billingEntryRemove',
    send: (c, m) => c.billing.removeBillingEntry(m, 'bill-1'),
    ...matterRow('billingEntry', 'bill-1'),
    payload: '{"type":"billingEntryRemove","id":"bill-1","matter_id":"m-1"}',
  },
  {
    kind: 'invoiceCreate',
    send: (c, m) =>
      c.billing.createInvoice(m, {
        id: 'inv-1',
        invoiceNumber: 'INV-1',
        issueDate: '2024-03-01',
        dueDate: '2024-03-31',
        taxRate: 18,
        discount: 0,
        totalBilled: 3540,
        status: 'Draft',
      }),
    ...matterRow('invoice', 'inv-1'),
    payload:
      '{"type":"invoiceCreate","matter_id":"m-1","id":"inv-1","invoice_number":"INV-1","issue_date":"2024-03-01","due_date":"2024-03-31","tax_rate":18,"discount":0,"total_billed":3540,"status":"Draft"}',
  },
  {
    kind: 'invoiceSetStatus',
    send: (c, m) => c.billing.setInvoiceStatus(m, 'inv-1', 'Sent'),
    ...matterRow('invoice', 'inv-1'),
    payload: '{"type":"invoiceSetStatus","id":"inv-1","matter_id":"m-1","status":"Sent"}',
  },
  {
    kind: 'invoiceRemove',
    send: (c, m) => c.billing.removeInvoice(m, 'inv-1'),
    ...matterRow('invoice', 'inv-1'),
    payload: '{"type":"invoiceRemove","id":"inv-1","matter_id":"m-1"}',
  },
  {
    kind: 'settingSet',
    send: (c, _m, w) => c.settings.setSetting(w, 'theme', 'dark'),
    ...workspaceRow('setting', 'theme'),
    payload: '{"type":"settingSet","key":"theme","value":"dark"}',
  },
  {
    kind: 'issueCreate',
    send: (c, m) => c.timeline.addIssue(m, { id: 'i1', title: 'Delay in filing', description: 'Ten days late' }),
    ...matterRow('issue', 'i1'),
    payload:
      '{"type":"issueCreate","id":"i1","matter_id":"m-1","title":"Delay in filing","description":"Ten days late","status":"candidate","parent_issue_id":null}',
  },
  {
    kind: 'partyAdd',
    send: (c, m) => c.timeline.addParty(m, { id: 'pa1', name: 'Asha Rao', role: 'Petitioner' }),
    ...matterRow('party', 'pa1'),
    payload:
      '{"type":"partyAdd","id":"pa1","matter_id":"m-1","name":"Asha Rao","role":"Petitioner","contact_info":null}',
  },
  {
    kind: 'manualGraphAddNode',
    send: (c, m) => c.settings.addNode(m, { id: 'g1', nodeType: 'person', label: 'Accused', x: 10.5, y: -3 }),
    ...matterRow('manualGraphNode', 'g1'),
    payload:
      '{"type":"manualGraphAddNode","matter_id":"m-1","id":"g1","node_type":"person","label":"Accused","x":10.5,"y":-3,"summary":"","details":""}',
  },
  {
    kind: 'manualGraphAddEdge',
    send: (c, m) =>
      c.settings.addEdge(m, { id: 'e1', sourceNodeId: 'g1', targetNodeId: 'g2', relationshipType: 'knows' }),
    ...matterRow('manualGraphEdge', 'e1'),
    payload:
      '{"type":"manualGraphAddEdge","matter_id":"m-1","id":"e1","source_node_id":"g1","target_node_id":"g2","relationship_type":"knows","label":""}',
  },
  {
    kind: 'artefactEnsureDefaultLegalDraft',
    send: (c, m) => c.artefacts.ensureDefaultDraft(m),
    ...matterRow('artefact', 'm-1'),
    payload: '{"type":"artefactEnsureDefaultLegalDraft","matter_id":"m-1","title":"Legal draft"}',
  },
  {
    kind: 'artefactEnsureMatterIntelligence',
    send: (c, m) => c.artefacts.ensureMatterIntelligence(m),
    ...matterRow('artefact', 'm-1'),
    payload: '{"type":"artefactEnsureMatterIntelligence","matter_id":"m-1","title":"Matter intelligence"}',
  },
  {
    kind: 'matterIntelligenceBundlePersist',
    send: (c, m) =>
      c.artefacts.persistMatterIntelligenceBundle(m, {
        bundleDigest: DIGEST,
        title: 'Bundle',
        content: '{}',
        metadata: { bundleDigest: DIGEST, components: [{ componentDigest: DIGEST, itemCount: 1 }] },
      }),
    ...matterRow('matterIntelligenceBundle', DIGEST),
    payload: `{"type":"matterIntelligenceBundlePersist","matter_id":"m-1","bundle_digest":"${DIGEST}","title":"Bundle","content":"{}","metadata":{"bundleDigest":"${DIGEST}","components":[{"componentDigest":"${DIGEST}","itemCount":1}]},"created_by":null}`,
  },
  {
    kind: 'controlledDraftingProposalPersist',
    send: (c, m) =>
      c.artefacts.persistControlledDraftingProposal(m, {
        desktopRequestId: 'req-1',
        task: { taskType: 'controlled_drafting.x' },
        result: { resultId: 'r1' },
        resultBytes: new Uint8Array([1, 2, 255]),
      }),
    ...matterRow('controlledDraftingProposal', 'req-1'),
    payload:
      '{"type":"controlledDraftingProposalPersist","matter_id":"m-1","desktop_request_id":"req-1","task":{"taskType":"controlled_drafting.x"},"result":{"resultId":"r1"},"result_bytes":[1,2,255]}',
  },
  {
    kind: 'controlledDraftingExportAuthorize',
    send: (c, m) =>
      c.artefacts.authorizeControlledExport(m, {
        artefactId: 'a1',
        artefactVersionId: 'v1',
        contentHash: DIGEST,
        blockingLocalChecks: 0,
        format: 'controlled-html',
      }),
    ...matterRow('controlledDraftingExport', 'a1'),
    payload: `{"type":"controlledDraftingExportAuthorize","matter_id":"m-1","artefact_id":"a1","artefact_version_id":"v1","content_hash":"${DIGEST}","blocking_local_checks":0,"format":"controlled-html","output_bytes":[]}`,
  },
  {
    kind: 'controlledDraftingApprove',
    send: (c, m) => c.artefacts.approveControlledDraft(m, RECEIPT),
    ...matterRow('controlledDraftingApproval', 'ver-9'),
    payload:
      '{"type":"controlledDraftingApprove","matter_id":"m-1","approval_receipt":{"receiptId":"receipt-1","candidateVersionId":"ver-9","matterReference":"m-1","decision":"approved"}}',
  },
  {
    kind: 'artefactVersionSave',
    send: (c, m) =>
      c.artefacts.saveVersion(m, {
        artefactId: 'a1',
        title: ' Bail application ',
        content: '<p>x</p>',
        contentFormat: 'html',
      }),
    ...matterRow('artefact', 'a1'),
    payload:
      '{"type":"artefactVersionSave","matter_id":"m-1","artefact_id":"a1","title":"Bail application","content":"<p>x</p>","content_format":"html","metadata":{},"created_by":null}',
  },
  {
    kind: 'reviewSubmit',
    send: (c, m) =>
      c.artefacts.submitReview(m, {
        id: 'rv1',
        artefactVersionId: 'v1',
        findings: [{ code: 'missingCitation', severity: 'warning', message: 'Cite the section' }],
      }),
    ...matterRow('review', 'rv1'),
    payload:
      '{"type":"reviewSubmit","id":"rv1","matter_id":"m-1","artefact_version_id":"v1","reviewer_id":null,"reviewer_email":null,"findings":[{"code":"missingCitation","severity":"warning","message":"Cite the section"}],"note":""}',
  },
  {
    kind: 'reviewDecide',
    send: (c, m) =>
      c.artefacts.decideReview(m, {
        id: 'dc1',
        reviewId: 'rv1',
        artefactVersionId: 'v1',
        status: 'approved',
        decidedBy: 'u1',
      }),
    ...matterRow('reviewDecision', 'dc1'),
    payload:
      '{"type":"reviewDecide","id":"dc1","matter_id":"m-1","review_id":"rv1","artefact_version_id":"v1","status":"approved","decided_by":"u1","note":""}',
  },
  {
    kind: 'matterDelete',
    send: (c, m) => c.matters.delete({ id: 'm-1', revision: m.matterRevision }),
    ...matterRow('matter', 'm-1'),
    payload: '{"type":"matterDelete","id":"m-1"}',
  },
];
