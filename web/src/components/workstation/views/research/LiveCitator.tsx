// The matter's statutory citations: a section of an old code is looked up in the correspondence
// of the old and new codes and stored with its suggested 2023 equivalent; each card shows the
// row it rests on, how certain that row is, and where to check the official text. A citation
// reads "Verified" only after the lawyer marks it so, naming who checked it; the host records
// when.
import { unableTo } from '../../../../lib/plainWords';
import { useMemo, useRef, useState, type FormEvent } from 'react';

import {
  ACT_CHOICES,
  DEFAULT_ACT_CHOICE,
  offenceDateOf,
  prepareCitation,
  readCitation,
} from '../../../../lib/citationTransitions';
import { displayDate } from '../../../../lib/dates';
import { useActiveMatter, useMatterCommands, useNotifications } from '../../matter/MatterProvider';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import { Field, SelectField } from '../../ui/Field';
import '../../../../styles/featurePanels.css';
import './research.css';

type Citation = Record<string, unknown> & { id?: unknown };

const text = (value: unknown) => (typeof value === 'string' ? value : '');

// "Verified" only for a citation that was verified; a suggested mapping is still unverified.
const STATUS: Record<string, { label: string; tone: string }> = {
  'mapping-suggested': { label: 'Unverified · mapping suggested', tone: 'warning' },
  verified: { label: 'Verified', tone: 'active' },
};
const statusOf = (status: unknown) => STATUS[text(status)] ?? { label: 'Unverified', tone: 'tertiary' };

/** Who verified the citation and when, in words; null for a citation not verified. */
export function verificationLine(citation: Record<string, unknown>): string | null {
  if (text(citation.status) !== 'verified') return null;
  const by = text(citation.verifiedBy).trim();
  if (!by) return 'Verified; who checked it and when were not recorded';
  const on = displayDate(text(citation.verifiedAt));
  return on ? `Verified by ${by} on ${on}` : `Verified by ${by}`;
}

// The host keeps at most this many bytes of a name.
const VERIFIER_NAME_BYTES = 200;

const EMPTY = { section: '', act: DEFAULT_ACT_CHOICE as string, source: '' };

