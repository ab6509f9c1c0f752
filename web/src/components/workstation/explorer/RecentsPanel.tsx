// The "recents" view: the active matter's documents newest first with a name filter, beside the
// preview of the chosen one.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Braces, FileCheck, FileCode, FileSpreadsheet, FileText, Search } from 'lucide-react';

import { formatFileSize } from '../../../lib/desktopBridge';
import { displayDateTime } from '../../../lib/dates';
import { useActiveMatter, useMatterCommands } from '../matter/MatterProvider';
import { useWorkspace, type ScanEntry } from '../matter/WorkspaceProvider';
import { DocumentPreview } from './DocumentPreview';
import { useWindowedRows } from './useWindowedRows';
import './explorer.css';

type Item = Record<string, unknown>;

// Cards have one height and gap so that only those in view are rendered.
export const RECENT_CARD_HEIGHT = 88;
const CARD_STRIDE = RECENT_CARD_HEIGHT + 6;

export interface RecentFile {
  id: string;
  name: string;
  path: string;
  documentVersionId: string;
  extension: string;
  /** Bytes when the record at hand carries them; the card reads its version's record. */
  size: number | null;
  modified: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

const byteCount = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;

/** The matter's named files, newest first by creation (else modification) time, undated last. */
export function recentFiles(files: readonly Item[]): RecentFile[] {
  const out = files
    .filter((file) => text(file.name) || text(file.path))
    .map((file) => {
      const name = text(file.name) || lastSegment(text(file.path)) || 'Untitled Document';
      const dot = name.lastIndexOf('.');
      const size = byteCount(file.sizeBytes) ?? byteCount(file.size);
      return {
        id: text(file.id),
        name,
        path: text(file.path),
        documentVersionId: text(file.currentVersionId) || text(file.id),
        extension: dot >= 0 ? name.slice(dot + 1).toLowerCase() : '',
        size,
        modified: text(file.createdAt) || text(file.modifiedAt) || text(file.modified),
      };
    });
  return out.sort((a, b) => {
    if (!a.modified || !b.modified) return a.modified ? -1 : b.modified ? 1 : 0;
    return a.modified < b.modified ? 1 : a.modified > b.modified ? -1 : 0;
  });
}

/**
 * The byte sizes of the cards in view, by version id, read from each document's version
 * records as its card comes into view (the document list carries no size). A version's record
 * never changes, so a size read once is kept; a failed read is asked again when the cards in
 * view change.
 */
function useVersionSizes(shown: readonly RecentFile[]): Record<string, number> {
  const { documents } = useMatterCommands();
  const [sizes, setSizes] = useState<Record<string, number>>({});
  const asked = useRef(new Set<string>());
  useEffect(() => {
    for (const file of shown) {
      const versionId = file.documentVersionId;
      if (!file.id || asked.current.has(versionId)) continue;
      asked.current.add(versionId);
      documents.listVersions(file.id).then(
        (versions) => {
          const version = (Array.isArray(versions) ? (versions as Item[]) : []).find((entry) => entry.id === versionId);
          const size = byteCount(version?.sizeBytes);
          if (size !== null) setSizes((held) => ({ ...held, [versionId]: size }));
        },
        () => asked.current.delete(versionId),
      );
    }
  }, [shown, documents]);
  return sizes;
}

function FileIcon({ extension }: { extension: string }) {
  const props = { size: 18, 'aria-hidden': true } as const;
  if (['csv', 'xlsx', 'xls'].includes(extension)) return <FileSpreadsheet {...props} data-icon="spreadsheet" />;
  if (extension === 'json') return <Braces {...props} data-icon="braces" />;
  if (['js', 'jsx', 'ts', 'tsx', 'rs', 'py', 'css', 'html'].includes(extension))
    return <FileCode {...props} data-icon="code" />;
  if (extension === 'md') return <FileCheck {...props} data-icon="check" />;
  return <FileText {...props} data-icon="text" />;
}

function timeText(value: string): string {
  return (value ? displayDateTime(value) : null) ?? 'Unknown';
}

export default function RecentsPanel() {
  const matter = useActiveMatter();
  const { selectedFile, selectFile } = useWorkspace();
  const [filter, setFilter] = useState('');
  const all = useMemo(() => recentFiles((matter?.files ?? []) as Item[]), [matter?.files]);
  const wanted = filter.toLowerCase();
  const shown = useMemo(
    () => (wanted ? all.filter((file) => file.name.toLowerCase().includes(wanted)) : all),
    [all, wanted],
  );
  const selectedVersion = text((selectedFile as Item | null)?.documentVersionId);
  const listRef = useRef<HTMLUListElement | null>(null);
  const { start, end } = useWindowedRows(listRef, shown.length, CARD_STRIDE);
  const inView = useMemo(() => shown.slice(Math.min(start, shown.length), end), [shown, start, end]);
  const sizes = useVersionSizes(inView);

  return (
    <div className="rp">
      <section className="rp-list" aria-label="Recent files">
        <h1 className="rp-title">Workstation Files &amp; Recents</h1>
        <p className="rp-subtitle">Browse recently updated documents and check active case files on your local drive</p>
        <label className="rp-filter">
          <Search size={14} aria-hidden="true" />
          <input
            className="qx-input"
            placeholder="Search file name or folder..."
            aria-label="Search file name or folder..."
            value={filter}
            onChange={(event) => setFilter(event.target.value)}
          />
        </label>
        {shown.length === 0 ? (
          <p className="rp-empty">No recent files found</p>
        ) : (
          <ul className="rp-cards" ref={listRef} style={{ height: Math.max(0, shown.length * CARD_STRIDE - 6) }}>
            {inView.map((file, at) => {
              const size = sizes[file.documentVersionId] ?? file.size;
              return (
                <li key={file.id} style={{ top: (start + at) * CARD_STRIDE, height: RECENT_CARD_HEIGHT }}>
                  <button
                    type="button"
                    className="rp-card"
                    aria-current={file.documentVersionId === selectedVersion ? 'true' : undefined}
                    onClick={() =>
                      selectFile({
                        id: file.id,
                        path: file.path,
                        name: file.name,
                        extension: file.extension,
                        size: size ?? 0,
                        is_dir: false,
                        modified: file.modified,
                        fingerprint: '',
                        depth: 0,
                        documentVersionId: file.documentVersionId,
                        matterId: matter?.id,
                      } as ScanEntry)
                    }
                  >
                    <FileIcon extension={file.extension} />
                    <span className="rp-card__name">{file.name}</span>
                    <span className="rp-card__meta">Secure custody</span>
                    <span className="rp-card__meta">{timeText(file.modified)}</span>
                    {size !== null && <span className="rp-card__meta">{formatFileSize(size)}</span>}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      <section className="rp-preview" aria-label="Preview">
        {selectedFile ? (
          <DocumentPreview />
        ) : (
          <div className="qx-empty-state">
            <p className="qx-empty-state__title">No document selected</p>
            <p className="qx-empty-state__text">
              Click a file card from the recents list to view its contents or copy text.
            </p>
          </div>
        )}
      </section>
    </div>
  );
}
