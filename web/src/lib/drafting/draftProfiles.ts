// Drafting profiles (the document kinds the pad knows, with their expected sections and the
// matter details each needs), the matter-field labels and aliases the readiness check reads,
// and the document settings that carry the court and document headers into every export.

import { escapeDraftText } from './draftHtml';

export interface DraftingProfile {
  key: string;
  label: string;
  sections: readonly string[];
  materialFields: readonly string[];
  verification: boolean;
}

export const DRAFTING_PROFILE_VERSION = '2026.2';
export const GENERAL_PROFILE_KEY = 'general';
export const GENERAL_PROFILE_LABEL = 'General legal document';

function profile(
  key: string,
  label: string,
  sections: string[],
  materialFields: string[],
  verification = true,
): DraftingProfile {
  return Object.freeze({
    key,
    label,
    sections: Object.freeze(sections),
    materialFields: Object.freeze(materialFields),
    verification,
  });
}

export const DRAFTING_PROFILE_REGISTRY = Object.freeze({
  version: DRAFTING_PROFILE_VERSION,
  profiles: Object.freeze([
    profile(
      'legal_notice',
      'Legal notice',
      [
        'Advocate heading and delivery mode',
        'Date and addressee',
        'Subject',
        'Authority and client identification',
        'Chronological facts',
        'Legal breaches',
        'Demand and compliance period',
        'Consequences and reservation of rights',
        'Signature and copy',
      ],
      ['representedParty', 'opposingParties', 'materialFacts', 'causeOfAction', 'relief'],
    ),
    profile(
      'bail_application',
      'Bail / anticipatory bail application',
      [
        'Court heading and case particulars',
        'Memo of parties',
        'Provision invoked',
        'Status of FIR, arrest and custody',
        'Brief facts',
        'Grounds for bail',
        'Parity, recovery and investigation status',
        'Risk safeguards',
        'Interim prayer where maintainable',
        'Final prayer',
        'Verification and supporting affidavit',
      ],
      ['forum', 'representedParty', 'firNumber', 'policeStation', 'offences', 'offenceDate', 'relief'],
    ),
    profile(
      'plaint',
      'Plaint',
      [
        'Court heading and suit particulars',
        'Memo of parties',
        'Material facts in numbered paragraphs',
        'Cause of action',
        'Territorial and pecuniary jurisdiction',
        'Limitation',
        'Valuation and court fee',
        'Reliefs',
        'Verification',
        'List of documents',
      ],
      ['forum', 'representedParty', 'opposingParties', 'causeOfAction', 'jurisdictionBasis', 'limitation', 'relief'],
    ),
    profile(
      'written_statement',
      'Written statement',
      [
        'Court heading and case particulars',
        'Preliminary objections',
        'Preliminary submissions',
        'Paragraph-wise specific admissions and denials',
        'Additional pleas',
        'Set-off or counterclaim if instructed',
        'Prayer',
        'Verification',
        'List of documents',
      ],
      ['forum', 'representedParty', 'opposingParties', 'materialFacts'],
    ),
    profile(
      'writ_petition',
      'Writ petition',
      [
        'Court heading and writ jurisdiction',
        'Synopsis and list of dates',
        'Memo of parties',
        'Facts',
        'Maintainability and locus',
        'Grounds',
        'Delay, laches and alternative remedy',
        'Interim relief',
        'Final prayer',
        'Verification and affidavit',
        'Annexure schedule',
      ],
      ['forum', 'representedParty', 'opposingParties', 'materialFacts', 'applicableLaw', 'relief'],
    ),
    profile(
      'section_138_notice',
      'Section 138 NI Act demand notice',
      [
        'Advocate heading and addressee',
        'Transaction and legally enforceable liability',
        'Cheque particulars',
        'Presentation and dishonour memo',
        'Statutory demand',
        'Dispatch and service details',
        'Consequences and reservation of rights',
        'Signature',
      ],
      ['representedParty', 'opposingParties', 'chequeDetails', 'dishonourMemoDate', 'relief'],
    ),
    profile(
      'section_138_complaint',
      'Section 138 NI Act complaint',
      [
        'Court heading and complaint particulars',
        'Memo of parties',
        'Legally enforceable debt or liability',
        'Cheque particulars',
        'Presentation and dishonour',
        'Demand notice, dispatch and service',
        'Failure to pay and cause of action',
        'Jurisdiction and limitation',
        'List of witnesses and documents',
        'Prayer for process and relief',
        'Verification and affidavit',
      ],
      [
        'forum',
        'representedParty',
        'opposingParties',
        'chequeDetails',
        'dishonourMemoDate',
        'noticeDispatchDate',
        'noticeReceiptDate',
        'causeOfAction',
        'jurisdictionBasis',
        'limitation',
        'relief',
      ],
    ),
    profile(
      'interim_application',
      'Interim application',
      [
        'Court heading and main-case particulars',
        'Application and provision invoked',
        'Material facts',
        'Urgency',
        'Prima facie case',
        'Balance of convenience and irreparable injury where applicable',
        'Interim prayer',
        'Supporting affidavit',
      ],
      ['forum', 'caseNumber', 'applicableLaw', 'interimRelief'],
    ),
    profile(
      'consumer_complaint',
      'Consumer complaint / reply',
      [
        'Commission heading',
        'Parties',
        'Facts',
        'Consumer relationship',
        'Deficiency/unfair trade practice',
        'Jurisdiction',
        'Limitation',
        'Relief',
        'Verification',
      ],
      ['forum', 'causeOfAction', 'jurisdictionBasis', 'limitation', 'relief'],
    ),
    profile(
      'affidavit',
      'Affidavit',
      [
        'Cause title',
        'Deponent identity and authority',
        'Numbered affirmations',
        'Source-of-knowledge classification',
        'Verification',
        'Place, date and attestation',
      ],
      ['forum', 'representedParty', 'materialFacts'],
    ),
    profile(
      'rejoinder',
      'Rejoinder',
      [
        'Preliminary submissions',
        'Reply to preliminary objections',
        'Paragraph-wise rejoinder',
        'Prayer',
        'Verification',
      ],
      ['forum', 'representedParty', 'materialFacts'],
    ),
    profile(
      'written_submissions',
      'Written submissions',
      ['Issues', 'Brief facts', 'Submissions issue-wise', 'Authorities', 'Relief'],
      ['forum', 'materialFacts', 'applicableLaw', 'relief'],
    ),
    profile(
      'commercial_agreement',
      'Basic commercial agreement',
      [
        'Parties and recitals',
        'Definitions',
        'Scope',
        'Commercial terms and tax',
        'Representations',
        'Risk allocation',
        'IP and confidentiality',
        'Term and termination',
        'Dispute resolution',
        'Stamp/registration',
        'Notices',
        'Execution',
      ],
      ['representedParty', 'materialFacts', 'relief'],
      false,
    ),
  ]),
});

