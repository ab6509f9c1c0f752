// The small Markdown renderer every Copilot answer passes through, and the result cards of a
// Copilot service that yields proposals, research and citation reports. The renderer builds
// React elements only: no answer text is ever handed to the page as markup, and the only tags
// it reads are the collapsible section's two.
import { Fragment, type MouseEvent, type ReactNode } from 'react';

import { openExternalUrl } from '../../../lib/desktopRuntime';
import { disabledText } from './copilotTexts';
import type { JsonObject } from '../../../lib/json';

// ---------------------------------------------------------------------------------------------
// Links

export type LinkTarget = { kind: 'local'; href: string } | { kind: 'external'; href: string } | null;

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

/** How a link target may be shown: a local target (page-relative), an external one, or none. */
export function linkTarget(target: string): LinkTarget {
  if (!target || CONTROL.test(target) || target.includes('\\') || target.startsWith('//')) return null;
  if (/^(#|\/|\.\/|\.\.\/)/.test(target)) return { kind: 'local', href: target };
  let url: URL;
  try {
    url = new URL(target);
  } catch {
    return null;
  }
  if (url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'mailto:') {
    return { kind: 'external', href: target };
  }
  return null;
}

// A relative link would navigate the workstation's own page away and lose unsaved drafts, so a
// click never navigates: "#" targets scroll within the answer, the rest do nothing.
function onLocalClick(event: MouseEvent<HTMLAnchorElement>, href: string) {
  event.preventDefault();
  if (!href.startsWith('#') || href.length < 2) return;
  const root = event.currentTarget.closest('.copilot-markdown');
  const id = decodeURIComponent(href.slice(1));
  const found = root ? Array.from(root.querySelectorAll<HTMLElement>('[id]')).find((node) => node.id === id) : null;
  found?.scrollIntoView?.({ block: 'nearest' });
}

// The host refuses windows outside the application, so external links go to the system browser.
function onExternalClick(event: MouseEvent<HTMLAnchorElement>, href: string) {
  event.preventDefault();
  void openExternalUrl(href);
}

// ---------------------------------------------------------------------------------------------
// Inline rules

const INLINE = /`([^`\n]+)`|\*\*\*([^*\n]+)\*\*\*|\*\*([^*\n]+)\*\*|\*([^*\n]+)\*|\[([^\]\n]*)\]\(([^)\s]*)\)/g;

export function renderInline(text: string, keyPrefix = 'i'): ReactNode[] {
  const nodes: ReactNode[] = [];
  let last = 0;
  let n = 0;
  for (const match of text.matchAll(INLINE)) {
    const index = match.index ?? 0;
    if (index > last) nodes.push(text.slice(last, index));
    const key = `${keyPrefix}-${n++}`;
    const [whole, code, boldItalic, bold, italic, label, target] = match;
    if (code !== undefined) nodes.push(<code key={key}>{code}</code>);
    else if (boldItalic !== undefined)
      nodes.push(
        <strong key={key}>
          <em>{boldItalic}</em>
        </strong>,
      );
    else if (bold !== undefined) nodes.push(<strong key={key}>{bold}</strong>);
    else if (italic !== undefined) nodes.push(<em key={key}>{italic}</em>);
    else {
      const link = linkTarget(target ?? '');
      if (!link) nodes.push(whole);
      else if (link.kind === 'local')
        nodes.push(
          <a key={key} href={link.href} onClick={(event) => onLocalClick(event, link.href)}>
            {label}
          </a>,
        );
      else
        nodes.push(
          <a
            key={key}
            href={link.href}
            target="_blank"
            rel="noopener noreferrer"
            referrerPolicy="no-referrer"
            onClick={(event) => onExternalClick(event, link.href)}
          >
            {label}
          </a>,
        );
    }
    last = index + whole.length;
  }
  if (last < text.length) nodes.push(text.slice(last));
  return nodes;
}

// ---------------------------------------------------------------------------------------------
// Blocks

const FENCE = /^```/;
const DETAILS_OPEN = /^<details\b[^>]*>/i;
const DETAILS_CLOSE = /^<\/details>/i;
const SUMMARY = /^<summary\b[^>]*>/i;
const RULE = /^(?:-{3,}|\*{3,})$/;
const HEADING = /^(#{1,6})\s+(.+)$/;
const ITEM = /^([ \t]*)(?:([-*+])|(\d+)[.)])\s+(.*)$/;
const QUOTE = /^>\s?/;
const DELIMITER_CELL = /^:?-{3,}:?$/;

