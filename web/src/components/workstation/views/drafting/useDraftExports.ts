// The pad's exports: PDF (written by the host, or through the print dialog), Word, the controlled HTML (which waits for the controlled
// drafting services), the messaging texts and the client update. Every export first runs the
// local checks and shows their banner; every manual export is non-controlled and watermarked.
import { unableTo } from '../../../../lib/plainWords';
import { useCallback, useMemo, useState } from 'react';

import { copyToClipboard, openExternalUrl, saveFileDialog } from '../../../../lib/desktopBridge';
import { layoutDate, unprintedMessages } from '../../../../lib/documentLayout';
import type { ControlledExportFormat, ControlledExportInput } from '../../../../lib/runtime/controlledDrafting';
import { isRevisionConflict } from '../../../../lib/repository/transport';
import { MESSAGING_SHARE_URL } from '../../../../lib/buildSettings';
import {
  CONTROLLED_PENDING,
  NON_CONTROLLED,
  clientUpdateText,
  exportSettingsOf,
  messagingShareUrl,
  messagingText,
  normalizeDraftContent,
  plainText,
  renderPrintDocument,
  sanitizeDraftHtml,
  watermarkText,
  type DocumentSettings,
  type DraftAuditReport,
  type DraftExportPayload,
  type ExportClassification,
} from '../../../../lib/drafting';
import type { DraftExportSection } from './DraftExportMenu';

type Item = Record<string, unknown>;
type ShowToast = (message: string, type?: 'success' | 'error' | 'info' | 'warning') => void;

export const PRINT_FRAME_ID = 'veyrun-print-frame';
export const PRINT_DELAY_MS = 250;
export const PRINT_FRAME_LIFETIME_MS = 60_000;
export const MANUAL_EXPORT_NOTICE =
  'Exporting a non-controlled, watermarked draft. This does not claim verified or court-ready status.';

export interface DraftExportsInput {
  /** The editor's current HTML. */
  current: () => string;
  /** The pad's content, for when the editor has none. */
  content: string;
  title: string;
  settings: DocumentSettings;
  matter: Item | null;
  loadedVersion: Item | null;
  /** Runs the local checks on the editor's content and shows their banner. */
  runAudit: () => DraftAuditReport;
  closeMenu: () => void;
  showToast: ShowToast;
  /** The open workspace; the controlled export needs one. */
  workspacePath?: string | null;
  /** The controlled export service of the controlled-drafting port, when there is one. */
  controlledExport?: { execute(input: ControlledExportInput): Promise<unknown> } | null;
  refreshDrafts?: () => unknown;
  /** Reads the matter's revision again, for a controlled export asked again after a conflict. */
  reloadMatterRevision?: () => Promise<number | null>;
  /** Keeps the matter store's revision with the one an export authorization leaves. */
  setMatterRevision?: (revision: number) => void;
  /** The advocate's name and chosen body face, for the PDF the host writes. */
  pdfInfo?: { author?: string; font?: string };
}

export const CONTROLLED_HTML_DIALOG = Object.freeze({
  title: 'Save Native-Controlled HTML',
  filter: { name: 'Controlled HTML', extensions: ['html'] },
});

/** Each controlled file: its save dialog, default extension and the toast once it is written. */
export const CONTROLLED_EXPORTS: Readonly<
  Record<
    ControlledExportFormat,
    { title: string; filter: { name: string; extensions: readonly string[] }; fallback: string; done: string }
  >
> = Object.freeze({
  'controlled-html': {
    ...CONTROLLED_HTML_DIALOG,
    fallback: 'Controlled Draft',
    done: 'Native-controlled HTML exported',
  },
  'controlled-docx': {
    title: 'Save Native-Controlled Word Document',
    filter: { name: 'Word Document', extensions: ['docx'] },
    fallback: 'Controlled Draft',
    done: 'Native-controlled Word document exported',
  },
  'controlled-pdf': {
    title: 'Save Native-Controlled PDF',
    filter: { name: 'PDF Document', extensions: ['pdf'] },
    fallback: 'Controlled Draft',
    done: 'Native-controlled PDF exported',
  },
});

