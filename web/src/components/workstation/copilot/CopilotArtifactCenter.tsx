// The centre-pane editor of Copilot artifacts: one tab per open artifact, the read-only panels,
// and the task-preparation forms whose exact inputs the lawyer confirms before anything runs.
// Only a Copilot service that yields proposals reaches it; the legal-query client yields none.
import { useEffect, useState, type FormEvent } from 'react';

import { useActiveMatter, useRuntimeUI } from '../matter/MatterProvider';
import type { CopilotArtifact } from '../../../lib/copilot/artifactProjection';
import { CitationReport, CopilotMarkdown } from './CopilotCards';
import { PrepareTaskButtons } from './PrepareTaskButtons';
import './artifactCenter.css';
import type { JsonObject } from '../../../lib/json';
import { displayDateTime } from '../../../lib/dates';

export interface ArtifactCenterState {
  tabs: CopilotArtifact[];
  activeId: string | null;
}

export interface CopilotArtifactCenterProps {
  state: ArtifactCenterState;
  onSelect: (artifactId: string) => void;
  onClose: (artifactId: string) => void;
  /** Opens another artifact (a task preparation chosen here); absent, none can be prepared. */
  onOpen?: (artifact: CopilotArtifact) => void;
}

export const SOURCE_CLASSES = [
  'first_party_corpus',
  'official_web',
  'licensed_provider',
  'approved_aggregator',
  'commentary',
] as const;

export const LIMIT_KEYS = [
  'maxQueries',
  'maxSources',
  'maxEvidenceItems',
  'maxPassagesPerSource',
  'maxExactPagesPerSource',
  'maxDurationSeconds',
] as const;
type Limits = Record<(typeof LIMIT_KEYS)[number], number>;

export const RESEARCH_PRESETS: ReadonlyArray<{ id: string; label: string; description: string; limits: Limits }> = [
  {
    id: 'quick',
    label: '⚡ Quick Scan',
    description: 'Targeted statutory check (60s)',
    limits: {
      maxQueries: 3,
      maxSources: 5,
      maxEvidenceItems: 10,
      maxPassagesPerSource: 2,
      maxExactPagesPerSource: 3,
      maxDurationSeconds: 60,
    },
  },
  {
    id: 'standard',
    label: '⚖️ Standard Brief',
    description: 'Full case law analysis (300s)',
    limits: {
      maxQueries: 8,
      maxSources: 12,
      maxEvidenceItems: 24,
      maxPassagesPerSource: 4,
      maxExactPagesPerSource: 6,
      maxDurationSeconds: 300,
    },
  },
  {
    id: 'deep',
    label: '🔍 Deep Search',
    description: 'Exhaustive precedent search (600s)',
    limits: {
      maxQueries: 16,
      maxSources: 24,
      maxEvidenceItems: 48,
      maxPassagesPerSource: 8,
      maxExactPagesPerSource: 12,
      maxDurationSeconds: 600,
    },
  },
];

const STOP_CRITERIA = Object.freeze({
  minimumCoveragePercent: 80,
  maxConsecutiveSearchesWithoutNewEvidence: 3,
  maxUnresolvedQuestions: 2,
});

const PREPARATION_FAILURES: Readonly<Record<string, string>> = Object.freeze({
  copilot_intent_revision_stale: 'The matter changed. Re-run Copilot before executing this intent.',
  copilot_intent_cross_matter: 'The proposal belongs to another matter.',
  copilot_intent_outcome_binding_invalid: 'The acknowledged Copilot result could not be verified.',
  copilot_intent_execution_unavailable:
    'The owning Matter Intelligence and Controlled Drafting services are unavailable.',
});

export function preparationFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error ?? '');
  return PREPARATION_FAILURES[message] ?? 'The intent could not be prepared safely.';
}

const spaced = (value: string) => value.replace(/_/g, ' ');

function useExecute(artifact: CopilotArtifact) {
  const runtime = useRuntimeUI();
  const matter = useActiveMatter();
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const execute = async (payload: JsonObject) => {
    const port = runtime.copilot;
    const matterId = matter?.id as string | undefined;
    if (!port?.executeIntent || !matterId) {
      setError(preparationFailureText(new Error('copilot_intent_execution_unavailable')));
      return;
    }
    setSubmitting(true);
    setError(null);
    try {
      await port.executeIntent(matterId, runtime.diagnostics.copilot.principalId, artifact.conversationId, {
        proposalId: artifact.content.proposal?.id,
        ...payload,
      });
    } catch (failure) {
      setError(preparationFailureText(failure));
    } finally {
      setSubmitting(false);
    }
  };
  return { execute, submitting, error, runtime, matter };
}

