// The stand-in Runtime's controlled-drafting side against the page services: its generated
// result, its run through a runtime approval, its approval receipts, and each of its switches
// producing the finding the page is to report. The configuration is the one the end-to-end
// start is given (e2e/support/controlled_drafting.mjs).
import fs from 'node:fs';
import path from 'node:path';
import { bytesDigest } from '../../../../../e2e/support/runtime/canonical.mjs';
import { editableText } from '../../../../../e2e/support/runtime/editable_text.mjs';
import type { Message } from '../../../../../e2e/support/runtime/fixtures.mjs';
import { startRuntimeStandin, type ServedRuntimeStandin } from '../../../../../e2e/support/runtime/server.mjs';
import { controlledDraftingConfiguration } from '../../../../../e2e/support/controlled_drafting.mjs';
import { act, renderHook, waitFor } from '@testing-library/react';
import {
  APPROVAL_BINDING_MISMATCH,
  useRuntimeApprovals,
} from '../../../components/workstation/views/drafting/controlled/useRuntimeApprovals';
import { installHost, removeHost } from '../../../test/host';
import { ReceiptVerifier, type TrustEntry } from '../receiptVerifier';
import { exactSpanAssembler } from '../../../test/runtime/exactSpanAssembler';
import { createMemoryRunOutbox, type MemoryRunOutbox } from '../../../test/runtime/memoryRunOutbox';
import { createArtefactDouble, standinDraftingServices } from '../../../test/runtime/draftingServices';
import type { CoordinatedRecord } from '../coordinator';
import {
  applyRedlineToWorkingCopy,
  draftEditableText,
  prepareControlledDraftingTask,
  type ControlledDraftingServices,
} from './index';

vi.setConfig({ testTimeout: 30_000 });

const MATTER = 'matter-1';
const AUTHOR = 'user-author';
// Entities and an astral character: the redline's offset counts code points of the editable text.
const BASE_HTML = '<p>Two&nbsp; blanks, &quot;the Lessee&quot; 𝒜.</p>';
const BASE = {
  id: 'artefact-draft-1-v2',
  artefactId: 'artefact-draft-1',
  versionNumber: 2,
  content: BASE_HTML,
  contentHash: '',
};
const SPAN_TEXTS = ['The notice was served on 14 March 2024.', 'Annexure R-1: the lease deed.'];
const FORBIDDEN = 'privileged\\s+draft';

let standin: ServedRuntimeStandin;
let verifier: ReceiptVerifier;
let outbox: MemoryRunOutbox;
let texts: Map<string, string>;
let spans: Message[];

const fx = () => standin.fixtures;
const double = createArtefactDouble(BASE);

const build = (
  configuration: Message = controlledDraftingConfiguration(standin, {
    tenantId: 'standin-tenant',
    organizationId: 'standin-organization',
  }),
) => standinDraftingServices(standin, verifier, JSON.stringify(configuration), double.artefacts);

const INSTRUCTIONS = 'Draft a petition from the notice.';
const matter = {
  id: MATTER,
  revision: 3,
  documents: [{ currentVersionId: 'docver-a' }, { currentVersionId: 'docver-b' }],
};

async function runToReady(services: ControlledDraftingServices, until = 'result_ready') {
  const prepared = await prepareControlledDraftingTask(
    services,
    services.config,
    matter,
    BASE,
    { id: AUTHOR },
    INSTRUCTIONS,
    'controlled_drafting.create_proposal',
    'petition',
  );
  const egress = {
    protocolVersion: 1,
    providerClass: 'managed',
    orgPolicyDigest: services.config!.orgPolicyDigest,
    payload: {},
  };
  let record: CoordinatedRecord = await services.drafting.submit(prepared, egress);
  for (let i = 0; record.state !== until && i < 10; i++) record = await services.drafting.progress(record);
  expect(record.state).toBe(until);
  return { prepared, record };
}

beforeAll(async () => {
  standin = await startRuntimeStandin();
  verifier = new ReceiptVerifier(standin.trust().controlledDrafting as TrustEntry[]);
  BASE.contentHash = bytesDigest(BASE_HTML).slice('sha256:'.length);
});
afterAll(async () => {
  await standin.close();
});
beforeEach(() => {
  standin.reset();
  standin.knowDraftBase(BASE_HTML);
  texts = new Map();
  double.reset();
  spans = SPAN_TEXTS.map((text, i) => {
    const s = fx().span(i + 1, {
      matterReference: MATTER,
      documentVersionId: i === 0 ? 'docver-a' : 'docver-b',
      documentId: `doc-${i}`,
    });
    s.extractionHash = bytesDigest(text);
    texts.set(s.anchorId, text);
    return s;
  });
  outbox = createMemoryRunOutbox();
  outbox.addMatter(MATTER, 3);
  outbox.setAssembler(exactSpanAssembler(() => spans, texts));
  installHost(async (command, args) => {
    if (command === 'list_matter_intelligence_spans') return structuredClone({ spans, omissions: [] });
    return outbox.handle(command, args);
  });
});
afterEach(() => removeHost());

