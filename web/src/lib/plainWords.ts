// The words the lawyer reads when something fails. The native side and the AI runtime answer
// closed codes ("REVISION_CONFLICT", "PERSISTENCE_ERROR") and reasons ("runtime_unavailable",
// "copilot_run_stale"); no screen shows one of those. Every failure the page shows is a
// sentence from here, and an action's failure reads "Unable to <verb> <object>: <cause>".

import { isNativeFailureRecord } from './desktop/nativeFailure';
import { OPENING_CAUSE_TEXT, type OpeningCause } from './repository/openingCause';
import { STORAGE_FAILURE_TEXT } from './repository/storageFailure';

/** The product's own name, as every screen writes it. */
export const PRODUCT_NAME = 'Pelmiran';
export const COPILOT_NAME = 'Pelmiran Copilot';

/** What the locked screen says when the workspace's key is missing from this computer. */
export const KEY_NOT_ON_COMPUTER = OPENING_CAUSE_TEXT.recovery_required;

/** The cause of the failures no rule below names. */
export const UNKNOWN_CAUSE = 'Something went wrong. Try again; if it keeps failing, the application log says why.';

const AI_OFF = 'The AI assistant is not set up in this copy of Pelmiran.';
const AI_CHECK_FAILED =
  'The answer from the AI service did not pass its safety checks, so nothing was used. Try again.';
const MATTER_CHANGED = 'The matter changed while this was being prepared. Start it again.';

/** The native and page failure codes, each with its cause in plain words. */
export const FAILURE_CODE_TEXT: Readonly<Record<string, string>> = Object.freeze({
  NATIVE_COMMAND_FAILED: 'The application could not finish the request. Try again.',
  DOCUMENT_FOUNDATION_FAILED: 'The document could not be read or stored. Check that the file opens, then try again.',
  REVISION_CONFLICT:
    'It was changed in another window or by another step in the meantime. The latest version is shown; make your change again.',
  VALIDATION_ERROR: 'Some of the details are missing or not valid. Check them, then try again.',
  NOT_FOUND: 'It no longer exists. It may have been deleted.',
  PERSISTENCE_ERROR: 'The workspace database could not be read or written. Try again.',
  INVALID_TRANSITION: 'It cannot move from its present state to the one asked for.',
  IDEMPOTENCY_CONFLICT: 'The same request was already made with different contents. Start it again.',
  ...STORAGE_FAILURE_TEXT,
  STORAGE_ERROR: 'The settings of this computer could not be saved. Try again.',
  RECOVERY_REQUIRED: KEY_NOT_ON_COMPUTER,
  TIMELINE_LOAD_FAILED: 'The chronology could not be loaded. Try again.',
  TIMELINE_COMMAND_FAILED: 'The chronology could not be saved. Try again.',
  TIMELINE_REVISION_CONFLICT: 'The chronology was changed in the meantime. The latest version is shown.',
  TIMELINE_CONFLICT_RELOAD_FAILED: 'The chronology was changed in the meantime and could not be reloaded. Try again.',
  BILLING_COMMAND_FAILED: 'The billing entry could not be saved. Try again.',
  BILLING_REVISION_CONFLICT: 'The billing entries were changed in the meantime. The latest version is shown.',
  MATTER_INTELLIGENCE_REFRESH_FAILED: 'The matter analysis could not be refreshed. Try again.',
  REACT_RENDER_CRASH: 'This screen stopped working. Reload it; nothing you saved is lost.',
});

/** The opening causes a workspace failure carries (`details.cause`), as the opening road says them. */
export const OPENING_CAUSES: readonly OpeningCause[] = Object.keys(OPENING_CAUSE_TEXT) as OpeningCause[];

