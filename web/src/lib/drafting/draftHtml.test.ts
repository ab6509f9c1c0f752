import {
  decodeDraftEntities,
  draftAuditText,
  draftReadinessText,
  readinessTextOfAuditText,
  draftStatistics,
  escapeDraftText,
  isAllowedDraftHref,
  normalizeDraftContent,
  parseSanitizedDraft,
  sanitizeDraftChildren,
  sanitizeDraftHtml,
  sanitizeDraftHtmlWithin,
  storedDraftHtml,
} from './draftHtml';
import { randomHostileHtml, seededRandom } from '../../test/draftFixtures';

// An independent reading of the allow-list, so the checks do not trust the filter's own code.
const KEPT = new Set(
  'a b br code div em h1 h2 h3 h4 hr i li ol p span strong table tbody td th thead tr u ul'.split(' '),
);
const STYLE_VALUES: Record<string, string[]> = {
  'font-style': ['normal', 'italic'],
  'font-weight': ['normal', 'bold'],
  'text-align': ['left', 'center', 'right', 'justify'],
  'text-decoration': ['none', 'underline', 'line-through'],
  'text-transform': ['none', 'uppercase', 'lowercase', 'capitalize'],
  'vertical-align': ['baseline', 'sub', 'super'],
};
const STYLE_ORDER = Object.keys(STYLE_VALUES);

