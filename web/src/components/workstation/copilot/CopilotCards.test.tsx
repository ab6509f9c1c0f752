// The answer renderer: its blocks and inline rules, and the link rule with the forms that keep
// the workstation's page where it is.
import { fireEvent, render, screen, within } from '@testing-library/react';

import { CopilotMarkdown, linkTarget, RETENTION_STATEMENT, RuntimeActivity } from './CopilotCards';

const openExternalUrl = vi.hoisted(() => vi.fn(async () => ({ ok: true })));
vi.mock('../../../lib/desktopRuntime', () => ({ openExternalUrl }));

function md(text: string) {
  return render(<CopilotMarkdown text={text} />).container.querySelector('.copilot-markdown') as HTMLElement;
}

describe('CopilotMarkdown blocks', () => {
  it('reads code, collapsible sections, rules, headings, quotations and paragraphs', () => {
    const root = md(
      [
        '```ts ignored',
        '  const a = **b**;',
        '',
        '```',
        '<details>',
        '<summary>**Grounding** <b>sources</b></summary>',
        '- inside',
        '</details>',
        '***',
        '# One',
        '##### Five',
        '###### Six',
        '> quoted *text*',
        '> > nested',
        'first line\r',
        '  second line',
        '',
        'tail <script>x</script>',
      ].join('\n'),
    );
    expect(root.querySelector('pre code')?.textContent).toBe('  const a = **b**;\n');
    const details = root.querySelector('details')!;
    // The summary's bold marks go through the inline rules; any other tag stays text.
    expect(details.querySelector('summary strong')?.textContent).toBe('Grounding');
    expect(details.querySelector('summary')?.textContent).toBe('Grounding <b>sources</b>');
    expect(details.querySelector('li')?.textContent).toBe('inside');
    expect(root.querySelectorAll('hr')).toHaveLength(1);
    expect(root.querySelector('h2')?.textContent).toBe('One');
    expect(Array.from(root.querySelectorAll('h6')).map((h) => h.textContent)).toEqual(['Five', 'Six']);
    expect(root.querySelector('blockquote em')?.textContent).toBe('text');
    expect(root.querySelector('blockquote blockquote')?.textContent).toBe('nested');
    const paragraphs = Array.from(root.querySelectorAll(':scope > p')).map((p) => p.textContent);
    expect(paragraphs).toEqual(['first line second line', 'tail <script>x</script>']);
    expect(root.querySelector('script')).toBeNull();
  });

  it('runs an unclosed code block or section to the end; a section without summary is "Details"', () => {
    expect(md('```\nline one\nline two').querySelector('pre')?.textContent).toBe('line one\nline two');
    const details = md('<details>\nbody text').querySelector('details')!;
    expect(details.querySelector('summary')?.textContent).toBe('Details');
    expect(details.querySelector('p')?.textContent).toBe('body text');
  });

  it('nests lists by indentation, keeps a list across blank lines and counts numbered ones from 1', () => {
    const root = md(
      [
        '- one',
        '  - one.a',
        '  - one.b',
        '\t- one.b.i',
        '- two',
        '',
        '- three',
        '',
        '5. five',
        '6) six',
        '',
        'after',
      ].join('\n'),
    );
    const lists = root.querySelectorAll(':scope > ul');
    expect(lists).toHaveLength(1);
    const items = Array.from(lists[0].querySelectorAll(':scope > li'));
    expect(items.map((li) => li.firstChild?.textContent)).toEqual(['one', 'two', 'three']);
    const nested = Array.from(items[0].querySelectorAll(':scope > ul > li'));
    expect(nested.map((li) => li.firstChild?.textContent)).toEqual(['one.a', 'one.b']);
    // A tab counts as four spaces, so this item nests one level deeper.
    expect(nested[1].querySelector('ul li')?.textContent).toBe('one.b.i');
    const ordered = root.querySelector(':scope > ol')!;
    expect(ordered.getAttribute('start')).toBeNull();
    expect(Array.from(ordered.querySelectorAll('li')).map((li) => li.textContent)).toEqual(['five', 'six']);
    expect(root.querySelector(':scope > p')?.textContent).toBe('after');
  });

  it('reads tables with their region, pads short rows, and refuses a one-column delimiter row', () => {
    const root = md(
      ['| Act | Section |', '|:---|---:|', '| BNSS | 480 |', 'BNS|', '', 'a | b', '| --- |', 'c | d'].join('\n'),
    );
    const region = screen.getByRole('region', { name: 'Scrollable response table' });
    expect(region.tabIndex).toBe(0);
    const rows = within(region)
      .getAllByRole('row')
      .map((row) => Array.from(row.children).map((cell) => cell.textContent));
    expect(rows).toEqual([
      ['Act', 'Section'],
      ['BNSS', '480'],
      ['BNS', ''],
    ]);
    expect(root.querySelectorAll('table')).toHaveLength(1);
    expect(root.querySelector(':scope > p')?.textContent).toBe('a | b | --- | c | d');
  });
});