/** Runtime and page reasons that no family rule below words well enough. */
export const RUNTIME_REASON_TEXT: Readonly<Record<string, string>> = Object.freeze({
  // Why a feature is off.
  desktop_runtime_unavailable: 'This works only in the Pelmiran desktop application.',
  runtime_unavailable: 'The AI service is not available in this copy of Pelmiran.',
  workspace_unavailable: 'Open a workspace first.',
  cloud_runtime_unconfigured: AI_OFF,
  authenticated_credential_unavailable: 'Sign in to use the AI assistant.',
  principal_unavailable: 'Sign in again to use the AI assistant.',
  tenant_unavailable: 'Your account has no organisation set up for the AI assistant.',
  organization_unavailable: 'Your account has no organisation set up for the AI assistant.',
  corpus_manifest_unconfigured: 'Legal research is not set up in this copy of Pelmiran.',
  organization_policy_unconfigured: AI_OFF,
  invalid_organization_policy_digest: 'The AI assistant is set up wrongly in this copy of Pelmiran.',
  receipt_trust_unconfigured: AI_OFF,
  matter_receipt_trust_unconfigured: AI_OFF,
  invalid_receipt_trust_configuration: 'The AI assistant is set up wrongly in this copy of Pelmiran.',
  invalid_production_configuration: 'The AI assistant could not be started.',
  drafting_policy_unconfigured: 'Assisted drafting is not set up in this copy of Pelmiran.',
  controlled_drafting_configuration_unavailable: 'Assisted drafting is not set up in this copy of Pelmiran.',
  not_configured: AI_OFF,
  cloud_url_must_be_https: 'The AI service address is not a secure one, so it is not used.',
  missing_nvidia_api_key: AI_OFF,
  missing_pinecone_api_key: 'Legal research is not set up in this copy of Pelmiran.',
  // Copilot.
  copilot_unauthorized: 'You are not allowed to use the assistant for this matter.',
  copilot_history_corrupt: 'The saved conversations could not be restored safely.',
  copilot_run_stale: 'The matter changed while the answer was being prepared. Ask again.',
  copilot_run_already_active: 'The assistant is still answering. Wait for it or stop it first.',
  copilot_empty_message: 'Type a question first.',
  copilot_message_too_large: 'The question is too long. Shorten it, then ask again.',
  copilot_conversation_not_found: 'This conversation is no longer there.',
  copilot_active_conversation_delete_forbidden:
    'Stop or finish the answer in progress before deleting this conversation.',
  copilot_workflow_already_started: 'Start a new conversation to begin another research task.',
  copilot_proposal_not_actionable: 'This suggestion was already decided or can no longer be used.',
  copilot_proposal_context_stale: 'The matter changed after this suggestion. Ask for a fresh one.',
  copilot_intent_execution_unavailable: 'This suggestion cannot be carried out in this copy of Pelmiran.',
  copilot_intent_revision_stale: 'The matter changed after this suggestion. Ask for a fresh one.',
  copilot_intent_cross_matter: 'This suggestion belongs to another matter.',
  copilot_context_selection_stale: 'A chosen document has changed since it was chosen. Choose it again.',
  copilot_context_selection_unauthorized: 'A chosen document belongs to another matter.',
  egress_not_authorised: 'Your organisation does not allow this to be sent to the AI service.',
  citation_verification_corpus_unconfigured: 'Checking citations is not set up in this copy of Pelmiran.',
  citation_verification_not_actionable: 'Run legal research first, then check its citations.',
  citation_verification_research_stale: 'The matter changed after the research. Run the research again.',
  // The run and its service.
  quota_exceeded: 'The AI service usage limit has been reached. Try again later.',
  token_budget: 'The request is too large for the AI service. Choose fewer documents.',
  body_too_large: 'The request is too large to send. Choose fewer documents.',
  invalid_response: 'The AI service answered in a form Pelmiran cannot read. Try again.',
  invalid_embedding_response_structure: 'The research service answered in a form Pelmiran cannot read. Try again.',
  model_response_timeout: 'The AI service took too long to answer. Try again.',
  progress_stream_unavailable: 'Progress of the request cannot be followed right now; it goes on.',
  run_retry_not_due: 'It cannot be retried yet. Wait a moment, then try again.',
  run_retry_not_permitted: 'This request cannot be retried. Start a new one.',
  run_not_admitted: 'The AI service did not accept the request. Try again later.',
  run_not_pausable: 'This request cannot be paused now.',
  run_not_resumable: 'This request cannot be resumed now.',
  run_pause_unsupported: 'This request cannot be paused.',
  run_resume_unsupported: 'This request cannot be resumed.',
  result_not_ready: 'The result is not ready yet.',
  reconciliation_required: 'The request must be checked against the AI service first. Try again in a moment.',
  runtime_matter_unauthorized: 'You are not allowed to use the AI service for this matter.',
  runtime_task_recovery_unavailable: 'The interrupted request cannot be resumed. Start it again.',
  staging_recovery_unavailable: 'The interrupted upload cannot be resumed. Start it again.',
  veyrun_ai_failed: 'The AI service could not answer. Try again.',
  veyrun_ai_http_502: 'The AI service could not answer. Try again.',
  veyrun_ai_unreachable: 'The AI service cannot be reached. Check the internet connection, then try again.',
  // Documents.
  needs_ocr: 'The document is a scan with no text layer; it needs text recognition first.',
  ocr_required_low_text: 'The document holds almost no text; it needs text recognition first.',
  extraction_incomplete: 'The text of the document has not been read completely yet.',
  duplicate_digest: 'The same file is already in this matter.',
  // Matter analysis and drafting.
  matter_intelligence_minimum_input_unmet: 'The matter needs at least one document with readable text first.',
  matter_minimum_input_unmet: 'The matter needs at least one document with readable text first.',
  matter_intelligence_review_unavailable: 'The analysis cannot be reviewed in this copy of Pelmiran.',
  matter_intelligence_mutation_forbidden:
    'The analysis tried to change the matter, which is not allowed, so it was not used.',
  matter_authorization_expired: 'Permission to analyse this matter has expired. Start again.',
  controlled_drafting_working_copy_modified: 'The draft was edited after the suggestion was made. Ask for a fresh one.',
  controlled_drafting_base_version_unavailable: 'The draft version this suggestion was made for is no longer there.',
  controlled_drafting_recovery_unavailable: 'The interrupted suggestion cannot be resumed. Ask again.',
  controlled_drafting_matter_switched: 'Another matter was opened while the suggestion was being prepared.',
  controlled_drafting_proposal_not_saved: 'The suggestion could not be saved. Try again.',
  controlled_drafting_edit_not_confirmed: 'Confirm the change before it is applied.',
  controlled_drafting_verified_download_required: 'The suggestion must be fetched and checked again first. Try again.',
  controlled_approval_matter_mismatch: 'The approval receipt was signed for another matter, so it was not used.',
  controlled_drafting_redline_bounds: 'The suggested change lies outside the chosen text, so it was not used.',
  matter_intelligence_bundle_not_saved: 'The analysis could not be saved. Try again.',
  drafting_regex_unsafe: 'A search pattern of the drafting rules is unsafe, so it was not used.',
  drafting_regex_invalid: 'A search pattern of the drafting rules is not valid.',
  matter_intelligence_selection_required: 'Choose the documents or passages to analyse first.',
  matter_intelligence_prior_not_reviewed: 'Review the earlier analysis of this matter first.',
  incompatible_negotiation: 'This version of Pelmiran and the AI service do not fit together. Update Pelmiran.',
  not_found: 'It no longer exists.',
});

