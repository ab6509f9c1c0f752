import { generatedDraftToHtml } from './generatedDraft';

describe('generatedDraftToHtml', () => {
  it.each([
    [
      'block HTML is kept as it is',
      'Intro<P class="x">Body</p>\n# not a heading',
      'Intro<P class="x">Body</p>\n# not a heading',
    ],
    ['<pre> is no block tag of its own', '<pre>x</pre>', '<p>&lt;pre&gt;x&lt;/pre&gt;</p>'],
    ['markers and carriage returns go', '<DOCUMENT_START>\r\nText\r\n</DOCUMENT_END>', '<p>Text</p>'],
    [
      'headings cap at level 3; five marks are text',
      '# One\n### Three\n#### Four\n##### Five',
      '<h1>One</h1>\n<h3>Three</h3>\n<h3>Four</h3>\n<p>##### Five</p>',
    ],
    ['a mark and a space alone is a paragraph', '# ', '<p>#</p>'],
    ['a rule', 'A\n\n -----\nB', '<p>A</p>\n<hr>\n<p>B</p>'],
    [
      'a table pads short rows and drops surplus cells',
      '| Date | Event |\n|:---|---|\n| 1 May | FIR | extra |\n| 2 May\nafter',
      '<table><thead><tr><th>Date</th><th>Event</th></tr></thead><tbody><tr><td>1 May</td><td>FIR</td></tr><tr><td>2 May</td><td></td></tr></tbody></table>\n<p>after</p>',
    ],
    ['bullets with three markers', '- a\n* b\n  + c\nd', '<ul><li>a</li><li>b</li><li>c</li></ul>\n<p>d</p>'],
    [
      'numbered and lettered grounds join their lines with spaces',
      '1. That the applicant\nis innocent.\n2. 2024 order\nA. BECAUSE the FIR\nis late.\n\nb. because lower',
      '<p>1. That the applicant is innocent.</p>\n<p>2. 2024 order</p>\n<p>A. BECAUSE the FIR is late.</p>\n<p>b. because lower</p>',
    ],
    ['a lower-case lettered line does not end a paragraph', 'Facts\nb. because x', '<p>Facts<br>b. because x</p>'],
    [
      'pleading section names are headings',
      'most respectfully showeth:\nSynopsis & List of Dates',
      '<h3>most respectfully showeth:</h3>\n<h3>Synopsis &amp; List of Dates</h3>',
    ],
    [
      'other lines keep their breaks up to a block start',
      'To,\nThe SHO\n- item',
      '<p>To,<br>The SHO</p>\n<ul><li>item</li></ul>',
    ],
    [
      'inline marks after escaping',
      'Under **s. 438** of `CrPC` & <b>',
      '<p>Under <strong>s. 438</strong> of <code>CrPC</code> &amp; &lt;b&gt;</p>',
    ],
  ])('%s', (_name, input, html) => {
    expect(generatedDraftToHtml(input)).toBe(html);
  });
});
