// The chronology of the active matter as a dated timeline: add, edit one entry at a time and
// delete through the store's chronology commands, a mark on entries that speak of a
// contradiction, and the whole list copied as a court list of dates.
import { useMemo, useState, type FormEvent } from 'react';

import { copyToClipboard } from '../../../../lib/desktopBridge';
import { formatDisplayDate, parseDateValue } from '../../../../lib/dates';
import { buildListOfDates, isAnomalousEntry, timelineOrder } from '../../../../lib/listOfDates';
import { useActiveMatter, useMatterCommands, useMatterProjection, useNotifications } from '../../matter/MatterProvider';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import '../../../../styles/featurePanels.css';

type Entry = Record<string, unknown> & { id?: unknown; date?: unknown; event?: unknown; source?: unknown };

interface Draft {
  date: string;
  event: string;
  source: string;
}

const EMPTY_DRAFT: Draft = { date: '', event: '', source: '' };
export const REQUIRED_MESSAGE = 'Date and Event description are required';
const MANUAL_ENTRY = 'Manual Entry';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function displayDateOf(entry: Entry): string {
  const date = text(entry.date);
  return date && parseDateValue(date) ? formatDisplayDate(date) : 'Date not set';
}

/** A required field's label; the mark is for the eye, the control's `required` tells the rest. */
function Required({ text }: { text: string }) {
  return (
    <>
      {text}{' '}
      <span className="ws-required" aria-hidden="true">
        *
      </span>
    </>
  );
}

function EntryFields({
  draft,
  onChange,
  idPrefix,
}: {
  draft: Draft;
  onChange: (draft: Draft) => void;
  idPrefix: string;
}) {
  return (
    <div className="ws-form-row">
      <Field id={`${idPrefix}-date`} label={<Required text="DATE" />} className="ws-form-row__date">
        {(control) => (
          <input
            {...control}
            className="qx-input"
            type="date"
            required
            value={draft.date}
            onChange={(event) => onChange({ ...draft, date: event.target.value })}
          />
        )}
      </Field>
      <Field id={`${idPrefix}-event`} label={<Required text="EVENT DESCRIPTION" />} className="ws-form-row__wide">
        {(control) => (
          <input
            {...control}
            className="qx-input"
            required
            placeholder="e.g. Accused surrendered before Sessions Court"
            value={draft.event}
            onChange={(event) => onChange({ ...draft, event: event.target.value })}
          />
        )}
      </Field>
      <Field id={`${idPrefix}-source`} label="SOURCE">
        {(control) => (
          <input
            {...control}
            className="qx-input"
            placeholder="e.g. Charge Sheet pg. 42"
            value={draft.source}
            onChange={(event) => onChange({ ...draft, source: event.target.value })}
          />
        )}
      </Field>
    </div>
  );
}

export function ChronologySkeleton() {
  return (
    <div className="ws-feature-list" role="status" aria-busy="true" aria-label="Loading chronology">
      {[0, 1, 2].map((row) => (
        <div key={row} className="qx-skeleton ws-feature-skeleton" aria-hidden="true" />
      ))}
    </div>
  );
}