function indentOf(space: string): number {
  let width = 0;
  for (const ch of space) width += ch === '\t' ? 4 : 1;
  return width;
}

interface ItemLine {
  indent: number;
  ordered: boolean;
  text: string;
}

function itemLine(line: string): ItemLine | null {
  const match = ITEM.exec(line);
  if (!match) return null;
  return { indent: indentOf(match[1]), ordered: match[3] !== undefined, text: match[4] };
}

function splitCells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  return row.split('|').map((cell) => cell.trim());
}

function isDelimiterRow(line: string | undefined): boolean {
  if (line === undefined) return false;
  const cells = splitCells(line);
  return cells.length >= 2 && cells.every((cell) => DELIMITER_CELL.test(cell));
}

function startsBlock(lines: string[], i: number): boolean {
  const line = lines[i];
  const trimmed = line.trim();
  return (
    FENCE.test(line) ||
    DETAILS_OPEN.test(trimmed) ||
    RULE.test(trimmed) ||
    HEADING.test(line) ||
    itemLine(line) !== null ||
    QUOTE.test(line) ||
    (line.includes('|') && isDelimiterRow(lines[i + 1]))
  );
}

interface Cursor {
  lines: string[];
  i: number;
  key: number;
}

function readList(cursor: Cursor, indent: number, ordered: boolean): ReactNode {
  const { lines } = cursor;
  const items: ReactNode[] = [];
  while (cursor.i < lines.length) {
    const item = itemLine(lines[cursor.i]);
    if (!item || item.indent !== indent || item.ordered !== ordered) break;
    cursor.i += 1;
    const children: ReactNode[] = [];
    const key = cursor.key++;
    // More deeply indented items form nested lists inside this item.
    while (cursor.i < lines.length) {
      const next = itemLine(lines[cursor.i]);
      if (!next || next.indent <= indent) break;
      children.push(<Fragment key={cursor.key++}>{readList(cursor, next.indent, next.ordered)}</Fragment>);
    }
    items.push(
      <li key={key}>
        {renderInline(item.text, `li${key}`)}
        {children}
      </li>,
    );
    // A blank line ends the item, and the list unless an item of the same kind follows.
    if (cursor.i < lines.length && lines[cursor.i].trim() === '') {
      let j = cursor.i;
      while (j < lines.length && lines[j].trim() === '') j += 1;
      const following = j < lines.length ? itemLine(lines[j]) : null;
      if (following && following.indent === indent && following.ordered === ordered) cursor.i = j;
      else break;
    }
  }
  return ordered ? <ol>{items}</ol> : <ul>{items}</ul>;
}