// Reasons named by what they end with: each family reads the same to the lawyer.
const REASON_FAMILIES: readonly (readonly [RegExp, string])[] = [
  [/_(?:stale|switched|revision_binding_invalid)$/, MATTER_CHANGED],
  [
    /_(?:unauthorized|unauthorised|forbidden|not_authorized|cross_matter)$/,
    'You are not allowed to do this for this matter.',
  ],
  [/_(?:unconfigured|not_configured)$/, AI_OFF],
  [/_(?:not_found|missing)$/, 'It no longer exists.'],
  [/_(?:too_large)$/, 'It is too large. Choose less, then try again.'],
  [/_(?:timeout|stalled|cut|unreadable)$/, 'The AI service stopped answering. Try again.'],
  [/_(?:unavailable)$/, 'It is not available right now. Try again later.'],
  [/_expired$/, 'It has expired. Start it again.'],
  [/^(?:duplicate|unknown|unsupported)_/, AI_CHECK_FAILED],
  [/_(?:binding|input|must_bind_envelope)$/, AI_CHECK_FAILED],
  [/_(?:not_verified|untrusted|signature_invalid|digest_invalid|hash_mismatch)$/, AI_CHECK_FAILED],
  [
    /_(?:invalid|mismatch|conflict|regression|unsupported|unserializable|not_permitted|not_saved|failed)$/,
    AI_CHECK_FAILED,
  ],
];

