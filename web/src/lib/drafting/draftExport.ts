// The renderers of the manual exports: the print page, the messaging and plain texts, the client
// update and the file names. Every manual export is non-controlled and carries the watermark;
// each renderer refuses any other classification itself, so no caller can print a draft as if it
// were verified.
import { parseDateValue, workspaceTimeZone } from '../dates';
import { decodeDraftEntities, escapeDraftText, sanitizeDraftHtml } from './draftHtml';
import type { AdvisoryHeader, CommentaryHeader, PleadingHeader, WebinarHeader } from './draftProfiles';

export const NON_CONTROLLED = 'non-controlled-watermarked';
export const CONTROLLED_PENDING = 'controlled-native-pending';
export type ExportClassificationValue = typeof NON_CONTROLLED | typeof CONTROLLED_PENDING;

export interface ExportClassification {
  classification: ExportClassificationValue;
  allowed: true;
  /** The audit's error count, for a controlled export only. */
  blockingLocalChecks?: number;
}

export const WATERMARK_LINE = 'NON-CONTROLLED DRAFT · NOT VERIFIED OR COURT-READY';
export const PRINT_STAMP =
  'Non-controlled draft · not verified or court-ready · Draft generated for review purposes only';

export const EXPORT_REFUSALS = Object.freeze({
  required: 'Export classification is required',
  print: 'Browser print cannot be controlled',
  text: 'Renderer cannot select a controlled classification',
  manual: 'Manual export must remain non-controlled and watermarked',
  docx: 'DOCX export cannot be controlled',
  pdf: 'PDF export cannot be controlled',
});

type ClassificationInput = ExportClassification | string | null | undefined;

function classificationValue(value: ClassificationInput): string | undefined {
  if (value === null || value === undefined) return undefined;
  return typeof value === 'string' ? value : value.classification;
}

/** Throws unless the classification is the non-controlled one; `refusal` names the renderer. */
export function requireNonControlled(value: ClassificationInput, refusal: string): void {
  const given = classificationValue(value);
  if (!given) throw new Error(EXPORT_REFUSALS.required);
  if (given !== NON_CONTROLLED) throw new Error(refusal);
}

export type CourtHeader = Partial<PleadingHeader>;

export interface DraftExportPayload {
  content: string;
  title: string;
  documentType: string;
  courtHeader?: CourtHeader;
  advisoryHeader?: Partial<AdvisoryHeader>;
  commentaryHeader?: Partial<CommentaryHeader>;
  webinarHeader?: Partial<WebinarHeader>;
  exportClassification: ClassificationInput;
  /** The "Mark as draft" choice of the export menu; the draft watermark is written unless false. */
  markAsDraft?: boolean;
}

// ---- court-formatted drafts ----

