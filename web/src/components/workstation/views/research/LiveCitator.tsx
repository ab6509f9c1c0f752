// The matter's statutory citations: a section of an old code is looked up in the transition
// tables and stored with its suggested 2023 equivalent; nothing is ever marked verified here.
import { unableTo } from '../../../../lib/plainWords';
import { useMemo, useState, type FormEvent } from 'react';

import { ACT_CHOICES, DEFAULT_ACT_CHOICE, prepareCitation } from '../../../../lib/citationTransitions';
import { useActiveMatter, useMatterCommands, useNotifications } from '../../matter/MatterProvider';
import type { ViewProps } from '../../shell/viewContract';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import '../../../../styles/featurePanels.css';
import './research.css';

type Citation = Record<string, unknown> & { id?: unknown };

const text = (value: unknown) => (typeof value === 'string' ? value : '');

const STATUS: Record<string, { label: string; tone: string }> = {
  'mapping-suggested': { label: 'Mapping suggested', tone: 'warning' },
  verified: { label: 'Source verified', tone: 'active' },
};
const statusOf = (status: unknown) => STATUS[text(status)] ?? { label: 'Unverified', tone: 'tertiary' };

const EMPTY = { section: '', act: DEFAULT_ACT_CHOICE as string, source: '' };

export default function LiveCitator(_props: ViewProps) {
  const matter = useActiveMatter();
  const { addCitation, removeCitation } = useMatterCommands();
  const { showToast } = useNotifications();
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState(EMPTY);
  const [openId, setOpenId] = useState<string | null>(null);

  const citations = useMemo(
    () =>
      ((matter?.citations ?? []) as (Citation | null)[]).filter(
        (citation): citation is Citation => !!citation && typeof citation === 'object',
      ),
    [matter?.citations],
  );

  const add = async (event: FormEvent) => {
    event.preventDefault();
    const prepared = prepareCitation(draft);
    if (!prepared.ok) {
      showToast(prepared.error, 'error');
      return;
    }
    const answer = await addCitation({ ...prepared.citation });
    if (!answer.ok) {
      showToast(unableTo('add the citation', answer.error), 'error');
      return;
    }
    setDraft(EMPTY);
    setAdding(false);
    showToast('Citation added as unverified until checked against an authoritative source', 'success');
  };

  const remove = async (id: string) => {
    const answer = await removeCitation(id);
    if (!answer.ok) showToast(unableTo('remove the citation', answer.error), 'error');
    else showToast('Citation removed', 'success');
  };

  return (
    <div className="ws-feature-panel ws-citator">
      <div className="ws-feature-toolbar">
        <span className="ws-research-pane__eyebrow">STATUTORY TRANSITION REFERENCE</span>
        <Button
          size="sm"
          variant={adding ? 'ghost' : 'primary'}
          aria-expanded={adding}
          disabled={!matter}
          onClick={() => setAdding((open) => !open)}
        >
          {adding ? 'Cancel' : '+ Add Cite'}
        </Button>
      </div>

      {adding && (
        <form className="qx-card ws-research-form" aria-label="Add citation" onSubmit={add} noValidate>
          <div className="ws-research-form__row">
            <Field id="ws-cite-section" label="SECTION">
              {(control) => (
                <input
                  {...control}
                  className="qx-input"
                  autoFocus
                  placeholder="e.g. 302, 482, 437"
                  value={draft.section}
                  onChange={(event) => setDraft({ ...draft, section: event.target.value })}
                />
              )}
            </Field>
            <Field id="ws-cite-act" label="ACT">
              {(control) => (
                <select
                  {...control}
                  className="qx-select"
                  value={draft.act}
                  onChange={(event) => setDraft({ ...draft, act: event.target.value })}
                >
                  {ACT_CHOICES.map((choice) => (
                    <option key={choice.key} value={choice.key}>
                      {choice.label}
                    </option>
                  ))}
                </select>
              )}
            </Field>
          </div>
          <Field id="ws-cite-source" label="SOURCE DOCUMENT ID OR URL (OPTIONAL)">
            {(control) => (
              <input
                {...control}
                className="qx-input"
                placeholder="Attach a matter document ID or authoritative URL"
                value={draft.source}
                onChange={(event) => setDraft({ ...draft, source: event.target.value })}
              />
            )}
          </Field>
          <div className="ws-research-form__actions">
            <Button type="submit" size="sm" variant="primary">
              Add Unverified Citation
            </Button>
          </div>
        </form>
      )}

      {citations.length === 0 ? (
        <p className="ws-empty-box ws-research-empty">
          No citations recorded. Add statutory sections manually to this matter.
        </p>
      ) : (
        <ul className="ws-research-list" aria-label="Citations">
          {citations.map((citation, index) => {
            const id = text(citation.id) || `citation-${index}`;
            const status = statusOf(citation.status);
            const open = openId === id;
            const note = text(citation.changeNote) || text(citation.change_note);
            const source = text(citation.sourceReference) || text(citation.documentId);
            return (
              <li key={id} className={`qx-card ws-citation${open ? ' ws-citation--open' : ''}`}>
                <button
                  type="button"
                  className="ws-citation__summary"
                  aria-expanded={open}
                  onClick={() => setOpenId(open ? null : id)}
                >
                  <span className={`ws-citation__dot ws-citation__dot--${status.tone}`} aria-hidden="true" />
                  <span className="ws-citation__section">{text(citation.section)}</span>
                  <span className="ws-citation__act">{text(citation.act)}</span>
                  <span className={`qx-badge ws-citation__badge ws-citation__badge--${status.tone}`}>
                    {status.label}
                  </span>
                </button>
                {open && (
                  <div className="ws-citation__details">
                    {text(citation.equivalent) && (
                      <p>
                        <strong>Replaced by:</strong> {text(citation.equivalent)}
                      </p>
                    )}
                    {note ? (
                      <p>
                        <strong>Transition Note:</strong> {note}
                      </p>
                    ) : (
                      citation.status === 'mapping-suggested' && (
                        <p>
                          <strong>Transition Note:</strong> This is a reference-table suggestion, not authoritative
                          verification. Check the official statute and effective date before use.
                        </p>
                      )
                    )}
                    <div className="ws-citation__footer">
                      <span className="ws-citation__source">
                        {source ? `Source attached: ${source}` : 'No source attached — mapped only'}
                      </span>
                      <Button size="sm" variant="ghost" onClick={() => void remove(text(citation.id))}>
                        Remove
                      </Button>
                    </div>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