function violations(html: string): string[] {
  const found: string[] = [];
  const doc = new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}`, 'text/html');
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_ALL);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) continue;
    if (node.nodeType !== Node.ELEMENT_NODE) {
      found.push(`node type ${node.nodeType}`);
      continue;
    }
    const element = node as Element;
    if (element.namespaceURI !== 'http://www.w3.org/1999/xhtml' || !KEPT.has(element.localName)) {
      found.push(`element ${element.localName}`);
    }
    for (const attribute of Array.from(element.attributes)) {
      const { name, value } = attribute;
      if (name === 'style') {
        const pairs = value.split('; ').map((pair) => pair.split(': '));
        const order = pairs.map(([property]) => STYLE_ORDER.indexOf(property));
        const ok =
          pairs.every(([property, v]) => STYLE_VALUES[property]?.includes(v)) &&
          order.every((position, index) => index === 0 || position > order[index - 1]);
        if (!ok) found.push(`style ${value}`);
      } else if (name === 'class') {
        if (!value.split(' ').every((c) => c === 'ws-reference-tag-chip' || c === 'ws-inserted-highlight')) {
          found.push(`class ${value}`);
        }
      } else if (name === 'colspan' || name === 'rowspan') {
        if (!/^(?:[1-9]\d?|100)$/.test(value)) found.push(`${name} ${value}`);
      } else if (name === 'href') {
        // eslint-disable-next-line no-control-regex -- as the sanitizer judges a link target
        const judged = value.replace(/[\u0000-\u0020\u007f-\u009f\s]/g, '').toLowerCase();
        const ok =
          /^(?:https?:|mailto:|tel:|#|\.\.?\/|\/)/.test(judged) &&
          !judged.startsWith('//') &&
          !judged.startsWith('/\\');
        if (!ok) found.push(`href ${value}`);
      } else {
        found.push(`attribute ${name}`);
      }
    }
  }
  return found;
}

function expectClean(input: string) {
  const output = sanitizeDraftHtml(input);
  expect(violations(output), `${JSON.stringify(input)} -> ${JSON.stringify(output)}`).toEqual([]);
  expect(sanitizeDraftHtml(output), `not a fixpoint: ${JSON.stringify(input)}`).toBe(output);
  return output;
}

// Hostile markup written for these tests.
const HOSTILE_CORPUS: Array<[string, string]> = [
  ['handler on an image', '<img src="https://example.invalid/x.png" onerror="alert(1)">text'],
  ['handlers on kept elements', '<p onclick="alert(1)" onmouseover=alert(2)>para</p><b onfocus=x>b</b>'],
  ['script link', '<a href="javascript:alert(1)">x</a>'],
  ['script link in mixed case', '<a href="JaVaScRiPt:alert(1)">x</a>'],
  ['script link behind decimal entities', '<a href="&#106;&#97;vascript:alert(1)">x</a>'],
  ['script link behind hexadecimal entities', '<a href="&#x6A;avascript&colon;alert(1)">x</a>'],
  ['script link split by a tab entity', '<a href="java&#9;script:alert(1)">x</a>'],
  ['script link split by a newline', '<a href="java\nscript:alert(1)">x</a>'],
  ['script link after control characters', '<a href="\u0001\u0002 javascript:alert(1)">x</a>'],
  ['script link after spaces', '<a href="   javascript:alert(1)">x</a>'],
  ['vbscript and data links', '<a href="vbscript:msgbox(1)">v</a><a href="data:text/html;base64,PHNjcmlwdD4=">d</a>'],
  ['protocol-relative link', '<a href="//evil.example/x">x</a>'],
  ['backslash link', '<a href="/\\evil.example">x</a>'],
  ['protocol-relative behind a tab entity', '<a href="/&#9;/evil.example">x</a>'],
  ['protocol-relative behind a space', '<a href="/ /evil.example">x</a>'],
  ['protocol-relative behind a leading space', '<a href=" //evil.example">x</a>'],
  ['protocol-relative behind a control character', '<a href="/\u0000/evil.example">x</a>'],
  ['double backslash link', '<a href="\\\\evil.example">x</a>'],
  ['svg with a script', '<svg onload=alert(1)><script>alert(1)</script><text>svg text</text></svg>after'],
  ['svg link', '<svg><a xlink:href="javascript:alert(1)"><text>t</text></a></svg>'],
  [
    'math with a style',
    '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>',
  ],
  [
    'form',
    '<form action="https://evil.example"><input name=a><button formaction="javascript:alert(1)">go</button></form>kept',
  ],
  ['nested forms', '<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>'],
  ['iframe', '<iframe src="https://evil.example" srcdoc="<script>alert(1)</script>">inner</iframe>'],
  ['object', '<object data="javascript:alert(1)"><embed src="x">fallback</object>'],
  ['style element', '<style>@import url(https://evil.example/x.css); p { color: red }</style>styled'],
  ['template', '<template><img src=x onerror=alert(1)><p>t</p></template>after'],
  ['noscript', '<noscript><p title="</noscript><img src=x onerror=alert(1)>">n</p></noscript>'],
  ['xmp', '<xmp><img src=x onerror=alert(1)></xmp>'],
  ['textarea', '<textarea><img src=x onerror=alert(1)></textarea>'],
  ['comments', '<!-- <img src=x onerror=alert(1)> -->a<!--><img src=x onerror=alert(2)>--><!---->b'],
  ['bogus comments', '<! doctype foo><?xml version="1.0"?><![CDATA[<img src=x>]]>c'],
  ['nested headings', '<h1><section><h2>inner</h2></section></h1>'],
  ['deep nested headings', '<h2><article><h3><aside><h4>deep</h4></aside></h3></article></h2>'],
  ['table caption unwrapped', '<table><caption>cap</caption><tr><td>cell</td></tr></table>'],
  ['misnested links and tables', '<a href="#a"><table><a href="#b">x</a></table></a>'],
  ['paragraph around a table', '<p><table><tr><td>c</td></tr></table></p>'],
  ['upper-case pseudo-tags', 'Dear <CLIENT NAME>, <PETITIONER> vs <RESPONDENT-1>; <P>para'],
  ['upper-case script and image', '<SCRIPT>alert(1)</SCRIPT><IMG SRC=x ONERROR=alert(1)>'],
  ['upper-case unknown raw-text tags', '<NOSCRIPT><XMP>x'],
  ['important and mixed-case styles', '<p style="FONT-WEIGHT: 700 !IMPORTANT; Text-Align: CENTER; color: red">s</p>'],
  ['style with a script url', '<span style="font-weight:bold;background:url(javascript:alert(1))">s</span>'],
  ['style expression', '<span style="text-align: center; text-align: expression(alert(1))">s</span>'],
  ['style comments', '<span style="font-weight:/* x */bold; /* open">s</span>'],
  [
    'span bounds',
    '<table><tr><td colspan="0">a</td><td colspan="1">b</td><td colspan="100">c</td><td colspan="101">d</td><td rowspan="-1">e</td><td rowspan="2.5">f</td><td rowspan=" 7 ">g</td><td colspan="007">h</td></tr></table>',
  ],
  ['classes', '<span class="ws-reference-tag-chip evil ws-inserted-highlight ws-reference-tag-chip">c</span>'],
  [
    'page-level elements',
    '<html onload=x><head><base href="https://evil.example"><meta http-equiv="refresh" content="0;url=javascript:alert(1)"><link rel=stylesheet href="https://evil.example/x.css"></head><body onload=alert(1)>body</body></html>',
  ],
  ['frameset', '<frameset onload=alert(1)><frame src="https://evil.example"></frameset>after'],
  [
    'form controls and media',
    '<input autofocus onfocus=alert(1)><details open ontoggle=alert(1)>d</details><video><source onerror=alert(1)></video>',
  ],
  ['plaintext', 'before<plaintext><img src=x onerror=alert(1)>'],
  ['entities in text', '&lt;script&gt;alert(1)&lt;/script&gt; &amp;lt; &#60;b&#62;'],
  ['raw NUL and carriage returns', 'a\u0000b\r\nc\rd'],
];

describe('sanitizeDraftHtml over hostile markup', () => {
  it.each(HOSTILE_CORPUS)('%s keeps nothing outside the lists and is a fixpoint', (_name, input) => {
    const output = expectClean(input);
    // Whatever of the attack survives is text: no tag carries a handler, a script scheme or
    // another site.
    const tags = (output.match(/<[^>]*>/g) ?? []).join('');
    expect(tags).not.toMatch(/\son[a-z]+=|script:|data:|"\/\/|"\/\\|"\\/i);
  });

  it('keeps the visible text of what it unwraps', () => {
    expect(sanitizeDraftHtml('<section>one <font color=red>two</font></section>')).toBe('one two');
    expect(sanitizeDraftHtml('<form>gone</form><svg>gone</svg><script>gone</script>kept')).toBe('kept');
  });

  it('holds both properties over seeded random nestings', () => {
    const random = seededRandom(20260605);
    for (let sample = 0; sample < 400; sample++) expectClean(randomHostileHtml(random));
  }, 60_000);
});

describe('sanitizeDraftHtml exact outputs', () => {
  it.each([
    [
      'script, handler and script link: only the text stays',
      '<p onclick="steal()">Keep <script>alert(1)</script><a href="javascript:alert(1)">this</a></p>',
      '<p>Keep <a>this</a></p>',
    ],
    [
      'style: bold and center in the fixed order, colour dropped',
      '<span style="text-align: CENTER; color: red; font-weight: 700">x</span>',
      '<span style="font-weight: bold; text-align: center">x</span>',
    ],
    [
      'important declarations dropped',
      '<p style="font-weight: bold !important; text-align: left">x</p>',
      '<p style="text-align: left">x</p>',
    ],
    [
      'weights 400 and normal',
      '<b style="font-weight: 400">a</b><b style="font-weight:Normal">b</b>',
      '<b style="font-weight: normal">a</b><b style="font-weight: normal">b</b>',
    ],
    [
      'the last valid declaration wins',
      '<i style="font-style: italic; font-style: oblique; font-style: normal">x</i>',
      '<i style="font-style: normal">x</i>',
    ],
    [
      'every kept property',
      '<span style="vertical-align:super;text-transform:uppercase;text-decoration:line-through;font-style:italic">x</span>',
      '<span style="font-style: italic; text-decoration: line-through; text-transform: uppercase; vertical-align: super">x</span>',
    ],
    ['an empty style is removed', '<p style="color: red">x</p>', '<p>x</p>'],
    [
      'party marker stays as text; upper-case P is a paragraph',
      'Dear <CLIENT NAME>,<P>para',
      'Dear &lt;CLIENT NAME&gt;,<p>para</p>',
    ],
    ['known upper-case names are elements', '<B>bold</B> <SCRIPT>x</SCRIPT><HR>', '<b>bold</b> <hr>'],
    [
      'allowed links, trimmed',
      '<a href="  https://example.in/a  ">a</a><a href="#p2">b</a><a href="./x">c</a><a href="../y">d</a><a href="/z">e</a><a href="MAILTO:x@example.in">f</a><a href="tel:+91">g</a>',
      '<a href="https://example.in/a">a</a><a href="#p2">b</a><a href="./x">c</a><a href="../y">d</a><a href="/z">e</a><a href="MAILTO:x@example.in">f</a><a href="tel:+91">g</a>',
    ],
    [
      'other-site links refused',
      '<a href="//x.example">a</a><a href="/\\x.example">b</a><a href="/&#10;/x.example">c</a>',
      '<a>a</a><a>b</a><a>c</a>',
    ],
    [
      'spans kept 1 to 100 as integers',
      '<table><tr><td colspan="2" rowspan="007">a</td><td colspan="101">b</td></tr></table>',
      '<table><tbody><tr><td colspan="2" rowspan="7">a</td><td>b</td></tr></tbody></table>',
    ],
    [
      'classes filtered',
      '<span class="x ws-inserted-highlight">a</span><span class="x">b</span>',
      '<span class="ws-inserted-highlight">a</span><span>b</span>',
    ],
    [
      'text escapes',
      '<p>a &amp; b &lt; c &gt; d "e" \'f\'\u00a0g</p>',
      '<p>a &amp; b &lt; c &gt; d "e" \'f\'&nbsp;g</p>',
    ],
    ['attribute escapes', '<a href="/a?b=1&amp;c=&quot;2&quot;">x</a>', '<a href="/a?b=1&amp;c=&quot;2&quot;">x</a>'],
    ['comments go', 'a<!-- note -->b', 'ab'],
    ['nested headings settle in two passes', '<h1><section><h2>x</h2></section></h1>', '<h1></h1><h2>x</h2>'],
    [
      'text in a table leaves it as the parser puts it',
      '<table><caption>cap</caption><tr><td>c</td></tr></table>',
      '<table><tbody><tr><td>c</td></tr></tbody></table>cap',
    ],
    ['empty input', '', ''],
  ])('%s', (_name, input, expected) => {
    expect(sanitizeDraftHtml(input)).toBe(expected);
  });

  it('judges links with control characters and spaces ignored', () => {
    for (const href of [
      '/\t/x.example',
      ' / /x.example',
      '/\u000b\\x.example',
      'ja\u0000vascript:x',
      '\u00a0//x.example',
    ]) {
      expect(isAllowedDraftHref(href), JSON.stringify(href)).toBe(false);
    }
    for (const href of ['HTTPS://example.in', ' #top', '/path', './a', '../b', 'tel:100']) {
      expect(isAllowedDraftHref(href), JSON.stringify(href)).toBe(true);
    }
  });

  it('gives up an unstable result as escaped text, itself a fixpoint', () => {
    const escaped = sanitizeDraftHtmlWithin('<h1><section><h2>x</h2></section></h1>', 0);
    expect(escaped).toBe('&lt;h1&gt;&lt;h2&gt;x&lt;/h2&gt;&lt;/h1&gt;');
    expect(sanitizeDraftHtml(escaped)).toBe(escaped);
  });

  it('escapes the whole text when no HTML parser exists', () => {
    vi.stubGlobal('DOMParser', undefined);
    try {
      expect(sanitizeDraftHtml('<b onclick="x">"R&D" isn\'t</b>')).toBe(
        '&lt;b onclick=&quot;x&quot;&gt;&quot;R&amp;D&quot; isn&#39;t&lt;/b&gt;',
      );
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('the live surface', () => {
  it('sanitizes an element by walking it, and parses only sanitized nodes', () => {
    const surface = document.createElement('div');
    const paragraph = document.createElement('p');
    paragraph.setAttribute('onclick', 'alert(1)');
    paragraph.setAttribute('style', 'font-weight: 700');
    paragraph.append('typed ', Object.assign(document.createElement('img'), { src: 'x.png' }), 'text');
    surface.append(paragraph, document.createComment('c'), document.createElement('script'));
    expect(sanitizeDraftChildren(surface)).toBe('<p style="font-weight: bold">typed text</p>');

    const nodes = parseSanitizedDraft('<p onclick=x>a</p><img src=x>b');
    expect(nodes.map((node) => node.nodeName)).toEqual(['P', '#text']);
    expect((nodes[0] as Element).attributes).toHaveLength(0);
  });
});

describe('escaping and entities', () => {
  it('escapes the five characters', () => {
    expect(escapeDraftText(`<a href="x">Tom & Jerry's</a>`)).toBe(
      '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;',
    );
  });

  it('decodes the six entities in one pass', () => {
    expect(decodeDraftEntities('&lt;b&gt; &amp;lt; &quot;q&quot; &#39;s&#39; a&nbsp;b &copy;')).toBe(
      '<b> &lt; "q" \'s\' a\u00a0b &copy;',
    );
    expect(decodeDraftEntities(escapeDraftText('<x a="1">&amp;\'</x>'))).toBe('<x a="1">&amp;\'</x>');
  });
});

