// The matter's saved draft versions, newest first; choosing one loads it into the pad.
import { useId, useMemo } from 'react';

import { parseSavedAt } from '../../../../lib/drafting';
import { displayDateTime } from '../../../../lib/dates';

type Item = Record<string, unknown>;

export const SAVED_DRAFTS_SHOWN = 100;

export function savedTime(value: unknown): string {
  return displayDateTime(parseSavedAt(value)) ?? 'Recently saved';
}

const numberOf = (version: Item) => Number(version.versionNumber) || 0;

export interface SavedDraftsPanelProps {
  versions: readonly Item[];
  /** The version loaded into the pad, if any. */
  loadedId: unknown;
  onLoad: (version: Item) => void;
  onClose: () => void;
}

export function SavedDraftsPanel({ versions, loadedId, onLoad, onClose }: SavedDraftsPanelProps) {
  const headingId = useId();
  const newestFirst = useMemo(() => [...versions].sort((a, b) => numberOf(b) - numberOf(a)), [versions]);
  const shown = newestFirst.slice(0, SAVED_DRAFTS_SHOWN);
  const loaded = versions.some((version) => version.id === loadedId);
  const activeId = loaded ? loadedId : newestFirst[0]?.id;
  return (
    <aside className="ws-draft-side ws-draft-side--versions" aria-labelledby={headingId}>
      <div className="ws-draft-side__head">
        <h2 id={headingId} className="ws-draft-side__title">
          Saved Drafts ({versions.length})
        </h2>
        <button
          type="button"
          className="qx-icon-button qx-icon-button--sm"
          aria-label="Close saved drafts"
          title="Close saved drafts"
          onClick={onClose}
        >
          ×
        </button>
      </div>
      {versions.length === 0 ? (
        <p className="ws-draft-side__empty">No saved drafts found for this matter.</p>
      ) : (
        <ul className="ws-draft-versions">
          {shown.map((version) => (
            <li key={String(version.id)}>
              <button type="button" className="ws-draft-versions__item" onClick={() => onLoad(version)}>
                <span className="ws-draft-versions__title">
                  {typeof version.title === 'string' && version.title.trim() ? version.title : 'Untitled Draft'}
                  {version.id === activeId && <span className="qx-badge ws-draft-versions__active">Active</span>}
                </span>
                <span className="ws-draft-versions__meta">
                  <span>Version {numberOf(version)}</span>
                  <span>{Number(version.wordCount) || 0} words</span>
                  <span>{savedTime(version.savedAt)}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {versions.length > SAVED_DRAFTS_SHOWN && (
        <p className="ws-draft-side__note">
          Showing the {SAVED_DRAFTS_SHOWN} newest versions. Refine the matter history to find older drafts.
        </p>
      )}
    </aside>
  );
}