const COURT_HEADING =
  /(?:^|\n)\s*(?:#+\s*|\*\*\s*)?(?:IN THE (?:COURT|HIGH COURT|SUPREME COURT|DISTRICT)|BEFORE THE (?:COURT|HON'BLE|SESSIONS|PRINCIPAL)|SYNOPSIS|INDEX|DRAFT:?|APPLICATION FOR|APPLICATION UNDER|PETITION UNDER|PETITION FOR|LEGAL NOTICE)\b/i;

/** A draft that carries its own court or filing heading gets no generated heading or closing. */
export function isCourtFormattedDraft(html: string): boolean {
  return COURT_HEADING.test(
    String(html ?? '')
      .replace(/<[^>]*>/g, '')
      .trim(),
  );
}

// ---- text forms ----

const blank = (value: string | undefined | null) => !String(value ?? '').trim();
const or = (value: string | undefined | null, fallback: string) => (blank(value) ? fallback : String(value).trim());

/**
 * Block boundaries as line feeds, so that no two blocks run together: a paragraph (or heading,
 * list, table, quotation) ends in a blank line, a list item, table row or division in one line
 * feed, a table cell in a tab, a line break in a line feed.
 */
function blockText(html: string, inline: (html: string) => string): string {
  let text = String(html ?? '');
  if (!text.trim()) return '';
  text = inline(text)
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(?:p|h[1-6]|ul|ol|table|blockquote|pre)\s*>/gi, '\n\n')
    .replace(/<hr\b[^>]*>/gi, '\n\n')
    .replace(/<\/(?:li|tr|div)\s*>/gi, '\n')
    .replace(/<\/t[dh]\s*>(?=\s*<t[dh][\s>])/gi, '\t')
    .replace(/<[^>]*>/g, '');
  text = decodeDraftEntities(text).replace(/\u00a0/g, ' ');
  return text
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** The draft as a message: *bold*, _emphasis_, `code`, blocks as lines, and the sign-off. */
export function messagingText(html: string): string {
  const text = blockText(html, (source) =>
    source
      .replace(/<(strong|b)\b[^>]*>([\s\S]*?)<\/\1\s*>/gi, '*$2*')
      .replace(/<(em|i)\b[^>]*>([\s\S]*?)<\/\1\s*>/gi, '_$2_')
      .replace(/<code\b[^>]*>([\s\S]*?)<\/code\s*>/gi, '`$1`'),
  );
  return text ? `${text}\n\n- Researched on Pelmiran` : '';
}

/** The draft as plain text, its paragraphs separated by blank lines. */
export function plainText(html: string): string {
  return blockText(html, (source) => source);
}

export function watermarkText(text: string, classification: ClassificationInput): string {
  requireNonControlled(classification, EXPORT_REFUSALS.text);
  return `${WATERMARK_LINE}\n\n${text}`;
}

/** The first `count` characters as the reader sees them (code points), never half a pair. */
export function firstCodePoints(text: string, count: number): string {
  let end = 0;
  let seen = 0;
  while (end < text.length && seen < count) {
    const code = text.codePointAt(end)!;
    end += code > 0xffff ? 2 : 1;
    seen += 1;
  }
  return text.slice(0, end);
}

const LONG_DATE: Intl.DateTimeFormatOptions = { day: '2-digit', month: 'long', year: 'numeric' };

function longDate(value: unknown): string {
  const date = parseDateValue(value as string | Date | null | undefined);
  if (!date) return String(value ?? '');
  // The day on the workspace's calendar, as every other date of the workstation.
  return date.toLocaleDateString('en-IN', { ...LONG_DATE, timeZone: workspaceTimeZone() });
}

export interface ClientUpdateMatter {
  deadlines?: readonly { type?: unknown; date?: unknown }[];
}

export const CLIENT_UPDATE_EXCERPT = 500;

/** The short client update: greeting, case number, today's excerpt, next hearing, sign-off. */
export function clientUpdateText(
  content: string,
  matter: ClientUpdateMatter | null | undefined,
  courtHeader: CourtHeader | null | undefined,
  classification: ClassificationInput,
  today: Date = new Date(),
): string {
  requireNonControlled(classification, EXPORT_REFUSALS.manual);
  const caseNumber = String(courtHeader?.caseNumber ?? '').trim();
  const hearing = (matter?.deadlines ?? []).find((deadline) => deadline?.type === 'hearing');
  let text = 'Dear Sir/Madam,\n\nThis is to update you regarding your matter';
  if (caseNumber) text += ` (${caseNumber})`;
  text += `.\n\nAs of ${longDate(today)}:\n${firstCodePoints(plainText(content), CLIENT_UPDATE_EXCERPT)}\n\n`;
  if (hearing) text += `Your next hearing date is: ${longDate(hearing.date)}\n\n`;
  text += `Please feel free to contact us for any queries.\n\nRegards,\n${or(courtHeader?.advocateName, 'Your Advocate')}`;
  return watermarkText(text, classification);
}

// ---- share addresses ----

/** Longer share addresses are refused: the system browser may not receive them whole. */
export const MAX_SHARE_URL_LENGTH = 65_536;
export const SHARE_TEXTS = Object.freeze({
  notConfigured: 'Messaging share is not configured in this build.',
  tooLong: 'Draft is too long to share as a link. Use Copy for WhatsApp instead.',
});

/** The messaging service's share address for a text, or the refusal to show. */
export function messagingShareUrl(
  base: string,
  text: string,
): { ok: true; url: string } | { ok: false; error: string } {
  const address = String(base ?? '').trim();
  if (!address) return { ok: false, error: SHARE_TEXTS.notConfigured };
  const separator = address.includes('?') ? '&' : '?';
  // Lone surrogates would make encodeURIComponent throw; they carry no text anyway.
  const whole = text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '');
  const url = `${address}${separator}text=${encodeURIComponent(whole)}`;
  if (url.length > MAX_SHARE_URL_LENGTH) return { ok: false, error: SHARE_TEXTS.tooLong };
  return { ok: true, url };
}

