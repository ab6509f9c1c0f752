// Builds the runtime protocol messages with every digest right and every receipt signed by the
// stand-in's keys. Tests take one valid message per name from here and change it; each builder
// takes hooks that run on a part just before it is sealed, so a change is followed by fresh
// digests and signatures on that part and on everything above it, and only the intended fault
// remains. `seal` leaves the signer fields, the signature and the digests to be written last.
// `mutate` changes a copy of a finished message, for checks that look only at its shape.
import { randomUUID } from 'node:crypto';
import { bytesDigest, canonicalJson, digestWithout, pageDigest } from './canonical.mjs';
import { createKeyring } from './keys.mjs';

export const DIMENSIONS = Object.freeze([
  'entities',
  'facts',
  'claims',
  'timeline',
  'issues',
  'relationships',
  'document_relationships',
  'conflicts',
  'missing_evidence',
  'summaries',
  'health',
  'insights',
  'related_documents',
  'semantic_concepts',
]);
export const COMPONENT_TYPES = Object.freeze(DIMENSIONS.map((d) => (d === 'issues' ? 'issue_clusters' : d)));
const COUNT_KEYS = {
  entities: 'entities',
  facts: 'facts',
  claims: 'claims',
  timeline: 'timeline',
  issue_clusters: 'issueClusters',
  relationships: 'relationships',
  document_relationships: 'documentRelationships',
  conflicts: 'conflicts',
  missing_evidence: 'missingEvidence',
  summaries: 'summaries',
  health: 'health',
  insights: 'insights',
  related_documents: 'relatedDocuments',
  semantic_concepts: 'semanticConcepts',
};
const SIGNER = ['issuer', 'signingKeyId', 'issuerCapabilityDigest', 'signatureAlgorithm'];
const SIGNED_EXCLUDED = ['signedPayloadDigest', 'signature', 'receiptDigest'];
const MATTER_SELECTION_MEMBERS = [
  'protocolVersion',
  'taskType',
  'taskVersion',
  'tenantId',
  'principalId',
  'organizationId',
  'authorizationRevision',
  'matterReference',
  'inputRevisions',
  'requestedSourceScope',
  'inputReferences',
  'resourceBudget',
  'corpusManifestId',
  'contextManifest',
  'policyLabels',
  'proposalOnly',
  'noMutation',
  'selectedDocumentSpans',
  'documentOmissions',
  'priorResultReferences',
  'analysisPolicy',
];
const PROPOSAL_MEMBERS = [
  'sections',
  'assertions',
  'authorities',
  'verificationStatus',
  'provenance',
  'confidence',
  'outstandingIssues',
  'redlineProposals',
];

export const clone = (value) => structuredClone(value);
const label = (text) => bytesDigest(`stand-in ${text}`);
const pick = (value, keys) => {
  const out = {};
  for (const key of keys) if (value[key] !== undefined) out[key] = value[key];
  return out;
};
// The binding sorts are code-point order in every engine (never localeCompare).
const byCodePoint = (a, b) => {
  const x = [...a].map((c) => c.codePointAt(0));
  const y = [...b].map((c) => c.codePointAt(0));
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
};
const run = (hook, value, ...rest) => (hook ? (hook(value, ...rest) ?? value) : value);