function ResearchForm({ artifact }: { artifact: CopilotArtifact }) {
  const proposal: JsonObject = artifact.content.proposal ?? {};
  const { execute, submitting, error } = useExecute(artifact);
  const [question, setQuestion] = useState(String(proposal.objective ?? ''));
  const [jurisdiction, setJurisdiction] = useState('');
  const [asOfDate, setAsOfDate] = useState('');
  const [classes, setClasses] = useState<string[]>(['official_web']);
  const [preset, setPreset] = useState<string | null>('standard');
  const [limits, setLimits] = useState<Limits>(RESEARCH_PRESETS[1].limits);
  const sourceScope = String(proposal.sourceScope || 'matter-scoped');
  const valid =
    question.trim() !== '' &&
    jurisdiction.trim() !== '' &&
    asOfDate !== '' &&
    classes.length > 0 &&
    LIMIT_KEYS.every((key) => Number.isInteger(limits[key]) && limits[key] >= 1);

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!valid || submitting) return;
    void execute({
      intent: 'research',
      request: {
        question: question.trim(),
        jurisdiction: jurisdiction.trim(),
        asOfDate,
        sourceScope,
        sourceClasses: SOURCE_CLASSES.filter((name) => classes.includes(name)),
        contraryAuthoritySearchRequired: true,
        stopCriteria: { ...STOP_CRITERIA },
        resourceLimits: { ...limits },
      },
    });
  };

  return (
    <form className="copilot-prep" onSubmit={onSubmit}>
      <p>Review and explicitly confirm every Research input. Acceptance alone does not run the task.</p>
      <label>
        Research question
        <textarea required value={question} onChange={(event) => setQuestion(event.target.value)} />
      </label>
      <label>
        Jurisdiction
        <input required value={jurisdiction} onChange={(event) => setJurisdiction(event.target.value)} />
      </label>
      <label>
        As-of date
        <input required type="date" value={asOfDate} onChange={(event) => setAsOfDate(event.target.value)} />
      </label>
      <fieldset>
        <legend>Source classes</legend>
        {SOURCE_CLASSES.map((name) => (
          <label key={name}>
            <input
              type="checkbox"
              checked={classes.includes(name)}
              onChange={(event) =>
                setClasses((current) =>
                  event.target.checked ? [...current, name] : current.filter((entry) => entry !== name),
                )
              }
            />
            {spaced(name)}
          </label>
        ))}
      </fieldset>
      <p>Source scope: {sourceScope}</p>
      <fieldset>
        <legend>Execution preset</legend>
        {RESEARCH_PRESETS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            aria-pressed={preset === entry.id}
            onClick={() => {
              setPreset(entry.id);
              setLimits(entry.limits);
            }}
          >
            <strong>{entry.label}</strong> <span>{entry.description}</span>
          </button>
        ))}
      </fieldset>
      <fieldset>
        <legend>Limits</legend>
        {LIMIT_KEYS.map((key) => (
          <label key={key}>
            {key}
            <input
              type="number"
              min={1}
              value={Number.isFinite(limits[key]) ? limits[key] : ''}
              onChange={(event) => {
                setPreset(null);
                setLimits((current) => ({ ...current, [key]: Number.parseInt(event.target.value, 10) }));
              }}
            />
          </label>
        ))}
      </fieldset>
      <p>
        Stop criteria: 80% minimum coverage, at most 3 searches without new evidence, and at most 2 unresolved
        questions. Contrary-authority search is required.
      </p>
      {error && <p role="alert">{error}</p>}
      <button type="submit" disabled={!valid || submitting}>
        {submitting ? 'Submitting...' : 'Confirm inputs and run Research'}
      </button>
    </form>
  );
}

function VerifyForm({ artifact }: { artifact: CopilotArtifact }) {
  const { execute, submitting, error, runtime, matter } = useExecute(artifact);
  const [results, setResults] = useState<JsonObject[]>([]);
  const [chosen, setChosen] = useState('');
  const matterId = matter?.id as string | undefined;
  useEffect(() => {
    const port = runtime.copilot;
    if (!port?.listAcknowledgedResearch || !matterId) return;
    let live = true;
    port
      .listAcknowledgedResearch(matterId, runtime.diagnostics.copilot.principalId)
      .then((found) => live && setResults(Array.isArray(found) ? (found as JsonObject[]) : []))
      .catch(() => live && setResults([]));
    return () => {
      live = false;
    };
  }, [runtime, matterId]);
  return (
    <form
      className="copilot-prep"
      onSubmit={(event) => {
        event.preventDefault();
        if (chosen && !submitting) void execute({ intent: 'verify', researchDesktopRequestId: chosen });
      }}
    >
      <p>
        Select one exact, locally acknowledged Research result. The workspace owns its immutable reference, pinned
        corpus, policy, budget, and egress construction.
      </p>
      {results.length === 0 ? (
        <p>No acknowledged Research result is available for this matter.</p>
      ) : (
        <fieldset>
          <legend>Acknowledged Research</legend>
          {results.map((result) => (
            <label key={result.desktopRequestId}>
              <input
                type="radio"
                name="research"
                required
                value={result.desktopRequestId}
                checked={chosen === result.desktopRequestId}
                onChange={() => setChosen(result.desktopRequestId)}
              />
              {result.title} ({displayDateTime(result.completedAt) ?? result.completedAt})
            </label>
          ))}
        </fieldset>
      )}
      {error && <p role="alert">{error}</p>}
      <button type="submit" disabled={!chosen || submitting}>
        {submitting ? 'Submitting...' : 'Confirm selection and verify'}
      </button>
    </form>
  );
}

