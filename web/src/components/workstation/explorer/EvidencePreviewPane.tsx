// The right pane of the "evidence" view: the preview of the selected file, or a hint.
import { useWorkspace } from '../matter/WorkspaceProvider';
import { DocumentPreview } from './DocumentPreview';
import './explorer.css';

export default function EvidencePreviewPane() {
  const { selectedFile } = useWorkspace();
  if (!selectedFile) return <p className="dp-hint">Select a file from the explorer to preview it.</p>;
  return (
    <div className="dp-pane">
      <DocumentPreview />
    </div>
  );
}