export function createFixtures({ keyring = createKeyring(), now = () => Date.now() } = {}) {
  const { keys } = keyring;
  const at = (offsetMs = 0) => new Date(now() + offsetMs).toISOString();

  /** Signs a receipt: signer fields, signed payload digest, signature, then its own digest. */
  function seal(receipt, options = {}) {
    const {
      key = keys.runtime,
      signer = SIGNER,
      payloadExcluded = SIGNED_EXCLUDED,
      digestField = 'receiptDigest',
    } = options;
    const sealed = { ...receipt };
    for (const field of signer) sealed[field] = key[field];
    sealed.signedPayloadDigest = digestWithout(sealed, payloadExcluded);
    sealed.signature = key.sign(sealed.signedPayloadDigest);
    sealed[digestField] = digestWithout(sealed, [digestField]);
    return sealed;
  }

  // ---- run protocol ----

  function negotiationRequest(o = {}) {
    const taskType = o.taskType ?? 'runtime.conformance';
    const taskVersion = o.taskVersion ?? '1';
    const capabilities = o.capabilities ?? [];
    return {
      supportedVersions: [1],
      supportedWorkflowVersions: { [taskType]: [taskVersion] },
      taskType,
      taskVersion,
      requiredToolCapabilities: capabilities,
      contextManifestVersions: [1],
      toolCapabilities: capabilities,
      artefactFormats: ['application/json'],
      desktopVersion: o.desktopVersion ?? '1.2.9',
      acceptedDeprecatedFeatures: [],
      desktopRequestId: o.desktopRequestId ?? `desktop-${randomUUID()}`,
    };
  }

  function negotiationResult(request, o = {}) {
    const key = o.key ?? keys.runtime;
    const selectedWorkflowVersions = {
      [request.taskType]: request.supportedWorkflowVersions?.[request.taskType]?.[0] ?? request.taskVersion,
    };
    const enabledToolCapabilities = [...(request.requiredToolCapabilities ?? [])];
    const capabilityDigest = pageDigest({
      taskType: request.taskType,
      taskVersion: request.taskVersion,
      enabledToolCapabilities,
      artefactFormat: 'application/json',
    });
    let receipt = {
      receiptId: `negotiation-${randomUUID()}`,
      principalId: o.principalId ?? 'standin-principal',
      tenantId: o.tenantId ?? 'standin-tenant',
      desktopRequestId: request.desktopRequestId,
      selectedVersion: 1,
      selectedWorkflowVersions,
      taskType: request.taskType,
      taskVersion: request.taskVersion,
      requiredToolCapabilities: [...(request.requiredToolCapabilities ?? [])],
      contextManifestVersion: 1,
      enabledToolCapabilities,
      artefactFormat: 'application/json',
      capabilityDigest,
      issuedAt: at(),
      expiresAt: at(3600_000),
    };
    receipt = run(o.receipt, receipt);
    // The negotiation receipt carries no signer fields: its signature covers its own digest.
    receipt.receiptDigest = digestWithout(receipt, ['receiptDigest', 'signature']);
    receipt.signature = key.sign(receipt.receiptDigest);
    return run(o.result, {
      selectedVersion: 1,
      selectedWorkflowVersions,
      contextManifestVersion: 1,
      enabledToolCapabilities,
      artefactFormat: 'application/json',
      minimumDesktopVersion: '1.0.0',
      deprecatedFeatures: [],
      gatewayCapabilities: [],
      capabilityDigest,
      negotiationReceipt: receipt,
    });
  }

  function egressGateInput(o = {}) {
    return {
      protocolVersion: 1,
      payload: {
        payloadHash: o.payloadHash ?? label('payload'),
        disclosureManifest: o.disclosureManifest ?? [
          { referenceId: 'anchor-1', digest: label('anchor-1'), sensitivity: 'restricted' },
        ],
      },
      providerClass: o.providerClass ?? 'managed',
      orgPolicyDigest: o.orgPolicyDigest ?? label('org policy'),
    };
  }

  function egressDecision(input, o = {}) {
    const decision = {
      decisionVersion: 1,
      outcome: o.outcome ?? 'allow',
      originalPayloadHash: input.payload.payloadHash,
      authorisedPayloadHash: o.authorisedPayloadHash ?? input.payload.payloadHash,
      disclosureManifest: clone(input.payload.disclosureManifest ?? []),
      redactions: o.redactions ?? [],
      policyDigest: input.orgPolicyDigest,
      providerDigest: pageDigest({ providerClass: input.providerClass }),
      providerClass: input.providerClass,
      expiresAt: at(900_000),
      decisionDigest: '',
    };
    const changed = run(o.hook, decision);
    changed.decisionDigest = digestWithout(changed, ['decisionDigest']);
    return changed;
  }

  function progressEvent(o) {
    const event = {
      protocolVersion: 1,
      eventId: o.eventId ?? `event-${o.runId}-${o.sequence}`,
      runId: o.runId,
      sequence: o.sequence,
      cursor: o.cursor ?? String(o.sequence),
      eventType: o.eventType ?? 'transition',
      timestamp: o.timestamp ?? at(),
      references: o.references ?? [],
      hashes: o.hashes ?? [],
    };
    if (o.state !== undefined) event.state = o.state;
    for (const extra of [
      'stage',
      'tokenUsage',
      'cost',
      'sourceCount',
      'elapsedMs',
      'errorReference',
      'matterIntelligence',
      'controlledDrafting',
    ]) {
      if (o[extra] !== undefined) event[extra] = o[extra];
    }
    return event;
  }

  function progressPage(o) {
    const page = { runId: o.runId, events: o.events ?? [], hasMore: o.hasMore ?? false };
    if (o.nextCursor !== undefined) page.nextCursor = o.nextCursor;
    return page;
  }

  function reconciliation(o) {
    const dto = {
      runId: o.runId,
      state: o.state,
      revision: o.revision ?? 0,
      resultReferences: o.resultReferences ?? [],
    };
    if (o.progressCursor !== undefined) dto.progressCursor = o.progressCursor;
    if (o.deliverableReference !== undefined) dto.deliverableReference = o.deliverableReference;
    if (o.errorReference !== undefined) dto.errorReference = o.errorReference;
    return dto;
  }

  // ---- Matter Intelligence ----

  function resourceBudget() {
    return {
      maxUploadBytes: 25_000_000,
      maxDocumentCount: 100,
      maxPageCount: 5000,
      maxTransientIndexBytes: 8_000_000,
      maxModelInputTokens: 200_000,
      maxModelOutputTokens: 40_000,
      maxModelTotalTokens: 240_000,
      maxCostMicros: 10_000_000,
      currency: 'USD',
      maxToolCalls: 0,
      maxWebQueries: 0,
      maxCrawlDepth: 0,
      maxWorkerDurationSeconds: 1800,
      maxParallelism: 4,
      maxResultBytes: 10_485_760,
    };
  }

  function span(i, o = {}) {
    const version = o.documentVersionId ?? `docver-${String(i).padStart(4, '0')}`;
    return {
      anchorId: `anchor-${String(i).padStart(4, '0')}`,
      matterReference: o.matterReference ?? 'matter-1',
      documentId: o.documentId ?? `doc-${String(i).padStart(4, '0')}`,
      documentLifecycle: 'active',
      documentVersionId: version,
      versionLifecycle: 'active',
      documentContentHash: label(`content ${version}`),
      extractionGenerationId: `gen-${version}`,
      extractionVersion: '1',
      extractionHash: label(`extraction ${i}`),
      extractionCompletionDigest: label(`completion ${version}`),
      spanOrdinal: i,
      offsetUnit: 'unicode_code_point',
      offsetEncoding: 'unicode',
      pageSemantics: 'physical',
      pageStart: 1,
      pageEnd: 2,
      paragraphStart: 0,
      paragraphEnd: 3,
      startOffset: 0,
      endOffset: 120,
    };
  }

  function priorAcknowledgement(o) {
    return seal(
      run(o.hook, {
        acknowledgementVersion: 1,
        acknowledgementId: `ack-${o.referenceId}`,
        referenceId: o.referenceId,
        resultDigest: o.resultDigest,
        receiptDigest: o.receiptDigest,
        tenantId: o.tenantId,
        principalId: o.principalId,
        organizationId: o.organizationId,
        matterReference: o.matterReference,
        authorizationReceiptId: o.authorizationReceiptId,
        authorizationReceiptDigest: o.authorizationReceiptDigest,
        acknowledged: true,
        issuedAt: at(-3600_000),
        expiresAt: at(24 * 3600_000),
      }),
      {
        key: o.key ?? keys.runtime,
        signer: ['signingKeyId', 'issuerCapabilityDigest'],
        payloadExcluded: ['signature', 'acknowledgementDigest', 'signedPayloadDigest'],
        digestField: 'acknowledgementDigest',
      },
    );
  }

  function priorResultReference(i, who) {
    const referenceId = `prior-${String(i).padStart(4, '0')}`;
    const common = {
      tenantId: who.tenantId,
      principalId: who.principalId,
      organizationId: who.organizationId,
      matterReference: who.matterReference,
    };
    const receiptSigned = label(`prior receipt payload ${i}`);
    const reference = {
      referenceId,
      kind: 'research_result',
      digest: label(`prior result ${i}`),
      ...common,
      authorizationReceiptId: `prior-authorization-${i}`,
      authorizationReceiptDigest: label(`prior authorization ${i}`),
      sourceRunId: `prior-run-${i}`,
      sourceTaskType: 'legal.research',
      sourceTaskVersion: '1',
      sourceWorkflowId: 'research',
      sourceWorkflowVersion: '1',
      sourceExecutionManifestId: `prior-manifest-${i}`,
      sourceExecutionManifestDigest: label(`prior manifest ${i}`),
      receiptReferenceId: `prior-receipt-${i}`,
      receiptDigest: label(`prior receipt ${i}`),
      receiptIssuedAt: at(-3600_000),
      receiptExpiresAt: at(24 * 3600_000),
      receiptIssuerCapabilityDigest: keys.runtime.issuerCapabilityDigest,
      receiptSigningKeyId: keys.runtime.signingKeyId,
      receiptSignatureAlgorithm: keys.runtime.signatureAlgorithm,
      receiptSignedPayloadDigest: receiptSigned,
      receiptSignature: keys.runtime.sign(receiptSigned),
    };
    reference.acknowledgement = priorAcknowledgement({
      referenceId,
      resultDigest: reference.digest,
      receiptDigest: reference.receiptDigest,
      ...common,
      authorizationReceiptId: reference.authorizationReceiptId,
      authorizationReceiptDigest: reference.authorizationReceiptDigest,
    });
    return reference;
  }

  function matterPolicy() {
    const policy = {
      policyVersion: '1',
      policyDigest: label('org policy'),
      dimensions: [...DIMENSIONS],
      maximumItemsPerComponent: 500,
      maximumRelationships: 1000,
      maximumSummaryCharacters: 20000,
      minimumConfidence: 0.35,
      transientIndexTtlSeconds: 900,
      allowPriorResults: true,
      allowUnchangedSupersededVersions: false,
      minimumUsableDocumentSpans: 1,
    };
    return policy;
  }

  function spanReference(s) {
    const digest = pageDigest(s);
    return {
      referenceId: s.anchorId,
      kind: 'matter_document_span',
      digest,
      anchorId: s.anchorId,
      documentVersionId: s.documentVersionId,
      spanDigest: digest,
    };
  }

  /** A task selection: the task without its authorisation receipt. */
  function matterSelection(o = {}) {
    const who = {
      tenantId: o.tenantId ?? 'standin-tenant',
      principalId: o.principalId ?? 'standin-principal',
      organizationId: o.organizationId ?? 'standin-organization',
      matterReference: o.matterReference ?? 'matter-1',
    };
    const spans =
      o.spans ??
      Array.from({ length: o.spanCount ?? 2 }, (_, i) => span(i + 1, { matterReference: who.matterReference }));
    const priors = o.priors ?? Array.from({ length: o.priorCount ?? 1 }, (_, i) => priorResultReference(i + 1, who));
    const omissions = o.omissions ?? [];
    const inputRevisions = [{ entityType: 'matter', entityId: who.matterReference, revision: o.matterRevision ?? 3 }];
    for (const s of spans) {
      inputRevisions.push(
        { entityType: 'document', entityId: s.documentId, revision: 1 },
        { entityType: 'document_version', entityId: s.documentVersionId, revision: 1 },
        { entityType: 'extraction_generation', entityId: s.extractionGenerationId, revision: 1 },
      );
    }
    const selection = {
      protocolVersion: 1,
      taskType: 'matter.intelligence.analyze',
      taskVersion: '1',
      ...pick(who, ['tenantId', 'principalId', 'organizationId']),
      authorizationRevision: o.matterRevision ?? 3,
      matterReference: who.matterReference,
      inputRevisions,
      requestedSourceScope: ['matter_document'],
      inputReferences: [...spans.map(spanReference), ...priors],
      resourceBudget: resourceBudget(),
      proposalOnly: true,
      noMutation: true,
      selectedDocumentSpans: spans,
      documentOmissions: omissions,
      priorResultReferences: priors,
      analysisPolicy: matterPolicy(),
    };
    if (o.corpusManifestId !== undefined) selection.corpusManifestId = o.corpusManifestId;
    return run(o.hook, selection);
  }

  function authorizedVersions(spans, omissions) {
    const versions = new Map();
    for (const entry of [...spans, ...omissions]) {
      versions.set(entry.documentVersionId, {
        documentVersionId: entry.documentVersionId,
        versionLifecycle: entry.versionLifecycle,
      });
    }
    return [...versions.values()].sort((a, b) => byCodePoint(a.documentVersionId, b.documentVersionId));
  }

  /** The Runtime's signed authorisation of a Matter Intelligence task selection. */
  function matterAuthorizationReceipt(selection, o = {}) {
    const priors = selection.priorResultReferences ?? [];
    const receipt = {
      receiptVersion: 1,
      receiptId: `matter-authorization-${randomUUID()}`,
      tenantId: selection.tenantId,
      principalId: selection.principalId,
      organizationId: selection.organizationId,
      matterReference: selection.matterReference,
      authorizationRevision: selection.authorizationRevision,
      taskType: 'matter.intelligence.analyze',
      taskVersion: '1',
      permittedOperation: 'analyze',
      permittedDimensions: [...(selection.analysisPolicy?.dimensions ?? DIMENSIONS)],
      inputRevisionsDigest: pageDigest(selection.inputRevisions),
      selectedSpansDigest: pageDigest(selection.selectedDocumentSpans),
      authorizedDocumentVersionsDigest: pageDigest(
        authorizedVersions(selection.selectedDocumentSpans ?? [], selection.documentOmissions ?? []),
      ),
      priorResultsDigest: pageDigest(
        priors
          .map((p) => ({
            referenceId: p.referenceId,
            resultDigest: p.digest,
            receiptDigest: p.receiptDigest,
            acknowledgementDigest: p.acknowledgement?.acknowledgementDigest,
          }))
          .sort((a, b) => byCodePoint(a.referenceId, b.referenceId)),
      ),
      policyDigest: selection.analysisPolicy?.policyDigest,
      authorizedTaskSelectionDigest: pageDigest(pick(selection, MATTER_SELECTION_MEMBERS)),
      issuedAt: o.issuedAt ?? at(-60_000),
      expiresAt: o.expiresAt ?? at(3600_000),
    };
    return seal(run(o.hook, receipt), { key: o.key ?? keys.runtime });
  }

  function matterTask(o = {}) {
    const selection = matterSelection(o);
    return run(o.task, { ...selection, authorizationReceipt: matterAuthorizationReceipt(selection, o.receipt ?? {}) });
  }

  const confidence = (rationale = 'Grounded in the selected spans.') => ({
    score: 0.82,
    band: 'high',
    uncertainty: 'limited',
    rationale,
  });

  // The evidence slice quotes the span's own text when the uploaded content is known (an exact
  // quote from the start of the span), else the item's generated text.
  function provenance(anchor, text, quotes) {
    const source = quotes?.[anchor.anchorId];
    const quote = typeof source === 'string' && source.length > 0 ? [...source].slice(0, 64).join('') : text;
    return {
      sourceAnchorIds: [anchor.anchorId],
      evidenceSlices: [
        {
          anchorId: anchor.anchorId,
          relativeStart: 0,
          relativeEnd: Math.max(1, [...quote].length),
          exactQuote: quote,
          exactQuoteHash: bytesDigest(quote),
          extractionCompletionDigest: anchor.extractionCompletionDigest,
        },
      ],
      priorEvidencePaths: [],
      documentOmissionVersionIds: [],
      verifiedPriorResultIds: [],
      extractionGenerationIds: [anchor.extractionGenerationId],
      derivationStageId: 'stage-analysis',
    };
  }

  function componentItems(type, task, count, textLength, runId, o = {}) {
    const spans = task.selectedDocumentSpans;
    const text = (n) =>
      `Observation ${n} of the record. `.repeat(Math.max(1, Math.ceil(textLength / 32))).slice(0, textLength);
    const base = (n) => {
      const anchor = spans[n % spans.length];
      const t = text(n);
      return { itemId: `${type}-${n}`, provenance: provenance(anchor, t, o.quotes), confidence: confidence() };
    };
    const items = [];
    if (type === 'semantic_concepts') {
      // The index lives for the policy's lifetime from now.
      const ttl = task.analysisPolicy?.transientIndexTtlSeconds ?? 900;
      const descriptor = {
        indexId: 'concept-index-1',
        runId,
        matterReference: task.matterReference,
        generationId: 'concept-generation-1',
        conceptCount: count,
        representation: 'lexical_concepts',
        containsEmbeddings: false,
        containsVectorStore: false,
        persistence: 'transient_run_scoped',
        sourceComponentDigests: [label('entities component')],
        createdAt: at(-1000),
        expiresAt: o.descriptorExpiresAt ?? at(ttl * 1000),
        ttlSeconds: ttl,
      };
      const results = [];
      for (let n = 0; n < count; n++) {
        results.push({
          ...base(n),
          indexId: descriptor.indexId,
          concept: `concept ${n}`,
          labels: [`label-${n}`],
          relatedItemIds: [],
        });
      }
      return count > 0 ? [{ descriptor, results }] : [];
    }
    for (let n = 0; n < count; n++) {
      const b = base(n);
      const t = text(n);
      switch (type) {
        case 'entities':
          items.push(
            n % 2 === 0
              ? { ...b, entityType: 'party', mentionText: `Party ${n}`, normalizedText: `party ${n}` }
              : {
                  ...b,
                  entityType: 'person',
                  mentionIds: [`entities-${n - 1}`, `entities-${n}`],
                  resolutionStatus: 'merge_proposed',
                  proposedLabel: `Person ${n}`,
                  mergeRationale: 'Same name and role in both documents.',
                  ambiguityReasons: [],
                  proposalOnly: true,
                  canonicalMutation: false,
                  claimsCanonicalIdentity: false,
                },
          );
          break;
        case 'facts':
          items.push({ ...b, kind: 'fact', statement: t, status: 'observed' });
          break;
        case 'claims':
          items.push({ ...b, kind: 'claim', statement: t, assertedByEntityIds: ['entities-0'], status: 'alleged' });
          break;
        case 'timeline':
          items.push({
            ...b,
            label: `Event ${n}`,
            date: { precision: 'day', start: '2024-03-01' },
            participantEntityIds: [],
            factIds: [`facts-${n}`],
            claimIds: [],
          });
          break;
        case 'issue_clusters':
          items.push({ ...b, label: `Issue ${n}`, topic: t, memberItemIds: [`facts-${n}`] });
          break;
        case 'relationships':
          items.push({
            ...b,
            relationshipType: n % 3 === 0 ? 'cites' : 'mentions',
            fromItemId: `entities-${n}`,
            toItemId: `facts-${n}`,
            directed: true,
            ...(n % 3 === 0 ? { verifiedCitationReportId: `citation-report-${n}` } : {}),
          });
          break;
        case 'document_relationships':
          items.push({
            ...b,
            fromDocumentVersionId: spans[0].documentVersionId,
            toDocumentVersionId: spans[spans.length - 1].documentVersionId,
            relationshipType: 'references',
            directed: true,
          });
          break;
        case 'conflicts':
          items.push({
            ...b,
            leftItemId: `facts-${n}`,
            rightItemId: `claims-${n}`,
            conflictType: 'factual',
            status: 'open',
            explanation: t,
          });
          break;
        case 'missing_evidence':
          items.push({ ...b, description: t, expectedEvidenceType: 'document', relatedItemIds: [], impact: 'medium' });
          break;
        case 'summaries':
          items.push({ ...b, summaryType: 'factual', text: t, coveredItemIds: [`facts-${n}`] });
          break;
        case 'health':
          items.push({
            ...b,
            status: 'attention_required',
            completeness: 0.7,
            conflictCount: 1,
            missingEvidenceCount: 1,
            requestedDimensions: [...DIMENSIONS],
            evaluatedDimensions: [...DIMENSIONS],
            dimensionsWithFindings: ['conflicts'],
          });
          break;
        case 'insights':
          items.push({
            ...b,
            proposalOnly: true,
            insightType: 'risk',
            title: `Insight ${n}`,
            detail: t,
            relatedItemIds: [`facts-${n}`],
          });
          break;
        case 'related_documents':
          items.push({
            ...b,
            documentVersionId: spans[0].documentVersionId,
            relatedDocumentVersionId: spans[spans.length - 1].documentVersionId,
            reason: t,
            similarity: 0.5,
          });
          break;
        default:
          throw new Error(`unknown component type ${type}`);
      }
    }
    return items;
  }

  function sealArtifact(artifact, key) {
    const sealedArtifact = { ...artifact, componentDigest: digestWithout(artifact, ['componentDigest', 'receipt']) };
    const receipt = seal(
      {
        ...artifact.receipt,
        componentId: sealedArtifact.componentId,
        componentDigest: sealedArtifact.componentDigest,
      },
      { key },
    );
    return { ...sealedArtifact, receipt };
  }

  /**
   * A delivery for the task: fourteen sealed component artifacts, the bundle and its receipt.
   * Hooks: artifact(a, index), reference(ref, index), bundle(b), bundleReceipt(r), delivery(d).
   * quotes: {anchorId: text} for exact evidence quotes; descriptorExpiresAt: the concept index's
   * expiry (else the policy's lifetime from now); componentKey(index): another signer for one
   * component's receipt.
   */
  function matterDelivery(task, o = {}) {
    const key = o.key ?? keys.runtime;
    const hooks = o.hooks ?? {};
    const runId = o.runId ?? `run-${randomUUID()}`;
    const who = pick(task, ['tenantId', 'principalId', 'organizationId', 'matterReference']);
    const taskDigest = pageDigest(task);
    const executionManifestDigest = label(`execution manifest ${runId}`);
    const receiptTemplate = (id) => ({
      receiptVersion: 1,
      receiptId: `receipt-${id}`,
      componentId: '',
      componentDigest: '',
      taskDigest,
      executionManifestDigest,
      issuedAt: at(-500),
      ...who,
      runId,
    });
    const artifacts = COMPONENT_TYPES.map((type, index) => {
      const items = componentItems(type, task, o.itemsPerComponent ?? 1, o.textLength ?? 48, runId, o);
      const artifact = {
        artifactVersion: 1,
        componentId: `component-${type}`,
        componentType: type,
        matterReference: task.matterReference,
        taskDigest,
        executionManifestDigest,
        items,
        itemCount: items.length,
        createdAt: at(-1000),
        componentDigest: '',
        receipt: receiptTemplate(`component-${type}`),
      };
      return sealArtifact(run(hooks.artifact, artifact, index), o.componentKey?.(index) ?? key);
    });
    const counts = { total: 0 };
    for (const a of artifacts) {
      counts[COUNT_KEYS[a.componentType]] = a.itemCount;
      counts.total += a.itemCount;
    }
    const orderedCounts = {};
    for (const k of [...Object.values(COUNT_KEYS), 'total']) orderedCounts[k] = counts[k] ?? 0;
    const components = artifacts.map((a, index) =>
      run(
        hooks.reference,
        {
          componentId: a.componentId,
          componentType: a.componentType,
          componentDigest: a.componentDigest,
          receiptDigest: a.receipt.receiptDigest,
          itemCount: a.itemCount,
        },
        index,
      ),
    );
    let bundle = {
      protocolVersion: 1,
      bundleVersion: 1,
      bundleId: `bundle-${runId}`,
      matterReference: task.matterReference,
      proposalOnly: true,
      noMutation: true,
      taskDigest,
      executionManifestDigest,
      components,
      counts: orderedCounts,
      confidence: confidence('Components agree on the selected spans.'),
      provenance: {
        matterReference: task.matterReference,
        taskDigest,
        executionManifestDigest,
        authorizationReceiptDigest: task.authorizationReceipt.receiptDigest,
        sourceAnchors: clone(task.selectedDocumentSpans),
        verifiedPriorResults: (task.priorResultReferences ?? []).map((reference) => ({
          reference: clone(reference),
          authenticated: true,
          verifiedAt: at(-2000),
          verifierCapabilityDigest: key.issuerCapabilityDigest,
        })),
      },
      completedAt: at(),
      bundleDigest: '',
      receipt: null,
    };
    bundle = run(hooks.bundle, bundle);
    bundle.bundleDigest = digestWithout(bundle, ['bundleDigest', 'receipt']);
    const bundleReceipt = run(hooks.bundleReceipt, {
      receiptVersion: 1,
      receiptId: `receipt-bundle-${runId}`,
      bundleId: bundle.bundleId,
      bundleDigest: bundle.bundleDigest,
      taskDigest,
      executionManifestDigest,
      componentReceiptDigests: artifacts.map((a) => a.receipt.receiptDigest),
      issuedAt: at(),
      ...who,
      runId,
    });
    bundle.receipt = seal(bundleReceipt, { key });
    return run(hooks.delivery, { bundle, componentArtifacts: artifacts });
  }

  // ---- controlled drafting ----

  function draftingPolicy(hook) {
    const policy = run(hook, {
      policyVersion: '1',
      policyDigest: '',
      maximumSections: 1000,
      maximumClauses: 10000,
      maximumCharacters: 10_000_000,
      maximumAuthorities: 100,
      maximumModelAttempts: 2,
      allowUnverifiedAuthorities: false,
      forbiddenPrivacyTerms: [],
      forbiddenPlaceholderPatterns: [],
    });
    return { ...policy, policyDigest: digestWithout(policy, ['policyDigest']) };
  }

  function templateBinding() {
    return {
      templateId: 'template-petition',
      templateVersionId: 'template-petition-v1',
      templateDigest: label('template petition v1'),
      schemaVersion: '1',
      revision: 1,
      lifecycle: 'active',
    };
  }

  function baseVersionBinding(o = {}) {
    const editable = o.editableText ?? 'The petitioner states as follows.';
    return {
      documentId: o.documentId ?? 'artefact-draft-1',
      documentVersionId: o.documentVersionId ?? 'artefact-draft-1-v2',
      revision: o.revision ?? 2,
      contentHash: bytesDigest(o.html ?? `<p>${editable}</p>`),
      lifecycle: 'active',
      editableTextDigest: bytesDigest(editable),
      editableTextEncoding: 'utf-8',
      offsetUnit: 'unicode_code_point',
    };
  }

  function priorReview(referenceId, resultDigest, terminalReceiptDigest) {
    return seal(
      {
        referenceId,
        resultDigest,
        terminalReceiptDigest,
        reviewStatus: 'accepted',
        reviewerId: 'standin-reviewer',
        reviewedAt: at(-7200_000),
        expiresAt: at(24 * 3600_000),
      },
      {
        digestField: 'reviewReceiptDigest',
        payloadExcluded: ['signedPayloadDigest', 'signature', 'reviewReceiptDigest'],
      },
    );
  }

  function draftingPriorBinding(i, who) {
    const referenceId = `drafting-prior-${i}`;
    const digest = label(`drafting prior result ${i}`);
    const terminalReceiptDigest = label(`drafting prior terminal ${i}`);
    const signed = label(`drafting prior terminal payload ${i}`);
    const binding = {
      referenceId,
      kind: 'matter_intelligence_bundle',
      digest,
      ...who,
      sourceRunId: `prior-run-${i}`,
      sourceWorkflowId: 'matter-intelligence',
      sourceWorkflowVersion: '1',
      sourceTaskType: 'matter.intelligence.analyze',
      sourceTaskVersion: '1',
      sourceExecutionManifestDigest: label(`drafting prior manifest ${i}`),
      terminalReceiptId: `prior-terminal-${i}`,
      terminalReceiptDigest,
      terminalReceiptIssuedAt: at(-3600_000),
      terminalReceiptExpiresAt: at(24 * 3600_000),
      terminalReceiptIssuer: keys.runtime.issuer,
      terminalReceiptIssuerCapabilityDigest: keys.runtime.issuerCapabilityDigest,
      terminalReceiptSigningKeyId: keys.runtime.signingKeyId,
      terminalReceiptSignatureAlgorithm: keys.runtime.signatureAlgorithm,
      terminalReceiptSignedPayloadDigest: signed,
      terminalReceiptSignature: keys.runtime.sign(signed),
      terminal: true,
      acknowledgement: priorAcknowledgement({
        referenceId,
        resultDigest: digest,
        receiptDigest: terminalReceiptDigest,
        ...who,
        authorizationReceiptId: `prior-authorization-${i}`,
        authorizationReceiptDigest: label(`drafting prior authorization ${i}`),
      }),
      review: priorReview(referenceId, digest, terminalReceiptDigest),
    };
    return binding;
  }

  /** A drafting task selection: the task without its authorization receipt. */
  function draftingSelection(o = {}) {
    const who = {
      tenantId: o.tenantId ?? 'standin-tenant',
      principalId: o.principalId ?? 'standin-principal',
      organizationId: o.organizationId ?? 'standin-organization',
      matterReference: o.matterReference ?? 'matter-1',
    };
    const matterRevision = o.matterRevision ?? 4;
    const spans =
      o.spans ??
      Array.from({ length: o.spanCount ?? 2 }, (_, i) => span(i + 1, { matterReference: who.matterReference }));
    const priors = o.priors ?? Array.from({ length: o.priorCount ?? 1 }, (_, i) => draftingPriorBinding(i + 1, who));
    const baseVersion = o.baseVersion ?? baseVersionBinding(o.base);
    const template = templateBinding();
    const inputRevisions = [
      { entityType: 'matter', entityId: who.matterReference, revision: matterRevision },
      { entityType: 'document_version', entityId: baseVersion.documentVersionId, revision: baseVersion.revision },
      { entityType: 'template_version', entityId: template.templateVersionId, revision: template.revision },
    ];
    for (const s of spans)
      inputRevisions.push({ entityType: 'document_version', entityId: s.documentVersionId, revision: 1 });
    const selection = {
      protocolVersion: 1,
      taskType: o.taskType ?? 'controlled_drafting.create_proposal',
      taskVersion: '1',
      ...who,
      matterRevision,
      inputRevisions,
      requestedSourceScope: ['matter_document'],
      // The page's order: the base version, the spans, the priors as they are, the template.
      inputReferences: [
        { referenceId: baseVersion.documentVersionId, kind: 'drafting_base_version', digest: baseVersion.contentHash },
        ...spans.map((s) => ({ referenceId: s.anchorId, kind: 'matter_document_span', digest: pageDigest(s) })),
        ...priors,
        { referenceId: template.templateVersionId, kind: 'drafting_template', digest: template.templateDigest },
      ],
      resourceBudget: resourceBudget(),
      documentType: o.documentType ?? 'petition',
      proposalOnly: true,
      noCanonicalMutation: true,
      baseVersion,
      sourceSpans: spans,
      priorResults: priors,
      template,
      draftingInstructions: o.instructions ?? 'Draft a petition from the selected spans.',
      policy: draftingPolicy(o.policy),
    };
    return run(o.hook, selection);
  }

  function draftingAuthorizationReceipt(selection, o = {}) {
    return seal(
      run(o.hook, {
        receiptVersion: 1,
        receiptId: `drafting-authorization-${randomUUID()}`,
        tenantId: selection.tenantId,
        principalId: selection.principalId,
        organizationId: selection.organizationId,
        matterReference: selection.matterReference,
        matterRevision: selection.matterRevision,
        taskType: selection.taskType,
        taskVersion: '1',
        selectionDigest: pageDigest(selection),
        policyDigest: selection.policy?.policyDigest,
        issuedAt: o.issuedAt ?? at(-60_000),
        expiresAt: o.expiresAt ?? at(3600_000),
      }),
      { key: o.key ?? keys.runtime },
    );
  }

  function draftingTask(o = {}) {
    const selection = draftingSelection(o);
    return run(o.task, {
      ...selection,
      authorizationReceipt: draftingAuthorizationReceipt(selection, o.receipt ?? {}),
    });
  }

  function draftingProvenance(task, anchor, text) {
    return {
      sourceSpanIds: [anchor.anchorId],
      priorResultIds: [],
      evidenceSlices: [
        {
          anchorId: anchor.anchorId,
          relativeStart: 0,
          relativeEnd: Math.max(1, [...text].length),
          exactQuote: text,
          exactQuoteHash: bytesDigest(text),
          extractionCompletionDigest: anchor.extractionCompletionDigest,
        },
      ],
      priorEvidencePaths: [],
      templateVersionId: task.template.templateVersionId,
      baseDocumentVersionId: task.baseVersion.documentVersionId,
      matterRevision: task.matterRevision,
    };
  }

  /** The whole result's provenance: every span anchor and prior of the task, in task order. */
  function resultProvenance(task, text) {
    const provenance = draftingProvenance(task, task.sourceSpans[0], text);
    provenance.sourceSpanIds = task.sourceSpans.map((s) => s.anchorId);
    provenance.priorResultIds = task.priorResults.map((p) => p.referenceId);
    provenance.priorEvidencePaths = task.priorResults.map((p) => ({
      referenceId: p.referenceId,
      jsonPointer: '/components/0',
      valueDigest: p.digest,
    }));
    return provenance;
  }

  /**
   * A result for the drafting task: sections of clauses whose assertions are their texts, one
   * redline, the model operation and the component, subject and terminal receipts.
   * With `quotes` (span texts by anchor id, as uploaded) each clause draws on one span: the
   * instructions' words and the span's text, quoted exactly in its evidence; one clause per span
   * unless `clausesPerSection` says otherwise. With `baseEditableText` (the base's editable text,
   * when its digest is the task's) the redline inserts at the end of that text, else at
   * `redlineOffset`.
   * Hooks: section(s, index), result(r) (before its digests), operation(op), componentReceipt(r, i),
   * subjectReceipt(r), terminalReceipt(r), final(result).
   */
  function draftingResult(task, o = {}) {
    const key = o.key ?? keys.runtime;
    const hooks = o.hooks ?? {};
    const runId = o.runId ?? `run-${randomUUID()}`;
    const anchors = task.sourceSpans;
    const quotes = o.quotes ?? null;
    const sectionCount = o.sections ?? 1;
    const clauseCount = o.clausesPerSection ?? (quotes ? anchors.length : 1);
    const clauseLength = o.clauseLength ?? 80;
    const instruction =
      String(task.draftingInstructions ?? '')
        .trim()
        .replace(/[.\s]+$/u, '') || 'As drafted';
    const quoteOf = (anchor) => (typeof quotes?.[anchor.anchorId] === 'string' ? quotes[anchor.anchorId].trim() : '');
    const clauseText = (index, anchor) => {
      const quote = quoteOf(anchor);
      if (quote) return `${instruction}: ${quote}`;
      return `Clause ${index}: the petitioner relies on the record. `
        .repeat(Math.max(1, Math.ceil(clauseLength / 56)))
        .slice(0, clauseLength)
        .trim();
    };
    // The evidence quotes the span itself when its text is known.
    const evidence = (anchor, text) => draftingProvenance(task, anchor, quoteOf(anchor) || text);
    const taskDigest = pageDigest(task);
    const executionManifestDigest = label(`drafting execution manifest ${runId}`);
    const completedAt = at();
    const sections = [];
    const assertions = [];
    let clauseIndex = 0;
    for (let s = 0; s < sectionCount; s++) {
      const clauses = [];
      for (let c = 0; c < clauseCount; c++, clauseIndex++) {
        const anchor = anchors[clauseIndex % anchors.length];
        const text = clauseText(clauseIndex, anchor);
        const assertionId = `assertion-${clauseIndex}`;
        assertions.push({
          assertionId,
          statement: text,
          supportType: 'source',
          sourceSpanIds: [anchor.anchorId],
          authorityIds: [],
          provenance: evidence(anchor, text),
        });
        clauses.push({
          clauseId: `clause-${clauseIndex}`,
          heading: `Clause ${clauseIndex}`,
          text,
          assertionIds: [assertionId],
          authorityIds: [],
          provenance: evidence(anchor, text),
          supportStatus: 'supported',
          confidence: { score: 0.8, band: 'high', uncertainty: 'limited', rationale: 'Quoted from the record.' },
        });
      }
      const heading = quotes && sectionCount === 1 ? instruction.slice(0, 120) : `Section ${s + 1}`;
      sections.push(run(hooks.section, { sectionId: `section-${s}`, heading, clauses }, s));
    }
    const known =
      typeof o.baseEditableText === 'string' && bytesDigest(o.baseEditableText) === task.baseVersion.editableTextDigest;
    const editable = known ? o.baseEditableText : 'The petitioner states as follows.';
    const redlineOffset = known ? [...editable].length : (o.redlineOffset ?? [...editable].length);
    let result = {
      protocolVersion: 1,
      resultVersion: 1,
      resultId: `result-${runId}`,
      taskType: task.taskType,
      documentType: task.documentType,
      proposalOnly: true,
      noCanonicalMutation: true,
      matterReference: task.matterReference,
      matterRevision: task.matterRevision,
      baseVersion: clone(task.baseVersion),
      template: clone(task.template),
      taskDigest,
      executionManifestDigest,
      modelOperation: null,
      sections,
      assertions,
      authorities: [],
      verificationStatus: 'not_applicable',
      provenance: resultProvenance(task, quoteOf(anchors[0]) || sections[0].clauses[0].text),
      confidence: { score: 0.8, band: 'high', uncertainty: 'limited', rationale: 'Every clause quotes the record.' },
      outstandingIssues: [],
      redlineProposals: [
        {
          editId: 'edit-1',
          operation: 'insert',
          baseDocumentVersionId: task.baseVersion.documentVersionId,
          baseEditableTextDigest: task.baseVersion.editableTextDigest,
          offsetUnit: 'unicode_code_point',
          startOffset: redlineOffset,
          endOffset: redlineOffset,
          proposedText: ' The record supports the petition.',
          rationale: 'Adds the conclusion drawn from the record.',
          sourceClauseIds: ['clause-0'],
        },
      ],
      componentReceipts: [],
      subjectReceipt: null,
      terminalReceipt: null,
      completedAt,
      resultDigest: '',
    };
    result = run(hooks.result, result);
    const usage = { inputTokens: 1200, outputTokens: 800, costMicros: 4200, latencyMs: 950 };
    let operation = {
      operationId: `operation-${runId}`,
      attempt: 1,
      requestDigest: label(`model request ${runId}`),
      egressDecisionDigest: label(`egress decision ${runId}`),
      outputDigest: label(`model output ${runId}`),
      proposalDigest: pageDigest(pick(result, PROPOSAL_MEMBERS)),
      usageDigest: '',
      ...usage,
      operationDigest: '',
    };
    operation.usageDigest = pageDigest(pick(operation, ['inputTokens', 'outputTokens', 'costMicros', 'latencyMs']));
    operation = run(hooks.operation, operation);
    operation.operationDigest = digestWithout(operation, ['operationDigest']);
    result.modelOperation = operation;
    result.resultDigest = digestWithout(result, [
      'resultDigest',
      'componentReceipts',
      'subjectReceipt',
      'terminalReceipt',
    ]);
    const receipt = (kind, subjectId, subjectDigest, parents, issuedAt) => ({
      receiptVersion: 1,
      receiptId: `receipt-${kind}-${subjectId}`,
      receiptKind: kind,
      subjectId,
      subjectDigest,
      taskDigest,
      executionManifestDigest,
      parentReceiptDigests: parents,
      modelOperationDigest: operation.operationDigest,
      tenantId: task.tenantId,
      principalId: task.principalId,
      organizationId: task.organizationId,
      matterReference: task.matterReference,
      runId,
      terminal: kind === 'terminal',
      issuedAt,
    });
    const earlier = new Date(Date.parse(completedAt) - 2000).toISOString();
    const before = new Date(Date.parse(completedAt) - 1000).toISOString();
    result.componentReceipts = result.sections.map((section, i) =>
      seal(run(hooks.componentReceipt, receipt('component', section.sectionId, pageDigest(section), [], earlier), i), {
        key,
      }),
    );
    result.subjectReceipt = seal(
      run(
        hooks.subjectReceipt,
        receipt(
          'subject',
          result.resultId,
          result.resultDigest,
          result.componentReceipts.map((r) => r.receiptDigest),
          before,
        ),
      ),
      { key },
    );
    result.terminalReceipt = seal(
      run(
        hooks.terminalReceipt,
        receipt('terminal', result.resultId, result.resultDigest, [result.subjectReceipt.receiptDigest], completedAt),
      ),
      { key },
    );
    return run(hooks.final, result);
  }

  /** The approval authority's signed answer to a controlled-draft approval request. */
  function approvalReceipt(request, o = {}) {
    return seal(
      run(o.hook, {
        receiptVersion: 1,
        receiptId: `approval-${randomUUID()}`,
        tenantId: request.tenantId,
        principalId: o.principalId ?? 'standin-reviewer',
        organizationId: request.organizationId,
        matterReference: request.matterReference,
        candidateArtefactId: request.candidateArtefactId,
        candidateVersionId: request.candidateVersionId,
        candidateContentHash: request.candidateContentHash,
        baseArtefactId: request.baseArtefactId,
        baseVersionId: request.baseVersionId,
        baseContentHash: request.baseContentHash,
        resultId: request.resultId,
        resultDigest: request.resultDigest,
        runId: request.runId,
        reviewId: request.reviewId,
        role: request.requiredReviewerRole,
        entitlement: request.entitlement,
        decision: request.decision,
        selfApprovalAllowed: request.separationPolicy?.selfApprovalAllowed ?? false,
        issuedAt: o.issuedAt ?? at(-1000),
        expiresAt: request.expiresAt,
      }),
      { key: o.key ?? keys.approval },
    );
  }

  function approvalRequest(o = {}) {
    return {
      requestVersion: 1,
      approvalRequestId: randomUUID(),
      tenantId: 'standin-tenant',
      organizationId: 'standin-organization',
      matterReference: 'matter-1',
      candidateArtefactId: 'artefact-draft-1',
      candidateVersionId: 'artefact-draft-1-v3',
      candidateContentHash: label('candidate'),
      baseArtefactId: 'artefact-draft-1',
      baseVersionId: 'artefact-draft-1-v2',
      baseContentHash: label('base'),
      resultId: 'result-1',
      resultDigest: label('result'),
      runId: 'run-1',
      reviewId: 'review-1',
      draftAuthorPrincipalId: 'standin-principal',
      requiredReviewerRole: 'senior-reviewer',
      entitlement: 'controlled_drafting.approve',
      decision: 'approved',
      separationPolicy: { selfApprovalAllowed: false, policyDigest: label('separation policy') },
      expiresAt: at(15 * 60_000),
      ...o,
    };
  }

  /** One valid message for each name the workstation checks, keyed by family and name. */
  function checkedMessages() {
    const request = negotiationRequest();
    const input = egressGateInput();
    const mTask = matterTask();
    const dTask = draftingTask();
    return {
      milestone3: {
        protocolNegotiationResult: negotiationResult(request),
        egressGateInput: input,
        egressDecision: egressDecision(input),
        progressPage: progressPage({
          runId: 'run-1',
          events: [progressEvent({ runId: 'run-1', sequence: 1, state: 'running' })],
          nextCursor: '1',
          hasMore: false,
        }),
        runReconciliationDto: reconciliation({
          runId: 'run-1',
          state: 'result_ready',
          revision: 3,
          resultReferences: [{ referenceId: 'result-1', kind: 'result', digest: label('result bytes') }],
        }),
      },
      milestone7: {
        matterAuthorizationReceipt: mTask.authorizationReceipt,
        matterIntelligenceDelivery: matterDelivery(mTask),
      },
      milestone8: {
        draftingAuthorizationReceipt: dTask.authorizationReceipt,
        controlledDraftingTask: dTask,
        controlledDraftingResult: draftingResult(dTask),
      },
    };
  }

  return {
    keyring,
    keys,
    at,
    seal,
    label,
    negotiationRequest,
    negotiationResult,
    egressGateInput,
    egressDecision,
    progressEvent,
    progressPage,
    reconciliation,
    span,
    spanReference,
    priorResultReference,
    matterSelection,
    matterAuthorizationReceipt,
    matterTask,
    matterDelivery,
    sealArtifact,
    draftingSelection,
    draftingAuthorizationReceipt,
    draftingTask,
    draftingResult,
    draftingPriorBinding,
    approvalRequest,
    approvalReceipt,
    checkedMessages,
  };
}

/** A deep copy of a message changed by `change` (which may edit in place or return a value). */
export function mutate(message, change) {
  const copy = clone(message);
  return change(copy) ?? copy;
}

export { canonicalJson, pageDigest, bytesDigest };