describe('normalizeDraftContent', () => {
  it.each([
    ['empty', '', ''],
    ['blank', '  \n\t', ''],
    ['HTML with a block element is only sanitized', '<P onclick=x>*not* markup</P>', '<p>*not* markup</p>'],
    ['a div counts as a block', 'x<div>y</div>', 'x<div>y</div>'],
    [
      'headings of one, two and four hashes',
      '# One\n## Two\n#### Four\n##### Five',
      '<h1>One</h1><h2>Two</h2><h3>Four</h3><p>##### Five</p>',
    ],
    ['a rule', 'above\n---\nbelow', '<p>above</p><hr><p>below</p>'],
    [
      'one list from consecutive items',
      '- a\n* b\n+ c\n\n- d',
      '<ul><li>a</li><li>b</li><li>c</li></ul><ul><li>d</li></ul>',
    ],
    [
      'numbered paragraphs join with spaces',
      '1. The petitioner\nis a company.\n2. The respondent\n- item',
      '<p>1. The petitioner is a company.</p><p>2. The respondent</p><ul><li>item</li></ul>',
    ],
    [
      'grounds paragraphs',
      'A. BECAUSE the order\nis bad.\nB. because it is late',
      '<p>A. BECAUSE the order is bad.</p><p>B. because it is late</p>',
    ],
    ['other runs join with line breaks', 'line one\nline two\n\nnext', '<p>line one<br>line two</p><p>next</p>'],
    [
      'inline markup',
      '**bold** and *em* and `code`',
      '<p><strong>bold</strong> and <em>em</em> and <code>code</code></p>',
    ],
    [
      'markers and carriage returns removed',
      '<DOCUMENT_START>\r\nText\r\n</DOCUMENT_END><DOCUMENT_END>',
      '<p>Text</p>',
    ],
    ['the result is sanitized', 'hello <img src=x onerror=alert(1)> *world*', '<p>hello  <em>world</em></p>'],
    ['a pseudo-tag stays', '<CLIENT NAME> shall pay', '<p>&lt;CLIENT NAME&gt; shall pay</p>'],
  ])('%s', (_name, input, expected) => {
    expect(normalizeDraftContent(input)).toBe(expected);
  });
});