const PROFILES_BY_KEY = new Map(DRAFTING_PROFILE_REGISTRY.profiles.map((entry) => [entry.key, entry]));

/** The profile of a key, or nothing for "general" and unknown keys. */
export function draftingProfile(key: string | null | undefined): DraftingProfile | null {
  return (key && PROFILES_BY_KEY.get(key)) || null;
}

/** A profile key from a working copy's metadata: a registry key, else "general". */
export function profileKeyFromMetadata(metadata: unknown): string {
  const key =
    metadata && typeof metadata === 'object' ? (metadata as Record<string, unknown>).legalDocumentType : undefined;
  return typeof key === 'string' && PROFILES_BY_KEY.has(key) ? key : GENERAL_PROFILE_KEY;
}

export interface DraftOutline {
  label: string;
  html: string;
}

/**
 * The outline "Insert structure" puts in: a numbered level-2 heading per expected section,
 * each followed by an empty paragraph to type into. Headings only; no prose.
 */
export function outlineForProfile(key: string | null | undefined): DraftOutline | null {
  const found = draftingProfile(key);
  if (!found) return null;
  const html = found.sections
    .map((section, index) => `<h2>${index + 1}. ${escapeDraftText(section)}</h2><p><br></p>`)
    .join('');
  return { label: found.label, html };
}

// ---- matter fields ----