describe('the stand-in editable text', () => {
  it('agrees with the shared vectors the page and the native check read', () => {
    const file = path.resolve(
      import.meta.dirname,
      '../../../../../native/tests/fixtures/controlled_drafting/editable_text_vectors.json',
    );
    const { vectors } = JSON.parse(fs.readFileSync(file, 'utf8')) as {
      vectors: Array<{ html: string; editableText: string; digest: string }>;
    };
    for (const v of vectors) {
      expect(editableText(v.html)).toBe(v.editableText);
      expect(bytesDigest(editableText(v.html))).toBe(v.digest);
    }
  });
});

describe('a generated drafting run', () => {
  it('waits for its one runtime approval, then delivers a result the page verifies and can apply', async () => {
    standin.script(null, { runtimeApproval: { stepId: 'model-call' } });
    const services = build();
    const { prepared, record } = await runToReady(services, 'awaiting_approval');
    const client = services.runtimeApprovals;
    const [item] = await client.listApprovals();
    expect(item).toMatchObject({ runId: record.cloudRunId, stepId: 'model-call', matterReference: MATTER });
    // No decision yet: the run stays where it is.
    expect((await services.drafting.progress(record)).state).toBe('awaiting_approval');
    // A decision for another action is refused; the right one is echoed as sent.
    await expect(
      client.decideApproval(item.approvalId as string, {
        decisionRequestId: 'd-0',
        decision: 'approve',
        actionDigest: fx().label('other'),
      }),
    ).rejects.toThrow();
    const sent = {
      decisionRequestId: 'd-1',
      decision: 'approve',
      expectedRunRevision: item.runRevision,
      actionDigest: item.actionDigest,
    };
    const echo = await client.decideApproval(item.approvalId as string, sent);
    expect(echo).toMatchObject({
      approvalId: item.approvalId,
      decision: 'approve',
      actionDigest: item.actionDigest,
      runId: item.runId,
      outcome: 'approved',
    });
    expect(await client.listApprovals()).toEqual([]);
    let ready = record;
    while (ready.state !== 'result_ready') ready = await services.drafting.progress(ready);

    const { result } = await services.drafting.download(ready, prepared.task);
    const clauses = (result.sections as Message[]).flatMap((s) => s.clauses as Message[]);
    expect(clauses.map((c) => c.text)).toEqual(SPAN_TEXTS.map((t) => `Draft a petition from the notice: ${t}`));
    expect((result.assertions as Message[]).map((a) => a.statement)).toEqual(clauses.map((c) => c.text));
    expect(clauses[0].provenance.evidenceSlices[0]).toMatchObject({
      exactQuote: SPAN_TEXTS[0],
      exactQuoteHash: bytesDigest(SPAN_TEXTS[0]),
    });
    // The redline sits at the end of the base's editable text, counted in code points.
    const base = draftEditableText(BASE_HTML);
    const [redline] = result.redlineProposals as Message[];
    expect(redline.startOffset).toBe([...base].length);
    const applied = await applyRedlineToWorkingCopy(
      {
        activeMatterId: MATTER,
        baseMatterId: MATTER,
        activeArtefactId: BASE.artefactId,
        baseArtefactId: BASE.artefactId,
        activeVersionId: BASE.id,
        baseVersionId: BASE.id,
        baseContentHash: bytesDigest(BASE_HTML),
        baseEditableTextDigest: (prepared.task as Message).baseVersion.editableTextDigest,
        workingHtml: BASE_HTML,
        workingPlainText: base,
        offsetUnit: 'unicode_code_point',
      },
      redline as never,
      true,
    );
    expect(JSON.stringify(applied)).toContain('The record supports the petition.');
  });

  it('is cancelled when its runtime approval is rejected', async () => {
    standin.script(null, { runtimeApproval: true });
    const services = build();
    const { record } = await runToReady(services, 'awaiting_approval');
    const [item] = await services.runtimeApprovals.listApprovals();
    const echo = await services.runtimeApprovals.decideApproval(item.approvalId as string, {
      decisionRequestId: 'd-2',
      decision: 'reject',
    });
    expect(echo.outcome).toBe('rejected');
    expect([...standin.runs.values()].find((r) => r.runId === record.cloudRunId)?.state).toBe('cancelled');
  });

  it('echoes another approval under its switch, and leaves the run waiting', async () => {
    standin.script(null, { runtimeApproval: true });
    standin.setSwitch('approvalDecision', { otherApproval: true });
    const services = build();
    const { record } = await runToReady(services, 'awaiting_approval');
    const [item] = await services.runtimeApprovals.listApprovals();
    const echo = await services.runtimeApprovals.decideApproval(item.approvalId as string, {
      decisionRequestId: 'd-3',
      decision: 'approve',
    });
    expect(echo.approvalId).not.toBe(item.approvalId);
    expect((await services.drafting.progress(record)).state).toBe('awaiting_approval');
  });

  it.each<[string, Message | null, string]>([
    ['the echo of the decision', null, ''],
    ['an echo for another approval', { otherApproval: true }, APPROVAL_BINDING_MISMATCH],
  ])('the panel’s runtime approvals accept %s or show the mismatch', async (_name, fault, error) => {
    standin.script(null, { runtimeApproval: true });
    if (fault) standin.setSwitch('approvalDecision', fault);
    const services = build();
    await runToReady(services, 'awaiting_approval');
    const { result } = renderHook(() => useRuntimeApprovals(services.runtimeApprovals, true));
    await waitFor(() => expect(result.current.items).toHaveLength(1));
    await act(() => result.current.decide(result.current.items[0], 'approve'));
    expect(result.current.error).toBe(error);
    expect(result.current.items).toHaveLength(fault ? 1 : 0);
  });

  it.each<[string, Message, string, Message?]>([
    ['a placeholder in a clause', { placeholder: true }, 'controlled_drafting_placeholder:result'],
    [
      'a clause whose text is not its statements',
      { statementMismatch: true },
      'controlled_drafting_unsupported_assertion:clauses[0]',
    ],
    [
      'a forbidden pattern of the configured policy',
      { forbiddenText: 'Privileged  draft.' },
      'controlled_drafting_placeholder:result',
      { forbiddenPlaceholderPatterns: [FORBIDDEN] },
    ],
    [
      'a tampered terminal signature',
      { tamperedTerminalSignature: true },
      'controlled_drafting_receipt_signature_invalid',
    ],
  ])('download refuses %s', async (_name, fault, code, configured) => {
    standin.setSwitch('draftingResult', fault);
    const services = configured
      ? build(
          controlledDraftingConfiguration(standin, {
            tenantId: 'standin-tenant',
            organizationId: 'standin-organization',
            ...configured,
          }),
        )
      : build();
    const { prepared, record } = await runToReady(services);
    await expect(services.drafting.download(record, prepared.task)).rejects.toThrow(code);
  });

  it('meets the configured pattern only when the switch puts its text in', async () => {
    const services = build(
      controlledDraftingConfiguration(standin, {
        tenantId: 'standin-tenant',
        organizationId: 'standin-organization',
        forbiddenPlaceholderPatterns: [FORBIDDEN],
      }),
    );
    const { prepared, record } = await runToReady(services);
    await expect(services.drafting.download(record, prepared.task)).resolves.toMatchObject({
      record: { state: 'downloaded' },
    });
  });
});