export const CONTROLLED_CONFLICT_TEXT =
  'the matter was changed elsewhere while exporting. Press Sync, then export again';

/** The refusal the page gives itself when blocking local checks remain: their count and the first. */
export function blockingChecksText(report: DraftAuditReport): string | null {
  const blocking = report.warnings.filter((finding) => finding.severity === 'error');
  if (blocking.length === 0) return null;
  const count = blocking.length === 1 ? '1 local check' : `${blocking.length} local checks`;
  return `${count} must be resolved first. First: ${blocking[0].message}`;
}

export type DraftExportKey =
  | 'pdf'
  | 'docx'
  | 'controlledHtml'
  | 'controlledDocx'
  | 'controlledPdf'
  | 'copyWhatsApp'
  | 'copyPlain'
  | 'share'
  | 'clientUpdate';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The classification of an export; only the controlled HTML of a controlled version is controlled. */
export function exportClassificationOf(
  manual: boolean,
  loadedVersion: Item | null,
  report: DraftAuditReport,
): ExportClassification {
  const controlled = !manual && (loadedVersion?.metadata as Item | undefined)?.controlled === true;
  if (!controlled) return { classification: NON_CONTROLLED, allowed: true };
  return {
    classification: CONTROLLED_PENDING,
    allowed: true,
    blockingLocalChecks: report.warnings.filter((finding) => finding.severity === 'error').length,
  };
}

/**
 * The source of a controlled export: the loaded version's stored content while the editor still
 * shows it unchanged, else the editor's content. The editor holds a version in its own cleaned
 * form (a native-rendered proposal's sections and clause ids are not kept), so its HTML never
 * carries the stored content's digest that the authorization binds; an edited copy stays itself
 * and is refused.
 */
export function controlledSource(working: string, loadedVersion: Item | null): string {
  const stored = typeof loadedVersion?.content === 'string' ? loadedVersion.content : null;
  if (stored === null) return working;
  return sanitizeDraftHtml(working) === sanitizeDraftHtml(normalizeDraftContent(stored)) ? stored : working;
}

/** Prints the page in a hidden frame of its own; false when the frame could not be built. */
function printInFrame(html: string): boolean {
  document.getElementById(PRINT_FRAME_ID)?.remove();
  const frame = document.createElement('iframe');
  frame.id = PRINT_FRAME_ID;
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  Object.assign(frame.style, {
    position: 'fixed',
    right: '0',
    bottom: '0',
    width: '0',
    height: '0',
    border: '0',
    visibility: 'hidden',
  });
  document.body.append(frame);
  const target = frame.contentDocument;
  if (!target) {
    frame.remove();
    throw new Error('Print document unavailable');
  }
  // Parsed in an inert document and moved across as nodes: nothing is written through a sink,
  // and the page holds no script to run.
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  target.replaceChild(target.importNode(parsed.documentElement, true), target.documentElement);
  // One print, on a timer: the document itself has no load handler, so no second dialog opens.
  setTimeout(() => {
    try {
      frame.contentWindow!.focus();
      frame.contentWindow!.print();
    } catch {
      window.print();
    }
  }, PRINT_DELAY_MS);
  setTimeout(() => frame.remove(), PRINT_FRAME_LIFETIME_MS);
  return true;
}