export const DRAFT_FIELD_LABELS: Readonly<Record<string, string>> = Object.freeze({
  forum: 'Court / forum',
  representedParty: 'Represented party',
  opposingParties: 'Opposing party',
  materialFacts: 'Material facts',
  causeOfAction: 'Cause of action',
  jurisdictionBasis: 'Jurisdiction basis',
  limitation: 'Limitation facts',
  relief: 'Final relief',
  applicableLaw: 'Applicable law',
  firNumber: 'FIR / case number',
  policeStation: 'Police station',
  offences: 'Offences',
  offenceDate: 'Offence date',
  interimRelief: 'Interim relief',
});

export const DRAFT_FIELD_ALIASES: Readonly<Record<string, readonly string[]>> = Object.freeze({
  forum: ['court', 'forum'],
  representedParty: ['client', 'petitioner', 'representedParty'],
  opposingParties: ['opposingParty', 'respondent', 'opposingParties'],
  materialFacts: ['matterBrief', 'description', 'materialFacts'],
  applicableLaw: ['applicableLaw', 'offences'],
  relief: ['relief', 'interimRelief'],
  firNumber: ['firNumber', 'caseNumber'],
});

/** A field's label; a field without one is shown by its key. */
export function draftFieldLabel(field: string): string {
  return Object.prototype.hasOwnProperty.call(DRAFT_FIELD_LABELS, field) ? DRAFT_FIELD_LABELS[field] : field;
}

function holdsValue(value: unknown): boolean {
  if (value === null || value === undefined) return false;
  if (Array.isArray(value)) return value.length > 0;
  return String(value).trim() !== '';
}

/** Whether the matter supplies a material field through any of its aliases. */
export function matterHasField(matter: Readonly<Record<string, unknown>> | null | undefined, field: string): boolean {
  if (!matter) return false;
  const aliases = Object.prototype.hasOwnProperty.call(DRAFT_FIELD_ALIASES, field)
    ? DRAFT_FIELD_ALIASES[field]
    : [field];
  return aliases.some((alias) => Object.prototype.hasOwnProperty.call(matter, alias) && holdsValue(matter[alias]));
}

// ---- document settings ----

export type DocumentFormat = 'pleading' | 'advisory' | 'commentary' | 'webinar';

export interface PleadingHeader {
  courtName: string;
  caseNumber: string;
  petitioner: string;
  respondent: string;
  advocateName: string;
  advocateBar: string;
}
export interface AdvisoryHeader {
  subject: string;
  date: string;
  clients: string;
  preparedBy: string;
}
export interface CommentaryHeader {
  title: string;
  author: string;
  topic: string;
  date: string;
}
export interface WebinarHeader {
  title: string;
  host: string;
  audience: string;
  date: string;
}

export interface DocumentSettings {
  documentType: DocumentFormat;
  pleading: PleadingHeader;
  advisory: AdvisoryHeader;
  commentary: CommentaryHeader;
  webinar: WebinarHeader;
}

/** The settings as they travel in a version's metadata and drive the export headers. */
export interface ExportSettings {
  documentType: DocumentFormat;
  courtHeader: PleadingHeader;
  advisoryHeader: AdvisoryHeader;
  commentaryHeader: CommentaryHeader;
  webinarHeader: WebinarHeader;
}

export const DOCUMENT_FORMAT_OPTIONS: ReadonlyArray<{ value: DocumentFormat; label: string }> = Object.freeze([
  { value: 'pleading', label: 'Court Pleading / Case Application' },
  { value: 'advisory', label: 'Client Advisory Note / Newsletter' },
  { value: 'commentary', label: 'Legal Commentary / Academic Article' },
  { value: 'webinar', label: 'Webinar Outline / Presentation Agenda' },
]);

export interface DocumentSettingsField {
  field: string;
  label: string;
  placeholder: string;
}

