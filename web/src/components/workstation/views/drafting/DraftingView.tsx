// The drafting view as the shell mounts it: the pad bound to the shell's draft state.
import DraftPad from './DraftPad';
import { useDraftState } from './draftState';

export default function DraftingView() {
  const draft = useDraftState();
  return (
    <DraftPad
      content={draft.content}
      setContent={draft.setContent}
      title={draft.title}
      setTitle={draft.setTitle}
      externalRevision={draft.revision}
      metadata={draft.metadata}
      onMetadataChange={draft.mergeMetadata}
      saveRef={draft.padSave}
      heldEvents={draft.takeHeldEvents}
    />
  );
}