// ---- file names ----

/**
 * The title as a file name: letters (any script, with their marks), digits and spaces kept,
 * everything else dropped, trimmed; "Draft" when nothing is left.
 */
export function draftFileName(title: string | null | undefined, extension: string): string {
  const kept = String(title ?? '')
    .replace(/[^\p{L}\p{M}\p{N} ]/gu, '')
    .replace(/ {2,}/g, ' ')
    .trim();
  return `${kept || 'Draft'}.${extension}`;
}

// ---- the print page ----

const PRINT_STYLE = `@page { size: A4; margin: 2cm; }
body { font-family: "Times New Roman", Georgia, serif; font-size: 12.5px; line-height: 1.6; color: #000; max-width: 720px; margin: 0 auto; }
h1, h2, h3, h4, h5, h6 { margin: 14px 0 6px; page-break-after: avoid; break-after: avoid; }
p { text-align: justify; margin: 0 0 10px; }
ul, ol { padding-left: 24px; }
li { margin-bottom: 6px; }
table { width: 100%; border-collapse: collapse; font-size: 11.5px; page-break-inside: avoid; break-inside: avoid; }
th, td { border: 1px solid #000; padding: 4px 6px; }
th { background: #eee; }
.signature-block, .verification-block, .deponent-block { page-break-inside: avoid; break-inside: avoid; }
.veyrun-print-banner { border: 2px solid #b00020; color: #b00020; font-weight: bold; text-align: center; padding: 6px; margin-bottom: 16px; }
.veyrun-print-header { margin-bottom: 16px; }
.veyrun-print-footer { margin-top: 24px; }
.veyrun-print-stamp { font-size: 9px; color: #666; text-align: center; border-top: 1px solid #999; margin-top: 24px; padding-top: 6px; }`;

/** A typed header value as HTML text: escaped, so "<" stays a character. */
const v = (value: string | undefined | null) => escapeDraftText(String(value ?? '').trim());

