// A draft the Copilot generated, as the HTML the drafting pad edits. Agents answer in a loose
// Markdown with pleading conventions (numbered grounds, "PRAYER" headings, pipe tables); an
// answer that already carries block HTML is taken as it is. The result still goes through the
// draft sanitiser before it reaches the pad.

const HTML_BLOCK = /<(?:p|h1|h2|h3|ol|ul|table|blockquote)(?=[\s>/])/i;
const MARKERS = /<\/?DOCUMENT_(?:START|END)>/gi;

const HEADING = /^(#{1,4})\s+(\S.*)$/;
const RULE = /^-{3,}$/;
const TABLE_DELIMITER = /^\s*\|?\s*:?-{3,}/;
const BULLET = /^\s*[-*+]\s/;
const NUMBERED = /^\s*\d+\. [A-Z0-9]/;
const LETTERED = /^\s*[A-Za-z]\. because/i;
const LETTERED_START = /^\s*[A-Z]\. BECAUSE/;
const SECTION_HEADINGS = new Set([
  'MOST RESPECTFULLY SHOWETH',
  'RESPECTFULLY SHOWETH',
  'GROUNDS FOR BAIL',
  'FORMAL LEGAL GROUNDS',
  'PRAYER',
  'VERIFICATION',
  'AFFIDAVIT',
  'INDEX OF ANNEXURES',
  'LIST OF ANNEXURES',
  'SYNOPSIS & LIST OF DATES',
]);

function inline(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/`([^`]+)`/g, '<code>$1</code>');
}

/** Where a running paragraph stops. */
function startsBlock(line: string): boolean {
  return (
    /^#{1,4}\s/.test(line) || RULE.test(line) || BULLET.test(line) || NUMBERED.test(line) || LETTERED_START.test(line)
  );
}

function cells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  return row.split('|').map((cell) => cell.trim());
}

function sectionHeading(trimmed: string): boolean {
  return SECTION_HEADINGS.has(trimmed.replace(/:$/, '').toUpperCase());
}

export function generatedDraftToHtml(text: string): string {
  if (HTML_BLOCK.test(text)) return text;
  const lines = text.replace(MARKERS, '').replace(/\r/g, '').split('\n');
  const out: string[] = [];
  let index = 0;
  // The lines after the current one that continue its paragraph.
  const continuation = (): string[] => {
    const taken: string[] = [];
    while (index < lines.length && lines[index].trim() && !startsBlock(lines[index])) taken.push(lines[index++].trim());
    return taken;
  };
  while (index < lines.length) {
    const line = lines[index];
    const trimmed = line.trim();
    const heading = HEADING.exec(trimmed);
    if (!trimmed) {
      index += 1;
    } else if (heading) {
      const level = Math.min(3, heading[1].length);
      out.push(`<h${level}>${inline(heading[2])}</h${level}>`);
      index += 1;
    } else if (RULE.test(trimmed)) {
      out.push('<hr>');
      index += 1;
    } else if (line.includes('|') && index + 1 < lines.length && TABLE_DELIMITER.test(lines[index + 1])) {
      const header = cells(line);
      index += 2;
      const rows: string[][] = [];
      while (index < lines.length && lines[index].trim() && lines[index].includes('|')) {
        const row = cells(lines[index++]);
        rows.push(header.map((_, column) => row[column] ?? ''));
      }
      const head = header.map((cell) => `<th>${inline(cell)}</th>`).join('');
      const body = rows.map((row) => `<tr>${row.map((cell) => `<td>${inline(cell)}</td>`).join('')}</tr>`).join('');
      out.push(`<table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>`);
    } else if (BULLET.test(line)) {
      const items: string[] = [];
      while (index < lines.length && BULLET.test(lines[index])) items.push(lines[index++].replace(BULLET, '').trim());
      out.push(`<ul>${items.map((item) => `<li>${inline(item)}</li>`).join('')}</ul>`);
    } else if (NUMBERED.test(line) || LETTERED.test(line)) {
      index += 1;
      out.push(`<p>${inline([trimmed, ...continuation()].join(' '))}</p>`);
    } else if (sectionHeading(trimmed)) {
      out.push(`<h3>${inline(trimmed)}</h3>`);
      index += 1;
    } else {
      index += 1;
      out.push(`<p>${[trimmed, ...continuation()].map(inline).join('<br>')}</p>`);
    }
  }
  return out.join('\n');
}
