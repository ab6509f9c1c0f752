// The new-matter dialog: the lawyer names the matter and picks which of the folder's supported
// files go into secure custody with it. Opened by createMatter with the store's wizard state;
// the create action hands the name and the selection to the matter creation. Files another
// matter holds start unticked and say where they are; attaching one asks first.
import { useEffect, useMemo, useRef, useState } from 'react';

import {
  buildCaseFileTree,
  filesBelow,
  foldersOf,
  type FolderNode,
  type TreeNode,
} from '../../../lib/workspaceClustering';
import { formatFileSize } from '../../../lib/desktopBridge';
import { useWorkspace } from '../matter/WorkspaceProvider';
import { Button } from '../ui/Button';
import { Modal } from '../ui/Modal';
import { Field } from '../ui/Field';
import { useMatterCommands, useMatterProjection, useMatterStore } from '../matter/MatterProvider';
import { UNTITLED_MATTER } from '../matter/records';
import './newMatterDialog.css';

export const NEW_MATTER_PLACEHOLDER = 'e.g. State v. Sharma (Bail Application)';

// A file under 1 KB reads in bytes, never "0.0 KB".
function sizeInKb(size: number): string {
  return formatFileSize(size);
}

interface TreeProps {
  node: TreeNode;
  depth: number;
  selected: ReadonlySet<string>;
  expanded: ReadonlySet<string>;
  held: Readonly<Record<string, string>>;
  onToggleFolder: (folder: FolderNode) => void;
  onToggleFile: (path: string) => void;
  onExpand: (path: string) => void;
}

function FolderBox({
  folder,
  selected,
  onToggle,
}: {
  folder: FolderNode;
  selected: ReadonlySet<string>;
  onToggle: () => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const paths = filesBelow(folder);
  const count = paths.filter((path) => selected.has(path)).length;
  const all = paths.length > 0 && count === paths.length;
  const mixed = count > 0 && !all;
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = mixed;
  }, [mixed]);
  return (
    <input
      ref={ref}
      type="checkbox"
      checked={all}
      aria-checked={mixed ? 'mixed' : all}
      aria-label={folder.name}
      onChange={onToggle}
    />
  );
}