export const DOCUMENT_SETTINGS_FIELDS: Readonly<Record<DocumentFormat, readonly DocumentSettingsField[]>> =
  Object.freeze({
    pleading: [
      { field: 'courtName', label: 'Court name', placeholder: 'e.g. IN THE HIGH COURT OF DELHI' },
      { field: 'caseNumber', label: 'Case number', placeholder: 'e.g. Crl. Misc. No. 1234/2024' },
      { field: 'petitioner', label: 'Petitioner or applicant', placeholder: 'Full name' },
      { field: 'respondent', label: 'Respondent', placeholder: 'e.g. State of Delhi through SHO' },
      { field: 'advocateName', label: 'Advocate name', placeholder: 'Your name' },
      { field: 'advocateBar', label: 'Bar Council number', placeholder: 'e.g. D/1234/2020' },
    ],
    advisory: [
      { field: 'subject', label: 'Advisory subject', placeholder: 'e.g. Compliance under BNS 2023' },
      { field: 'date', label: 'Date of advisory', placeholder: 'e.g. 26 June 2026' },
      { field: 'clients', label: 'Target clients or industry', placeholder: 'e.g. Corporate / IT Sector' },
      { field: 'preparedBy', label: 'Prepared by', placeholder: 'Advocate / Law firm name' },
    ],
    commentary: [
      { field: 'title', label: 'Article title', placeholder: 'e.g. The Shift from CrPC to BNSS' },
      { field: 'author', label: 'Author or contributor', placeholder: 'Your name' },
      { field: 'topic', label: 'Commentary topic or subheading', placeholder: 'e.g. Constitutional Law' },
      { field: 'date', label: 'Date', placeholder: 'e.g. June 2026' },
    ],
    webinar: [
      { field: 'title', label: 'Webinar session title', placeholder: 'e.g. Practical Guide to BNSS Procedure' },
      { field: 'host', label: 'Host or presenter', placeholder: 'e.g. Adv. Ananya Rao' },
      { field: 'audience', label: 'Target audience', placeholder: 'e.g. Young Litigators / Corporate Counsels' },
      { field: 'date', label: 'Date and time', placeholder: 'e.g. 28 June 2026, 4:00 PM IST' },
    ],
  });

/** The court line of a pleading whose matter names no court. */
export const PLACEHOLDER_COURT_NAME = 'IN THE COURT OF ____________________';

/** What the settings read from the matter. */
export interface DocumentSettingsMatter {
  court?: unknown;
  caseNumber?: unknown;
  client?: unknown;
  opposingParty?: unknown;
}
/** What the settings read from the application settings. */
export interface DocumentSettingsAppSettings {
  lawyerName?: unknown;
  barEnrollment?: unknown;
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value.trim() : value === null || value === undefined ? '' : String(value).trim();
}

const TODAY_FORMAT = new Intl.DateTimeFormat('en-IN', { day: '2-digit', month: 'long', year: 'numeric' });

/** "Today" in the headers: the en-IN date with a two-digit day and the long month name. */
export function documentSettingsToday(now: Date = new Date()): string {
  return TODAY_FORMAT.format(now);
}

export function defaultDocumentSettings(
  matter: DocumentSettingsMatter | null | undefined,
  appSettings: DocumentSettingsAppSettings | null | undefined,
  today: string = documentSettingsToday(),
): DocumentSettings {
  const lawyerName = textOf(appSettings?.lawyerName);
  return {
    documentType: 'pleading',
    pleading: {
      courtName: textOf(matter?.court) || PLACEHOLDER_COURT_NAME,
      caseNumber: textOf(matter?.caseNumber),
      petitioner: textOf(matter?.client),
      respondent: textOf(matter?.opposingParty),
      advocateName: lawyerName,
      advocateBar: textOf(appSettings?.barEnrollment),
    },
    advisory: { subject: '', date: today, clients: '', preparedBy: lawyerName },
    commentary: { title: '', author: lawyerName, topic: '', date: today },
    webinar: { title: '', host: lawyerName, audience: '', date: today },
  };
}

/**
 * Carries a change of the matter or of the settings into the headers: each derived field
 * takes the new value where that is not empty, and otherwise keeps what the user typed.
 * Answers the same object when nothing changes.
 */
