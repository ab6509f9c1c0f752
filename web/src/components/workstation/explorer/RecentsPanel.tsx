// The "recents" view: the active matter's documents newest first with a name filter, beside the
// preview of the chosen one.
import { useMemo, useRef, useState } from 'react';
import { Braces, FileCheck, FileCode, FileSpreadsheet, FileText, Search } from 'lucide-react';

import { formatFileSize } from '../../../lib/desktopBridge';
import { displayDateTime } from '../../../lib/dates';
import { useActiveMatter } from '../matter/MatterProvider';
import { useWorkspace, type ScanEntry } from '../WorkspaceProvider';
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
  size: number;
  modified: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

/** The matter's named files, newest first by creation (else modification) time, undated last. */
export function recentFiles(files: readonly Item[]): RecentFile[] {
  const out = files
    .filter((file) => text(file.name) || text(file.path))
    .map((file) => {
      const name = text(file.name) || lastSegment(text(file.path)) || 'Untitled Document';
      const dot = name.lastIndexOf('.');
      const size = typeof file.size === 'number' ? file.size : typeof file.sizeBytes === 'number' ? file.sizeBytes : 0;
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
  const shown = wanted ? all.filter((file) => file.name.toLowerCase().includes(wanted)) : all;
  const selectedVersion = text((selectedFile as Item | null)?.documentVersionId);
  const listRef = useRef<HTMLUListElement | null>(null);
  const { start, end } = useWindowedRows(listRef, shown.length, CARD_STRIDE);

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
            {shown.slice(Math.min(start, shown.length), end).map((file, at) => (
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
                      size: file.size,
                      is_dir: false,
                      modified: file.modified,
                      fingerprint: '',
                      depth: 0,
                      documentVersionId: file.documentVersionId,
                    } as ScanEntry)
                  }
                >
                  <FileIcon extension={file.extension} />
                  <span className="rp-card__name">{file.name}</span>
                  <span className="rp-card__meta">Secure custody</span>
                  <span className="rp-card__meta">{timeText(file.modified)}</span>
                  <span className="rp-card__meta">{formatFileSize(file.size)}</span>
                </button>
              </li>
            ))}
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
