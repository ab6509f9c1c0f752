// The pad's two toolbars: the header (title, version, panels, save, export, copy, clear) and
// the legal formatting toolbar (profile, structure, history, formatting, local checks).
import { ClipboardCopy, Download, FilePenLine, Save, Trash2 } from 'lucide-react';
import { useEffect, useState, type MouseEvent, type ReactNode, type RefObject } from 'react';

import { DRAFTING_PROFILE_REGISTRY, GENERAL_PROFILE_KEY, GENERAL_PROFILE_LABEL } from '../../../../lib/drafting';
import { Button, IconButton } from '../../ui/Button';
import { UNTITLED_DRAFT } from './draftState';
import type { DraftEditorCommand } from './useDraftEditor';

export interface PanelButton {
  label: string;
  pressed: boolean;
  onToggle: (opener: HTMLElement) => void;
}

export interface HeaderToolbarProps {
  title: string;
  setTitle: (title: string) => void;
  /** The badge: the version number shown and the number of saved versions; null without versions. */
  version: { number: number; count: number } | null;
  panels: readonly PanelButton[];
  hasText: boolean;
  readOnly: boolean;
  exportOpen: boolean;
  exportButtonRef: RefObject<HTMLButtonElement | null>;
  onSave: () => void;
  onExport: (opener: HTMLElement) => void;
  onCopy: () => void;
  onClear: () => void;
  /** The version badge opens the saved drafts. */
  onVersions?: (opener: HTMLElement) => void;
  /** The export menu, shown under its button. */
  exportMenu: ReactNode;
}

function TitleField({ title, setTitle }: { title: string; setTitle: (title: string) => void }) {
  const [value, setValue] = useState(title);
  useEffect(() => setValue(title), [title]);
  const commit = () => {
    const next = value.trim() ? value : UNTITLED_DRAFT;
    setValue(next);
    if (next !== title) setTitle(next);
  };
  return (
    <input
      className="ws-draft-header__title"
      aria-label="Draft title"
      title="Click to rename draft"
      value={value}
      onChange={(event) => setValue(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === 'Enter') event.currentTarget.blur();
      }}
    />
  );
}

export function HeaderToolbar(props: HeaderToolbarProps) {
  const { version, hasText, readOnly } = props;
  const idle = !hasText;
  return (
    <header className="ws-draft-header" role="toolbar" aria-label="Draft toolbar">
      <div className="ws-draft-header__name">
        <FilePenLine size={18} aria-hidden="true" className="ws-draft-header__icon" />
        <TitleField title={props.title} setTitle={props.setTitle} />
        {version && (
          <button
            type="button"
            className="qx-badge ws-draft-header__version"
            title={`Active Version ${version.number} (${version.count} total saved drafts). Click to view all drafts.`}
            onClick={(event) => props.onVersions?.(event.currentTarget)}
          >
            v{version.number}
          </button>
        )}
      </div>
      <div className="ws-draft-header__actions">
        {props.panels.length > 0 && (
          <div className="ws-draft-header__panels" role="group" aria-label="Workspace views">
            {props.panels.map((panel) => (
              <Button
                key={panel.label}
                variant="ghost"
                size="sm"
                aria-pressed={panel.pressed}
                onClick={(event) => panel.onToggle(event.currentTarget)}
              >
                {panel.label}
              </Button>
            ))}
          </div>
        )}
        <Button
          variant="primary"
          size="sm"
          title="Save draft version (Ctrl+S)"
          disabled={idle || readOnly}
          onClick={props.onSave}
        >
          <Save size={14} aria-hidden="true" /> Save
        </Button>
        <div className="ws-draft-header__export">
          <Button
            ref={props.exportButtonRef}
            size="sm"
            title="Export and sharing options"
            aria-haspopup="menu"
            aria-expanded={props.exportOpen}
            disabled={idle}
            onClick={(event) => props.onExport(event.currentTarget)}
          >
            <Download size={14} aria-hidden="true" /> Export
          </Button>
          {props.exportMenu}
        </div>
        <IconButton
          label="Copy draft text"
          title="Copy plain text to clipboard"
          size="sm"
          disabled={idle}
          onClick={props.onCopy}
        >
          <ClipboardCopy size={14} aria-hidden="true" />
        </IconButton>
        <IconButton label="Clear draft canvas" size="sm" disabled={idle || readOnly} onClick={props.onClear}>
          <Trash2 size={14} aria-hidden="true" />
        </IconButton>
      </div>
    </header>
  );
}

const FORMAT_BUTTONS: ReadonlyArray<{ command: DraftEditorCommand; text: string; label: string }> = [
  { command: 'undo', text: '↶', label: 'Undo' },
  { command: 'redo', text: '↷', label: 'Redo' },
  { command: 'bold', text: 'B', label: 'Bold' },
  { command: 'italic', text: 'I', label: 'Italic' },
  { command: 'underline', text: 'U', label: 'Underline' },
  { command: 'justifyLeft', text: 'Left', label: 'Align left' },
  { command: 'justifyCenter', text: 'Centre', label: 'Centre' },
  { command: 'justifyFull', text: 'Justify', label: 'Justify' },
  { command: 'insertOrderedList', text: '1.', label: 'Numbered paragraphs' },
  { command: 'insertUnorderedList', text: '•', label: 'Bulleted list' },
];

export interface FormattingToolbarProps {
  profileKey: string;
  onProfile: (key: string) => void;
  onInsertStructure: () => void;
  onCommand: (command: DraftEditorCommand) => void;
  onLocalChecks: () => void;
  readOnly: boolean;
}

export function FormattingToolbar({
  profileKey,
  onProfile,
  onInsertStructure,
  onCommand,
  onLocalChecks,
  readOnly,
}: FormattingToolbarProps) {
  // Formatting acts on mouse-down, before the press moves focus and the selection out of the
  // editor; a keyboard press (a click without a pointer) acts on click.
  const press = (command: DraftEditorCommand) => ({
    onMouseDown: (event: MouseEvent) => {
      event.preventDefault();
      onCommand(command);
    },
    onClick: (event: MouseEvent) => {
      if (event.detail === 0) onCommand(command);
    },
  });
  return (
    <div className="ws-draft-format" role="toolbar" aria-label="Legal document formatting">
      <select
        className="qx-select ws-draft-format__profile"
        aria-label="Legal document type"
        value={profileKey}
        onChange={(event) => onProfile(event.target.value)}
      >
        <option value={GENERAL_PROFILE_KEY}>{GENERAL_PROFILE_LABEL}</option>
        {DRAFTING_PROFILE_REGISTRY.profiles.map((profile) => (
          <option key={profile.key} value={profile.key}>
            {profile.label}
          </option>
        ))}
      </select>
      <Button
        size="sm"
        title="Insert headings only; no prose is generated"
        disabled={readOnly}
        onClick={onInsertStructure}
      >
        Insert structure
      </Button>
      <span className="ws-draft-format__divider" aria-hidden="true" />
      {FORMAT_BUTTONS.map((button) => (
        <IconButton
          key={button.command}
          label={button.label}
          size="sm"
          className="ws-draft-format__command"
          disabled={readOnly}
          {...press(button.command)}
        >
          {button.text}
        </IconButton>
      ))}
      <Button size="sm" className="ws-draft-format__checks" onClick={onLocalChecks}>
        Local checks
      </Button>
    </div>
  );
}