describe('storedDraftHtml', () => {
  it.each([
    ['bare text goes into a paragraph', 'Pay *now*', '<p>Pay *now*</p>'],
    ['inline runs around blocks', 'a <b>b</b><p>p</p>tail', '<p>a <b>b</b></p><p>p</p><p>tail</p>'],
    ['top-level list items into a list', '<li>a</li><li>b</li>', '<ul><li>a</li><li>b</li></ul>'],
    ['rules only', '<hr>', '<div><hr></div>'],
    ['white space between blocks stays', '<p>a</p>\n<p>b</p>', '<p>a</p>\n<p>b</p>'],
    ['blank', ' ', ''],
  ])('%s', (_name, input, expected) => {
    expect(storedDraftHtml(input)).toBe(expected);
  });

  it('reloads as itself: normalizing the stored form changes nothing', () => {
    const random = seededRandom(9);
    const samples = [
      'One line with *stars* and # hash',
      '- not a list',
      '<b>x</b>',
      '<br>',
      ...Array.from({ length: 150 }, () => randomHostileHtml(random)),
    ];
    for (const sample of samples) {
      const stored = storedDraftHtml(sample);
      expect(normalizeDraftContent(stored), JSON.stringify(sample)).toBe(stored);
      expect(sanitizeDraftHtml(stored)).toBe(stored);
    }
  }, 60_000);
});

