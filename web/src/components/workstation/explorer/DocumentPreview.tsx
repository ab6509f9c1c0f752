// The preview of the selected document version: its deterministic text with a search passage
// highlighted, its metadata and fingerprint, Copy, and Move to Matter. The right pane of the
// "evidence" view and of the recents view.
import { useEffect, useRef, useState } from 'react';
import { Copy, FolderInput, X } from 'lucide-react';

import { classifyFile, copyToClipboard, formatFileSize } from '../../../lib/desktopBridge';
import { displayDate } from '../../../lib/dates';
import { isRevisionConflict } from '../../../lib/repository/transport';
import { useMatter } from '../matter/MatterProvider';
import { useWorkspace } from '../matter/WorkspaceProvider';
import { TechnicalDetails } from '../ui/TechnicalDetails';
import { PreviewPages } from './PreviewPages';
import { isRecognised, pageSources, type PageSource } from './recognisedPages';
import { SearchablePdfButton } from './SearchablePdfButton';

type Item = Record<string, unknown>;

export const MOVED = 'Document moved to selected matter';
export const MOVE_FAILED = 'Failed to move document';
export const COPIED_NOT_MOVED =
  'The file on disk has changed since it was imported; the document was copied, not moved.';
export const COPIED_REMOVE_FAILED = 'The document was copied; removing it from this matter failed: ';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

function extensionOf(file: Item): string {
  const given = text(file.extension).replace(/^\./, '');
  if (given) return given.toLowerCase();
  const name = text(file.name);
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as Item).message === 'string')
    return (error as Item).message as string;
  return '';
}

/**
 * The file on disk a move imports from. Custody records carry no source path, and a document
 * opened from a search row carries none either: then the matter's list, else the one file of the
 * workspace's scan with the document's name (with two such files neither is taken, since the
 * wrong one would be imported; the source hash check would only turn that into a copy).
 */
export function sourcePathOf(file: Item, matterFiles: unknown, scanned: unknown): string {
  if (text(file.path)) return text(file.path);
  const listed = (Array.isArray(matterFiles) ? (matterFiles as Item[]) : []).find(
    (entry) => text(entry.id) === text(file.id),
  );
  if (text(listed?.path)) return text(listed?.path);
  const name = text(file.name) || text(listed?.name);
  if (!name) return '';
  const same = (Array.isArray(scanned) ? (scanned as Item[]) : []).filter(
    (entry) => entry.is_dir !== true && (text(entry.name) || lastSegment(text(entry.path))) === name,
  );
  return same.length === 1 ? text(same[0].path) : '';
}

interface Preview {
  versionId: string;
  text: string | null;
  sourceHash: string;
  /** The byte size the version record holds; null when it answered none. */
  sizeBytes: number | null;
  /** Each page the extraction recorded, with its source and confidence (none for most files). */
  pages: PageSource[];
}

// The kinds of file whose pages have pictures: a searchable PDF can be made of them.
const PAGED_EXTENSIONS = new Set(['pdf', 'png', 'jpg', 'jpeg', 'tif', 'tiff']);

const byteCount = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;

/**
 * The file's size as shown: the version record's, else a size the opener knew (a scan's), else
 * none. Openers that know no size give 0, which is no size at all, never an empty file.
 */
export function shownSize(previewBytes: number | null | undefined, file: Record<string, unknown>): string {
  const known = byteCount(previewBytes) ?? (byteCount(file.size) || null);
  return known === null ? '' : formatFileSize(known);
}

/**
 * Where the passage first occurs in the text, compared in locale lower case; a run of white
 * space in the passage matches any run in the text, since passages come with their white space
 * folded to single spaces while the text keeps its line breaks.
 */
