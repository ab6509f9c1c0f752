// The small Markdown renderer every Copilot answer passes through, and the result cards of a
// Copilot service that yields proposals, research and citation reports. The renderer builds
// React elements only: no answer text is ever handed to the page as markup, and the only tags
// it reads are the collapsible section's two.
import { Fragment, type MouseEvent, type ReactNode } from 'react';

import { openExternalUrl } from '../../../lib/desktopRuntime';

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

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

const INLINE =
  /`([^`\n]+)`|\*\*\*([^*\n]+)\*\*\*|\*\*([^*\n]+)\*\*|\*([^*\n]+)\*|\[([^\]\n]*)\]\(([^)\s]*)\)/g;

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
        summary = lines[cursor.i].trim().replace(/<\/?summary\b[^>]*>/gi, '').trim();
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
        <div key={key} className="copilot-markdown__table" role="region" aria-label="Scrollable response table" tabIndex={0}>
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

const spaced = (value: unknown) => String(value ?? '').replace(/_/g, ' ');
const list = (value: unknown): Json[] => (Array.isArray(value) ? value : []);

export const RETENTION_STATEMENT =
  'Copilot proposal tasks request retention: none. This workstation receives no server-deletion receipt, so it does not claim cloud deletion. The visible transcript is kept in this workstation\'s browser storage.';

export interface ProposalCardProps {
  proposal: Json;
  citationVerification?: string;
  matterIntelligence?: { enabled: boolean; disabledReason: string | null };
  reviewedBundles?: number;
  busy?: boolean;
  onAccept?: () => void;
  onDecline?: () => void;
}

export function ProposalCard({ proposal, citationVerification, matterIntelligence, reviewedBundles = 0, busy, onAccept, onDecline }: ProposalCardProps) {
  const references = list(proposal.references ?? proposal.boundReferences);
  const provenance = list(proposal.sourceProvenance);
  const outcome = proposal.outcome ?? 'proposed';
  return (
    <article className="copilot-card copilot-card--proposal" aria-label="Proposed plan">
      <h3>Proposed plan</h3>
      <p>{proposal.objective || proposal.summary || 'Review proposed task'}</p>
      <dl>
        <dt>Intent</dt>
        <dd>{proposal.intent}</dd>
        <dt>Target task</dt>
        <dd>
          {proposal.targetTaskType} {proposal.targetTaskVersion}
        </dd>
        <dt>Preparation owner</dt>
        <dd>{proposal.preparationOwner}</dd>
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
        <p>{references.length} bound references</p>
        <p>{proposal.sourceScope || 'No source scope proposed'}</p>
        {provenance.length === 0 ? (
          <p>No source preview was delivered.</p>
        ) : (
          <ul>
            {provenance.map((source, i) => (
              <li key={i}>
                {source.kind} · {source.reference} · {source.digest}
              </li>
            ))}
          </ul>
        )}
      </section>
      <p>Source authority must still be reviewed.</p>
      <p>{citationVerification ? `Not verified · ${citationVerification}` : 'Requires an acknowledged Research result.'}</p>
      <p>
        {matterIntelligence?.enabled ? 'Services available' : `Unavailable${matterIntelligence?.disabledReason ? ` · ${matterIntelligence.disabledReason}` : ''}`}
        {reviewedBundles > 0 &&
          ` ${reviewedBundles} reviewed, verified immutable bundle projection${reviewedBundles === 1 ? ' is' : 's are'} available above. No automatic selection or canonical matter mutation.`}
      </p>
      {outcome === 'proposed' ? (
        <div className="copilot-card__actions">
          <button type="button" disabled={busy} onClick={onAccept}>
            {proposal.actionLabel || 'Accept and prepare intent'}
          </button>
          <button type="button" disabled={busy} onClick={onDecline}>
            Decline proposal
          </button>
        </div>
      ) : (
        <p>Proposal {outcome}</p>
      )}
    </article>
  );
}

const percent = (value: unknown) => (typeof value === 'number' ? `${Math.round(value * (value <= 1 ? 100 : 1))}%` : '—');

export function CitationReport({ report }: { report: Json }) {
  const citations = list(report.citations ?? report.normalizedCitations);
  return (
    <article className="copilot-card copilot-card--verification" aria-label="Citation verification report">
      <div className="copilot-card__badges">
        <span>Integrity checked</span>
        <span>Semantics validated</span>
        <span>{report.status}</span>
      </div>
      <dl>
        <dt>Quote accuracy</dt>
        <dd>{percent(report.quoteAccuracy)}</dd>
        <dt>Proposition coverage</dt>
        <dd>{percent(report.propositionCoverage)}</dd>
        <dt>Confidence</dt>
        <dd>{report.confidence ?? '—'}</dd>
        <dt>Uncertainty</dt>
        <dd>{list(report.uncertainties).length}</dd>
      </dl>
      {citations.map((citation, i) => (
        <section key={i} aria-label={citation.canonical ?? `Citation ${i + 1}`}>
          <h4>{citation.canonical}</h4>
          <p>
            {[citation.jurisdiction, citation.authorityType, citation.issuingBody, citation.documentId, citation.date, citation.pinpoint]
              .filter(Boolean)
              .join(' · ')}
          </p>
          <p>
            {citation.resolution} · {citation.aggregateLabel} · {citation.confidence}
          </p>
          {list(citation.facets).length > 0 && (
            <table>
              <thead>
                <tr>
                  <th>Facet</th>
                  <th>Status</th>
                  <th>Verifier</th>
                  <th>Finding</th>
                </tr>
              </thead>
              <tbody>
                {list(citation.facets).map((facet, f) => (
                  <tr key={f}>
                    <td>{facet.facet}</td>
                    <td>{facet.status}</td>
                    <td>{facet.verifier}</td>
                    <td>{facet.finding}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      ))}
      {list(report.repairs).length > 0 && (
        <section aria-label="Proposal-only repairs">
          <h4>Proposal-only repairs</h4>
          <ul>
            {list(report.repairs).map((repair, i) => (
              <li key={i}>
                {repair.description ?? repair.text} <em>Proposal only; not applied</em>
              </li>
            ))}
          </ul>
        </section>
      )}
      <p>
        Report {report.id} · {report.completedAt} · digest {report.digest}
      </p>
    </article>
  );
}

export function RuntimeActivity({ conversation }: { conversation: Json }) {
  const usage = conversation.usage ?? {};
  return (
    <details className="copilot-card copilot-card--activity">
      <summary>Runtime activity and provenance</summary>
      <ol>
        {list(conversation.timeline).map((entry, i) => (
          <li key={i}>{typeof entry === 'string' ? entry : entry.label ?? entry.stage ?? JSON.stringify(entry)}</li>
        ))}
      </ol>
      <p>Tokens: {usage.tokens ?? 'not reported'}</p>
      <p>Cost: {usage.cost ?? 'not reported'}</p>
      {usage.disclosure && <p>{usage.disclosure}</p>}
      <p>{RETENTION_STATEMENT}</p>
    </details>
  );
}