function renderBlocks(lines: string[]): ReactNode[] {
  const cursor: Cursor = { lines, i: 0, key: 0 };
  const blocks: ReactNode[] = [];
  while (cursor.i < lines.length) {
    const line = lines[cursor.i];
    const trimmed = line.trim();
    const key = cursor.key++;
    if (trimmed === '') {
      cursor.i += 1;
      continue;
    }
    if (FENCE.test(line)) {
      const body: string[] = [];
      cursor.i += 1;
      while (cursor.i < lines.length && !FENCE.test(lines[cursor.i])) body.push(lines[cursor.i++]);
      cursor.i += 1; // the closing line, when there is one
      blocks.push(
        <pre key={key}>
          <code>{body.join('\n')}</code>
        </pre>,
      );
      continue;
    }
    if (DETAILS_OPEN.test(trimmed)) {
      cursor.i += 1;
      let summary = 'Details';
      if (cursor.i < lines.length && SUMMARY.test(lines[cursor.i].trim())) {
        summary = lines[cursor.i]
          .trim()
          .replace(/<\/?summary\b[^>]*>/gi, '')
          .trim();
        cursor.i += 1;
      }
      const body: string[] = [];
      while (cursor.i < lines.length && !DETAILS_CLOSE.test(lines[cursor.i].trim())) body.push(lines[cursor.i++]);
      cursor.i += 1;
      // The summary goes through the inline rules, so a grounding section's bold marks show as bold.
      blocks.push(
        <details key={key}>
          <summary>{renderInline(summary, `s${key}`)}</summary>
          {renderBlocks(body)}
        </details>,
      );
      continue;
    }
    if (RULE.test(trimmed)) {
      cursor.i += 1;
      blocks.push(<hr key={key} />);
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      cursor.i += 1;
      const level = Math.min(6, heading[1].length + 1);
      const Tag = `h${level}` as 'h2';
      blocks.push(<Tag key={key}>{renderInline(heading[2].trim(), `h${key}`)}</Tag>);
      continue;
    }
    const item = itemLine(line);
    if (item) {
      blocks.push(<Fragment key={key}>{readList(cursor, item.indent, item.ordered)}</Fragment>);
      continue;
    }
    if (QUOTE.test(line)) {
      const body: string[] = [];
      while (cursor.i < lines.length && QUOTE.test(lines[cursor.i])) body.push(lines[cursor.i++].replace(QUOTE, ''));
      blocks.push(<blockquote key={key}>{renderBlocks(body)}</blockquote>);
      continue;
    }
    if (line.includes('|') && isDelimiterRow(lines[cursor.i + 1])) {
      const header = splitCells(line);
      cursor.i += 2;
      const rows: string[][] = [];
      while (cursor.i < lines.length && lines[cursor.i].trim() !== '' && lines[cursor.i].includes('|')) {
        const cells = splitCells(lines[cursor.i++]);
        rows.push(header.map((_, column) => cells[column] ?? ''));
      }
      blocks.push(
        <div
          key={key}
          className="copilot-markdown__table"
          role="region"
          aria-label="Scrollable response table"
          tabIndex={0}
        >
          <table>
            <thead>
              <tr>
                {header.map((cell, column) => (
                  <th key={column}>{renderInline(cell, `th${key}-${column}`)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, column) => (
                    <td key={column}>{renderInline(cell, `td${key}-${r}-${column}`)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>,
      );
      continue;
    }
    const paragraph: string[] = [trimmed];
    cursor.i += 1;
    while (cursor.i < lines.length && lines[cursor.i].trim() !== '' && !startsBlock(lines, cursor.i)) {
      paragraph.push(lines[cursor.i++].trim());
    }
    blocks.push(<p key={key}>{renderInline(paragraph.join(' '), `p${key}`)}</p>);
  }
  return blocks;
}

export function CopilotMarkdown({ text }: { text: string }) {
  const lines = (text ?? '').replace(/\r/g, '').split('\n');
  return <div className="copilot-markdown">{renderBlocks(lines)}</div>;
}

// ---------------------------------------------------------------------------------------------
// Result cards
//
// No service of this workstation yields proposals or citation reports: the cards read what a
// Copilot service that does hands the panel, in the shapes below. Any field may be missing; a
// card then says "Not reported", or leaves out a list that is empty, and never fails.

const spaced = (value: unknown) => String(value ?? '').replace(/_/g, ' ');
const list = (value: unknown): JsonObject[] => (Array.isArray(value) ? value : []);
const text = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');
const NOT_REPORTED = 'Not reported';
const shown = (value: unknown) => text(value) || NOT_REPORTED;

export const RETENTION_STATEMENT =
  "Copilot proposal tasks request retention: none. This workstation receives no server-deletion receipt, so it does not claim cloud deletion. The visible transcript is kept in this workstation's browser storage.";

/** A source the proposal or the report is bound to. */
export interface ProvenanceView {
  kind?: string;
  reference?: string;
  digest?: string;
}

/** A Copilot proposal as its card reads it. */
export interface ProposalView {
  id?: string;
  objective?: string;
  summary?: string;
  intent?: string;
  targetTaskType?: string;
  targetTaskVersion?: string | number;
  preparationOwner?: string;
  /** Input and gate names in snake case; shown with spaces. */
  requiredInputs?: string[];
  approvalGates?: string[];
  /** The bound references; the card shows how many. */
  references?: unknown[];
  sourceScope?: string;
  sourceProvenance?: ProvenanceView[];
  /** "proposed" until the user decides. */
  outcome?: string;
  /** The decision once made ("accepted", "declined"); else the outcome is shown. */
  decision?: string;
  actionLabel?: string;
}

export interface ProposalCardProps {
  proposal: ProposalView & JsonObject;
  /** The Copilot diagnostic's citation-verification text; empty when verification is available. */
  citationVerification?: string;
  matterIntelligence?: { enabled: boolean; disabledReason: string | null };
  reviewedBundles?: number;
  busy?: boolean;
  onAccept?: () => void;
  onDecline?: () => void;
}

function provenanceLine(source: JsonObject) {
  return [shown(source.kind), shown(source.reference), shown(source.digest)].join(' · ');
}

export function ProposalCard({
  proposal,
  citationVerification,
  matterIntelligence,
  reviewedBundles = 0,
  busy,
  onAccept,
  onDecline,
}: ProposalCardProps) {
  const references = list(proposal.references ?? proposal.boundReferences);
  const provenance = list(proposal.sourceProvenance);
  const outcome = text(proposal.outcome) || 'proposed';
  const version = text(proposal.targetTaskVersion);
  return (
    <article className="copilot-card copilot-card--proposal" aria-label="Proposed plan">
      <h3>Proposed plan</h3>
      <p>{text(proposal.objective) || text(proposal.summary) || 'Review proposed task'}</p>
      <dl>
        <dt>Intent</dt>
        <dd>{shown(proposal.intent)}</dd>
        <dt>Target task</dt>
        <dd>
          {text(proposal.targetTaskType) ? `${proposal.targetTaskType}${version ? ` ${version}` : ''}` : NOT_REPORTED}
        </dd>
        <dt>Preparation owner</dt>
        <dd>{shown(proposal.preparationOwner)}</dd>
      </dl>
      {list(proposal.requiredInputs).length > 0 && (
        <ul aria-label="Required inputs">
          {list(proposal.requiredInputs).map((input, i) => (
            <li key={i}>{spaced(input)}</li>
          ))}
        </ul>
      )}
      {list(proposal.approvalGates).length > 0 && (
        <ul aria-label="Approval gates">
          {list(proposal.approvalGates).map((gate, i) => (
            <li key={i}>{spaced(gate)}</li>
          ))}
        </ul>
      )}
      <section aria-label="Evidence">
        <h4>Evidence</h4>
        <p>{references.length} bound references</p>
        <p>{text(proposal.sourceScope) || 'No source scope proposed'}</p>
        {provenance.length === 0 ? (
          <p>No source preview was delivered.</p>
        ) : (
          <ul aria-label="Source provenance">
            {provenance.map((source, i) => (
              <li key={i}>{provenanceLine(source)}</li>
            ))}
          </ul>
        )}
      </section>
      <section aria-label="Authority">
        <h4>Authority</h4>
        <p>Source authority must still be reviewed.</p>
      </section>
      <section aria-label="Citation verification">
        <h4>Citation verification</h4>
        <p>
          {citationVerification
            ? `Not verified · ${citationVerification}`
            : 'Requires an acknowledged Research result.'}
        </p>
      </section>
      <section aria-label="Matter Intelligence">
        <h4>Matter Intelligence</h4>
        <p>
          {matterIntelligence?.enabled
            ? 'Services available'
            : `Unavailable${matterIntelligence?.disabledReason ? ` · ${disabledText(matterIntelligence.disabledReason)}` : ''}`}
        </p>
        {reviewedBundles > 0 && (
          <p>
            {`${reviewedBundles} reviewed, verified immutable bundle projection${reviewedBundles === 1 ? ' is' : 's are'} available above. No automatic selection or canonical matter mutation.`}
          </p>
        )}
      </section>
      {outcome === 'proposed' ? (
        <div className="copilot-card__actions">
          <button type="button" disabled={busy} onClick={onAccept}>
            {text(proposal.actionLabel) || 'Accept and prepare intent'}
          </button>
          <button type="button" disabled={busy} onClick={onDecline}>
            Decline proposal
          </button>
        </div>
      ) : (
        <p role="status">Proposal {text(proposal.decision) || outcome}</p>
      )}
    </article>
  );
}

/** One check of a citation: its status, who checked it and what they found. */
export interface FacetCheckView {
  facet?: string;
  status?: string;
  verifier?: string;
  finding?: string;
}

/** A citation as the report normalised it. */
export interface NormalisedCitationView {
  id?: string;
  canonical?: string;
  jurisdiction?: string;
  authorityType?: string;
  issuingBody?: string;
  documentId?: string;
  date?: string;
  pinpoint?: string;
  resolution?: string;
  aggregateLabel?: string;
  confidence?: number | string;
  /** Where the citation occurs in the checked work. */
  occurrences?: { text?: string; location?: string }[];
  /** The checks, as a list naming each facet or as a map from facet to check. */
  facets?: FacetCheckView[] | Record<string, FacetCheckView>;
}

/** A finding about a quotation, a proposition or the report's integrity. */
export interface FindingView {
  /** What the finding is about: the quotation, the proposition or the integrity check. */
  quote?: string;
  proposition?: string;
  check?: string;
  citation?: string;
  status?: string;
  finding?: string;
}

/** A citation verification report as its card reads it. */
export interface CitationReportView {
  id?: string;
  status?: string;
  /** Fractions from 0 to 1 (a value above 1 is read as a per cent already). */
  quoteAccuracy?: number;
  propositionCoverage?: number;
  confidence?: number | string;
  uncertaintyCount?: number;
  uncertainties?: (string | { description?: string; text?: string })[];
  citations?: NormalisedCitationView[];
  quoteFindings?: FindingView[];
  propositionFindings?: FindingView[];
  integrityFindings?: FindingView[];
  sourcePreviews?: { sourceId?: string; title?: string; preview?: string }[];
  passagePreviews?: { sourceId?: string; locator?: string; passage?: string }[];
  repairs?: (string | { description?: string; text?: string })[];
  provenance?: ProvenanceView[];
  receipts?: { id?: string; issuer?: string; issuedAt?: string; digest?: string }[];
  completedAt?: string;
  digest?: string;
}

/** The checks every citation's facet table lists, in this order. */
export const CITATION_FACETS = Object.freeze([
  'existence',
  'passage',
  'support',
  'authority',
  'currentness',
  'applicability',
]);

const IDENTIFYING_FACETS: readonly (readonly [string, string])[] = [
  ['jurisdiction', 'Jurisdiction'],
  ['authorityType', 'Authority type'],
  ['issuingBody', 'Issuing body'],
  ['documentId', 'Document identifier'],
  ['date', 'Date'],
  ['pinpoint', 'Pinpoint'],
];

/** A fraction as a whole per cent; a value above 1 is taken as a per cent already. */
export function wholePercent(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > 100) return NOT_REPORTED;
  return `${Math.round(value <= 1 ? value * 100 : value)}%`;
}

const confidenceText = (value: unknown) => (typeof value === 'number' ? wholePercent(value) : shown(value));
const entryText = (entry: unknown) =>
  typeof entry === 'string' ? entry : text((entry as JsonObject)?.description) || text((entry as JsonObject)?.text);

function facetCheck(facets: unknown, facet: string): JsonObject {
  if (Array.isArray(facets)) return facets.find((entry) => entry?.facet === facet) ?? {};
  if (facets && typeof facets === 'object') return (facets as JsonObject)[facet] ?? {};
  return {};
}

function CitationSection({ citation, index }: { citation: JsonObject; index: number }) {
  const name = text(citation.canonical) || `Citation ${index + 1}`;
  const occurrences = list(citation.occurrences);
  return (
    <section className="copilot-report__citation" aria-label={name}>
      <h4>{name}</h4>
      <dl>
        {IDENTIFYING_FACETS.map(([key, label]) => (
          <Fragment key={key}>
            <dt>{label}</dt>
            <dd>{shown(citation[key])}</dd>
          </Fragment>
        ))}
        <dt>Resolution</dt>
        <dd>{shown(citation.resolution)}</dd>
        <dt>Aggregate</dt>
        <dd>
          {shown(citation.aggregateLabel)} · {confidenceText(citation.confidence)}
        </dd>
      </dl>
      {occurrences.length > 0 && (
        <ul aria-label={`Occurrences of ${name}`}>
          {occurrences.map((occurrence, i) => (
            <li key={i}>
              {text(occurrence.location) && <span>{occurrence.location}: </span>}
              <q>{text(occurrence.text)}</q>
            </li>
          ))}
        </ul>
      )}
      {/* The table can be wider than the card: the region scrolls and takes the focus so the
          keyboard can scroll it too. */}
      <div className="copilot-report__facets" role="region" aria-label={`Checks of ${name}`} tabIndex={0}>
        <table>
          <thead>
            <tr>
              <th scope="col">Facet</th>
              <th scope="col">Status</th>
              <th scope="col">Verifier</th>
              <th scope="col">Finding</th>
            </tr>
          </thead>
          <tbody>
            {CITATION_FACETS.map((facet) => {
              const check = facetCheck(citation.facets, facet);
              return (
                <tr key={facet}>
                  <th scope="row">{facet[0].toUpperCase() + facet.slice(1)}</th>
                  <td>{shown(check.status)}</td>
                  <td>{shown(check.verifier)}</td>
                  <td>{shown(check.finding)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function Findings({
  label,
  entries,
  subject,
}: {
  label: string;
  entries: JsonObject[];
  subject: (entry: JsonObject) => string;
}) {
  if (entries.length === 0) return null;
  return (
    <section aria-label={label}>
      <h4>{label}</h4>
      <ul>
        {entries.map((entry, i) => (
          <li key={i}>
            {subject(entry) && <q>{subject(entry)}</q>} {shown(entry.status)}
            {text(entry.finding) && ` · ${entry.finding}`}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function CitationReport({ report }: { report: CitationReportView & JsonObject }) {
  const citations = list(report.citations ?? report.normalizedCitations);
  const uncertainties = list(report.uncertainties);
  const sources = list(report.sourcePreviews);
  const passages = list(report.passagePreviews);
  const repairs = list(report.repairs);
  const provenance = list(report.provenance);
  const receipts = list(report.receipts);
  const uncertaintyCount = typeof report.uncertaintyCount === 'number' ? report.uncertaintyCount : uncertainties.length;
  return (
    <article className="copilot-card copilot-card--verification" aria-label="Citation verification report">
      <div className="copilot-card__badges">
        <span>Integrity checked</span>
        <span>Semantics validated</span>
        <span>{shown(report.status)}</span>
      </div>
      <dl>
        <dt>Quote accuracy</dt>
        <dd>{wholePercent(report.quoteAccuracy)}</dd>
        <dt>Proposition coverage</dt>
        <dd>{wholePercent(report.propositionCoverage)}</dd>
        <dt>Confidence</dt>
        <dd>{confidenceText(report.confidence)}</dd>
        <dt>Uncertainty</dt>
        <dd>{uncertaintyCount}</dd>
      </dl>
      {citations.map((citation, i) => (
        <CitationSection key={i} citation={citation} index={i} />
      ))}
      <Findings
        label="Quote findings"
        entries={list(report.quoteFindings)}
        subject={(entry) => text(entry.quote) || text(entry.citation)}
      />
      <Findings
        label="Proposition findings"
        entries={list(report.propositionFindings)}
        subject={(entry) => text(entry.proposition)}
      />
      <Findings
        label="Integrity findings"
        entries={list(report.integrityFindings)}
        subject={(entry) => text(entry.check)}
      />
      {sources.length > 0 && (
        <section aria-label="Source previews">
          <h4>Source previews</h4>
          {sources.map((source, i) => (
            <figure key={i}>
              <figcaption>{text(source.title) || text(source.sourceId) || 'Source preview'}</figcaption>
              <p>{text(source.preview) || 'No source preview was delivered.'}</p>
            </figure>
          ))}
        </section>
      )}
      {passages.length > 0 && (
        <section aria-label="Passage previews">
          <h4>Passage previews</h4>
          {passages.map((passage, i) => (
            <figure key={i}>
              <figcaption>
                {shown(passage.sourceId)} · {shown(passage.locator)}
              </figcaption>
              <blockquote>{text(passage.passage)}</blockquote>
            </figure>
          ))}
        </section>
      )}
      {uncertainties.length > 0 && (
        <section aria-label="Outstanding uncertainty">
          <h4>Outstanding uncertainty</h4>
          <ul>
            {uncertainties.map((entry, i) => (
              <li key={i}>{entryText(entry)}</li>
            ))}
          </ul>
        </section>
      )}
      {repairs.length > 0 && (
        <section aria-label="Proposal-only repairs">
          <h4>Proposal-only repairs</h4>
          <ul>
            {repairs.map((repair, i) => (
              <li key={i}>
                {entryText(repair)} <em>Proposal only; not applied</em>
              </li>
            ))}
          </ul>
        </section>
      )}
      {(provenance.length > 0 || receipts.length > 0) && (
        <section aria-label="Provenance and receipts">
          <h4>Provenance and receipts</h4>
          <ul>
            {provenance.map((source, i) => (
              <li key={`p${i}`}>{provenanceLine(source)}</li>
            ))}
            {receipts.map((receipt, i) => (
              <li key={`r${i}`}>
                Receipt {shown(receipt.id)} · {shown(receipt.issuer)} · {shown(receipt.issuedAt)} · digest{' '}
                {shown(receipt.digest)}
              </li>
            ))}
          </ul>
        </section>
      )}
      <p>
        Report {shown(report.id)} · {shown(report.completedAt)} · digest {shown(report.digest)}
      </p>
    </article>
  );
}

export function RuntimeActivity({ conversation }: { conversation: JsonObject }) {
  const usage = conversation.usage ?? {};
  const timeline = list(conversation.timeline);
  const reported = (value: unknown) =>
    value === null || value === undefined || value === '' ? 'not reported' : String(value);
  return (
    <details className="copilot-card copilot-card--activity">
      <summary>Runtime activity and provenance</summary>
      {timeline.length > 0 && (
        <ol aria-label="Runtime timeline">
          {timeline.map((entry, i) =>
            typeof entry === 'string' ? (
              <li key={i}>{entry}</li>
            ) : (
              <li key={i}>
                {text(entry.label) || text(entry.stage) || text(entry.state) || 'Runtime event'}
                {text(entry.at) && (
                  <>
                    {' · '}
                    <time dateTime={entry.at}>{entry.at}</time>
                  </>
                )}
              </li>
            ),
          )}
        </ol>
      )}
      <p>Tokens: {reported(usage.tokens)}</p>
      <p>Cost: {reported(usage.cost)}</p>
      {text(usage.disclosure) && <p>{usage.disclosure}</p>}
      <p>{RETENTION_STATEMENT}</p>
    </details>
  );
}
