// "Verify citations" under a Copilot answer that names a citation: the button, its busy state,
// and the answer's citations each marked: a statute "Verified" (with where it was found), "In
// this matter, not verified" or "Not found" (with what was searched); a case left to a law report. The check itself is the panel's (it knows the matter and the AI setting); a result
// belongs to the text it was made for, so a changed answer shows the button alone again.
import { useEffect, useMemo, useRef, useState } from 'react';

import {
  checkDetail,
  findCitations,
  MARK_TEXT,
  reportSummary,
  type CitationReport,
} from '../../../lib/copilot/citationCheck';
import { unableTo } from '../../../lib/plainWords';

export type CitationVerifier = (
  answer: string,
  signal: AbortSignal,
  onProgress: (position: number, total: number) => void,
) => Promise<CitationReport>;

type State =
  | { phase: 'idle' }
  | { phase: 'busy'; content: string; position?: number; total?: number }
  | { phase: 'done'; content: string; report: CitationReport }
  | { phase: 'failed'; content: string; error: string };

export function CitationVerification({ content, verify }: { content: string; verify: CitationVerifier }) {
  const [state, setState] = useState<State>({ phase: 'idle' });
  const running = useRef<AbortController | null>(null);
  const section = useRef<HTMLElement | null>(null);
  useEffect(() => () => running.current?.abort(), []);
  // The marks appear below the answer, possibly below the fold of the transcript: the transcript
  // (and only it, never the shell around it) scrolls them into sight.
  useEffect(() => {
    if (state.phase !== 'done' && state.phase !== 'failed') return;
    const node = section.current;
    const transcript = node?.closest('.copilot-transcript');
    if (!node || !transcript) return;
    const below = node.getBoundingClientRect().bottom - transcript.getBoundingClientRect().bottom;
    if (below > 0) transcript.scrollTop += below;
  }, [state.phase]);

  const start = async () => {
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    setState({ phase: 'busy', content });
    try {
      const report = await verify(content, controller.signal, (position, total) => {
        if (!controller.signal.aborted) setState({ phase: 'busy', content, position, total });
      });
      if (!controller.signal.aborted) setState({ phase: 'done', content, report });
    } catch (error) {
      if (!controller.signal.aborted)
        setState({ phase: 'failed', content, error: unableTo('verify the citations', error) });
    }
  };

  // Offered only where there is something to check.
  const cites = useMemo(() => findCitations(content).length > 0, [content]);
  // A result for another text (the answer changed since) is not shown.
  const current = state.phase !== 'idle' && state.content === content ? state : null;
  const busy = current?.phase === 'busy';
  if (!cites) return null;
  return (
    <section ref={section} className="copilot-citations" aria-label="Citation check" aria-busy={busy || undefined}>
      <button type="button" className="copilot-citations__verify" disabled={busy} onClick={() => void start()}>
        {busy ? 'Verifying citations…' : 'Verify citations'}
      </button>
      {current?.phase === 'busy' && (
        <p className="copilot-citations__busy" role="status">
          {current.total && current.total > 1
            ? `Checking citation ${current.position} of ${current.total}…`
            : 'Checking the citations of this answer…'}
        </p>
      )}
      {current?.phase === 'failed' && (
        <p className="copilot-citations__note copilot-citations__note--error" role="alert">
          {current.error}
        </p>
      )}
      {current?.phase === 'done' && <CitationResults report={current.report} />}
    </section>
  );
}

function CitationResults({ report }: { report: CitationReport }) {
  return (
    <>
      <p className="copilot-citations__summary" role="status">
        {reportSummary(report)}
      </p>
      {report.retrievalNote && (
        <p
          className={`copilot-citations__note${report.retrievalFailed ? ' copilot-citations__note--error' : ''}`}
          role={report.retrievalFailed ? 'alert' : undefined}
        >
          {report.retrievalNote}
        </p>
      )}
      <ul className="copilot-citations__list">
        {report.checks.map((check) => (
          <li key={check.citation.label} className="copilot-citations__item">
            <span className="copilot-citations__name">{check.citation.label}</span>
            <span className={`copilot-citations__mark copilot-citations__mark--${check.mark}`}>
              {MARK_TEXT[check.mark]}
            </span>
            {checkDetail(check) && <span className="copilot-citations__where">{checkDetail(check)}</span>}
          </li>
        ))}
      </ul>
    </>
  );
}