export function findPassage(body: string, passage: string, page?: number): { at: number; length: number } | null {
  const words = passage.trim().toLocaleLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return null;
  const escaped = words.map((word) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  const pattern = new RegExp(escaped.join('\\s+'), 'g');
  const lower = body.toLocaleLowerCase();
  // The hit's own page first: the same words earlier in the document are another passage.
  const marker = typeof page === 'number' ? lower.indexOf(`[page ${page}]\n`) : -1;
  for (const from of marker > 0 ? [marker, 0] : [0]) {
    pattern.lastIndex = from;
    const match = pattern.exec(lower);
    if (match) return { at: match.index, length: match[0].length };
  }
  return null;
}

/** The text with the first occurrence of the passage marked. */
function Highlighted({ body, passage, page }: { body: string; passage: string; page?: number }) {
  const markRef = useRef<HTMLElement | null>(null);
  const found = findPassage(body, passage, page);
  const at = found ? found.at : -1;
  const length = found ? found.length : 0;
  useEffect(() => {
    markRef.current?.scrollIntoView?.({ block: 'center' });
  }, [at, body]);
  if (at < 0) return <pre className="dp-text">{body}</pre>;
  return (
    <pre className="dp-text">
      {body.slice(0, at)}
      <mark ref={markRef} className="dp-highlight">
        {body.slice(at, at + length)}
      </mark>
      {body.slice(at + length)}
    </pre>
  );
}

export function DocumentPreview() {
  const { selectedFile, clearSelection, fileContent, isLoadingFile, fileTree, workspacePath } = useWorkspace();
  const matter = useMatter();
  const documents = (matter.documents ?? {}) as Item;
  const showToast = matter.showToast as (message: string, type?: string) => void;
  const [preview, setPreview] = useState<Preview | null>(null);
  const [loading, setLoading] = useState(false);
  const [moveOpen, setMoveOpen] = useState(false);
  const [moving, setMoving] = useState(false);

  const file = selectedFile as Item | null;
  const versionId = file ? text(file.documentVersionId) : '';
  const getPreview = documents.getDocumentPreview as ((id: string) => Promise<Item>) | undefined;

  useEffect(() => {
    if (!versionId || !getPreview) {
      setPreview(null);
      setLoading(false);
      return;
    }
    let current = true;
    setLoading(true);
    setPreview(null);
    getPreview(versionId).then(
      (answer) => {
        if (!current) return;
        const body = answer && typeof answer.text === 'string' ? answer.text : null;
        setPreview({
          versionId,
          text: body,
          sourceHash: text(answer?.sourceHash),
          sizeBytes: byteCount(answer?.sizeBytes),
          pages: pageSources(answer?.pages),
        });
        setLoading(false);
      },
      () => {
        if (!current) return;
        setPreview(null);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [versionId, getPreview]);

  if (!file) {
    return (
      <div className="dp-empty qx-empty-state">
        <p className="qx-empty-state__title">No file selected</p>
        <p className="qx-empty-state__text">Click a file in the workspace to preview it here.</p>
      </div>
    );
  }

  const content = fileContent as { text?: unknown; fingerprint?: unknown } | null;
  const body = versionId ? (preview?.text ?? null) : typeof content?.text === 'string' ? content.text : null;
  const fingerprint = versionId ? (preview?.sourceHash ?? '') : text(content?.fingerprint);
  const busy = versionId ? loading : isLoadingFile;
  const name = text(file.name) || lastSegment(text(file.path)) || 'Untitled Document';
  const extension = extensionOf(file);
  const modified = text(file.modified);
  const modifiedDate = (modified ? displayDate(modified) : null) ?? '';
  const size = shownSize(versionId ? preview?.sizeBytes : null, file);
  const passage = text(file.searchPassage);
  const passagePage = typeof file.searchPage === 'number' ? file.searchPage : undefined;
  const scanned = Boolean(versionId && preview?.pages.some(isRecognised));

  const matters = (Array.isArray(matter.matters) ? matter.matters : []) as Item[];
  const activeId = text(matter.activeMatterId);
  const others = matters.filter((entry) => entry.id !== activeId);

  const copy = async () => {
    if (body === null) return;
    const result = await copyToClipboard(body);
    showToast(result.ok ? 'Copied to clipboard' : 'Failed to copy to clipboard', result.ok ? 'success' : 'error');
  };

  // The safe order: the copy into the chosen matter must exist, with the same source bytes,
  // before the document leaves this matter; a failed import leaves everything as it was.
  const moveTo = async (target: Item) => {
    const path = sourcePathOf(file, documents.files, fileTree);
    const services = matter.workstationServices as
      | {
          documents?: {
            import: (m: string, p: string, r: number) => Promise<Item>;
          };
          matters?: { list: () => Promise<{ items?: unknown[] }> };
        }
      | undefined;
    if (!path || !services?.documents || text(target.id) === activeId) {
      showToast(MOVE_FAILED, 'error');
      return;
    }
    setMoving(true);
    setMoveOpen(false);
    const refresh = documents.refreshDocuments as (() => Promise<void>) | undefined;
    try {
      const importInto = (revision: unknown) =>
        services.documents!.import(text(target.id), path, typeof revision === 'number' ? revision : 0);
      let imported: Item;
      try {
        try {
          imported = await importInto(target.revision);
        } catch (error) {
          // Work in the background (extraction of the chosen matter's papers) moves its
          // revision on without the listed one following. The move only adds a document
          // there, so it goes ahead once on the revision read again now.
          if (!isRevisionConflict(error) || !services.matters) throw error;
          const listed = ((await services.matters.list()).items ?? []) as Item[];
          imported = await importInto(listed.find((entry) => entry.id === target.id)?.revision);
        }
      } catch (error) {
        showToast(messageOf(error) || MOVE_FAILED, 'error');
        return;
      }
      const movedHash = preview?.sourceHash || text(file.sourceHash);
      if (!versionId || !movedHash || text(imported.sourceHash) !== movedHash) {
        await refresh?.();
        showToast(COPIED_NOT_MOVED, 'warning');
        return;
      }
      const tombstone = documents.tombstoneDocumentVersion as (id: string) => Promise<number>;
      try {
        await tombstone(versionId);
      } catch (error) {
        await refresh?.();
        showToast(`${COPIED_REMOVE_FAILED}${messageOf(error) || MOVE_FAILED}`, 'error');
        return;
      }
      await refresh?.();
      showToast(MOVED, 'success');
      clearSelection();
    } finally {
      setMoving(false);
    }
  };

  return (
    <section className="dp" aria-label="Document preview">
      <header className="dp-header">
        <h3 className="dp-title" title={name}>
          {name}
        </h3>
        <button
          type="button"
          className="qx-button qx-button--ghost qx-button--sm"
          aria-label="Close preview"
          onClick={clearSelection}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <dl className="dp-meta">
        {size && (
          <div>
            <dt>Size</dt>
            <dd>{size}</dd>
          </div>
        )}
        <div>
          <dt>Type</dt>
          <dd>
            <span className={`qx-badge dp-badge dp-badge--${classifyFile(extension)}`}>
              {extension ? extension.toUpperCase() : 'FILE'}
            </span>
          </dd>
        </div>
        {modifiedDate && (
          <div>
            <dt>Modified</dt>
            <dd>{modifiedDate}</dd>
          </div>
        )}
      </dl>
      {fingerprint && (
        <TechnicalDetails className="dp-technical">
          <p className="dp-fingerprint">Content hash: {fingerprint}</p>
        </TechnicalDetails>
      )}
      <div className="dp-actions">
        {scanned && workspacePath && PAGED_EXTENSIONS.has(extension) && (
          <SearchablePdfButton workspacePath={workspacePath} versionId={versionId} name={name} showToast={showToast} />
        )}
        {body !== null && (
          <button type="button" className="qx-button qx-button--sm" onClick={() => void copy()}>
            <Copy size={14} aria-hidden="true" />
            Copy
          </button>
        )}
        {matters.length >= 2 && (
          <div className="dp-move">
            <button
              type="button"
              className="qx-button qx-button--sm"
              aria-haspopup="menu"
              aria-expanded={moveOpen}
              disabled={moving}
              onClick={() => setMoveOpen((open) => !open)}
            >
              <FolderInput size={14} aria-hidden="true" />
              {moving ? 'Moving...' : 'Move to Matter...'}
            </button>
            {moveOpen && (
              <div className="dp-move__menu" role="menu" aria-label="Move to matter">
                {others.map((entry) => (
                  <button key={text(entry.id)} type="button" role="menuitem" onClick={() => void moveTo(entry)}>
                    {text(entry.name) || 'Untitled'}
                  </button>
                ))}
              </div>
            )}
          </div>
        )}
      </div>
      <div className="dp-content">
        {busy ? (
          <p className="dp-note" role="status">
            Loading file...
          </p>
        ) : body === null ? (
          <p className="dp-note">No deterministic text preview is available.</p>
        ) : scanned && workspacePath ? (
          <PreviewPages
            body={body}
            pages={preview?.pages ?? []}
            found={findPassage(body, passage, passagePage)}
            openPage={passagePage}
            workspacePath={workspacePath}
            versionId={versionId}
            documentName={name}
          />
        ) : (
          <Highlighted body={body} passage={passage} page={passagePage} />
        )}
      </div>
    </section>
  );
}

export default DocumentPreview;