describe('controlled-draft approvals', () => {
  const scope = { matterId: MATTER, matterRevision: 4 };
  const request = () => fx().approvalRequest({ matterReference: MATTER, draftAuthorPrincipalId: AUTHOR });

  it('signs the 29-member receipt with the approval key, the approver another reviewer', async () => {
    const services = build();
    const sent = request();
    const { receipt } = await services.approvals.requestAndApply(scope, sent);
    expect(Object.keys(receipt)).toHaveLength(29);
    expect(receipt).toMatchObject({
      signingKeyId: fx().keys.approval.signingKeyId,
      role: 'senior-reviewer',
      matterReference: MATTER,
    });
    expect(receipt.principalId).not.toBe(AUTHOR);
    expect(standin.approvalRequests).toEqual([sent]);
    expect(double.approvals()).toHaveLength(1);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    [
      'an answer naming another matter',
      async () => {
        standin.setSwitch('approvalRequest', { otherMatter: true });
        return build().approvals.requestAndApply(scope, request());
      },
      'controlled_approval_response_binding_mismatch',
    ],
    [
      'a receipt file for another matter',
      async () => {
        const services = build();
        await services.approvals.requestAndApply(scope, request());
        double.reset();
        return services.approvals.importAndApply(scope, standin.approvalReceipt({ matterReference: 'matter-2' }));
      },
      'controlled_approval_matter_mismatch',
    ],
  ])('refuses %s', async (_name, act, code) => {
    await expect(act()).rejects.toThrow(code);
    expect(double.approvals()).toEqual([]);
  });

  it('names the author as approver under its switch; the page passes it on for the native refusal', async () => {
    standin.setSwitch('approvalRequest', { authorAsApprover: true });
    const { receipt } = await build().approvals.requestAndApply(scope, request());
    expect(receipt.principalId).toBe(AUTHOR);
    expect(double.approvals()).toHaveLength(1);
  });
});