export function refreshDocumentSettings(
  current: DocumentSettings,
  matter: DocumentSettingsMatter | null | undefined,
  appSettings: DocumentSettingsAppSettings | null | undefined,
): DocumentSettings {
  const lawyerName = textOf(appSettings?.lawyerName);
  const take = (value: unknown, kept: string) => textOf(value) || kept;
  const pleading: PleadingHeader = {
    ...current.pleading,
    courtName: take(matter?.court, current.pleading.courtName),
    caseNumber: take(matter?.caseNumber, current.pleading.caseNumber),
    petitioner: take(matter?.client, current.pleading.petitioner),
    respondent: take(matter?.opposingParty, current.pleading.respondent),
    advocateName: take(lawyerName, current.pleading.advocateName),
    advocateBar: take(appSettings?.barEnrollment, current.pleading.advocateBar),
  };
  const next: DocumentSettings = {
    ...current,
    pleading,
    advisory: { ...current.advisory, preparedBy: take(lawyerName, current.advisory.preparedBy) },
    commentary: { ...current.commentary, author: take(lawyerName, current.commentary.author) },
    webinar: { ...current.webinar, host: take(lawyerName, current.webinar.host) },
  };
  return sameSettings(current, next) ? current : next;
}

function sameSettings(a: DocumentSettings, b: DocumentSettings): boolean {
  if (a.documentType !== b.documentType) return false;
  for (const format of ['pleading', 'advisory', 'commentary', 'webinar'] as const) {
    const left = a[format] as unknown as Record<string, string>;
    const right = b[format] as unknown as Record<string, string>;
    for (const key of Object.keys(right)) if (left[key] !== right[key]) return false;
  }
  return true;
}

export function exportSettingsOf(settings: DocumentSettings): ExportSettings {
  return {
    documentType: settings.documentType,
    courtHeader: { ...settings.pleading },
    advisoryHeader: { ...settings.advisory },
    commentaryHeader: { ...settings.commentary },
    webinarHeader: { ...settings.webinar },
  };
}

/**
 * The metadata a working copy reports and a saved version carries: the working copy's own
 * metadata with the profile key and the export settings laid over it.
 */
export function draftMetadata(
  base: Readonly<Record<string, unknown>> | null | undefined,
  profileKey: string,
  settings: DocumentSettings,
): Record<string, unknown> {
  return { ...(base ?? {}), legalDocumentType: profileKey, exportSettings: exportSettingsOf(settings) };
}

export interface DocumentSettingsWrites {
  /** Changes for `updateMatter`: only `court`, `caseNumber` and `client`. */
  matter: { court?: string; caseNumber?: string; client?: string };
  /** Application settings to save, by key: only `lawyerName` and `barEnrollment`. */
  appSettings: { lawyerName?: string; barEnrollment?: string };
}

/**
 * What saving the settings dialog writes. Only a field changed to a non-empty value that
 * differs from its default is written, so the untouched placeholder court line and emptied
 * fields never reach the matter (where the audits would flag them).
 */
export function documentSettingsWrites(settings: DocumentSettings, defaults: DocumentSettings): DocumentSettingsWrites {
  const writes: DocumentSettingsWrites = { matter: {}, appSettings: {} };
  const changed = (value: string, fallback: string) => {
    const next = value.trim();
    return next !== '' && next !== fallback.trim() ? next : undefined;
  };
  const assign = <T extends object>(target: T, key: keyof T, value: string | undefined) => {
    if (value !== undefined) (target as Record<keyof T, string>)[key] = value;
  };
  if (settings.documentType === 'pleading') {
    const now = settings.pleading;
    const before = defaults.pleading;
    const court = changed(now.courtName, before.courtName);
    assign(writes.matter, 'court', court === PLACEHOLDER_COURT_NAME ? undefined : court);
    assign(writes.matter, 'caseNumber', changed(now.caseNumber, before.caseNumber));
    assign(writes.matter, 'client', changed(now.petitioner, before.petitioner));
    assign(writes.appSettings, 'lawyerName', changed(now.advocateName, before.advocateName));
    assign(writes.appSettings, 'barEnrollment', changed(now.advocateBar, before.advocateBar));
  } else if (settings.documentType === 'advisory') {
    assign(writes.appSettings, 'lawyerName', changed(settings.advisory.preparedBy, defaults.advisory.preparedBy));
  } else if (settings.documentType === 'commentary') {
    assign(writes.appSettings, 'lawyerName', changed(settings.commentary.author, defaults.commentary.author));
  } else {
    assign(writes.appSettings, 'lawyerName', changed(settings.webinar.host, defaults.webinar.host));
  }
  return writes;
}