describe('CopilotMarkdown inline rules and links', () => {
  it('reads code, bold italic, bold and italic on one line only', () => {
    const root = md('`a*b*` ***both*** **bold** *it* *across\nlines* a*b*c');
    expect(root.querySelector('code')?.textContent).toBe('a*b*');
    expect(root.querySelector('strong > em')?.textContent).toBe('both');
    expect(Array.from(root.querySelectorAll('strong')).map((n) => n.textContent)).toEqual(['both', 'bold']);
    // The paragraph joins lines with a space, so the pair across them still meets; a lone pair
    // inside a word is italic as the rule reads.
    expect(Array.from(root.querySelectorAll(':scope em:not(strong em)')).map((n) => n.textContent)).toContain('it');
  });

  it.each([
    ['#section', 'local'],
    ['/matters/1', 'local'],
    ['./notes', 'local'],
    ['../up', 'local'],
    ['https://indiankanoon.org/doc/1', 'external'],
    ['http://example.org', 'external'],
    ['mailto:asha@example.org', 'external'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,x', null],
    ['//evil.example/x', null],
    ['https://a\\b', null],
    ['https://a\u0007b', null],
    ['relative/path', null],
  ])('classifies the target %s', (target, kind) => {
    expect(linkTarget(target)?.kind ?? null).toBe(kind);
  });

  it('renders unsafe links as text, never navigates on a local link and opens external ones outside', () => {
    const root = md('[bad](javascript:alert(1)) [home](/matters) [top](#here) [case](https://example.org/c)');
    expect(root.textContent).toContain('[bad](javascript:alert(1))');
    const local = screen.getByRole('link', { name: 'home' });
    expect(local.getAttribute('href')).toBe('/matters');
    expect(local.getAttribute('target')).toBeNull();
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    local.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(openExternalUrl).not.toHaveBeenCalled();

    const external = screen.getByRole('link', { name: 'case' });
    expect(external.getAttribute('target')).toBe('_blank');
    expect(external.getAttribute('rel')).toBe('noopener noreferrer');
    fireEvent.click(external);
    expect(openExternalUrl).toHaveBeenCalledWith('https://example.org/c');
  });
});

it('the runtime activity states what it reports and where the transcript is kept', () => {
  render(
    <RuntimeActivity
      conversation={{ usage: { tokens: 42, cost: null, disclosure: 'Live Copilot agent usage.' }, timeline: [] }}
    />,
  );
  expect(screen.getByText('Tokens: 42')).toBeTruthy();
  expect(screen.getByText('Cost: not reported')).toBeTruthy();
  expect(screen.getByText(RETENTION_STATEMENT)).toBeTruthy();
  expect(RETENTION_STATEMENT.endsWith("The visible transcript is kept in this workstation's browser storage.")).toBe(
    true,
  );
});
