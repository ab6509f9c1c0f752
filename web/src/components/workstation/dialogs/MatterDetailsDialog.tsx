// "Matter details": the lawyer corrects what the folder sorting guessed and fills in the rest.
// Saving writes the matter's own fields in one update and, when the client changed, links the
// chosen existing client first; a change made elsewhere in the meantime reloads the matter and
// says so (the store's revision handling). Archive keeps the matter and hides it from the
// recent lists; Delete asks first and names what goes with the matter. A matter that holds
// records kept by design (AI run records, documents taken into custody) cannot be deleted: the
// workspace is asked before the confirmation shows, so the lawyer reads that in advance and is
// offered Archive instead.
import { useState, type FormEvent } from 'react';

import { Button } from '../ui/Button';
import { Field, SelectField } from '../ui/Field';
import { Modal } from '../ui/Modal';
import { countOf } from '../../../lib/plainWords';
import { useMatterCommands, useMatterProjection, useMatterStore } from '../matter/MatterProvider';
import type { MatterRecord } from '../matter/matterStore';
import { isArchived, type DeletionRefusal } from '../matter/records';

// The statuses and outcomes the workspace stores; a matter is archived apart from its status.
const STATUSES = ['Active', 'Pending', 'Disposed'];
const OUTCOMES = ['None', 'Won', 'Lost', 'Settled', 'Withdrawn'];

export { isArchived };

const ARCHIVE_INSTEAD = 'Archive it instead: it is kept, but not listed among recent matters or found by search.';
/** Why the matter cannot be deleted, in the words the lawyer reads before confirming. */
export const DELETION_REFUSAL_TEXT: Readonly<Record<DeletionRefusal, string>> = Object.freeze({
  ai_runs: `This matter has AI run records, which are kept for their audit trail, so it cannot be deleted. ${ARCHIVE_INSTEAD}`,
  custody_documents: `This matter holds documents taken into custody, which are kept with their record, so it cannot be deleted. ${ARCHIVE_INSTEAD}`,
});

// What the deletion confirmation knows: still asking the workspace, free to delete (or not
// known: the workspace still refuses with its reason), or refused for a kept record.
type DeleteCheck = { state: 'checking' } | { state: 'free' } | { state: 'refused'; refusal: DeletionRefusal };

interface Draft {
  name: string;
  court: string;
  category: string;
  caseNumber: string;
  firNumber: string;
  policeStation: string;
  cnrNumber: string;
  judgeNotes: string;
  opposingCounsel: string;
  clientId: string;
  status: string;
  outcome: string;
}

function draftOf(matter: MatterRecord): Draft {
  return {
    name: matter.name ?? '',
    court: matter.court ?? '',
    category: matter.category ?? '',
    caseNumber: matter.caseNumber ?? '',
    firNumber: matter.firNumber ?? '',
    policeStation: matter.policeStation ?? '',
    cnrNumber: matter.cnrNumber ?? '',
    judgeNotes: matter.judgeNotes ?? '',
    opposingCounsel: matter.opposingCounsel ?? '',
    clientId: matter.clientId ?? '',
    status: matter.status || 'Active',
    outcome: matter.outcome || 'None',
  };
}

export interface MatterDetailsDialogProps {
  matterId: string;
  onClose: () => void;
}