function TreeRow(props: TreeProps) {
  const { node, depth, selected, expanded, held, onToggleFolder, onToggleFile, onExpand } = props;
  if (node.type === 'file') {
    return (
      <li
        role="treeitem"
        aria-selected={selected.has(node.relativePath)}
        className="ws-file-tree__row"
        data-depth={depth}
      >
        <label className="ws-file-tree__label" style={{ paddingInlineStart: `${depth * 16 + 22}px` }}>
          <input
            type="checkbox"
            aria-label={node.name}
            checked={selected.has(node.relativePath)}
            onChange={() => onToggleFile(node.relativePath)}
          />
          <span className="ws-file-tree__mark" aria-hidden="true">
            ▱
          </span>
          <span className="ws-file-tree__name">{node.name}</span>
          {held[node.relativePath] !== undefined && (
            <span className="ws-file-tree__held">Already in “{held[node.relativePath]}”</span>
          )}
          <span className="ws-file-tree__size">{sizeInKb(node.size)}</span>
        </label>
      </li>
    );
  }
  const open = expanded.has(node.relativePath);
  return (
    <li role="treeitem" aria-expanded={open} aria-selected={false} className="ws-file-tree__row" data-depth={depth}>
      <div className="ws-file-tree__label" style={{ paddingInlineStart: `${depth * 16}px` }}>
        <button
          type="button"
          className="ws-file-tree__toggle"
          aria-label={`${open ? 'Collapse' : 'Expand'} ${node.name}`}
          onClick={() => onExpand(node.relativePath)}
        >
          {open ? '▾' : '▸'}
        </button>
        <FolderBox folder={node} selected={selected} onToggle={() => onToggleFolder(node)} />
        <span className="ws-file-tree__mark" aria-hidden="true">
          ▰
        </span>
        <span className="ws-file-tree__name">{node.name}</span>
      </div>
      {open && (
        <ul role="group" className="ws-file-tree__group">
          {node.children.map((child) => (
            <TreeRow key={`${child.type}:${child.relativePath}`} {...props} node={child} depth={depth + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}

export default function NewMatterDialog() {
  const open = useMatterProjection((state) => state.wizardOpen);
  // Each opening mounts the form afresh: the store's name, every folder open, every file ticked.
  const [opening, setOpening] = useState(0);
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setOpening((count) => count + 1);
  }
  return open ? <NewMatterForm key={opening} /> : null;
}

function NewMatterForm() {
  const wizardName = useMatterProjection((state) => state.wizardName);
  const wizardMeta = useMatterProjection((state) => state.wizardMeta);
  const wizardFiles = useMatterProjection((state) => state.wizardFiles);
  const held = useMatterProjection((state) => state.wizardHeld);
  const store = useMatterStore();
  const commands = useMatterCommands();
  const { workspacePath } = useWorkspace();

  const tree = useMemo(() => buildCaseFileTree(wizardFiles), [wizardFiles]);
  const allFiles = useMemo(() => filesBelow(tree), [tree]);
  const [name, setName] = useState(wizardName);
  const [selected, setSelected] = useState<Set<string>>(
    () => new Set(allFiles.filter((path) => held[path] === undefined)),
  );
  // The held files ticked when the lawyer last chose to create: asked about before attaching.
  const [askingAbout, setAskingAbout] = useState<string[] | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(foldersOf(tree)));
  const [busy, setBusy] = useState(false);

  const close = () => store.getState().setWizardOpen(false);

  const toggleFolder = (folder: FolderNode) => {
    setAskingAbout(null);
    setSelected((current) => {
      const paths = filesBelow(folder);
      const next = new Set(current);
      const all = paths.every((path) => current.has(path));
      for (const path of paths) {
        if (all) next.delete(path);
        else next.add(path);
      }
      return next;
    });
  };
  const toggleFile = (path: string) => {
    setAskingAbout(null);
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  };
  const toggleExpanded = (path: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const chosen = allFiles.filter((path) => selected.has(path));
  const chosenHeld = chosen.filter((path) => held[path] !== undefined);
  const create = async (anyway = false) => {
    if (busy) return;
    if (chosenHeld.length && !anyway) {
      setAskingAbout(chosenHeld);
      return;
    }
    setAskingAbout(null);
    setBusy(true);
    const matter = await commands.runMatterCreation(
      name.trim() || UNTITLED_MATTER,
      wizardMeta,
      chosen.length > 0,
      chosen.length > 0 ? chosen : null,
    );
    setBusy(false);
    if (matter) close();
  };

  const count = allFiles.length;
  return (
    <Modal
      open
      onClose={close}
      title="Create New Case Matter"
      description="Name the matter and choose files to place in secure custody."
      closeLabel="Close new matter dialog"
      busy={busy}
      className="ws-new-matter"
      footer={
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          {askingAbout ? (
            <Button variant="primary" onClick={() => void create(true)} disabled={busy}>
              Attach Anyway
            </Button>
          ) : (
            <Button variant="primary" onClick={() => void create()} disabled={busy}>
              {chosen.length > 0 ? 'Create & Attach Files' : 'Create Matter'}
            </Button>
          )}
        </>
      }
    >
      <form
        className="ws-new-matter__form"
        onSubmit={(event) => {
          event.preventDefault();
          void create();
        }}
      >
        <Field label="Matter title / name">
          {(control) => (
            <input
              {...control}
              className="qx-input"
              value={name}
              placeholder={NEW_MATTER_PLACEHOLDER}
              onChange={(event) => setName(event.target.value)}
            />
          )}
        </Field>
      </form>
      {askingAbout && (
        <div className="ws-new-matter__warning" role="alert">
          {askingAbout.length === 1
            ? `“${askingAbout[0]}” is already in “${held[askingAbout[0]]}”.`
            : `${askingAbout.length} of the ticked files are already in other matters.`}{' '}
          {askingAbout.length === 1
            ? 'Attaching it here keeps a second copy in this matter. Choose Attach Anyway to go on, or untick it.'
            : 'Attaching them here keeps second copies in this matter. Choose Attach Anyway to go on, or untick them.'}
        </div>
      )}
      {count > 0 ? (
        <section className="ws-new-matter__files" aria-labelledby="ws-new-matter-files">
          <header className="ws-new-matter__files-header">
            <h3 id="ws-new-matter-files">Case files for this matter</h3>
            <span>
              {count}
              {count === 1 ? ' supported file' : ' supported files'}
            </span>
          </header>
          <ul role="tree" aria-label="Case files to attach" className="ws-file-tree">
            {tree.children.map((child) => (
              <TreeRow
                key={`${child.type}:${child.relativePath}`}
                node={child}
                depth={0}
                selected={selected}
                expanded={expanded}
                held={held}
                onToggleFolder={toggleFolder}
                onToggleFile={toggleFile}
                onExpand={toggleExpanded}
              />
            ))}
          </ul>
        </section>
      ) : (
        <p className="ws-new-matter__empty">
          {workspacePath
            ? 'No supported files detected in the connected workspace folder.'
            : 'No workspace folder connected. Creating a blank matter.'}
        </p>
      )}
    </Modal>
  );
}