function printHeader(payload: DraftExportPayload): string {
  const title = payload.title;
  switch (payload.documentType) {
    case 'pleading': {
      const court = payload.courtHeader ?? {};
      let html = `<p style="text-align: center"><strong>${v(String(court.courtName ?? '').toUpperCase())}</strong></p>`;
      if (!blank(court.caseNumber)) html += `<p style="text-align: center">${v(court.caseNumber)}</p>`;
      if (!blank(court.petitioner)) {
        html += `<p><strong>${v(court.petitioner)}</strong></p><p style="text-align: right">... Petitioner/Applicant</p>`;
      }
      html += '<p style="text-align: center"><strong>VERSUS</strong></p>';
      if (!blank(court.respondent)) {
        html += `<p><strong>${v(court.respondent)}</strong></p><p style="text-align: right">... Respondent</p>`;
      }
      html += `<p style="text-align: center"><strong><u>${v(or(title, 'APPLICATION').toUpperCase())}</u></strong></p><hr>`;
      return html;
    }
    case 'advisory': {
      const advisory = payload.advisoryHeader ?? {};
      const row = (label: string, value: string) => `<tr><th>${label}</th><td>${v(value)}</td></tr>`;
      return (
        '<h2 style="text-align: center">LEGAL CLIENT ADVISORY</h2><table><tbody>' +
        row('SUBJECT:', or(advisory.subject, or(title, 'Advisory Update'))) +
        row('DATE:', String(advisory.date ?? '')) +
        row('TARGET CLIENTS:', or(advisory.clients, 'All Valued Clients')) +
        row('PREPARED BY:', or(advisory.preparedBy, 'Advocate')) +
        '</tbody></table>'
      );
    }
    case 'commentary': {
      const commentary = payload.commentaryHeader ?? {};
      return (
        `<h1 style="text-align: center">${v(or(commentary.title, or(title, 'Legal Commentary')))}</h1>` +
        `<p style="text-align: center"><em>By: ${v(or(commentary.author, 'Advocate'))}</em></p>` +
        `<p style="text-align: center">Topic: ${v(or(commentary.topic, 'General Law'))} | Date: ${v(commentary.date)}</p><hr>`
      );
    }
    default: {
      const webinar = payload.webinarHeader ?? {};
      return (
        '<h3 style="text-align: center">WEBINAR AGENDA OUTLINE</h3>' +
        `<h1 style="text-align: center">${v(or(webinar.title, or(title, 'Webinar Session')))}</h1>` +
        `<p><strong>Presenter/Host:</strong> ${v(or(webinar.host, 'Advocate'))}</p>` +
        `<p><strong>Target Audience:</strong> ${v(or(webinar.audience, 'Litigators'))}</p>` +
        `<p><strong>Scheduled Date:</strong> ${v(webinar.date)}</p>`
      );
    }
  }
}

function printFooter(payload: DraftExportPayload): string {
  if (payload.documentType === 'pleading') {
    const court = payload.courtHeader ?? {};
    if (blank(court.advocateName) && blank(court.advocateBar)) return '';
    let html = `<p style="text-align: right"><strong>${v(or(court.advocateName, 'Advocate'))}</strong></p>`;
    if (!blank(court.advocateBar)) html += `<p style="text-align: right">Bar Council No. ${v(court.advocateBar)}</p>`;
    return `${html}<p style="text-align: right">Advocate for the Petitioner/Applicant</p>`;
  }
  if (payload.documentType === 'advisory') {
    return (
      `<p><strong>Prepared by: ${v(or(payload.advisoryHeader?.preparedBy, 'Advocate'))}</strong></p>` +
      '<p><em>Disclaimer: This advisory contains general legal information and does not constitute formal legal advice.</em></p>'
    );
  }
  return '';
}

/**
 * The whole print page. It holds no script and no handler: the pad prints it once, on a timer,
 * so a build that honours load handlers never opens a second print dialog.
 */
export function renderPrintDocument(payload: DraftExportPayload): string {
  requireNonControlled(payload.exportClassification, EXPORT_REFUSALS.print);
  const content = sanitizeDraftHtml(payload.content);
  const courtFormatted = isCourtFormattedDraft(content);
  const header = courtFormatted ? '' : sanitizeDraftHtml(printHeader(payload));
  const footer = courtFormatted ? '' : sanitizeDraftHtml(printFooter(payload));
  const marked = payload.markAsDraft !== false;
  return (
    '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">' +
    `<title>${escapeDraftText(or(payload.title, 'Legal Draft'))}</title>` +
    `<style>${PRINT_STYLE}</style></head><body>` +
    (marked ? `<div class="veyrun-print-banner">${WATERMARK_LINE}</div>` : '') +
    (header ? `<div class="veyrun-print-header">${header}</div>` : '') +
    `<main class="veyrun-print-content">${content}</main>` +
    (footer ? `<div class="veyrun-print-footer">${footer}</div>` : '') +
    (marked ? `<div class="veyrun-print-stamp">${PRINT_STAMP}</div>` : '') +
    '</body></html>'
  );
}
