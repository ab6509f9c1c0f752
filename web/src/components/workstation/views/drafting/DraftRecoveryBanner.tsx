// Offers back the working copy a crash or a closed window left in the recovery checkpoint.
import { draftStatistics, parseSavedAt, type DraftCheckpoint } from '../../../../lib/drafting';
import { displayDateTime } from '../../../../lib/dates';

function savedWhen(savedAt: string): string {
  return displayDateTime(parseSavedAt(savedAt)) ?? savedAt;
}

export interface DraftRecoveryBannerProps {
  candidate: DraftCheckpoint;
  onKeep: () => void;
  onRestore: () => void;
}

export function DraftRecoveryBanner({ candidate, onKeep, onRestore }: DraftRecoveryBannerProps) {
  const words = draftStatistics(candidate.content).wordCount;
  return (
    <section className="ws-draft-recovery" role="alert" aria-label="Unsaved local work">
      <div className="ws-draft-recovery__text">
        <strong>Unsaved local work is available</strong>
        <span>
          {candidate.title.trim() ? candidate.title : 'Untitled Draft'} · {words} words · saved{' '}
          {savedWhen(candidate.savedAt)}
        </span>
      </div>
      <div className="ws-draft-recovery__actions">
        <button type="button" className="qx-button qx-button--secondary qx-button--sm" onClick={onKeep}>
          Keep current
        </button>
        <button type="button" className="qx-button qx-button--primary qx-button--sm" onClick={onRestore}>
          Restore checkpoint
        </button>
      </div>
    </section>
  );
}