export default function ChronologyEngine({ onImportFiles }: ViewProps) {
  const matter = useActiveMatter();
  const isLoaded = useMatterProjection((state) => state.isLoaded);
  const { addChronologyEntry, updateChronologyEntry, removeChronologyEntry } = useMatterCommands();
  const { showToast } = useNotifications();
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState<Draft>(EMPTY_DRAFT);
  const [editing, setEditing] = useState<{ id: string; draft: Draft } | null>(null);

  const entries = useMemo(() => timelineOrder((matter?.chronology ?? []) as Entry[]), [matter?.chronology]);

  const valid = (value: Draft) => value.date.trim() !== '' && value.event.trim() !== '';

  const add = async (event: FormEvent) => {
    event.preventDefault();
    if (!valid(draft)) {
      showToast(REQUIRED_MESSAGE, 'error');
      return;
    }
    const entry = { date: draft.date, event: draft.event.trim(), source: draft.source.trim() || MANUAL_ENTRY };
    setDraft(EMPTY_DRAFT);
    setAdding(false);
    // A refused write undoes itself and says so; only a stored entry is announced.
    const answer = await addChronologyEntry(entry);
    if (answer.ok) showToast('Date added to timeline', 'success');
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!editing) return;
    if (!valid(editing.draft)) {
      showToast(REQUIRED_MESSAGE, 'error');
      return;
    }
    const { id, draft: changes } = editing;
    setEditing(null);
    const answer = await updateChronologyEntry(id, {
      date: changes.date,
      event: changes.event.trim(),
      source: changes.source.trim() || MANUAL_ENTRY,
    });
    if (answer.ok) showToast('Timeline entry updated', 'success');
  };

  const remove = async (entry: Entry) => {
    const id = text(entry.id);
    if (!id) return;
    if (editing?.id === id) setEditing(null);
    const answer = await removeChronologyEntry(id);
    if (answer.ok) showToast('Entry removed from timeline', 'success');
  };

  const copySynopsis = async () => {
    if (!entries.length) {
      showToast('No dates to format', 'error');
      return;
    }
    const copied = await copyToClipboard(buildListOfDates(matter?.name, entries));
    if (copied.ok) showToast('Timeline copied as Court Synopsis!', 'success');
    else showToast(`Could not copy the list of dates: ${copied.error ?? 'clipboard unavailable'}`, 'error');
  };

  return (
    <div className="ws-feature-panel ws-chronology">
      <div className="ws-feature-toolbar">
        <span className="ws-feature-toolbar__count">
          {entries.length} {entries.length === 1 ? 'event' : 'events'}
        </span>
        <div className="ws-feature-toolbar__actions">
          <Button size="sm" variant="secondary" onClick={() => void copySynopsis()} disabled={!isLoaded}>
            Copy Court Synopsis
          </Button>
          <Button
            size="sm"
            variant={adding ? 'ghost' : 'primary'}
            aria-expanded={adding}
            onClick={() => setAdding((open) => !open)}
            disabled={!isLoaded || !matter}
          >
            {adding ? 'Cancel' : '+ Add Date'}
          </Button>
        </div>
      </div>

      {adding && (
        <form className="ws-feature-form qx-card" aria-label="Add timeline event" onSubmit={add} noValidate>
          <h3 className="ws-feature-form__title">Add timeline event</h3>
          <EntryFields draft={draft} onChange={setDraft} idPrefix="ws-chronology-new" />
          <div className="ws-feature-form__actions">
            <Button type="submit" variant="primary" size="sm">
              Add to Timeline
            </Button>
          </div>
        </form>
      )}

      {!isLoaded ? (
        <ChronologySkeleton />
      ) : entries.length === 0 ? (
        <div className="ws-empty-box">
          <h3 className="ws-empty-box__title">No timeline events yet</h3>
          <p className="ws-empty-box__text">
            Add documents to your workspace, then ask Pelmiran to propose source-linked dates for your review.
          </p>
          <Button size="sm" onClick={onImportFiles}>
            Add documents
          </Button>
        </div>
      ) : (
        <ol className="ws-feature-list ws-timeline" aria-label="Timeline">
          {entries.map((entry, index) => {
            const id = text(entry.id);
            const anomaly = isAnomalousEntry(entry);
            if (editing && id && editing.id === id) {
              return (
                <li key={id} className="ws-timeline__item">
                  <form className="ws-feature-form qx-card" aria-label="Edit timeline event" onSubmit={save} noValidate>
                    <EntryFields
                      draft={editing.draft}
                      onChange={(next) => setEditing({ id, draft: next })}
                      idPrefix={`ws-chronology-edit-${index}`}
                    />
                    <div className="ws-feature-form__actions">
                      <Button size="sm" variant="ghost" onClick={() => setEditing(null)}>
                        Cancel
                      </Button>
                      <Button type="submit" size="sm" variant="primary">
                        Save
                      </Button>
                    </div>
                  </form>
                </li>
              );
            }
            return (
              <li key={id || `entry-${index}`} className="ws-timeline__item">
                <article className={`qx-card ws-timeline__card${anomaly ? ' ws-card--danger' : ''}`}>
                  <header className="ws-timeline__header">
                    <time className="ws-timeline__date" dateTime={text(entry.date) || undefined}>
                      {displayDateOf(entry)}
                    </time>
                    {anomaly && <span className="qx-badge qx-badge--danger ws-anomaly-badge">Integrity Anomaly</span>}
                    <span className="ws-timeline__actions">
                      <Button
                        size="sm"
                        variant="ghost"
                        disabled={!id}
                        onClick={() =>
                          id &&
                          setEditing({
                            id,
                            draft: { date: text(entry.date), event: text(entry.event), source: text(entry.source) },
                          })
                        }
                      >
                        Edit
                      </Button>
                      <Button size="sm" variant="ghost" disabled={!id} onClick={() => void remove(entry)}>
                        Delete
                      </Button>
                    </span>
                  </header>
                  <p className="ws-timeline__event">{text(entry.event)}</p>
                  <p className="ws-timeline__source">Source: {text(entry.source)}</p>
                </article>
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
