// "Review the matters found in this folder": the folder's suggested matters, for the lawyer to
// rename, merge, split (a file moved to a new matter), untick or accept. Nothing is created and
// no file is copied into custody until "Create matters"; "Not now" sets the whole review aside.
import { useState } from 'react';

import { countOf } from '../../../lib/plainWords';
import { UNSORTED, type MatterProposal } from '../../../lib/workspaceClustering';
import { Button } from '../ui/Button';
import { Modal } from '../ui/Modal';
import { useMatterCommands, useMatterProjection } from '../matter/MatterProvider';
import './matterReviewSheet.css';

const NEW_MATTER = '__new__';

const fileLabel = (file: MatterProposal['files'][number]) => file.relativePath || file.name;

/** The proposals with `file` moved from one to another (or to a new one), empty ones dropped. */
export function moveFile(proposals: MatterProposal[], from: string, path: string, to: string): MatterProposal[] {
  const source = proposals.find((proposal) => proposal.key === from);
  const file = source?.files.find((entry) => fileLabel(entry) === path);
  if (!source || !file || from === to) return proposals;
  let next = proposals.map((proposal) =>
    proposal.key === from ? { ...proposal, files: proposal.files.filter((entry) => entry !== file) } : proposal,
  );
  if (to === NEW_MATTER) {
    const base = file.name.replace(/\.[^.]+$/, '') || 'New matter';
    next.push({
      key: `split:${path}`,
      name: base,
      files: [file],
      reason: `Moved out of “${source.name}”.`,
      create: true,
    });
  } else {
    next = next.map((proposal) => (proposal.key === to ? { ...proposal, files: [...proposal.files, file] } : proposal));
  }
  return next.filter((proposal) => proposal.files.length > 0);
}

/** The proposals with `from` merged into `into`: one matter, the files of both. */
export function mergeProposals(proposals: MatterProposal[], from: string, into: string): MatterProposal[] {
  const source = proposals.find((proposal) => proposal.key === from);
  if (!source || from === into) return proposals;
  return proposals
    .filter((proposal) => proposal.key !== from)
    .map((proposal) =>
      proposal.key === into
        ? {
            ...proposal,
            files: [...proposal.files, ...source.files],
            reason: `${proposal.reason} Merged with “${source.name}”.`,
            create: proposal.create || source.create,
          }
        : proposal,
    );
}

export function MatterReviewSheet() {
  const review = useMatterProjection((state) => state.review);
  // Each review opens afresh with its own proposals.
  return review ? <ReviewForm key={review.proposals.map((p) => p.key).join('|')} /> : null;
}

function ReviewForm() {
  const review = useMatterProjection((state) => state.review)!;
  const commands = useMatterCommands();
  const [proposals, setProposals] = useState<MatterProposal[]>(review.proposals);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const update = (key: string, change: Partial<MatterProposal>) =>
    setProposals((list) => list.map((proposal) => (proposal.key === key ? { ...proposal, ...change } : proposal)));
  const chosen = proposals.filter((proposal) => proposal.create && proposal.files.length > 0);
  const files = chosen.reduce((sum, proposal) => sum + proposal.files.length, 0);

  async function create() {
    if (busy || !chosen.length) return;
    if (chosen.some((proposal) => proposal.name.trim() === '')) {
      setError('Every matter to be created needs a name.');
      return;
    }
    setBusy(true);
    setError(null);
    const done = await commands.confirmReview(proposals);
    setBusy(false);
    if (!done) setError('Unable to create the matters. Nothing more was changed; try again.');
  }

  const notNow = () => {
    if (!busy) void commands.dismissReview();
  };

  return (
    <Modal
      open
      onClose={notNow}
      title="Review the matters found in this folder"
      description={
        review.fromSync
          ? 'These documents are in no matter yet. Nothing is copied until you choose Create matters.'
          : 'Check the names and the files of each matter. Nothing is copied until you choose Create matters.'
      }
      closeLabel="Close the review"
      busy={busy}
      className="ws-review-sheet"
      footer={
        <>
          <Button variant="ghost" onClick={notNow} disabled={busy}>
            Not now
          </Button>
          <Button variant="primary" onClick={() => void create()} disabled={busy || !chosen.length}>
            {busy ? 'Creating…' : 'Create matters'}
          </Button>
        </>
      }
    >
      {error && (
        <p className="qx-field__message qx-field__message--error" role="alert">
          {error}
        </p>
      )}
      <p className="ws-review-sheet__summary" aria-live="polite">
        {chosen.length
          ? `${countOf(chosen.length, 'matter')} with ${countOf(files, 'document')} will be created.`
          : 'Tick at least one matter to create it.'}
      </p>
      <ul className="ws-review-sheet__list">
        {proposals.map((proposal) => {
          const others = proposals.filter((other) => other.key !== proposal.key);
          const nameId = `ws-review-name-${proposal.key}`;
          return (
            <li key={proposal.key} className="ws-review-sheet__proposal" data-proposal={proposal.name}>
              <div className="ws-review-sheet__head">
                <input
                  type="checkbox"
                  checked={proposal.create}
                  aria-label={`Create “${proposal.name || 'unnamed'}”`}
                  onChange={(event) => update(proposal.key, { create: event.target.checked })}
                />
                <label htmlFor={nameId} className="qx-visually-hidden">
                  Name of the matter
                </label>
                <input
                  id={nameId}
                  className="qx-input ws-review-sheet__name"
                  value={proposal.name}
                  onChange={(event) => update(proposal.key, { name: event.target.value })}
                />
                <span className="ws-review-sheet__count">{countOf(proposal.files.length, 'document')}</span>
                {others.length > 0 && (
                  <select
                    className="qx-input ws-review-sheet__merge"
                    aria-label={`Merge “${proposal.name || 'unnamed'}” into`}
                    value=""
                    onChange={(event) => setProposals((list) => mergeProposals(list, proposal.key, event.target.value))}
                  >
                    <option value="">Merge into…</option>
                    {others.map((other) => (
                      <option key={other.key} value={other.key}>
                        {other.name || 'Unnamed matter'}
                      </option>
                    ))}
                  </select>
                )}
              </div>
              <p className="ws-review-sheet__reason">
                {proposal.reason}
                {proposal.name === UNSORTED && !proposal.create ? ' Tick it to keep them together as one matter.' : ''}
              </p>
              <ul className="ws-review-sheet__files">
                {proposal.files.map((file) => {
                  const path = fileLabel(file);
                  return (
                    <li key={path} className="ws-review-sheet__file">
                      <span className="ws-review-sheet__file-name">{path}</span>
                      <select
                        className="qx-input ws-review-sheet__move"
                        aria-label={`Move ${path} to`}
                        value=""
                        onChange={(event) =>
                          setProposals((list) => moveFile(list, proposal.key, path, event.target.value))
                        }
                      >
                        <option value="">Move to…</option>
                        {others.map((other) => (
                          <option key={other.key} value={other.key}>
                            {other.name || 'Unnamed matter'}
                          </option>
                        ))}
                        <option value={NEW_MATTER}>A new matter</option>
                      </select>
                    </li>
                  );
                })}
              </ul>
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}