const CODE = /^[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+$/;
const REASON = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/;
// A code or reason inside a longer text: a word of capitals or lower-case letters joined by "_".
// A file name ("bail_application.pdf") is not one: its extension follows.
const CODE_IN_TEXT = /(?<![\w.\\/-])(?:[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+|[a-z][a-z0-9]*(?:_[a-z0-9]+)+)(?![\w\\/-]|\.\w)/g;

/** The opener's texts that ask the lawyer to act, each with its plain words. */
const RECOVERY_TEXTS: readonly (readonly [string, string])[] = [
  ['The workspace is encrypted but its OS-protected key is unavailable', KEY_NOT_ON_COMPUTER],
  ['No workspace encryption key is available', KEY_NOT_ON_COMPUTER],
  ['The current workspace key is unavailable', KEY_NOT_ON_COMPUTER],
  ['The encrypted workspace has no recoverable legacy key', KEY_NOT_ON_COMPUTER],
  [
    'The workspace key cannot decrypt this database',
    'The key on this computer does not open this workspace. Import your recovery key to open it.',
  ],
  [
    'The legacy workspace key cannot decrypt this database',
    'The key on this computer does not open this workspace. Import your recovery key to open it.',
  ],
  [
    'A previous plaintext migration backup already exists',
    'An unencrypted copy of this workspace from an earlier upgrade is still in the folder. Move it elsewhere, then retry.',
  ],
  [
    'A scheduled restore is missing its verified database',
    'The backup chosen for restoring is no longer in the workspace folder. Choose the backup again.',
  ],
];

const RECOVERY_PREFIX = 'RECOVERY_REQUIRED:';

/** Whether a text is, or holds, a code or reason no lawyer should read. */
export function holdsInternalCode(text: string): boolean {
  CODE_IN_TEXT.lastIndex = 0;
  return CODE_IN_TEXT.test(text);
}

/** The plain cause of a bare code or reason; null when the text is neither. */
function codeText(token: string): string | null {
  if (Object.prototype.hasOwnProperty.call(FAILURE_CODE_TEXT, token)) return FAILURE_CODE_TEXT[token];
  if (Object.prototype.hasOwnProperty.call(RUNTIME_REASON_TEXT, token)) return RUNTIME_REASON_TEXT[token];
  if (Object.prototype.hasOwnProperty.call(OPENING_CAUSE_TEXT, token)) return OPENING_CAUSE_TEXT[token as OpeningCause];
  if (REASON.test(token)) {
    for (const [pattern, sentence] of REASON_FAMILIES) if (pattern.test(token)) return sentence;
    return UNKNOWN_CAUSE;
  }
  if (CODE.test(token)) return UNKNOWN_CAUSE;
  return null;
}

/** Whether a code or reason has its own words here (not only a family's). */
function isNamed(token: string): boolean {
  return [FAILURE_CODE_TEXT, RUNTIME_REASON_TEXT, OPENING_CAUSE_TEXT].some((table) =>
    Object.prototype.hasOwnProperty.call(table, token),
  );
}

/** A sentence as the tail of another: its first letter small, unless a name or capitals begin it. */
function asClause(sentence: string): string {
  if (/^(?:Pelmiran|AI\b|I\b)/.test(sentence) || /^[A-Z]{2}/.test(sentence)) return sentence;
  return sentence.charAt(0).toLowerCase() + sentence.slice(1);
}

function withoutStop(sentence: string): string {
  return sentence.replace(/\.$/, '');
}

/** A text shown to the lawyer, with every code or reason in it put in plain words. */
function plainText(raw: string): string {
  const text = raw.trim();
  if (text === '') return UNKNOWN_CAUSE;
  const whole = codeText(text);
  if (whole !== null) return whole;
  if (text.startsWith(RECOVERY_PREFIX)) {
    const rest = text.slice(RECOVERY_PREFIX.length).trim();
    for (const [native, plain] of RECOVERY_TEXTS) if (rest.startsWith(native)) return plain;
    return plainText(rest);
  }
  // "CODE: what happened" or "CODE what happened": the words after the code say it better.
  const led = /^([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+):?\s+(.+)$/s.exec(text);
  if (led) return plainText(led[2]);
  if (!holdsInternalCode(text)) return text;
  // Inside a longer text a known code reads as its clause; any other joined word (a field name
  // in a refusal, "entry_type is invalid") reads as the words it joins.
  return text.replace(CODE_IN_TEXT, (token) => {
    const sentence = codeText(token);
    if (sentence === null || sentence === UNKNOWN_CAUSE || !isNamed(token))
      return token.toLowerCase().split('_').join(' ');
    return asClause(withoutStop(sentence));
  });
}

function objectFailureText(failure: Record<string, unknown>): string {
  const code = typeof failure.code === 'string' ? failure.code : '';
  const details =
    failure.details !== null && typeof failure.details === 'object' ? (failure.details as Record<string, unknown>) : {};
  const cause = details.cause;
  if (typeof cause === 'string' && Object.prototype.hasOwnProperty.call(OPENING_CAUSE_TEXT, cause)) {
    return OPENING_CAUSE_TEXT[cause as OpeningCause];
  }
  // The native side's own words, where it gave some, for the codes whose words carry the cause.
  const message = typeof failure.message === 'string' ? failure.message : details.message;
  if (code === 'REVISION_CONFLICT' || code === 'NOT_FOUND' || code === 'IDEMPOTENCY_CONFLICT') {
    return FAILURE_CODE_TEXT[code];
  }
  if (typeof message === 'string' && message.trim() !== '' && message !== code) return plainText(message);
  if (code !== '') return codeText(code) ?? plainText(code);
  return UNKNOWN_CAUSE;
}

/**
 * The cause of a failure in plain words, as one or more sentences. Takes whatever the page
 * holds: a native failure record, a repository failure value, an Error (with its `failure`
 * when it carries one), or a bare code, reason or text.
 */
export function plainFailureText(failure: unknown): string {
  if (failure === null || failure === undefined) return UNKNOWN_CAUSE;
  if (typeof failure === 'string') return plainText(failure);
  if (failure instanceof Error) {
    const carried = (failure as { failure?: unknown }).failure;
    if (carried !== null && typeof carried === 'object') return plainFailureText(carried);
    if (failure.name === 'AbortError') return 'It was cancelled.';
    return plainText(failure.message);
  }
  if (isNativeFailureRecord(failure)) return objectFailureText(failure as unknown as Record<string, unknown>);
  if (typeof failure === 'object') return objectFailureText(failure as Record<string, unknown>);
  return plainText(String(failure));
}

/** "Unable to <action>: <cause>", the form of every failed action. */
export function unableTo(action: string, failure: unknown): string {
  return `Unable to ${action}: ${asClause(plainFailureText(failure))}`;
}

/** The plain cause of `failure` as a clause to follow a colon, without its full stop. */
export function causeClause(failure: unknown): string {
  return asClause(withoutStop(plainFailureText(failure)));
}

/** "1 file", "3 files": a count with its noun. */
export function countOf(count: number, singular: string, plural = `${singular}s`): string {
  return `${count.toLocaleString('en-IN')} ${count === 1 ? singular : plural}`;
}