export function MatterDetailsDialog({ matterId, onClose }: MatterDetailsDialogProps) {
  const commands = useMatterCommands();
  const store = useMatterStore();
  const matter = useMatterProjection((state) => state.matters.find((entry) => entry.id === matterId)) as
    MatterRecord | undefined;
  const clients = useMatterProjection((state) => state.clients) as { id: string; name?: string }[];
  const documents = useMatterProjection((state) => (state.activeMatterId === matterId ? state.files.length : null));
  // The lawyer's edits; until the first one the form shows the matter as it is stored.
  const [edits, setDraft] = useState<Draft | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [deleteCheck, setDeleteCheck] = useState<DeleteCheck>({ state: 'checking' });

  if (!matter) return null;
  const stored: MatterRecord = matter;
  const draft = edits ?? draftOf(stored);
  const archived = isArchived(matter);
  const set = (member: keyof Draft) => (event: { target: { value: string } }) =>
    setDraft({ ...draft, [member]: event.target.value });
  const choose = (member: keyof Draft) => (value: string) => setDraft({ ...draft, [member]: value });

  async function save(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    if (draft.name.trim() === '') {
      setError('A matter needs a name.');
      return;
    }
    setBusy(true);
    setError(null);
    if ((draft.clientId || null) !== (stored.clientId || null)) {
      const linked = await commands.linkClientToMatter(stored.id, draft.clientId || null);
      if (!linked.ok) {
        setBusy(false);
        setError(`Unable to change the client: ${linked.error}`);
        return;
      }
    }
    const fields: Partial<Draft> = { ...draft };
    delete fields.clientId;
    const saved = await commands.updateMatter(stored.id, { ...fields, name: draft.name.trim() });
    setBusy(false);
    if (saved) onClose();
    else {
      // The store reloaded the matter when it had changed elsewhere: start again from that.
      setError('Unable to save the matter details. The latest details are shown; make your change again.');
      const fresh = store.getState().matters.find((entry) => entry.id === stored.id) as MatterRecord | undefined;
      if (fresh) setDraft(draftOf(fresh));
    }
  }

  async function setArchived(next: boolean) {
    if (!matter || busy) return;
    setBusy(true);
    setError(null);
    const saved = await commands.updateMatter(matter.id, { archived: next });
    setBusy(false);
    if (saved) onClose();
    else setError(`Unable to ${next ? 'archive' : 'restore'} the matter. Try again.`);
  }

  async function checkDeletion(): Promise<DeleteCheck> {
    const refusal = await commands.deletionRefusalOf(matterId);
    const check: DeleteCheck = refusal ? { state: 'refused', refusal } : { state: 'free' };
    setDeleteCheck(check);
    return check;
  }

  function askToDelete() {
    setError(null);
    setDeleteCheck({ state: 'checking' });
    setConfirmingDelete(true);
    void checkDeletion();
  }

  async function remove() {
    if (!matter || busy) return;
    setBusy(true);
    const removed = await commands.deleteMatter(matter.id);
    if (removed) {
      setBusy(false);
      onClose();
      return;
    }
    // Kept records added since the confirmation showed refuse it now: say which, as before.
    const check = await checkDeletion();
    setBusy(false);
    if (check.state !== 'refused') {
      setConfirmingDelete(false);
      setError('Unable to delete the matter. Try again.');
    }
  }

  const what = documents === null ? 'its documents' : countOf(documents, 'document');
  const refused = confirmingDelete && deleteCheck.state === 'refused' ? deleteCheck.refusal : null;
  const title = refused
    ? `“${matter.name}” cannot be deleted`
    : confirmingDelete
      ? `Delete matter “${matter.name}”?`
      : 'Matter details';
  const description = refused
    ? archived
      ? `${DELETION_REFUSAL_TEXT[refused].replace(ARCHIVE_INSTEAD, '')}It is already archived.`
      : DELETION_REFUSAL_TEXT[refused]
    : confirmingDelete
      ? deleteCheck.state === 'checking'
        ? 'Checking what the matter holds…'
        : `The matter goes with ${what}, its chronology, deadlines, citations, notes, drafts and billing entries. Your own files in the workspace folder are not touched. This cannot be undone.`
      : undefined;
  return (
    <Modal
      open
      onClose={onClose}
      title={title}
      closeLabel="Close"
      busy={busy}
      role={confirmingDelete ? 'alertdialog' : 'dialog'}
      className="ws-matter-details"
      description={description}
      footer={
        refused ? (
          <>
            <Button onClick={() => setConfirmingDelete(false)} disabled={busy}>
              Keep the matter
            </Button>
            {!archived && (
              <Button variant="primary" onClick={() => void setArchived(true)} disabled={busy}>
                Archive
              </Button>
            )}
          </>
        ) : confirmingDelete ? (
          <>
            <Button onClick={() => setConfirmingDelete(false)} disabled={busy}>
              Keep the matter
            </Button>
            <Button variant="danger" onClick={() => void remove()} disabled={busy || deleteCheck.state === 'checking'}>
              {busy ? 'Deleting…' : 'Delete matter'}
            </Button>
          </>
        ) : (
          <>
            <Button onClick={() => void setArchived(!archived)} disabled={busy}>
              {archived ? 'Restore' : 'Archive'}
            </Button>
            <Button variant="danger" onClick={askToDelete} disabled={busy}>
              Delete matter…
            </Button>
            <Button onClick={onClose} disabled={busy}>
              Cancel
            </Button>
            <Button variant="primary" type="submit" form="ws-matter-details-form" disabled={busy}>
              {busy ? 'Saving…' : 'Save'}
            </Button>
          </>
        )
      }
    >
      {error && (
        <p className="qx-field__message qx-field__message--error" role="alert">
          {error}
        </p>
      )}
      {archived && !confirmingDelete && (
        <p className="ws-matter-details__note">
          This matter is archived: it is kept, but not listed among recent matters or found by search.
        </p>
      )}
      {!confirmingDelete && (
        <form id="ws-matter-details-form" className="ws-matter-details__form" onSubmit={(event) => void save(event)}>
          <Field label="Name">
            {(control) => (
              <input {...control} className="qx-input" value={draft.name} onChange={set('name')} autoFocus />
            )}
          </Field>
          <Field label="Court">
            {(control) => <input {...control} className="qx-input" value={draft.court} onChange={set('court')} />}
          </Field>
          <Field label="Case type">
            {(control) => <input {...control} className="qx-input" value={draft.category} onChange={set('category')} />}
          </Field>
          <Field label="Case number">
            {(control) => (
              <input {...control} className="qx-input" value={draft.caseNumber} onChange={set('caseNumber')} />
            )}
          </Field>
          <Field label="FIR number">
            {(control) => (
              <input {...control} className="qx-input" value={draft.firNumber} onChange={set('firNumber')} />
            )}
          </Field>
          <Field label="Police station">
            {(control) => (
              <input {...control} className="qx-input" value={draft.policeStation} onChange={set('policeStation')} />
            )}
          </Field>
          <Field label="CNR number">
            {(control) => (
              <input {...control} className="qx-input" value={draft.cnrNumber} onChange={set('cnrNumber')} />
            )}
          </Field>
          <Field label="Judge">
            {(control) => (
              <input {...control} className="qx-input" value={draft.judgeNotes} onChange={set('judgeNotes')} />
            )}
          </Field>
          <Field label="Opposing counsel">
            {(control) => (
              <input
                {...control}
                className="qx-input"
                value={draft.opposingCounsel}
                onChange={set('opposingCounsel')}
              />
            )}
          </Field>
          <SelectField
            label="Client"
            hint={clients.length ? undefined : 'Add clients in the Clients view to choose one here.'}
            selectClassName="qx-input"
            value={draft.clientId}
            onChange={choose('clientId')}
            choices={[
              { value: '', label: 'No client' },
              ...clients.map((client) => ({ value: client.id, label: client.name || 'Unnamed client' })),
            ]}
          />
          <SelectField
            label="Status"
            selectClassName="qx-input"
            value={draft.status}
            onChange={choose('status')}
            choices={[...new Set([...STATUSES, draft.status])].map((status) => ({ value: status, label: status }))}
          />
          <SelectField
            label="Outcome"
            selectClassName="qx-input"
            value={draft.outcome}
            onChange={choose('outcome')}
            choices={[...new Set([...OUTCOMES, draft.outcome])].map((outcome) => ({ value: outcome, label: outcome }))}
          />
        </form>
      )}
    </Modal>
  );
}