export default function LiveCitator(_props: ViewProps) {
  const matter = useActiveMatter();
  const { addCitation, removeCitation, markCitationVerified, markCitationUnverified } = useMatterCommands();
  const { showToast } = useNotifications();
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState(EMPTY);
  const [openId, setOpenId] = useState<string | null>(null);
  // The card whose "Mark verified" confirmation is open, and the name typed into it.
  const [confirmingId, setConfirmingId] = useState<string | null>(null);
  const [checkedBy, setCheckedBy] = useState('');
  const markButtons = useRef(new Map<string, HTMLButtonElement>());

  const citations = useMemo(
    () =>
      ((matter?.citations ?? []) as (Citation | null)[]).filter(
        (citation): citation is Citation => !!citation && typeof citation === 'object',
      ),
    [matter?.citations],
  );
  const offenceDate = useMemo(() => offenceDateOf({ chronology: matter?.chronology }), [matter?.chronology]);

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

  const closeConfirmation = (id: string) => {
    setConfirmingId(null);
    setCheckedBy('');
    // Focus goes back to the button that opened the confirmation.
    requestAnimationFrame(() => markButtons.current.get(id)?.focus());
  };

  const confirmVerified = async (event: FormEvent, id: string) => {
    event.preventDefault();
    const name = checkedBy.trim();
    if (!name) {
      showToast('Enter the name of the person who checked the citation', 'error');
      return;
    }
    if (new TextEncoder().encode(name).length > VERIFIER_NAME_BYTES) {
      showToast('That name is too long; shorten it', 'error');
      return;
    }
    const answer = await markCitationVerified(id, name);
    if (!answer.ok) {
      showToast(unableTo('mark the citation verified', answer.error), 'error');
      return;
    }
    closeConfirmation(id);
    showToast(`Citation marked verified by ${name}`, 'success');
  };

  const unverify = async (id: string) => {
    const answer = await markCitationUnverified(id);
    if (!answer.ok) showToast(unableTo('mark the citation unverified', answer.error), 'error');
    else {
      showToast('Citation marked unverified', 'success');
      requestAnimationFrame(() => markButtons.current.get(id)?.focus());
    }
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
            <SelectField
              id="ws-cite-act"
              label="ACT"
              value={draft.act}
              onChange={(act) => setDraft({ ...draft, act })}
              choices={ACT_CHOICES.map((choice) => ({ value: choice.key, label: choice.label }))}
            />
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
            const citationId = text(citation.id);
            const verified = verificationLine(citation);
            const confirming = open && confirmingId === citationId;
            const reading = open
              ? readCitation(
                  { section: citation.section, act: citation.act, equivalent: citation.equivalent },
                  offenceDate,
                )
              : null;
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
                {open && reading && (
                  <div className="ws-citation__details">
                    {text(citation.equivalent) && (
                      <p>
                        <strong>Replaced by:</strong> {text(citation.equivalent)}
                      </p>
                    )}
                    {reading.storedDiffers && <p className="ws-citation__alert">{reading.storedDiffers}</p>}
                    {reading.lookupNote && <p>{reading.lookupNote}</p>}
                    {reading.mappings.map((mapping) => (
                      <div key={mapping.from + mapping.to} className="ws-citation__mapping">
                        <p>
                          <strong>{mapping.from}</strong> → <strong>{mapping.to}</strong>
                        </p>
                        <p>
                          <span className="qx-badge">{mapping.relationship}</span> {mapping.relationshipText};{' '}
                          <span className={`ws-citation__confidence ws-citation__confidence--${mapping.confidence}`}>
                            {mapping.confidenceText}
                          </span>
                        </p>
                        <p className="ws-citation__sources">
                          {mapping.sources.length ? `Sources: ${mapping.sources.join('; ')}` : 'Sources: none recorded'}
                        </p>
                      </div>
                    ))}
                    {reading.noMapping && <p className="ws-citation__alert">{reading.noMapping}</p>}
                    {reading.applicableCode && <p>{reading.applicableCode}</p>}
                    {reading.officialText && <p>{reading.officialText}</p>}
                    {/* A stored note stands only where the correspondence holds no row. */}
                    {note && reading.mappings.length === 0 ? (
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
                    {verified && <p className="ws-citation__verified">{verified}</p>}
                    {confirming && (
                      <form
                        className="ws-citation__confirm"
                        aria-label="Mark verified"
                        onSubmit={(event) => void confirmVerified(event, citationId)}
                        onKeyDown={(event) => {
                          if (event.key === 'Escape') {
                            event.stopPropagation();
                            closeConfirmation(citationId);
                          }
                        }}
                        noValidate
                      >
                        <p>Confirm that you checked this section against the official text.</p>
                        <Field id={`ws-cite-checked-by-${citationId}`} label="CHECKED BY">
                          {(control) => (
                            <input
                              {...control}
                              className="qx-input"
                              autoFocus
                              maxLength={120}
                              placeholder="Your name"
                              value={checkedBy}
                              onChange={(event) => setCheckedBy(event.target.value)}
                            />
                          )}
                        </Field>
                        <div className="ws-research-form__actions">
                          <Button type="submit" size="sm" variant="primary">
                            Confirm verified
                          </Button>
                          <Button size="sm" variant="ghost" onClick={() => closeConfirmation(citationId)}>
                            Cancel
                          </Button>
                        </div>
                      </form>
                    )}
                    <div className="ws-citation__footer">
                      <span className="ws-citation__source">
                        {source ? `Source attached: ${source}` : 'No source attached — mapped only'}
                      </span>
                      {!confirming && (
                        <Button
                          ref={(element: HTMLButtonElement | null) => {
                            if (element) markButtons.current.set(citationId, element);
                            else markButtons.current.delete(citationId);
                          }}
                          size="sm"
                          variant="ghost"
                          onClick={() => {
                            if (citation.status === 'verified') {
                              void unverify(citationId);
                              return;
                            }
                            setCheckedBy('');
                            setConfirmingId(citationId);
                          }}
                        >
                          {citation.status === 'verified' ? 'Mark unverified' : 'Mark verified'}
                        </Button>
                      )}
                      <Button size="sm" variant="ghost" onClick={() => void remove(citationId)}>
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
