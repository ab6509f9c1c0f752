// The pad's Controlled Draft panel: the controller over the runtime context's port and the
// active matter's drafts, shown as the "Controlled drafting" dialog.
import {
  useActiveMatter,
  useMatterDrafts,
  useMatterProjection,
  useNotifications,
  useRuntimeUI,
} from '../../../matter/MatterProvider';
import { ControlledDraftingPanel } from './ControlledDraftingPanel';
import { useControlledDrafting, type DraftVersionLike } from './useControlledDrafting';

type Item = Record<string, unknown>;

export interface ControlledDraftingProps {
  open: boolean;
  onClose: () => void;
  taskType?: string;
  content: string;
  /** Replaces the working copy in the editor. */
  replaceContent: (html: string) => void;
  loadedVersion: Item | null;
  onLoadBase: (version: Item) => void;
  onAccepted: () => void;
}

export function ControlledDrafting(props: ControlledDraftingProps) {
  const runtime = useRuntimeUI();
  const matter = useActiveMatter();
  const { draftVersions } = useMatterDrafts();
  const userProfile = useMatterProjection((state) => state.userProfile);
  const { showToast } = useNotifications();
  const files = Array.isArray(matter?.files) ? (matter.files as Record<string, unknown>[]) : [];
  const controller = useControlledDrafting({
    port: runtime.controlledDrafting,
    matter: matter ? { id: matter.id, revision: Number(matter.revision) || 0 } : null,
    documents: files,
    savedVersions: draftVersions as unknown as DraftVersionLike[],
    loadedVersion: props.loadedVersion as DraftVersionLike | null,
    workingContent: props.content,
    userProfile: userProfile ?? null,
    setContent: props.replaceContent,
    showToast,
    onAccepted: props.onAccepted,
    onLoadBase: (version) => props.onLoadBase(version as unknown as Item),
  });
  return (
    <ControlledDraftingPanel
      key={props.taskType}
      controller={controller}
      open={props.open}
      onClose={props.onClose}
      initialTaskType={props.taskType}
    />
  );
}