function OwningWorkspace({ artifact, onLeave }: { artifact: CopilotArtifact; onLeave: () => void }) {
  const intent = String(artifact.content.intent ?? '');
  const requirements: string[] = Array.isArray(artifact.content.requirements) ? artifact.content.requirements : [];
  const intelligence = intent === 'intelligence';
  const open = () => {
    // The preparation gives way to the workspace it leads to, which the tab would cover.
    onLeave();
    window.dispatchEvent(new CustomEvent('veyrun-set-view', { detail: intelligence ? 'intelligence' : 'drafting' }));
    if (!intelligence) {
      requestAnimationFrame(() =>
        window.dispatchEvent(new CustomEvent('veyrun-prepare-controlled-drafting', { detail: { operation: intent } })),
      );
    }
  };
  return (
    <div className="copilot-prep">
      <h4>
        {intelligence ? 'Select exact Matter Intelligence inputs' : `Prepare ${intent.replace(/^drafting\./, '')}`}
      </h4>
      <p>
        {intelligence
          ? 'Use the existing selection workspace to choose immutable document versions, pages, spans, and reviewed prior results.'
          : 'DraftPad and Controlled Drafting own the exact active base version, template version, source spans, and acknowledged prior results. Nothing is applied automatically.'}
      </p>
      {requirements.length > 0 && (
        <ul>
          {requirements.map((requirement) => (
            <li key={requirement}>{spaced(requirement)}</li>
          ))}
        </ul>
      )}
      <button type="button" onClick={open}>
        Open owning workspace
      </button>
    </div>
  );
}

function ArtifactBody({ artifact, onLeave }: { artifact: CopilotArtifact; onLeave: () => void }) {
  const content = artifact.content;
  switch (artifact.type) {
    case 'agent_task_preparation':
      if (content.intent === 'research') return <ResearchForm artifact={artifact} />;
      if (content.intent === 'verify') return <VerifyForm artifact={artifact} />;
      return <OwningWorkspace artifact={artifact} onLeave={onLeave} />;
    case 'verification':
      return <CitationReport report={content.report ?? {}} />;
    case 'draft':
      return (
        <>
          <CopilotMarkdown text={content.text ?? ''} />
          <p>Preview only. Draft actions remain in DraftPad.</p>
        </>
      );
    case 'evidence':
      return (
        <dl>
          <dt>Source</dt>
          <dd>{content.source}</dd>
          <dt>Passage</dt>
          <dd>
            <blockquote>{content.passage}</blockquote>
          </dd>
          <dt>Locator</dt>
          <dd>{content.locator}</dd>
        </dl>
      );
    case 'source':
      return <p>{content.text}</p>;
    case 'matter_intelligence':
      return (
        <dl>
          <dt>Summary</dt>
          <dd>{content.summary || 'Verified immutable bundle projection.'}</dd>
          <dt>Completed</dt>
          <dd>{displayDateTime(content.completedAt) ?? (content.completedAt || 'Not reported')}</dd>
          <dt>Digest</dt>
          <dd>{content.digest || 'Not reported'}</dd>
          {Object.entries((content.counts ?? {}) as Record<string, unknown>).map(([name, count]) => (
            <div key={name}>
              <dt>{spaced(name)}</dt>
              <dd>{String(count)}</dd>
            </div>
          ))}
        </dl>
      );
    default:
      return null;
  }
}

export default function CopilotArtifactCenter({ state, onSelect, onClose, onOpen }: CopilotArtifactCenterProps) {
  const artifacts = state.tabs;
  const active = artifacts.find((artifact) => artifact.id === state.activeId) ?? artifacts[0];
  if (!active) return null;
  return (
    <section className="copilot-artifacts">
      <div role="tablist" aria-label="Open Copilot artifacts">
        {artifacts.map((artifact) => (
          <span key={artifact.id} className="copilot-artifacts__tab">
            <button
              type="button"
              role="tab"
              aria-selected={artifact.id === active.id}
              onClick={() => onSelect(artifact.id)}
            >
              {artifact.title}
            </button>
            <button type="button" aria-label={`Close ${artifact.title}`} onClick={() => onClose(artifact.id)}>
              ×
            </button>
          </span>
        ))}
      </div>
      {onOpen && <PrepareTaskButtons conversationId={active.conversationId} onOpen={onOpen} />}
      <div role="tabpanel" className="copilot-artifacts__panel" aria-label={active.title}>
        <p className="copilot-artifacts__kind">
          {active.editable ? 'Agent task preparation' : 'Read-only Copilot artifact'}
        </p>
        <h3>{active.title}</h3>
        <ArtifactBody key={active.id} artifact={active} onLeave={() => onClose(active.id)} />
      </div>
    </section>
  );
}
