// The presentational parts of the drafting pad: the editable canvas, the footer with the word
// count and the checkpoint state, and the question before an outline is appended to a draft that
// already has text.
import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';
import type { DraftEditorController } from './useDraftEditor';

export function DraftCanvas(props: {
  editor: Pick<DraftEditorController, 'editorRef' | 'onInput' | 'onKeyDown' | 'onPaste' | 'onDrop'>;
  readOnly: boolean;
  hasText: boolean;
}) {
  const { editor, readOnly, hasText } = props;
  return (
    <div className="ws-draft-canvas" tabIndex={-1} aria-label="Draft canvas" role="group">
      {readOnly && (
        <p className="ws-draft-canvas__loading" role="status">
          Loading saved drafts...
        </p>
      )}
      <div
        ref={editor.editorRef}
        className="ws-draft-editor"
        contentEditable={!readOnly}
        suppressContentEditableWarning
        spellCheck
        role="textbox"
        aria-multiline="true"
        aria-label="Draft pad editor"
        aria-readonly={readOnly || undefined}
        data-placeholder="Start typing, or insert a legal document structure from the toolbar."
        data-empty={!hasText || undefined}
        onInput={editor.onInput}
        onKeyDown={editor.onKeyDown}
        onPaste={editor.onPaste}
        onDrop={editor.onDrop}
      />
    </div>
  );
}

export function DraftFooter({
  wordCount,
  hasText,
  checkpoint,
}: {
  wordCount: number;
  hasText: boolean;
  checkpoint: string;
}) {
  return (
    <footer className="ws-draft-footer">
      <span>
        {wordCount} words · {hasText ? 'Editing' : 'Empty'}
      </span>
      <span className="ws-draft-footer__checkpoint" role="status">
        {checkpoint}
      </span>
      <span className="ws-draft-footer__local">Local-only manual drafting</span>
    </footer>
  );
}

export function AppendOutlineDialog({
  open,
  onCancel,
  onAppend,
}: {
  open: boolean;
  onCancel: () => void;
  onAppend: () => void;
}) {
  return (
    <Modal
      open={open}
      onClose={onCancel}
      role="alertdialog"
      title="Insert structure"
      description="Append this legal outline to the existing draft?"
      footer={
        <>
          <Button onClick={onCancel}>Cancel</Button>
          <Button variant="primary" onClick={onAppend}>
            Append
          </Button>
        </>
      }
    />
  );
}
