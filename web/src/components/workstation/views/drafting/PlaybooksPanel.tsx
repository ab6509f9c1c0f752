// Bilateral playbooks: the local self-review and the clause library for the chosen stance.
import { useId } from 'react';

import {
  CLAUSE_LIBRARY,
  CLAUSE_STANCES,
  clauseText,
  type ClauseEntry,
  type ClauseStance,
} from '../../../../lib/drafting';

export const capitalised = (stance: string) => stance.charAt(0).toUpperCase() + stance.slice(1);

export interface PlaybooksPanelProps {
  stance: ClauseStance;
  onStance: (stance: ClauseStance) => void;
  onRunChecks: () => void;
  onInsert: (entry: ClauseEntry, text: string) => void;
  readOnly: boolean;
}

export function PlaybooksPanel({ stance, onStance, onRunChecks, onInsert, readOnly }: PlaybooksPanelProps) {
  const headingId = useId();
  return (
    <aside className="ws-draft-side ws-draft-side--playbooks" aria-labelledby={headingId}>
      <h2 id={headingId} className="ws-draft-side__title">
        Bilateral Playbooks &amp; Audits
      </h2>
      <section className="ws-draft-playbook__box" aria-label="Self-Review Audit Report">
        <h3 className="ws-draft-playbook__heading">Self-Review Audit Report</h3>
        <button type="button" className="qx-button qx-button--secondary qx-button--sm" onClick={onRunChecks}>
          Run Local Checks
        </button>
        <p className="ws-draft-playbook__note">
          Use Run Local Checks for on-device structure, citation, and placeholder checks.
        </p>
      </section>
      <div className="ws-draft-playbook__stances" role="group" aria-label="Playbook Stance">
        <h3 className="ws-draft-playbook__heading" aria-hidden="true">
          Playbook Stance
        </h3>
        {CLAUSE_STANCES.map((option) => (
          <button
            key={option}
            type="button"
            className="qx-button qx-button--ghost qx-button--sm"
            aria-pressed={option === stance}
            onClick={() => onStance(option)}
          >
            {capitalised(option)}
          </button>
        ))}
      </div>
      <section className="ws-draft-playbook__library" aria-label={`Clause Library (${capitalised(stance)})`}>
        <h3 className="ws-draft-playbook__heading">Clause Library ({capitalised(stance)})</h3>
        <ul className="ws-draft-playbook__clauses">
          {CLAUSE_LIBRARY.map((entry) => {
            const text = clauseText(entry, stance);
            return (
              <li key={entry.key} className="ws-draft-playbook__clause">
                <h4 id={`${headingId}-${entry.key}`} className="ws-draft-playbook__clause-title">
                  {entry.title}
                </h4>
                <p className="ws-draft-playbook__risk">{entry.riskNote}</p>
                <p className="ws-draft-playbook__text">{text}</p>
                <button
                  type="button"
                  className="qx-button qx-button--secondary qx-button--sm"
                  aria-describedby={`${headingId}-${entry.key}`}
                  disabled={readOnly}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => onInsert(entry, text)}
                >
                  + Insert
                </button>
              </li>
            );
          })}
        </ul>
      </section>
    </aside>
  );
}
