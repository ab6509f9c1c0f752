// The matter's pinned research notes: add one with its source, remove one, and copy them all
// as a numbered research memo.
import { unableTo } from '../../../../lib/plainWords';
import { useMemo, useState, type FormEvent } from 'react';

import { researchMemoText } from '../../../../lib/deadlines';
import { copyToClipboard } from '../../../../lib/desktopBridge';
import { useActiveMatter, useMatterCommands, useNotifications } from '../../matter/MatterProvider';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import '../../../../styles/featurePanels.css';
import './research.css';

type Note = Record<string, unknown> & { id?: unknown };

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const MANUAL_NOTE = 'Manual Note';

export default function ResearchPinboard(_props: ViewProps) {
  const matter = useActiveMatter();
  const { addPinnedResearch, removePinnedResearch } = useMatterCommands();
  const { showToast } = useNotifications();
  const [content, setContent] = useState('');
  const [source, setSource] = useState(MANUAL_NOTE);
  const [saving, setSaving] = useState(false);

  const notes = useMemo(
    () =>
      ((matter?.pinnedResearch ?? []) as (Note | null)[]).filter(
        (note): note is Note => !!note && typeof note === 'object',
      ),
    [matter?.pinnedResearch],
  );

  const add = async (event: FormEvent) => {
    event.preventDefault();
    const body = content.trim();
    if (!body || saving) return;
    setSaving(true);
    try {
      const answer = await addPinnedResearch({
        content: body,
        source: source.trim() || MANUAL_NOTE,
        pinnedAt: new Date().toISOString(),
        citations: [],
      });
      if (!answer.ok) {
        showToast(unableTo('add the research note', answer.error), 'error');
        return;
      }
      setContent('');
      setSource(MANUAL_NOTE);
      showToast('Research note added', 'success');
    } finally {
      setSaving(false);
    }
  };

  const remove = async (id: string) => {
    const answer = await removePinnedResearch(id);
    if (!answer.ok) showToast(unableTo('remove the research note', answer.error), 'error');
  };

  const copyMemo = async () => {
    const copied = await copyToClipboard(researchMemoText(matter?.name, notes));
    if (copied.ok) showToast('Research memo copied', 'success');
    else showToast(unableTo('copy the memo', copied.error ?? 'The clipboard is not available.'), 'error');
  };

  return (
    <div className="ws-feature-panel ws-pinboard">
      <div className="ws-feature-toolbar">
        <span className="ws-research-pane__eyebrow">RESEARCH NOTEBOOK</span>
        <Button size="sm" variant="secondary" disabled={notes.length === 0} onClick={() => void copyMemo()}>
          Copy Memo
        </Button>
      </div>

      <form className="qx-card ws-research-form" aria-label="Add research note" onSubmit={add}>
        <textarea
          className="qx-textarea"
          rows={3}
          aria-label="Research note"
          placeholder="Add a research note..."
          value={content}
          onChange={(event) => setContent(event.target.value)}
        />
        <div className="ws-research-form__row">
          <input
            className="qx-input"
            aria-label="Source"
            placeholder="Source"
            value={source}
            onChange={(event) => setSource(event.target.value)}
          />
          <Button type="submit" size="sm" variant="primary" disabled={!matter || saving}>
            Add Note
          </Button>
        </div>
      </form>

      {notes.length === 0 ? (
        <p className="ws-empty-box ws-research-empty">No research notes yet.</p>
      ) : (
        <ul className="ws-research-list" aria-label="Research notes">
          {notes.map((note, index) => (
            <li key={text(note.id) || `note-${index}`} className="qx-card ws-note">
              <p className="ws-note__content">{text(note.content)}</p>
              <div className="ws-note__footer">
                <span className="ws-note__source">{text(note.source) || MANUAL_NOTE}</span>
                <Button size="sm" variant="ghost" onClick={() => void remove(text(note.id))}>
                  Remove
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