export function useDraftExports(input: DraftExportsInput) {
  const { current, content, title, settings, matter, loadedVersion, runAudit, closeMenu, showToast, pdfInfo } = input;
  // The draft watermark of the Word, PDF and print exports is the lawyer's choice, on at first.
  const [marked, setMarked] = useState(true);
  const markAsDraft = useMemo(() => ({ checked: marked, onChange: setMarked }), [marked]);

  /** The first step of every export: the checks, their banner, the classification. */
  const prepare = useCallback(
    (
      manual: boolean,
    ): { payload: DraftExportPayload; classification: ExportClassification; report: DraftAuditReport } => {
      const report = runAudit();
      const classification = exportClassificationOf(manual, loadedVersion, report);
      if (manual) showToast(MANUAL_EXPORT_NOTICE, 'info');
      const headers = exportSettingsOf(settings);
      const payload: DraftExportPayload = {
        content: sanitizeDraftHtml(current()),
        title,
        documentType: headers.documentType,
        courtHeader: headers.courtHeader,
        advisoryHeader: headers.advisoryHeader,
        commentaryHeader: headers.commentaryHeader,
        webinarHeader: headers.webinarHeader,
        exportClassification: classification,
        markAsDraft: marked,
      };
      return { payload, classification, report };
    },
    [runAudit, loadedVersion, showToast, settings, current, title, marked],
  );

  const print = useCallback(
    (payload: DraftExportPayload) => {
      try {
        printInFrame(renderPrintDocument(payload));
        showToast('PDF print dialog opened', 'success');
      } catch (error) {
        console.warn('[Pelmiran] The print frame could not be built; printing the window:', messageOf(error));
        window.print();
      }
    },
    [showToast],
  );

  const pdf = useCallback(() => {
    const { payload } = prepare(true);
    closeMenu();
    print(payload);
  }, [prepare, closeMenu, print]);

  // "Save as PDF": the host writes the file with the Word document's layout.
  const savePdf = useCallback(async () => {
    const { payload } = prepare(true);
    closeMenu();
    const { exportPdf } = await import('../../../../lib/drafting/pdfExport');
    // The saved version's time is the PDF's date: the same version gives the same file.
    const created = layoutDate(loadedVersion?.createdAt ?? loadedVersion?.created_at);
    await exportPdf({
      ...payload,
      ...pdfInfo,
      ...(created ? { created } : {}),
      showToast,
      outsideHost: () => print(payload),
    });
  }, [prepare, closeMenu, showToast, print, loadedVersion, pdfInfo]);

  const docx = useCallback(async () => {
    const { payload } = prepare(true);
    const { exportDocx } = await import('../../../../lib/drafting/docxExport');
    await exportDocx({ ...payload, showToast });
    closeMenu();
  }, [prepare, showToast, closeMenu]);

  // Only a loaded controlled version leaves this way, through the one-time authorization of its
  // exact current content in the chosen format; anything else does nothing after the checks.
  const { workspacePath, controlledExport, refreshDrafts, reloadMatterRevision, setMatterRevision } = input;
  const controlledFile = useCallback(
    async (format: ControlledExportFormat) => {
      const { classification, report } = prepare(false);
      if (classification.classification !== CONTROLLED_PENDING || !workspacePath || !loadedVersion || !controlledExport)
        return;
      // Blocking checks are the lawyer's to clear: say which before any file is chosen.
      const blocked = blockingChecksText(report);
      if (blocked) {
        showToast(`Controlled export blocked: ${blocked}`, 'error');
        return;
      }
      const dialog = CONTROLLED_EXPORTS[format];
      const chosen = await saveFileDialog({
        title: dialog.title,
        defaultPath: `${title.trim() || dialog.fallback}.${dialog.filter.extensions[0]}`,
        filters: [{ name: dialog.filter.name, extensions: [...dialog.filter.extensions] }],
      });
      if (!chosen.ok || !chosen.data) return;
      try {
        const written = await controlledExport.execute({
          matter: matter ? { id: String(matter.id ?? ''), revision: Number(matter.revision) || 0 } : null,
          version: { id: String(loadedVersion.id ?? ''), artefactId: String(loadedVersion.artefactId ?? '') },
          content: controlledSource(current(), loadedVersion),
          blockingLocalChecks: classification.blockingLocalChecks ?? 0,
          destinationPath: chosen.data,
          format,
          reloadRevision: reloadMatterRevision,
          onRevision: setMatterRevision,
        });
        await refreshDrafts?.();
        closeMenu();
        const unprinted = unprintedMessages((written as { data?: unknown } | undefined)?.data);
        if (unprinted.length > 0) showToast(`${dialog.done}. ${unprinted.join('. ')}.`, 'warning');
        else showToast(dialog.done, 'success');
      } catch (error) {
        const reason = isRevisionConflict(error) ? CONTROLLED_CONFLICT_TEXT : messageOf(error);
        showToast(`Controlled export blocked: ${reason}`, 'error');
      }
    },
    [
      prepare,
      workspacePath,
      loadedVersion,
      controlledExport,
      title,
      matter,
      current,
      refreshDrafts,
      closeMenu,
      showToast,
      reloadMatterRevision,
      setMatterRevision,
    ],
  );
  const controlledHtml = useCallback(() => controlledFile('controlled-html'), [controlledFile]);
  const controlledDocx = useCallback(() => controlledFile('controlled-docx'), [controlledFile]);
  const controlledPdf = useCallback(() => controlledFile('controlled-pdf'), [controlledFile]);

  const messaging = useCallback(
    (classification: ExportClassification) =>
      watermarkText(messagingText(sanitizeDraftHtml(current()) || content), classification),
    [current, content],
  );

  const copyWhatsApp = useCallback(async () => {
    const { classification } = prepare(true);
    try {
      const copied = await copyToClipboard(messaging(classification));
      if (copied.ok) showToast('Copied for WhatsApp', 'success');
      else showToast(unableTo('copy the draft', copied.error), 'error');
    } catch (error) {
      showToast(unableTo('copy the draft', error), 'error');
    }
    closeMenu();
  }, [prepare, messaging, showToast, closeMenu]);

  const copyPlain = useCallback(async () => {
    try {
      const copied = await copyToClipboard(watermarkText(plainText(sanitizeDraftHtml(current())), NON_CONTROLLED));
      if (copied.ok) showToast('Copied to clipboard', 'success');
      else showToast(unableTo('copy the draft', copied.error), 'error');
    } catch (error) {
      showToast(unableTo('copy the draft', error), 'error');
    }
  }, [current, showToast]);

  const openShare = useCallback(
    async (text: string, success: string) => {
      const address = messagingShareUrl(MESSAGING_SHARE_URL, text);
      closeMenu();
      if (!address.ok) {
        showToast(address.error, 'error');
        return;
      }
      const opened = await openExternalUrl(address.url);
      if (opened.ok) showToast(success, 'success');
      else showToast(`Could not open WhatsApp: ${opened.error ?? 'unknown error'}`, 'error');
    },
    [closeMenu, showToast],
  );

  const share = useCallback(async () => {
    const { classification } = prepare(true);
    try {
      await openShare(messaging(classification), 'Opening WhatsApp...');
    } catch (error) {
      showToast(`Could not open WhatsApp: ${messageOf(error)}`, 'error');
    }
  }, [prepare, openShare, messaging, showToast]);

  const clientUpdate = useCallback(async () => {
    const { classification, payload } = prepare(true);
    try {
      const text = clientUpdateText(
        payload.content,
        matter as { deadlines?: { type?: unknown; date?: unknown }[] } | null,
        payload.courtHeader,
        classification,
      );
      await openShare(text, 'Client update template sent to WhatsApp');
    } catch (error) {
      showToast(`Could not open WhatsApp: ${messageOf(error)}`, 'error');
    }
  }, [prepare, matter, openShare, showToast]);

  const sections: readonly DraftExportSection[] = [
    {
      heading: 'DOCUMENT EXPORT',
      items: [
        { label: 'Save as PDF', run: () => void savePdf() },
        { label: 'Export as PDF (Print Ready)', run: pdf },
        { label: 'Export Word (.docx)', run: () => void docx() },
        { label: 'Export Controlled HTML', run: controlledHtml },
        { label: 'Export Controlled Word (.docx)', run: controlledDocx },
        { label: 'Export Controlled PDF', run: controlledPdf },
      ],
    },
    {
      heading: 'CLIENT & SHARING',
      items: [
        { label: 'Copy for WhatsApp', run: () => void copyWhatsApp() },
        { label: 'Share via WhatsApp', run: () => void share() },
        { label: 'Client Briefing Update', run: () => void clientUpdate() },
      ],
    },
  ];

  return {
    pdf,
    savePdf,
    docx,
    controlledHtml,
    controlledDocx,
    controlledPdf,
    copyWhatsApp,
    copyPlain,
    share,
    clientUpdate,
    sections,
    markAsDraft,
  };
}
