// "Export searchable PDF": the scan's own pages with the words recognised from them laid over
// each page as invisible text, so a PDF reader (and a court's e-filing portal) can search them.
import { useState } from 'react';
import { FileDown } from 'lucide-react';

import { exportSearchablePdf, saveFileDialog } from '../../../lib/desktopBridge';

/** "Sessions order (scan).pdf" becomes "Sessions order (scan) (searchable).pdf". */
export function searchableFileName(name: string): string {
  const base = name.replace(/\.[^./\\]+$/, '') || 'Document';
  return `${base} (searchable).pdf`;
}

export function SearchablePdfButton({
  workspacePath,
  versionId,
  name,
  showToast,
}: {
  workspacePath: string;
  versionId: string;
  name: string;
  showToast: (message: string, type?: string) => void;
}) {
  const [busy, setBusy] = useState(false);
  const exportPdf = async () => {
    const chosen = await saveFileDialog({
      title: 'Export Searchable PDF',
      defaultPath: searchableFileName(name),
      filters: [{ name: 'PDF Documents', extensions: ['pdf'] }],
    });
    if (!chosen.ok) {
      showToast(`Export failed: ${chosen.error ?? 'the save dialog could not be opened'}`, 'error');
      return;
    }
    if (!chosen.data) return;
    setBusy(true);
    try {
      const written = await exportSearchablePdf(workspacePath, versionId, chosen.data);
      if (written.ok) showToast('Searchable PDF saved', 'success');
      else showToast(`Export failed: ${written.error ?? 'unknown error'}`, 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" className="qx-button qx-button--sm" disabled={busy} onClick={() => void exportPdf()}>
      <FileDown size={14} aria-hidden="true" />
      {busy ? 'Exporting...' : 'Export searchable PDF'}
    </button>
  );
}