describe('the audit text forms', () => {
  it('read tags and (for readiness) "&nbsp;" as spaces, collapse white space and trim', () => {
    const random = seededRandom(3);
    const pieces = [
      '<p>',
      '</p>',
      '<',
      '>',
      'a',
      'B c',
      ' ',
      '\n',
      '\t',
      '\u00a0',
      '\u2028',
      '\u3000',
      '\ufeff',
      '&nbsp;',
      '&nb',
      'sp;',
      '&',
      '<b x="1>">',
      '\ud800',
    ];
    for (let sample = 0; sample < 500; sample++) {
      let html = '';
      for (let index = 0; index < 20; index++) html += pieces[Math.floor(random() * pieces.length)];
      const audit = html
        .replace(/<[^>]*>/g, ' ')
        .replace(/\s+/g, ' ')
        .trim();
      const readiness = html
        .replace(/<[^>]*>/g, ' ')
        .replace(/&nbsp;/g, ' ')
        .replace(/\s+/g, ' ')
        .trim();
      expect(draftAuditText(html), JSON.stringify(html)).toBe(audit);
      expect(draftReadinessText(html), JSON.stringify(html)).toBe(readiness);
      expect(readinessTextOfAuditText(audit), JSON.stringify(html)).toBe(readiness);
    }
  });
});

describe('draftStatistics', () => {
  it.each([
    ['two paragraphs of two and one words', '<p>two words</p><p>one</p>', true, 3],
    ['tags separate words', '<p>a</p><p>b</p>c<br>d', true, 4],
    ['entities', 'a&nbsp;b &amp; &lt;c&gt;', true, 4],
    ['only markup', '<p><br></p>', false, 0],
    ['only a no-break space', '<p>&nbsp;</p>', false, 0],
    ['empty', '', false, 0],
  ])('%s', (_name, html, hasContent, wordCount) => {
    expect(draftStatistics(html)).toEqual({ hasContent, wordCount });
  });
});
